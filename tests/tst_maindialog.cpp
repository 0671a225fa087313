/*
 * GUI tests for CMainDialog, driving its widgets with QTest mouse and key events and answering the
 * message boxes and file dialogs it opens through acceptNextMessageBox and answerNextModal. Runs
 * fetch from a LoopbackServer: startRun gives the dialog the server's base URL through the
 * ZOBA_BASE_URL environment variable, fills in the target folder and presses Next. The DWThread
 * worker then fetches index.xml and the dialog shows the selection page, where a second Next
 * downloads the listed files into the target folder. Tests reach directly into the dialog's public
 * widgets and into the worker's atomic counters and settings.
 */
#include "cmaindialog.h"
#include "dwthread.h"
#include "loopbackserver.h"
#include "modalanswer.h"
#include "testfiles.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

// The wizard's controller: starting state, the buttons on the first page, and every way a run
// can be cancelled ending in the same result box.
class TestMainDialog : public QObject
{
    Q_OBJECT
private slots:
    // ZOBA_DEBUG is cleared before every test, so a value set in the shell running the tests
    // cannot reach any of them.
    void init() { qunsetenv("ZOBA_DEBUG"); }
    void startingState();
    void helpShowsUsage();
    void emptyTargetOnlyWarns();
    void sourceChoiceCannotBeUnchecked();
    void cancelledScanEmptiesTarget();
    void closeBeforeStartClosesAtOnce();
    void failedRunShowsWorkerText();
    void folderChoiceFixedFromNextToTheEnd_data();
    void folderChoiceFixedFromNextToTheEnd();
    void firstPageSaysWhatTheWaitIsFor();
    void cancelDuringRun_data();
    void cancelDuringRun();
    void rowSaysHowItsFileFailed_data();
    void rowSaysHowItsFileFailed();
    void successLinesShowWhole_data();
    void successLinesShowWhole();
};

namespace {
// A catalogue used only where the run stops at the selection page; its file is never requested.
const QByteArray oneEntryCatalogue =
    "<c><os id='s'><version id='v'><customization id='c'><machine id='m'>"
    "<file>a.img</file></machine></customization></version></os></c>";

// One file, a.img, which the server holds at /srv/s/a.img.
const QByteArray oneFileCatalogue =
    "<c><os id='s'><file>a.img</file><version id='v'><customization id='c'><machine id='m'/>"
    "</customization></version></os></c>";

// Keeps a transfer in progress: the server sends part of a 400000-byte body, up to cutAt 100000,
// and then stalls, so the worker stays mid-fetch while the test looks at the dialog.
LoopbackServer::Response stalling()
{
    LoopbackServer::Response r;
    r.body = QByteArray(400000, 'x');
    r.delivery = LoopbackServer::Delivery::Stall;
    r.cutAt = 100000;
    return r;
}

// Ends a run that is still going by Close and answers its result box.
void cancelAndWait(CMainDialog &dialog)
{
    // A dialog that is already hidden has no run to cancel and no box to come, so waiting would
    // only time out.
    if (!dialog.isVisible())
        return;
    SeenBox box;
    // The answer is set up before close(), because closing during a run brings up the modal result
    // box.
    acceptNextMessageBox(&box);
    dialog.close();
    // Twenty seconds gives the worker time to notice the cancel and finish.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 20000);
}

void startRun(CMainDialog &dialog, const QString &target, const QString &baseUrl)
{
    // The base URL reaches the dialog only through the environment, so it must be set before Next
    // starts the worker.
    qputenv("ZOBA_BASE_URL", baseUrl.toUtf8());
    // leTarget is read-only to the user, but setText still works and skips the folder dialog
    // behind Scan.
    dialog.leTarget->setText(target);
    QTest::mouseClick(dialog.pbNext, Qt::LeftButton);
}
} // namespace

