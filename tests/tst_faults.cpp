#include "flipstick.h"
#include "mount.h"
#include "scratchtree.h"
#include "sha256.h"
#include "testfiles.h"
#include "workerharness.h"
#include "wrapstick.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <cstring>

#include <unistd.h>

// Faults of the stick, of the catalogue and of the process itself, through the real worker and
// the local nginx: each ends in a clear message and leaves nothing partial under a file's name.
class TestFaults : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void entryLargerThanTheStick_data();
    void entryLargerThanTheStick();
    void stickFullInTheMiddleOfAFile();
    void readOnlyStick();
    void targetRemovedDuringDownload();
    void bootConfigCannotBeReplaced();
    void hostileCatalogues_data();
    void hostileCatalogues();
    void processKilledInTheMiddleOfAFile();
    void endInTheMiddleOfAGroupOfSmallFiles_data();
    void endInTheMiddleOfAGroupOfSmallFiles();
    void fileDiffersFromItsCatalogueChecksum_data();
    void fileDiffersFromItsCatalogueChecksum();
    void stickGivesBackOtherBytes();
    void stickCannotReadAFileBack();
    void stickChangesBootConfig();
    void counterfeitStickNeverSucceeds_data();
    void counterfeitStickNeverSucceeds();
    void fileChangedBeforeItsReadBack_data();
    void fileChangedBeforeItsReadBack();
    void fuseStickSaysWhatTheReadBackProves();
    void successMeansOnTheDevice();
};

namespace {
constexpr qint64 MiB = 1024 * 1024;
const QString mismatchText =
    "U盘上的文件与下载的内容不一致，U盘可能已损坏，或者实际容量小于它报告的容量：";
const QByteArray oneFileCatalogue = "<c><os id='s'><version id='v'><customization id='c'>"
                                    "<machine id='m'><file>big.img</file></machine>"
                                    "</customization></version></os></c>";

// A small file system of its own (tmpfs), for a stick that fills up or turns read-only.
class SmallStick
{
public:
    explicit SmallStick(const QString &size)
    {
        mounted = QProcess::execute(
                      "mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", dir.path()}) == 0;
    }
    ~SmallStick()
    {
        if (mounted)
            QProcess::execute("umount", {"-l", dir.path()});
    }
    bool makeReadOnly()
    {
        return QProcess::execute("mount", {"-o", "remount,ro", dir.path()}) == 0;
    }
    QTemporaryDir dir;
    bool mounted = false;
};

// Runs the worker on baseUrl into target and chooses the catalogue's last entry.
bool runInto(WorkerHarness &h, const QString &target, const QString &baseUrl)
{
    qputenv("ZOBA_BASE_URL", baseUrl.toUtf8());
    h.worker.targetPath = target;
    h.worker.fsType = "fat";
    h.worker.start();
    if (!h.waitForSelectionOrEnd())
        return false;
    if (h.sawEvent("analyzeFinished"))
        h.worker.confirmSelection("m");
    return h.waitForEnd(60000);
}
} // namespace

void TestFaults::init()
{
    if (!ScratchTree::available())
        QSKIP("needs the local nginx that scripts/test starts");
}

void TestFaults::entryLargerThanTheStick_data()
{
    QTest::addColumn<QByteArray>("sizeAttribute");
    // Refused from the catalogue's size before the download, or from the server's length
    // before the body is written: either way nothing of it reaches the stick.
    QTest::newRow("size in the catalogue") << QByteArray(" size='3145728'");
    QTest::newRow("length announced by the server") << QByteArray();
}

void TestFaults::entryLargerThanTheStick()
{
    QFETCH(QByteArray, sizeAttribute);
    SmallStick stick("1m");
    if (!stick.mounted)
        QSKIP("cannot mount a small tmpfs here (needs root and mount rights)");
    ScratchTree tree;
    tree.write("index.xml", "<c><os id='s'><version id='v'><customization id='c'><machine "
                            "id='m'><file" +
                                sizeAttribute +
                                ">big.img</file></machine></customization></version></os></c>");
    tree.write("s/v/c/m/big.img", QByteArray(3 * 1024 * 1024, 'x'));
    WorkerHarness h;
    QVERIFY(runInto(h, stick.dir.path(), tree.url()));
    QCOMPARE(h.worker.succeeded.load(), 0);
    QVERIFY2(h.worker.errorString.startsWith("U盘空间不足，无法保存 big.img：写到这个文件共需要 "
                                             "3145728 字节（3.0 MiB），U盘上只有 "),
             qPrintable(h.worker.errorString));
    QCOMPARE(folderEntries(stick.dir.path()), QStringList{"index.xml"});
}

