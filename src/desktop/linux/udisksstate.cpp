#include "udisksstate.h"

#include <QDBusArgument>

#include <algorithm>

namespace {
const QString blockInterface = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString filesystemInterface = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString partitionInterface = QStringLiteral("org.freedesktop.UDisks2.Partition");
const QString loopInterface = QStringLiteral("org.freedesktop.UDisks2.Loop");
const QString driveInterface = QStringLiteral("org.freedesktop.UDisks2.Drive");
const QString encryptedInterface = QStringLiteral("org.freedesktop.UDisks2.Encrypted");

// The service sends paths as NUL-terminated byte strings.
QString byteString(const QByteArray &bytes)
{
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
    strings.removeAll(QString());
    return strings;
}

// "/" is the service's way of saying "none".
QString objectPath(const QVariant &value)
{
    const QString path = value.value<QDBusObjectPath>().path();
    return path == QLatin1String("/") ? QString() : path;
}

const StorageBlock *findBlock(const StorageState &state, const QString &path)
{
    for (const StorageBlock &block : state.blocks)
        if (block.path == path)
            return &block;
    return nullptr;
}

// The partition below an unlocked encrypted partition's cleartext (followed down, for one
// encrypted inside another); the block itself otherwise.
const StorageBlock *rawBlock(const StorageState &state, const StorageBlock &block)
{
    const StorageBlock *raw = &block;
    for (int depth = 0; depth < 8 && raw && !raw->cryptoBackingPath.isEmpty(); ++depth)
        raw = findBlock(state, raw->cryptoBackingPath);
    return raw;
}

// The block whose drive, or whose loop, a block belongs to: itself, or its partition table's.
const StorageBlock *wholeBlock(const StorageState &state, const StorageBlock &block)
{
    const StorageBlock *raw = rawBlock(state, block);
    if (!raw || raw->tablePath.isEmpty())
        return raw;
    return findBlock(state, raw->tablePath);
}

QString driveOf(const StorageState &state, const StorageBlock &block)
{
    const StorageBlock *raw = rawBlock(state, block);
    return raw ? raw->drivePath : QString();
}

// A removable drive the service manages, or a disk image attached through it. The service
// marks an image that root attached as a system device, so its hint does not count for images.
bool isStickBlock(const StorageState &state, const StorageBlock &block)
{
    const StorageBlock *raw = rawBlock(state, block);
    const StorageBlock *whole = wholeBlock(state, block);
    if (!raw || !whole || block.hintIgnore || raw->hintIgnore || whole->hintIgnore)
        return false;
    if (whole->isLoop)
        return true;
    const auto drive = state.drives.constFind(raw->drivePath);
    return drive != state.drives.constEnd() && drive->removable && !raw->hintSystem;
}

std::optional<StickIdentity> identityOf(const StorageState &state, const StorageBlock &block)
{
    if (!isStickBlock(state, block))
        return std::nullopt;
    const StorageBlock *whole = wholeBlock(state, block);
    if (whole->isLoop)
        return StickIdentity{whole->path, whole->backingFile};
    const StorageDrive &drive = state.drives[driveOf(state, block)];
    return StickIdentity{drive.path, drive.serial};
}

// Whether a block lies on the stick: one of its partitions, or the cleartext of one.
bool onStick(const StorageState &state, const StorageBlock &block, const StickIdentity &stick)
{
    const StorageBlock *whole = wholeBlock(state, block);
    if (!whole)
        return false;
    if (whole->isLoop)
        return whole->path == stick.object;
    return !stick.object.isEmpty() && driveOf(state, block) == stick.object;
}

// The mount point with the most folders in it: the one mounted inside the others.
int depthOf(const QStringList &mountPoints)
{
    int deepest = 0;
    for (const QString &point : mountPoints)
        deepest = std::max(deepest, int(point.count(QLatin1Char('/'))));
    return deepest;
}
} // namespace

