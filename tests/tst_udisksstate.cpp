// What the window makes of the storage service's objects: which file systems it offers as sticks,
// what it unmounts and calls to remove the stick holding the folder, and how it reads a refusal.
// No bus: the objects are built as GetManagedObjects' answer arrives.
#include "desktoptext.h"
#include "folderdevice.h"
#include "udisksstate.h"

#include <QTest>

#include <sys/sysmacros.h>

namespace {
// The interface names are the keys of each object's inner map. The builders below write properties
// under them the way a GetManagedObjects answer carries them.
const QString blockIface = "org.freedesktop.UDisks2.Block";
const QString fsIface = "org.freedesktop.UDisks2.Filesystem";
const QString driveIface = "org.freedesktop.UDisks2.Drive";
const QString partIface = "org.freedesktop.UDisks2.Partition";
const QString loopIface = "org.freedesktop.UDisks2.Loop";
const QString encryptedIface = "org.freedesktop.UDisks2.Encrypted";
// Every object path here starts with this prefix, followed by "drives/" for drives or
// "block_devices/" for blocks. A block's Drive and a partition's Table point at these paths.
const QString root = "/org/freedesktop/UDisks2/";

// A small world of objects, built one device at a time.
struct Objects
{
    // Object path, then interface name, then property map. The builders add or overwrite entries,
    // so building the same name twice replaces the properties of the interfaces they write.
    ManagedObjects objects;

    // Three flags decide the outcome. Removable gates whether the drive's file systems are
    // offered. In plan_data, CanPowerOff leads to PowerOff, Ejectable alone leads to Eject, and
    // neither leads to None.
    Objects &drive(const QString &name, bool removable, bool canPowerOff = false,
                   bool ejectable = false)
    {
        objects[QDBusObjectPath(root + "drives/" + name)][driveIface] = QVariantMap{
            {"Removable", removable}, {"CanPowerOff", canPowerOff}, {"Ejectable", ejectable}};
        return *this;
    }
    // A block with a file system mounted at the given points; drive "" for none.
    QMap<QString, QVariantMap> &block(const QString &name, const QString &drive, quint64 number,
                                      const QStringList &mounts, bool withFilesystem = true)
    {
        // The interface map is returned by reference so that a row can patch one property after
        // building, such as HintSystem or HintIgnore.
        auto &ifaces = objects[QDBusObjectPath(root + "block_devices/" + name)];
        // An empty drive name gives a Drive of "/", which is how a block without a drive (a loop
        // or a cleartext device) appears. Paths travel as NUL-terminated byte arrays. Size is
        // always 8 GiB (8 << 30 = 8589934592), and every block is labelled STICK.
        ifaces[blockIface] =
            QVariantMap{{"Drive", QVariant::fromValue(QDBusObjectPath(
                                      drive.isEmpty() ? QString("/") : root + "drives/" + drive))},
                        {"DeviceNumber", number},
                        {"PreferredDevice", QByteArray("/dev/" + name.toUtf8() + '\0')},
                        {"Size", quint64(8) << 30},
                        {"IdLabel", "STICK"},
                        {"ReadOnly", false},
                        {"HintSystem", false},
                        {"HintIgnore", false}};
        // With withFilesystem false there is no Filesystem interface at all, as on a whole disk
        // that only carries a partition table. Such a block is expected never to be offered.
        if (withFilesystem) {
            // Each mount point becomes its own NUL-terminated byte array, kept in the order given.
            QList<QByteArray> points;
            for (const QString &m : mounts)
                points << m.toUtf8() + '\0';
            ifaces[fsIface] = QVariantMap{{"MountPoints", QVariant::fromValue(points)}};
        }
        return ifaces;
    }
    QMap<QString, QVariantMap> &partition(const QString &name, const QString &table,
                                          const QString &drive, quint64 number,
                                          const QStringList &mounts)
    {
        // A partition is an ordinary block plus a Partition interface whose Table names the parent
        // block. The disk-image rows pass an empty drive, so Table is the only link to their loop.
        auto &ifaces = block(name, drive, number, mounts);
        ifaces[partIface] = QVariantMap{
            {"Table", QVariant::fromValue(QDBusObjectPath(root + "block_devices/" + table))}};
        return ifaces;
    }
    QMap<QString, QVariantMap> &loop(const QString &name, quint64 number, const QStringList &mounts)
    {
        // A loop has no drive. Its block is still marked HintSystem, yet the disk-image rows
        // expect it offered, so the Loop interface must outweigh that hint.
        auto &ifaces = block(name, QString(), number, mounts);
        // The service hints an image that root attached as a system device.
        ifaces[blockIface]["HintSystem"] = true;
        ifaces[loopIface] = QVariantMap{{"SetupByUID", 0u}};
        return ifaces;
    }
};

// Reduces the sticks to their mount points in the order offeredSticks returns them, so a row
// compares a single list.
QStringList mountPoints(const QList<OfferedStick> &sticks)
{
    QStringList points;
    for (const OfferedStick &s : sticks)
        points << s.mountPoint;
    return points;
}

// The object path of a block by name, used to spell the plan's expected unmount, lock and finish
// paths.
QString fs(const QString &name)
{
    return root + "block_devices/" + name;
}
} // namespace

