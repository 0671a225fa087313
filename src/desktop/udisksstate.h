#pragma once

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
    QString device;    // /dev/...
    quint64 deviceNumber = 0;
    quint64 size = 0;
    QString label;
    bool readOnly = false;
    bool hintSystem = false;
    bool hintIgnore = false;
    bool isLoop = false; // a disk image attached through the service
    bool hasFilesystem = false;
    QStringList mountPoints;
};

struct StorageDrive
{
    QString path;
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

// A mounted file system of a removable drive, as offered on the first page.
struct OfferedStick
{
    QString mountPoint;
    QString label;
    QString device;
    quint64 size = 0;
};

// The mounted, writable file systems of removable drives that the service does not hide, and
// those of disk images attached through it: one per mount point, in mount-point order.
QList<OfferedStick> offeredSticks(const StorageState &state);

// What makes the stick holding a folder safe to pull out.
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
    Finish finish = Finish::None;
    QString finishPath; // the drive, or the loop block, that Finish is called on
};

// The plan for the stick whose file system holds a folder on device number folderDevice
// (stat's st_dev); none when that device is not on a removable drive the service manages.
// Every mounted file system of the drive is unmounted, those mounted inside another first.
std::optional<RemovalPlan> removalPlan(const StorageState &state, quint64 folderDevice);

// Why the service refused a step, from its D-Bus error name.
enum class RemovalRefusal
{
    Busy,          // a program has a file open on the stick
    NotAuthorised, // the user may not, or declined the password question
    Failed
};
RemovalRefusal removalRefusal(const QString &errorName);
