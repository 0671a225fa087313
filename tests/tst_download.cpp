/*
 * Runs the worker end to end against a scratch tree served by the local web server, with a
 * catalogue and files that each test writes itself. Each test seeds the target folder through
 * WorkerHarness and lets the harness answer the selection and overwrite questions. The order is
 * always the same: start the worker, wait until the selection is offered or the run ends, set
 * selectedFiles, call confirmSelection, then wait for the end. Afterwards it inspects succeeded,
 * errorString, resultNote, the recorded questions and events, and the bytes left in the target
 * folder. init skips every test when ScratchTree reports the server unavailable.
 */
#include "bootconfig.h"
#include "scratchtree.h"
#include "testfiles.h"
#include "workerharness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// Lets FileMap serve as a column type in the data-driven tests, which QTest::addColumn needs.
Q_DECLARE_METATYPE(FileMap)

// The worker's download and boot.cfg steps against the local nginx, with the selection and the
// overwrite answers given as the dialog gives them.
class TestDownload : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void namesWithDirectoryPartsStayInTarget();
    void unusableNamesStopBeforeAnyChange_data();
    void unusableNamesStopBeforeAnyChange();
    void failedOrCancelledRunKeepsWhatWasThere_data();
    void failedOrCancelledRunKeepsWhatWasThere();
    void namesReachServerAndStickAsWritten();
    void symbolicLinkIsAskedAboutAndReplacedItself_data();
    void symbolicLinkIsAskedAboutAndReplacedItself();
    void nameOnTheStickInAnotherCase_data();
    void nameOnTheStickInAnotherCase();
    void entryListingTheCatalogueItself();
    void filesComeInCatalogueOrder();
    void entryWithoutFilesIsNoStick();
    void successSaysWhatWasWrittenAndKept_data();
    void successSaysWhatWasWrittenAndKept();
    void bootConfig_data();
    void bootConfig();
    void bootConfigByItsNameOnTheStick_data();
    void bootConfigByItsNameOnTheStick();
    void catalogueWithoutChoicesIsNoStick();
    void idsWithSpacesAndChineseText();
};

namespace {
// Two machine argument lines, one commented out. For box-a1 the bootConfig row expects that line
// uncommented, the box-b2 line commented, the kernel line uncommented too, and no final newline.
const QString bootCfg = "timeout 5\n#kernel (fat)/vmlinuz\n#args mach=box-a1 quiet\n"
                        "args mach=box-b2 quiet\n";

// One entry; the tests choose their own files for it, as the dialog would after a selection.
const QByteArray oneEntry = "<c><os id='s'><version id='v'><customization id='c'>"
                            "<machine id='m'/></customization></version></os></c>";

// Starts the worker on tree, waits for the selection, then chooses `files` for `machine`.
bool runWith(WorkerHarness &h, const ScratchTree &tree, const FileMap &files,
             const QString &machine = "m")
{
    h.start(tree.url());
    // Returns false, so the caller's QVERIFY fails, unless the wait succeeded and an
    // analyzeFinished event was recorded.
    if (!h.waitForSelectionOrEnd() || !h.sawEvent("analyzeFinished"))
        return false;
    // selectedFiles is set directly before confirmSelection, as the dialog hands over its choice.
    // The machine id passed along is the one the boot.cfg tests expect the file rewritten for.
    h.worker.selectedFiles = files;
    h.worker.confirmSelection(machine);
    return h.waitForEnd();
}
} // namespace

void TestDownload::init()
{
    if (!ScratchTree::available())
        QSKIP("needs the local nginx that scripts/test starts");
}

