#pragma once

#include <QString>

#include <QtGlobal>

// What the dialog shows of the sticks and of their removal, the same on every system.

// A mounted file system of a removable drive, as offered on the first page.
struct OfferedStick
{
    QString mountPoint; // the folder the path field takes
    QString label;
    QString device; // the system's name of it, shown when it has no label
    quint64 size = 0;
};

// Why a safe removal did not happen.
enum class RemovalRefusal
{
    Busy,          // a program has a file open on the stick
    NotAuthorised, // the user may not, or declined the password question
    Failed,
    StillMounted,  // a file system of the stick stays mounted after it was unmounted
    StillUnlocked, // an encrypted partition stays unlocked after it was locked
    Swapped        // the stick written to is not there any more: nothing was removed
};

// How a safe removal ended: done, or the step the system refused and its own words.
struct RemovalOutcome
{
    bool done = false;
    RemovalRefusal refusal = RemovalRefusal::Failed;
    QString detail; // the system's reason, shown on a line of its own
    QString holder; // what still holds the stick: where it is mounted, or the encrypted partition
};

// What the success box offers for the stick the run wrote to.
struct RemovalOffer
{
    bool removable = false; // the 安全移除U盘 button
    QString note;           // else, where there is something to say: why not from here
};