void TestFaults::stickFullInTheMiddleOfAFile()
{
    // The room was there when the file started; something else takes it meanwhile.
    SmallStick stick("4m");
    if (!stick.mounted)
        QSKIP("cannot mount a small tmpfs here (needs root and mount rights)");
    ScratchTree tree;
    tree.write("index.xml", oneFileCatalogue);
    tree.write("s/v/c/m/big.img", QByteArray(3 * 1024 * 1024, 'x'));
    WorkerHarness h;
    qputenv("ZOBA_BASE_URL", tree.slowUrl().toUtf8());
    h.worker.targetPath = stick.dir.path();
    h.worker.start();
    QVERIFY(h.waitForSelectionOrEnd(60000));
    h.worker.confirmSelection("m");
    QTRY_VERIFY_WITH_TIMEOUT(h.sawEvent("started:big.img") && h.worker.bytesRead.load() > 0, 20000);
    QFile filler(stick.dir.filePath("filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray piece(64 * 1024, 'f');
    while (filler.write(piece) == piece.size() && filler.flush())
        ;
    filler.close();
    QVERIFY(h.waitForEnd(60000));
    QCOMPARE(h.worker.succeeded.load(), 0);
    QCOMPARE(h.worker.errorString, "U盘空间不足，无法写入文件：" + stick.dir.path() + "/big.img");
    QCOMPARE(folderEntries(stick.dir.path()), (QStringList{"filler", "index.xml"}));
}

void TestFaults::readOnlyStick()
{
    SmallStick stick("1m");
    if (!stick.mounted || !stick.makeReadOnly())
        QSKIP("cannot mount a read-only tmpfs here (needs root and mount rights)");
    ScratchTree tree;
    tree.write("index.xml", oneFileCatalogue);
    WorkerHarness h;
    QVERIFY(runInto(h, stick.dir.path(), tree.url()));
    QCOMPARE(h.worker.errorString,
             "U盘是只读的（写保护或只读挂载），无法写入文件：" + stick.dir.path() + "/index.xml");
    QVERIFY(h.events.isEmpty());
}

void TestFaults::targetRemovedDuringDownload()
{
    ScratchTree tree;
    tree.write("index.xml", oneFileCatalogue);
    tree.write("s/v/c/m/big.img", QByteArray(2 * 1024 * 1024, 'x'));
    WorkerHarness h;
    const QString target = h.dir.filePath("stick");
    QDir().mkpath(target);
    qputenv("ZOBA_BASE_URL", tree.slowUrl().toUtf8());
    h.worker.targetPath = target;
    h.worker.start();
    QVERIFY(h.waitForSelectionOrEnd(60000));
    h.worker.confirmSelection("m");
    QTRY_VERIFY_WITH_TIMEOUT(h.sawEvent("started:big.img") && h.worker.bytesRead.load() > 0, 20000);
    QVERIFY(QDir(target).removeRecursively()); // the stick is pulled out
    QVERIFY(h.waitForEnd(60000));
    QCOMPARE(h.worker.succeeded.load(), 0);
    QCOMPARE(h.worker.errorString, "U盘已拔出或损坏，无法写入文件：" + target + "/big.img");
    QVERIFY(!QFile::exists(target + "/big.img"));
}

void TestFaults::bootConfigCannotBeReplaced()
{
    SmallStick stick("1m");
    if (!stick.mounted)
        QSKIP("cannot mount a small tmpfs here (needs root and mount rights)");
    const QByteArray downloaded = "#kernel (fat)/vmlinuz\n#args mach=m quiet\nargs mach=n quiet\n";
    QFile cfg(stick.dir.filePath("boot.cfg"));
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    cfg.write(downloaded);
    cfg.close();
    QVERIFY(stick.makeReadOnly());

    DWThread worker; // the step on its own, as the end of a run reaches it
    worker.targetPath = stick.dir.path();
    worker.downloadedFiles = QStringList{"boot.cfg"};
    worker.machine = "m";
    worker.fsType = "fat";
    QVERIFY(!worker.rewriteBootConfig());
    QCOMPARE(worker.errorString, QString("无法以写的方式打开boot.cfg（U盘是只读的）"));
    QCOMPARE(readFileBytes(stick.dir.filePath("boot.cfg")), downloaded);
}

void TestFaults::hostileCatalogues_data()
{
    QTest::addColumn<QByteArray>("catalogue");
    QTest::addColumn<QString>("error");
    QByteArray bomb = "<?xml version='1.0'?><!DOCTYPE c [<!ENTITY a '";
    bomb += QByteArray(4000, 'a') + "'>]><c><os id='s'><version id='v'><customization id='c'>"
                                    "<machine id='m'><file>";
    for (int i = 0; i < 200000; ++i)
        bomb += "&a;";
    bomb += "</file></machine></customization></version></os></c>";
    QTest::newRow("entity expansion bomb") << bomb << QString();

    QByteArray deep = "<c>";
    for (int i = 0; i < 200000; ++i)
        deep += "<os id='s'>";
    QTest::newRow("200000 levels deep, unclosed") << deep << QString();

    // Refused while it arrives: an endless answer must not fill the stick first. The stick's
    // own index.xml stays as it was.
    QByteArray huge = "<c>" + QByteArray(65 * 1024 * 1024, ' ') + oneFileCatalogue + "</c>";
    QTest::newRow("over 64 MiB")
        << huge << QString("目录文件 index.xml 超过 64 MiB，不是有效的目录，无法制作U盘");
}

void TestFaults::hostileCatalogues()
{
    QFETCH(QByteArray, catalogue);
    QFETCH(QString, error);
    ScratchTree tree;
    tree.write("index.xml", catalogue);
    WorkerHarness h;
    QVERIFY(writeFileBytes(h.targetFile("index.xml"), "the stick's own"));
    h.start(tree.url());
    QVERIFY(h.waitForSelectionOrEnd(60000));
    if (error.isEmpty()) {
        QVERIFY(h.sawEvent("analyzeFinished"));
        QVERIFY(h.worker.entries.isEmpty());
        return;
    }
    QVERIFY(h.waitForEnd());
    QVERIFY(!h.sawEvent("analyzeFinished"));
    QCOMPARE(h.worker.errorString, error);
    QCOMPARE(readFileBytes(h.targetFile("index.xml")), QByteArray("the stick's own"));
    QCOMPARE(h.targetEntries(), QStringList{"index.xml"});
}

void TestFaults::processKilledInTheMiddleOfAFile()
{
    ScratchTree tree;
    tree.write("index.xml", oneFileCatalogue);
    const QByteArray image(2 * 1024 * 1024, 'k');
    tree.write("s/v/c/m/big.img", image);
    QTemporaryDir target;

    // A second copy of this program downloads slowly into target, and is killed mid-file.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KABRINO_FAULTS_CHILD_TARGET", target.path());
    env.insert("ZOBA_BASE_URL", tree.slowUrl());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("receiving"), 30000);
    QCOMPARE(child.state(), QProcess::Running);
    child.kill();
    QVERIFY(child.waitForFinished());

    // No file under the name; at most a temporary that is plainly a left-over of big.img.
    QVERIFY(!QFile::exists(target.filePath("big.img")));
    const QRegularExpression leftOver("^\\.kabrino-[0-9a-f]+\\.tmp$");
    for (const QString &name : folderEntries(target.path()))
        QVERIFY2(name == "index.xml" || leftOver.match(name).hasMatch(), qPrintable(name));

    // The next run asks nothing about it and makes it whole.
    WorkerHarness h;
    h.autoAnswer = 0;
    QVERIFY(runInto(h, target.path(), tree.url()));
    QCOMPARE(h.worker.succeeded.load(), 1);
    QVERIFY(h.questions.isEmpty());
    QCOMPARE(readFileBytes(target.filePath("big.img")), image);
}

void TestFaults::endInTheMiddleOfAGroupOfSmallFiles_data()
{
    QTest::addColumn<bool>("cancelled"); // else the stick fills up
    QTest::addRow("cancelled") << true;
    QTest::addRow("stick full") << false;
}

void TestFaults::endInTheMiddleOfAGroupOfSmallFiles()
{
    // Small files are committed in groups, one sync for several: a run that ends while a group
    // waits must leave each name with its old file or the whole new one, and no temporary.
    QFETCH(bool, cancelled);
    SmallStick stick("8m");
    if (!stick.mounted)
        QSKIP("cannot mount a small tmpfs here (needs root and mount rights)");
    // Past the slow server's first 256 KiB, each file takes about a second.
    constexpr int count = 10;
    constexpr int bytes = 300 * 1024;
    ScratchTree tree;
    QByteArray catalogue = "<c><os id='s'><version id='v'><customization id='c'><machine id='m'>";
    QMap<QString, QByteArray> bodies;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i);
        catalogue += "<file size='" + QByteArray::number(bytes) + "'>" + name.toUtf8() + "</file>";
        bodies[name] = QByteArray(bytes, char('a' + i));
        tree.write("s/v/c/m/" + name, bodies[name]);
        // Every other file replaces an old one.
        if (i % 2)
            QVERIFY(writeFileBytes(stick.dir.filePath(name), "old"));
    }
    tree.write("index.xml", catalogue + "</machine></customization></version></os></c>");

    WorkerHarness h;
    h.autoAnswer = 0;
    // The group waits for as many files as come: whatever ends the run finds it waiting.
    h.worker.groupAgeMs = 600 * 1000;
    qputenv("ZOBA_BASE_URL", tree.slowUrl().toUtf8());
    h.worker.targetPath = stick.dir.path();
    h.worker.fsType = "fat";
    h.worker.start();
    QVERIFY(h.waitForSelectionOrEnd(60000));
    h.worker.confirmSelection("m");
    QTRY_VERIFY_WITH_TIMEOUT(h.sawEvent("finished:f2.bin"), 60000);
    if (cancelled) {
        h.worker.cancel(QStringLiteral("已取消"));
    } else {
        QFile filler(stick.dir.filePath("filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray piece(16 * 1024, 'f');
        while (filler.write(piece) == piece.size() && filler.flush())
            ;
    }
    QVERIFY(h.waitForEnd(60000));
    QCOMPARE(h.worker.succeeded.load(), 0);

    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i);
        const QByteArray held = readFileBytes(stick.dir.filePath(name));
        // A cancel puts none of the waiting files under its name; a file that fails commits
        // the whole files before it, as one by one.
        const bool committed = !cancelled && h.sawEvent("finished:" + name);
        if (committed)
            QVERIFY2(held == bodies[name], qPrintable(name));
        else if (i % 2)
            QVERIFY2(held == "old", qPrintable(name));
        else
            QVERIFY2(!QFile::exists(stick.dir.filePath(name)), qPrintable(name));
    }
    // Nothing else: no temporary is left beside the names.
    for (const QString &name : folderEntries(stick.dir.path())) {
        if (name != "index.xml" && name != "filler")
            QVERIFY2(bodies.contains(name), qPrintable(name));
    }
}

