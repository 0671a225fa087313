#pragma once

#include "removablestick.h"

#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// What the storage service (UDisks2) reports, reduced to what the window needs, and the decisions
// taken from it. Everything here is pure: the bus is in udisksclient.h and saferemoval.h.

// GetManagedObjects' answer: object path -> interface -> property -> value.
using ManagedObjects = QMap<QDBusObjectPath, QMap<QString, QVariantMap>>;

// One block device the service manages.
struct StorageBlock
{
    QString path;      // the service's object path
    QString drivePath; // empty when the block has no drive (a loop device, a partition of one)
    QString tablePath; // for a partition: the block holding its partition table
    QString cryptoBackingPath; // for an unlocked encrypted partition's cleartext: the partition
    QString cleartextPath;     // for an unlocked encrypted partition: its cleartext block
    QString backingFile;       // for a disk image: the file it shows
    QString device;            // /dev/...
    quint64 deviceNumber = 0;
    quint64 size = 0;
    QString label;
    bool readOnly = false;
    bool hintSystem = false;
    bool hintIgnore = false;
    bool isLoop = false;      // a disk image attached through the service
    bool isEncrypted = false; // an encrypted partition, locked or not
    bool hasFilesystem = false;
    QStringList mountPoints;
};

struct StorageDrive
{
    QString path;
    QString serial;
    bool removable = false;
    bool canPowerOff = false;
    bool ejectable = false;
};

struct StorageState
{
    QList<StorageBlock> blocks; // in object-path order
    QMap<QString, StorageDrive> drives;
};

StorageState storageState(const ManagedObjects &objects);

// The mounted, writable file systems of removable drives that the service does not hide, and
// those of disk images attached through it: one per mount point, in mount-point order.
QList<OfferedStick> offeredSticks(const StorageState &state);

// Which stick a run wrote to: the service's object of its drive (of its loop, for a disk image)
// and the drive's serial (the image's file). The device number of a folder names only a slot: a
// stick pulled out and another plugged in can get the same number, and even the same drive
// object when it is of the same model.
struct StickIdentity
{
    QString object;
    QString serial;
    bool operator==(const StickIdentity &other) const
    {
        return object == other.object && serial == other.serial;
    }
};

// The stick whose file system holds a folder on device number folderDevice (stat's st_dev),
// an unlocked encrypted partition's included; none when that device is not on a removable
// drive the service manages.
std::optional<StickIdentity> stickIdentity(const StorageState &state, quint64 folderDevice);

// What makes a stick safe to pull out.
struct RemovalPlan
{
    enum class Finish
    {
        PowerOff,   // Drive.PowerOff
        Eject,      // Drive.Eject
        DeleteLoop, // Loop.Delete on the image's own block
        None        // unmounting is all the service offers for this drive
    };
    QStringList unmount; // Filesystem objects, in the order they are unmounted
    QStringList lock;    // Encrypted objects that are unlocked, in the order they are locked
    Finish finish = Finish::None;
    QString finishPath; // the drive, or the loop block, that Finish is called on
};

// The plan for a stick as the service shows it now; none when it is not there any more (pulled
// out, or another in its place). Every mounted file system of the drive comes off, those
// mounted inside another first, and an unlocked encrypted partition's cleartext with them; then
// the encrypted partitions are locked, then the drive is powered off or ejected.
std::optional<RemovalPlan> removalPlan(const StorageState &state, const StickIdentity &stick);
// The same for the stick holding a folder on device number folderDevice.
std::optional<RemovalPlan> removalPlan(const StorageState &state, quint64 folderDevice);

// Where a file system object is mounted now; empty when it is not, or not there.
QStringList mountPointsOf(const StorageState &state, const QString &filesystem);
// The device (/dev/...) of a block object, for a text; the object's path when it is not there.
QString deviceOf(const StorageState &state, const QString &block);

// How the folder's file system is mounted, read off the GUI thread at Next: its type and source
// as the mount table gives them, and the device numbers below that source (the source's own,
// and those that a device-mapper device such as LVM is made of).
struct FolderMount
{
    QString type;
    QString source;
    QList<quint64> sourceDevices;
};

// What names a stick's file system that the service cannot remove from here: a FUSE file
// system, btrfs (its files carry a device number of their own) or a device-mapper device such
// as LVM, whose source lies on a removable drive (a FUSE source that names no device counts as
// well: nothing else tells where it lies): its type, or the mapped device's name. Empty where
// the stick can be removed, or the folder is on no stick at all.
QString unremovableStickType(const StorageState &state, quint64 folderDevice,
                             const FolderMount &mount);

// Why the service refused a step, from its D-Bus error name.
RemovalRefusal removalRefusal(const QString &errorName);
