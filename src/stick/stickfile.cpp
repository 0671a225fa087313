#include "stickfile.h"

#include "deferredclose.h"
#include "stickfolder.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

namespace {
// A range handed over ends on a page boundary, so that the next append does not dirty a page
// that is being written.
constexpr qint64 pageBytes = 4096;
} // namespace

StickFile::StickFile(const StickFolder &folder, const QString &name) : folder(folder), target(name)
{
}

StickFile::StickFile(const QString &path)
    : ownFolder(std::make_unique<StickFolder>(QFileInfo(path).path())), folder(*ownFolder),
      target(QFileInfo(path).fileName())
{
}

StickFile::~StickFile()
{
    discard();
}

bool StickFile::open()
{
    lastHandOver = std::chrono::steady_clock::now();
    if (!folder.isOpen()) {
        errorNumber = folder.openError();
        return false;
    }
    // Written straight to the descriptor: every byte counted as received is in the system's
    // hands, where the watcher can send it on to the stick.
    for (int tries = 0; fd == stickio::noHandle; ++tries) {
        temporary = QLatin1String(temporaryPrefix) +
                    QString::number(QRandomGenerator::global()->generate(), 16) +
                    QLatin1String(".tmp");
        int error = 0;
        fd = stickio::createNew(folder.descriptor(), temporary, &error);
        if (fd == stickio::noHandle &&
            (stickio::kindOf(error) != stickio::ErrorKind::Exists || tries == 100)) {
            errorNumber = error;
            temporary.clear();
            return false;
        }
    }
    startWatching();
    return true;
}

void StickFile::startWatching()
{
    if (pacing && !watcher.joinable())
        watcher = std::thread(&StickFile::watchWriteBack, this, fd);
}

bool StickFile::fail(Failure why, int error)
{
    if (failed == Failure::None) {
        failed = why;
        if (why == Failure::Write)
            errorNumber = error;
    }
    discard();
    return false;
}

bool StickFile::cancelRequested() const
{
    return cancel && cancel->isCancelled();
}

void StickFile::raiseOnStick(qint64 to)
{
    // Only a completed wait for the stick raises the figure here.
    {
        const std::lock_guard<std::mutex> lock(acknowledgedMutex);
        acknowledged.bytes = std::max(acknowledged.bytes, to);
    }
    qint64 now = onStick.load(std::memory_order_relaxed);
    while (now < to && !onStick.compare_exchange_weak(now, to, std::memory_order_release))
        ;
    if (now < to)
        announce();
}

void StickFile::setOnStick(qint64 bytes)
{
    onStick.store(bytes, std::memory_order_release);
    announce();
}

void StickFile::announce()
{
    if (!progress)
        return;
    // The figure is read under the lock: the worker and the watcher never report out of order.
    std::lock_guard<std::mutex> lock(progressMutex);
    progress(onStick.load(std::memory_order_acquire));
}

bool StickFile::handOver(qint64 to)
{
    if (!pacing || to <= handedOver)
        return true;
    const int error = stickio::startWriteBack(fd, handedOver, to - handedOver);
    if (error != 0 && stickio::writeBackUnsupported(error)) {
        pacing = false;
        stopWatching();
        setOnStick(received.load(std::memory_order_relaxed));
        return true;
    }
    if (error != 0)
        return fail(Failure::Write, error);
    handedOver = to;
    lastHandOver = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(watchMutex);
        watchUpTo = to;
    }
    startWatching();
    watchWake.notify_one();
    return true;
}