namespace {
// The killed child: a plain run into the given target that chooses the catalogue's entry.
int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    DWThread worker;
    worker.targetPath = qEnvironmentVariable("KABRINO_FAULTS_CHILD_TARGET");
    worker.fsType = "fat";
    QObject::connect(&worker, &DWThread::analyzeFinished, &app, [&worker] {
        if (!worker.entries.isEmpty())
            worker.selectedFiles = worker.entries.last().files;
        worker.confirmSelection("m");
    });
    QObject::connect(&worker, &QThread::finished, &app, &QCoreApplication::quit);
    // Tells the parent once the file's body is arriving, so that it kills this process mid-file.
    bool imageStarted = false;
    QObject::connect(&worker, &DWThread::downloadFileStarted, &app,
                     [&imageStarted] { imageStarted = true; });
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, &app, [&] {
        if (imageStarted && worker.bytesRead.load() > 0) {
            fputs("receiving\n", stdout);
            fflush(stdout);
            progress.stop();
        }
    });
    progress.start(10);
    worker.start();
    return app.exec();
}
} // namespace

void TestFaults::fileDiffersFromItsCatalogueChecksum_data()
{
    const QByteArray served = QByteArray(2 * 1048576 + 7, 's');
    const QByteArray rightHash = Sha256::hash(served).toHex();
    const QByteArray wrongHash = Sha256::hash("something else").toHex();
    const QByteArray size = QByteArray::number(served.size());
    QTest::addColumn<QByteArray>("attributes");
    QTest::addColumn<QString>("error"); // %1: the file on the stick
    QTest::newRow("hash differs") << "sha256='" + wrongHash.toUpper() + "' size='" + size + "'"
                                  << QString("文件校验失败：%1\n应为 " + size + " 字节，SHA-256 " +
                                             wrongHash + "；实际为 " + size + " 字节，SHA-256 " +
                                             rightHash);
    // The server's length tells before the body is written: the server is at fault, not the
    // stick.
    QTest::newRow("size differs") << QByteArray("size='12'")
                                  << QString("服务器发送的文件与目录给出的大小不符：%1\n"
                                             "目录给出 12 字节；服务器声明 " +
                                             size + " 字节");
}

