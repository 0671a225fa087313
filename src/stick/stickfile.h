#pragma once

#include "canceltoken.h"
#include "committedfile.h"
#include "downloadsink.h"
#include "stickio.h"

#include "sha256.h"
#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class StickFolder;

// One file on its way to the stick. The bytes go to a temporary beside the target that only
// commit() renames over the file's name, so a failed, cancelled or interrupted transfer never
// leaves a partial file under that name and the file that was there before stays until a whole
// new one replaces it. The SHA-256 of what the file holds is computed as it is written.
//
// Everything happens relative to the stick's folder descriptor (StickFolder): the temporary is
// created there under a short name of its own, never through a link, and renamed over the name
// itself (a symbolic link under the name is replaced, not followed). The temporary's name is
// short, so that every name up to the longest the stick holds can be written.
//
// The page cache takes a file far faster than a stick writes it; left alone, a large file would
// sit in memory and the commit's sync would then write all of it while the progress stands at
// the end. So the write-back keeps pace with the transfer: every writeBackStep bytes (and, on a
// slow transfer, every handOverIntervalMs whatever has come) the range just written is handed to
// the stick, and append() waits until what was handed over stepsInFlight steps earlier is on it.
// What was received but is not yet on the stick therefore stays below maxPendingBytes whatever
// the stick's speed. A thread of the file's own waits for the handed-over ranges as the stick
// finishes them, so bytesOnStick() follows the stick even while the transfer itself waits for
// the network; every move of that figure is reported to the progress callback, so whoever shows
// it needs no clock of its own.
//
// Worker thread only, except size() and bytesOnStick(), which any thread may read.
class StickFile : public DownloadSink
{
public:
    // Why the file ended without being committed.
    enum class Failure
    {
        None,
        Cancelled, // the cancel token was seen while waiting for the stick
        Write      // the stick refused a write or a sync (full, read-only, pulled out)
    };

    static constexpr qint64 writeBackStep = 8 * 1024 * 1024;
    static constexpr int stepsInFlight = 2;
    static constexpr qint64 maxPendingBytes = (stepsInFlight + 1) * writeBackStep;
    // Waits for the stick go in pieces of this size, with the cancel token read between them,
    // so that even a very slow stick does not hold up a cancel for long.
    static qint64 waitPieceBytes() { return stickio::waitPieceBytes(); }
    static constexpr int handOverIntervalMs = 500;

    // The file `name` in folder, which must outlive this object.
    StickFile(const StickFolder &folder, const QString &name);
    // The file at path, in a folder opened for it alone.
    explicit StickFile(const QString &path);
    ~StickFile() override; // an uncommitted file is discarded

    // Creates the temporary; false (with error()) when the stick refuses.
    bool open();
    // The system's error of the stick's refusal when failure() is Write (or open() failed); 0
    // when the system gave none.
    int error() const { return errorNumber; }

    // Bytes received (appended since open() or the last restart()).
    qint64 size() const override { return received.load(std::memory_order_acquire); }
    // Bytes of them whose write-back has completed: what is on the stick. Where the system
    // cannot write back part of a file, it follows size() and commit() writes everything.
    qint64 bytesOnStick() const { return onStick.load(std::memory_order_acquire); }
    // Bytes whose write-back the stick has acknowledged: waited for and reported done, not
    // merely started. Unlike bytesOnStick(), it does not follow size() where the system cannot
    // write back part of a file; there it stays 0 until commit() has synced the file. Any thread.
    qint64 bytesAcknowledged() const { return acknowledgedBody().bytes; }
    // Counts the bodies the file has had: restart() moves it on before it truncates the file, so
    // whoever read from the file meanwhile can tell that what it read is gone. Any thread.
    int body() const { return acknowledgedBody().body; }
    // The body and what of it is acknowledged, as one pair: a reader that took them apart could
    // pair a new body with the old body's count and take bytes for acknowledged that never
    // were. Any thread.
    struct Acknowledged
    {
        int body = 0;
        qint64 bytes = 0;
    };
    Acknowledged acknowledgedBody() const;
    // Opens the file being written once more, for reading (uncached: past the system's cache,
    // see stickio::openToRead), never through a link, and only if it is the very file written;
    // noHandle (with *error) when not. Worker only, between open() and commit().
    stickio::Handle reopenForReading(bool uncached, int *error) const;

    // Called with bytesOnStick() whenever it changes, from the worker's thread or the watcher's;
    // never two calls at once, and never with a figure older than one already reported. Set
    // before the first append(); it must not call back into the file.
    using Progress = std::function<void(qint64 onStick)>;
    void setProgress(Progress report) { progress = std::move(report); }

