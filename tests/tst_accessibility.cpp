// The window without a mouse and as assistive technology sees it: on each page the Tab chain in
// reading order, Enter going on where Next is the default, and every control that takes the
// focus named (through its label or its own accessible name) with the role it plays. A whole
// run done with the keyboard alone, through Scan's folder dialog and the overwrite question.

#include "cinfodialog.h"
#include "cmaindialog.h"
#include "dwthread.h"
#include "loopbackserver.h"
#include "modalanswer.h"
#include "testfiles.h"

#include <QAccessible>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Two files: a.img comes whole, b.img stalls half way, so a run stays on the progress page
// until it is cancelled.
const QByteArray twoFileCatalogue =
    "<c><os id='s'><description>d</description><file>a.img</file><file>b.img</file>"
    "<version id='v'><customization id='c'><machine id='m'/></customization></version>"
    "</os></c>";

// The dialog brought to one of its pages through a real run against the loopback server.
struct Run
{
    Run()
    {
        server.setFile("/srv/index.xml", twoFileCatalogue);
        server.setFile("/srv/s/a.img", QByteArray(1000, 'a'));
        LoopbackServer::Response stall;
        // Past one MiB, so that the amount line shows.
        stall.body = QByteArray(3 << 20, 'b');
        stall.delivery = LoopbackServer::Delivery::Stall;
        stall.cutAt = 3 << 19;
        server.setResponse("/srv/s/b.img", stall);
        qputenv("ZOBA_BASE_URL", server.baseUrl("/srv").toUtf8());
        qunsetenv("ZOBA_DEBUG");
    }
    ~Run()
    {
        // A running worker ends by a cancel and its result box is answered; waited for even
        // when the test has failed. Without a worker there is no box, and an answer left
        // waiting would take the next test's window.
        if (dialog.dwThread->isRunning()) {
            acceptNextMessageBox(&cancelBox);
            dialog.close();
            (void)QTest::qWaitFor([this] { return !dialog.isVisible(); }, 20000);
        }
    }

    bool show()
    {
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        return QTest::qWaitForWindowActive(&dialog);
    }

    bool bringTo(int page)
    {
        if (!show())
            return false;
        if (page == CMainDialog::TargetPage)
            return true;
        dialog.leTarget->setText(target.path());
        dialog.pbNext->click();
        if (!QTest::qWaitFor([this] { return currentPage() == CMainDialog::SelectionPage; }, 20000))
            return false;
        if (page == CMainDialog::SelectionPage)
            return true;
        dialog.pbNext->click();
        return QTest::qWaitFor(
            [this] {
                return dialog.twProgress->topLevelItemCount() == 2 &&
                       dialog.dwThread->bytesRead.load() > 0;
            },
            20000);
    }

    int currentPage() const { return dialog.stackedWidget->currentIndex(); }

    LoopbackServer server;
    QTemporaryDir target;
    CMainDialog dialog;
    SeenBox cancelBox;
};

// The widgets Tab visits from the first one, by object name, until it comes back to it.
QStringList tabChain(QWidget *first)
{
    first->setFocus(Qt::TabFocusReason);
    QStringList chain;
    QWidget *at = QApplication::focusWidget();
    for (int i = 0; at && i < 30; ++i) {
        chain << at->objectName();
        QTest::keyClick(at, Qt::Key_Tab);
        at = QApplication::focusWidget();
        if (at == first)
            break;
    }
    return chain;
}

// A window that came up takes the focus a moment later: keys sent before would go elsewhere.
// The offscreen platform has no window manager that would activate it, so the test does.
bool waitForFocusIn(QWidget *window)
{
    if (QApplication::activeWindow() != window)
        QApplication::setActiveWindow(window);
    return QTest::qWaitFor([window] { return window->isAncestorOf(QApplication::focusWidget()); },
                           5000);
}