void StickFile::watchWriteBack(stickio::Handle fd)
{
    std::unique_lock<std::mutex> lock(watchMutex);
    for (;;) {
        const bool handedOverMore =
            watchWake.wait_for(lock, std::chrono::milliseconds(handOverIntervalMs), [this] {
                return watchStop.load() || watchUpTo > onStick.load(std::memory_order_relaxed);
            });
        if (watchStop.load())
            return;
        qint64 to = watchUpTo;
        if (!handedOverMore) {
            // The transfer has been quiet for a while (a slow or pausing server): what it
            // brought so far goes to the stick all the same, so the stick is not idle and the
            // figure does not stand still.
            const qint64 idle = received.load(std::memory_order_acquire);
            to = std::max(to, idle - idle % pageBytes);
            if (to <= onStick.load())
                continue;
        }
        lock.unlock();
        // In pieces, so that the figure moves as the stick writes and a stop is seen soon.
        for (qint64 at = onStick.load(); at < to && !watchStop.load();) {
            const qint64 length = std::min(waitPieceBytes(), to - at);
            const int error = stickio::waitWriteBack(fd, at, length);
            if (error != 0) {
                watchError.store(error);
                return;
            }
            raiseOnStick(at + length);
            // The transfer's own waits may have got further meanwhile.
            at = onStick.load();
        }
        lock.lock();
    }
}

void StickFile::stopWatching()
{
    if (!watcher.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(watchMutex);
        watchStop.store(true);
    }
    watchWake.notify_one();
    watcher.join();
    watchStop.store(false);
    watchUpTo = 0;
}

bool StickFile::waitOnStick(qint64 to)
{
    // Seen at every hand-over, not only when the stick is behind: a transfer that is cancelled
    // ends at the latest a step later, whatever the stick's speed.
    if (cancelRequested())
        return fail(Failure::Cancelled);
    for (qint64 at = onStick.load(); pacing && at < to; at = onStick.load()) {
        const int error = watchError.load();
        if (error != 0 && !stickio::writeBackUnsupported(error))
            return fail(Failure::Write, error);
        const qint64 length = std::min(waitPieceBytes(), to - at);
        const int waitError = stickio::waitWriteBack(fd, at, length);
        if (waitError != 0 && stickio::writeBackUnsupported(waitError)) {
            pacing = false;
            break;
        }
        if (waitError != 0)
            return fail(Failure::Write, waitError);
        raiseOnStick(at + length);
        if (cancelRequested())
            return fail(Failure::Cancelled);
    }
    if (!pacing) {
        stopWatching();
        setOnStick(received.load(std::memory_order_relaxed));
    }
    return true;
}

bool StickFile::append(const char *data, qint64 length)
{
    if (failed != Failure::None || fd == stickio::noHandle)
        return false;
    if (const int error = stickio::writeAll(fd, data, length); error != 0)
        return fail(Failure::Write, error);
    hash.addData(QByteArrayView(data, length));
    const qint64 total = received.load(std::memory_order_relaxed) + length;
    received.store(total, std::memory_order_release);
    if (!pacing) {
        setOnStick(total);
        return true;
    }
    const int error = watchError.load();
    if (error != 0 && !stickio::writeBackUnsupported(error))
        return fail(Failure::Write, error);

    // Whole steps, each one the stick can write in one go; on a slow transfer also what has
    // come in a while, so that the stick is not idle and the figure does not stand still.
    qint64 upTo = handedOver;
    while (total - upTo >= writeBackStep)
        upTo += writeBackStep;
    if (upTo == handedOver && std::chrono::steady_clock::now() - lastHandOver >=
                                  std::chrono::milliseconds(handOverIntervalMs))
        upTo = total - total % pageBytes;
    if (upTo <= handedOver)
        return true;
    while (handedOver < upTo) {
        if (!handOver(std::min(upTo, handedOver + writeBackStep)))
            return false;
        if (!waitOnStick(handedOver - stepsInFlight * writeBackStep))
            return false;
    }
    return true;
}

bool StickFile::restart()
{
    if (failed != Failure::None || fd == stickio::noHandle)
        return false;
    stopWatching();
    {
        // Together: the new body has nothing acknowledged yet.
        const std::lock_guard<std::mutex> lock(acknowledgedMutex);
        acknowledged = {acknowledged.body + 1, 0};
    }
    // Nothing of the old body may land on the stick after the new one has started: the
    // truncation waits for what is still under write-back.
    if (const int error = stickio::truncate(fd); error != 0)
        return fail(Failure::Write, error);
    hash.reset();
    received.store(0, std::memory_order_release);
    setOnStick(0);
    handedOver = 0;
    lastHandOver = std::chrono::steady_clock::now();
    startWatching();
    return true;
}