void TestMainDialog::startingState()
{
    CMainDialog d;
    QCOMPARE(d.objectName(), QString("recoverDialog"));
    QCOMPARE(d.size(), QSize(540, 525));
    QCOMPARE(d.windowTitle(), QString("U盘还原制作工具"));
    const QList<QPair<QAbstractButton *, QString>> buttons{{d.pbScan, "浏览"},
                                                           {d.rbServer, "从Tessara服务器下载"},
                                                           {d.pbHelp, "帮助"},
                                                           {d.pbNext, "下一步"},
                                                           {d.pbClose, "关闭"}};
    for (const auto &b : buttons)
        QCOMPARE(b.first->text(), b.second);
    QCOMPARE(d.gbSource->title(), QString("系统文件路径"));
    QCOMPARE(d.gbTarget->title(), QString("目标U盘"));
    QCOMPARE(d.gbDownOption->title(), QString("下载选项"));
    const QList<QPair<QLabel *, QString>> labels{{d.lbTarget, "U盘所在目录:"},
                                                 {d.lbPlatform2, "目标平台"},
                                                 {d.lbSystem2, "目标系统"},
                                                 {d.lbVersion, "系统版本"},
                                                 {d.lbCustomization2, "系统定制"},
                                                 {d.lbSysInfo, "系统信息"},
                                                 {d.lbCurrent, ""},
                                                 {d.lbSpeed, ""},
                                                 {d.lbProgress, "TextLabel"}};
    for (const auto &l : labels)
        QCOMPARE(l.first->text(), l.second);
    QVERIFY(d.rbServer->isChecked());
    QVERIFY(d.leTarget->isReadOnly());
    QVERIFY(d.leTarget->text().isEmpty());
    QVERIFY(!d.teSysInfo->isReadOnly());
    QCOMPARE(d.stackedWidget->currentIndex(), 0);
    QCOMPARE(d.pb->value(), 0);
    QCOMPARE(d.twProgress->columnCount(), 2);
    QCOMPARE(d.twProgress->headerItem()->text(0), QString("文件"));
    QCOMPARE(d.twProgress->headerItem()->text(1), QString("状态"));
    QCOMPARE(d.twProgress->columnWidth(0), 250);
    QCOMPARE(d.twProgress->topLevelItemCount(), 0);
    // The speed timer is set to tick each second but stays stopped before any run.
    QCOMPARE(d.speedTimer->interval(), 1000);
    QVERIFY(!d.speedTimer->isActive());
    QVERIFY(!d.dwThread->isRunning());
    for (QComboBox *box : {d.cbPlatform, d.cbSystem, d.cbVersion, d.cbCustomization})
        QCOMPARE(box->count(), 0);
}

void TestMainDialog::helpShowsUsage()
{
    CMainDialog d;
    SeenBox box;
    acceptNextMessageBox(&box);
    QTest::mouseClick(d.pbHelp, Qt::LeftButton);
    QVERIFY(box.seen);
    QCOMPARE(box.title, QString("帮助"));
    QCOMPARE(box.text, QString("该软件是用来制作系统的还原U盘。用法：\n1.选择系统源文件路径。\n"
                               "2.选择目标U盘目录。\n3.点击“下一步”继续"));
}

void TestMainDialog::emptyTargetOnlyWarns()
{
    CMainDialog d;
    SeenBox box;
    acceptNextMessageBox(&box);
    QTest::mouseClick(d.pbNext, Qt::LeftButton);
    QVERIFY(box.seen);
    QCOMPARE(box.title, QString("警告"));
    QCOMPARE(box.text, QString("目标U盘路径不应该为空"));
    // Neither running nor finished means the worker was never started.
    QVERIFY(!d.dwThread->isRunning() && !d.dwThread->isFinished());
    QVERIFY(d.pbNext->isEnabled());
    QCOMPARE(d.stackedWidget->currentIndex(), 0);
}

void TestMainDialog::sourceChoiceCannotBeUnchecked()
{
    // The update server is the only source: clicking or pressing Space on it keeps it chosen,
    // or Next would do nothing at all.
    CMainDialog d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QTest::mouseClick(d.rbServer, Qt::LeftButton);
    QVERIFY(d.rbServer->isChecked());
    d.rbServer->setFocus();
    QTest::keyClick(d.rbServer, Qt::Key_Space);
    QVERIFY(d.rbServer->isChecked());
}

void TestMainDialog::cancelledScanEmptiesTarget()
{
    CMainDialog d;
    d.leTarget->setText("/somewhere");
    QString caption;
    // The file dialog is cancelled; any other modal widget is closed instead, so the test cannot
    // hang on it.
    answerNextModal([&caption](QWidget *w) {
        caption = w->windowTitle();
        if (auto fd = qobject_cast<QFileDialog *>(w))
            fd->reject();
        else
            w->close();
    });
    QTest::mouseClick(d.pbScan, Qt::LeftButton);
    QCOMPARE(caption, QString("目标U盘路径"));
    // Cancelling the folder choice clears a target that was set before rather than keeping it.
    QVERIFY(d.leTarget->text().isEmpty());
}