class TestUDisksState : public QObject
{
    Q_OBJECT
private slots:
    void offered_data();
    void offered();
    void offeredStickCarriesLabelAndDevice();
    void plan_data();
    void plan();
    void noPlanOffTheSticks_data();
    void noPlanOffTheSticks();
    void refusal_data();
    void refusal();
    void outcomeDetailOnItsOwnLine();
    void notRemovable_data();
    void notRemovable();
    void mountOfTheFolderFromTheMountTable();
};

void TestUDisksState::offered_data()
{
    // Each row builds a fresh Objects, so no row sees another's devices.
    QTest::addColumn<ManagedObjects>("objects");
    QTest::addColumn<QStringList>("expected");

    {
        Objects o;
        o.drive("usb", true);
        o.block("sdb", "usb", 0x810, {"/media/u/STICK"});
        QTest::newRow("removable drive, mounted") << o.objects << QStringList{"/media/u/STICK"};
    }
    {
        Objects o;
        o.drive("ssd", false);
        // A fixed drive is never offered, even though its block is mounted and otherwise plain.
        o.block("sda1", "ssd", 0x801, {"/"});
        QTest::newRow("fixed drive") << o.objects << QStringList{};
    }
    {
        Objects o;
        o.drive("usb", true);
        o.block("sdb", "usb", 0x810, {});
        QTest::newRow("not mounted") << o.objects << QStringList{};
    }
    {
        Objects o;
        o.drive("usb", true);
        // On a drive's block, HintSystem hides it. Contrast the loop rows, where the same hint is
        // set and the image is still offered.
        o.block("sdb", "usb", 0x810, {"/media/u/STICK"})[blockIface]["HintSystem"] = true;
        QTest::newRow("hinted as system") << o.objects << QStringList{};
    }
    {
        Objects o;
        o.drive("usb", true);
        o.block("sdb", "usb", 0x810, {"/media/u/STICK"})[blockIface]["HintIgnore"] = true;
        QTest::newRow("hinted to ignore") << o.objects << QStringList{};
    }
    {
        Objects o;
        o.drive("usb", true);
        o.block("sdb", "usb", 0x810, {"/media/u/STICK"})[blockIface]["ReadOnly"] = true;
        QTest::newRow("read-only") << o.objects << QStringList{};
    }
    {
        Objects o;
        o.drive("usb", true);
        // Only the bare disk exists, with no Filesystem interface, so nothing is offered.
        o.block("sdb", "usb", 0x810, {}, false);
        QTest::newRow("no file system") << o.objects << QStringList{};
    }
    {
        Objects o;
        o.drive("usb", true);
        // The whole disk sdb has no file system; its partitions do. sdb2 has two mount points and
        // gives two entries. The expected list is sorted by mount point across blocks (A, B,
        // /mnt/again), not in insertion order. The fixed drive's /home is left out.
        o.block("sdb", "usb", 0x810, {}, false);
        o.partition("sdb1", "sdb", "usb", 0x811, {"/media/u/B"});
        o.partition("sdb2", "sdb", "usb", 0x812, {"/media/u/A", "/mnt/again"});
        o.drive("ssd", false);
        o.block("sda1", "ssd", 0x801, {"/home"});
        QTest::newRow("partitions and mount points, in order")
            << o.objects << QStringList{"/media/u/A", "/media/u/B", "/mnt/again"};
    }
    {
        Objects o;
        o.loop("loop0", 0x700, {"/media/root/IMAGE"});
        QTest::newRow("disk image") << o.objects << QStringList{"/media/root/IMAGE"};
    }
    {
        Objects o;
        o.loop("loop1", 0x701, {});
        // The loop itself is unmounted. Its partition, tied to it only through Table, is offered.
        o.partition("loop1p1", "loop1", QString(), 0x10301, {"/media/root/PART"});
        QTest::newRow("partition of a disk image") << o.objects << QStringList{"/media/root/PART"};
    }
    {
        Objects o;
        // HintIgnore still hides a disk image, unlike HintSystem, which loop() always sets.
        o.loop("loop2", 0x702, {"/snap/core/1"})[blockIface]["HintIgnore"] = true;
        QTest::newRow("disk image hinted to ignore") << o.objects << QStringList{};
    }
}