bool StickFile::commit()
{
    if (failed != Failure::None || fd == stickio::noHandle)
        return false;
    const qint64 total = received.load(std::memory_order_relaxed);
    // The rest goes to the stick in pieces like the body before it, so the figure keeps moving
    // and a cancel is still seen; the sync below then has (almost) nothing left to write.
    if (!handOver(total) || !waitOnStick(total))
        return false;
    if (!syncData() || !renameOverTarget() || !syncCommitted())
        return false;
    if (const int error = folder.syncFolder(); error != 0) {
        failed = Failure::Write;
        errorNumber = error;
        return false;
    }
    return true;
}

bool StickFile::finishWriting()
{
    if (failed != Failure::None || fd == stickio::noHandle)
        return false;
    if (cancelRequested())
        return fail(Failure::Cancelled);
    // The whole rest goes to the stick now, without waiting: it is written while the next file
    // arrives, and the group's sync finds little left to do.
    return handOver(received.load(std::memory_order_relaxed));
}

bool StickFile::syncData()
{
    if (failed != Failure::None || fd == stickio::noHandle)
        return false;
    stopWatching();
    if (const int error = stickio::syncData(fd); error != 0)
        return fail(Failure::Write, error);
    dataSynced();
    return true;
}

bool StickFile::writeOutData()
{
    if (failed != Failure::None || fd == stickio::noHandle)
        return false;
    stopWatching();
    if (pacing) {
        // Written and waited for, without the device's flush: the group's sync does that once.
        const int error = stickio::waitWriteBack(fd, 0, 0);
        if (error == 0)
            return true;
        if (!stickio::writeBackUnsupported(error))
            return fail(Failure::Write, error);
    }
    return syncData();
}

void StickFile::dataSynced()
{
    const qint64 total = received.load(std::memory_order_relaxed);
    {
        const std::lock_guard<std::mutex> lock(acknowledgedMutex);
        acknowledged.bytes = total;
    }
    setOnStick(total);
    // The pages are clean now and can go: a read-back must get its bytes from the stick, not
    // from memory that never left the computer.
    stickio::dropCached(fd, 0, 0);
}

bool StickFile::renameOverTarget()
{
    if (failed != Failure::None || fd == stickio::noHandle || temporary.isEmpty())
        return false;
    // Over the name itself: a symbolic link there is replaced, never followed.
    const stickio::Handle dir = folder.descriptor();
    if (const int error = stickio::renameOver(dir, temporary, target, fd); error != 0)
        return fail(Failure::Write, error);
    temporary.clear();
    renamed = true;
    committed = CommittedFile::of(fd, dir, target);
    return true;
}

bool StickFile::syncCommitted()
{
    if (failed != Failure::None || fd == stickio::noHandle || !temporary.isEmpty())
        return false;
    // FAT makes a new folder entry for the name, of 0 bytes and no clusters, and fills it in
    // only when the file's own entry is written: a stick pulled before that holds an empty file
    // under the name. The file's entry goes to the device now, the folder after it.
    return concludeCommitted(stickio::syncFile(fd));
}

bool StickFile::concludeCommitted(int error)
{
    if (fd == stickio::noHandle)
        return false;
    // What the read-back compares with: another program's later write moves it.
    stickio::FileInfo info;
    if (error == 0)
        error = stickio::stat(fd, &info);
    if (error == 0)
        stamp = info.stamp;
    // Everything is on the stick: the close may take its time elsewhere.
    closeInBackground(fd);
    fd = stickio::noHandle;
    if (error != 0) {
        failed = Failure::Write;
        errorNumber = error;
        return false;
    }
    return true;
}

