/*
 * Reads a written file back from the stick through UncachedFile and compares its SHA-256 with the
 * expected digest. The path overload opens the folder, hands off to the handle overload and closes
 * the folder afterwards. The handle overload clears ReadBackDetail and then fills in the identity,
 * bytes read, final stamp or errno. It reads piece by piece with progress and cancellation checks
 * and reports Match, Mismatch, Unreadable or Cancelled.
 */
#include "readback.h"

#include "readbackplan.h"
#include "sha256.h"
#include "uncachedread.h"

#include <QFileInfo>

ReadBackResult readBack(const QString &path, const QByteArray &expectedSha256,
                        const ReadBackProgress &progress, const CancelToken *cancel,
                        ReadBackDetail *detail)
{
    ReadBackDetail ignored;
    // Without a caller's detail, results go into a local that is thrown away, so the code below
    // can always write to found.
    ReadBackDetail &found = detail ? *detail : ignored;
    found = ReadBackDetail();
    const QFileInfo info(path);
    int error = 0;
    const stickio::Handle folder = stickio::openFolder(info.path(), &error);
    if (folder == stickio::noHandle) {
        found.error = error;
        return ReadBackResult::Unreadable;
    }
    const ReadBackResult result =
        readBack(folder, info.fileName(), expectedSha256, progress, cancel, detail);
    stickio::close(folder);
    return result;
}

ReadBackResult readBack(stickio::Handle folder, const QString &name,
                        const QByteArray &expectedSha256, const ReadBackProgress &progress,
                        const CancelToken *cancel, ReadBackDetail *detail)
{
    using namespace readbackplan;
    ReadBackDetail ignored;
    ReadBackDetail &found = detail ? *detail : ignored;
    found = ReadBackDetail();
    const auto unreadable = [&found](int error) {
        found.error = error;
        return ReadBackResult::Unreadable;
    };
    int error = 0;
    UncachedFile file;
    if (!file.open(folder, name, &error))
        return unreadable(error);
    stickio::FileInfo info;
    if (const int failed = stickio::stat(file.handle(), &info); failed != 0)
        return unreadable(failed);
    found.identity = info.identity;
    if (info.type != stickio::FileInfo::Type::Regular)
        return unreadable(stickio::ownError(info.type == stickio::FileInfo::Type::Directory
                                                ? stickio::ErrorKind::IsFolder
                                                : stickio::ErrorKind::Invalid));
    const qint64 total = info.stamp.size;

    const AlignedBuffer buffer(pieceBytes);
    if (!buffer.data())
        return unreadable(stickio::ownError(stickio::ErrorKind::NoMemory));
    Sha256 hash;
    qint64 done = 0;
    // The loop stops on a zero-length read, not at the size seen before reading, and
    // tailReadLength sets each request from done, total and pieceBytes.
    for (;;) {
        const qint64 n =
            file.read(buffer.data(), tailReadLength(done, total, pieceBytes), done, &error);
        if (n < 0)
            return unreadable(error);
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer.data(), n));
        done += n;
        if (progress)
            progress(done, total);
        // A cancelled read returns before bytesRead and the stamp are filled in.
        if (cancel && cancel->isCancelled())
            return ReadBackResult::Cancelled;
    }
    found.bytesRead = done;
    stickio::FileInfo after;
    // The stamp is taken from the same open file once the whole read is done.
    if (const int failed = stickio::stat(file.handle(), &after); failed != 0)
        return unreadable(failed);
    found.stamp = after.stamp;
    return hash.result() == expectedSha256 ? ReadBackResult::Match : ReadBackResult::Mismatch;
}
