/*
 * Runs the whole wizard against a local HTTP server of sample files, driving it through the
 * dialog's widgets. WizardDriver starts the dialog, waits for the selection page, chooses an entry
 * and confirms, then waits for the closing message box and reports it as "title|text". Each test
 * then checks what reached the target folder byte for byte, the state shown in each file's row,
 * and any questions asked. init skips every test when the sample server's URL is empty or
 * ScratchTree is unavailable. The last two tests write their own catalogue into a ScratchTree, so
 * that a file can be taken away or served slowly in the middle of a run.
 */
#include "bootconfig.h"
#include "dwthread.h"
#include "scratchtree.h"
#include "testfiles.h"
#include "wizarddriver.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

// The whole wizard against the local nginx, driven through the dialog's own widgets.
class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanRunMakesACompleteStick();
    void enterKeyWalksThroughTheWizard();
    void existingFile_data();
    void existingFile();
    void thirdOfFiveMissingOnServer();
    void closeDuringDownload_data();
    void closeDuringDownload();
};

namespace {
// Where the chosen entry's files lie in the sample tree, by name.
QMap<QString, QString> sampleFiles(const FileMap &files)
{
    // Maps each file's name to its path on disk by replacing the server URL prefix with the sample
    // folder; mid() relies on every file's URL starting with sampleServerUrl().
    QMap<QString, QString> paths;
    for (const CatalogueFile &file : files)
        paths.insert(file.name, sampleServerDir() + file.url.mid(sampleServerUrl().size()));
    return paths;
}

QByteArray fiveFileCatalogue()
{
    // The nesting with ids s, v, c and m puts each file at s/v/c/m/<name>, the paths the test
    // writes into the tree.
    return "<c><os id='s'><version id='v'><customization id='c'><machine id='m'>"
           "<file>one.img</file><file>two.img</file><file>three.img</file>"
           "<file>four.img</file><file>five.img</file>"
           "</machine></customization></version></os></c>";
}
} // namespace

void TestEndToEnd::init()
{
    // A QSKIP in init skips the test function about to run.
    if (sampleServerUrl().isEmpty() || !ScratchTree::available())
        QSKIP("needs the local nginx that scripts/test starts");
}

void TestEndToEnd::cleanRunMakesACompleteStick()
{
    WizardDriver w;
    QVERIFY(w.startAndWaitForSelection(sampleServerUrl()));
    QVERIFY(w.choose("box-a1", "kabrino-desktop", "3.2", "standard"));
    QVERIFY(w.dialog.teSysInfo->toPlainText().startsWith("标准版"));
    const QMap<QString, QString> expected = sampleFiles(w.dialog.dwThread->selectedFiles);
    QVERIFY(expected.contains("boot.cfg") && expected.contains("system.img"));
    w.confirm();
    QVERIFY(w.waitForResult());

    QCOMPARE(w.resultBox(), QString("成功|制作成功"));
    QVERIFY(w.questions.isEmpty());
    QCOMPARE(w.dialog.dwThread->machine, QString("box-a1"));
    QStringList names = expected.keys();
    names << "index.xml";
    names.sort();
    // Both sides are sorted, so listing order does not matter; index.xml is written to the stick
    // as well as the chosen files.
    QCOMPARE(w.targetEntries(), names); // nothing else, no temporary left over
    QCOMPARE(readFileBytes(w.target.filePath("index.xml")),
             readFileBytes(sampleServerDir() + "/index.xml"));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QCOMPARE(w.rows().value(it.key()), QString("完成"));
        QByteArray want = readFileBytes(it.value());
        // boot.cfg is not copied as served: the expected bytes come from rewriteBootText for
        // machine "box-a1" and "fat", which must find its markers and enable the kernel line.
        if (it.key() == "boot.cfg") {
            const BootConfigRewrite r = rewriteBootText(want, "box-a1", "fat");
            QVERIFY(r.markersFound);
            want = r.text;
            QVERIFY(want.contains("\nkernel (fat)/vmlinuz"));
        }
        QVERIFY2(readFileBytes(w.target.filePath(it.key())) == want, qPrintable(it.key()));
    }
    // The progress bar ends on a 0 to 100 scale, and the current-file label shows the last file's
    // size in MB.
    QCOMPARE(w.dialog.pb->maximum(), 100);
    QCOMPARE(w.dialog.lbCurrent->text(), QString("当前文件大小:3MB 已完成:3MB "));
}

