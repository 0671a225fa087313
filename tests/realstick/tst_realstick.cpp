// The whole run onto real FAT32 and exFAT sticks: the kernel's vfat driver mounted as desktops
// mount sticks, exFAT through the kernel's own driver and through exfat-fuse. Runs inside a
// virtual machine (tests/realstick/run, which sets KABRINO_REALSTICK_FS and starts nginx in
// there): in QEMU every case's stick is a USB stick of its own, plugged into the guest's xHCI
// port and pulled out of it for real; in User-mode Linux it is a loop device under a
// device-mapper table that a pull switches to one failing every read and write. Either way what
// reached the device stays in the image, which the cases read back afterwards.

#include "scratchtree.h"
#include "testfiles.h"
#include "workerharness.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

namespace {
QString stickFs()
{
    return qEnvironmentVariable("KABRINO_REALSTICK_FS");
}

// Runs a command; its output when it failed, empty when it worked.
QString run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return program + " did not run";
    const QByteArray out = process.readAllStandardOutput();
    if (output)
        *output = out;
    if (process.exitCode() != 0)
        return program + ": " + QString::fromLocal8Bit(out + process.readAllStandardError());
    return QString();
}

class RealStick
{
public:
    RealStick(int sizeMiB, bool readOnly = false)
        : images(qEnvironmentVariable("FATSTICK_SHARE") + "/realstick-XXXXXX"),
          image(images.filePath("stick.img")), point(dir.filePath("stick"))
    {
        QDir().mkpath(point);
        QFile file(image);
        if (!images.isValid() || !file.open(QIODevice::WriteOnly) ||
            !file.resize(qint64(sizeMiB) << 20)) {
            failure = "cannot make the image";
            return;
        }
        file.close();
        failure = stickFs() == "vfat" ? run("mkfs.vfat", {"-F", "32", "-n", "STICK", image})
                                      : run("mkfs.exfat", {"-L", "STICK", image});
        QByteArray out;
        if (failure.isEmpty())
            failure = run(qEnvironmentVariable("FATSTICK_PLUG"),
                          readOnly ? QStringList{image, "ro"} : QStringList{image}, &out);
        device = QString::fromLocal8Bit(out).trimmed();
        if (failure.isEmpty())
            failure = mount(device, point, readOnly);
        mounted = failure.isEmpty();
    }
    ~RealStick()
    {
        if (mounted)
            run("umount", {"-l", point});
        if (!device.isEmpty() && !pulled)
            run(qEnvironmentVariable("FATSTICK_PULL"), {device});
    }
    QString path() const { return point; }
    QString file(const QString &name) const { return point + "/" + name; }

    // The stick is taken out of its port: from now on every read and write fails.
    void pull()
    {
        const QString failed = run(qEnvironmentVariable("FATSTICK_PULL"), {device});
        if (!failed.isEmpty())
            qWarning("%s", qPrintable(failed));
        run("umount", {"-l", point});
        mounted = false;
        pulled = true;
    }

    // Every file the device holds, as the next computer the stick goes into finds it: the
    // image mounted again, read-only, on a loop device of its own.
    QMap<QString, QByteArray> filesOnDevice()
    {
        QMap<QString, QByteArray> files;
        QByteArray out;
        if (!run("losetup", {"-r", "-f", "--show", image}, &out).isEmpty())
            return files;
        const QString second = QString::fromLocal8Bit(out).trimmed();
        const QString look = dir.filePath("look");
        QDir().mkpath(look);
        if (mount(second, look, true).isEmpty()) {
            for (const QString &name : folderEntries(look))
                files.insert(name, readFileBytes(look + "/" + name));
            run("umount", {look});
        }
        run("losetup", {"-d", second});
        return files;
    }

    // The same, read from the image with mtools where it can (FAT), without mounting it; mtools
    // does not read exFAT, which is mounted as above.
    QMap<QString, QByteArray> filesInImage()
    {
        if (stickFs() != "vfat")
            return filesOnDevice();
        QMap<QString, QByteArray> files;
        QByteArray listing;
        if (!run("mdir", {"-b", "-a", "-i", image, "::/"}, &listing).isEmpty())
            return files;
        for (const QByteArray &line : listing.split('\n')) {
            const QString name = QString::fromUtf8(line.trimmed()).mid(3); // after "::/"
            QByteArray bytes;
            if (!name.isEmpty() &&
                run("mcopy", {"-n", "-i", image, "::/" + name, "-"}, &bytes).isEmpty())
                files.insert(name, bytes);
        }
        return files;
    }

