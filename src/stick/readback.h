#pragma once

#include "canceltoken.h"
#include "stickio.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Reads a committed file back from the stick and compares its SHA-256 with the one computed
// while it was written: a stick that lost or changed bytes on their way shows here.
enum class ReadBackResult
{
    Match,
    Mismatch,
    Unreadable, // cannot be opened or a read failed
    Cancelled   // the cancel token was seen
};

// What a read-back found besides its result.
struct ReadBackDetail
{
    int error = 0;         // Unreadable: the system's error (ENOMEM's when no buffer was had)
    FileIdentity identity; // the file that was opened and read, once it was
    // The file's size and change time once the last byte was read: a file another program
    // changed before or during the read shows here, whatever the bytes said.
    FileStamp stamp;
    qint64 bytesRead = 0; // what the hash was taken over
    // A range read back right while the run went on came back different at the end: the
    // stick itself put other bytes there since, as one that wraps later writes onto earlier
    // data does.
    bool changedSinceRead = false;
};

// Called after every piece with the bytes read so far and the file's size.
using ReadBackProgress = std::function<void(qint64 done, qint64 total)>;

// Blocks while it reads; call it off the GUI thread. The bytes come from the stick, not from
// the system's cache: the file is opened past it (O_DIRECT, FILE_FLAG_NO_BUFFERING), or where
// the file system refuses that, its cached pages are dropped before they are read and after. The
// file is `name` in folder, never reached through a symbolic link. The token (none: no cancel)
// is looked at after every piece. detail, where given, is filled in.
ReadBackResult readBack(stickio::Handle folder, const QString &name,
                        const QByteArray &expectedSha256, const ReadBackProgress &progress = {},
                        const CancelToken *cancel = nullptr, ReadBackDetail *detail = nullptr);
// The same for the file at path.
ReadBackResult readBack(const QString &path, const QByteArray &expectedSha256,
                        const ReadBackProgress &progress = {}, const CancelToken *cancel = nullptr,
                        ReadBackDetail *detail = nullptr);
