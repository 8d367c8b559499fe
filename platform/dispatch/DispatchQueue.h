// Dispatch queues: serial and concurrent queues with barrier blocks, the
// global queues by priority, and the main queue with a pluggable driver.
//
// Threading:
// - Serial queues run one block at a time in submission order; concurrent
//   queues start blocks in submission order and run them side by side, except
//   that a barrier block waits for everything before it and runs alone.
// - Blocks run on a shared pool of worker threads (one pool per priority);
//   queues are cheap, threads are not created per queue. A serial queue made
//   with makeDedicated() owns one thread instead, which tries for real-time
//   priority when asked.
// - sync() runs the block on the calling thread once the queue lets it (so it
//   never needs a free worker). sync() onto the queue one is already running
//   on is a deadlock and fails the precondition instead.
// - The main queue runs its blocks only on the main thread, when its driver
//   drains it: the test driver built in here (runUntil, runUntilIdle) or, in
//   the program, the Qt event loop through a MainQueueDriver.
// - A block must not throw; an exception escaping a worker block ends the
//   process, as any uncaught exception would.
// Nothing here is for the render thread: submitting allocates and locks.
#pragma once

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Executor.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace orvo {

namespace detail {
class WorkerPool;
}

class DispatchGroup;
class MainQueue;

// Priorities of the global queues, highest first.
enum class DispatchQoS { userInteractive, userInitiated, defaultQoS, utility, background };

class DispatchQueue : public Executor, public std::enable_shared_from_this<DispatchQueue> {
public:
    // A serial queue on the global pool of `qos`.
    static std::shared_ptr<DispatchQueue> makeSerial(std::string label, DispatchQoS qos = DispatchQoS::defaultQoS);
    // A concurrent queue on the global pool of `qos`.
    static std::shared_ptr<DispatchQueue> makeConcurrent(std::string label, DispatchQoS qos = DispatchQoS::defaultQoS);
    // A serial queue with a thread of its own; with `realtime` the thread asks
    // for SCHED_FIFO (best effort: refusal leaves it at normal priority). The
    // thread ends once the queue is released and empty.
    static std::shared_ptr<DispatchQueue> makeDedicated(std::string label, bool realtime = false);
    // The shared concurrent queue of a priority. Barrier blocks submitted to
    // a global queue behave like ordinary ones (it is shared by everybody).
    static std::shared_ptr<DispatchQueue> global(DispatchQoS qos = DispatchQoS::defaultQoS);
    // The main queue.
    static std::shared_ptr<MainQueue> main();
    // The innermost queue whose block the calling thread is running, or null.
    static DispatchQueue* current();

    ~DispatchQueue() override = default;
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    // Runs `work` later; never blocks and never runs it on the caller's stack.
    void async(std::function<void()> work) override = 0;
    // async() inside the group: the group is left when `work` has run.
    void async(DispatchGroup& group, std::function<void()> work);
    // Runs `work` on this queue's terms and returns when it has run.
    virtual void sync(const std::function<void()>& work) = 0;
    // sync() returning the block's result.
    template <class F> auto syncResult(F&& work) -> std::invoke_result_t<F&>;
    // On a concurrent queue the block waits for all earlier blocks and runs
    // alone; later blocks wait for it. On serial queues they are async/sync.
    virtual void barrierAsync(std::function<void()> work) { async(std::move(work)); }
    virtual void barrierSync(const std::function<void()>& work) { sync(work); }
    // Runs `work` on this queue once `delay` has passed on the queue's clock.
    void asyncAfter(DispatchInterval delay, std::function<void()> work);

    const std::string& label() const { return label_; }
    // True while the calling thread runs a block of this queue (for the main
    // queue: while on the main thread).
    bool isCurrent() const override;

    // The clock of asyncAfter() and of timers made on this queue; the system
    // clock unless a test installs a VirtualClock.
    std::shared_ptr<Clock> clock() const;
    void setClock(std::shared_ptr<Clock> clock);

protected:
    explicit DispatchQueue(std::string label) : label_(std::move(label)) {}

    // Marks the calling thread as running this queue's block while alive.
    class CurrentScope {
    public:
        explicit CurrentScope(const DispatchQueue* queue);
        ~CurrentScope();
        CurrentScope(const CurrentScope&) = delete;
        CurrentScope& operator=(const CurrentScope&) = delete;

    private:
        const DispatchQueue* queue_;
    };

private:
    const std::string label_;
    mutable std::mutex clockMutex_;
    std::shared_ptr<Clock> clock_;
};

// Lets the program's event loop run the main queue. wakeUp() is called from
// any thread (at most once until the next drain) when blocks are waiting; the
// driver must then arrange for MainQueue::drain() to be called on the main
// thread soon, e.g. by posting a queued call to its event loop.
class MainQueueDriver {
public:
    virtual ~MainQueueDriver() = default;
    virtual void wakeUp() = 0;
};

class MainQueue final : public DispatchQueue {
public:
    void async(std::function<void()> work) override;
    // From the main thread the block runs inline at once; from any other
    // thread it is queued and the caller waits until the main thread ran it.
    void sync(const std::function<void()>& work) override;
    bool isCurrent() const override;

    // Installs the program's driver; null returns to the built-in test driver.
    // The driver must outlive its installation.
    void setDriver(MainQueueDriver* driver);

    // Runs the blocks that were waiting when it was called, in FIFO order
    // (blocks they queue run on the next drain). Main thread only. Returns the
    // number of blocks run. A block may run the queue itself (runUntil); the
    // drain around it then ends where that one left nothing waiting.
    std::size_t drain();
    // Test driver: runs the main queue until `predicate` holds (checked after
    // every drain and at least every 2 ms) or `timeout` passes. Returns the
    // predicate's final value. Main thread only.
    bool runUntil(const std::function<bool()>& predicate, DispatchInterval timeout);
    // Test driver: drains until no block is waiting. Returns the blocks run.
    std::size_t runUntilIdle();
    // Number of blocks waiting.
    std::size_t pendingCount() const;

private:
    friend class DispatchQueue;
    MainQueue() : DispatchQueue("com.orvo.main-thread") {}

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> blocks_;
    MainQueueDriver* driver_ = nullptr;
    bool wakePending_ = false;
};

// The main queue.
MainQueue& mainQueue();
// Queues `work` on the main queue from any thread, never blocking.
void dispatchAsyncMain(std::function<void()> work);
// The one deferred release for what is not a QObject (those use deleteLater):
// drops `object` on the main queue once the current event or block has
// finished, for an owner that must outlive the call that lets it go. Any thread.
void releaseAfterCurrentEvent(std::shared_ptr<void> object);

template <class F> auto DispatchQueue::syncResult(F&& work) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        sync([&] { work(); });
    } else {
        std::optional<R> result;
        sync([&] { result.emplace(work()); });
        return std::move(*result);
    }
}

} // namespace orvo

