// The window against a stand-in for the storage service (python3-dbusmock with the template
// tests/udisks/stickservice.py) on a bus of the test's own: what a loop device cannot show. The
// sticks offered on the first page follow one plugged in and pulled out; the removal unmounts,
// then powers off or ejects, and stops at the first refusal. Skips without dbus-daemon or
// python3-dbusmock.
#include "cmaindialog.h"
#include "desktoptext.h"
#include "modalanswer.h"
#include "privatebus.h"
#include "saferemoval.h"
#include "scratchtree.h"
#include "udisksclient.h"

#include <sys/stat.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {
// Debian's own Python, which python3-dbusmock is installed for (another python3 may come first
// on the PATH).
const QString python = QStringLiteral("/usr/bin/python3");
const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
const QString service = QStringLiteral("org.freedesktop.UDisks2");
const QString root = QStringLiteral("/org/freedesktop/UDisks2");
constexpr quint64 stickDevice = 0x811;
} // namespace

class TestUDisksMock : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void removal_data();
    void removal();
    void sticksFollowPluggedAndPulled();
    void folderDialogOffersTheSticks();
    void successBox_data();
    void successBox();

private:
    // Starts the stand-in with these parameters and waits until it owns the service's name.
    void startService(QJsonObject parameters);
    QDBusMessage callMock(const QString &method, const QVariantList &arguments = {});
    QString mountPoint(const QString &name);

    PrivateBus bus;
};

void TestUDisksMock::initTestCase()
{
    if (QProcess::execute(python, {"-c", "import dbusmock"}) != 0)
        QSKIP("python3-dbusmock is not installed for /usr/bin/python3 (scripts/setup installs it)");
    const QString failed = bus.start();
    if (!failed.isEmpty())
        QSKIP(qPrintable(failed));
    // The program's own system bus is this one from its first use on.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toUtf8());
}

void TestUDisksMock::cleanup()
{
    bus.stopPrograms();
}

QString TestUDisksMock::mountPoint(const QString &name)
{
    const QString path = bus.folder() + "/media/" + name;
    QDir().mkpath(path);
    return path;
}

void TestUDisksMock::startService(QJsonObject parameters)
{
    if (!parameters.contains("MountPoint"))
        parameters.insert("MountPoint", mountPoint("STICK"));
    if (!parameters.contains("DeviceNumber"))
        parameters.insert("DeviceNumber", qint64(stickDevice));
    const QString failed = bus.startProgram(
        python,
        {"-m", "dbusmock", "--system", "--template",
         QStringLiteral(KABRINO_SOURCE_DIR "/tests/udisks/stickservice.py"), "--parameters",
         QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))},
        "dbusmock");
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QVERIFY2(bus.waitForName(service), qPrintable(bus.log("dbusmock")));
}

QDBusMessage TestUDisksMock::callMock(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, root, mockInterface, method);
    call.setArguments(arguments);
    return QDBusConnection::systemBus().call(call);
}

void TestUDisksMock::removal_data()
{
    QTest::addColumn<QJsonObject>("parameters");
    QTest::addColumn<quint64>("folderDevice");
    QTest::addColumn<bool>("offered"); // the success box has the button
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("done");
    QTest::addColumn<int>("refusal");

    const int failed = int(RemovalRefusal::Failed);
    QTest::newRow("can power off: unmounted, then powered off")
        << QJsonObject() << stickDevice << true << QStringList{"Unmount sdb1", "PowerOff Stick"}
        << true << failed;
    QTest::newRow("ejectable only: unmounted, then ejected")
        << QJsonObject{{"CanPowerOff", false}} << stickDevice << true
        << QStringList{"Unmount sdb1", "Eject Stick"} << true << failed;
    QTest::newRow("a second partition: both unmounted before the power-off")
        << QJsonObject{{"SecondMountPoint", mountPoint("SECOND")}} << stickDevice << true
        << QStringList{"Unmount sdb1", "Unmount sdb2", "PowerOff Stick"} << true << failed;
    QTest::newRow("busy: nothing else called")
        << QJsonObject{{"UnmountError", "org.freedesktop.UDisks2.Error.DeviceBusy"}} << stickDevice
        << true << QStringList{"Unmount sdb1"} << false << int(RemovalRefusal::Busy);
    QTest::newRow("not authorised: nothing else called")
        << QJsonObject{{"UnmountError", "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"}}
        << stickDevice << true << QStringList{"Unmount sdb1"} << false
        << int(RemovalRefusal::NotAuthorised);
    QTest::newRow("folder on no device of the service: no button")
        << QJsonObject() << quint64(0x2d) << false << QStringList{} << false << failed;
}

