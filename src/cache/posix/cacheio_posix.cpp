#include "cacheio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace cacheio {
namespace {
int fdOf(Handle handle)
{
    return int(handle);
}

QByteArray encoded(const QString &name)
{
    return QFile::encodeName(name);
}

// A file of the cache's may be used only when it is the user's own regular file: nobody else
// can have put it there or changed it.
bool isOwnRegularFile(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}
} // namespace

QString defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/kabrino");
}

Handle openPrivateFolder(const QString &path, QString *untrusted)
{
    const QByteArray name = encoded(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno == ENOENT) {
        // The folders above it are ordinary ones (~/.cache, say); only the cache's is private.
        QDir().mkpath(QFileInfo(path).absolutePath());
        ::mkdir(name.constData(), 0700);
    }
    // A link to the folder is followed (a cache moved to another disk): what is checked below is
    // the folder the descriptor names, and every later use goes through that descriptor.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return noHandle;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return noHandle;
    }
    if (st.st_uid != geteuid())
        *untrusted = QStringLiteral("it belongs to another user");
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        *untrusted = QStringLiteral("others may write to it");
    if (!untrusted->isEmpty()) {
        ::close(fd);
        return noHandle;
    }
    return fd;
}

Handle openEntryFile(Handle folder, const QString &name, qint64 *size)
{
    const int fd = ::openat(fdOf(folder), encoded(name).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return noHandle;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !isOwnRegularFile(st)) {
        ::close(fd);
        return noHandle;
    }
    *size = qint64(st.st_size);
    return fd;
}

qint64 entryFileSize(Handle folder, const QString &name)
{
    struct stat st;
    if (::fstatat(fdOf(folder), encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !isOwnRegularFile(st))
        return -1;
    return qint64(st.st_size);
}

Handle createPrivate(Handle folder, const QString &name, int *error)
{
    // O_EXCL makes a new file or fails: it never opens what is already there, a link included.
    const int fd = ::openat(fdOf(folder), encoded(name).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        *error = errno;
    return fd;
}

int commit(Handle folder, const QString &temporary, const QString &name, Handle file)
{
    // Renamed over whatever has the name, a link included, which is replaced, not followed.
    if (::close(fdOf(file)) != 0 || ::renameat(fdOf(folder), encoded(temporary).constData(),
                                               fdOf(folder), encoded(name).constData()) != 0) {
        const int error = errno;
        ::unlinkat(fdOf(folder), encoded(temporary).constData(), 0);
        return error;
    }
    return 0;
}

void remove(Handle folder, const QString &name)
{
    ::unlinkat(fdOf(folder), encoded(name).constData(), 0);
}

qint64 freeBytes(Handle folder, const QString &)
{
    struct statvfs disk;
    if (::fstatvfs(fdOf(folder), &disk) != 0)
        return 0;
    return qint64(disk.f_bavail) * qint64(disk.f_frsize);
}

std::unique_ptr<QFile> reader(Handle file)
{
    auto qfile = std::make_unique<QFile>();
    if (!qfile->open(fdOf(file), QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(fdOf(file));
        return nullptr;
    }
    return qfile;
}

} // namespace cacheio