int StickFile::commitGroup(const std::vector<StickFile *> &files)
{
    if (files.empty())
        return -1;
    const StickFolder &folder = files.front()->folder;
    // One sync of the stick's file system makes every file's bytes and entries durable for
    // about the price of one file's sync, where each file's own sync costs the device a flush
    // of its cache (300 small files: 600 flushes). A file system run by a program (FUSE) may
    // not pass a sync of the whole file system on to the device: there each file is synced on
    // its own.
    const bool oneSync = !folder.fileSystem().isFuse();
    // No name before its bytes: every file's data is written and waited for first, then made
    // durable at once.
    for (std::size_t i = 0; i < files.size(); ++i) {
        StickFile &file = *files[i];
        if (!file.finishWriting() || !(oneSync ? file.writeOutData() : file.syncData()))
            return int(i);
    }
    if (oneSync) {
        if (const int error = folder.syncFileSystem(); error != 0) {
            files.front()->fail(Failure::Write, error);
            return 0;
        }
        for (StickFile *file : files)
            file->dataSynced();
    }
    // Then the names, each replacing its old file only now that the new one is whole.
    int failedAt = -1;
    std::size_t renamed = 0;
    for (; renamed < files.size(); ++renamed) {
        if (!files[renamed]->renameOverTarget()) {
            failedAt = int(renamed);
            break;
        }
    }
    if (renamed == 0)
        return failedAt;
    // Then each renamed file's entry (FAT fills the renamed entry in only from it) and the
    // folder, also when a later rename failed: what is under a name goes to the device whole.
    // One sync of the file system puts every renamed file's entry into the folder before any
    // of the folder goes to the device; synced one by one, the first file's sync wrote a
    // folder block that still held the next files' renamed entries empty.
    if (oneSync) {
        const int error = folder.syncFileSystem();
        for (std::size_t i = 0; i < renamed; ++i) {
            if (!files[i]->concludeCommitted(error) && failedAt < 0)
                failedAt = int(i);
        }
        return failedAt;
    }
    for (std::size_t i = 0; i < renamed; ++i) {
        if (!files[i]->syncCommitted() && failedAt < 0)
            failedAt = int(i);
    }
    // One folder sync for all the names.
    if (const int error = folder.syncFolder(); error != 0 && failedAt < 0) {
        files.front()->failed = Failure::Write;
        files.front()->errorNumber = error;
        failedAt = 0;
    }
    return failedAt;
}

void StickFile::discard()
{
    // The watcher uses the file's descriptor until it is joined.
    stopWatching();
    if (fd == stickio::noHandle)
        return;
    // Renamed over its name already (a later step of its commit failed): it is the file now.
    if (temporary.isEmpty())
        stickio::close(fd);
    else
        stickio::discard(folder.descriptor(), temporary, fd);
    fd = stickio::noHandle;
    temporary.clear();
}

stickio::Handle StickFile::reopenForReading(bool uncached, int *error) const
{
    if (fd == stickio::noHandle || temporary.isEmpty()) {
        *error = stickio::ownError(stickio::ErrorKind::BadHandle);
        return stickio::noHandle;
    }
    const stickio::Handle reader =
        stickio::openToRead(folder.descriptor(), temporary, uncached, error);
    if (reader == stickio::noHandle)
        return reader;
    stickio::FileInfo written, read;
    if (const int failed = stickio::stat(fd, &written); failed != 0)
        *error = failed;
    else if (const int failed = stickio::stat(reader, &read); failed != 0)
        *error = failed;
    else if (written.identity != read.identity)
        *error = stickio::ownError(
            stickio::ErrorKind::Gone); // another file was put under the temporary's name
    else
        return reader;
    stickio::close(reader);
    return stickio::noHandle;
}

StickFile::Acknowledged StickFile::acknowledgedBody() const
{
    const std::lock_guard<std::mutex> lock(acknowledgedMutex);
    return acknowledged;
}

QByteArray StickFile::sha256() const
{
    return hash.result();
}
