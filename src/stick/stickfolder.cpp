/*
 * Wraps one opened folder handle on the stick and answers queries through stickio calls made
 * relative to it. Queries on a folder that failed to open give empty or zero answers, while the
 * syncs return the open's error. StickListing indexes one snapshot of names both exactly and by
 * the stick's name key, so several lookups share one listing.
 */
#include "stickfolder.h"

#include "sticknames.h"

#include <QDir>

StickFolder::StickFolder(const QString &path) : folderPath(path)
{
    // The folder itself may be reached through a link (a mount point under /media is often
    // one); below it, nothing is.
    handle = stickio::openFolder(path, &openErrno);
}

StickFolder::~StickFolder()
{
    if (isOpen())
        stickio::close(handle);
}

QString StickFolder::filePath(const QString &name) const
{
    return QDir::toNativeSeparators(folderPath + QLatin1Char('/') + name);
}

QStringList StickFolder::names() const
{
    return isOpen() ? stickio::names(handle) : QStringList();
}

StickListing::StickListing(const QStringList &names)
{
    for (const QString &name : names) {
        exact.insert(name);
        const QString key = stickNameKey(name);
        // Only the first name listed with a key is kept, so names that share a key resolve to the
        // earlier one.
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
    // Empty when no listed name shares the key.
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
    stickio::FileInfo info;
    if (!isOpen() || stickio::statAt(handle, name, &info) != 0 ||
        info.type != stickio::FileInfo::Type::Regular)
        return 0;
    return info.allocatedBytes;
}

std::optional<QByteArray> StickFolder::readFile(const QString &name, qint64 maxBytes) const
{
    int error = 0;
    const stickio::Handle in =
        isOpen() ? stickio::openToRead(handle, name, false, &error) : stickio::noHandle;
    if (in == stickio::noHandle)
        return std::nullopt;
    stickio::FileInfo info;
    std::optional<QByteArray> bytes;
    // If stat fails the file is read anyway; a file over maxBytes yields an empty array, not
    // nullopt.
    if (stickio::stat(in, &info) == 0 && info.stamp.size > maxBytes) {
        bytes = QByteArray();
    } else {
        QByteArray read;
        char buffer[64 * 1024];
        for (;;) {
            // Each read continues at the bytes gathered so far; 0 marks the end and yields them, a
            // negative result leaves nullopt.
            const qint64 n = stickio::readAt(in, buffer, sizeof buffer, read.size(), &error);
            if (n <= 0) {
                if (n == 0)
                    bytes = read;
                break;
            }
            read.append(buffer, n);
        }
    }
    stickio::close(in);
    return bytes;
}

StickFileSystem StickFolder::fileSystem() const
{
    return isOpen() ? stickio::fileSystem(handle, folderPath) : StickFileSystem();
}

int StickFolder::syncFolder() const
{
    // An unopened folder returns its open error, so the caller never sees 0 for a sync that did
    // not happen.
    if (!isOpen())
        return openErrno;
    return stickio::syncFolder(handle);
}

int StickFolder::syncFileSystem() const
{
    if (!isOpen())
        return openErrno;
    return stickio::syncFileSystem(handle);
}