    QString failure;

private:
    static QString mount(const QString &device, const QString &at, bool readOnly)
    {
        const QString ro = readOnly ? ",ro" : "";
        if (stickFs() == "vfat")
            return run("mount", {"-t", "vfat", "-o",
                                 "utf8,shortname=mixed,flush,errors=remount-ro" + ro, device, at});
        if (stickFs() == "exfat")
            return run("mount",
                       {"-t", "exfat", "-o", "iocharset=utf8,errors=remount-ro" + ro, device, at});
        QStringList arguments{device, at};
        if (readOnly)
            arguments = QStringList{"-o", "ro"} + arguments;
        return run("mount.exfat-fuse", arguments);
    }

    QTemporaryDir images; // where the machine outside sees it too
    QTemporaryDir dir;    // mount points, inside
    QString image;
    QString point;
    QString device;
    bool mounted = false;
    bool pulled = false;
};

const QByteArray bootCfg = "#kernel (fat)/vmlinuz\n#args mach=m quiet\nargs mach=n quiet\n";
const QByteArray bootCfgRewritten = "kernel (fat)/vmlinuz\nargs mach=m quiet\n#args mach=n quiet";

// A catalogue of one entry for machine "m" with these <file> elements.
QByteArray catalogue(const QByteArray &files)
{
    return "<c><os id='s'><version id='v'><customization id='c'><machine id='m'>" + files +
           "</machine></customization></version></os></c>";
}

// Numbered lines: a byte lost or repeated anywhere changes the content.
QByteArray numbered(int lines)
{
    QByteArray bytes;
    for (int i = 0; i < lines; ++i)
        bytes += QByteArray::number(i).rightJustified(12, '0') + " kabrino\n";
    return bytes;
}

// Starts the worker on baseUrl into target, choosing the entry of machine "m".
void start(WorkerHarness &h, const QString &target, const QString &baseUrl)
{
    qputenv("ZOBA_BASE_URL", baseUrl.toUtf8());
    h.worker.targetPath = target;
    h.worker.fsType = "fat";
    h.worker.retryDelaysMs = {20};
    h.worker.start();
}

bool runInto(WorkerHarness &h, const QString &target, const QString &baseUrl)
{
    start(h, target, baseUrl);
    if (!h.waitForSelectionOrEnd(60000))
        return false;
    if (h.sawEvent("analyzeFinished"))
        h.worker.confirmSelection("m");
    return h.waitForEnd(300000);
}
} // namespace

#define MAKE_STICK(name, ...)                                                                      \
    RealStick name(__VA_ARGS__);                                                                   \
    if (!name.failure.isEmpty())                                                                   \
        QFAIL(qPrintable("cannot make the stick: " + name.failure));

class TestRealStick : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void normalEntry();
    void nameInAnotherCase_data();
    void nameInAnotherCase();
    void longestNames();
    void refusedNames_data();
    void refusedNames();
    void largerThanFat32Holds_data();
    void largerThanFat32Holds();
    void largerThanTheFreeSpace();
    void readOnlyStick();
    void pulledRightAfterSuccess();
    void pulledInTheMiddle();
    void pulledInTheMiddleOfAGroup_data();
    void pulledInTheMiddleOfAGroup();
};

void TestRealStick::initTestCase()
{
    if (!QStringList{"vfat", "exfat", "exfat-fuse"}.contains(stickFs()) ||
        qEnvironmentVariable("FATSTICK_PLUG").isEmpty())
        QSKIP("runs inside a virtual machine through tests/realstick/run");
    QVERIFY(ScratchTree::available());
    // The images are read as they are, whatever size mtools expects of them.
    qputenv("MTOOLS_SKIP_CHECK", "1");
}

void TestRealStick::normalEntry()
{
    MAKE_STICK(stick, 64);
    ScratchTree tree;
    tree.write("index.xml", catalogue("<file>boot.cfg</file><file>system.img</file>"
                                      "<file>说明 1.txt</file>"));
    const QByteArray image = numbered(200000); // about 4 MiB
    tree.write("s/v/c/m/boot.cfg", bootCfg);
    tree.write("s/v/c/m/system.img", image);
    tree.write("s/v/c/m/说明 1.txt", "说明");
    WorkerHarness h;
    QVERIFY(runInto(h, stick.path(), tree.url()));
    QCOMPARE(h.worker.errorString, QString());
    QCOMPARE(h.worker.succeeded.load(), 1);
    QCOMPARE(folderEntries(stick.path()),
             (QStringList{"boot.cfg", "index.xml", "system.img", "说明 1.txt"}));
    QVERIFY(readFileBytes(stick.file("system.img")) == image);
    QCOMPARE(readFileBytes(stick.file("boot.cfg")), bootCfgRewritten);
}

