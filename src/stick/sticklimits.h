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
    // Where the folder is: a stick's file system is local; a network share or a CD is no stick.
    enum class Drive
    {
        Local,
        Network,
        Optical
    };
    Kind kind = Kind::Other;
    qint64 clusterBytes = 4096; // the unit a file's bytes are allocated in
    qint64 freeBytes = -1;      // what an ordinary user may still write; -1 when not known
    Drive drive = Drive::Local;
    // The folder is on Windows, which refuses its names on every file system.
    bool onWindows = false;
    // The longest name a file of the folder may have for its whole path to stay within what
    // programs open by a plain path (Windows' MAX_PATH); -1 for no such limit.
    qint64 maxNameChars = -1;

    // Names Windows refuses are refused (FAT, exFAT and NTFS, and what runs on FUSE, which
    // in practice is exFAT or NTFS; on Windows, every file system).
    bool windowsNames() const { return onWindows || kind != Kind::Other; }
    // The largest file the file system holds, or -1 for no limit worth checking.
    qint64 maxFileBytes() const { return kind == Kind::Fat ? fat32MaxFileBytes : -1; }
    bool isFuse() const { return kind == Kind::Fuse; }

    static constexpr qint64 fat32MaxFileBytes = 4294967295LL;
};

// The kind of file system from statfs's f_type.
StickFileSystem::Kind fileSystemKind(qint64 statfsType);
// The kind of file system from the name Windows gives it ("FAT32", "exFAT", "NTFS", ...).
StickFileSystem::Kind fileSystemKindNamed(const QString &name);
// Where a folder is from GetDriveTypeW's answer (DRIVE_REMOTE 4, DRIVE_CDROM 5; the others
// are local).
StickFileSystem::Drive driveOfType(unsigned int driveType);

// Windows' MAX_PATH: 260 characters with the terminating nul.
constexpr qint64 windowsMaxPath = 260;
// The longest name a file in the folder at folderPath may have so that the folder's path, a
// separator and the name stay within maxPathChars characters (UTF-16 code units, as Windows
// counts them); at least 0.
qint64 maxNameCharsIn(const QString &folderPath, qint64 maxPathChars);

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
        DeviceName,         // or a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9)
        PathTooLong,        // the folder's path and the name are longer than limit characters
        NetworkDrive,       // the folder is on a network share: no stick
        OpticalDrive        // the folder is on a CD or DVD: no stick
    };
    What what = What::None;
    QString name;      // the file as the catalogue gives it
    qint64 needed = 0; // NoRoom: what writing the file takes at its peak; FileTooLarge: its size
    qint64 limit = 0;  // NoRoom: what the stick has free; FileTooLarge: its largest file;
                       // PathTooLong: the longest path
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

// Why the folder is no stick (a network share, a CD), or no problem.
StickLimitProblem driveProblem(const StickFileSystem &fs);
// Why the name is too long for the folder's path (fs.maxNameChars), or no problem.
StickLimitProblem pathLengthProblem(const QString &localName, const QString &shownName,
                                    const StickFileSystem &fs);

// The line that follows the success on a stick whose file system runs in a program of its own
// (FUSE): the read-back reads what that program hands back, which may come from its own cache
// rather than the device. Empty for every other stick.
QString readBackNote(const StickFileSystem &fs);
