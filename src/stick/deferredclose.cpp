#include "deferredclose.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {
// The threads live only while there is something to close: none is left waiting when the
// process ends. (On Windows a process's end stops its threads first and then runs the
// libraries' clean-up, which waits forever on a thread that was stopped in the middle of a
// wait; the Closer itself is never destroyed for the same reason.)
class Closer
{
public:
    // Closes overlap: a few threads keep up with files that take far less than the pause each.
    static constexpr size_t maxThreads = 8;
    // Descriptors waiting at most, well below any limit of open files.
    static constexpr size_t maxWaiting = 64;

    void close(stickio::Handle fd)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return waiting.size() < maxWaiting; });
        waiting.push_back(fd);
        ++unfinished;
        // A thread that is there takes it unless all of them are busy closing.
        if (waiting.size() > threads - closing && threads < maxThreads) {
            ++threads;
            std::thread(&Closer::work, this).detach();
        }
        changed.notify_all();
    }

    int waitForAll()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return unfinished == 0 && threads == 0; });
        return std::exchange(firstError, 0);
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!waiting.empty()) {
            const stickio::Handle fd = waiting.front();
            waiting.pop_front();
            ++closing;
            changed.notify_all(); // room for one more
            lock.unlock();
            const int error = stickio::close(fd);
            lock.lock();
            --closing;
            if (firstError == 0)
                firstError = error;
            --unfinished;
        }
        --threads;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<stickio::Handle> waiting;
    size_t threads = 0;    // running, each until nothing waits
    size_t closing = 0;    // of them, inside a close
    size_t unfinished = 0; // handed over and not yet closed
    int firstError = 0;    // the errno of the first close that failed since the last waitForAll()
};

Closer &closer()
{
    static Closer *const instance = new Closer;
    return *instance;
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