void TestUDisksState::offered()
{
    QFETCH(ManagedObjects, objects);
    QFETCH(QStringList, expected);
    // The chain under test: raw objects become a StorageState, then the offered sticks, then their
    // mount points.
    QCOMPARE(mountPoints(offeredSticks(storageState(objects))), expected);
}

void TestUDisksState::offeredStickCarriesLabelAndDevice()
{
    // A single mounted block on a removable drive yields exactly one stick.
    Objects o;
    o.drive("usb", true);
    o.block("sdb", "usb", 0x810, {"/media/u/STICK"});
    const QList<OfferedStick> sticks = offeredSticks(storageState(o.objects));
    QCOMPARE(sticks.size(), 1);
    QCOMPARE(sticks[0].label, QString("STICK"));
    QCOMPARE(sticks[0].device, QString("/dev/sdb")); // without the service's trailing NUL
    QCOMPARE(sticks[0].size, quint64(8) << 30);
    // The stick's line must begin with its label and end with its mount point, whatever the second
    // argument (here 3 GiB) adds between them.
    const QString line = offeredStickText(sticks[0], quint64(3) << 30);
    QVERIFY2(line.startsWith("STICK") && line.endsWith("/media/u/STICK"), qPrintable(line));
}

void TestUDisksState::plan_data()
{
    // unmount is the ordered list of block paths to unmount, and lock lists the encrypted blocks
    // to lock. finish is the RemovalPlan::Finish value as an int, and finishPath is the object it
    // acts on: the drive for PowerOff or Eject, the loop block for DeleteLoop, and empty for None.
    QTest::addColumn<ManagedObjects>("objects");
    QTest::addColumn<quint64>("folderDevice");
    QTest::addColumn<QStringList>("unmount");
    QTest::addColumn<QStringList>("lock");
    QTest::addColumn<int>("finish");
    QTest::addColumn<QString>("finishPath");

    const QString usb = root + "drives/usb";
    {
        // sdb2 encrypted, unlocked as dm-0 (no drive of its own), which is mounted; the folder
        // is on either.
        Objects o;
        // All three flags are set. The expected PowerOff shows that it wins over Eject.
        o.drive("usb", true, true, true);
        o.block("sdb", "usb", 0x810, {}, false);
        o.partition("sdb1", "sdb", "usb", 0x811, {"/media/u/STICK"});
        // sdb2 is kept as a reference so that its Filesystem can be swapped for Encrypted before
        // the next object is built.
        auto &sdb2 = o.partition("sdb2", "sdb", "usb", 0x812, {});
        sdb2.remove(fsIface);
        sdb2[encryptedIface] =
            QVariantMap{{"CleartextDevice", QVariant::fromValue(QDBusObjectPath(fs("dm_0")))}};
        // The cleartext block has no drive. Only its CryptoBackingDevice leads back to sdb2 and so
        // to the stick. It appears once in unmount although it has two mount points.
        o.block("dm_0", QString(), 0xfe00,
                {"/media/u/SECRET", "/mnt/bound"})[blockIface]["CryptoBackingDevice"] =
            QVariant::fromValue(QDBusObjectPath(fs("sdb2")));
        QTest::newRow("an unlocked encrypted partition: its cleartext unmounted, then locked")
            << o.objects << quint64(0x811) << QStringList{fs("dm_0"), fs("sdb1")}
            << QStringList{fs("sdb2")} << int(RemovalPlan::Finish::PowerOff) << usb;
        // The folder's device number is that of dm_0, and the plan must still trace it back to the
        // same drive and produce the identical plan.
        QTest::newRow("the folder on the encrypted partition: the same stick")
            << o.objects << quint64(0xfe00) << QStringList{fs("dm_0"), fs("sdb1")}
            << QStringList{fs("sdb2")} << int(RemovalPlan::Finish::PowerOff) << usb;
    }
    {
        Objects o;
        o.drive("usb", true, true, true);
        o.block("sdb", "usb", 0x810, {"/media/u/STICK"});
        QTest::newRow("can power off")
            << o.objects << quint64(0x810) << QStringList{fs("sdb")} << QStringList{}
            << int(RemovalPlan::Finish::PowerOff) << usb;
    }
    {
        Objects o;
        o.drive("usb", true, false, true);
        o.block("sdb", "usb", 0x810, {"/media/u/STICK"});
        QTest::newRow("ejectable only") << o.objects << quint64(0x810) << QStringList{fs("sdb")}
                                        << QStringList{} << int(RemovalPlan::Finish::Eject) << usb;
    }
    {
        Objects o;
        o.drive("usb", true);
        o.block("sdb", "usb", 0x810, {"/media/u/STICK"});
        // With neither CanPowerOff nor Ejectable, the plan only unmounts, and finishPath stays
        // empty.
        QTest::newRow("neither: unmounting only")
            << o.objects << quint64(0x810) << QStringList{fs("sdb")} << QStringList{}
            << int(RemovalPlan::Finish::None) << QString();
    }
    {
        // sdb2 is mounted inside sdb1's mount point, so it must be unmounted first. sdb3 is not
        // mounted and is left out. The second removable drive, usb2, is not touched even though it
        // also has a mounted block.
        Objects o;
        o.drive("usb", true, true);
        o.block("sdb", "usb", 0x810, {}, false);
        o.partition("sdb1", "sdb", "usb", 0x811, {"/media/u/STICK"});
        o.partition("sdb2", "sdb", "usb", 0x812, {"/media/u/STICK/inner"});
        o.partition("sdb3", "sdb", "usb", 0x813, {});
        o.drive("usb2", true, true);
        o.block("sdc", "usb2", 0x820, {"/media/u/OTHER"});
        QTest::newRow("every mounted partition of the drive, the inner one first")
            << o.objects << quint64(0x811) << QStringList{fs("sdb2"), fs("sdb1")} << QStringList{}
            << int(RemovalPlan::Finish::PowerOff) << usb;
    }
    {
        Objects o;
        o.loop("loop0", 0x700, {"/media/root/IMAGE"});
        // A disk image ends with its loop block deleted rather than its drive powered off.
        QTest::newRow("disk image: the loop goes")
            << o.objects << quint64(0x700) << QStringList{fs("loop0")} << QStringList{}
            << int(RemovalPlan::Finish::DeleteLoop) << fs("loop0");
    }
    {
        // The folder is on loop1p2, but both partitions of loop1 are unmounted and loop1 is
        // deleted. The separate loop2 stays mounted.
        Objects o;
        o.loop("loop1", 0x701, {});
        o.partition("loop1p1", "loop1", QString(), 0x10301, {"/media/root/A"});
        o.partition("loop1p2", "loop1", QString(), 0x10302, {"/media/root/B"});
        o.loop("loop2", 0x702, {"/media/root/ELSE"});
        QTest::newRow("partitions of a disk image: its loop goes")
            << o.objects << quint64(0x10302) << QStringList{fs("loop1p1"), fs("loop1p2")}
            << QStringList{} << int(RemovalPlan::Finish::DeleteLoop) << fs("loop1");
    }
}

