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
#include "stallstick.h"
#include "testfiles.h"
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
    void folderDialogOffersTheSticks_data();
    void folderDialogOffersTheSticks();
    void freeSpaceOfADeadStickHoldsOneThread();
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
    // The user's settings, QtProject.conf among them, are the test's own from the first use on.
    const QString config = bus.folder() + "/config";
    QVERIFY(QDir().mkpath(config));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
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
    QTest::addColumn<bool>("offered");   // the success box has the button
    QTest::addColumn<bool>("swapFirst"); // another stick takes its place before the removal
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("done");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("words"); // in the box's text

    const int failed = int(RemovalRefusal::Failed);
    const QString held = mountPoint("HELD");
    const QString secret = mountPoint("SECRET");
    QTest::newRow("can power off: unmounted, then powered off")
        << QJsonObject() << stickDevice << true << false
        << QStringList{"Unmount sdb1", "PowerOff Stick"} << true << failed << QString();
    QTest::newRow("ejectable only: unmounted, then ejected")
        << QJsonObject{{"CanPowerOff", false}} << stickDevice << true << false
        << QStringList{"Unmount sdb1", "Eject Stick"} << true << failed << QString();
    QTest::newRow("a second partition: both unmounted before the power-off")
        << QJsonObject{{"SecondMountPoint", mountPoint("SECOND")}} << stickDevice << true << false
        << QStringList{"Unmount sdb1", "Unmount sdb2", "PowerOff Stick"} << true << failed
        << QString();
    QTest::newRow("a bind mount: each place unmounted before the power-off")
        << QJsonObject{{"BindMountPoint", mountPoint("BOUND")}} << stickDevice << true << false
        << QStringList{"Unmount sdb1", "Unmount sdb1", "PowerOff Stick"} << true << failed
        << QString();
    QTest::newRow("an unlocked encrypted partition: unmounted and locked before the power-off")
        << QJsonObject{{"EncryptedMountPoint", secret}} << stickDevice << true << false
        << QStringList{"Unmount dm_0", "Unmount sdb1", "Lock sdb3", "PowerOff Stick"} << true
        << failed << QString();
    QTest::newRow("the folder on the encrypted partition: the whole drive goes")
        << QJsonObject{{"EncryptedMountPoint", secret}} << quint64(0xfe00) << true << false
        << QStringList{"Unmount dm_0", "Unmount sdb1", "Lock sdb3", "PowerOff Stick"} << true
        << failed << QString();
    QTest::newRow("a mount that stays: the box names where, nothing powered off")
        << QJsonObject{{"MountPoint", held}, {"UnmountLeaves", true}} << stickDevice << true
        << false << QStringList{"Unmount sdb1"} << false << int(RemovalRefusal::StillMounted)
        << held;
    QTest::newRow("busy: nothing else called")
        << QJsonObject{{"UnmountError", "org.freedesktop.UDisks2.Error.DeviceBusy"}} << stickDevice
        << true << false << QStringList{"Unmount sdb1"} << false << int(RemovalRefusal::Busy)
        << "refused by the test";
    QTest::newRow("not authorised: nothing else called")
        << QJsonObject{{"UnmountError", "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"}}
        << stickDevice << true << false << QStringList{"Unmount sdb1"} << false
        << int(RemovalRefusal::NotAuthorised) << "refused by the test";
    QTest::newRow("another stick in its place: nothing called")
        << QJsonObject() << stickDevice << true << true << QStringList{} << false
        << int(RemovalRefusal::Swapped) << QString();
    QTest::newRow("swapped after the unmount: not powered off")
        << QJsonObject{{"SwapAfterUnmount", true}} << stickDevice << true << false
        << QStringList{"Unmount sdb1"} << false << int(RemovalRefusal::Swapped) << QString();
    QTest::newRow("folder on no device of the service: no button")
        << QJsonObject() << quint64(0x2d) << false << false << QStringList{} << false << failed
        << QString();
}

