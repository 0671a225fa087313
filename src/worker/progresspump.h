#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Follows the figure of the file in hand from a thread of its own and reports it a few times a
// second, so that the display moves while the worker itself waits: on the network, on the
// stick's write-back, on the final sync or on a read-back.
class ProgressPump
{
public:
    using Source = std::function<qint64()>;
    // Called with the figure and the file's size (-1 while unknown), from the pump's thread or
    // from the thread that calls follow() or setTotal(); never two calls at once.
    using Report = std::function<void(qint64 done, qint64 total)>;

    static constexpr int intervalMs = 100;

    explicit ProgressPump(Report report);
    ~ProgressPump();
    ProgressPump(const ProgressPump &) = delete;
    ProgressPump &operator=(const ProgressPump &) = delete;

    // Reports the last figure of the file followed so far, then follows source (nothing when
    // empty). Once it returns, the old source is never called again.
    void follow(Source source, qint64 total = -1);
    void setTotal(qint64 total);

private:
    void sampleLocked();
    void loop();

    Report report;
    std::mutex mutex;
    std::condition_variable wake;
    Source source;
    qint64 total = -1;
    bool stopping = false;
    std::thread thread;
};