// Names carrying '../' or a backslash folder are expected to land under their last component
// inside the target. '../a.img' replaces stick/a.img after one question, and 'sub\\b.img' becomes
// stick/b.img without a question, since nothing was there.
void TestDownload::namesWithDirectoryPartsStayInTarget()
{
    ScratchTree tree;
    tree.write("index.xml", oneEntry);
    tree.write("f/a.img", "new a");
    tree.write("f/b.img", "new b");
    WorkerHarness h;
    QDir(h.dir.path()).mkdir("stick");
    // The same names one level up must never be looked at or deleted.
    QVERIFY(writeFileBytes(h.dir.filePath("a.img"), "outside"));
    QVERIFY(writeFileBytes(h.dir.filePath("stick/a.img"), "old a"));
    // autoAnswer 0 answers every overwrite question with OverWrite; the data rows elsewhere use 1
    // for Skip and 2 for Cancel.
    h.autoAnswer = 0;
    // This test drives start() itself rather than runWith, so it puts the base URL in the
    // environment and sets the target to the stick subfolder, one level below the harness folder.
    qputenv("ZOBA_BASE_URL", tree.url().toUtf8());
    h.worker.targetPath = h.dir.filePath("stick");
    h.worker.start();
    QVERIFY(h.waitForSelectionOrEnd());
    h.worker.selectedFiles = {{"../a.img", tree.url() + "/f/a.img"},
                              {"sub\\b.img", tree.url() + "/f/b.img"}};
    h.worker.confirmSelection("m");
    QVERIFY(h.waitForEnd());
    QCOMPARE(h.worker.succeeded.load(), 1);
    QCOMPARE(h.questions, QStringList{"../a.img"}); // the name as written
    QCOMPARE(readFileBytes(h.dir.filePath("stick/a.img")), QByteArray("new a"));
    QCOMPARE(readFileBytes(h.dir.filePath("stick/b.img")), QByteArray("new b"));
    QCOMPARE(readFileBytes(h.dir.filePath("a.img")), QByteArray("outside"));
}

void TestDownload::unusableNamesStopBeforeAnyChange_data()
{
    QTest::addColumn<FileMap>("files");
    QTest::addColumn<QString>("error");
    // Pairs a valid a.img with the name under test; the URLs are paths that the test method
    // prefixes with the tree's URL.
    const auto withA = [](const QString &name) {
        return FileMap{{"a.img", "/f/a.img"}, {name, "/f/x"}};
    };
    const QString invalid = "目录中的文件名无效，无法保存到U盘：";
    QTest::newRow("empty") << withA("") << invalid;
    QTest::newRow("dot") << withA(".") << invalid + ".";
    QTest::newRow("dot dot") << withA("sub/..") << invalid + "sub/..";
    QTest::newRow("trailing slash") << withA("dir/") << invalid + "dir/";
    const QString longName = QString(86, QChar(0x4e2d)); // 258 bytes of UTF-8
    QTest::newRow("name longer than 255 bytes")
        << withA("sub/" + longName)
        << "文件名太长，U盘上无法保存（最多 255 字节）：sub/" + longName;
    // 'x.bin' and 'sub/x.bin' both end up as x.bin on the stick once folder parts are dropped, and
    // the error names both.
    QTest::newRow("two names, one file")
        << FileMap{{"a.img", "/f/a.img"}, {"x.bin", "/f/x"}, {"sub/x.bin", "/f/y"}}
        << QString("目录中的两个文件会保存成U盘上的同一个文件：x.bin 和 sub/x.bin");
    // The collision check ignores case and backslash folders alike: 'sub\\A.IMG' collides with
    // 'a.img'.
    QTest::newRow("names that differ only in case")
        << FileMap{{"a.img", "/f/a.img"}, {"sub\\A.IMG", "/f/y"}}
        << QString("目录中的两个文件会保存成U盘上的同一个文件：a.img 和 sub\\A.IMG");
}