    // False when the stick refused the data or a cancel was seen; failure() tells which.
    bool append(const char *data, qint64 length) override;
    bool restart() override;

    // Once the token is cancelled, the next hand-over to the stick or the next piece of a wait for
    // it ends the file as Failure::Cancelled. The token must outlive this object; nullptr (the
    // default) means no cancel.
    void setCancelToken(const CancelToken *token) { cancel = token; }
    Failure failure() const { return failed; }

    // Writes the rest to the stick, syncs it, renames it over the target and syncs the folder,
    // so that the new name is on the device too; false if the stick refused or a cancel was
    // seen. The file's pages are then dropped from the page cache, so that reading the file
    // back reads the stick.
    bool commit();
    // commit() for several files at once, each a file between its last append() and its
    // commit, all in the same folder: every file's data is synced, then every file renamed over
    // its name, then every file's entry synced, then the folder once. The guarantees of
    // commit() hold for each file; a stick on which one sync covers many files makes them all
    // durable for about the price of one. Returns -1 when all are committed, else the index of
    // the first file that failed (its failure() and error() say why): files before it in a
    // step that got past it may be committed, the others are not, and none is left half-done
    // under its name.
    static int commitGroup(const std::vector<StickFile *> &files);
    // Whether the file was renamed over its name (by commit() or commitGroup(), also one that
    // failed in a later step).
    bool underName() const { return renamed; }
    // The file is whole: everything not yet handed to the stick is handed over now, without
    // waiting, so that it is written while the next file arrives. False when the stick refused
    // or a cancel was seen. For a file that waits for commitGroup().
    bool finishWriting();

    // Drops the temporary; the target is left as it was.
    void discard();

    // SHA-256 of everything appended since open() or the last restart().
    QByteArray sha256() const;
    // The hold on the file commit() put under the name, for its read-back to tell it from a
    // file another program put there since; none before the commit, or where none could be
    // made.
    std::shared_ptr<const CommittedFile> committedFile() const { return committed; }
    // The file's size and change time as the commit left them: a later change by another
    // program moves them. Unknown before the commit.
    FileStamp committedStamp() const { return stamp; }

    // The prefix of the temporaries' names: a left-over of a killed run is plainly one.
    static constexpr const char *temporaryPrefix = ".kabrino-";

private:
    // The steps of commit(): the data synced; renamed over the name (with the hold); the file's
    // entry synced and its stamp taken, and the descriptor closed. Each false with failure()
    // set.
    bool syncData();
    bool renameOverTarget();
    bool syncCommitted();
    // For a group: the data written and waited for, without a sync of its own (where the
    // system cannot write back part of a file, syncData()); then, once a sync of the file
    // system has made it durable, dataSynced() takes it as on the stick.
    bool writeOutData();
    void dataSynced();
    // The entry is on the stick (error 0) or its sync failed: the stamp is taken and the
    // descriptor closed.
    bool concludeCommitted(int error);
    // Hands [handedOver, to) to the stick without waiting.
    bool handOver(qint64 to);
    // Waits until everything before `to` is on the stick, piece by piece.
    bool waitOnStick(qint64 to);
    void raiseOnStick(qint64 to);
    void setOnStick(qint64 bytes);
    void announce();
    bool fail(Failure why, int error = 0);
    bool cancelRequested() const;
    // The thread that follows the stick's write-back of what was handed over.
    void watchWriteBack(stickio::Handle fd);
    void startWatching();
    void stopWatching();

    std::unique_ptr<StickFolder> ownFolder;
    const StickFolder &folder;
    QString target;
    QString temporary; // the temporary's name in the folder, once created
    stickio::Handle fd = stickio::noHandle;
    int errorNumber = 0;
    Sha256 hash;
    std::atomic<qint64> received{0};
    std::atomic<qint64> onStick{0};
    mutable std::mutex acknowledgedMutex;
    Acknowledged acknowledged; // guarded by acknowledgedMutex
    qint64 handedOver = 0;     // end of the ranges given to the stick's write-back
    std::chrono::steady_clock::time_point lastHandOver;
    bool pacing = true; // off where the system cannot write back a range of a file
    const CancelToken *cancel = nullptr;
    Failure failed = Failure::None;
    Progress progress;
    std::mutex progressMutex;
    std::shared_ptr<const CommittedFile> committed;
    FileStamp stamp;
    bool renamed = false;

    std::thread watcher;
    std::mutex watchMutex;
    std::condition_variable watchWake;
    qint64 watchUpTo = 0; // guarded by watchMutex: the end of what the watcher waits for
    std::atomic<bool> watchStop{false};
    std::atomic<int> watchError{0}; // the system's error of a failed write-back the watcher saw
};
