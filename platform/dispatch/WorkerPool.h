// Internal: the threads under the dispatch queues.
//
// A pool runs submitted closures on up to `width` threads at once. Threads
// are started on demand and stay. When a running closure enters a
// BlockingRegion the pool may start one more thread, up to `maxThreads`, so
// that work which waits for other queued work cannot deadlock the pool.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orvo::detail {

enum class PoolPriority { realtime, high, normal, low, background };

class WorkerPool : public std::enable_shared_from_this<WorkerPool> {
public:
    static std::shared_ptr<WorkerPool> make(std::string name, int width, int maxThreads, PoolPriority priority);

    void submit(std::function<void()> work);
    // Lets idle threads end once the queue is empty; used by dedicated pools.
    void shutdown();

    // Blocking accounting, called by BlockingRegion for the current worker.
    void beginBlocking();
    void endBlocking();
    static WorkerPool* current();

private:
    WorkerPool(std::string name, int width, int maxThreads, PoolPriority priority);
    void startThreadLocked();
    void workerLoop();

    const std::string name_;
    const int width_;
    const int maxThreads_;
    const PoolPriority priority_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<std::function<void()>> work_;
    int threads_ = 0;
    int idle_ = 0;
    int active_ = 0; // running closures not inside a BlockingRegion
    bool shutdown_ = false;
};

} // namespace orvo::detail