void TestDownload::unusableNamesStopBeforeAnyChange()
{
    QFETCH(FileMap, files);
    QFETCH(QString, error);
    ScratchTree tree;
    tree.write("index.xml", oneEntry);
    tree.write("f/a.img", "new a");
    // Turns the relative server paths of the row into full URLs on the scratch server.
    FileMap onServer;
    for (const CatalogueFile &file : files)
        onServer.insert(file.name, tree.url() + file.url);
    WorkerHarness h;
    QVERIFY(writeFileBytes(h.targetFile("a.img"), "old a"));
    h.autoAnswer = 0;
    // runWith still returns true here: the run ends normally, just without success.
    QVERIFY(runWith(h, tree, onServer));
    QCOMPARE(h.worker.succeeded.load(), 0);
    QCOMPARE(h.worker.errorString, error);
    QVERIFY(h.questions.isEmpty());
    // The old a.img survives byte for byte, and nothing besides the catalogue's index.xml is
    // added, so the refusal happens before any download or question.
    QCOMPARE(readFileBytes(h.targetFile("a.img")), QByteArray("old a"));
    QCOMPARE(h.targetEntries(), (QStringList{"a.img", "index.xml"}));
}

void TestDownload::failedOrCancelledRunKeepsWhatWasThere_data()
{
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<bool>("thirdOnServer");
    QTest::addColumn<QString>("error");
    QTest::newRow("OverWrite both, then a file is missing on the server")
        << QList<int>{0, 0} << false << "无法在服务器中找到文件";
    QTest::newRow("OverWrite, then Cancel at the next question")
        << QList<int>{0, 2} << true << "Download process is canceled";
}

void TestDownload::failedOrCancelledRunKeepsWhatWasThere()
{
    QFETCH(QList<int>, answers);
    QFETCH(bool, thirdOnServer);
    QFETCH(QString, error);
    ScratchTree tree;
    tree.write("index.xml", oneEntry);
    tree.write("f/a.img", "new a");
    tree.write("f/b.img", "new b");
    if (thirdOnServer)
        tree.write("f/c.img", "new c");
    WorkerHarness h;
    QVERIFY(writeFileBytes(h.targetFile("a.img"), "old a"));
    QVERIFY(writeFileBytes(h.targetFile("c.img"), "old c"));
    // One answer per question, in turn: here for a.img and then c.img, the two files already on
    // the stick. b.img is new and raises no question. Both rows end in failure after a.img may
    // already be replaced.
    h.answers = answers;
    QVERIFY(runWith(h, tree,
                    {{"a.img", tree.url() + "/f/a.img"},
                     {"b.img", tree.url() + "/f/b.img"},
                     {"c.img", tree.url() + "/f/c.img"}}));
    QCOMPARE(h.worker.succeeded.load(), 0);
    // Only the first line of errorString is compared.
    QCOMPARE(h.worker.errorString.section(u'\n', 0, 0), error);
    // a.img may have been replaced by a whole new copy before the failure, never lost.
    const QByteArray a = readFileBytes(h.targetFile("a.img"));
    QVERIFY2(a == "old a" || a == "new a", a.constData());
    QCOMPARE(readFileBytes(h.targetFile("c.img")), QByteArray("old c"));
    const QStringList entries = h.targetEntries();
    // b.img may or may not be on the stick, depending on how far the run got; the old c.img must
    // stay either way.
    QVERIFY(entries == (QStringList{"a.img", "b.img", "c.img", "index.xml"}) ||
            entries == (QStringList{"a.img", "c.img", "index.xml"}));
}

