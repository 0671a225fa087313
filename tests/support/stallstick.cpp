/*
 * Mounts the stall file system over temporary folders of its own, and stalls or releases its
 * operations through files in a control folder. Creating a file named after an operation stalls
 * it, removing the file releases it, and a .waiting file beside it is what waited() checks.
 */
#include "stallstick.h"

#include <QDir>
#include <QFile>

// These paths use dir, which is declared first and so is built first. fileSystem is destroyed
// before dir, so the unmount happens before the folders are removed.
StallStick::StallStick()
    : backing(dir.filePath(QStringLiteral("backing"))),
      control(dir.filePath(QStringLiteral("control"))),
      point(dir.filePath(QStringLiteral("stick"))),
      fileSystem(point, {QStringLiteral("fusermount3"), QStringLiteral("-u"), point})
{
}

StallStick::~StallStick()
{
    // Nothing may still wait on the stick when it is unmounted.
    release(QStringLiteral("read"));
    release(QStringLiteral("statfs"));
}

QString StallStick::mount(const QString &program)
{
    if (!QFile::exists(QStringLiteral("/dev/fuse")))
        return QStringLiteral("no /dev/fuse");
    if (!dir.isValid() || !QDir().mkpath(backing) || !QDir().mkpath(control) ||
        !QDir().mkpath(point))
        return QStringLiteral("cannot make its folders");
    return fileSystem.mount(program, {backing, control, point});
}

void StallStick::stall(const QString &operation)
{
    // An old .waiting marker is removed so that waited() reports only waits since this stall.
    QFile::remove(control + QLatin1Char('/') + operation + QStringLiteral(".waiting"));
    QFile file(control + QLatin1Char('/') + operation);
    file.open(QIODevice::WriteOnly);
}

void StallStick::release(const QString &operation)
{
    QFile::remove(control + QLatin1Char('/') + operation);
}

bool StallStick::waited(const QString &operation) const
{
    return QFile::exists(control + QLatin1Char('/') + operation + QStringLiteral(".waiting"));
}
