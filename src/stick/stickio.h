#pragma once

#include "sticklimits.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Which file a name or a handle stands for: on POSIX its device and inode, on Windows its
// volume's serial number and its file index.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    bool known = false;

    bool operator==(const FileIdentity &other) const
    {
        return known && other.known && device == other.device && inode == other.inode;
    }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};

// A file's size and change time: any write, truncation or change of its attributes by another
// program moves the change time, which the program cannot set back.
struct FileStamp
{
    qint64 size = -1;
    qint64 changeSeconds = 0;
    qint64 changeNanoseconds = 0;
    bool known = false;

    bool operator==(const FileStamp &other) const
    {
        return known && other.known && size == other.size && changeSeconds == other.changeSeconds &&
               changeNanoseconds == other.changeNanoseconds;
    }
    bool operator!=(const FileStamp &other) const { return !(*this == other); }
};

// The system calls the stick's classes are made of, one small layer a platform: posix/ holds
// the POSIX side (descriptors, openat and its kin, sync_file_range, O_DIRECT), win32/ the
// Windows side (handles, NtCreateFile relative to the folder's handle, FlushFileBuffers,
// FILE_FLAG_NO_BUFFERING). What is decided from their answers (pacing, the read-back's proof,
// what may be deleted) stays in the shared classes.
//
// Error numbers are the system's own: errno on POSIX, GetLastError()'s codes on Windows. Shared
// code asks what an error means with kindOf(), and makes a cause of kabrino's own with
// ownError(); the texts keep the system's own words. Every call may be made from any thread.
namespace stickio {

// A descriptor on POSIX, a HANDLE on Windows.
using Handle = qintptr;
constexpr Handle noHandle = -1;

// What an error number means for the run.
enum class ErrorKind
{
    Other,
    Exists,    // the name is taken (EEXIST)
    Invalid,   // refused as asked: an uncached read the file system does not do (EINVAL)
    NoSpace,   // ENOSPC, EDQUOT
    TooLarge,  // EFBIG: more than one file may hold on this file system
    ReadOnly,  // EROFS, EACCES, EPERM: write-protected, mounted read-only, or not ours to write
    Gone,      // EIO, ENODEV, ENXIO, ENOENT, ESTALE, ENOTCONN: pulled out, broken, or the folder
               // or the file under a name is gone
    NoMemory,  // ENOMEM
    NotFolder, // ENOTDIR: the folder chosen is a plain file, or lies below one
    IsFolder,  // EISDIR
    BadHandle  // EBADF
};
ErrorKind kindOf(int systemError);
// The platform's error number for a cause kabrino finds itself (Gone: the name no longer leads
// to the file, ESTALE).
int ownError(ErrorKind kind);
// The system's own words for an error number.
QString errorText(int systemError);

// The folder at path, which may itself be reached through a link; noHandle with *error.
Handle openFolder(const QString &path, int *error);
// 0, or the error of the close (a file system that writes on close what its sync did not).
int close(Handle handle);

// Creates name in folder for writing, only when no entry has that name (never through a
// link); noHandle with *error (kind Exists when the name is taken).
Handle createNew(Handle folder, const QString &name, int *error);
// Writes all of it at the file's position; 0 or the error (a write that takes nothing is a full
// stick that did not say so).
int writeAll(Handle file, const char *data, qint64 length);
// Empties the file and writes from its start again.
int truncate(Handle file);

// The write-back of what was written. startWriteBack hands a range to the stick without
// waiting; waitWriteBack returns once the range is on it. Where a file system cannot write back
// part of a file, both fail with an error writeBackUnsupported() knows: pacing is off there, and
// nothing is wrong with the stick.
int startWriteBack(Handle file, qint64 from, qint64 length);
int waitWriteBack(Handle file, qint64 from, qint64 length);
bool writeBackUnsupported(int systemError);
// The piece a wait goes in, the cancel token read between pieces: 1 MiB where a range can be
// waited for, a whole step where only the whole file can (Windows' FlushFileBuffers).
qint64 waitPieceBytes();

// The file's data on the stick (fdatasync); the data and the file's own entry (fsync).
int syncData(Handle file);
int syncFile(Handle file);
// The file's clean pages leave the system's cache, so that a read gets the stick's bytes.
void dropCached(Handle file, qint64 from, qint64 length);

// Renames `from` over `to` in folder, replacing whatever `to` is without following it; file is
// `from` open for writing (Windows renames through it).
int renameOver(Handle folder, const QString &from, const QString &to, Handle file);
// Closes file, the temporary `name` in folder, and removes it.
void discard(Handle folder, const QString &name, Handle file);
// The folder's own entries on the device; everything of its file system still in memory.
int syncFolder(Handle folder);
int syncFileSystem(Handle folder);

struct FileInfo
{
    enum class Type
    {
        Regular,
        Directory,
        Other // a link, a device, a pipe
    };
    Type type = Type::Other;
    FileIdentity identity;
    FileStamp stamp;
    qint64 allocatedBytes = 0; // what it takes on the stick, in whole clusters
};
int stat(Handle handle, FileInfo *info);
// name in folder itself: a link is described, not followed.
int statAt(Handle folder, const QString &name, FileInfo *info);

// Opens name in folder for reading, never through a link. uncached: past the system's cache
// (O_DIRECT, FILE_FLAG_NO_BUFFERING): offsets, lengths and buffers in whole readAlignment
// blocks then. A file system that refuses that fails with kind Invalid.
Handle openToRead(Handle folder, const QString &name, bool uncached, int *error);
// Reads at offset; the count (0 at the end), or -1 with *error. An uncached read that the file
// system refuses only at the read fails with kind Invalid.
qint64 readAt(Handle file, char *buffer, qint64 length, qint64 offset, int *error);
// A handle that reads the same file through the cache, in place of file (which it closes,
// or is itself); noHandle with *error where none can be had.
Handle stopUncached(Handle file, int *error);

// Every name in the folder.
QStringList names(Handle folder);
// What the folder's file system is and has free; path is the folder's (Windows finds the
// drive's kind and room by it).
StickFileSystem fileSystem(Handle handle, const QString &path);

// A hold on the file open as file, which is name in folder: a handle that keeps the very file
// until it is closed, and keeps other programs from changing it where the system can (Windows:
// no writers, no deleters). noHandle when none can be made.
Handle hold(Handle file, Handle folder, const QString &name);
// Removes the file held by hold, which is name in folder.
bool removeHeld(Handle held, Handle folder, const QString &name);
// How many holds may exist at once.
int maxHolds();

} // namespace stickio