StorageState storageState(const ManagedObjects &objects)
{
    StorageState state;
    for (auto object = objects.cbegin(); object != objects.cend(); ++object) {
        const QString path = object.key().path();
        const QMap<QString, QVariantMap> &interfaces = object.value();
        if (interfaces.contains(driveInterface)) {
            const QVariantMap &p = interfaces[driveInterface];
            StorageDrive drive;
            drive.path = path;
            drive.removable = p.value(QStringLiteral("Removable")).toBool() ||
                              p.value(QStringLiteral("MediaRemovable")).toBool();
            drive.serial = p.value(QStringLiteral("Serial")).toString();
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
        block.device = byteString(p.value(QStringLiteral("PreferredDevice")));
        if (block.device.isEmpty())
            block.device = byteString(p.value(QStringLiteral("Device")));
        block.deviceNumber = p.value(QStringLiteral("DeviceNumber")).toULongLong();
        block.size = p.value(QStringLiteral("Size")).toULongLong();
        block.label = p.value(QStringLiteral("IdLabel")).toString();
        block.readOnly = p.value(QStringLiteral("ReadOnly")).toBool();
        block.hintSystem = p.value(QStringLiteral("HintSystem")).toBool();
        block.hintIgnore = p.value(QStringLiteral("HintIgnore")).toBool();
        block.cryptoBackingPath = objectPath(p.value(QStringLiteral("CryptoBackingDevice")));
        block.isLoop = interfaces.contains(loopInterface);
        if (block.isLoop)
            block.backingFile =
                byteString(interfaces[loopInterface].value(QStringLiteral("BackingFile")));
        block.isEncrypted = interfaces.contains(encryptedInterface);
        if (block.isEncrypted)
            block.cleartextPath =
                objectPath(interfaces[encryptedInterface].value(QStringLiteral("CleartextDevice")));
        if (interfaces.contains(partitionInterface))
            block.tablePath =
                objectPath(interfaces[partitionInterface].value(QStringLiteral("Table")));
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
        if (!block.hasFilesystem || block.readOnly || !isStickBlock(state, block))
            continue;
        for (const QString &point : block.mountPoints)
            sticks << OfferedStick{point, block.label, block.device, block.size};
    }
    std::sort(sticks.begin(), sticks.end(), [](const OfferedStick &a, const OfferedStick &b) {
        return a.mountPoint < b.mountPoint;
    });
    return sticks;
}

std::optional<StickIdentity> stickIdentity(const StorageState &state, quint64 folderDevice)
{
    for (const StorageBlock &block : state.blocks)
        if (block.deviceNumber == folderDevice && block.hasFilesystem)
            return identityOf(state, block);
    return std::nullopt;
}

std::optional<RemovalPlan> removalPlan(const StorageState &state, const StickIdentity &stick)
{
    // The stick is the one written to only while its object is there with the same serial.
    bool present = false;
    for (const StorageBlock &block : state.blocks)
        if (onStick(state, block, stick) && identityOf(state, block) == stick)
            present = true;
    if (!present)
        return std::nullopt;

    RemovalPlan plan;
    // Every mounted file system of the stick, the deepest mount point first, so that one mounted
    // inside another comes off before the one around it. A file system mounted in more places
    // than one (a bind mount) is unmounted once per place.
    QList<QPair<int, QString>> mounted;
    for (const StorageBlock &block : state.blocks)
        if (block.hasFilesystem && !block.mountPoints.isEmpty() && onStick(state, block, stick))
            mounted.append({depthOf(block.mountPoints), block.path});
    std::stable_sort(mounted.begin(), mounted.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &m : qAsConst(mounted))
        plan.unmount << m.second;
    // An encrypted partition is locked once nothing of it is mounted; one inside another's
    // cleartext before the one around it.
    for (const StorageBlock &block : state.blocks) {
        if (!block.isEncrypted || block.cleartextPath.isEmpty() || !onStick(state, block, stick))
            continue;
        const StorageBlock *cleartext = findBlock(state, block.cleartextPath);
        if (cleartext && cleartext->isEncrypted && !cleartext->cleartextPath.isEmpty())
            plan.lock.prepend(block.path);
        else
            plan.lock.append(block.path);
    }

    const auto drive = state.drives.constFind(stick.object);
    if (drive != state.drives.constEnd() && drive->canPowerOff) {
        plan.finish = RemovalPlan::Finish::PowerOff;
        plan.finishPath = drive->path;
    } else if (drive != state.drives.constEnd() && drive->ejectable) {
        plan.finish = RemovalPlan::Finish::Eject;
        plan.finishPath = drive->path;
    } else if (drive == state.drives.constEnd()) {
        plan.finish = RemovalPlan::Finish::DeleteLoop;
        plan.finishPath = stick.object;
    }
    return plan;
}

std::optional<RemovalPlan> removalPlan(const StorageState &state, quint64 folderDevice)
{
    const std::optional<StickIdentity> stick = stickIdentity(state, folderDevice);
    if (!stick)
        return std::nullopt;
    return removalPlan(state, *stick);
}

QStringList mountPointsOf(const StorageState &state, const QString &filesystem)
{
    const StorageBlock *block = findBlock(state, filesystem);
    return block ? block->mountPoints : QStringList();
}

QString deviceOf(const StorageState &state, const QString &block)
{
    const StorageBlock *found = findBlock(state, block);
    return found && !found->device.isEmpty() ? found->device : block;
}

QString unremovableStickType(const StorageState &state, quint64 folderDevice,
                             const FolderMount &mount)
{
    if (removalPlan(state, folderDevice))
        return QString();
    const bool fuse = mount.type == QLatin1String("fuse") ||
                      mount.type == QLatin1String("fuseblk") ||
                      mount.type.startsWith(QLatin1String("fuse."));
    const bool btrfs = mount.type == QLatin1String("btrfs");
    // A device-mapper device is made of others: its own number and theirs are listed.
    const bool mapped = mount.sourceDevices.size() > 1 ||
                        mount.source.startsWith(QLatin1String("/dev/mapper/")) ||
                        mount.source.startsWith(QLatin1String("/dev/dm-"));
    if (!fuse && !btrfs && !mapped)
        return QString();
    // A mapped device is named by its source (/dev/mapper/...): its type is an ordinary one.
    const QString named = mapped && !fuse && !btrfs ? mount.source : mount.type;
    if (fuse && mount.sourceDevices.isEmpty())
        return named;
    for (const StorageBlock &block : state.blocks)
        if (mount.sourceDevices.contains(block.deviceNumber) && isStickBlock(state, block))
            return named;
    return QString();
}

RemovalRefusal removalRefusal(const QString &errorName)
{
    const QString prefix = QStringLiteral("org.freedesktop.UDisks2.Error.");
    if (errorName == prefix + QLatin1String("DeviceBusy"))
        return RemovalRefusal::Busy;
    if (errorName.startsWith(prefix + QLatin1String("NotAuthorized")) ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.AccessDenied"))
        return RemovalRefusal::NotAuthorised;
    return RemovalRefusal::Failed;
}
