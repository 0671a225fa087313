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
// The cause alone, in brackets, to follow a text of its own ("（U盘是只读的）"); empty when the
// error says nothing a user can act on.
QString stickRefusalNote(int error);
