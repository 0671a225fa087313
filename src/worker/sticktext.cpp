/*
 * Maps errno values onto a few refusal kinds and builds the user's texts from them. A kind with a
 * known cause gets a sentence naming the cause and the path; Other, whose cause is empty, falls
 * back to the general save and write texts of fetchtext.h.
 */
#include "sticktext.h"

#include "fetchtext.h"

#include <QCoreApplication>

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
// The translation context of the texts below.
class StickText
{
    Q_DECLARE_TR_FUNCTIONS(StickText)
};

// Other yields an empty text, which stickRefusalNote passes on as "nothing to add".
QString cause(StickRefusal refusal)
{
    switch (refusal) {
    case StickRefusal::NoSpace:
        return StickText::tr("U盘空间不足");
    case StickRefusal::TooLarge:
        return StickText::tr("文件超过U盘文件系统允许的大小");
    case StickRefusal::ReadOnly:
        return StickText::tr("U盘是只读的");
    case StickRefusal::Gone:
        return StickText::tr("U盘已拔出或损坏");
    case StickRefusal::Other:
        break;
    }
    return QString();
}
} // namespace

QString stickWriteFailedText(const QString &path, int error)
{
    const StickRefusal refusal = stickRefusal(error);
    if (refusal == StickRefusal::Other)
        return cannotSaveText(path);
    QString detail;
    // Only TooLarge and ReadOnly add a hint: EFBIG gives the size cause, the FAT32 hint, then the
    // path; NoSpace and Gone leave %2 empty.
    if (refusal == StickRefusal::TooLarge)
        detail = StickText::tr("（FAT32 每个文件最多 4 GiB，exFAT 或 NTFS 可以保存更大的文件）");
    else if (refusal == StickRefusal::ReadOnly)
        detail = StickText::tr("（写保护或只读挂载）");
    return StickText::tr("%1%2，无法写入文件：%3").arg(cause(refusal), detail, path);
}

QString stickFailureText(const StickFailure &failure)
{
    switch (failure.what) {
    case StickFailure::What::Create:
        // A Create with an unknown error gets the cannot-write text; a known refusal falls through
        // to the shared refusal text, as every Write does.
        if (stickRefusal(failure.error) == StickRefusal::Other)
            return cannotWriteText(failure.path);
        break;
    case StickFailure::What::Write:
        break;
    case StickFailure::What::Mismatch:
        return stickMismatchText(failure.path);
    case StickFailure::What::Unreadable:
        return stickUnreadableText(failure.path);
    }
    return stickWriteFailedText(failure.path, failure.error);
}

QString stickRefusalNote(int error)
{
    const QString text = cause(stickRefusal(error));
    // Empty stays empty, so a caller can append the note without leaving empty brackets.
    return text.isEmpty() ? text : StickText::tr("（%1）").arg(text);
}
