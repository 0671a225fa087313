/*
 * Chooses which Windows drives are offered as sticks and turns them into path-field entries.
 * isOfferedDrive judges one drive's facts against the system's drive and disk; offeredDrives keeps
 * the drives it accepts, names each by driveFolder and a device name without the slash, and sorts
 * them.
 */
#include "removabledrives.h"

#include <algorithm>

bool isOfferedDrive(const DriveFacts &drive, const SystemDisk &system)
{
    if (!drive.mounted || drive.readOnly)
        return false;
    const bool removable =
        drive.driveType == WindowsDrive::removableType ||
        (drive.driveType == WindowsDrive::fixedType && drive.busType == WindowsDrive::usbBus);
    if (!removable)
        return false;
    // Drive letters may differ only in case, so "c:\\" still matches the system's "C:\\".
    if (drive.root.compare(system.root, Qt::CaseInsensitive) == 0)
        return false;
    // A partition of the disk Windows runs from is never a stick, whatever its bus.
    return !(drive.diskNumber && system.diskNumber && *drive.diskNumber == *system.diskNumber);
}

QString driveFolder(const QString &root)
{
    // Windows' separator, whatever system this runs on.
    QString folder = root;
    folder.replace(u'\\', u'/');
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

QList<OfferedStick> offeredDrives(const QList<DriveFacts> &drives, const SystemDisk &system)
{
    QList<OfferedStick> sticks;
    for (const DriveFacts &drive : drives) {
        if (!isOfferedDrive(drive, system))
            continue;
        QString device = driveFolder(drive.root);
        // For "E:\\" the folder is "E:/" and the device "E:".
        while (device.endsWith(u'/'))
            device.chop(1);
        sticks.append({driveFolder(drive.root), drive.label, device, drive.size});
    }
    // Case-insensitive, so "e:/" still sorts between "D:/" and "F:/".
    std::sort(sticks.begin(), sticks.end(), [](const OfferedStick &a, const OfferedStick &b) {
        return a.mountPoint.compare(b.mountPoint, Qt::CaseInsensitive) < 0;
    });
    return sticks;
}
