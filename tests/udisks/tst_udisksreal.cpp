// The whole run onto a stick that the real storage service (udisksd) manages, through the
// window, with the service on a system bus of the test's own: a disk image with ext4, attached
// and mounted with udisksctl, offered on the first page, written, and removed with 安全移除U盘;
// and a stick another program holds a file open on. Needs root, loop devices, udisks2 and udev,
// and the local nginx of scripts/test; skips with the reason otherwise. Everything it started
// is ended by its process id, and what udevd left behind is removed.
//
// Inside the stick's virtual machine with a USB port (tests/udisks/run-in-vm: FATSTICK_ROUTE is
// qemu) the stick is a real USB drive instead, FAT32 as sold, plugged in once udisksd runs: its
// safe removal powers the drive off, and the guest's kernel lets go of the device.
#include "bootconfig.h"
#include "cmaindialog.h"
#include "desktoptext.h"
#include "dwthread.h"
#include "mount.h"
#include "privatebus.h"
#include "scratchtree.h"
#include "testfiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <unistd.h>

namespace {
const QString udisksd = QStringLiteral("/usr/libexec/udisks2/udisksd");

QString findUdevd()
{
    for (const char *path : {"/lib/systemd/systemd-udevd", "/usr/lib/systemd/systemd-udevd"})
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    return QString();
}

// Runs a command to its end; its merged output, and whether it exited with 0.
bool run(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ran = process.waitForFinished(120000) &&
                     process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return ran;
}

bool isMounted(const QString &point)
{
    return readFileBytes("/proc/self/mounts").contains(" " + QFile::encodeName(point) + " ");
}

// The chosen entry's files as the stick must hold them: the sample server's, with boot.cfg
// rewritten for the machine.
QMap<QString, QByteArray> expectedFiles(const FileMap &files)
{
    QMap<QString, QByteArray> expected;
    for (const CatalogueFile &file : files) {
        QByteArray bytes =
            readFileBytes(sampleServerDir() + file.url.mid(sampleServerUrl().size()));
        if (file.name == "boot.cfg")
            bytes = rewriteBootText(bytes, "box-a1", "fat").text;
        expected.insert(file.name, bytes);
    }
    expected.insert("index.xml", readFileBytes(sampleServerDir() + "/index.xml"));
    return expected;
}

// A real USB drive in the stick's virtual machine, rather than a loop device.
bool usbStick()
{
    return qEnvironmentVariable("FATSTICK_ROUTE") == "qemu";
}

QString differences(const QString &folder, const QMap<QString, QByteArray> &expected)
{
    QStringList wrong;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        if (readFileBytes(folder + "/" + it.key()) != it.value())
            wrong << it.key();
    return wrong.join(", ");
}
} // namespace

class TestUDisksReal : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void busyStickStaysMounted();
    void wholeRunThenSafeRemoval();

private:
    // Through the window onto folder, answering every box; the boxes seen ("title|text").
    // 安全移除U盘 is clicked on the success box; a busy box is answered with OK.
    void runThroughWindow(CMainDialog &d, const QString &folder, QStringList *boxes,
                          QMap<QString, QByteArray> *expected);
    void detach();

    PrivateBus bus;
    QTemporaryDir work;
    QString image;
    QString loopDevice; // the stick's block device: a loop device, or the USB drive's /dev/sdX
    QString mountPoint;
    bool ownUdevd = false;
    bool hadDevDisk = false;
    QProcess holder; // a program with a file of the stick open
};

