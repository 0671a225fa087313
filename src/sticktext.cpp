/*
 * Turns a POSIX errno from a failed stick write into a StickRefusal and into user text.
 * stickRefusal sorts the errno, stickWriteFailedText builds a full message around it, and
 * stickRefusalNote builds a bracketed note. Both texts share the cause() strings.
 */
#include "sticktext.h"

#include "fetchtext.h"

#include <cerrno>

StickRefusal stickRefusal(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return StickRefusal::NoSpace;
    case EFBIG:
        return StickRefusal::TooLarge;
    case EROFS:
    case EACCES:
    case EPERM:
        return StickRefusal::ReadOnly;
    case EIO:
    case ENODEV:
    case ENXIO:
    case ENOENT:   // the folder is gone
    case ESTALE:   //
    case ENOTCONN: // the program behind a FUSE stick is gone
        return StickRefusal::Gone;
    default:
        return StickRefusal::Other;
    }
}

namespace {
QString cause(StickRefusal refusal)
{
    switch (refusal) {
    case StickRefusal::NoSpace:
        return QStringLiteral("U盘空间不足");
    case StickRefusal::TooLarge:
        return QStringLiteral("文件超过U盘文件系统允许的大小");
    case StickRefusal::ReadOnly:
        return QStringLiteral("U盘是只读的");
    case StickRefusal::Gone:
        return QStringLiteral("U盘已拔出或损坏");
    case StickRefusal::Other:
        break;
    }
    return QString();
}
} // namespace

QString stickWriteFailedText(const QString &path, int error)
{
    const StickRefusal refusal = stickRefusal(error);
    // Unrecognised errnos, and 0, get the generic cannot-save text instead of a cause.
    if (refusal == StickRefusal::Other)
        return cannotSaveText(path);
    QString detail;
    if (refusal == StickRefusal::TooLarge)
        detail = QStringLiteral("（FAT32 每个文件最多 4 GiB，exFAT 或 NTFS 可以保存更大的文件）");
    else if (refusal == StickRefusal::ReadOnly)
        detail = QStringLiteral("（写保护或只读挂载）");
    // For example, EFBIG gives the size cause, the FAT32 hint and then the path. NoSpace and Gone
    // get no detail.
    return cause(refusal) + detail + QStringLiteral("，无法写入文件：") + path;
}

QString stickRefusalNote(int error)
{
    const QString text = cause(stickRefusal(error));
    // Other has an empty cause, so the note is empty rather than bare brackets.
    return text.isEmpty() ? text : QStringLiteral("（") + text + QStringLiteral("）");
}
