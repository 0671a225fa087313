#pragma once

#include <atomic>

// A request to stop, shared by everything one run does: the worker's waits, the transfer, the
// stick file's waits for the stick and the read-back each look at the same token, handed down
// by reference. Set from any thread; once set it stays set. Whoever blocks where the token is
// not looked at (a wait on a condition, the transfer's poll) is woken by the one who cancels.
class CancelToken
{
public:
    CancelToken() = default;
    CancelToken(const CancelToken &) = delete;
    CancelToken &operator=(const CancelToken &) = delete;

    void cancel() { cancelled.store(true, std::memory_order_release); }
    bool isCancelled() const { return cancelled.load(std::memory_order_acquire); }

private:
    std::atomic<bool> cancelled{false};
};
