#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// A request to stop, shared by everything one run does: the worker's waits, the transfer, the
// stick file's waits for the stick and the read-back each look at the same token, handed down
// by reference. Set from any thread; once set it stays set. Whoever sleeps where the token is
// not looked at (the transfer's poll) registers a wake-up that cancel() calls.
class CancelToken
{
public:
    using WakeUp = std::function<void()>;

    CancelToken() = default;
    CancelToken(const CancelToken &) = delete;
    CancelToken &operator=(const CancelToken &) = delete;

    void cancel()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        cancelled.store(true, std::memory_order_release);
        for (const auto &entry : wakeUps)
            entry.second();
    }
    bool isCancelled() const { return cancelled.load(std::memory_order_acquire); }

    // wakeUp is called by cancel(), in the cancelling thread, until it is removed again; remove
    // it before what it wakes goes away. Returns its key for removeWakeUp().
    int addWakeUp(WakeUp wakeUp)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        wakeUps.emplace_back(++lastKey, std::move(wakeUp));
        return lastKey;
    }
    void removeWakeUp(int key)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (auto it = wakeUps.begin(); it != wakeUps.end(); ++it) {
            if (it->first == key) {
                wakeUps.erase(it);
                return;
            }
        }
    }

private:
    std::atomic<bool> cancelled{false};
    std::mutex mutex; // guards wakeUps and lastKey
    std::vector<std::pair<int, WakeUp>> wakeUps;
    int lastKey = 0;
};
