#pragma once

#include "freespace.h"
#include "udisksstate.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The device number (stat's st_dev) of the file system that holds path; none when it cannot be
// read. It may wait on a dead stick: call it off the GUI thread (offthread.h).
std::optional<quint64> folderDeviceNumber(const QString &path);

// The type and source of the file system with device number `device`, from the text of a mount
// table in the kernel's mountinfo form (pure; the devices below the source are not filled in).
FolderMount mountOfDevice(const QByteArray &mountInfo, quint64 device);

// The same from this process's mount table, with the devices below its source (the source's
// device number, and those a device-mapper device is made of). Off the GUI thread, as above.
FolderMount folderMount(quint64 device);
