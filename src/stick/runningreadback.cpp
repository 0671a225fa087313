#include "runningreadback.h"

#include "readbackplan.h"
#include "stickfile.h"
#include "sticklimits.h"
#include "uncachedread.h"

#include <chrono>

namespace {
using namespace readbackplan;

// How often the reading thread looks at the stick when nothing woke it: the files' figures
// move without telling it.
constexpr auto lookInterval = std::chrono::milliseconds(50);

QByteArray digest(const char *bytes, qint64 length)
{
    return Sha256::hash(QByteArrayView(bytes, length));
}
} // namespace

RunningReadBack::RunningReadBack(EarlyReads early)
    : earlyReads(early), maxOpenDescriptors(maxOpen())
{
}

RunningReadBack::~RunningReadBack()
{
    stop();
    for (Entry &entry : entries)
        closeEntry(entry);
}

int RunningReadBack::maxOpen()
{
    // A quarter of what the process may open (the holds of the committed files take up to
    // half), and no fewer than a group of small files.
    return qMax(64, CommittedFile::maxHeld() / 2);
}

RunningReadBack::Id RunningReadBack::follow(StickFile &file)
{
    int error = 0;
    stickio::Handle fd = file.reopenForReading(true, &error);
    const bool direct = fd != stickio::noHandle;
    // tmpfs, FUSE and others may refuse direct reads.
    if (!direct && stickio::kindOf(error) == stickio::ErrorKind::Invalid)
        fd = file.reopenForReading(false, &error);
    if (fd == stickio::noHandle)
        return none;
    stickio::FileInfo info;
    if (stickio::stat(fd, &info) != 0 || (earlyReads == EarlyReads::WhereAcknowledged &&
                                          stickio::fileSystem(fd, QString()).isFuse())) {
        stickio::close(fd);
        return none;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) {
        stickio::close(fd);
        return none;
    }
    Entry &entry = entries.emplace_back();
    entry.id = nextId++;
    entry.file = &file;
    entry.fd = fd;
    entry.direct = direct;
    entry.identity = info.identity;
    entry.body = file.acknowledgedBody().body;
    entry.acknowledgedBefore = stickAcknowledged;
    ++openDescriptors;
    if (!reader.joinable())
        reader = std::thread(&RunningReadBack::run, this);
    wake.notify_one();
    return entry.id;
}

void RunningReadBack::committed(Id id)
{
    std::lock_guard<std::mutex> lock(mutex);
    Entry *entry = find(id);
    if (!entry || !entry->file)
        return;
    followAcknowledged();
    // The commit has synced the whole file: all of it is acknowledged.
    const qint64 size = entry->file->size();
    stickAcknowledged += size - entry->acknowledged;
    entry->acknowledged = size;
    entry->committed = true;
    entry->file = nullptr;
    // Where the stick is the slower end, nothing is read before the writes are over: the files
    // wait for the end without holding a descriptor each.
    if (entry->position == 0 && openDescriptors > maxOpenDescriptors && !entry->reading)
        closeEntry(*entry);
    wake.notify_one();
}

void RunningReadBack::release(Id id)
{
    std::unique_lock<std::mutex> lock(mutex);
    Entry *entry = find(id);
    if (!entry)
        return;
    if (entry->file)
        followAcknowledged();
    entry->file = nullptr;
    if (!entry->committed) {
        lock.unlock();
        forget(id);
    }
}

void RunningReadBack::forget(Id id)
{
    std::unique_lock<std::mutex> lock(mutex);
    Entry *entry = find(id);
    if (!entry)
        return;
    entry->file = nullptr;
    entry->forgotten = true;
    // The thread may be reading it: its descriptor stays until that piece is done.
    pieceDone.wait(lock, [entry] { return !entry->reading; });
    closeEntry(*entry);
    entries.remove_if([id](const Entry &e) { return e.id == id; });
}

void RunningReadBack::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    if (reader.joinable())
        reader.join();
}

void RunningReadBack::closeEntry(Entry &entry)
{
    if (entry.fd == stickio::noHandle)
        return;
    stickio::close(entry.fd);
    entry.fd = stickio::noHandle;
    --openDescriptors;
}