void TestMainDialog::closeBeforeStartClosesAtOnce()
{
    CMainDialog d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QTest::mouseClick(d.pbClose, Qt::LeftButton);
    QVERIFY(!d.isVisible());
    // With nothing started, Close ends the dialog without any confirmation or result box.
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void TestMainDialog::failedRunShowsWorkerText()
{
    LoopbackServer server; // every path answers 404
    QTemporaryDir target;
    CMainDialog d;
    d.show();
    SeenBox box;
    acceptNextMessageBox(&box);
    startRun(d, target.path(), server.baseUrl("/srv"));
    // Next is disabled at once, before the worker reports anything.
    QVERIFY(!d.pbNext->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(box.seen, 20000);
    QCOMPARE(box.title, QString("错误"));
    // Under the sentence: which file, and the URL it was asked for at.
    QCOMPARE(box.text, "无法在服务器中找到文件\n" + target.filePath("index.xml") + "：" +
                           server.baseUrl("/srv/index.xml"));
    // The dialog closes itself once the error box is answered.
    QTRY_VERIFY(!d.isVisible());
}

void TestMainDialog::folderChoiceFixedFromNextToTheEnd_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<bool>("choosable");
    // phase names the point in a run at which the three folder controls are read.
    QTest::newRow("first page, before Next") << "before Next" << true;
    QTest::newRow("first page, catalogue coming") << "fetching" << false;
    QTest::newRow("selection page") << "choosing" << false;
    QTest::newRow("progress page, file coming") << "downloading" << false;
    QTest::newRow("result box up") << "result" << false;
}

// Source, folder field and Scan: what the run writes to is fixed from Next to the end, and it is
// the folder the window shows.
void TestMainDialog::folderChoiceFixedFromNextToTheEnd()
{
    QFETCH(QString, phase);
    QFETCH(bool, choosable);

    LoopbackServer server; // a.img is missing (404) unless it stalls
    // Only the fetching phase stalls the catalogue; the other phases get a real one-file
    // catalogue, and downloading also stalls a.img so the progress page stays up.
    if (phase == "fetching")
        server.setResponse("/srv/index.xml", stalling());
    else
        server.setFile("/srv/index.xml", oneFileCatalogue);
    if (phase == "downloading")
        server.setResponse("/srv/s/a.img", stalling());

    QTemporaryDir target;
    CMainDialog d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    const auto folderChoice = [&d] {
        return QList<bool>{d.rbServer->isEnabled(), d.leTarget->isEnabled(), d.pbScan->isEnabled()};
    };
    QList<bool> seen;
    // Before Next the target is only filled in and nothing starts, so there is nothing to cancel.
    if (phase == "before Next") {
        d.leTarget->setText(target.path());
        seen = folderChoice();
    } else {
        bool resultSeen = false;
        if (phase == "result") {
            // For the result phase the controls are read inside the box's handler while the box is
            // up; that run ends on its own because a.img answers 404.
            answerNextModal([&](QWidget *w) {
                seen = folderChoice();
                resultSeen = true;
                w->close();
            });
        }
        startRun(d, target.path(), server.baseUrl("/srv"));
        if (phase == "fetching") {
            // Some bytes of the stalled catalogue have arrived, so the worker is mid-fetch.
            QTRY_VERIFY(d.dwThread->bytesRead.load() > 0);
        } else {
            QTRY_COMPARE(d.stackedWidget->currentIndex(), int(CMainDialog::SelectionPage));
            // Next on the selection page starts the download; in the result phase that download
            // fails and brings up the box.
            if (phase != "choosing")
                QTest::mouseClick(d.pbNext, Qt::LeftButton);
            // The file's row appearing shows the download is under way.
            if (phase == "downloading")
                QTRY_COMPARE(d.twProgress->topLevelItemCount(), 1);
        }
        if (phase == "result")
            QTRY_VERIFY_WITH_TIMEOUT(resultSeen, 20000);
        else
            seen = folderChoice();
        // The folder shown, the worker's target and the accessible description must all name the
        // folder chosen at Next.
        QCOMPARE(d.leTarget->text(), target.path());
        QCOMPARE(d.dwThread->targetPath, target.path());
        QVERIFY2(d.accessibleDescription().contains(target.path()),
                 qPrintable(d.accessibleDescription()));
        // If the run has already hidden the dialog, cancelAndWait returns at once.
        cancelAndWait(d);
    }
    // All three controls give the same answer: enabled only before Next.
    QCOMPARE(seen, QList<bool>(3, choosable));
}

// The first page says what the wait for the catalogue waits on: the connection, then the retry
// after the server dropped the first one unanswered.
void TestMainDialog::firstPageSaysWhatTheWaitIsFor()
{
    LoopbackServer server;
    LoopbackServer::Response dropped;
    // The first request for index.xml is dropped without a reply and the second gets the
    // catalogue, so exactly one retry happens.
    dropped.delivery = LoopbackServer::Delivery::CloseAtOnce;
    LoopbackServer::Response catalogue;
    catalogue.body = oneFileCatalogue;
    server.setResponses("/srv/index.xml", {dropped, catalogue});

    QTemporaryDir target;
    CMainDialog d;
    // A single 100 ms retry delay keeps the test short.
    d.dwThread->retryDelaysMs = {100};
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QVERIFY(d.lbServerStatus->text().isEmpty());
    startRun(d, target.path(), server.baseUrl("/srv"));
    // The status line appears right after Next, before any answer from the server.
    QVERIFY(d.lbServerStatus->isVisible());
    QCOMPARE(d.lbServerStatus->text(), QString("正在连接服务器…"));
    QTRY_COMPARE_WITH_TIMEOUT(d.stackedWidget->currentIndex(), int(CMainDialog::SelectionPage),
                              20000);
    // The worker's notices come in its order: the retry's before the catalogue's end.
    QCOMPARE(d.lbServerStatus->text(), QString("正在重试…（第 2 次）"));
    cancelAndWait(d);
}

void TestMainDialog::cancelDuringRun_data()
{
    QTest::addColumn<QString>("phase"); // fetching or choosing
    QTest::addColumn<QString>("how");   // Close button, title bar, Escape
    // Six rows: each of the three ways to close, in each of the two phases, named like "fetching,
    // escape".
    for (const char *phase : {"fetching", "choosing"})
        for (const char *how : {"close button", "title bar", "escape"})
            QTest::addRow("%s, %s", phase, how) << QString(phase) << QString(how);
}

void TestMainDialog::cancelDuringRun()
{
    QFETCH(QString, phase);
    QFETCH(QString, how);

    LoopbackServer server;
    LoopbackServer::Response r;
    // fetching leaves the catalogue stalled mid-body; choosing delivers a complete catalogue so
    // the selection page comes up.
    if (phase == "fetching") {
        r.body = QByteArray(400000, 'x');
        r.delivery = LoopbackServer::Delivery::Stall;
        r.cutAt = 100000;
    } else {
        r.body = oneEntryCatalogue;
    }
    server.setResponse("/srv/index.xml", r);

    QTemporaryDir target;
    CMainDialog d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    startRun(d, target.path(), server.baseUrl("/srv"));
    if (phase == "fetching")
        QTRY_VERIFY(d.dwThread->bytesRead.load() > 0);
    else
        QTRY_COMPARE(d.stackedWidget->currentIndex(), 1);

    SeenBox box;
    // Set up before the close, which leads to the result box.
    acceptNextMessageBox(&box);
    if (how == "close button")
        QTest::mouseClick(d.pbClose, Qt::LeftButton);
    else if (how == "title bar")
        d.close();
    else
        QTest::keyClick(&d, Qt::Key_Escape);

    QTRY_VERIFY(box.seen);
    QCOMPARE(box.title, QString("错误"));
    QCOMPARE(box.text, QString("下载被取消"));
    QTRY_VERIFY(!d.isVisible());
    QVERIFY(d.dwThread->isFinished());
    // A cancel ends the run as a failure with no file counted as succeeded.
    QCOMPARE(d.dwThread->succeeded.load(), 0);
    // A partly fetched catalogue is not left behind, while a complete index.xml stays in the
    // folder.
    const QStringList left = folderEntries(target.path());
    QCOMPARE(left, phase == "fetching" ? QStringList() : QStringList{"index.xml"});
}

void TestMainDialog::rowSaysHowItsFileFailed_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("error");
    // cut: every try ends after 100000 of 400000 bytes; wrong: the file arrives whole but is
    // changed on the stick before it is committed. An empty error means the box text is not
    // compared.
    QTest::newRow("cut mid-file on every try") << "cut"
                                               << "失败"
                                               << "";
    QTest::newRow("wrong on its read-back")
        << "wrong"
        << "校验失败，已删除"
        << "U盘上的文件与下载的内容不一致，U盘可能已损坏，或者实际容量小于它报告的容量：";
}

