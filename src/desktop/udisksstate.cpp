/*
 * Turns UDisks2's GetManagedObjects answer into a StorageState and makes the window's decisions
 * from it, without touching the bus. storageState() reads each object's Drive, Block, Partition,
 * Loop and Filesystem interfaces into flat records. offeredSticks() and removalPlan() then lean on
 * the helpers. These find a block's whole block through its partition table, decide whether it
 * lies on a removable drive or an attached image, and group the blocks of one stick.
 * removalRefusal() maps a failed call's error name onto the three refusal kinds.
 */
#include "udisksstate.h"

#include <QDBusArgument>

#include <algorithm>

namespace {
const QString blockInterface = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString filesystemInterface = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString partitionInterface = QStringLiteral("org.freedesktop.UDisks2.Partition");
const QString loopInterface = QStringLiteral("org.freedesktop.UDisks2.Loop");
const QString driveInterface = QStringLiteral("org.freedesktop.UDisks2.Drive");

// The service sends paths as NUL-terminated byte strings.
QString byteString(const QByteArray &bytes)
{
    // Cut at the first NUL: bytes "/dev/sdb1\0" give "/dev/sdb1"; with no NUL the whole array is
    // used.
    const int end = bytes.indexOf('\0');
    return QString::fromLocal8Bit(end < 0 ? bytes : bytes.left(end));
}

QString byteString(const QVariant &value)
{
    return byteString(value.toByteArray());
}

// An array of byte strings (aay) arrives as a QDBusArgument from the bus, as a list from a test.
QStringList byteStrings(const QVariant &value)
{
    QList<QByteArray> items;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> items;
    else
        items = value.value<QList<QByteArray>>();
    QStringList strings;
    for (const QByteArray &item : qAsConst(items))
        strings << byteString(item);
    // An item that was empty, or only a NUL, becomes an empty string and is dropped here.
    strings.removeAll(QString());
    return strings;
}

// "/" is the service's way of saying "none".
QString objectPath(const QVariant &value)
{
    const QString path = value.value<QDBusObjectPath>().path();
    return path == QLatin1String("/") ? QString() : path;
}

// The block whose drive, or whose loop, a block belongs to: itself, or its partition table's.
const StorageBlock *wholeBlock(const StorageState &state, const StorageBlock &block)
{
    // An unpartitioned block is its own whole block. A partition's table block is found by a
    // linear scan, and nullptr means the table object was not in the answer.
    if (block.tablePath.isEmpty())
        return &block;
    for (const StorageBlock &other : state.blocks)
        if (other.path == block.tablePath)
            return &other;
    return nullptr;
}

// A removable drive the service manages, or a disk image attached through it. The service
// marks an image that root attached as a system device, so its hint does not count for images.
bool isStickBlock(const StorageState &state, const StorageBlock &block)
{
    const StorageBlock *whole = wholeBlock(state, block);
    // A block with no known whole block never counts, and the ignore hint on either the block or
    // its whole block excludes it.
    if (!whole || block.hintIgnore || whole->hintIgnore)
        return false;
    if (whole->isLoop)
        return true;
    const auto drive = state.drives.constFind(block.drivePath);
    // For a drive, the drive object must exist and be removable, and the block itself must not
    // carry the system hint.
    return drive != state.drives.constEnd() && drive->removable && !block.hintSystem;
}

// The blocks of the same drive (or image) as `block`, itself included.
bool sameStick(const StorageState &state, const StorageBlock &a, const StorageBlock &b)
{
    const StorageBlock *wholeA = wholeBlock(state, a);
    const StorageBlock *wholeB = wholeBlock(state, b);
    if (!wholeA || !wholeB)
        return false;
    // Partitions of one image share its loop block. Blocks of a drive may differ in whole block
    // but share drivePath, which is empty for images, so two different images never match here.
    if (wholeA == wholeB)
        return true;
    return !a.drivePath.isEmpty() && a.drivePath == b.drivePath;
}
} // namespace

StorageState storageState(const ManagedObjects &objects)
{
    StorageState state;
    // QMap iterates in key order, which is what gives the blocks their object-path order.
    for (auto object = objects.cbegin(); object != objects.cend(); ++object) {
        const QString path = object.key().path();
        const QMap<QString, QVariantMap> &interfaces = object.value();
        if (interfaces.contains(driveInterface)) {
            const QVariantMap &p = interfaces[driveInterface];
            StorageDrive drive;
            drive.path = path;
            // Either flag makes the drive count as removable.
            drive.removable = p.value(QStringLiteral("Removable")).toBool() ||
                              p.value(QStringLiteral("MediaRemovable")).toBool();
            drive.canPowerOff = p.value(QStringLiteral("CanPowerOff")).toBool();
            drive.ejectable = p.value(QStringLiteral("Ejectable")).toBool();
            state.drives.insert(path, drive);
        }
        if (!interfaces.contains(blockInterface))
            continue;
        const QVariantMap &p = interfaces[blockInterface];
        StorageBlock block;
        block.path = path;
        block.drivePath = objectPath(p.value(QStringLiteral("Drive")));
        // PreferredDevice is tried first; Device is the fallback when that is missing or empty.
        block.device = byteString(p.value(QStringLiteral("PreferredDevice")));
        if (block.device.isEmpty())
            block.device = byteString(p.value(QStringLiteral("Device")));
        block.deviceNumber = p.value(QStringLiteral("DeviceNumber")).toULongLong();
        block.size = p.value(QStringLiteral("Size")).toULongLong();
        block.label = p.value(QStringLiteral("IdLabel")).toString();
        block.readOnly = p.value(QStringLiteral("ReadOnly")).toBool();
        block.hintSystem = p.value(QStringLiteral("HintSystem")).toBool();
        block.hintIgnore = p.value(QStringLiteral("HintIgnore")).toBool();
        // Only the presence of the Loop interface is read, none of its properties.
        block.isLoop = interfaces.contains(loopInterface);
        if (interfaces.contains(partitionInterface))
            block.tablePath =
                objectPath(interfaces[partitionInterface].value(QStringLiteral("Table")));
        // hasFilesystem is true even when nothing is mounted; mountPoints is then empty.
        if (interfaces.contains(filesystemInterface)) {
            block.hasFilesystem = true;
            block.mountPoints =
                byteStrings(interfaces[filesystemInterface].value(QStringLiteral("MountPoints")));
        }
        state.blocks << block;
    }
    return state;
}

