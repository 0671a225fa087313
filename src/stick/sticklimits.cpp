/*
 * Turns what the platform layer reports about a folder's file system into a StickFileSystem's kind
 * and drive, and checks planned files and names against it. Each check returns a StickLimitProblem
 * built by problem(), or an empty one meaning no problem, which callers tell apart with refused().
 * The room checks round sizes up with allocatedSize, so clusterBytes and freeBytes must be filled
 * in first; a freeBytes of -1 turns those checks off.
 */
#include "sticklimits.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>

namespace {
// The translation context of the texts below.
class StickLimits
{
    // Gives the class a static tr(), so readBackNote's text is translated under this context.
    Q_DECLARE_TR_FUNCTIONS(StickLimits)
};

// statfs's f_type of the file systems a stick comes with (linux/magic.h).
constexpr qint64 msdosMagic = 0x4d44;
constexpr qint64 exfatMagic = 0x2011BAB0;
constexpr qint64 ntfsMagic = 0x5346544e; // ntfs and ntfs3 alike
constexpr qint64 fuseMagic = 0x65735546;

// Fills every field except character, which only windowsNameProblem sets afterwards.
StickLimitProblem problem(StickLimitProblem::What what, const QString &name, qint64 needed = 0,
                          qint64 limit = 0)
{
    StickLimitProblem found;
    found.what = what;
    found.name = name;
    found.needed = needed;
    found.limit = limit;
    return found;
}

bool isDeviceName(const QString &localName)
{
    // Windows reserves the name with any extension, and in any case.
    const QString base = localName.section(QLatin1Char('.'), 0, 0).toUpper();
    static const QStringList plain{QStringLiteral("CON"), QStringLiteral("PRN"),
                                   QStringLiteral("AUX"), QStringLiteral("NUL")};
    // Only the part before the first dot is compared, upper-cased: "nul.txt" and "Aux.tar.gz" both
    // count as reserved.
    if (plain.contains(base))
        return true;
    // Exactly one digit from 1 to 9 must follow: "COM1" is refused, while "COM0" and "COM10" pass.
    return base.size() == 4 &&
           (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))) &&
           base.at(3) >= QLatin1Char('1') && base.at(3) <= QLatin1Char('9');
}
} // namespace

StickFileSystem::Kind fileSystemKind(qint64 statfsType)
{
    // Only the low 32 bits are compared, so an f_type whose upper bits are set, as a sign-extended
    // value would be, still matches.
    switch (statfsType & 0xffffffffLL) {
    case msdosMagic:
        return StickFileSystem::Kind::Fat;
    case exfatMagic:
        return StickFileSystem::Kind::ExFat;
    case ntfsMagic:
        return StickFileSystem::Kind::Ntfs;
    case fuseMagic:
        return StickFileSystem::Kind::Fuse;
    default:
        return StickFileSystem::Kind::Other;
    }
}

StickFileSystem::Kind fileSystemKindNamed(const QString &name)
{
    const QString upper = name.toUpper();
    // Any name starting with FAT counts, so "FAT32" and "FAT16" both map to Fat.
    if (upper.startsWith(QLatin1String("FAT")))
        return StickFileSystem::Kind::Fat; // FAT, FAT12, FAT16, FAT32
    if (upper == QLatin1String("EXFAT"))
        return StickFileSystem::Kind::ExFat;
    if (upper == QLatin1String("NTFS"))
        return StickFileSystem::Kind::Ntfs;
    return StickFileSystem::Kind::Other;
}

StickFileSystem::Drive driveOfType(unsigned int driveType)
{
    switch (driveType) {
    case 4: // DRIVE_REMOTE
        return StickFileSystem::Drive::Network;
    case 5: // DRIVE_CDROM
        return StickFileSystem::Drive::Optical;
    default:
        return StickFileSystem::Drive::Local;
    }
}

qint64 maxNameCharsIn(const QString &folderPath, qint64 maxPathChars)
{
    // A file's path is the folder's, a separator (a drive's root ends in one already)
    // and the name; the nul that ends it counts.
    const bool endsInSeparator =
        folderPath.endsWith(QLatin1Char('/')) || folderPath.endsWith(QLatin1Char('\\'));
    // For example, "E:\data" has 7 characters and no trailing separator, so used is 9 and a name
    // may have 251 characters; "E:\" gives used 4 and 256.
    const qint64 used = folderPath.size() + (endsInSeparator ? 0 : 1) + 1;
    return std::max<qint64>(maxPathChars - used, 0);
}

