/*
 * Answers file-system questions about a path with POSIX stat calls; an empty path or a failed call
 * gives none.
 */
#include "folderdevice.h"

#include <QFile>

#include <sys/stat.h>
#include <sys/statvfs.h>

std::optional<quint64> folderDeviceNumber(const QString &path)
{
    struct stat status = {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return quint64(status.st_dev);
}

std::optional<quint64> freeBytes(const QString &path)
{
    struct statvfs status = {};
    if (path.isEmpty() || ::statvfs(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    // Free blocks open to unprivileged users times the fragment size, e.g. 1000 × 4096 = 4096000
    // bytes.
    return quint64(status.f_bavail) * quint64(status.f_frsize);
}