void TestEndToEnd::enterKeyWalksThroughTheWizard()
{
    // Next on the first page is clicked, so it has the focus when it is disabled; on the next
    // page Enter must still mean Next, not Close.
    WizardDriver w;
    w.dialog.show();
    QApplication::setActiveWindow(&w.dialog);
    QVERIFY(QTest::qWaitForWindowActive(&w.dialog));
    w.dialog.pbNext->setFocus();
    QVERIFY(w.startAndWaitForSelection(sampleServerUrl()));
    // Next is the default button and has the focus, while Close is not auto-default, so Return on
    // the focused widget triggers Next and moves to the progress page.
    QVERIFY(w.dialog.pbNext->isDefault());
    QCOMPARE(QApplication::focusWidget(), w.dialog.pbNext);
    QVERIFY(!w.dialog.pbClose->autoDefault());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(w.dialog.stackedWidget->currentIndex(), int(CMainDialog::ProgressPage));
    QVERIFY(w.waitForResult());
    QCOMPARE(w.resultBox(), QString("成功|制作成功"));
}

void TestEndToEnd::existingFile_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("replaced");
    // The answer is the index of the button chosen when asked about an existing file: 0 overwrite,
    // 1 skip, 2 cancel.
    QTest::newRow("OverWrite fetches it anew") << 0 << "成功|制作成功" << true;
    QTest::newRow("Skip keeps it, unlisted") << 1 << "成功|制作成功" << false;
    QTest::newRow("Cancel fetches nothing") << 2 << "错误|Download process is canceled" << false;
}