void TestUDisksState::plan()
{
    QFETCH(ManagedObjects, objects);
    QFETCH(quint64, folderDevice);
    QFETCH(QStringList, unmount);
    QFETCH(QStringList, lock);
    QFETCH(int, finish);
    QFETCH(QString, finishPath);
    // An empty optional means no removal is offered at all, as noPlanOffTheSticks expects.
    const std::optional<RemovalPlan> plan = removalPlan(storageState(objects), folderDevice);
    QVERIFY(plan);
    QCOMPARE(plan->unmount, unmount);
    QCOMPARE(plan->lock, lock);
    QCOMPARE(int(plan->finish), finish);
    QCOMPARE(plan->finishPath, finishPath);
}

void TestUDisksState::noPlanOffTheSticks_data()
{
    QTest::addColumn<ManagedObjects>("objects");
    QTest::addColumn<quint64>("folderDevice");
    // All four rows share one world. The first two name a fixed drive's block and a block hinted
    // as system. The third names a device number that no block has. The last has no objects at
    // all.
    Objects o;
    o.drive("ssd", false, true);
    o.block("sda1", "ssd", 0x801, {"/"});
    o.drive("usb", true, true);
    o.block("sdb", "usb", 0x810, {"/media/u/STICK"})[blockIface]["HintSystem"] = true;
    QTest::newRow("fixed drive") << o.objects << quint64(0x801);
    QTest::newRow("hinted as system") << o.objects << quint64(0x810);
    QTest::newRow("no such device (a FUSE or network folder)") << o.objects << quint64(0x2d);
    QTest::newRow("no service objects") << ManagedObjects() << quint64(0x810);
}