void TestUDisksMock::removal()
{
    QFETCH(QJsonObject, parameters);
    QFETCH(quint64, folderDevice);
    QFETCH(bool, offered);
    QFETCH(QStringList, calls);
    QFETCH(bool, done);
    QFETCH(int, refusal);

    startService(parameters);
    UDisksClient client;
    QSignalSpy listed(&client, &UDisksClient::changed);
    client.start();
    QVERIFY(listed.wait(20000));
    QVERIFY(client.available());
    QCOMPARE(bool(removalPlan(client.state(), folderDevice)), offered);
    if (offered) {
        SafeRemoval removal;
        QSignalSpy finished(&removal, &SafeRemoval::finished);
        removal.start(folderDevice);
        QVERIFY(finished.wait(20000));
        const auto outcome = finished.first().first().value<RemovalOutcome>();
        QCOMPARE(outcome.done, done);
        if (!done) {
            QCOMPARE(int(outcome.refusal), refusal);
            // The service's own words, for the line of their own under the cause.
            QVERIFY2(outcome.detail.contains("refused by the test"), qPrintable(outcome.detail));
        }
    }
    const QDBusMessage made = callMock("Calls");
    QCOMPARE(made.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(made.arguments().value(0).toStringList(), calls);
}

void TestUDisksMock::sticksFollowPluggedAndPulled()
{
    startService({});
    CMainDialog d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    const QString stick = mountPoint("STICK");
    QTRY_COMPARE_WITH_TIMEOUT(d.stickMenu->actions().size(), 1, 20000);
    QVERIFY(d.stickAction->isVisible());
    QVERIFY2(d.stickMenu->actions().first()->text().endsWith(stick),
             qPrintable(d.stickMenu->actions().first()->text()));
    // Offered, not chosen.
    QVERIFY(d.leTarget->text().isEmpty());

    const QString other = mountPoint("OTHER");
    QCOMPARE(callMock("Plug", {"sdc", quint64(0x820), other}).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE_WITH_TIMEOUT(d.stickMenu->actions().size(), 2, 20000);

    // From the keyboard: Alt+Down on the field opens the list, Down and Enter choose.
    d.leTarget->setFocus();
    QTest::keyClick(d.leTarget, Qt::Key_Down, Qt::AltModifier);
    QTRY_VERIFY(d.stickMenu->isVisible());
    QTest::keyClick(d.stickMenu, Qt::Key_Down);
    QTest::keyClick(d.stickMenu, Qt::Key_Return);
    QCOMPARE(d.leTarget->text(), other); // "OTHER" comes before "STICK"

    QCOMPARE(callMock("Unplug", {"sdc"}).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE_WITH_TIMEOUT(d.stickMenu->actions().size(), 1, 20000);
    QVERIFY(d.stickMenu->actions().first()->text().endsWith(stick));
}

void TestUDisksMock::folderDialogOffersTheSticks()
{
    startService({});
    CMainDialog d;
    d.show();
    QTRY_COMPARE_WITH_TIMEOUT(d.stickMenu->actions().size(), 1, 20000);
    const QString stick = mountPoint("STICK");
    QStringList places;
    answerNextModal([&places](QWidget *w) {
        if (auto *sidebar = w->findChild<QListView *>("sidebar"))
            for (int row = 0; row < sidebar->model()->rowCount(); ++row)
                places << sidebar->model()->index(row, 0).data().toString();
        w->close();
    });
    QTest::mouseClick(d.pbScan, Qt::LeftButton);
    // Its label, size and free space, and where it is mounted.
    const QStringList found = places.filter(stick);
    QCOMPARE(found.size(), 1);
    QVERIFY2(found.first().startsWith("SDB1 ("), qPrintable(found.first()));
}

void TestUDisksMock::successBox_data()
{
    QTest::addColumn<bool>("onTheStick"); // the service's device is the folder's
    QTest::addColumn<QString>("answer");  // to the success box
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("calls");

    const QString made = "成功|制作成功";
    QTest::newRow("Enter is OK: nothing removed")
        << true << "enter" << QStringList{made + "|button"} << QStringList{};
    QTest::newRow("Escape is OK: nothing removed")
        << true << "escape" << QStringList{made + "|button"} << QStringList{};
    QTest::newRow("the button removes the stick")
        << true << "remove"
        << QStringList{made + "|button", safeRemoveText() + "|现在可以拔下U盘了|"}
        << QStringList{"Unmount sdb1", "PowerOff Stick"};
    QTest::newRow("a folder on no device of the service: no button")
        << false << "enter" << QStringList{made + "|"} << QStringList{};
}

// A whole run through the window into a folder that the stand-in calls its stick (its device
// number is the folder's own), then the success box answered with a key or the button.
void TestUDisksMock::successBox()
{
    QFETCH(bool, onTheStick);
    QFETCH(QString, answer);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, calls);
    if (sampleServerUrl().isEmpty())
        QSKIP("needs the local nginx that scripts/test starts");

    const QString folder = mountPoint(QString::fromUtf8(QTest::currentDataTag()));
    struct stat status = {};
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &status), 0);
    startService({{"MountPoint", folder},
                  {"DeviceNumber", qint64(onTheStick ? status.st_dev : status.st_dev + 1)}});

    // Each box as "title|text|button" (button: whether 安全移除U盘 is offered).
    QStringList seen;
    QTimer responder;
    QPointer<QMessageBox> answered;
    connect(&responder, &QTimer::timeout, [&seen, &answered, answer] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (box == answered) {
            // The key did not answer it: say so, and close it so that the run can end.
            seen << "still open after " + answer;
            box->done(QMessageBox::Ok);
            return;
        }
        answered = box;
        QAbstractButton *remove = nullptr;
        for (QAbstractButton *button : box->buttons())
            if (button->text() == safeRemoveText())
                remove = button;
        seen << box->windowTitle() + "|" + box->text() + "|" + (remove ? "button" : "");
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Ok));
        if (remove && answer == "remove")
            remove->click();
        else if (answer == "escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            QTest::keyClick(box, Qt::Key_Return);
    });
    responder.start(10);

    qputenv("ZOBA_BASE_URL", sampleServerUrl().toUtf8());
    CMainDialog d;
    d.show();
    d.leTarget->setText(folder);
    QTest::mouseClick(d.pbNext, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(d.stackedWidget->currentIndex(), int(CMainDialog::SelectionPage),
                              30000);
    QTest::mouseClick(d.pbNext, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 60000);
    QCOMPARE(seen, boxes);
    QCOMPARE(callMock("Calls").arguments().value(0).toStringList(), calls);
}

QTEST_MAIN(TestUDisksMock)
#include "tst_udisksmock.moc"
