/*
 * Runs one sampling thread that, under the mutex, calls the followed source and passes its figure
 * with the total to report every intervalMs; follow() and setTotal() also sample at once. Since
 * every report is made with the mutex held, no two reports overlap.
 */
#include "progresspump.h"

#include <chrono>

ProgressPump::ProgressPump(Report reportFunction) : report(std::move(reportFunction))
{
    thread = std::thread([this] { loop(); });
}

ProgressPump::~ProgressPump()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the lock so the loop, which checks stopping after each wait, sees it; join()
        // then waits out any report in progress.
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void ProgressPump::sampleLocked()
{
    if (source)
        report(source(), total);
}

void ProgressPump::follow(Source newSource, qint64 newTotal)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The end of a file: its last figure is reported before anything of the next one.
    sampleLocked();
    source = std::move(newSource);
    total = newTotal;
    sampleLocked();
}

void ProgressPump::setTotal(qint64 newTotal)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (total == newTotal)
        return;
    total = newTotal;
    sampleLocked();
}

void ProgressPump::loop()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        // Wakes at the interval or on the destructor's notify; an early wake only adds one more
        // sample.
        wake.wait_for(lock, std::chrono::milliseconds(intervalMs));
        if (!stopping)
            sampleLocked();
    }
}