void TestDownload::namesReachServerAndStickAsWritten()
{
    // "?", "#" and "%" in ids and names are path characters, not the start of a query or a
    // fragment; the file is saved under the name the question and the list show. (No Windows
    // file system takes "?" in a name: there the "#" of the name stands for both.)
#ifdef Q_OS_WIN
    const QString versioned = "firmware.bin#v=2";
#else
    const QString versioned = "firmware.bin?v=2";
#endif
    ScratchTree tree;
    // The ids '3.2#beta' and '100%', and the file names, hold characters a URL would treat as
    // fragment, escape or separator. The server folders hold them literally, and 's/3.2' holds
    // 'wrong', so a URL cut at '#' would fetch that instead.
    tree.write("index.xml", "<c><os id='s'><version id='3.2#beta'><customization id='100%'>"
                            "<machine id='m'><file>" +
                                versioned.toUtf8() +
                                "</file><file>a b+c&amp;d.img"
                                "</file><file>\xe8\xaf\xb4\xe6\x98\x8e%41.txt</file></machine>"
                                "</customization></version></os></c>");
    // Machine-level files live under the os, version, customization and machine ids joined by
    // slashes.
    const QString dir = "s/3.2#beta/100%/m/";
    tree.write(dir + versioned, "versioned");
    tree.write(dir + "a b+c&d.img", "spaced");
    tree.write(dir + "\xe8\xaf\xb4\xe6\x98\x8e%41.txt", "explained");
    tree.write("s/3.2", "wrong");
    WorkerHarness h;
    // firmware.bin must stay 'mine': the '?v=2' or '#v=2' is part of the name and is not stripped
    // as a query.
    QVERIFY(writeFileBytes(h.targetFile("firmware.bin"), "mine"));
    // Skip would keep any existing file. The empty questions list shows that no catalogue name
    // matched anything already on the stick.
    h.autoAnswer = 1;
    QVERIFY(h.runFirstEntry(tree.url()));
    QCOMPARE(h.worker.errorString, QString());
    QVERIFY(h.questions.isEmpty());
    QCOMPARE(h.eventsStartingWith("list:"),
             QStringList{versioned + ",a b+c&d.img,\xe8\xaf\xb4\xe6\x98\x8e%41.txt"});
    QCOMPARE(readFileBytes(h.targetFile(versioned)), QByteArray("versioned"));
    QCOMPARE(readFileBytes(h.targetFile("firmware.bin")), QByteArray("mine"));
    QCOMPARE(readFileBytes(h.targetFile("a b+c&d.img")), QByteArray("spaced"));
    QCOMPARE(readFileBytes(h.targetFile("\xe8\xaf\xb4\xe6\x98\x8e%41.txt")),
             QByteArray("explained"));
    // No file named after the truncated path may appear on the stick.
    QVERIFY(!QFile::exists(h.targetFile("3.2")));
}

void TestDownload::symbolicLinkIsAskedAboutAndReplacedItself_data()
{
    QTest::addColumn<bool>("dangling");
    QTest::addColumn<int>("answer");
    QTest::newRow("link to a file outside, OverWrite") << false << 0;
    QTest::newRow("link to a file outside, Skip") << false << 1;
    QTest::newRow("dangling link, OverWrite") << true << 0;
}

void TestDownload::symbolicLinkIsAskedAboutAndReplacedItself()
{
#ifdef Q_OS_WIN
    QSKIP("QFile::link makes a shortcut on Windows, not a link: the Win32 stick room opens a "
          "reparse point as itself, which wine cannot show");
#endif
    QFETCH(bool, dangling);
    QFETCH(int, answer);
    ScratchTree tree;
    tree.write("index.xml", oneEntry);
    tree.write("f/a.img", "new a");
    WorkerHarness h;
    QTemporaryDir outside;
    const QString victim = outside.filePath("victim");
    if (!dangling)
        QVERIFY(writeFileBytes(victim, "precious"));
    // The stick's a.img is a symbolic link, either to a file outside the stick or to nothing. The
    // user is asked about it once. In neither case may the link's target be written or created.
    QVERIFY(QFile::link(victim, h.targetFile("a.img")));
    h.autoAnswer = answer;
    QVERIFY(runWith(h, tree, {{"a.img", tree.url() + "/f/a.img"}}));
    QCOMPARE(h.worker.errorString, QString());
    QCOMPARE(h.questions, QStringList{"a.img"});
    if (dangling)
        QVERIFY(!QFileInfo::exists(victim));
    else
        QCOMPARE(readFileBytes(victim), QByteArray("precious"));
    const QFileInfo link(h.targetFile("a.img"));
    // Skip keeps the link; OverWrite leaves a regular file holding the download in its place.
    QCOMPARE(link.isSymLink(), answer != 0);
    if (answer == 0)
        QCOMPARE(readFileBytes(h.targetFile("a.img")), QByteArray("new a"));
    QCOMPARE(h.targetEntries(), (QStringList{"a.img", "index.xml"}));
}