void TestFaults::fileDiffersFromItsCatalogueChecksum()
{
    // A file corrupted on the server arrives with the right length: only its hash tells. It
    // must not end up on the stick, and it is not fetched again: a retry would not mend it.
    QFETCH(QByteArray, attributes);
    QFETCH(QString, error);
    ScratchTree tree;
    tree.write("index.xml", "<c><os id='s'><version id='v'><customization id='c'><machine "
                            "id='m'><file " +
                                attributes +
                                ">big.img</file></machine>"
                                "</customization></version></os></c>");
    tree.write("s/v/c/m/big.img", QByteArray(2 * 1048576 + 7, 's'));
    WorkerHarness h;
    QVERIFY(writeFileBytes(h.targetFile("big.img"), "the user's own"));
    h.autoAnswer = 0;
    QVERIFY(runInto(h, h.dir.path(), tree.url()));
    QCOMPARE(h.worker.succeeded.load(), 0);
    QCOMPARE(h.worker.errorString, error.arg(h.targetFile("big.img")));
    QCOMPARE(readFileBytes(h.targetFile("big.img")), QByteArray("the user's own"));
    QCOMPARE(h.targetEntries(), (QStringList{"big.img", "index.xml"}));
    QVERIFY(h.eventsStartingWith("retrying:").isEmpty());
    QCOMPARE(h.eventsStartingWith("started:"), QStringList{"big.img"});
}

