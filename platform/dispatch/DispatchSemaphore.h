// Counting semaphore with timed waits.
//
// signal() never blocks and takes no lock (an atomic add, plus a futex wake
// when somebody waits), so a real-time thread may call it; wait() is for
// other threads. Waits use the system's monotonic time, not a test clock.
#pragma once

#include "platform/dispatch/Clock.h"

#include <atomic>
#include <cstdint>

namespace orvo {

class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long value = 0);
    DispatchSemaphore(const DispatchSemaphore&) = delete;
    DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

    // Increments the count, waking one waiter. Returns true if it woke one.
    bool signal();
    // Decrements the count, waiting while it is below zero.
    void wait();
    // As wait(), but gives up after `timeout`; returns false if it timed out
    // (the count is then as if it had never waited).
    bool wait(DispatchInterval timeout);

private:
    bool waitSlow(const DispatchInterval* timeout);

    std::atomic<long> value_;
    std::atomic<std::uint32_t> wakeups_{0}; // futex word: posted wake-ups not yet taken
};

} // namespace orvo
