#pragma once

#include <QList>
#include <QString>

// What the stick's file system can hold, and the checks made against it before the first byte
// of an entry is downloaded. Pure: the figures come in, a problem (or none) goes out.

struct StickFileSystem
{
    enum class Kind
    {
        Fat,   // vfat or msdos: FAT12/16/32
        ExFat, // the kernel's exFAT driver
        Ntfs,  // the kernel's NTFS drivers
        Fuse,  // a file system in a program of its own: exfat-fuse and ntfs-3g on most desktops
        Other  // ext4, tmpfs, ...: a POSIX file system
    };
    Kind kind = Kind::Other;
    qint64 clusterBytes = 4096; // the unit a file's bytes are allocated in
    qint64 freeBytes = -1;      // what an ordinary user may still write; -1 when not known

    // Names Windows refuses are refused (FAT, exFAT and NTFS, and what runs on FUSE, which
    // in practice is exFAT or NTFS).
    bool windowsNames() const { return kind != Kind::Other; }
    // The largest file the file system holds, or -1 for no limit worth checking.
    qint64 maxFileBytes() const { return kind == Kind::Fat ? fat32MaxFileBytes : -1; }
    bool isFuse() const { return kind == Kind::Fuse; }

    static constexpr qint64 fat32MaxFileBytes = 4294967295LL;
};

// The kind of file system from statfs's f_type.
StickFileSystem::Kind fileSystemKind(qint64 statfsType);

// A size rounded up to whole clusters: what a file of that size takes.
qint64 allocatedSize(qint64 size, qint64 clusterBytes);

// Why the stick cannot take a file, as the checks below find it. Pure figures: the worker words
// them for the user.
struct StickLimitProblem
{
    enum class What
    {
        None,
        NoRoom,             // needed bytes are more than the free ones (limit)
        FileTooLarge,       // needed (the file's size) is over the largest file the stick holds
        ControlCharacter,   // Windows refuses the name: a control character,
        RefusedCharacter,   // one of " * : < > ? \ | (character),
        TrailingDotOrSpace, // a dot or space at its end,
        DeviceName          // or a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9)
    };
    What what = What::None;
    QString name;      // the file as the catalogue gives it
    qint64 needed = 0; // NoRoom: what writing the file takes at its peak; FileTooLarge: its size
    qint64 limit = 0;  // NoRoom: what the stick has free; FileTooLarge: its largest file
    QChar character;   // RefusedCharacter

    bool refused() const { return what != What::None; }
};

// One file the entry writes, in the order it is written.
struct PlannedFile
{
    QString name;             // as the catalogue gives it, for the text
    qint64 size = -1;         // -1 when not known before its download
    qint64 replacedBytes = 0; // what the file it replaces takes now (0 for a new file)
};

// Why the entry cannot fit, or no problem. A file's old copy stays until its new one is whole,
// so while a file is written both take room: the check is made at the peak of every file. Files
// of unknown size are checked when their size is announced (fileRoomProblem).
StickLimitProblem entryRoomProblem(const QList<PlannedFile> &files, const StickFileSystem &fs);

// For one file whose size is known only now (a server's announced length): why it does not
// fit, or no problem. fs.freeBytes is what is free at this moment.
StickLimitProblem fileRoomProblem(const QString &name, qint64 size, const StickFileSystem &fs);

// FAT32's limit on the size of one file; no problem when the file fits.
StickLimitProblem fileSizeProblem(const QString &name, qint64 size, const StickFileSystem &fs);

// Why Windows (FAT, exFAT, NTFS) cannot store this single name (the problem names shownName,
// the name as the catalogue gives it), or no problem.
StickLimitProblem windowsNameProblem(const QString &localName, const QString &shownName);

// The line that follows the success on a stick whose file system runs in a program of its own
// (FUSE): the read-back reads what that program hands back, which may come from its own cache
// rather than the device. Empty for every other stick.
QString readBackNote(const StickFileSystem &fs);