void TestFaults::stickGivesBackOtherBytes()
{
#ifndef KABRINO_FLIPFS
    QSKIP("built without libfuse3 (libfuse3-dev): no stick that changes bytes to test against");
#else
    // A stick that stores what it is given but gives one byte of big.img back changed, as a
    // failing or fake stick does: the run must say so and leave no such file behind.
    FlipStick stick;
    const QString failure =
        stick.mount(QStringLiteral(KABRINO_FLIPFS), QStringLiteral("big.img"), 1234567);
    if (!failure.isEmpty())
        QSKIP(qPrintable(QStringLiteral("FUSE cannot be mounted here: ") + failure));
    const QString point = stick.path();

    ScratchTree tree;
    tree.write("index.xml", "<c><os id='s'><version id='v'><customization id='c'><machine "
                            "id='m'><file>small.img</file><file>big.img</file></machine>"
                            "</customization></version></os></c>");
    tree.write("s/v/c/m/small.img", "small");
    tree.write("s/v/c/m/big.img", QByteArray(3 * 1048576, 'b'));
    WorkerHarness h;
    QVERIFY(runInto(h, point, tree.url()));
    QCOMPARE(h.worker.succeeded.load(), 0);
    QCOMPARE(h.worker.errorString, mismatchText + point + "/big.img");
    QVERIFY(!QFile::exists(point + "/big.img"));
    // Read back in the order written: the files before it were found right.
    QCOMPARE(h.eventsStartingWith("verified:"), (QStringList{"index.xml", "small.img"}));
    QCOMPARE(h.eventsStartingWith("verifying:"),
             (QStringList{"index.xml", "small.img", "big.img"}));
#endif
}

void TestFaults::stickCannotReadAFileBack()
{
#ifndef KABRINO_FLIPFS
    QSKIP("built without libfuse3 (libfuse3-dev): no stick that fails reads to test against");
#else
    // A stick that took big.img but cannot give it back: nothing shows the file wrong, so it
    // stays; the run fails, saying the file could not be checked and why, and so does its row.
    FlipStick stick;
    const QString failure =
        stick.mount(QStringLiteral(KABRINO_FLIPFS), QStringLiteral("big.img"), -1);
    if (!failure.isEmpty())
        QSKIP(qPrintable(QStringLiteral("FUSE cannot be mounted here: ") + failure));
    const QString point = stick.path();

    ScratchTree tree;
    tree.write("index.xml", "<c><os id='s'><version id='v'><customization id='c'><machine "
                            "id='m'><file>big.img</file><file>small.img</file></machine>"
                            "</customization></version></os></c>");
    const QByteArray big(3 * 1048576, 'b');
    tree.write("s/v/c/m/big.img", big);
    tree.write("s/v/c/m/small.img", "small");
    WorkerHarness h;
    QVERIFY(runInto(h, point, tree.url()));
    QCOMPARE(h.worker.succeeded.load(), 0);
    QCOMPARE(h.worker.errorString,
             "无法从U盘读回文件进行校验（U盘已拔出或损坏），文件仍在U盘上，但没有经过校验：" +
                 point + "/big.img\n" + QString::fromLocal8Bit(std::strerror(EIO)));
    QCOMPARE(readFileBytes(stick.backingPath() + "/big.img"), big);
    QCOMPARE(h.eventsStartingWith("unchecked:"), QStringList{"big.img"});
    QCOMPARE(h.eventsStartingWith("verified:"), QStringList{"index.xml"});
#endif
}

