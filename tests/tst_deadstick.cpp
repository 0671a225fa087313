// The window never waits on a stick, or a bus, that stopped answering: closing or cancelling
// ends it while the worker hangs in a read of the tests' FUSE stick (tests/stallfs), and the
// program ends at once with a session or system bus that takes the connection and never
// answers.
#include "cmaindialog.h"
#include "dwthread.h"
#include "scratchtree.h"
#include "stallstick.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {
// Set for the copy of this program that only opens the window and closes it again.
const char childVariable[] = "KABRINO_TEST_OPEN_AND_CLOSE";
} // namespace

class TestDeadStick : public QObject
{
    Q_OBJECT
private slots:
    void windowEndsWhileAReadHangs_data();
    void windowEndsWhileAReadHangs();
    void programEndsBesideASilentBus_data();
    void programEndsBesideASilentBus();
};

void TestDeadStick::windowEndsWhileAReadHangs_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the Close button") << "close button";
    QTest::newRow("the title bar's close") << "title bar";
    QTest::newRow("Escape") << "escape";
}

void TestDeadStick::windowEndsWhileAReadHangs()
{
    QFETCH(QString, how);
    if (sampleServerUrl().isEmpty())
        QSKIP("needs the local nginx that scripts/test starts");
#ifndef KABRINO_STALLFS
    QSKIP("built without libfuse3's headers: no stick that stops answering");
#else
    StallStick stick;
    const QString failed = stick.mount(KABRINO_STALLFS);
    if (!failed.isEmpty())
        QSKIP(qPrintable("cannot mount the FUSE stick: " + failed));
    QStringList boxes;
    QTimer responder;
    connect(&responder, &QTimer::timeout, [&boxes] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        boxes << box->windowTitle() + "|" + box->text();
        box->done(QMessageBox::Ok);
    });
    responder.start(10);

    qputenv("ZOBA_BASE_URL", sampleServerUrl().toUtf8());
    CMainDialog d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d.leTarget->setText(stick.path());
    QTest::mouseClick(d.pbNext, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(d.stackedWidget->currentIndex(), int(CMainDialog::SelectionPage),
                              30000);
    // From now on every read of the stick waits: the run writes, then hangs reading back.
    stick.stall("read");
    QTest::mouseClick(d.pbNext, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(stick.waited("read"), 60000);
    QPointer<QThread> worker = d.dwThread;
    QVERIFY(worker->isRunning());

    QElapsedTimer ending;
    ending.start();
    if (how == "close button")
        QTest::mouseClick(d.pbClose, Qt::LeftButton);
    else if (how == "title bar")
        d.close();
    else
        QTest::keyClick(&d, Qt::Key_Escape);
    // A bound against a hang only: the read never returns while the stick is stalled.
    QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 20000);
    qInfo("the window ended %lld ms after the %s", ending.elapsed(), qPrintable(how));
    QCOMPARE(boxes, QStringList{"错误|下载被取消"});
    QVERIFY(worker && worker->isRunning());

    // The stick answers again: the worker ends by itself, and nothing is shown of it.
    stick.release("read");
    QTRY_VERIFY_WITH_TIMEOUT(!worker || worker->isFinished(), 60000);
    QCOMPARE(boxes.size(), 1);
#endif
}

void TestDeadStick::programEndsBesideASilentBus_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::newRow("session bus") << QByteArray("DBUS_SESSION_BUS_ADDRESS");
    QTest::newRow("system bus") << QByteArray("DBUS_SYSTEM_BUS_ADDRESS");
}

// A bus that takes the connection and then says nothing, as a stopped daemon does: the window
// opens and closes, and the program ends without waiting for the bus's answer (the D-Bus
// library waits 25 s for it).
void TestDeadStick::programEndsBesideASilentBus()
{
    QFETCH(QByteArray, variable);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Listening is all it does: the kernel takes the connection, nobody ever reads or answers.
    QLocalServer silent;
    silent.setMaxPendingConnections(16);
    QVERIFY(silent.listen(dir.filePath("bus")));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childVariable, "1");
    environment.insert(QString::fromLatin1(variable), "unix:path=" + dir.filePath("bus"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer ending;
    ending.start();
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    // A bound against the 25 s wait only.
    const bool ended = child.waitForFinished(15000);
    const QByteArray output = child.readAll();
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    QVERIFY2(ended, output.constData());
    qInfo("opened, closed and ended in %lld ms", ending.elapsed());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable)) {
        // The window as the program shows it, closed by its user a moment later.
        CMainDialog dialog;
        dialog.show();
        QTimer::singleShot(500, &dialog, &QWidget::close);
        return app.exec();
    }
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestDeadStick test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_deadstick.moc"
