/*
 * Runs free-space reads on one detached thread that shares a mutex-guarded slot with the reader.
 * read() overwrites the slot and wakes the thread, which takes the latest request, reads without
 * the lock and posts found() to the owner's thread. The destructor clears owner under the lock, so
 * the thread ends and nothing is posted to a gone object.
 */
#include "freespacereader.h"

#include "freespace.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

struct FreeSpaceReader::Shared
{
    std::mutex lock;
    std::condition_variable wake;
    // All guarded by lock.
    FreeSpaceReader *owner = nullptr; // none once the owner is gone: the thread ends
    std::optional<QPair<QStringList, quint64>> asked;
    bool running = false;
};

namespace {
void readLoop(const std::shared_ptr<FreeSpaceReader::Shared> &shared)
{
    std::unique_lock<std::mutex> hold(shared->lock);
    for (;;) {
        // Wakes for a new request or for the owner's end; the predicate also covers spurious wakes
        // and a request left waiting during the previous read.
        shared->wake.wait(hold, [&] { return !shared->owner || shared->asked; });
        if (!shared->owner)
            return;
        const auto [points, generation] = *shared->asked;
        shared->asked.reset();
        // Unlocked while reading, so read() and the destructor never wait on a dead stick.
        hold.unlock();
        QMap<QString, quint64> found;
        for (const QString &point : points)
            if (const auto bytes = freeBytes(point))
                found.insert(point, *bytes);
        hold.lock();
        // Handed over only while the owner is there; its destructor takes the lock to leave.
        if (FreeSpaceReader *owner = shared->owner)
            QMetaObject::invokeMethod(
                owner,
                [owner, generation = generation, found] { emit owner->found(generation, found); },
                Qt::QueuedConnection);
    }
}
} // namespace

FreeSpaceReader::FreeSpaceReader(QObject *parent)
    : QObject(parent), shared(std::make_shared<Shared>())
{
    shared->owner = this;
}

FreeSpaceReader::~FreeSpaceReader()
{
    const std::lock_guard<std::mutex> hold(shared->lock);
    shared->owner = nullptr;
    shared->wake.notify_all();
}

void FreeSpaceReader::read(const QStringList &mountPoints, quint64 generation)
{
    const std::lock_guard<std::mutex> hold(shared->lock);
    shared->asked = qMakePair(mountPoints, generation);
    if (!shared->running) {
        shared->running = true;
        std::thread(readLoop, shared).detach();
    }
    shared->wake.notify_all();
}