qint64 allocatedSize(qint64 size, qint64 clusterBytes)
{
    // Empty files and unknown sizes (-1) take nothing, and an unknown cluster size leaves the size
    // as it is.
    if (size <= 0)
        return 0;
    if (clusterBytes <= 0)
        return size;
    // For example, 5000 bytes with 4096-byte clusters gives (5000 + 4095) / 4096 = 2 clusters,
    // which is 8192 bytes.
    return (size + clusterBytes - 1) / clusterBytes * clusterBytes;
}

StickLimitProblem entryRoomProblem(const QList<PlannedFile> &files, const StickFileSystem &fs)
{
    if (fs.freeBytes < 0)
        return {};
    // What the files written so far added to the stick, their old copies gone.
    qint64 added = 0;
    for (const PlannedFile &file : files) {
        // Files of unknown size are skipped here.
        if (file.size < 0)
            continue;
        const qint64 size = allocatedSize(file.size, fs.clusterBytes);
        // The old copy is still there while the new one is written.
        if (added + size > fs.freeBytes)
            return problem(StickLimitProblem::What::NoRoom, file.name, added + size, fs.freeBytes);
        // Once the new copy is whole the old one is freed, so only the difference stays counted,
        // and it may go negative. For example, with 10 MiB free, a file of 8 MiB replacing 6 MiB
        // peaks at 8 and leaves added at 2; a new 9 MiB file then needs 11 and is refused.
        added += size - file.replacedBytes;
    }
    return {};
}

StickLimitProblem fileRoomProblem(const QString &name, qint64 size, const StickFileSystem &fs)
{
    const qint64 needed = allocatedSize(size, fs.clusterBytes);
    // This compares with the room free right now, and counts no other file.
    if (fs.freeBytes < 0 || needed <= fs.freeBytes)
        return {};
    return problem(StickLimitProblem::What::NoRoom, name, needed, fs.freeBytes);
}

StickLimitProblem fileSizeProblem(const QString &name, qint64 size, const StickFileSystem &fs)
{
    const qint64 limit = fs.maxFileBytes();
    // The limit is -1 except on FAT, where a file of exactly 4294967295 bytes still passes.
    if (limit < 0 || size <= limit)
        return {};
    return problem(StickLimitProblem::What::FileTooLarge, name, size, limit);
}

StickLimitProblem windowsNameProblem(const QString &localName, const QString &shownName)
{
    using What = StickLimitProblem::What;
    static const QString refused = QStringLiteral("\"*:<>?\\|");
    // One scan checks both kinds, so the first offending character decides which problem is
    // reported.
    for (const QChar c : localName) {
        if (c.unicode() < 0x20)
            return problem(What::ControlCharacter, shownName);
        if (refused.contains(c)) {
            StickLimitProblem found = problem(What::RefusedCharacter, shownName);
            found.character = c;
            return found;
        }
    }
    if (localName.endsWith(QLatin1Char('.')) || localName.endsWith(QLatin1Char(' ')))
        return problem(What::TrailingDotOrSpace, shownName);
    if (isDeviceName(localName))
        return problem(What::DeviceName, shownName);
    return {};
}

StickLimitProblem driveProblem(const StickFileSystem &fs)
{
    switch (fs.drive) {
    case StickFileSystem::Drive::Network:
        return problem(StickLimitProblem::What::NetworkDrive, QString());
    case StickFileSystem::Drive::Optical:
        return problem(StickLimitProblem::What::OpticalDrive, QString());
    case StickFileSystem::Drive::Local:
        break;
    }
    return {};
}

StickLimitProblem pathLengthProblem(const QString &localName, const QString &shownName,
                                    const StickFileSystem &fs)
{
    // The reported limit is 259, the longest path without its nul, not the room left for the name.
    if (fs.maxNameChars < 0 || localName.size() <= fs.maxNameChars)
        return {};
    return problem(StickLimitProblem::What::PathTooLong, shownName, 0, windowsMaxPath - 1);
}

QString readBackNote(const StickFileSystem &fs)
{
    if (!fs.isFuse())
        return QString();
    return StickLimits::tr("此U盘经 FUSE 程序（如 exfat-fuse、ntfs-3g）读写：读回校验核对的是该程序"
                           "交回的内容，可能来自它的缓存，而不一定是U盘本身");
}