RunningReadBack::Entry *RunningReadBack::find(Id id)
{
    for (Entry &entry : entries) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

const RunningReadBack::Entry *RunningReadBack::find(Id id) const
{
    for (const Entry &entry : entries) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

qint64 RunningReadBack::readSoFar(Id id) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const Entry *entry = find(id);
    return entry ? entry->position : 0;
}

qint64 RunningReadBack::acknowledgedOnStick() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return stickAcknowledged;
}

int RunningReadBack::earlyReadError(Id id) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const Entry *entry = find(id);
    return entry ? entry->error : 0;
}

void RunningReadBack::restartEntry(Entry &entry, int body)
{
    entry.body = body;
    entry.acknowledged = 0;
    entry.acknowledgedBefore = stickAcknowledged;
    entry.position = 0;
    entry.hash.reset();
    entry.samples.clear();
    entry.error = 0;
}

void RunningReadBack::followAcknowledged()
{
    for (Entry &entry : entries) {
        if (!entry.file)
            continue;
        // The body and its count as one pair: the new body's count starts at 0.
        const StickFile::Acknowledged now = entry.file->acknowledgedBody();
        if (now.body != entry.body)
            restartEntry(entry, now.body);
        const qint64 acknowledged = now.bytes;
        if (acknowledged > entry.acknowledged) {
            stickAcknowledged += acknowledged - entry.acknowledged;
            entry.acknowledged = acknowledged;
        }
    }
}

void RunningReadBack::run()
{
    const AlignedBuffer buffer(pieceBytes);
    if (!buffer.data())
        return; // finish() reads everything then
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        followAcknowledged();
        bool stickHasTime = true;
        Entry *next = nullptr;
        qint64 length = 0;
        for (Entry &entry : entries) {
            if (entry.file)
                stickHasTime = stickHasTime && stickWaitsOnNetwork(entry.file->size(),
                                                                   entry.file->bytesAcknowledged());
            if (next || entry.forgotten || !entry.early || entry.error != 0 ||
                entry.fd == stickio::noHandle)
                continue;
            const qint64 readable = readableEnd(entry.acknowledged, stickAcknowledged,
                                                entry.acknowledgedBefore, cacheMarginBytes);
            length = nextPieceLength(entry.position, readable, earlyPieceBytes);
            if (length > 0)
                next = &entry;
        }
        if (!next || !stickHasTime) {
            wake.wait_for(lock, lookInterval);
            continue;
        }

        Entry &entry = *next;
        const qint64 position = entry.position;
        const int body = entry.body;
        UncachedFile reading(entry.fd, entry.direct);
        entry.reading = true;
        lock.unlock();
        int error = 0;
        const qint64 n = reading.read(buffer.data(), length, position, &error);
        lock.lock();
        entry.reading = false;
        entry.direct = reading.readsDirectly();
        entry.fd = reading.release();
        pieceDone.notify_all();
        if (entry.forgotten)
            continue;
        // A body started anew meanwhile: what was read may be of either.
        if (entry.file && entry.file->body() != body) {
            followAcknowledged();
            continue;
        }
        if (entry.body != body || entry.position != position)
            continue;
        if (n < 0) {
            entry.error = error;
            continue;
        }
        // Less than the stick acknowledged: the file changed under the read. What is left
        // is read at the end, where the whole file is looked at again.
        if (n != length) {
            entry.early = false;
            continue;
        }
        if (startsSample(position))
            entry.samples << Sample{position, qMin<qint64>(n, sampleBytes),
                                    digest(buffer.data(), qMin<qint64>(n, sampleBytes))};
        entry.hash.addData(QByteArrayView(buffer.data(), n));
        entry.position += n;
        // Read whole: finish() opens it again by its name.
        if (entry.committed && entry.position == entry.acknowledged)
            closeEntry(entry);
    }
}

