#include "runningreadback.h"

#include "readbackplan.h"
#include "stickfile.h"
#include "sticklimits.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {
using namespace readbackplan;

// How often the reading thread looks at the stick when nothing woke it: the files' figures
// move without telling it.
constexpr auto lookInterval = std::chrono::milliseconds(50);

using Buffer = std::unique_ptr<char, decltype(&std::free)>;

Buffer alignedBuffer()
{
    void *memory = nullptr;
    if (::posix_memalign(&memory, size_t(alignmentBytes), size_t(pieceBytes)) != 0)
        memory = nullptr;
    return Buffer(static_cast<char *>(memory), &std::free);
}

// Reads length bytes at offset from the medium: past the page cache where fd reads directly;
// where the file system refuses that at the read, the descriptor stops reading directly and
// the cached pages of the range are dropped before it is read and after. The count, or -1
// with errno.
ssize_t readFromStick(int fd, bool *direct, char *buffer, qint64 length, qint64 offset)
{
    for (;;) {
        if (!*direct)
            ::posix_fadvise(fd, offset, length, POSIX_FADV_DONTNEED);
        const ssize_t n = ::pread(fd, buffer, size_t(length), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EINVAL && *direct) {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) != 0)
                return -1;
            *direct = false;
            continue;
        }
        if (n > 0 && !*direct)
            ::posix_fadvise(fd, offset, n, POSIX_FADV_DONTNEED);
        return n;
    }
}

// Opens name in folder to read it from the medium; *direct tells whether past the page cache.
int openToRead(int folder, const QByteArray &name, bool *direct)
{
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
    const int fd = ::openat(folder, name.constData(), flags | O_DIRECT);
    *direct = fd >= 0;
    // tmpfs, FUSE and others may refuse direct reads; anything else is a real failure.
    if (fd >= 0 || errno != EINVAL)
        return fd;
    return ::openat(folder, name.constData(), flags);
}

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
    std::free(finishBuffer);
}

int RunningReadBack::maxOpen()
{
    // A quarter of what the process may open (the holds of the committed files take up to
    // half), and no fewer than a group of small files.
    return qMax(64, CommittedFile::maxHeld() / 2);
}

RunningReadBack::Id RunningReadBack::follow(StickFile &file)
{
    int fd = file.reopenForReading(O_DIRECT);
    bool direct = fd >= 0;
    if (fd < 0 && errno == EINVAL)
        fd = file.reopenForReading(0);
    if (fd < 0)
        return none;
    struct stat info;
    struct statfs volume;
    if (::fstat(fd, &info) != 0 || ::fstatfs(fd, &volume) != 0 ||
        (earlyReads == EarlyReads::WhereAcknowledged &&
         fileSystemKind(qint64(volume.f_type)) == StickFileSystem::Kind::Fuse)) {
        ::close(fd);
        return none;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) {
        ::close(fd);
        return none;
    }
    Entry &entry = entries.emplace_back();
    entry.id = nextId++;
    entry.file = &file;
    entry.fd = fd;
    entry.direct = direct;
    entry.identity = FileIdentity::of(info);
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
    if (entry.fd < 0)
        return;
    ::close(entry.fd);
    entry.fd = -1;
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
    const Buffer buffer = alignedBuffer();
    if (!buffer)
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
            if (next || entry.forgotten || !entry.early || entry.error != 0 || entry.fd < 0)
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
        const int fd = entry.fd;
        bool direct = entry.direct;
        entry.reading = true;
        lock.unlock();
        const ssize_t n = readFromStick(fd, &direct, buffer.get(), length, position);
        const int error = n < 0 ? errno : 0;
        lock.lock();
        entry.reading = false;
        entry.direct = direct;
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
                                    digest(buffer.get(), qMin<qint64>(n, sampleBytes))};
        entry.hash.addData(QByteArrayView(buffer.get(), n));
        entry.position += n;
        // Read whole: finish() opens it again by its name.
        if (entry.committed && entry.position == entry.acknowledged)
            closeEntry(entry);
    }
}

ReadBackResult RunningReadBack::finish(Id id, int folderFd, const QString &fileName,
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
    // whose descriptor was given up. A file of which nothing was read but that kept its
    // descriptor (the small files of a run, most of all) is read through it, from its start,
    // with the same checks: no second open of each file.
    if (!found || !found->committed || found->error != 0 || (found->position == 0 && found->fd < 0))
        return readBack(folderFd, fileName, expectedSha256, progress, cancel, detail);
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
    const QByteArray name = QFile::encodeName(fileName);
    struct stat info;
    if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return unreadable(errno);
    result.identity = FileIdentity::of(info);
    if (result.identity != entry.identity)
        return S_ISREG(info.st_mode) ? ReadBackResult::Mismatch : unreadable(ESTALE);
    if (entry.fd < 0) {
        entry.fd = openToRead(folderFd, name, &entry.direct);
        if (entry.fd < 0)
            return unreadable(errno);
        ++openDescriptors;
        // Opened by name: it must be the file that was read, and the name may have changed
        // since it was looked at.
        struct stat opened;
        if (::fstat(entry.fd, &opened) != 0)
            return unreadable(errno);
        result.identity = FileIdentity::of(opened);
        if (result.identity != entry.identity)
            return ReadBackResult::Mismatch;
        info = opened;
    }
    const qint64 total = info.st_size;
    // Ends the check with the file's size and change time as they are once everything was read.
    const auto concluded = [&result, &entry, &unreadable](ReadBackResult found) {
        struct stat after;
        if (::fstat(entry.fd, &after) != 0)
            return unreadable(errno);
        result.stamp = FileStamp::of(after);
        result.bytesRead = entry.position;
        return found;
    };
    // Cut since it was read: what was read early is not all there any more.
    if (total < entry.position)
        return concluded(ReadBackResult::Mismatch);

    // One buffer for every file read here: a file of a few KiB costs no mapping of 2 MiB.
    if (!finishBuffer)
        finishBuffer = alignedBuffer().release();
    char *const buffer = finishBuffer;
    if (!buffer)
        return unreadable(ENOMEM);
    bool direct = entry.direct;
    // The early reads, sampled once more: later writes may have landed on them.
    for (const Sample &sample : qAsConst(entry.samples)) {
        const ssize_t n = readFromStick(entry.fd, &direct, buffer, sample.length, sample.offset);
        if (n < 0)
            return unreadable(errno);
        if (n != sample.length || digest(buffer, n) != sample.sha256) {
            result.changedSinceRead = true;
            return concluded(ReadBackResult::Mismatch);
        }
    }
    if (progress)
        progress(entry.position, total);
    for (qint64 done = entry.position;;) {
        // No more than what is left, in whole blocks: a direct read past the end fills the
        // rest of the request with zeros.
        const qint64 left = qMax<qint64>(total - done, 1);
        const qint64 wanted =
            qMin<qint64>(nextPieceLength(done, total + pieceBytes, pieceBytes),
                         (left + alignmentBytes - 1) / alignmentBytes * alignmentBytes);
        const ssize_t n = readFromStick(entry.fd, &direct, buffer, wanted, done);
        if (n < 0)
            return unreadable(errno);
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