QAccessibleInterface *accessible(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// The name of the file list's cell that shows a file's name, as a screen reader reads the row.
QString rowReading(QTreeWidget *list, const QString &fileName)
{
    QAccessibleInterface *tree = accessible(list);
    for (int i = 0; tree && i < tree->childCount(); ++i) {
        QAccessibleInterface *cell = tree->child(i);
        if (cell && cell->text(QAccessible::Name).startsWith(fileName + ","))
            return cell->text(QAccessible::Name);
    }
    return QString();
}

struct Control
{
    const char *name;
    QAccessible::Role role;
    QString accessibleName;
};

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT
private slots:
    void pages_data();
    void pages();
    void enterGoesOn_data();
    void enterGoesOn();
    void labelsAreBuddiesOfTheirControls();
    void questionAnswersByTabAndEnter_data();
    void questionAnswersByTabAndEnter();
    void wholeRunByKeyboardAlone();
};

void TestAccessibility::pages_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("chain");
    QTest::addColumn<QList<Control>>("controls");

    QTest::newRow("target") << int(CMainDialog::TargetPage)
                            << QStringList{"rbServer", "leTarget", "pbScan",
                                           "pbHelp",   "pbNext",   "pbClose"}
                            << QList<Control>{
                                   {"rbServer", QAccessible::RadioButton, "从Tessara服务器下载"},
                                   {"leTarget", QAccessible::EditableText, "U盘所在目录:"},
                                   {"pbScan", QAccessible::Button, "浏览"},
                                   {"pbNext", QAccessible::Button, "下一步"},
                                   {"pbClose", QAccessible::Button, "关闭"},
                                   {"pbHelp", QAccessible::Button, "帮助"}};
    QTest::newRow("selection") << int(CMainDialog::SelectionPage)
                               << QStringList{"cbPlatform",      "cbSystem",  "cbVersion",
                                              "cbCustomization", "teSysInfo", "pbHelp",
                                              "pbNext",          "pbClose"}
                               // On Linux a box's name is its current item; its label names it
                               // through the relation (see labelsAreBuddiesOfTheirControls).
                               << QList<Control>{
                                      {"cbPlatform", QAccessible::ComboBox, "m"},
                                      {"cbSystem", QAccessible::ComboBox, "s"},
                                      {"cbVersion", QAccessible::ComboBox, "v"},
                                      {"cbCustomization", QAccessible::ComboBox, "c"},
                                      {"teSysInfo", QAccessible::EditableText, "系统信息"},
                                      {"pbNext", QAccessible::Button, "下一步"},
                                      {"pbClose", QAccessible::Button, "关闭"},
                                      {"pbHelp", QAccessible::Button, "帮助"}};
    // Next is disabled while the files come, so Tab passes it by.
    QTest::newRow("progress") << int(CMainDialog::ProgressPage)
                              << QStringList{"twProgress", "pbHelp", "pbClose"}
                              << QList<Control>{{"twProgress", QAccessible::Tree, "文件列表"},
                                                {"pbClose", QAccessible::Button, "关闭"},
                                                {"pbHelp", QAccessible::Button, "帮助"},
                                                {"pb", QAccessible::ProgressBar, "下载进度"},
                                                {"lbCurrent", QAccessible::StaticText, "当前文件"},
                                                {"lbSpeed", QAccessible::StaticText, "速度"}};
}

