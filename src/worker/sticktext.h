#pragma once

#include <QString>

// What the stick's refusal means for the user, from the system's error number, and the texts
// that say so. Pure.

enum class StickRefusal
{
    NoSpace,  // ENOSPC, EDQUOT
    TooLarge, // EFBIG: more than one file may hold on this file system
    ReadOnly, // EROFS, EACCES, EPERM: write-protected, mounted read-only, or not ours to write
    Gone,     // EIO, ENODEV, ENXIO, a folder that no longer exists: pulled out or broken
    Other
};

StickRefusal stickRefusal(int error);

// The whole text for a file the stick refused to take (create, write, sync or rename), naming
// the file; path is what the text shows.
QString stickWriteFailedText(const QString &path, int error);
// What the stick did to a file of the run, as the worker and the fetch report it; made into the
// user's text by stickFailureText() alone.
struct StickFailure
{
    enum class What
    {
        Create,    // the file's temporary could not be created
        Write,     // a write, sync or rename was refused (a sync of the whole stick, too)
        Mismatch,  // read back, it differs from what was written
        Unreadable // it cannot be read back
    };
    What what;
    QString path;  // the file (or the stick's folder) as the text shows it
    int error = 0; // the system's errno, where it gave one
};

QString stickFailureText(const StickFailure &failure);

// The cause alone, in brackets, to follow a text of its own ("（U盘是只读的）"); empty when the
// error says nothing a user can act on.
QString stickRefusalNote(int error);
