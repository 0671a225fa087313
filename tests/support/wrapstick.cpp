/*
 * Gives each stick its own mount point under a temporary folder, and registers `fusermount3 -u` on
 * that point as the way to unmount it; `mount` checks that FUSE is available and the folder exists
 * before handing the sizes and point to `Mount`.
 */
#include "wrapstick.h"

#include <QDir>
#include <QFile>

WrapStick::WrapStick()
    : point(dir.filePath(QStringLiteral("stick"))),
      fileSystem(point, {QStringLiteral("fusermount3"), QStringLiteral("-u"), point})
{
}

QString WrapStick::mount(const QString &program, qint64 realBytes, qint64 reportedBytes)
{
    // Each early return is a reason text, which the caller distinguishes from success by its being
    // non-empty.
    if (!QFile::exists(QStringLiteral("/dev/fuse")))
        return QStringLiteral("no /dev/fuse");
    if (!dir.isValid() || !QDir().mkpath(point))
        return QStringLiteral("cannot make its folder");
    return fileSystem.mount(program,
                            {QString::number(realBytes), QString::number(reportedBytes), point});
}
