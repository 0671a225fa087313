#include "appid.h"
#include "launcherentry.h"
#include "scratchtree.h"
#include "sessionbuslink.h"
#include "wizarddriver.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QtTest>

// The end of a run as the desktop sees it, on a private session bus with a stand-in
// notification service (tests/desktop/run-bus starts both): the dock's progress signal and the
// notification, for whole runs of the window against the local nginx.
class TestDesktopBus : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void successWhileLookingElsewhere();
    void noNoticeWhileLookingAtTheWindow();
    void failureToldByItsFirstLine();
    void noNoticeAfterTheUsersCancel();

public slots:
    void launcherUpdate(const QString &uri, const QVariantMap &properties);

private:
    struct Update
    {
        QString uri;
        QVariantMap properties;
    };
    QList<Update> updates;
    // The Notify calls the stand-in service received, each as its list of arguments.
    QList<QVariantList> notifyCalls();
    // The window's bus is up (false if it does not come up).
    bool waitForBus(WizardDriver &w);
    // The window is up, another one is active: the user looks elsewhere.
    bool lookElsewhere(WizardDriver &w, QWidget &elsewhere);
    void checkRisingAndCleared();
    QDBusConnection watcher{QString()};
};

namespace {
const char notifications[] = "org.freedesktop.Notifications";
const char notificationsPath[] = "/org/freedesktop/Notifications";

QDBusMessage mockCall(const QString &method)
{
    return QDBusMessage::createMethodCall(notifications, notificationsPath,
                                          "org.freedesktop.DBus.Mock", method);
}
} // namespace

void TestDesktopBus::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs the private session bus of tests/desktop/run-bus");
    // The window's own connection is the program's session bus; the signals are watched from
    // another, as a dock would.
    watcher = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "dock");
    QVERIFY(watcher.isConnected());
    QVERIFY(watcher.connect(QString(), launcherObjectPath(appId()),
                            "com.canonical.Unity.LauncherEntry", "Update", this,
                            SLOT(launcherUpdate(QString, QVariantMap))));
}

void TestDesktopBus::init()
{
    if (sampleServerUrl().isEmpty() || !ScratchTree::available())
        QSKIP("needs the local nginx that scripts/test starts");
    updates.clear();
    const QDBusMessage cleared = QDBusConnection::sessionBus().call(mockCall("ClearCalls"));
    QVERIFY2(cleared.type() == QDBusMessage::ReplyMessage, qPrintable(cleared.errorMessage()));
}

void TestDesktopBus::launcherUpdate(const QString &uri, const QVariantMap &properties)
{
    updates << Update{uri, properties};
}

QList<QVariantList> TestDesktopBus::notifyCalls()
{
    // Through the window's own connection: the service answers this after every call the
    // window sent before it.
    QDBusMessage query = mockCall("GetMethodCalls");
    query << QString("Notify");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(query);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning() << "GetMethodCalls:" << reply.errorMessage();
        return {};
    }
    QList<QVariantList> calls;
    const QDBusArgument log = reply.arguments().value(0).value<QDBusArgument>();
    log.beginArray();
    while (!log.atEnd()) {
        qulonglong when = 0;
        QVariantList arguments;
        log.beginStructure();
        log >> when;
        log.beginArray();
        while (!log.atEnd()) {
            QDBusVariant argument;
            log >> argument;
            QVariant value = argument.variant();
            if (value.canConvert<QDBusArgument>())
                value = qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
            arguments << value;
        }
        log.endArray();
        log.endStructure();
        calls << arguments;
    }
    log.endArray();
    return calls;
}

bool TestDesktopBus::waitForBus(WizardDriver &w)
{
    // The window opens the bus off its own thread; the run may only start once it is up, or
    // what this test looks for could have been sent before it.
    auto *link = w.dialog.findChild<SessionBusLink *>();
    return link && QTest::qWaitFor([link] { return link->isConnected(); });
}

bool TestDesktopBus::lookElsewhere(WizardDriver &w, QWidget &elsewhere)
{
    w.dialog.show();
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    return QTest::qWaitFor([&w] { return !w.dialog.isActiveWindow(); });
}

