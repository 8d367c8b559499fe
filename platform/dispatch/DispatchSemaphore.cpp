/*
 * Keeps the count in one atomic and touches the futex only when a thread has to wait. A positive
 * value_ is the number of free permits; a negative one is the number of waiters no signal has
 * matched yet. wait() decrements and, if that gave it no permit, enters waitSlow(), which succeeds
 * by taking one unit from wakeups_. signal() posts that unit when it finds the count negative.
 */
#include "platform/dispatch/DispatchSemaphore.h"

#include "platform/dispatch/Threads.h"

#include <cerrno>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvo {

namespace {

// Sleeps while *word == expected, until `deadline` on CLOCK_MONOTONIC if given.
void futexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, const timespec* deadline) {
    // FUTEX_WAIT_BITSET takes an absolute deadline. The result is ignored because waitSlow()
    // checks everything again after each return, be it a wake, an interruption or a timeout.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected,
            deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void futexWake(std::atomic<std::uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr,
            0);
}

// Carries nanoseconds so that tv_nsec stays below one second: 5 s 800000000 ns plus 1.5 s makes
// total 1300000000, hence 7 s 300000000 ns. `timeout` must not be negative.
timespec monotonicDeadline(DispatchInterval timeout) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long total = static_cast<long long>(now.tv_nsec) + timeout.count() % 1000000000LL;
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(timeout.count() / 1000000000LL + total / 1000000000LL);
    deadline.tv_nsec = static_cast<long>(total % 1000000000LL);
    return deadline;
}

bool pastDeadline(const timespec& deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

} // namespace

DispatchSemaphore::DispatchSemaphore(long value) : value_(value) {}

bool DispatchSemaphore::signal() {
    if (value_.fetch_add(1, std::memory_order_release) >= 0) return false;
    // Somebody waits (the count was negative): post one wake-up.
    wakeups_.fetch_add(1, std::memory_order_release);
    futexWake(&wakeups_);
    return true;
}

void DispatchSemaphore::wait() {
    if (value_.fetch_sub(1, std::memory_order_acquire) > 0) return;
    waitSlow(nullptr);
}

bool DispatchSemaphore::wait(DispatchInterval timeout) {
    if (value_.fetch_sub(1, std::memory_order_acquire) > 0) return true;
    return waitSlow(&timeout);
}

bool DispatchSemaphore::waitSlow(const DispatchInterval* timeout) {
    BlockingRegion blocking;
    timespec deadline{};
    if (timeout) deadline = monotonicDeadline(*timeout < DispatchInterval::zero() ? DispatchInterval::zero() : *timeout);
    bool timedOut = false;
    for (;;) {
        // Posted wake-ups are tried before the deadline, so a signal that has already arrived wins
        // over a timeout.
        std::uint32_t posted = wakeups_.load(std::memory_order_acquire);
        while (posted > 0) {
            if (wakeups_.compare_exchange_weak(posted, posted - 1, std::memory_order_acquire)) return true;
        }
        if (timeout && !timedOut && pastDeadline(deadline)) {
            // Take back our decrement, unless a signal already counted on us:
            // then its wake-up is on its way and is ours to take.
            long value = value_.load(std::memory_order_relaxed);
            // With a single waiter, -1 goes back to 0 and the wait fails; a value already at 0
            // means a signal got in first.
            while (value < 0) {
                if (value_.compare_exchange_weak(value, value + 1, std::memory_order_relaxed)) return false;
            }
            timedOut = true; // wait (briefly) for that wake-up without a deadline
        }
        // The kernel sleeps only if the word is still 0, so a wake-up posted since the load above
        // is not missed.
        futexWait(&wakeups_, 0, (timeout && !timedOut) ? &deadline : nullptr);
    }
}

} // namespace orvo
