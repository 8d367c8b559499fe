/*
 * Runs queued closures on detached worker threads, starting a new one only while the width leaves
 * a slot free. submit queues the work and wakes or starts a thread; workerLoop takes it, runs it
 * unlocked and looks for more. A closure about to block gives its slot back with beginBlocking and
 * retakes it with endBlocking. One mutex guards the queue, the counters and the shutdown flag.
 */
#include "platform/dispatch/WorkerPool.h"

#include "platform/dispatch/Threads.h"

#include <thread>

namespace orvo::detail {

namespace {
thread_local WorkerPool* currentPool = nullptr;
}

std::shared_ptr<WorkerPool> WorkerPool::make(std::string name, int width, int maxThreads, PoolPriority priority) {
    return std::shared_ptr<WorkerPool>(new WorkerPool(std::move(name), width, maxThreads, priority));
}

// Width is raised to at least 1 and the thread limit to at least the width: 4 and 2 become 4 and
// 4. maxThreads_ reads width_, so width_ must stay declared before it.
WorkerPool::WorkerPool(std::string name, int width, int maxThreads, PoolPriority priority)
    : name_(std::move(name)), width_(width < 1 ? 1 : width), maxThreads_(maxThreads < width_ ? width_ : maxThreads),
      priority_(priority) {}

WorkerPool* WorkerPool::current() { return currentPool; }

void WorkerPool::submit(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
    if (active_ >= width_) return; // a thread picks it up when a slot frees
    if (idle_ > 0)
        available_.notify_one();
    else if (threads_ < maxThreads_)
        startThreadLocked();
}

void WorkerPool::shutdown() {
    std::lock_guard lock(mutex_);
    shutdown_ = true;
    available_.notify_all();
}

void WorkerPool::beginBlocking() {
    std::lock_guard lock(mutex_);
    --active_;
    if (work_.empty()) return;
    if (idle_ > 0)
        available_.notify_one();
    else if (threads_ < maxThreads_)
        startThreadLocked();
}

void WorkerPool::endBlocking() {
    std::lock_guard lock(mutex_);
    ++active_; // may exceed the width for a moment; new work waits for it to drop
}

void WorkerPool::startThreadLocked() {
    ++threads_;
    // The captured reference keeps the pool alive until this detached thread has returned.
    std::thread([self = shared_from_this()] { self->workerLoop(); }).detach();
}

void WorkerPool::workerLoop() {
    currentPool = this;
    setCurrentThreadName(name_);
    switch (priority_) {
    case PoolPriority::realtime: setCurrentThreadRealtimePriority(); break;
    case PoolPriority::high: break;
    case PoolPriority::normal: break;
    case PoolPriority::low: setCurrentThreadNiceness(5); break;
    case PoolPriority::background: setCurrentThreadNiceness(10); break;
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        while (work_.empty() || active_ >= width_) {
            // Queued work is drained first, even after shutdown.
            if (shutdown_ && work_.empty()) {
                --threads_;
                currentPool = nullptr;
                return;
            }
            ++idle_;
            available_.wait(lock);
            --idle_;
        }
        auto work = std::move(work_.front());
        work_.pop_front();
        ++active_;
        lock.unlock();
        work();
        // A captured object's destructor may call submit, which would deadlock if this thread held
        // the mutex.
        work = nullptr; // release captures outside the lock
        lock.lock();
        --active_;
        if (!work_.empty() && idle_ > 0) available_.notify_one();
    }
}

} // namespace orvo::detail
