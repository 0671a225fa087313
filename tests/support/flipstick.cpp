/*
 * Makes the stick's backing folder and mount point inside its own temporary folder and mounts the
 * flipfs program over them through Mount, returning why mounting could not happen.
 */
#include "flipstick.h"

#include <QDir>
#include <QFile>

FlipStick::FlipStick()
    : backing(dir.filePath(QStringLiteral("backing"))),
      point(dir.filePath(QStringLiteral("stick"))),
      fileSystem(point, {QStringLiteral("fusermount3"), QStringLiteral("-u"), point})
{
}

QString FlipStick::mount(const QString &program, const QString &file, qint64 offset)
{
    if (!QFile::exists(QStringLiteral("/dev/fuse")))
        return QStringLiteral("no /dev/fuse");
    // Both folders lie inside the temporary folder, so they go when it is removed; an invalid
    // temporary folder stops here.
    if (!dir.isValid() || !QDir().mkpath(backing) || !QDir().mkpath(point))
        return QStringLiteral("cannot make its folders");
    return fileSystem.mount(program, {backing, file, QString::number(offset), point});
}