void TestUDisksMock::removal()
{
    QFETCH(QJsonObject, parameters);
    QFETCH(quint64, folderDevice);
    QFETCH(bool, offered);
    QFETCH(bool, swapFirst);
    QFETCH(QStringList, calls);
    QFETCH(bool, done);
    QFETCH(int, refusal);
    QFETCH(QString, words);

    startService(parameters);
    UDisksClient client;
    QSignalSpy listed(&client, &UDisksClient::changed);
    client.start();
    QVERIFY(listed.wait(20000));
    QVERIFY(client.available());
    // The stick as it was when the run began.
    const std::optional<StickIdentity> stick = stickIdentity(client.state(), folderDevice);
    QCOMPARE(bool(stick && removalPlan(client.state(), *stick)), offered);
    if (offered) {
        if (swapFirst)
            QCOMPARE(callMock("Swap").type(), QDBusMessage::ReplyMessage);
        SafeRemoval removal;
        QSignalSpy finished(&removal, &SafeRemoval::finished);
        removal.start(*stick);
        QVERIFY(finished.wait(20000));
        const auto outcome = finished.first().first().value<RemovalOutcome>();
        QCOMPARE(outcome.done, done);
        if (!done) {
            QCOMPARE(int(outcome.refusal), refusal);
            // The cause, and the service's own words or what holds the stick, in the box.
            const QString text = removalOutcomeText(outcome);
            QVERIFY2(text.contains(words), qPrintable(text));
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

void TestUDisksMock::folderDialogOffersTheSticks_data()
{
    // What the user's QtProject.conf held before; the folder dialog of every Qt program reads it.
    QTest::addColumn<QByteArray>("toolkitSettings");
    QTest::newRow("no QtProject.conf: none after") << QByteArray();
    QTest::newRow("the user's own settings: kept as they were, still read")
        << QByteArray("[FileDialog]\nshortcuts=file:///usr/share\nviewMode=List\n");
}

// The sticks are places of the 浏览 dialog's sidebar, and the user's QtProject.conf, which Qt
// saves the sidebar into for every Qt program, stays byte for byte as it was.
void TestUDisksMock::folderDialogOffersTheSticks()
{
    QFETCH(QByteArray, toolkitSettings);
    const QString settingsFile = qEnvironmentVariable("XDG_CONFIG_HOME") + "/QtProject.conf";
    QFile::remove(settingsFile);
    if (!toolkitSettings.isEmpty())
        QVERIFY(writeFileBytes(settingsFile, toolkitSettings));
    startService({});
    CMainDialog d;
    d.show();
    QTRY_COMPARE_WITH_TIMEOUT(d.stickMenu->actions().size(), 1, 20000);
    const QString stick = mountPoint("STICK");
    QStringList places;
    bool listView = false;
    answerNextModal([&places, &listView](QWidget *w) {
        if (auto *sidebar = w->findChild<QListView *>("sidebar"))
            for (int row = 0; row < sidebar->model()->rowCount(); ++row)
                places << sidebar->model()->index(row, 0).data().toString();
        if (auto *dialog = qobject_cast<QFileDialog *>(w))
            listView = dialog->viewMode() == QFileDialog::List;
        w->close();
    });
    QTest::mouseClick(d.pbScan, Qt::LeftButton);
    // Its label, size and free space, and where it is mounted.
    const QStringList found = places.filter(stick);
    QCOMPARE(found.size(), 1);
    QVERIFY2(found.first().startsWith("SDB1 ("), qPrintable(found.first()));
    // The user's own settings are still read.
    QCOMPARE(listView, !toolkitSettings.isEmpty());
    if (toolkitSettings.isEmpty())
        QVERIFY(!QFile::exists(settingsFile));
    else
        QCOMPARE(readFileBytes(settingsFile), toolkitSettings);
}

// Each listing reads the sticks' free space; on a stick that stopped answering that read never
// returns. It holds one thread, not one more per listing.
void TestUDisksMock::freeSpaceOfADeadStickHoldsOneThread()
{
#ifndef KABRINO_STALLFS
    QSKIP("built without libfuse3's headers: no stick that stops answering");
#else
    StallStick dead;
    const QString failed = dead.mount(KABRINO_STALLFS);
    if (!failed.isEmpty())
        QSKIP(qPrintable("cannot mount the FUSE stick: " + failed));
    dead.stall("statfs");
    startService({{"MountPoint", dead.path()}});
    const auto threads = [] {
        return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    UDisksClient client;
    client.start();
    QTRY_COMPARE_WITH_TIMEOUT(client.sticks().size(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(dead.waited("statfs"), 20000);
    const auto before = threads();
    constexpr int relists = 10;
    for (int i = 0; i < relists; ++i) {
        QCOMPARE(callMock("Plug", {"sdc", quint64(0x820), mountPoint("OTHER")}).type(),
                 QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(client.sticks().size(), 2, 20000);
        QCOMPARE(callMock("Unplug", {"sdc"}).type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(client.sticks().size(), 1, 20000);
    }
    const auto after = threads();
    QVERIFY2(after - before <= 1, qPrintable(QString("%1 threads before %2 listings, %3 after")
                                                 .arg(before)
                                                 .arg(2 * relists)
                                                 .arg(after)));
    // Once the stick answers again, its free space comes.
    dead.release("statfs");
    QTRY_VERIFY_WITH_TIMEOUT(client.freeBytesAt(dead.path()).has_value(), 20000);
#endif
}

void TestUDisksMock::successBox_data()
{
    QTest::addColumn<QString>("folder"); // "stick": the service's device is the folder's; "else":
                                         // another; "fuse": a FUSE file system
    QTest::addColumn<QString>("answer"); // to the success box
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("notRemovableLine"); // the success box says the stick cannot be removed

    const QString made = "成功|制作成功";
    QTest::newRow("Enter is OK: nothing removed")
        << "stick"
        << "enter" << QStringList{made + "|button"} << QStringList{} << false;
    QTest::newRow("Escape is OK: nothing removed")
        << "stick"
        << "escape" << QStringList{made + "|button"} << QStringList{} << false;
    QTest::newRow("the button removes the stick")
        << "stick"
        << "remove" << QStringList{made + "|button", safeRemoveText() + "|现在可以拔下U盘了|"}
        << QStringList{"Unmount sdb1", "PowerOff Stick"} << false;
    QTest::newRow("another stick put in while the box was open: nothing removed")
        << "stick"
        << "swap, then remove"
        << QStringList{made + "|button",
                       safeRemoveText() + "|" +
                           removalOutcomeText({false, RemovalRefusal::Swapped, {}, {}}) + "|"}
        << QStringList{} << false;
    QTest::newRow("a folder on no device of the service: no button")
        << "else"
        << "enter" << QStringList{made + "|"} << QStringList{} << false;
    QTest::newRow("a FUSE stick: no button, a line that says so")
        << "fuse"
        << "enter" << QStringList{made + "|"} << QStringList{} << true;
}

// A whole run through the window into a folder that the stand-in calls its stick (its device
// number is the folder's own), then the success box answered with a key or the button.
void TestUDisksMock::successBox()
{
    QFETCH(QString, folder);
    QFETCH(QString, answer);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, calls);
    QFETCH(bool, notRemovableLine);
    if (sampleServerUrl().isEmpty())
        QSKIP("needs the local nginx that scripts/test starts");

    QString target = mountPoint(QString::fromUtf8(QTest::currentDataTag()));
    StallStick fuse;
    if (folder == "fuse") {
#ifndef KABRINO_STALLFS
        QSKIP("built without libfuse3's headers: no FUSE stick");
#else
        const QString failed = fuse.mount(KABRINO_STALLFS);
        if (!failed.isEmpty())
            QSKIP(qPrintable("cannot mount the FUSE stick: " + failed));
        target = fuse.path();
#endif
    }
    struct stat status = {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &status), 0);
    startService({{"MountPoint", target},
                  {"DeviceNumber", qint64(folder == "stick" ? status.st_dev : status.st_dev + 1)}});

    // Each box as "title|text|button" (button: whether 安全移除U盘 is offered).
    QStringList seen;
    bool lineSeen = false;
    QTimer responder;
    QPointer<QMessageBox> answered;
    connect(&responder, &QTimer::timeout, [&, answer] {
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
        if (box->informativeText().contains(notRemovableText("fuse.kabrino_stallfs")))
            lineSeen = true;
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Ok));
        if (remove && answer.startsWith("swap"))
            callMock("Swap");
        if (remove && answer.endsWith("remove"))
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
    d.leTarget->setText(target);
    QTest::mouseClick(d.pbNext, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(d.stackedWidget->currentIndex(), int(CMainDialog::SelectionPage),
                              30000);
    QTest::mouseClick(d.pbNext, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 60000);
    QCOMPARE(seen, boxes);
    QCOMPARE(lineSeen, notRemovableLine);
    QCOMPARE(callMock("Calls").arguments().value(0).toStringList(), calls);
}

QTEST_MAIN(TestUDisksMock)
#include "tst_udisksmock.moc"