// Each page: where the focus is when it comes up, the Tab chain in reading order, and every
// control's name and role as QAccessible gives them to a screen reader.
void TestAccessibility::pages()
{
    QFETCH(int, page);
    QFETCH(QStringList, chain);
    QFETCH(QList<Control>, controls);

    Run run;
    QVERIFY(run.bringTo(page));
    QCOMPARE(run.currentPage(), page);
    QVERIFY(QApplication::focusWidget());
    // The page comes up with the focus on its first control, or on Next where that is the way on.
    const QString arrival = QApplication::focusWidget()->objectName();
    QCOMPARE(arrival, page == CMainDialog::SelectionPage ? QString("pbNext") : chain.first());

    QWidget *first = run.dialog.findChild<QWidget *>(chain.first());
    QCOMPARE(tabChain(first), chain);

    for (const Control &c : controls) {
        QWidget *w = run.dialog.findChild<QWidget *>(c.name);
        QVERIFY2(w, c.name);
        QAccessibleInterface *iface = accessible(w);
        QVERIFY2(iface, c.name);
        QCOMPARE(iface->role(), c.role);
        QCOMPARE(iface->text(QAccessible::Name), c.accessibleName);
    }

    if (page == CMainDialog::ProgressPage) {
        // The bar describes the amount as the line under it shows it; the lines keep their
        // names and describe what they show; a row reads "name, state".
        QTRY_VERIFY(!run.dialog.lbCurrent->text().isEmpty());
        QCOMPARE(accessible(run.dialog.pb)->text(QAccessible::Description),
                 run.dialog.lbCurrent->text());
        QCOMPARE(accessible(run.dialog.lbCurrent)->text(QAccessible::Description),
                 run.dialog.lbCurrent->text());
        QTRY_VERIFY(!run.dialog.lbSpeed->text().isEmpty());
        QCOMPARE(accessible(run.dialog.lbSpeed)->text(QAccessible::Description),
                 run.dialog.lbSpeed->text());
        QTRY_COMPARE(rowReading(run.dialog.twProgress, "b.img"),
                     QStringLiteral("b.img, 正在下载..."));
        QTRY_COMPARE(rowReading(run.dialog.twProgress, "a.img"),
                     QStringLiteral("a.img, 已写入U盘，待校验"));
    }
}

void TestAccessibility::enterGoesOn_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("goesOn");

    for (const char *w : {"rbServer", "leTarget", "pbScan", "pbNext"})
        QTest::addRow("target, %s", w) << int(CMainDialog::TargetPage) << QString(w) << true;
    for (const char *w :
         {"cbPlatform", "cbSystem", "cbVersion", "cbCustomization", "teSysInfo", "pbNext"})
        QTest::addRow("selection, %s", w) << int(CMainDialog::SelectionPage) << QString(w) << true;
    // While the files come, Next is disabled and Enter does nothing: the run goes on.
    QTest::newRow("progress, twProgress")
        << int(CMainDialog::ProgressPage) << QString("twProgress") << false;
}

void TestAccessibility::enterGoesOn()
{
    QFETCH(int, page);
    QFETCH(QString, focus);
    QFETCH(bool, goesOn);

    Run run;
    QVERIFY(run.bringTo(page));
    QWidget *w = run.dialog.findChild<QWidget *>(focus);
    QVERIFY(w);
    w->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), w);

    QSignalSpy next(run.dialog.pbNext, &QPushButton::clicked);
    SeenBox box; // the first page with no folder chosen warns
    if (page == CMainDialog::TargetPage)
        acceptNextMessageBox(&box);
    QTest::keyClick(w, Qt::Key_Return);
    QCOMPARE(next.size(), goesOn ? 1 : 0);
    if (page == CMainDialog::TargetPage)
        QTRY_COMPARE(box.text, QStringLiteral("目标U盘路径不应该为空"));
    if (page == CMainDialog::SelectionPage)
        QCOMPARE(run.currentPage(), int(CMainDialog::ProgressPage));
    QVERIFY(run.dialog.isVisible());
}

void TestAccessibility::labelsAreBuddiesOfTheirControls()
{
    CMainDialog d;
    const QList<QPair<QLabel *, QWidget *>> pairs{{d.lbTarget, d.leTarget},
                                                  {d.lbPlatform2, d.cbPlatform},
                                                  {d.lbSystem2, d.cbSystem},
                                                  {d.lbVersion, d.cbVersion},
                                                  {d.lbCustomization2, d.cbCustomization},
                                                  {d.lbSysInfo, d.teSysInfo}};
    for (const auto &p : pairs) {
        QCOMPARE(p.first->buddy(), p.second);
        // The relation a screen reader follows from the control to the label that names it.
        const auto labelledBy = accessible(p.second)->relations(QAccessible::Label);
        QVERIFY2(!labelledBy.isEmpty(), qPrintable(p.second->objectName()));
        QCOMPARE(labelledBy.first().first->object(), p.first);
    }
}

