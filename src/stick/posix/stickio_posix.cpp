#include "posixstat.h"
#include "stickio.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace stickio {
namespace {
int fdOf(Handle handle)
{
    return int(handle);
}

QByteArray encoded(const QString &name)
{
    return QFile::encodeName(name);
}

// An errno, or 0 when the call succeeded.
int result(int returned)
{
    return returned == 0 ? 0 : errno;
}

void describe(const struct stat &st, FileInfo *info)
{
    info->type = S_ISREG(st.st_mode)   ? FileInfo::Type::Regular
                 : S_ISDIR(st.st_mode) ? FileInfo::Type::Directory
                                       : FileInfo::Type::Other;
    info->identity = identityOf(st);
    info->stamp = stampOf(st);
    info->allocatedBytes = qint64(st.st_blocks) * 512;
}
} // namespace

ErrorKind kindOf(int systemError)
{
    switch (systemError) {
    case EEXIST:
        return ErrorKind::Exists;
    case EINVAL:
        return ErrorKind::Invalid;
    case ENOSPC:
    case EDQUOT:
        return ErrorKind::NoSpace;
    case EFBIG:
        return ErrorKind::TooLarge;
    case EROFS:
    case EACCES:
    case EPERM:
        return ErrorKind::ReadOnly;
    case EIO:
    case ENODEV:
    case ENXIO:
    case ENOENT:   // the folder is gone
    case ESTALE:   //
    case ENOTCONN: // the program behind a FUSE stick is gone
        return ErrorKind::Gone;
    case ENOMEM:
        return ErrorKind::NoMemory;
    case ENOTDIR:
        return ErrorKind::NotFolder;
    case EISDIR:
        return ErrorKind::IsFolder;
    case EBADF:
        return ErrorKind::BadHandle;
    default:
        return ErrorKind::Other;
    }
}

int ownError(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::Exists:
        return EEXIST;
    case ErrorKind::Invalid:
        return EINVAL;
    case ErrorKind::NoSpace:
        return ENOSPC;
    case ErrorKind::TooLarge:
        return EFBIG;
    case ErrorKind::ReadOnly:
        return EROFS;
    case ErrorKind::Gone:
        return ESTALE;
    case ErrorKind::NoMemory:
        return ENOMEM;
    case ErrorKind::NotFolder:
        return ENOTDIR;
    case ErrorKind::IsFolder:
        return EISDIR;
    case ErrorKind::BadHandle:
        return EBADF;
    case ErrorKind::Other:
        break;
    }
    return EIO;
}

QString errorText(int systemError)
{
    char buffer[256];
    return QString::fromLocal8Bit(::strerror_r(systemError, buffer, sizeof buffer));
}

Handle openFolder(const QString &path, int *error)
{
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        *error = errno;
    return fd;
}

int close(Handle handle)
{
    // EINTR leaves the descriptor closed on Linux: nothing was lost then.
    return ::close(fdOf(handle)) == 0 || errno == EINTR ? 0 : errno;
}

