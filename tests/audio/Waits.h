// Waiting in the audio tests: always for a condition the code makes
// observable (a flag, a callback's arrival, a worker gone idle), never for a
// length of time. The time limit only ends a test that hangs.
#pragma once

#include "Patience.h"
#include "audio/VAudioBufferQueueWorker.h"
#include "audio/VELKAudioBufferQueue.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvo::test {

// Looks at `condition` again and again, yielding the processor in between,
// until it holds. False only when the guard runs out (a hang).
template <class Condition> bool waitUntil(Condition condition, std::chrono::milliseconds guard = kHangGuard) {
    const auto end = std::chrono::steady_clock::now() + guard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// A gate for a callback on another thread: pass() marks the arrival and
// blocks until the test opens the gate. Any thread may call any member.
class Gate {
public:
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    bool waitUntilArrived() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kHangGuard, [&] { return arrived_; });
    }
    bool arrived() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrived_;
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Closed again, nobody arrived (no callback may be inside).
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = arrived_ = false;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool open_ = false;
};

namespace detail {
struct RingWorkerAccess : VELKAudioBufferQueue {
    static VAudioBufferQueueWorker* worker(VELKAudioBufferQueue& queue) {
        return (queue.*&RingWorkerAccess::mQueueWorker).load(std::memory_order_acquire);
    }
};
} // namespace detail

// Owner of the ring: sleeps until its worker has refilled (reader) or
// written (writer) every buffer handed to it so far. One waiter at a time:
// not while another thread repositions the ring.
inline void waitUntilRingWorkerIdle(VELKAudioBufferQueue& queue) {
    VAudioBufferQueueWorkerWaitUntilIdle(detail::RingWorkerAccess::worker(queue));
}

} // namespace orvo::test
