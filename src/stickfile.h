#pragma once

#include "downloadsink.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QSaveFile>
#include <QString>

#include <atomic>

// One file on its way to the stick. The bytes go to a temporary beside the target that only
// commit() renames over the file's name, so a failed, cancelled or interrupted transfer never
// leaves a partial file under that name and the file that was there before stays until a whole
// new one replaces it. The SHA-256 of what the file holds is computed as it is written.
//
// The page cache takes a file far faster than a stick writes it; left alone, a large file would
// sit in memory and the commit's sync would then write all of it while the progress stands at
// the end. So the write-back keeps pace with the transfer: every writeBackStep bytes the range
// just written is handed to the stick, and append() waits until the range handed over
// stepsInFlight steps earlier is on it. What was received but is not yet on the stick therefore
// stays below maxPendingBytes whatever the stick's speed, and bytesOnStick() says how far the
// stick really is.
//
// Worker thread only, except size() and bytesOnStick(), which any thread may read.
class StickFile : public DownloadSink
{
public:
    // Why the file ended without being committed.
    enum class Failure
    {
        None,
        Cancelled, // the cancel flag was seen while waiting for the stick
        Write      // the stick refused a write or a sync (full, read-only, pulled out)
    };

    static constexpr qint64 writeBackStep = 8 * 1024 * 1024;
    static constexpr int stepsInFlight = 2;
    static constexpr qint64 maxPendingBytes = (stepsInFlight + 1) * writeBackStep;
    // Waits for the stick go in pieces of this size, with the cancel flag read between them,
    // so that even a very slow stick does not hold up a cancel for long.
    static constexpr qint64 waitPieceBytes = 1024 * 1024;

    explicit StickFile(const QString &path);
    ~StickFile() override; // an uncommitted file is discarded

    bool open();
    QString path() const { return target; }

    // Bytes received (appended since open() or the last restart()).
    qint64 size() const override { return received.load(std::memory_order_acquire); }
    // Bytes of them whose write-back has completed: what is on the stick. Where the system
    // cannot write back part of a file, it follows size() and commit() writes everything.
    qint64 bytesOnStick() const { return onStick.load(std::memory_order_acquire); }

    // False when the stick refused the data or a cancel was seen; failure() tells which.
    bool append(const char *data, qint64 length) override;
    bool restart() override;

    // While set, waits for the stick end and the file fails as Failure::Cancelled. The flag
    // must outlive this object; nullptr (the default) means no cancel.
    void setCancelFlag(const std::atomic<bool> *flag) { cancelFlag = flag; }
    Failure failure() const { return failed; }

    // Writes the rest to the stick, syncs it and renames it over the target; false if the stick
    // refused or a cancel was seen. The file's pages are then dropped from the page cache, so
    // that reading the file back reads the stick.
    bool commit();
    // Drops the temporary; the target is left as it was.
    void discard();

    // SHA-256 of everything appended since open() or the last restart().
    QByteArray sha256() const;

private:
    bool flushToSystem();
    // Hands [from, to) to the stick without waiting.
    bool startWriteBack(qint64 from, qint64 to);
    // Waits until everything before `to` is on the stick, piece by piece.
    bool waitOnStick(qint64 to);
    bool fail(Failure why);
    bool cancelRequested() const;

    QString target;
    QSaveFile file;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    std::atomic<qint64> received{0};
    std::atomic<qint64> onStick{0};
    qint64 handedOver = 0; // end of the ranges given to the stick's write-back
    bool pacing = true;    // off where the system cannot write back a range of a file
    const std::atomic<bool> *cancelFlag = nullptr;
    Failure failed = Failure::None;
};