void TestUDisksReal::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("needs root (loop devices, udevd, mounts)");
    if (!usbStick() && !QFileInfo::exists("/dev/loop-control"))
        QSKIP("no /dev/loop-control: this machine gives no loop devices");
    const QString udevd = findUdevd();
    if (!QFileInfo(udisksd).isExecutable() || udevd.isEmpty())
        QSKIP("udisks2 or udev is not installed (scripts/setup installs them)");
    if (sampleServerUrl().isEmpty())
        QSKIP("needs the local nginx that scripts/test starts");
    QVERIFY(work.isValid());

    QString failed = bus.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // udisksctl, udisksd and the window all use this bus as the system bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toUtf8());
    // The service sees no block device without udev. One that already runs is used as it is.
    hadDevDisk = QFileInfo::exists("/dev/disk");
    if (!QFileInfo::exists("/run/udev/control")) {
        ownUdevd = true;
        failed = bus.startProgram(udevd, {}, "udevd");
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
    failed = bus.startProgram(udisksd, {}, "udisksd");
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QVERIFY2(bus.waitForName("org.freedesktop.UDisks2"), qPrintable(bus.log("udisksd")));

    QString output;
    if (usbStick()) {
        // The image lies where the machine outside the guest sees it: what the drive held when
        // it was powered off is what the image holds.
        image = qEnvironmentVariable("FATSTICK_SHARE") + "/udisks-stick.img";
        QVERIFY2(run("truncate", {"-s", "64M", image}, &output), qPrintable(output));
        QVERIFY2(run("mkfs.vfat", {"-F", "32", "-n", "KABRINO", image}, &output),
                 qPrintable(output));
        // Plugged in now that udevd and udisksd watch, as a user plugs a stick in.
        QVERIFY2(run(qEnvironmentVariable("FATSTICK_PLUG"), {image}, &output), qPrintable(output));
        loopDevice = output;
    } else {
        image = work.filePath("stick.img");
        QVERIFY2(run("truncate", {"-s", "64M", image}, &output), qPrintable(output));
        QVERIFY2(run("mkfs.ext4", {"-q", "-L", "KABRINO", image}, &output), qPrintable(output));
        QVERIFY2(run("udisksctl", {"loop-setup", "--no-user-interaction", "-f", image}, &output),
                 qPrintable(output));
        // "Mapped file <image> as /dev/loopN."
        loopDevice = QRegularExpression(" as (/dev/loop[0-9]+)").match(output).captured(1);
        QVERIFY2(!loopDevice.isEmpty(), qPrintable(output));
    }
    run("udevadm", {"settle", "--timeout=60"});
    QVERIFY2(run("udisksctl", {"mount", "--no-user-interaction", "-b", loopDevice}, &output),
             qPrintable(output + "\n" + bus.log("udisksd")));
    // "Mounted /dev/loopN at <mount point>"
    mountPoint = QRegularExpression(" at (/.*?)\\.?$").match(output).captured(1);
    QVERIFY2(isMounted(mountPoint), qPrintable(output));
}

void TestUDisksReal::detach()
{
    if (holder.state() != QProcess::NotRunning) {
        holder.terminate();
        holder.waitForFinished(-1);
    }
    if (!mountPoint.isEmpty() && isMounted(mountPoint) &&
        !run("udisksctl", {"unmount", "--no-user-interaction", "-b", loopDevice}))
        run("umount", {"-l", mountPoint});
    // The loop of a test that failed half-way: off the image, whatever the service does; a USB
    // drive leaves its port (the guest may have powered it off already).
    if (usbStick() && !loopDevice.isEmpty())
        run(qEnvironmentVariable("FATSTICK_PULL"), {loopDevice});
    else if (!loopDevice.isEmpty() &&
             QFile::exists("/sys/block/" + QFileInfo(loopDevice).fileName() + "/loop/backing_file"))
        run("losetup", {"-d", loopDevice});
}

void TestUDisksReal::cleanupTestCase()
{
    detach();
    bus.stopPrograms();
    if (ownUdevd) {
        QDir("/run/udev").removeRecursively();
        if (!hadDevDisk)
            QDir("/dev/disk").removeRecursively();
    }
}

