#include "scratchtree.h"
#include "testfiles.h"
#include "workerharness.h"

#include <QDir>
#include <QFile>
#include <QtTest>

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
    void entryWithoutFilesSucceeds();
    void allExistingSkipped();
    void bootConfig_data();
    void bootConfig();
    void catalogueWithoutChoicesIsNoStick();
    void idsWithSpacesAndChineseText();
};

namespace {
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
    if (!h.waitForSelectionOrEnd() || !h.sawEvent("analyzeFinished"))
        return false;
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
    h.autoAnswer = 0;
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
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("dot") << ".";
    QTest::newRow("dot dot") << "sub/..";
    QTest::newRow("trailing slash") << "dir/";
}

void TestDownload::unusableNamesStopBeforeAnyChange()
{
    QFETCH(QString, name);
    ScratchTree tree;
    tree.write("index.xml", oneEntry);
    tree.write("f/a.img", "new a");
    WorkerHarness h;
    QVERIFY(writeFileBytes(h.targetFile("a.img"), "old a"));
    h.autoAnswer = 0;
    QVERIFY(
        runWith(h, tree, {{"a.img", tree.url() + "/f/a.img"}, {name, tree.url() + "/f/" + name}}));
    QCOMPARE(h.worker.succeeded.load(), 0);
    QVERIFY2(h.worker.errorString.contains("文件名无效"), qPrintable(h.worker.errorString));
    QVERIFY(h.questions.isEmpty());
    QCOMPARE(readFileBytes(h.targetFile("a.img")), QByteArray("old a"));
}

void TestDownload::entryWithoutFilesSucceeds()
{
    ScratchTree tree;
    tree.write("index.xml", oneEntry);
    WorkerHarness h;
    QVERIFY(runWith(h, tree, {}));
    QCOMPARE(h.worker.succeeded.load(), 1);
    QCOMPARE(h.eventsStartingWith("list:"), QStringList{""});
    QVERIFY(h.eventsStartingWith("started:").isEmpty());
}

void TestDownload::allExistingSkipped()
{
    ScratchTree tree;
    tree.write("index.xml", oneEntry);
    tree.write("f/boot.cfg", bootCfg.toUtf8());
    WorkerHarness h;
    QVERIFY(writeFileBytes(h.targetFile("boot.cfg"), "mine"));
    h.autoAnswer = 1;
    QVERIFY(runWith(h, tree, {{"boot.cfg", tree.url() + "/f/boot.cfg"}}));
    QCOMPARE(h.worker.succeeded.load(), 1);
    QCOMPARE(h.eventsStartingWith("list:"), QStringList{""});
    // Skipped, so not downloaded in this run: the stick's own boot.cfg is left alone.
    QCOMPARE(readFileBytes(h.targetFile("boot.cfg")), QByteArray("mine"));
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
    QCOMPARE(h.worker.succeeded.load(), error.isEmpty() ? 1 : 0);
    QCOMPARE(h.worker.errorString, error);
    QCOMPARE(readFileBytes(h.targetFile("boot.cfg")), stored);
    QCOMPARE(h.targetEntries(), (QStringList{"boot.cfg", "index.xml"}));
}

void TestDownload::catalogueWithoutChoicesIsNoStick()
{
    ScratchTree tree;
    tree.write("index.xml", "<c><os id='s'/></c>");
    WorkerHarness h;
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
    QCOMPARE(h.worker.entries.first().osId, QString("系统 1"));
    h.worker.selectedFiles = h.worker.entries.first().files;
    h.worker.confirmSelection("m");
    QVERIFY(h.waitForEnd());
    QCOMPARE(h.worker.errorString, QString());
    QCOMPARE(readFileBytes(h.targetFile("说明.txt")), QByteArray("说明"));
}

QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