void TestRealStick::nameInAnotherCase_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("OverWrite") << 0;
    QTest::newRow("Skip") << 1;
}

void TestRealStick::nameInAnotherCase()
{
    QFETCH(int, answer);
    MAKE_STICK(stick, 64);
    QVERIFY(writeFileBytes(stick.file("System.IMG"), "old"));
    ScratchTree tree;
    tree.write("index.xml", catalogue("<file>system.img</file>"));
    tree.write("s/v/c/m/system.img", "new");
    WorkerHarness h;
    h.autoAnswer = answer;
    QVERIFY(runInto(h, stick.path(), tree.url()));
    QCOMPARE(h.worker.errorString, QString());
    QCOMPARE(h.questions, QStringList{"system.img"});
    QCOMPARE(folderEntries(stick.path()), (QStringList{"System.IMG", "index.xml"}));
    QCOMPARE(readFileBytes(stick.file("System.IMG")), QByteArray(answer == 0 ? "new" : "old"));
}

void TestRealStick::longestNames()
{
    // Every name the length check lets through is written, up to 255 bytes: FAT has no unnamed
    // temporaries, and a temporary named after the file would be longer than the name.
    MAKE_STICK(stick, 64);
    const QString longest = QString(251, 'n') + ".img";
    const QString shorter = QString(246, 's') + ".img";
    ScratchTree tree;
    tree.write("index.xml", catalogue("<file>" + longest.toUtf8() + "</file><file>" +
                                      shorter.toUtf8() + "</file>"));
    tree.write("s/v/c/m/" + longest, "longest");
    tree.write("s/v/c/m/" + shorter, "shorter");
    WorkerHarness h;
    QVERIFY(runInto(h, stick.path(), tree.url()));
    QCOMPARE(h.worker.errorString, QString());
    QCOMPARE(h.worker.succeeded.load(), 1);
    QCOMPARE(readFileBytes(stick.file(longest)), QByteArray("longest"));
    QCOMPARE(readFileBytes(stick.file(shorter)), QByteArray("shorter"));
}

void TestRealStick::refusedNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::newRow("a colon") << "a:b.img"
                             << "文件名含有字符 :，U盘（FAT32、exFAT、NTFS）上无法保存：a:b.img";
    QTest::newRow("a trailing dot") << "trail."
                                    << "文件名以点或空格结尾，U盘（FAT32、exFAT、NTFS）上无法保存："
                                       "trail.";
    QTest::newRow("a device name") << "aux.img"
                                   << "文件名是 Windows 保留的设备名，U盘（FAT32、exFAT、NTFS）上"
                                      "无法保存：aux.img";
}

void TestRealStick::refusedNames()
{
    // Refused before anything is downloaded, the files before it included.
    QFETCH(QString, name);
    QFETCH(QString, error);
    MAKE_STICK(stick, 64);
    ScratchTree tree;
    tree.write("index.xml", catalogue("<file>first.img</file><file>" + name.toUtf8() + "</file>"));
    tree.write("s/v/c/m/first.img", "first");
    tree.write("s/v/c/m/" + name, "refused");
    WorkerHarness h;
    QVERIFY(runInto(h, stick.path(), tree.url()));
    QCOMPARE(h.worker.succeeded.load(), 0);
    QCOMPARE(h.worker.errorString, error);
    QCOMPARE(folderEntries(stick.path()), QStringList{"index.xml"});
}

void TestRealStick::largerThanFat32Holds_data()
{
    QTest::addColumn<bool>("sizeInCatalogue");
    QTest::newRow("size in the catalogue") << true;
    QTest::newRow("size announced by the server") << false;
}

void TestRealStick::largerThanFat32Holds()
{
    // 4 GiB + 4 KiB (a sparse file on the server): FAT32 cannot hold it, which is said before
    // its download; exFAT can, and only the room of this small stick refuses it.
    QFETCH(bool, sizeInCatalogue);
    MAKE_STICK(stick, 64);
    const qint64 size = (4LL << 30) + 4096;
    ScratchTree tree;
    const QByteArray attribute = sizeInCatalogue ? " size='" + QByteArray::number(size) + "'" : "";
    tree.write("index.xml", catalogue("<file" + attribute + ">big.img</file>"));
    tree.write("s/v/c/m/big.img", "");
    QFile sparse(tree.path("s/v/c/m/big.img"));
    QVERIFY(sparse.open(QIODevice::ReadWrite) && sparse.resize(size));
    sparse.close();
    WorkerHarness h;
    QVERIFY(runInto(h, stick.path(), tree.url()));
    QCOMPARE(h.worker.succeeded.load(), 0);
    if (stickFs() == "vfat")
        QCOMPARE(h.worker.errorString,
                 QString("文件 big.img 有 4294971392 字节，FAT32 格式的U盘每个文件最多只能保存 "
                         "4294967295 字节；请把U盘格式化为 exFAT 或 NTFS（它们可以保存更大的文件）"
                         "后再试"));
    else
        QVERIFY2(
            h.worker.errorString.startsWith("U盘空间不足，无法保存 big.img：写到这个文件共需要 "
                                            "4294971392 字节"),
            qPrintable(h.worker.errorString));
    QCOMPARE(folderEntries(stick.path()), QStringList{"index.xml"});
}