void TestDownload::nameOnTheStickInAnotherCase_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("OverWrite") << 0;
    QTest::newRow("Skip") << 1;
}

void TestDownload::nameOnTheStickInAnotherCase()
{
    // The stick holds "System.IMG", the catalogue says "system.img": on a stick that tells
    // case apart (NTFS through ntfs-3g, ext4) they would be two files. The user is asked, and
    // OverWrite replaces that very file: the stick never holds both.
    QFETCH(int, answer);
    ScratchTree tree;
    tree.write("index.xml", oneEntry);
    tree.write("f/system.img", "new");
    WorkerHarness h;
    QVERIFY(writeFileBytes(h.targetFile("System.IMG"), "old"));
    h.autoAnswer = answer;
    QVERIFY(runWith(h, tree, {{"system.img", tree.url() + "/f/system.img"}}));
    QCOMPARE(h.worker.errorString, QString());
    QCOMPARE(h.worker.succeeded.load(), 1);
    QCOMPARE(h.questions, QStringList{"system.img"});
    // Only System.IMG remains, so OverWrite wrote through the existing name rather than creating
    // system.img beside it.
    QCOMPARE(h.targetEntries(), (QStringList{"System.IMG", "index.xml"}));
    QCOMPARE(readFileBytes(h.targetFile("System.IMG")), QByteArray(answer == 0 ? "new" : "old"));
}

void TestDownload::entryListingTheCatalogueItself()
{
    // The entry brings an index.xml of its own: it replaces the catalogue just fetched, and
    // the read-back expects what was written last.
    ScratchTree tree;
    tree.write("index.xml", oneEntry);
    tree.write("f/index.xml", "the entry's own index");
    WorkerHarness h;
    h.autoAnswer = 0;
    QVERIFY(runWith(h, tree, {{"index.xml", tree.url() + "/f/index.xml"}}));
    QCOMPARE(h.worker.errorString, QString());
    QCOMPARE(h.worker.succeeded.load(), 1);
    QCOMPARE(readFileBytes(h.targetFile("index.xml")), QByteArray("the entry's own index"));
    // Just one verified row: the catalogue and the entry's file share the name index.xml and are
    // read back once, as the entry's copy.
    QCOMPARE(h.eventsStartingWith("verified:"), QStringList{"index.xml"});
}

