#pragma once

#include "mount.h"

#include <QTemporaryDir>

// A stick that stops answering on demand: the tests' FUSE file system (tests/stallfs) over a
// folder of its own. While an operation ("read", "statfs") is stalled, every call of it waits
// until it is released; the stick is released and unmounted however the test ends.
class StallStick
{
public:
    StallStick();
    ~StallStick();
    // Mounts program (the stallfs binary); the reason it cannot be mounted here, or empty.
    QString mount(const QString &program);
    QString path() const { return point; }
    QString backingPath() const { return backing; }

    void stall(const QString &operation);
    void release(const QString &operation);
    // Whether a call of the operation has waited since it was stalled.
    bool waited(const QString &operation) const;

private:
    QTemporaryDir dir;
    QString backing;
    QString control;
    QString point;
    Mount fileSystem;
};