void TestFaults::stickChangesBootConfig()
{
#ifndef KABRINO_FLIPFS
    QSKIP("built without libfuse3 (libfuse3-dev): no stick that changes bytes to test against");
#else
    // The stick gives boot.cfg back with its machine line changed. The rewrite starts from the
    // bytes that were downloaded, so the stick is blamed, not the catalogue, and no boot.cfg
    // rewritten from other bytes is checked against itself.
    const QByteArray config = "#kernel (fat)/vmlinuz\n#args mach=m quiet\nargs mach=n quiet\n";
    FlipStick stick;
    const QString failure = stick.mount(QStringLiteral(KABRINO_FLIPFS), QStringLiteral("boot.cfg"),
                                        config.indexOf("=m ") + 1);
    if (!failure.isEmpty())
        QSKIP(qPrintable(QStringLiteral("FUSE cannot be mounted here: ") + failure));
    const QString point = stick.path();
    ScratchTree tree;
    tree.write("index.xml", "<c><os id='s'><version id='v'><customization id='c'><machine "
                            "id='m'><file>boot.cfg</file></machine></customization></version>"
                            "</os></c>");
    tree.write("s/v/c/m/boot.cfg", config);
    WorkerHarness h;
    QVERIFY(runInto(h, point, tree.url()));
    QCOMPARE(h.worker.succeeded.load(), 0);
    QCOMPARE(h.worker.errorString, mismatchText + point + "/boot.cfg");
    QVERIFY(!QFile::exists(stick.backingPath() + "/boot.cfg"));
    QCOMPARE(h.eventsStartingWith("removed:"), QStringList{"boot.cfg"});
#endif
}

void TestFaults::counterfeitStickNeverSucceeds_data()
{
    QTest::addColumn<bool>("early"); // read back while the files are written
    QTest::addColumn<qint64>("realBytes");
    QTest::addColumn<QList<int>>("mebibytes"); // the files after boot.cfg
    // boot.cfg and two 24 MiB files on 40 MiB of real room: the second wraps over the
    // catalogue, boot.cfg and the first.
    QTest::newRow("two large files, read back at the end")
        << false << 40 * MiB << QList<int>{24, 24};
    QTest::newRow("two large files, read back during the download")
        << true << 40 * MiB << QList<int>{24, 24};
    // The first file can be read whole, and right, before the last one wraps over it.
    QTest::newRow("a file read early, wrapped over afterwards")
        << true << 48 * MiB << QList<int>{8, 36, 8};
}

void TestFaults::counterfeitStickNeverSucceeds()
{
#ifndef KABRINO_WRAPFS
    QSKIP("built without libfuse3 (libfuse3-dev): no counterfeit stick to test against");
#else
    // A stick that claims 8 GiB and has far less: later files land on earlier ones. The run
    // must fail, naming the stick as the likely cause, however the read-back was timed.
    QFETCH(bool, early);
    QFETCH(qint64, realBytes);
    QFETCH(QList<int>, mebibytes);
    WrapStick stick;
    const QString failure = stick.mount(QStringLiteral(KABRINO_WRAPFS), realBytes, 8192 * MiB);
    if (!failure.isEmpty())
        QSKIP(qPrintable(QStringLiteral("FUSE cannot be mounted here: ") + failure));
    ScratchTree tree;
    QByteArray files = "<file>boot.cfg</file>";
    tree.write("s/v/c/m/boot.cfg", "#kernel (fat)/vmlinuz\n#args mach=m quiet\nargs mach=n\n");
    for (int i = 0; i < mebibytes.size(); ++i) {
        const QByteArray name = "f" + QByteArray::number(i) + ".img";
        files += "<file>" + name + "</file>";
        tree.write("s/v/c/m/" + name, randomBytes(mebibytes[i] * MiB));
    }
    tree.write("index.xml", "<c><os id='s'><version id='v'><customization id='c'><machine "
                            "id='m'>" +
                                files + "</machine></customization></version></os></c>");
    WorkerHarness h;
    h.worker.earlyReadBackOnFuse = early;
    QVERIFY(runInto(h, stick.path(), tree.url()));
    QCOMPARE(h.worker.succeeded.load(), 0);
    const QString overwritten = "U盘上先写入的数据被后来写入的数据覆盖了，这个U盘的实际容量很可能"
                                "小于它报告的容量，请换一个U盘：";
    QVERIFY2(h.worker.errorString.startsWith(mismatchText) ||
                 h.worker.errorString.startsWith(overwritten),
             qPrintable(h.worker.errorString));
#endif
}