ReadBackResult RunningReadBack::finish(Id id, stickio::Handle folder, const QString &name,
                                       const QByteArray &expectedSha256,
                                       const ReadBackProgress &progress, const CancelToken *cancel,
                                       ReadBackDetail *detail)
{
    stop();
    Entry *found = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        found = find(id);
    }
    // An early read failed: the file under the name is read whole, as if nothing had gone
    // before. A stick that failed one read while it was busy writing may read it well now;
    // only a read that fails now fails the file. So is a file of which nothing was read and
    // whose handle was given up. A file of which nothing was read but that kept its handle
    // (the small files of a run, most of all) is read through it, from its start, with the
    // same checks: no second open of each file.
    if (!found || !found->committed || found->error != 0 ||
        (found->position == 0 && found->fd == stickio::noHandle))
        return readBack(folder, name, expectedSha256, progress, cancel, detail);
    // The thread has ended: the entry is this thread's alone now.
    Entry &entry = *found;
    ReadBackDetail ignored;
    ReadBackDetail &result = detail ? *detail : ignored;
    result = ReadBackDetail();
    const auto unreadable = [&result](int error) {
        result.error = error;
        return ReadBackResult::Unreadable;
    };

    // The name must lead to the file that was read, as it is now that everything is written.
    stickio::FileInfo info;
    if (const int error = stickio::statAt(folder, name, &info); error != 0)
        return unreadable(error);
    result.identity = info.identity;
    if (result.identity != entry.identity)
        return info.type == stickio::FileInfo::Type::Regular
                   ? ReadBackResult::Mismatch
                   : unreadable(stickio::ownError(stickio::ErrorKind::Gone));
    UncachedFile file(entry.fd, entry.direct);
    entry.fd = stickio::noHandle;
    if (!file.isOpen()) {
        int error = 0;
        if (!file.open(folder, name, &error))
            return unreadable(error);
        // Opened by name: it must be the file that was read, and the name may have changed
        // since it was looked at.
        stickio::FileInfo opened;
        if (const int failed = stickio::stat(file.handle(), &opened); failed != 0)
            return unreadable(failed);
        result.identity = opened.identity;
        if (result.identity != entry.identity)
            return ReadBackResult::Mismatch;
        info = opened;
    } else {
        --openDescriptors;
    }
    const qint64 total = info.stamp.size;
    // Ends the check with the file's size and change time as they are once everything was read.
    const auto concluded = [&result, &entry, &file, &unreadable](ReadBackResult found) {
        stickio::FileInfo after;
        if (const int error = stickio::stat(file.handle(), &after); error != 0)
            return unreadable(error);
        result.stamp = after.stamp;
        result.bytesRead = entry.position;
        return found;
    };
    // Cut since it was read: what was read early is not all there any more.
    if (total < entry.position)
        return concluded(ReadBackResult::Mismatch);

    // One buffer for every file read here: a file of a few KiB costs no buffer of its own.
    if (!finishBuffer)
        finishBuffer = std::make_unique<AlignedBuffer>(pieceBytes);
    char *const buffer = finishBuffer->data();
    if (!buffer)
        return unreadable(stickio::ownError(stickio::ErrorKind::NoMemory));
    int error = 0;
    // The early reads, sampled once more: later writes may have landed on them.
    for (const Sample &sample : qAsConst(entry.samples)) {
        const qint64 n = file.read(buffer, sample.length, sample.offset, &error);
        if (n < 0)
            return unreadable(error);
        if (n != sample.length || digest(buffer, n) != sample.sha256) {
            result.changedSinceRead = true;
            return concluded(ReadBackResult::Mismatch);
        }
    }
    if (progress)
        progress(entry.position, total);
    for (qint64 done = entry.position;;) {
        const qint64 n = file.read(buffer, tailReadLength(done, total, pieceBytes), done, &error);
        if (n < 0)
            return unreadable(error);
        if (n == 0)
            break;
        entry.hash.addData(QByteArrayView(buffer, n));
        done += n;
        entry.position = done;
        if (progress)
            progress(done, total);
        if (cancel && cancel->isCancelled())
            return ReadBackResult::Cancelled;
        // The size it had: a file that grew since shows in its stamp, which is taken below.
        if (done >= total)
            break;
    }
    return concluded(entry.hash.result() == expectedSha256 ? ReadBackResult::Match
                                                           : ReadBackResult::Mismatch);
}
