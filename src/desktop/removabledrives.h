#pragma once

#include "removablestick.h"

#include <QList>
#include <QString>

#include <optional>

// Which of Windows' drives are offered as sticks. What the system says of each drive letter is
// read by win32/drivelisting.cpp into plain facts; the choice made from them is pure, so that it
// is the same on every system it is tested on.

// The values of Windows' own numbers that the choice reads (GetDriveTypeW's DRIVE_REMOVABLE and
// DRIVE_FIXED, STORAGE_BUS_TYPE's BusTypeUsb), spelled out here; win32/ checks them against the
// system's headers.
namespace WindowsDrive {
constexpr int removableType = 2;
constexpr int fixedType = 3;
constexpr int usbBus = 7;
} // namespace WindowsDrive

// One drive as Windows describes it.
struct DriveFacts
{
    QString root;                      // "E:\\", as GetLogicalDriveStringsW names it
    int driveType = 0;                 // GetDriveTypeW
    int busType = -1;                  // IOCTL_STORAGE_QUERY_PROPERTY's BusType; -1: not read
    std::optional<quint32> diskNumber; // IOCTL_STORAGE_GET_DEVICE_NUMBER; none: not read
    bool mounted = false;              // a file system answers (GetVolumeInformationW)
    bool readOnly = false;             // FILE_READ_ONLY_VOLUME
    QString label;
    quint64 size = 0;
};

// The drive Windows runs from: its root ("C:\\") and the disk that holds it.
struct SystemDisk
{
    QString root;
    std::optional<quint32> diskNumber;
};

// True for a drive offered as a stick: a mounted, writable file system on a removable drive (one
// Windows calls removable, or a fixed one on the USB bus: many USB disks and some sticks say
// fixed), that is neither the system's drive nor on the system's disk.
bool isOfferedDrive(const DriveFacts &drive, const SystemDisk &system);

// The offered drives, each as the path field takes it ("E:/"), in drive-letter order.
QList<OfferedStick> offeredDrives(const QList<DriveFacts> &drives, const SystemDisk &system);

// The folder the path field takes for a drive's root: "E:\\" -> "E:/".
QString driveFolder(const QString &root);