void TestMainDialog::rowSaysHowItsFileFailed()
{
    // However the file in hand failed, its row must not go on saying it is coming or being
    // checked behind the error.
    QFETCH(QString, fault);
    QFETCH(QString, row);
    QFETCH(QString, error);

    LoopbackServer server;
    server.setFile("/srv/index.xml", oneFileCatalogue);
    LoopbackServer::Response file;
    file.body = QByteArray(400000, 'a');
    if (fault == "cut") {
        file.delivery = LoopbackServer::Delivery::CutShort;
        file.cutAt = 100000;
    }
    server.setResponse("/srv/s/a.img", file);

    QTemporaryDir target;
    CMainDialog d;
    // Three short retry delays let the cut case use up its tries quickly.
    d.dwThread->retryDelaysMs = {20, 20, 20};
    // In the worker's thread, the moment before a.img is committed: its bytes change on the
    // stick under kabrino's own hands, as a failing stick changes them.
    connect(
        d.dwThread, &DWThread::fileStateChanged, d.dwThread,
        [&](const QString &name, int state) {
            // Runs in the worker's thread through the direct connection, and acts only in the
            // wrong case, when a.img reaches the Writing state.
            if (fault != "wrong" || name != "a.img" || state != DWThread::Writing)
                return;
            // The file being written is taken to be the single hidden temporary matching the
            // pattern; with none or several found, nothing is changed.
            const QStringList temporaries =
                QDir(target.path())
                    .entryList({QStringLiteral(".kabrino-*")}, QDir::Files | QDir::Hidden);
            QFile written(target.filePath(temporaries.value(0)));
            if (temporaries.size() == 1 && written.open(QIODevice::ReadWrite))
                written.write("NEW");
        },
        Qt::DirectConnection);
    d.show();
    startRun(d, target.path(), server.baseUrl("/srv"));
    // Twenty seconds covers the catalogue fetch.
    QTRY_COMPARE_WITH_TIMEOUT(d.stackedWidget->currentIndex(), int(CMainDialog::SelectionPage),
                              20000);
    SeenBox box;
    acceptNextMessageBox(&box);
    QTest::mouseClick(d.pbNext, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(box.seen, 20000);
    QTRY_VERIFY(!d.isVisible());

    QCOMPARE(box.title, QString("错误"));
    if (!error.isEmpty())
        QCOMPARE(box.text, error + target.filePath("a.img"));
    // The single row shows its failure text in column 1 rather than a transfer state.
    QCOMPARE(d.twProgress->topLevelItemCount(), 1);
    QCOMPARE(d.twProgress->topLevelItem(0)->text(1), row);
    // Only index.xml remains: neither a.img nor its temporary is left behind.
    QCOMPARE(folderEntries(target.path()), QStringList{"index.xml"});
}

void TestMainDialog::successLinesShowWhole_data()
{
    QTest::addColumn<QString>("note");
    QTest::addColumn<bool>("whole"); // every line fits on one line
    QTest::newRow("a count") << "已写入U盘并校验 6 个文件。" << true;
    QTest::newRow("two lines") << "已写入U盘并校验 5 个文件。\n1 file was kept." << true;
    // 200 wide characters cannot fit in half the screen, so this line has to wrap.
    QTest::newRow("a line past half the screen") << QString(200, u'长') << false;
}

void TestMainDialog::successLinesShowWhole()
{
    // The box's own width follows its short main text, "制作成功": without more, a count wraps
    // apart from its unit.
    QFETCH(QString, note);
    QFETCH(bool, whole);
    CMainDialog d;
    // Setting succeeded and resultNote directly and then calling handleDWResult shows the success
    // box without any run.
    d.dwThread->succeeded.store(1);
    d.dwThread->resultNote = note;
    int shownWidth = 0;
    int halfScreen = 0;
    answerNextModal([&](QWidget *box) {
        // QMessageBox gives its informative label this object name; if the label is not found,
        // shownWidth stays 0 and the check below fails.
        auto *lines = box->findChild<QLabel *>("qt_msgbox_informativelabel");
        if (lines) {
            QCOMPARE(lines->text(), note);
            shownWidth = lines->width();
            halfScreen = box->screen()->availableGeometry().width() / 2;
        }
        static_cast<QMessageBox *>(box)->accept();
    });
    d.handleDWResult();
    QVERIFY(shownWidth > 0);
    // Line widths are measured with the dialog's font.
    const QFontMetrics metrics(d.font());
    for (const QString &line : note.split('\n')) {
        if (whole)
            QVERIFY2(shownWidth >= metrics.horizontalAdvance(line), qPrintable(line));
        else
            QVERIFY(shownWidth < metrics.horizontalAdvance(line));
    }
    // The label may widen to fit whole lines, but not past half the available screen width, with
    // one average character of slack.
    QVERIFY(shownWidth <= halfScreen + metrics.averageCharWidth());
}

QTEST_MAIN(TestMainDialog)
#include "tst_maindialog.moc"
