#include "deferredclose.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {
class Closer
{
public:
    // Closes overlap: a few threads keep up with files that take far less than the pause each.
    static constexpr size_t maxThreads = 8;
    // Descriptors waiting at most, well below any limit of open files.
    static constexpr size_t maxWaiting = 64;

    ~Closer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        for (std::thread &thread : threads)
            thread.join();
    }

    void close(stickio::Handle fd)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return waiting.size() < maxWaiting; });
        waiting.push_back(fd);
        ++unfinished;
        if (idle == 0 && threads.size() < maxThreads)
            threads.emplace_back(&Closer::work, this);
        changed.notify_all();
    }

    int waitForAll()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return unfinished == 0; });
        return std::exchange(firstError, 0);
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            ++idle;
            changed.wait(lock, [this] { return stopping || !waiting.empty(); });
            --idle;
            if (waiting.empty())
                return;
            const stickio::Handle fd = waiting.front();
            waiting.pop_front();
            changed.notify_all(); // room for one more
            lock.unlock();
            const int error = stickio::close(fd);
            lock.lock();
            if (firstError == 0)
                firstError = error;
            --unfinished;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<stickio::Handle> waiting;
    std::vector<std::thread> threads;
    size_t idle = 0;
    size_t unfinished = 0; // handed over and not yet closed
    bool stopping = false;
    int firstError = 0; // the errno of the first close that failed since the last waitForAll()
};

Closer &closer()
{
    static Closer instance;
    return instance;
}
} // namespace

void closeInBackground(stickio::Handle file)
{
    closer().close(file);
}

int waitForBackgroundCloses()
{
    return closer().waitForAll();
}