void TestFaults::fileChangedBeforeItsReadBack_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("left"); // what b.img holds after the run; empty: nothing
    QTest::addColumn<bool>("large");      // b.img large enough to be read back while written
    const QString replaced = "文件写入U盘后被其他程序改动或替换了，它保持原样，没有经过校验：";
    // Another program's file under the name is not ours to delete, whatever it holds.
    QTest::newRow("another file renamed over it")
        << "rename" << replaced << QByteArray("theirs") << false;
    QTest::newRow("removed, then written anew")
        << "rewrite" << replaced << QByteArray("theirs") << false;
    QTest::newRow("removed") << "remove" << replaced << QByteArray() << false;
    QTest::newRow("a link put in its place")
        << "link" << replaced << QByteArray("outside") << false;
    // The file written, changed in place by another program: its change time moved, so the
    // change is theirs, and stays.
    QTest::newRow("changed in place") << "inPlace" << replaced << QByteArray("NEW b") << false;
    // Even the same bytes: another program's file is not the one written and synced.
    QTest::newRow("another file with the same bytes")
        << "same" << replaced << QByteArray("new b") << false;
    // Most of a large file is read back before its last byte: a change after that read, at its
    // start, between two of the ranges sampled again at the end, in the tail left for the end,
    // or a cut, fails the run the same way; so does another file under its name.
    QTest::newRow("large, another file renamed over it after its early read")
        << "rename" << replaced << QByteArray("theirs") << true;
    QTest::newRow("large, changed in place where it was read early")
        << "inPlace" << replaced << QByteArray() << true;
    QTest::newRow("large, changed between two samples of its early read")
        << "inPlaceBetweenSamples" << replaced << QByteArray() << true;
    QTest::newRow("large, changed in place in its tail")
        << "inPlaceTail" << replaced << QByteArray() << true;
    QTest::newRow("large, cut by a block after its early read")
        << "cut" << replaced << QByteArray() << true;
}

void TestFaults::fileChangedBeforeItsReadBack()
{
    QFETCH(QString, change);
    QFETCH(QString, error);
    QFETCH(QByteArray, left);
    QFETCH(bool, large);
    ScratchTree tree;
    tree.write("index.xml", "<c><os id='s'><version id='v'><customization id='c'><machine "
                            "id='m'><file>a.img</file><file>b.img</file></machine>"
                            "</customization></version></os></c>");
    tree.write("s/v/c/m/a.img", "new a");
    const QByteArray bBytes = large ? QByteArray(48 * 1048576, 'b') : QByteArray("new b");
    tree.write("s/v/c/m/b.img", bBytes);
    WorkerHarness h;
    QTemporaryDir outside;
    QVERIFY(writeFileBytes(outside.filePath("x"), "outside"));
    const QString target = h.targetFile("b.img");
    QByteArray expected = bBytes; // what b.img holds after another program's change
    // In the worker's thread, the moment before b.img is read back.
    connect(
        &h.worker, &DWThread::fileStateChanged, &h.worker,
        [&](const QString &name, int state) {
            if (name != "b.img" || state != DWThread::Verifying)
                return;
            const QString other = h.targetFile("other");
            if (change == "rename" || change == "same") {
                writeFileBytes(other, change == "same" ? "new b" : "theirs");
                ::rename(QFile::encodeName(other).constData(),
                         QFile::encodeName(target).constData());
            } else if (change == "rewrite") {
                QFile::remove(target);
                writeFileBytes(target, "theirs");
            } else if (change == "remove") {
                QFile::remove(target);
            } else if (change == "link") {
                QFile::remove(target);
                QFile::link(outside.filePath("x"), target);
            } else if (change.startsWith("inPlace")) {
                // The first bytes were read early; so were those between the first two samples.
                const qint64 at = change == "inPlace"       ? 0
                                  : change == "inPlaceTail" ? bBytes.size() - 3
                                                            : 4 * 1048576 + 3 * 4096;
                QFile file(target);
                if (file.open(QIODevice::ReadWrite) && file.seek(at))
                    file.write("NEW");
                expected.replace(at, 3, "NEW");
            } else if (change == "cut") {
                expected.chop(4096);
                QFile::resize(target, expected.size());
            }
        },
        Qt::DirectConnection);
    QVERIFY(runInto(h, h.dir.path(), tree.url()));
    QCOMPARE(h.worker.errorString, error.isEmpty() ? error : error + target);
    QCOMPARE(h.worker.succeeded.load(), error.isEmpty() ? 1 : 0);
    QCOMPARE(readFileBytes(h.targetFile("a.img")), QByteArray("new a"));
    if (left.isEmpty() && !change.startsWith("inPlace") && change != "cut")
        QVERIFY(!QFileInfo::exists(target) && !QFileInfo(target).isSymLink());
    else
        QCOMPARE(readFileBytes(target), left.isEmpty() ? expected : left);
    QCOMPARE(h.eventsStartingWith("unchecked:"),
             error.startsWith("文件写入") ? QStringList{"b.img"} : QStringList());
    // Nothing another program changed is deleted.
    QCOMPARE(h.eventsStartingWith("removed:"), QStringList());
    QCOMPARE(readFileBytes(outside.filePath("x")), QByteArray("outside"));
}