void TestDownload::filesComeInCatalogueOrder()
{
    // Questions, the list and the downloads follow the catalogue: the first place of a name,
    // with a deeper level still deciding where it comes from.
    ScratchTree tree;
    tree.write("index.xml", "<c><os id='s'><file>z.img</file><file>b.img</file>"
                            "<version id='v'><customization id='c'><machine id='m'>"
                            "<file>a.img</file><file>z.img</file><file>y.img</file>"
                            "</machine></customization></version></os></c>");
    // Each server file holds its own path, so the bytes on the stick tell which level supplied
    // them.
    for (const char *path :
         {"s/z.img", "s/b.img", "s/v/c/m/a.img", "s/v/c/m/z.img", "s/v/c/m/y.img"})
        tree.write(path, path);
    WorkerHarness h;
    for (const char *name : {"y.img", "z.img", "a.img", "b.img"})
        QVERIFY(writeFileBytes(h.targetFile(name), "old"));
    h.autoAnswer = 0;
    QVERIFY(h.runFirstEntry(tree.url()));
    QCOMPARE(h.worker.errorString, QString());
    // z.img takes its place from the os level but its bytes from the machine level, as the last
    // check shows. b.img, found only at the os level, still comes before a.img.
    const QStringList order{"z.img", "b.img", "a.img", "y.img"};
    QCOMPARE(h.questions, order);
    QCOMPARE(h.eventsStartingWith("list:"), QStringList{order.join(',')});
    QCOMPARE(h.eventsStartingWith("started:"), order);
    // Each file is synced with its row saying so, and read back once all are on the stick.
    QCOMPARE(h.eventsStartingWith("writing:"), QStringList{"index.xml"} + order);
    QCOMPARE(h.eventsStartingWith("verified:"), QStringList{"index.xml"} + order);
    const int lastWritten = h.events.indexOf("finished:y.img");
    QVERIFY(lastWritten >= 0 && lastWritten < h.events.indexOf("verifying:index.xml"));
    QCOMPARE(readFileBytes(h.targetFile("z.img")), QByteArray("s/v/c/m/z.img"));
}

void TestDownload::entryWithoutFilesIsNoStick()
{
    // No "file" at any level of the entry: a stick with only the catalogue on it is no restore
    // stick, and must not be called one.
    ScratchTree tree;
    tree.write("index.xml", oneEntry);
    WorkerHarness h;
    QVERIFY(h.runFirstEntry(tree.url()));
    QCOMPARE(h.worker.succeeded.load(), 0);
    QCOMPARE(h.worker.errorString,
             QString("所选的系统在目录文件 index.xml 中没有任何文件，无法制作U盘"));
    QVERIFY(h.eventsStartingWith("list:").isEmpty());
    // The catalogue index.xml is still left on the stick, and no file list is announced.
    QCOMPARE(h.targetEntries(), QStringList{"index.xml"});
}

void TestDownload::successSaysWhatWasWrittenAndKept_data()
{
    QTest::addColumn<QList<int>>("answers"); // for a.img, boot.cfg and c.img, all on the stick
    QTest::addColumn<QString>("note");
    // kept takes the number of skipped files. bootKept is appended only in the rows where boot.cfg
    // itself was skipped, so the stick still starts the machine its own boot.cfg names.
    const QString kept = "按您的选择（跳过）保留了U盘上原有的 %1 个文件，没有写入，也没有校验。";
    const QString bootKept = "boot.cfg 保留了原样，没有改写：U盘启动的仍是原 boot.cfg "
                             "中指定的机器，不一定是这次选择的 box-a1。";
    QTest::newRow("all replaced") << QList<int>{0, 0, 0} << "已写入U盘并校验 3 个文件。";
    QTest::newRow("a.img kept") << QList<int>{1, 0, 0}
                                << "已写入U盘并校验 2 个文件。\n" + kept.arg(1);
    QTest::newRow("a.img and boot.cfg kept")
        << QList<int>{1, 1, 0} << "已写入U盘并校验 1 个文件。\n" + kept.arg(2) + "\n" + bootKept;
    // Even with every file kept and 0 written, the run counts as a success, as succeeded is
    // checked to be 1.
    QTest::newRow("all kept") << QList<int>{1, 1, 1}
                              << "已写入U盘并校验 0 个文件。\n" + kept.arg(3) + "\n" + bootKept;
}

