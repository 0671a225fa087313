#pragma once

#include "mount.h"

#include <QTemporaryDir>

// A stick that claims more room than it has, as counterfeit sticks do: the tests' FUSE file
// system (tests/wrapfs), held in the memory of its own process, unmounted again however the
// test ends. File data is laid out in the order written over one address space and stored at
// the address modulo the real room, so once more than the real room has been written, later
// data lands on earlier files' bytes; names, sizes, times and the free room (counted against
// the claimed size) stay as a sound file system keeps them. Read with O_DIRECT (served) or drop
// the cached pages first to see what the stick holds: the kernel keeps what it cached of a file.
class WrapStick
{
public:
    WrapStick();
    // Mounts program (the wrapfs binary) with realBytes of real room while statfs reports
    // reportedBytes; both whole 4 KiB blocks. The reason it cannot be mounted here, or empty
    // once it is.
    QString mount(const QString &program, qint64 realBytes, qint64 reportedBytes);
    // Where the stick is (mounted once mount() returned empty).
    QString path() const { return point; }

private:
    QTemporaryDir dir;
    QString point;
    Mount fileSystem;
};