void TestFaults::fuseStickSaysWhatTheReadBackProves()
{
#ifndef KABRINO_FLIPFS
    QSKIP("built without libfuse3 (libfuse3-dev): no FUSE stick to test against");
#else
    // A FUSE stick that gives every byte back right: the run succeeds, and its result says
    // that the read-back saw what the FUSE program handed back.
    FlipStick stick;
    const QString failure =
        stick.mount(QStringLiteral(KABRINO_FLIPFS), QStringLiteral("not-on-the-stick"), 0);
    if (!failure.isEmpty())
        QSKIP(qPrintable(QStringLiteral("FUSE cannot be mounted here: ") + failure));
    ScratchTree tree;
    tree.write("index.xml", oneFileCatalogue);
    tree.write("s/v/c/m/big.img", QByteArray(1048576, 'b'));
    WorkerHarness h;
    QVERIFY(runInto(h, stick.path(), tree.url()));
    QCOMPARE(h.worker.errorString, QString());
    QCOMPARE(h.worker.succeeded.load(), 1);
    const QStringList lines = h.worker.resultNote.split('\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QString("已写入U盘并校验 1 个文件。"));
    QVERIFY2(lines[1].startsWith("此U盘经 FUSE 程序"), qPrintable(h.worker.resultNote));

    WorkerHarness onDisk;
    QVERIFY(runInto(onDisk, onDisk.dir.path(), tree.url()));
    QCOMPARE(onDisk.worker.succeeded.load(), 1);
    QCOMPARE(onDisk.worker.resultNote, QString("已写入U盘并校验 1 个文件。"));
#endif
}

void TestFaults::successMeansOnTheDevice()
{
    // An ext4 stick on a loop device whose image is copied the moment the run says it is done,
    // as if the stick were pulled then: the copy must hold the rewritten boot.cfg and every
    // file whole. ext4 keeps a rename in its journal's memory for seconds.
    if (::geteuid() != 0)
        QSKIP("mounting an ext4 image needs root");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString image = dir.filePath("stick.img");
    const QString point = dir.filePath("stick");
    QVERIFY(QDir().mkpath(point));
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(64 * 1024 * 1024));
    file.close();
    if (QProcess::execute("mkfs.ext4", {"-q", "-F", image}) != 0)
        QSKIP("mkfs.ext4 cannot make the image here");
    Mount stick(point, {"umount", point});
    const QString failure = stick.mount("mount", {"-o", "loop", image, point});
    if (!failure.isEmpty())
        QSKIP(qPrintable("cannot mount a loop device here: " + failure));

    ScratchTree tree;
    tree.write("index.xml", "<c><os id='s'><version id='v'><customization id='c'><machine "
                            "id='m'><file>boot.cfg</file><file>big.img</file></machine>"
                            "</customization></version></os></c>");
    tree.write("s/v/c/m/boot.cfg", "#kernel (fat)/vmlinuz\n#args mach=m quiet\nargs mach=n\n");
    const QByteArray big(3 * 1024 * 1024 + 5, 'b');
    tree.write("s/v/c/m/big.img", big);
    WorkerHarness h;
    QVERIFY(runInto(h, point, tree.url()));
    QCOMPARE(h.worker.errorString, QString());
    QCOMPARE(h.worker.succeeded.load(), 1);
    const QString copy = dir.filePath("pulled.img");
    QVERIFY(QFile::copy(image, copy));

    // What a computer the stick goes into next would find: the journal replayed, then read.
    QProcess::execute("e2fsck", {"-f", "-y", "-q", copy});
    const auto stored = [&copy](const QString &name) {
        QProcess debugfs;
        debugfs.start("debugfs", {"-R", "cat /" + name, copy});
        debugfs.waitForFinished(-1);
        return debugfs.readAllStandardOutput();
    };
    QCOMPARE(stored("boot.cfg"),
             QByteArray("kernel (fat)/vmlinuz\nargs mach=m quiet\n#args mach=n"));
    QVERIFY(stored("big.img") == big);
    QCOMPARE(stored("index.xml").size(), QFileInfo(point + "/index.xml").size());
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("KABRINO_FAULTS_CHILD_TARGET"))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults.moc"
