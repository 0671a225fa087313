#include "deferredclose.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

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

    void close(int fd)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return waiting.size() < maxWaiting; });
        waiting.push_back(fd);
        ++unfinished;
        if (idle == 0 && threads.size() < maxThreads)
            threads.emplace_back(&Closer::work, this);
        changed.notify_all();
    }

    void waitForAll()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return unfinished == 0; });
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
            const int fd = waiting.front();
            waiting.pop_front();
            changed.notify_all(); // room for one more
            lock.unlock();
            ::close(fd);
            lock.lock();
            --unfinished;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<int> waiting;
    std::vector<std::thread> threads;
    size_t idle = 0;
    size_t unfinished = 0; // handed over and not yet closed
    bool stopping = false;
};

Closer &closer()
{
    static Closer instance;
    return instance;
}
} // namespace

void closeInBackground(int fd)
{
    closer().close(fd);
}

void waitForBackgroundCloses()
{
    closer().waitForAll();
}
