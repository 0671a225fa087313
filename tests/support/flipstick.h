#pragma once

#include "mount.h"

#include <QTemporaryDir>

// A stick that stores what it is given but gives one bit of one file back changed, as a failing
// or fake stick does: the tests' FUSE file system (tests/flipfs) over a folder of its own,
// unmounted again however the test ends.
class FlipStick
{
public:
    FlipStick();
    // Mounts program (the flipfs binary) so that reading `file` at `offset` gives a changed
    // byte; an offset of -1 makes every read of it fail (EIO), -2 only the first. The reason it
    // cannot be mounted here, or empty once it is.
    QString mount(const QString &program, const QString &file, qint64 offset);
    // Where the stick is mounted, and the folder that really holds its files.
    QString path() const { return point; }
    QString backingPath() const { return backing; }

private:
    QTemporaryDir dir;
    QString backing;
    QString point;
    Mount fileSystem;
};