void TestDownload::successSaysWhatWasWrittenAndKept()
{
    QFETCH(QList<int>, answers);
    QFETCH(QString, note);
    ScratchTree tree;
    tree.write("index.xml", oneEntry);
    tree.write("f/a.img", "new a");
    tree.write("f/boot.cfg", bootCfg.toUtf8());
    tree.write("f/c.img", "new c");
    WorkerHarness h;
    QVERIFY(writeFileBytes(h.targetFile("a.img"), "mine"));
    QVERIFY(writeFileBytes(h.targetFile("boot.cfg"), "my boot.cfg"));
    QVERIFY(writeFileBytes(h.targetFile("c.img"), "mine"));
    h.answers = answers;
    QVERIFY(runWith(h, tree,
                    {{"a.img", tree.url() + "/f/a.img"},
                     {"boot.cfg", tree.url() + "/f/boot.cfg"},
                     {"c.img", tree.url() + "/f/c.img"}},
                    "box-a1"));
    QCOMPARE(h.worker.errorString, QString());
    QCOMPARE(h.worker.succeeded.load(), 1);
    QCOMPARE(h.worker.resultNote, note);
    // Skipped, so not fetched in this run: the stick's own boot.cfg is left alone.
    if (answers[1] == 1)
        QCOMPARE(readFileBytes(h.targetFile("boot.cfg")), QByteArray("my boot.cfg"));
}

void TestDownload::bootConfig_data()
{
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("switched to the chosen machine")
        << "box-a1"
        << ""
        << QByteArray("timeout 5\nkernel (fat)/vmlinuz\nargs mach=box-a1 quiet\n"
                      "#args mach=box-b2 quiet");
    // box-c3 has no args line in the file, so the run fails with that error and the stick keeps
    // the downloaded bytes unchanged.
    QTest::newRow("machine not in the file keeps it as downloaded")
        << "box-c3"
        << "boot.cfg context wrong" << bootCfg.toUtf8();
}

void TestDownload::bootConfig()
{
    QFETCH(QString, machine);
    QFETCH(QString, error);
    QFETCH(QByteArray, stored);
    ScratchTree tree;
    tree.write("index.xml", oneEntry);
    tree.write("f/boot.cfg", bootCfg.toUtf8());
    WorkerHarness h;
    QVERIFY(runWith(h, tree, {{"boot.cfg", tree.url() + "/f/boot.cfg"}}, machine));
    // A non-empty expected error means the rewrite was refused, so succeeded must be 0 and nothing
    // else is expected on the stick.
    QCOMPARE(h.worker.succeeded.load(), error.isEmpty() ? 1 : 0);
    QCOMPARE(h.worker.errorString, error);
    QCOMPARE(readFileBytes(h.targetFile("boot.cfg")), stored);
    QCOMPARE(h.targetEntries(), (QStringList{"boot.cfg", "index.xml"}));
}

void TestDownload::bootConfigByItsNameOnTheStick_data()
{
    QTest::addColumn<QString>("name");       // in the catalogue
    QTest::addColumn<QStringList>("before"); // on the stick, each answered OverWrite
    QTest::addColumn<QString>("stored");     // the file that must hold the rewrite
    QTest::addColumn<QStringList>("after");
    const QStringList fresh{"boot.cfg", "index.xml"};
    // A folder part is dropped on the stick, and the file is rewritten even though the catalogue
    // names it with a folder.
    QTest::newRow("in a folder") << "cfg/boot.cfg" << QStringList() << "boot.cfg" << fresh;
    QTest::newRow("in a Windows folder") << "cfg\\boot.cfg" << QStringList() << "boot.cfg" << fresh;
    QTest::newRow("upper case") << "BOOT.CFG" << QStringList() << "BOOT.CFG"
                                << QStringList{"BOOT.CFG", "index.xml"};
    // An existing boot.cfg of another case is overwritten in place and keeps its own case on the
    // stick.
    QTest::newRow("upper case over the stick's boot.cfg")
        << "BOOT.CFG" << QStringList{"boot.cfg"} << "boot.cfg" << fresh;
    QTest::newRow("mixed case in a folder over the stick's BOOT.CFG")
        << "x/Boot.Cfg" << QStringList{"BOOT.CFG"} << "BOOT.CFG"
        << QStringList{"BOOT.CFG", "index.xml"};
#ifndef Q_OS_WIN
    // A stick that tells case apart may hold both: the one fetched is the one rewritten.
    // (Windows' file systems never tell case apart.)
    QTest::newRow("upper case beside a boot.cfg of another case")
        << "BOOT.CFG" << QStringList{"boot.cfg", "BOOT.CFG"} << "BOOT.CFG"
        << QStringList{"BOOT.CFG", "boot.cfg", "index.xml"};
#endif
}