void TestUDisksState::noPlanOffTheSticks()
{
    QFETCH(ManagedObjects, objects);
    QFETCH(quint64, folderDevice);
    QVERIFY(!removalPlan(storageState(objects), folderDevice));
}

void TestUDisksState::refusal_data()
{
    QTest::addColumn<QString>("errorName");
    QTest::addColumn<int>("refusal");
    // Every authorisation failure, including the bus's own AccessDenied, maps to NotAuthorised.
    // DeviceBusy maps to Busy. Failed and a bus NoReply both map to Failed.
    const QString e = "org.freedesktop.UDisks2.Error.";
    QTest::newRow("busy") << e + "DeviceBusy" << int(RemovalRefusal::Busy);
    QTest::newRow("not authorised") << e + "NotAuthorized" << int(RemovalRefusal::NotAuthorised);
    QTest::newRow("could ask") << e + "NotAuthorizedCanObtain"
                               << int(RemovalRefusal::NotAuthorised);
    QTest::newRow("question dismissed")
        << e + "NotAuthorizedDismissed" << int(RemovalRefusal::NotAuthorised);
    QTest::newRow("bus refused") << "org.freedesktop.DBus.Error.AccessDenied"
                                 << int(RemovalRefusal::NotAuthorised);
    QTest::newRow("failed") << e + "Failed" << int(RemovalRefusal::Failed);
    QTest::newRow("no answer") << "org.freedesktop.DBus.Error.NoReply"
                               << int(RemovalRefusal::Failed);
}

void TestUDisksState::refusal()
{
    QFETCH(QString, errorName);
    QFETCH(int, refusal);
    QCOMPARE(int(removalRefusal(errorName)), refusal);
}

void TestUDisksState::outcomeDetailOnItsOwnLine()
{
    // When done is true, the fixed success text is expected even though the refusal field says
    // Failed and the detail is empty.
    QCOMPARE(removalOutcomeText({true, RemovalRefusal::Failed, QString(), QString()}),
             QString("现在可以拔下U盘了"));
    // For each refusal, a detail adds exactly one second line. The first line must equal the text
    // produced without any detail.
    for (RemovalRefusal r :
         {RemovalRefusal::Busy, RemovalRefusal::NotAuthorised, RemovalRefusal::Failed}) {
        const QStringList lines =
            removalOutcomeText({false, r, "Error unmounting /dev/sdb: target is busy", QString()})
                .split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1], QString("Error unmounting /dev/sdb: target is busy"));
        QCOMPARE(removalOutcomeText({false, r, QString(), QString()}), lines[0]);
    }
}