void TestDesktopBus::checkRisingAndCleared()
{
    // Every update names the desktop entry; while the run goes on the bar rises, reaches the
    // whole, and at the end it goes.
    QTRY_VERIFY(!updates.isEmpty() &&
                !updates.constLast().properties.value("progress-visible").toBool());
    QVERIFY(updates.size() >= 3);
    double last = -1;
    for (int i = 0; i < updates.size(); ++i) {
        const Update &u = updates.at(i);
        QCOMPARE(u.uri, QString("application://org.example.kabrino.desktop"));
        if (i == updates.size() - 1)
            break;
        QVERIFY2(u.properties.value("progress-visible").toBool(), qPrintable(QString::number(i)));
        const double progress = u.properties.value("progress").toDouble();
        QVERIFY2(progress > last, qPrintable(QString("%1 after %2").arg(progress).arg(last)));
        last = progress;
    }
    QCOMPARE(last, 1.0);
}

void TestDesktopBus::successWhileLookingElsewhere()
{
    WizardDriver w;
    QVERIFY(waitForBus(w));
    QWidget elsewhere;
    QVERIFY(lookElsewhere(w, elsewhere));
    QVERIFY(w.startAndWaitForSelection(sampleServerUrl()));
    QVERIFY(w.choose("box-a1", "kabrino-desktop", "3.2", "standard"));
    w.confirm();
    QVERIFY(w.waitForResult());
    QCOMPARE(w.resultBox(), QString("成功|制作成功"));

    checkRisingAndCleared();
    if (QTest::currentTestFailed())
        return;
    const QList<QVariantList> calls = notifyCalls();
    QCOMPARE(calls.size(), 1);
    const QVariantList &notify = calls.constFirst();
    QCOMPARE(notify.size(), 8);
    QCOMPARE(notify.at(0).toString(), w.dialog.windowTitle());
    QCOMPARE(notify.at(3).toString(), QString("制作成功"));
    const QVariantMap hints = notify.at(6).toMap();
    QCOMPARE(hints.value("desktop-entry").toString(), QString("org.example.kabrino"));
    QCOMPARE(hints.value("category").toString(), QString("transfer.complete"));
}

void TestDesktopBus::noNoticeWhileLookingAtTheWindow()
{
    WizardDriver w;
    QVERIFY(waitForBus(w));
    QVERIFY(w.startAndWaitForSelection(sampleServerUrl()));
    QApplication::setActiveWindow(&w.dialog);
    QVERIFY(QTest::qWaitForWindowActive(&w.dialog));
    QVERIFY(w.choose("box-b2", "kabrino-lite", "1.0", "standard"));
    w.confirm();
    QVERIFY(w.waitForResult());
    QCOMPARE(w.resultBox(), QString("成功|制作成功"));

    // The dock is told all the same.
    checkRisingAndCleared();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(notifyCalls().size(), 0);
}

void TestDesktopBus::failureToldByItsFirstLine()
{
    // No catalogue there: the run ends on the first page, before any file is listed.
    WizardDriver w;
    QVERIFY(waitForBus(w));
    QWidget elsewhere;
    QVERIFY(lookElsewhere(w, elsewhere));
    QVERIFY(!w.startAndWaitForSelection(sampleServerUrl() + "/nothing-here"));
    QVERIFY(w.waitForResult());
    const QString box = w.resultBox();
    QVERIFY2(box.startsWith("错误|"), qPrintable(box));
    const QString firstLine = box.mid(3).section('\n', 0, 0);

    const QList<QVariantList> calls = notifyCalls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.constFirst().at(3).toString(), firstLine);
    QCOMPARE(calls.constFirst().at(6).toMap().value("category").toString(),
             QString("transfer.error"));
    // No bar was shown, so none is cleared.
    QVERIFY(updates.isEmpty());
}

void TestDesktopBus::noNoticeAfterTheUsersCancel()
{
    // Closed from elsewhere (a taskbar's close, say): the user knows it ended.
    WizardDriver w;
    QVERIFY(waitForBus(w));
    QWidget elsewhere;
    QVERIFY(lookElsewhere(w, elsewhere));
    QVERIFY(w.startAndWaitForSelection(sampleServerUrl()));
    w.dialog.close();
    QVERIFY(w.waitForResult());
    QVERIFY2(w.resultBox().startsWith("错误|"), qPrintable(w.resultBox()));
    QCOMPARE(notifyCalls().size(), 0);
}

QTEST_MAIN(TestDesktopBus)
#include "tst_desktopbus.moc"
