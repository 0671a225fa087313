#pragma once

#include "stickio.h"

#include <QString>

#include <memory>

class QFile;

// The system calls of the download cache that differ between the platforms, one small layer a
// platform: posix/ holds the POSIX side (a folder made 0700 and trusted only when it is the
// user's alone, openat and its kin with O_NOFOLLOW and O_EXCL, fstatvfs), win32/ the Windows
// side (a folder under the user's local application data, private by its default ACL; ntdll's
// NtCreateFile relative to the folder's handle, never through a reparse point; a rename through
// the temporary's own handle; GetDiskFreeSpaceExW). What the cache decides (limits, eviction,
// records, which file is an entry) stays in downloadcache.cpp, the same on both.
//
// The calls both rooms make alike come from the stick's layer (stickio.h): close, writeAll,
// truncate, startWriteBack, discard (close a temporary and remove it) and names (a folder's
// listing). Handles are stickio's: a descriptor on POSIX, a HANDLE on Windows.
namespace cacheio {

using stickio::Handle;
using stickio::noHandle;

// "kabrino" in the user's cache location: ~/.cache/kabrino on Linux, the program's cache
// folder in %LOCALAPPDATA% on Windows.
QString defaultFolder();

// Opens the cache's folder, making it (and the folders above it) where it does not exist yet,
// private to the user; noHandle when it cannot be made or opened, or when it cannot be trusted
// (*untrusted then says why).
Handle openPrivateFolder(const QString &path, QString *untrusted);

// Opens name in folder for reading, never through a link, and only when it is a file an entry
// may be: the user's own regular file (a planted pipe does not block the open either). Its
// size goes to *size. noHandle otherwise.
Handle openEntryFile(Handle folder, const QString &name, qint64 *size);
// The size of name in folder when it is such a file (a link is looked at, not followed); -1
// otherwise.
qint64 entryFileSize(Handle folder, const QString &name);

// Creates name in folder for writing, private to the user, only when no entry has that name
// (never through a link); noHandle with *error (stickio::kindOf says Exists when it is taken).
Handle createPrivate(Handle folder, const QString &name, int *error);
// Puts the temporary open as file in place of name, replacing whatever name is without
// following it, and closes file. 0, or the error: the temporary is gone then.
int commit(Handle folder, const QString &temporary, const QString &name, Handle file);
// Removes name from folder (a link itself, never what it leads to).
void remove(Handle folder, const QString &name);

// The free bytes of the disk the folder is on that the user may take; path is the folder's
// (Windows asks by it). 0 when unknown.
qint64 freeBytes(Handle folder, const QString &path);

// A QFile that reads file from its current position and closes it; nullptr (file closed) when
// Qt cannot take it.
std::unique_ptr<QFile> reader(Handle file);

} // namespace cacheio