void TestUDisksReal::runThroughWindow(CMainDialog &d, const QString &folder, QStringList *boxes,
                                      QMap<QString, QByteArray> *expected)
{
    QTimer responder;
    connect(&responder, &QTimer::timeout, [boxes] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        *boxes << box->windowTitle() + "|" + box->text();
        for (QAbstractButton *button : box->buttons())
            if (button->text() == safeRemoveText()) {
                button->click();
                return;
            }
        box->button(QMessageBox::Ok)->click();
    });
    responder.start(10);

    qputenv("ZOBA_BASE_URL", sampleServerUrl().toUtf8());
    d.show();
    if (d.leTarget->text().isEmpty())
        d.leTarget->setText(folder);
    QTest::mouseClick(d.pbNext, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(d.stackedWidget->currentIndex(), int(CMainDialog::SelectionPage),
                              30000);
    for (const auto &[box, value] :
         QList<QPair<QComboBox *, QString>>{{d.cbPlatform, "box-a1"},
                                            {d.cbSystem, "kabrino-desktop"},
                                            {d.cbVersion, "3.2"},
                                            {d.cbCustomization, "standard"}})
        box->setCurrentIndex(box->findText(value));
    *expected = expectedFiles(d.dwThread->selectedFiles);
    QTest::mouseClick(d.pbNext, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 120000);
}

void TestUDisksReal::busyStickStaysMounted()
{
    // A folder inside the stick: the whole drive is what is removed.
    const QString folder = mountPoint + "/busy";
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeFileBytes(folder + "/notes.txt", "open elsewhere\n"));
    holder.setWorkingDirectory(work.path());
    holder.start("bash", {"-c", "exec 3<\"$0\"; echo held; exec sleep 600", folder + "/notes.txt"});
    QVERIFY(holder.waitForReadyRead(20000));

    CMainDialog d;
    QStringList boxes;
    QMap<QString, QByteArray> expected;
    runThroughWindow(d, folder, &boxes, &expected);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[0], QString("成功|制作成功"));
    // The cause in words, the service's own on the next line.
    const QString busy =
        removalOutcomeText({false, RemovalRefusal::Busy, QString(), QString()}).section('\n', 0, 0);
    QVERIFY2(boxes[1].startsWith(safeRemoveText() + "|" + busy + "\n"), qPrintable(boxes[1]));
    QVERIFY(isMounted(mountPoint));
    QCOMPARE(differences(folder, expected), QString());
    holder.terminate();
    holder.waitForFinished(-1);
}

void TestUDisksReal::wholeRunThenSafeRemoval()
{
    CMainDialog d;
    d.show();
    // Offered on the first page, not chosen until the user chooses it.
    // Other sticks of the machine (another test's image) may be offered beside it.
    const auto ours = [&d, this]() -> QAction * {
        for (QAction *action : d.stickMenu->actions()) {
            if (action->text().endsWith(mountPoint))
                return action;
        }
        return nullptr;
    };
    QTRY_VERIFY_WITH_TIMEOUT(ours(), 20000);
    QAction *offered = ours();
    QVERIFY2(offered->text().startsWith("KABRINO ("), qPrintable(offered->text()));
    QVERIFY(d.leTarget->text().isEmpty());
    offered->trigger();
    QCOMPARE(d.leTarget->text(), mountPoint);

    QStringList boxes;
    QMap<QString, QByteArray> expected;
    runThroughWindow(d, mountPoint, &boxes, &expected);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(boxes, (QStringList{"成功|制作成功", safeRemoveText() + "|现在可以拔下U盘了"}));
    QVERIFY(!isMounted(mountPoint));
    // The loop device detached; the USB drive powered off, gone from the guest's kernel.
    const QString block = "/sys/block/" + QFileInfo(loopDevice).fileName();
    QVERIFY2(!QFile::exists(usbStick() ? block : block + "/loop/backing_file"),
             qPrintable(loopDevice));

    // Every file whole in the image, the first run's too.
    const QString check = work.filePath("check");
    QVERIFY(QDir().mkpath(check));
    Mount readBack(check, {"umount", check});
    const QString failed = readBack.mount("mount", {"-o", "ro,loop", image, check});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QCOMPARE(differences(check, expected), QString());
    QCOMPARE(readFileBytes(check + "/busy/notes.txt"), QByteArray("open elsewhere\n"));
    QCOMPARE(differences(check + "/busy", expected), QString());
}

QTEST_MAIN(TestUDisksReal)
#include "tst_udisksreal.moc"
