#pragma once

#include "stickio.h"
#include "sticklimits.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The names of a folder at one moment, looked up the way the stick tells names apart.
class StickListing
{
public:
    explicit StickListing(const QStringList &names);
    // The name under which the folder holds `name` or a name that differs from it only in
    // letter case (the exact name first): FAT, exFAT and NTFS as Windows uses them do not tell
    // "System.IMG" and "system.img" apart, and even where the file system does, the stick must
    // not end up holding both. Empty when there is none.
    QString storedName(const QString &name) const;

private:
    QSet<QString> exact;
    QHash<QString, QString> byKey; // the stick's name key -> the first name listed with it
};

// The folder on the stick that a run writes into, opened once. Every open, create, rename and
// removal of a file of the run is made relative to this handle, and the last part of every
// name is opened without following a symbolic link: whatever another process renames or links
// meanwhile, nothing outside the folder is read as one of its files or written.
//
// Names given to it are single names in the folder (no "/"). Any thread may use a const
// StickFolder; the handle is closed when the object goes.
class StickFolder
{
public:
    explicit StickFolder(const QString &path);
    ~StickFolder();
    StickFolder(const StickFolder &) = delete;
    StickFolder &operator=(const StickFolder &) = delete;

    bool isOpen() const { return handle != stickio::noHandle; }
    // The system's error of the failed open; 0 when open.
    int openError() const { return openErrno; }
    stickio::Handle descriptor() const { return handle; }
    // The path a text names for a file of the folder.
    QString filePath(const QString &name) const;

    // Every name in the folder.
    QStringList names() const;
    // The folder's names as they are now, to look several up in one listing.
    StickListing listing() const;
    // listing().storedName(name).
    QString storedName(const QString &name) const;
    // The bytes an entry takes on the stick, rounded up to whole clusters (0 when there is no
    // such entry; a symbolic link is counted as nothing).
    qint64 allocatedBytes(const QString &name) const;
    // The bytes of the regular file name; nothing when it cannot be opened or read. A file
    // larger than maxBytes is not read into memory: its bytes come back empty.
    std::optional<QByteArray> readFile(const QString &name, qint64 maxBytes) const;

    // What the stick's file system is and has free; kind Other and unknown room when the
    // system will not say.
    StickFileSystem fileSystem() const;

    // Writes the folder's own entries to the device: 0, or the system's error.
    int syncFolder() const;
    // Writes everything of the stick's file system still in memory to the device, the folder
    // included: 0, or the system's error.
    int syncFileSystem() const;

private:
    QString folderPath;
    stickio::Handle handle = stickio::noHandle;
    int openErrno = 0;
};