void TestEndToEnd::existingFile()
{
    QFETCH(int, answer);
    QFETCH(QString, result);
    QFETCH(bool, replaced);

    WizardDriver w;
    w.answer = answer;
    // A file already on the stick under a catalogue name makes the worker ask the single question
    // checked below.
    QFile old(w.target.filePath("apps.lst"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("the user's own list");
    old.close();

    QVERIFY(w.startAndWaitForSelection(sampleServerUrl()));
    QVERIFY(w.choose("box-b2", "kabrino-lite", "1.0", "standard"));
    const QMap<QString, QString> expected = sampleFiles(w.dialog.dwThread->selectedFiles);
    w.confirm();
    QVERIFY(w.waitForResult());

    QCOMPARE(w.resultBox(), result);
    QCOMPARE(w.questions, QStringList{"apps.lst已经存在，需要重新下载吗"});
    // Under the success: what was written and verified, and what was kept unchecked.
    const QStringList note = w.notes.constLast().split('\n');
    // With overwrite every expected file counts as written and verified; with skip the count is
    // one lower and a second line reports the kept file.
    if (answer == 0)
        QCOMPARE(note, QStringList{QString("已写入U盘并校验 %1 个文件。").arg(expected.size())});
    else if (answer == 1)
        QCOMPARE(
            note,
            (QStringList{QString("已写入U盘并校验 %1 个文件。").arg(expected.size() - 1),
                         "按您的选择（跳过）保留了U盘上原有的 1 个文件，没有写入，也没有校验。"}));
    // The progress page's last line claims no check for a file that was kept.
    if (answer == 0)
        QCOMPARE(w.dialog.lbProgress->text(), QString("全部文件已写入U盘并校验无误"));
    else if (answer == 1)
        QCOMPARE(w.dialog.lbProgress->text(),
                 QString("写入的文件均已校验无误；按您的选择保留了 1 个原有文件，没有校验"));
    QCOMPARE(readFileBytes(w.target.filePath("apps.lst")),
             replaced ? readFileBytes(expected.value("apps.lst"))
                      : QByteArray("the user's own list"));
    // A skipped file gets no row in the progress list.
    QCOMPARE(w.rows().contains("apps.lst"), replaced);
    if (answer == 2) {
        // After a cancel only the user's apps.lst and the catalogue remain on the stick, and no
        // rows are shown.
        QCOMPARE(w.targetEntries(), (QStringList{"apps.lst", "index.xml"}));
        QVERIFY(w.rows().isEmpty());
    } else {
        QCOMPARE(w.rows().size(), expected.size() - (replaced ? 0 : 1));
        QVERIFY(QFile::exists(w.target.filePath("firmware.bin")));
    }
}

void TestEndToEnd::thirdOfFiveMissingOnServer()
{
    ScratchTree tree;
    tree.write("index.xml", fiveFileCatalogue());
    for (const char *name : {"one", "two", "three", "four", "five"})
        tree.write(QString("s/v/c/m/%1.img").arg(name), QByteArray(300000, name[0]));

    WizardDriver w;
    QVERIFY(w.startAndWaitForSelection(tree.url()));
    // The worker fetches in the catalogue's order: take away the third.
    const QStringList order = w.dialog.dwThread->selectedFiles.keys();
    QCOMPARE(order, (QStringList{"one.img", "two.img", "three.img", "four.img", "five.img"}));
    tree.remove("s/v/c/m/" + order[2]);
    w.confirm();
    QVERIFY(w.waitForResult());

    // Which file, and where it was asked for.
    QCOMPARE(w.resultBox(), "错误|无法在服务器中找到文件\n" +
                                QDir::toNativeSeparators(w.target.filePath(order[2])) + "：" +
                                tree.url() + "/s/v/c/m/" + order[2]);
    const QMap<QString, QString> rows = w.rows();
    // Written, but never read back: "完成" is only for a file that was.
    QCOMPARE(rows.value(order[0]), QString("已写入U盘，待校验"));
    QCOMPARE(rows.value(order[1]), QString("已写入U盘，待校验"));
    QCOMPARE(rows.value(order[2]), QString("失败"));
    QCOMPARE(rows.value(order[3]), QString("等待"));
    QCOMPARE(rows.value(order[4]), QString("等待"));
    // The failed third file leaves nothing behind, and the fourth and fifth were never started.
    QStringList left{"index.xml", order[0], order[1]};
    left.sort();
    QCOMPARE(w.targetEntries(), left);
    // Only the two files actually written are recorded as downloaded.
    QCOMPARE(w.dialog.dwThread->downloadedFiles, (QStringList{order[0], order[1]}));
}

void TestEndToEnd::closeDuringDownload_data()
{
    QTest::addColumn<bool>("byTitleBar");
    QTest::newRow("Close button") << false;
    QTest::newRow("window's title bar") << true;
}

void TestEndToEnd::closeDuringDownload()
{
    QFETCH(bool, byTitleBar);
    ScratchTree tree;
    tree.write("index.xml", "<c><os id='s'><version id='v'><customization id='c'>"
                            "<machine id='m'><file>big.img</file></machine>"
                            "</customization></version></os></c>");
    // 8 MiB served through slowUrl keeps the transfer running long enough to close the dialog
    // during it.
    tree.write("s/v/c/m/big.img", QByteArray(8 * 1024 * 1024, 'b'));

    WizardDriver w;
    QVERIFY(w.startAndWaitForSelection(tree.slowUrl(), 60000));
    w.confirm();
    // The test waits until bytes have arrived and the row shows the download, so the close lands
    // on a live transfer.
    QTRY_VERIFY_WITH_TIMEOUT(w.dialog.dwThread->bytesRead.load() > 0, 20000);
    QTRY_COMPARE(w.rows().value("big.img"), QString("正在下载..."));
    // Closing by the window and clicking the Close button must both cancel the run.
    if (byTitleBar)
        w.dialog.close();
    else
        QTest::mouseClick(w.dialog.pbClose, Qt::LeftButton);
    QVERIFY(w.waitForResult(20000));
    QCOMPARE(w.resultBox(), QString("错误|下载被取消"));
    // The partly received big.img is removed; only index.xml is left on the stick.
    QCOMPARE(w.targetEntries(), QStringList{"index.xml"});
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