QList<OfferedStick> offeredSticks(const StorageState &state)
{
    QList<OfferedStick> sticks;
    for (const StorageBlock &block : state.blocks) {
        // Blocks without a file system, read-only ones and those not on a stick are never offered.
        if (!block.hasFilesystem || block.readOnly || !isStickBlock(state, block))
            continue;
        // A file system mounted at two points gives two entries with the same label, device and
        // size.
        for (const QString &point : block.mountPoints)
            sticks << OfferedStick{point, block.label, block.device, block.size};
    }
    // Plain string order by mount point: "/media/u/A" sorts before "/media/u/b".
    std::sort(sticks.begin(), sticks.end(), [](const OfferedStick &a, const OfferedStick &b) {
        return a.mountPoint < b.mountPoint;
    });
    return sticks;
}

std::optional<RemovalPlan> removalPlan(const StorageState &state, quint64 folderDevice)
{
    // The first block in object-path order whose device number equals the folder's and which has a
    // file system is taken as the folder's holder.
    const auto holder = std::find_if(
        state.blocks.cbegin(), state.blocks.cend(), [folderDevice](const StorageBlock &block) {
            return block.deviceNumber == folderDevice && block.hasFilesystem;
        });
    // nullopt both when no such block exists and when it is not on a stick, so the caller cannot
    // tell these two apart.
    if (holder == state.blocks.cend() || !isStickBlock(state, *holder))
        return std::nullopt;

    // Every mounted file system of the stick, the deepest mount point first, so that one mounted
    // inside another comes off before the one around it.
    QList<QPair<QString, QString>> mounted; // deepest mount point, file system object
    for (const StorageBlock &block : state.blocks) {
        if (!block.hasFilesystem || block.mountPoints.isEmpty() ||
            !sameStick(state, block, *holder))
            continue;
        // Each block is ranked by its deepest mount point: "/media/u/a" (three slashes) loses to
        // "/media/u/a/b" (four). The isEmpty test makes the first point win even when it has no
        // slash.
        QString deepest;
        for (const QString &point : block.mountPoints)
            if (point.count(QLatin1Char('/')) > deepest.count(QLatin1Char('/')) ||
                deepest.isEmpty())
                deepest = point;
        mounted.append({deepest, block.path});
    }
    // Descending slash count; stable_sort keeps object-path order among equal depths.
    std::stable_sort(mounted.begin(), mounted.end(), [](const auto &a, const auto &b) {
        return a.first.count(QLatin1Char('/')) > b.first.count(QLatin1Char('/'));
    });

    RemovalPlan plan;
    for (const auto &m : qAsConst(mounted))
        plan.unmount << m.second;
    // whole is non-null here, since isStickBlock() has already rejected a holder without one.
    const StorageBlock *whole = wholeBlock(state, *holder);
    const auto drive = state.drives.constFind(holder->drivePath);
    // Order of preference: power off, then eject, then delete the image's loop. A stick that
    // offers none of these and is no image keeps Finish::None, so only the unmounting is done.
    if (drive != state.drives.constEnd() && drive->canPowerOff) {
        plan.finish = RemovalPlan::Finish::PowerOff;
        plan.finishPath = drive->path;
    } else if (drive != state.drives.constEnd() && drive->ejectable) {
        plan.finish = RemovalPlan::Finish::Eject;
        plan.finishPath = drive->path;
    } else if (whole->isLoop) {
        plan.finish = RemovalPlan::Finish::DeleteLoop;
        plan.finishPath = whole->path;
    }
    return plan;
}

RemovalRefusal removalRefusal(const QString &errorName)
{
    const QString prefix = QStringLiteral("org.freedesktop.UDisks2.Error.");
    // Only the exact busy name maps to Busy. startsWith also accepts longer error names that begin
    // with NotAuthorized, and the bus's own access denial counts the same. Anything else, an empty
    // name included, is Failed.
    if (errorName == prefix + QLatin1String("DeviceBusy"))
        return RemovalRefusal::Busy;
    if (errorName.startsWith(prefix + QLatin1String("NotAuthorized")) ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.AccessDenied"))
        return RemovalRefusal::NotAuthorised;
    return RemovalRefusal::Failed;
}
