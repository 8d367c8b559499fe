// QuiescenceCounter: counts activities in progress (drains inside the ring,
// buffers with the worker) so that an owner can sleep until there are none.
//
// Real time: enter() and leave() are atomic operations plus, when the count
// reaches zero while the owner waits, a semaphore signal (an atomic add and
// a futex wake): no lock, no allocation, never waits. The render thread may
// call them. waitUntilZero() blocks: one non-real-time thread at a time.
#pragma once

#include "platform/dispatch/DispatchSemaphore.h"

#include <atomic>

namespace orvo {

class QuiescenceCounter {
public:
    void enter() noexcept { count_.fetch_add(1, std::memory_order_seq_cst); }

    void leave() noexcept {
        // Sequentially consistent with waitUntilZero: either the waiter sees
        // the count at zero, or this sees the waiter and wakes it.
        if (count_.fetch_sub(1, std::memory_order_seq_cst) == 1 && waiting_.load(std::memory_order_seq_cst))
            wake_.signal();
    }

    bool idle() const noexcept { return count_.load(std::memory_order_seq_cst) == 0; }

    // Sleeps until the count is zero. A wake left over from an earlier wait
    // only costs one more look at the count.
    void waitUntilZero() {
        waiting_.store(true, std::memory_order_seq_cst);
        while (count_.load(std::memory_order_seq_cst) != 0) wake_.wait();
        waiting_.store(false, std::memory_order_seq_cst);
    }

private:
    std::atomic<long> count_{0};
    std::atomic<bool> waiting_{false};
    DispatchSemaphore wake_{0};
};

} // namespace orvo
