#include "stickfolder.h"

#include "sticknames.h"

#include <QFile>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

StickFolder::StickFolder(const QString &path) : folderPath(path)
{
    // The folder itself may be reached through a link (a mount point under /media is often
    // one); below it, nothing is.
    fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        openErrno = errno;
}

StickFolder::~StickFolder()
{
    if (fd >= 0)
        ::close(fd);
}

QString StickFolder::filePath(const QString &name) const
{
    return folderPath + QLatin1Char('/') + name;
}

QStringList StickFolder::names() const
{
    QStringList found;
    if (fd < 0)
        return found;
    // A descriptor of its own: the listing moves its position, and closedir closes it.
    const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

StickListing::StickListing(const QStringList &names)
{
    for (const QString &name : names) {
        exact.insert(name);
        const QString key = stickNameKey(name);
        if (!byKey.contains(key))
            byKey.insert(key, name);
    }
}

QString StickListing::storedName(const QString &name) const
{
    // From the listing, not a lookup: a file system that ignores case finds "System.IMG" under
    // "system.img" too, and the name the stick keeps is the one it has.
    if (exact.contains(name))
        return name;
    return byKey.value(stickNameKey(name));
}

StickListing StickFolder::listing() const
{
    return StickListing(names());
}

QString StickFolder::storedName(const QString &name) const
{
    return listing().storedName(name);
}

qint64 StickFolder::allocatedBytes(const QString &name) const
{
    struct stat info;
    if (fd < 0 ||
        ::fstatat(fd, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
        return 0;
    return qint64(info.st_blocks) * 512;
}

std::optional<QByteArray> StickFolder::readFile(const QString &name, qint64 maxBytes) const
{
    QFile file;
    const int in = fd < 0 ? -1
                          : ::openat(fd, QFile::encodeName(name).constData(),
                                     O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0 || !file.open(in, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (in >= 0)
            ::close(in);
        return std::nullopt;
    }
    if (file.size() > maxBytes)
        return QByteArray();
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

StickFileSystem StickFolder::fileSystem() const
{
    StickFileSystem fs;
    struct statfs info;
    if (fd < 0 || ::fstatfs(fd, &info) != 0)
        return fs;
    fs.kind = fileSystemKind(qint64(info.f_type));
    if (info.f_bsize > 0)
        fs.clusterBytes = qint64(info.f_bsize);
    // The counts are in fragments where the file system has them.
    const qint64 unit = info.f_frsize > 0 ? qint64(info.f_frsize) : qint64(info.f_bsize);
    fs.freeBytes = qint64(info.f_bavail) * unit;
    return fs;
}

int StickFolder::syncFolder() const
{
    if (fd < 0)
        return openErrno;
    return ::fsync(fd) == 0 ? 0 : errno;
}

int StickFolder::syncFileSystem() const
{
    if (fd < 0)
        return openErrno;
    if (::syncfs(fd) != 0)
        return errno;
    return syncFolder();
}