void TestRealStick::largerThanTheFreeSpace()
{
    MAKE_STICK(stick, 64);
    ScratchTree tree;
    tree.write("index.xml",
               catalogue("<file size='10'>small.img</file><file size='104857600'>big.img</file>"));
    tree.write("s/v/c/m/small.img", "0123456789");
    WorkerHarness h;
    QVERIFY(runInto(h, stick.path(), tree.url()));
    QCOMPARE(h.worker.succeeded.load(), 0);
    // Both files, each rounded up to the stick's clusters.
    QVERIFY2(
        h.worker.errorString.startsWith("U盘空间不足，无法保存 big.img：写到这个文件共需要 1048") &&
            h.worker.errorString.contains("字节（100.0 MiB），U盘上只有 "),
        qPrintable(h.worker.errorString));
    QCOMPARE(folderEntries(stick.path()), QStringList{"index.xml"});
}

void TestRealStick::readOnlyStick()
{
    MAKE_STICK(stick, 64, true);
    ScratchTree tree;
    tree.write("index.xml", catalogue("<file>a.img</file>"));
    WorkerHarness h;
    QVERIFY(runInto(h, stick.path(), tree.url()));
    QCOMPARE(h.worker.succeeded.load(), 0);
    QCOMPARE(h.worker.errorString,
             "U盘是只读的（写保护或只读挂载），无法写入文件：" + stick.file("index.xml"));
    QVERIFY(h.events.isEmpty());
}

void TestRealStick::pulledRightAfterSuccess()
{
    MAKE_STICK(stick, 64);
    ScratchTree tree;
    tree.write("index.xml", catalogue("<file>boot.cfg</file><file>system.img</file>"
                                      "<file>readme.txt</file>"));
    const QByteArray image = numbered(300000); // about 6 MiB
    tree.write("s/v/c/m/boot.cfg", bootCfg);
    tree.write("s/v/c/m/system.img", image);
    tree.write("s/v/c/m/readme.txt", "read me");
    WorkerHarness h;
    QVERIFY(runInto(h, stick.path(), tree.url()));
    QCOMPARE(h.worker.errorString, QString());
    QCOMPARE(h.worker.succeeded.load(), 1);
    // The moment the user sees the success, the stick goes.
    stick.pull();
    const QMap<QString, QByteArray> files = stick.filesOnDevice();
    QCOMPARE(files.keys(), (QStringList{"boot.cfg", "index.xml", "readme.txt", "system.img"}));
    QCOMPARE(files["boot.cfg"], bootCfgRewritten);
    QVERIFY(files["system.img"] == image);
    QCOMPARE(files["readme.txt"], QByteArray("read me"));
    QCOMPARE(files["index.xml"], readFileBytes(tree.path("index.xml")));
}

void TestRealStick::pulledInTheMiddle()
{
    // Pulled while big.img arrives (at 256 KiB/s): the files before it are whole, big.img is
    // the user's old copy, and no name holds a partial or empty file.
    MAKE_STICK(stick, 64);
    QVERIFY(writeFileBytes(stick.file("big.img"), "the old copy"));
    // The user's old copy has long been on the device: the kernel's exFAT driver, unlike vfat
    // mounted with flush and unlike exfat-fuse, would otherwise still hold it in memory only.
    QCOMPARE(run("sync", {"-f", stick.file("big.img")}), QString());
    ScratchTree tree;
    tree.write("index.xml", catalogue("<file>first.img</file><file>big.img</file>"));
    const QByteArray first = numbered(20000);
    tree.write("s/v/c/m/first.img", first);
    tree.write("s/v/c/m/big.img", numbered(150000)); // about 3 MiB
    WorkerHarness h;
    h.autoAnswer = 0;
    start(h, stick.path(), tree.slowUrl());
    QVERIFY(h.waitForSelectionOrEnd(60000));
    h.worker.confirmSelection("m");
    QTRY_VERIFY_WITH_TIMEOUT(h.sawEvent("started:big.img") && h.worker.bytesRead.load() > 0, 60000);
    stick.pull();
    QVERIFY(h.waitForEnd(120000));
    QCOMPARE(h.worker.succeeded.load(), 0);
    QVERIFY2(h.worker.errorString.startsWith("U盘已拔出或损坏"), qPrintable(h.worker.errorString));
    const QMap<QString, QByteArray> files = stick.filesOnDevice();
    QCOMPARE(files["big.img"], QByteArray("the old copy"));
    QVERIFY(files["first.img"] == first);
    QCOMPARE(files["index.xml"], readFileBytes(tree.path("index.xml")));
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY2(it.key().startsWith(".kabrino-") ||
                     QStringList({"index.xml", "first.img", "big.img"}).contains(it.key()),
                 qPrintable(it.key()));
}

