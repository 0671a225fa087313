#pragma once

#include "removabledrives.h"

#include <QList>
#include <QString>

// What Windows says of its drives, read into plain facts (removabledrives.h decides on them).
// Every call here may wait on a dead stick: call them off the GUI thread.

// Every drive letter's facts. Network drives and the like are listed with their type only: asking
// more of them may wait on the network.
QList<DriveFacts> listDrives();
// One volume's facts, by its root ("E:\\", or a folder a volume is mounted on).
DriveFacts driveFacts(const QString &root);
// The drive Windows runs from.
SystemDisk systemDisk();
// The root of the volume that holds folder; empty when it cannot be found.
QString volumeRootOf(const QString &folder);
// The device instance (its ID, as the configuration manager names it) of the disk with this
// number; empty when there is none.
QString diskInstance(quint32 diskNumber);