void TestDownload::bootConfigByItsNameOnTheStick()
{
    // The boot loader reads the stick's boot.cfg whatever the catalogue calls the file that
    // lands there: it is switched to the chosen machine all the same.
    QFETCH(QString, name);
    QFETCH(QStringList, before);
    QFETCH(QString, stored);
    QFETCH(QStringList, after);
    ScratchTree tree;
    tree.write("index.xml", oneEntry);
    tree.write("f/boot.cfg", bootCfg.toUtf8());
    WorkerHarness h;
    for (const QString &old : before)
        QVERIFY(writeFileBytes(h.targetFile(old), "old"));
    h.autoAnswer = 0;
    QVERIFY(runWith(h, tree, {{name, tree.url() + "/f/boot.cfg"}}, "box-a1"));
    QCOMPARE(h.worker.errorString, QString());
    QCOMPARE(h.worker.succeeded.load(), 1);
    // The expected bytes come from rewriteBootText for box-a1, so this check is about which file
    // receives the rewrite, not how the text is rewritten.
    QCOMPARE(readFileBytes(h.targetFile(stored)),
             rewriteBootText(bootCfg.toUtf8(), "box-a1", "fat").text);
    QCOMPARE(h.targetEntries(), after);
    // Files of other cases that the download did not land on stay untouched.
    for (const QString &old : before) {
        if (old != stored)
            QCOMPARE(readFileBytes(h.targetFile(old)), QByteArray("old"));
    }
    // The row is the catalogue's, and it is read back as rewritten.
    QCOMPARE(h.eventsStartingWith("verified:"), (QStringList{"index.xml", name}));
}

void TestDownload::catalogueWithoutChoicesIsNoStick()
{
    ScratchTree tree;
    tree.write("index.xml", "<c><os id='s'/></c>");
    WorkerHarness h;
    // An os with no version below it offers nothing to choose. runWith still passes because
    // analyzeFinished is seen, and the run then ends with the error and no file list.
    QVERIFY(runWith(h, tree, {}));
    QCOMPARE(h.worker.succeeded.load(), 0);
    QCOMPARE(h.worker.errorString, QString("目录文件 index.xml 中没有可供选择的系统，无法制作U盘"));
    QVERIFY(h.eventsStartingWith("list:").isEmpty());
}

void TestDownload::idsWithSpacesAndChineseText()
{
    // The ids go into the URL as written, spaces included; the server's folders carry them so.
    ScratchTree tree;
    tree.write("index.xml", "<c><os id=' 系统 1 '><version id='v 2'><customization id='定制'>"
                            "<machine id='m'><file> 说明.txt </file></machine>"
                            "</customization></version></os></c>");
    tree.write(" 系统 1 /v 2/定制/m/说明.txt", "说明");
    WorkerHarness h;
    h.start(tree.url());
    QVERIFY(h.waitForSelectionOrEnd());
    QCOMPARE(h.worker.entries.size(), 1);
    // osId is reported trimmed, while the server path keeps the spaces around that id. The file
    // name is trimmed both on the server and on the stick.
    QCOMPARE(h.worker.entries.first().osId, QString("系统 1"));
    // Chooses exactly the files the entry lists, as the dialog would with nothing deselected.
    h.worker.selectedFiles = h.worker.entries.first().files;
    h.worker.confirmSelection("m");
    QVERIFY(h.waitForEnd());
    QCOMPARE(h.worker.errorString, QString());
    QCOMPARE(readFileBytes(h.targetFile("说明.txt")), QByteArray("说明"));
}

QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