Handle createNew(Handle folder, const QString &name, int *error)
{
    const int fd = ::openat(fdOf(folder), encoded(name).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        *error = errno;
    return fd;
}

int writeAll(Handle file, const char *data, qint64 length)
{
    for (qint64 done = 0; done < length;) {
        const ssize_t n = ::write(fdOf(file), data + done, size_t(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += n;
    }
    return 0;
}

int truncate(Handle file)
{
    // Truncating waits for pages still under write-back, so nothing of the old body can land
    // on the stick after the new one has started.
    if (::ftruncate(fdOf(file), 0) != 0 || ::lseek(fdOf(file), 0, SEEK_SET) != 0)
        return errno;
    return 0;
}

namespace {
// sync_file_range, repeated when a signal interrupts it. 0, or the errno.
int syncRange(Handle file, qint64 from, qint64 length, unsigned int flags)
{
    for (;;) {
        if (::sync_file_range(fdOf(file), from, length, flags) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}
} // namespace

int startWriteBack(Handle file, qint64 from, qint64 length)
{
    return syncRange(file, from, length, SYNC_FILE_RANGE_WRITE);
}

int waitWriteBack(Handle file, qint64 from, qint64 length)
{
    return syncRange(file, from, length,
                     SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                         SYNC_FILE_RANGE_WAIT_AFTER);
}

bool writeBackUnsupported(int systemError)
{
    return systemError == EINVAL || systemError == ESPIPE || systemError == ENOSYS ||
           systemError == EOPNOTSUPP;
}

qint64 waitPieceBytes()
{
    return 1024 * 1024;
}

int syncData(Handle file)
{
    return result(::fdatasync(fdOf(file)));
}

int syncFile(Handle file)
{
    return result(::fsync(fdOf(file)));
}

void dropCached(Handle file, qint64 from, qint64 length)
{
    ::posix_fadvise(fdOf(file), from, length, POSIX_FADV_DONTNEED);
}

int renameOver(Handle folder, const QString &from, const QString &to, Handle)
{
    // Over the name itself: a symbolic link there is replaced, never followed.
    return result(
        ::renameat(fdOf(folder), encoded(from).constData(), fdOf(folder), encoded(to).constData()));
}

void discard(Handle folder, const QString &name, Handle file)
{
    ::close(fdOf(file));
    ::unlinkat(fdOf(folder), encoded(name).constData(), 0);
}

int syncFolder(Handle folder)
{
    return result(::fsync(fdOf(folder)));
}

int syncFileSystem(Handle folder)
{
    if (::syncfs(fdOf(folder)) != 0)
        return errno;
    return syncFolder(folder);
}

int stat(Handle handle, FileInfo *info)
{
    struct stat st;
    if (::fstat(fdOf(handle), &st) != 0)
        return errno;
    describe(st, info);
    return 0;
}

int statAt(Handle folder, const QString &name, FileInfo *info)
{
    struct stat st;
    if (::fstatat(fdOf(folder), encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    describe(st, info);
    return 0;
}

Handle openToRead(Handle folder, const QString &name, bool uncached, int *error)
{
    const int fd = ::openat(fdOf(folder), encoded(name).constData(),
                            O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (uncached ? O_DIRECT : 0));
    if (fd < 0)
        *error = errno;
    return fd;
}

qint64 readAt(Handle file, char *buffer, qint64 length, qint64 offset, int *error)
{
    for (;;) {
        const ssize_t n = ::pread(fdOf(file), buffer, size_t(length), offset);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            *error = errno;
            return -1;
        }
    }
}

Handle stopUncached(Handle file, int *error)
{
    const int flags = ::fcntl(fdOf(file), F_GETFL);
    if (flags < 0 || ::fcntl(fdOf(file), F_SETFL, flags & ~O_DIRECT) != 0) {
        *error = errno;
        return noHandle;
    }
    return file;
}

QStringList names(Handle folder)
{
    QStringList found;
    // A descriptor of its own: the listing moves its position, and closedir closes it.
    const int listing = ::openat(fdOf(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return found;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            found << name;
    }
    ::closedir(dir);
    return found;
}

StickFileSystem fileSystem(Handle handle, const QString &)
{
    StickFileSystem fs;
    struct statfs info;
    if (::fstatfs(fdOf(handle), &info) != 0)
        return fs;
    fs.kind = fileSystemKind(qint64(info.f_type));
    if (info.f_bsize > 0)
        fs.clusterBytes = qint64(info.f_bsize);
    // The counts are in fragments where the file system has them.
    const qint64 unit = info.f_frsize > 0 ? qint64(info.f_frsize) : qint64(info.f_bsize);
    fs.freeBytes = qint64(info.f_bavail) * unit;
    return fs;
}

Handle hold(Handle, Handle folder, const QString &name)
{
    // A path descriptor keeps the file's inode in memory, so its number is neither given to
    // another file on ext4 nor made up anew as FAT does for an inode read back in; and its
    // close writes nothing, so it costs the stick nothing.
    const int fd =
        ::openat(fdOf(folder), encoded(name).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    return fd < 0 ? noHandle : fd;
}

bool removeHeld(Handle, Handle folder, const QString &name)
{
    return ::unlinkat(fdOf(folder), encoded(name).constData(), 0) == 0;
}

int maxHolds()
{
    // Half of the descriptors the process may open: the run needs the others to write.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 512;
    return int(qMin<rlim_t>(limit.rlim_cur / 2, 1 << 20));
}

} // namespace stickio