void TestUDisksState::notRemovable_data()
{
    QTest::addColumn<quint64>("folderDevice");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QList<quint64>>("sourceDevices");
    // named is what unremovableStickType must return: a file-system type or a source path. An
    // empty value means the window adds no line.
    QTest::addColumn<QString>("named"); // in the success box's line; empty: no line

    using Devices = QList<quint64>;
    // 0x2d, 0x2e and 0x2f match no block in the world notRemovable builds. The device column lists
    // the source's device numbers, and 0x811 is sdb1 on the stick.
    QTest::newRow("FUSE whose source names no device") << quint64(0x2d) << "fuse.sshfs"
                                                       << "u@host:" << Devices{} << "fuse.sshfs";
    QTest::newRow("FUSE over a stick's partition") << quint64(0x2d) << "fuseblk"
                                                   << "/dev/sdb1" << Devices{0x811} << "fuseblk";
    QTest::newRow("btrfs on a stick (its own device number)")
        << quint64(0x2e) << "btrfs"
        << "/dev/sdb1" << Devices{0x811} << "btrfs";
    // For a mapper device on a stick, the source path is named rather than the type.
    QTest::newRow("LVM on a stick")
        << quint64(0xfe01) << "ext4"
        << "/dev/mapper/vg-stick" << Devices{0xfe01, 0x811} << "/dev/mapper/vg-stick";
    QTest::newRow("btrfs on the fixed disk: nothing said")
        << quint64(0x2e) << "btrfs"
        << "/dev/sda1" << Devices{0x801} << QString();
    QTest::newRow("LVM on the fixed disk: nothing said")
        << quint64(0xfe02) << "ext4"
        << "/dev/mapper/vg-root" << Devices{0xfe02, 0x801} << QString();
    QTest::newRow("an ordinary folder off the sticks: nothing said")
        << quint64(0x2f) << "ext4"
        << "/dev/sda1" << Devices{0x801} << QString();
    // The folder is on sdb1 itself. The removal plan handles that case, so nothing is named.
    QTest::newRow("a stick the service removes: the button, no line")
        << quint64(0x811) << "vfat"
        << "/dev/sdb1" << Devices{0x811} << QString();
}

void TestUDisksState::notRemovable()
{
    QFETCH(quint64, folderDevice);
    QFETCH(QString, type);
    QFETCH(QString, source);
    QFETCH(QList<quint64>, sourceDevices);
    QFETCH(QString, named);
    // One removable stick, with partition sdb1 (0x811) mounted, and one fixed block sda1 (0x801)
    // mounted at /.
    Objects o;
    o.drive("usb", true, true);
    o.block("sdb", "usb", 0x810, {}, false);
    o.partition("sdb1", "sdb", "usb", 0x811, {"/media/u/STICK"});
    o.drive("ssd", false, true);
    o.block("sda1", "ssd", 0x801, {"/"});
    const StorageState state = storageState(o.objects);
    QCOMPARE(unremovableStickType(state, folderDevice, {type, source, sourceDevices}), named);
    // Any named type or path must appear verbatim in the warning text.
    if (!named.isEmpty())
        QVERIFY(notRemovableText(named).contains(named));
}

void TestUDisksState::mountOfTheFolderFromTheMountTable()
{
    // These lines are in /proc/self/mountinfo form: after the "-" separator come the type and the
    // source. The \040 escape stands for a space and must be decoded, as the btrfs source shows.
    const QByteArray table =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 0:45 / /media/u/MY\\040STICK rw,nosuid shared:30 - fuse.exfat /dev/sdb1 rw\n"
        "41 22 0:46 /sub /mnt/b rw master:2 - btrfs /dev/my\\040disk rw,ssd\n";
    // The device field "0:45" is matched against major and minor, not against the source device
    // named later on the line.
    const FolderMount fuse = mountOfDevice(table, makedev(0, 45));
    QCOMPARE(fuse.type, QString("fuse.exfat"));
    QCOMPARE(fuse.source, QString("/dev/sdb1"));
    const FolderMount btrfs = mountOfDevice(table, makedev(0, 46));
    QCOMPARE(btrfs.type, QString("btrfs"));
    QCOMPARE(btrfs.source, QString("/dev/my disk"));
    QCOMPARE(mountOfDevice(table, makedev(8, 1)).type, QString("ext4"));
    // No line has 8:17, so the result is a mount with an empty type.
    QVERIFY(mountOfDevice(table, makedev(8, 17)).type.isEmpty());
}

QTEST_GUILESS_MAIN(TestUDisksState)
#include "tst_udisksstate.moc"