void TestRealStick::pulledInTheMiddleOfAGroup_data()
{
    // Small files wait for one sync of their group: pulled while the group waits, or right as
    // it is committed (the larger file after them starts the commit; the pull lands during it
    // or a moment after), every name holds its old file or the whole new one.
    QTest::addColumn<bool>("committing");
    QTest::addRow("while the group waits") << false;
    QTest::addRow("while the group is committed") << true;
}

void TestRealStick::pulledInTheMiddleOfAGroup()
{
    QFETCH(bool, committing);
    MAKE_STICK(stick, 64);
    constexpr int count = 4;
    ScratchTree tree;
    QByteArray files;
    QMap<QString, QByteArray> bodies;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i);
        bodies[name] = numbered(3000 + i); // about 60 KiB
        files += "<file size='" + QByteArray::number(bodies[name].size()) + "'>" + name.toUtf8() +
                 "</file>";
        tree.write("s/v/c/m/" + name, bodies[name]);
        // Every other file replaces an old copy, long on the device.
        if (i % 2) {
            QVERIFY(writeFileBytes(stick.file(name), "old " + name.toUtf8()));
            QCOMPARE(run("sync", {"-f", stick.file(name)}), QString());
        }
    }
    QVERIFY(writeFileBytes(stick.file("big.img"), "the old copy"));
    QCOMPARE(run("sync", {"-f", stick.file("big.img")}), QString());
    // Of no size the catalogue gives: the group is committed before it starts.
    tree.write("index.xml", catalogue(files + "<file>big.img</file>"));
    tree.write("s/v/c/m/big.img", numbered(150000)); // about 3 MiB, 12 s at the slow rate

    WorkerHarness h;
    h.autoAnswer = 0;
    // The group waits for all of its files.
    h.worker.groupAgeMs = 600 * 1000;
    std::thread puller;
    if (committing) {
        // In the worker's thread, as the group's commit begins; the pull takes a moment.
        connect(
            &h.worker, &DWThread::downloadFileStarted, &h.worker,
            [&](const QString &name) {
                if (name == "big.img")
                    puller = std::thread([&stick] { stick.pull(); });
            },
            Qt::DirectConnection);
    }
    start(h, stick.path(), tree.slowUrl());
    QVERIFY(h.waitForSelectionOrEnd(60000));
    h.worker.confirmSelection("m");
    if (!committing) {
        QTRY_VERIFY_WITH_TIMEOUT(h.sawEvent("finished:f2.bin"), 60000);
        stick.pull();
    }
    QVERIFY(h.waitForEnd(120000));
    if (puller.joinable())
        puller.join();
    QCOMPARE(h.worker.succeeded.load(), 0);
    QVERIFY(!h.worker.errorString.isEmpty());
    qInfo("%s", qPrintable(h.worker.errorString));

    const QMap<QString, QByteArray> held = stick.filesInImage();
    QCOMPARE(held["index.xml"], readFileBytes(tree.path("index.xml")));
    QCOMPARE(held["big.img"], QByteArray("the old copy"));
    for (auto it = bodies.cbegin(); it != bodies.cend(); ++it) {
        const int i = it.key().mid(1, 1).toInt();
        const bool old =
            i % 2 ? held.value(it.key()) == "old " + it.key().toUtf8() : !held.contains(it.key());
        QVERIFY2(
            old || held.value(it.key()) == it.value(),
            qPrintable(it.key() + ": " + QString::number(held.value(it.key()).size()) + " bytes"));
    }
    for (auto it = held.cbegin(); it != held.cend(); ++it)
        QVERIFY2(it.key().startsWith(".kabrino-") || it.key() == "index.xml" ||
                     it.key() == "big.img" || bodies.contains(it.key()),
                 qPrintable(it.key()));
}

QTEST_GUILESS_MAIN(TestRealStick)
#include "tst_realstick.moc"