void TestAccessibility::questionAnswersByTabAndEnter_data()
{
    QTest::addColumn<int>("tabs");
    QTest::addColumn<int>("answer");
    QTest::newRow("Enter at once: OverWrite") << 0 << int(CInfoDialog::OverWrite);
    QTest::newRow("one Tab: Skip") << 1 << int(CInfoDialog::Skip);
    QTest::newRow("two Tabs: Cancel") << 2 << int(CInfoDialog::CancelRun);
    QTest::newRow("three Tabs come round: OverWrite") << 3 << int(CInfoDialog::OverWrite);
}

void TestAccessibility::questionAnswersByTabAndEnter()
{
    QFETCH(int, tabs);
    QFETCH(int, answer);

    CInfoDialog question;
    question.setInfoText(CMainDialog::overwriteQuestionText("a.img"));
    QSignalSpy answers(&question, &CInfoDialog::returnStatus);
    QStringList visited;
    answerNextModal([&](QWidget *w) {
        if (!waitForFocusIn(w)) {
            w->close();
            return;
        }
        for (int i = 0; i < tabs; ++i) {
            visited << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        visited << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    question.exec();
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().first().toInt(), answer);
    const QStringList order{"pbOk", "pbEscape", "pbClose", "pbOk"};
    QCOMPARE(visited, order.mid(0, tabs + 1));
    for (QPushButton *b : {question.pbOk, question.pbEscape, question.pbClose})
        QCOMPARE(accessible(b)->role(), QAccessible::Button);
}

// Scan opens Qt's own folder dialog; a path typed there and Enter choose the folder, Enter goes
// on, the question for a file the stick holds is answered with Tab and Enter, and the result
// box is closed with Enter: no mouse anywhere.
void TestAccessibility::wholeRunByKeyboardAlone()
{
    LoopbackServer server;
    server.setFile("/srv/index.xml", twoFileCatalogue);
    server.setFile("/srv/s/a.img", "new a");
    server.setFile("/srv/s/b.img", "new b");
    qputenv("ZOBA_BASE_URL", server.baseUrl("/srv").toUtf8());
    qunsetenv("ZOBA_DEBUG");
    QTemporaryDir target;
    QVERIFY(writeFileBytes(target.filePath("a.img"), "old a"));

    CMainDialog d;
    d.show();
    QApplication::setActiveWindow(&d);
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QCOMPARE(QApplication::focusWidget(), d.rbServer);

    bool qtsOwnDialog = false;
    answerNextModal([&](QWidget *w) {
        auto *fd = qobject_cast<QFileDialog *>(w);
        qtsOwnDialog = fd && fd->testOption(QFileDialog::DontUseNativeDialog);
        // Where the dialog puts the focus first is the dialog's own business (on X it is the
        // name field); the field is the one a user tabs to.
        auto *field = w->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(field && field->isVisible() && (field->focusPolicy() & Qt::TabFocus));
        field->setFocus(Qt::TabFocusReason);
        // Typed keys would race the field's completer popup, which takes them on its own.
        field->setText(target.path());
        QTest::keyClick(field, Qt::Key_Return);
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), d.pbScan);
    QTest::keyClick(d.pbScan, Qt::Key_Space);
    QVERIFY(qtsOwnDialog);
    QCOMPARE(d.leTarget->text(), target.path());

    QVERIFY(waitForFocusIn(&d));
    QCOMPARE(QApplication::focusWidget(), d.pbScan);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(d.stackedWidget->currentIndex(), int(CMainDialog::SelectionPage),
                              20000);

    // The question and the result box come while the test waits: each is answered from the
    // keyboard as it comes up, Skip by one Tab and Enter, the result box by Enter.
    QStringList seen;
    QTimer responder;
    connect(&responder, &QTimer::timeout, [&seen] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || !waitForFocusIn(modal))
            return;
        if (auto *q = qobject_cast<CInfoDialog *>(modal)) {
            seen << q->label->text();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            seen << box->text();
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    responder.start(10);
    QCOMPARE(QApplication::focusWidget(), d.pbNext);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 20000);
    QCOMPARE(seen, (QStringList{"a.img已经存在，需要重新下载吗", "制作成功"}));
    QCOMPARE(readFileBytes(target.filePath("a.img")), QByteArray("old a"));
    QCOMPARE(readFileBytes(target.filePath("b.img")), QByteArray("new b"));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
