/*
 * Runs blocks in order or side by side on worker pools, or on the main thread for the main queue.
 * Serial and concurrent queues keep a deque under a mutex and hand work to a pool; a sync() caller
 * that has to wait puts a Handoff in that deque and runs its block on its own thread when
 * signalled. The main queue has no workers: its blocks wait for drain(), prompted by an installed
 * driver or called from runUntil(). The per-thread list runningQueues, kept by CurrentScope,
 * answers current() and the pool queues' isCurrent().
 */
#include "platform/dispatch/DispatchQueue.h"

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/Threads.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <vector>

namespace orvo {

namespace {

// The chain of queues whose blocks the current thread is running (a sync
// from inside a block nests), innermost last.
thread_local std::vector<const DispatchQueue*> runningQueues;

// A sync() caller waits here until its turn comes.
class Handoff {
public:
    // Notifies with the mutex held because the Handoff lives on the waiter's stack: once the mutex
    // is free, the waiter may return and destroy cv_.
    void go() {
        std::lock_guard lock(mutex_);
        go_ = true;
        cv_.notify_one();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        // go() may come before wait(); the flag remembers it, so the signal is not lost.
        if (go_) return;
        BlockingRegion blocking;
        cv_.wait(lock, [this] { return go_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool go_ = false;
};

// Runs a function when the scope ends, also by exception.
template <class F> class Finally {
public:
    explicit Finally(F f) : f_(std::move(f)) {}
    ~Finally() { f_(); }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;

private:
    F f_;
};

detail::PoolPriority poolPriority(DispatchQoS qos) {
    switch (qos) {
    case DispatchQoS::userInteractive: return detail::PoolPriority::high;
    case DispatchQoS::userInitiated: return detail::PoolPriority::high;
    case DispatchQoS::defaultQoS: return detail::PoolPriority::normal;
    case DispatchQoS::utility: return detail::PoolPriority::low;
    case DispatchQoS::background: return detail::PoolPriority::background;
    }
    return detail::PoolPriority::normal;
}

const char* qosName(DispatchQoS qos) {
    switch (qos) {
    case DispatchQoS::userInteractive: return "orvo.interactive";
    case DispatchQoS::userInitiated: return "orvo.initiated";
    case DispatchQoS::defaultQoS: return "orvo.default";
    case DispatchQoS::utility: return "orvo.utility";
    case DispatchQoS::background: return "orvo.background";
    }
    return "orvo.default";
}

// Worker threads that may run at once per priority, and how many may exist
// in all when blocks wait (see BlockingRegion).
constexpr int kMaxPoolThreads = 256;

// Built once, on first use, and left allocated for the life of the process. The enum value is the
// index, so a new QoS level needs the 5 raised here and in global(). One processor gives a width
// of 2, eight give 8.
std::shared_ptr<detail::WorkerPool> globalPool(DispatchQoS qos) {
    static std::shared_ptr<detail::WorkerPool>* pools = [] {
        auto* made = new std::shared_ptr<detail::WorkerPool>[5];
        const int width = std::max(2, processorCount());
        for (int i = 0; i < 5; ++i) {
            const auto qos = static_cast<DispatchQoS>(i);
            made[i] = detail::WorkerPool::make(qosName(qos), width, kMaxPoolThreads, poolPriority(qos));
        }
        return made;
    }();
    return pools[static_cast<int>(qos)];
}

// Blocks drained per turn of a serial queue before it yields its worker.
constexpr int kSerialBatch = 64;

// Keeps blocks one at a time through owned_: while it is true, one party, a scheduled or running
// drain or a sync() caller, is responsible for the queue. Take async A, sync S, async B: the drain
// runs A, signals S and returns with owned_ still true; S runs on its caller's thread, and
// releaseOwnership() finds B and schedules a new drain.
class SerialQueue final : public DispatchQueue {
public:
    SerialQueue(std::string label, std::shared_ptr<detail::WorkerPool> pool, bool ownsPool)
        : DispatchQueue(std::move(label)), pool_(std::move(pool)), ownsPool_(ownsPool) {}
    ~SerialQueue() override {
        // Scheduled drains hold a reference to the queue, so none is outstanding here. The global
        // pools are shared and must not be shut down by one queue.
        if (ownsPool_) pool_->shutdown();
    }

    void async(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        items_.push_back(Item{std::move(work), nullptr});
        // With an owner in place, adding the item is enough: the owner gives up owned_ only after
        // finding items_ empty under this same mutex.
        if (!owned_) {
            owned_ = true;
            scheduleDrainLocked();
        }
    }

    void sync(const std::function<void()>& work) override {
        // Looks at the whole chain, not just the innermost queue: a block on X that syncs onto Y
        // and from there onto X would wait for itself.
        ORVO_PRECONDITION(!isCurrent());
        Handoff handoff;
        bool mustWait = false;
        {
            std::lock_guard lock(mutex_);
            if (!owned_) {
                owned_ = true; // idle: the caller takes the queue at once
            } else {
                items_.push_back(Item{nullptr, &handoff});
                mustWait = true;
            }
        }
        if (mustWait) handoff.wait();
        // Declared before `scope`, so it is destroyed after it: the thread leaves the running
        // chain first, then passes the queue on, even when `work` throws.
        Finally release([this] { releaseOwnership(); });
        CurrentScope scope(this);
        work();
    }

private:
    struct Item {
        std::function<void()> work;
        Handoff* handoff; // a waiting sync() caller
    };

    void scheduleDrainLocked() {
        // The captured reference keeps the queue alive until the drain has run, even if the last
        // outside handle is dropped.
        pool_->submit([self = std::static_pointer_cast<SerialQueue>(shared_from_this())] { self->drain(); });
    }

    void releaseOwnership() {
        std::lock_guard lock(mutex_);
        if (items_.empty())
            owned_ = false;
        else
            scheduleDrainLocked();
    }

    void drain() {
        CurrentScope scope(this);
        for (int done = 0;; ++done) {
            Item item;
            {
                std::lock_guard lock(mutex_);
                if (items_.empty()) {
                    owned_ = false;
                    return;
                }
                // Tested after the empty check, so a batch that ends exactly at 64 blocks releases
                // the queue. With 65 waiting, 64 run and a fresh drain is submitted for the last.
                if (done == kSerialBatch) { // let other queues use this worker
                    scheduleDrainLocked();
                    return;
                }
                item = std::move(items_.front());
                items_.pop_front();
            }
            if (item.handoff) { // the sync() caller owns the queue now
                item.handoff->go();
                // Leaves owned_ set, since ownership has moved to the signalled caller. The
                // Handoff must not be touched after go(), as its stack frame may be gone.
                return;
            }
            item.work();
        }
    }

    const std::shared_ptr<detail::WorkerPool> pool_;
    const bool ownsPool_;
    std::mutex mutex_;
    std::deque<Item> items_;
    bool owned_ = false; // a drain or a sync() caller is running the queue
};

// Starts blocks in submission order and lets them overlap, except around barriers. Every block
// passes through items_, and pumpLocked() alone decides what may start; it runs after each
// submission and each finish, which are the moments the answer can change. running_ counts
// ordinary blocks handed out and not yet finished, and barrierRunning_ shuts everything else out.
class ConcurrentQueue final : public DispatchQueue {
public:
    ConcurrentQueue(std::string label, std::shared_ptr<detail::WorkerPool> pool, bool barriersAllowed)
        : DispatchQueue(std::move(label)), pool_(std::move(pool)), barriersAllowed_(barriersAllowed) {}

    void async(std::function<void()> work) override { submit(std::move(work), false); }
    // Where barriers are not allowed, the block is queued as an ordinary one and overlaps with
    // others.
    void barrierAsync(std::function<void()> work) override { submit(std::move(work), barriersAllowed_); }
    void sync(const std::function<void()>& work) override { runSync(work, false); }
    void barrierSync(const std::function<void()>& work) override { runSync(work, barriersAllowed_); }

    bool isCurrent() const override {
        return std::find(runningQueues.begin(), runningQueues.end(), this) != runningQueues.end();
    }

private:
    struct Item {
        std::function<void()> work;
        bool barrier;
        Handoff* handoff;
    };

    void submit(std::function<void()> work, bool barrier) {
        std::vector<Item> ready;
        {
            std::lock_guard lock(mutex_);
            items_.push_back(Item{std::move(work), barrier, nullptr});
            pumpLocked(ready);
        }
        // Outside the lock, so neither the pool nor a woken sync() caller is dealt with while
        // mutex_ is held.
        start(ready);
    }

    void runSync(const std::function<void()>& work, bool barrier) {
        // A barrier sync from inside this queue's own block could never start.
        if (barrier) ORVO_PRECONDITION(!isCurrent());
        Handoff handoff;
        std::vector<Item> ready;
        {
            std::lock_guard lock(mutex_);
            items_.push_back(Item{nullptr, barrier, &handoff});
            pumpLocked(ready);
        }
        // May start other callers' items too, and may signal this call's own handoff before the
        // wait below begins.
        start(ready);
        handoff.wait();
        Finally done([this, barrier] { finished(barrier); });
        CurrentScope scope(this);
        work();
    }

    // Takes from the head every item that may start now.
    void pumpLocked(std::vector<Item>& ready) {
        // With A, B, barrier C and D queued, A and B start and running_ is 2. C stays at the head
        // and holds D back. When both have finished, C starts alone, and D follows once C clears
        // barrierRunning_.
        while (!items_.empty() && !barrierRunning_) {
            Item& head = items_.front();
            if (head.barrier) {
                if (running_ > 0) break;
                barrierRunning_ = true;
            } else {
                // Counted when taken from the deque, not when the block begins, so a barrier also
                // waits for blocks still queued in the pool.
                ++running_;
            }
            ready.push_back(std::move(head));
            items_.pop_front();
        }
    }

    void start(std::vector<Item>& ready) {
        for (auto& item : ready) {
            if (item.handoff) {
                item.handoff->go();
                continue;
            }
            pool_->submit([self = std::static_pointer_cast<ConcurrentQueue>(shared_from_this()),
                           work = std::move(item.work), barrier = item.barrier] {
                {
                    // The inner braces end the scope before finished(), so the thread no longer
                    // counts as running this queue when later items are started.
                    CurrentScope scope(self.get());
                    work();
                }
                self->finished(barrier);
            });
        }
    }

    void finished(bool barrier) {
        std::vector<Item> ready;
        {
            std::lock_guard lock(mutex_);
            if (barrier)
                barrierRunning_ = false;
            else
                --running_;
            // The thread that ends a block starts its successors; no separate scheduler watches
            // the queue.
            pumpLocked(ready);
        }
        start(ready);
    }

    const std::shared_ptr<detail::WorkerPool> pool_;
    const bool barriersAllowed_;
    std::mutex mutex_;
    std::deque<Item> items_;
    int running_ = 0;
    bool barrierRunning_ = false;
};

} // namespace

// MARK: DispatchQueue

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label, DispatchQoS qos) {
    return std::make_shared<SerialQueue>(std::move(label), globalPool(qos), false);
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeConcurrent(std::string label, DispatchQoS qos) {
    return std::make_shared<ConcurrentQueue>(std::move(label), globalPool(qos), true);
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeDedicated(std::string label, bool realtime) {
    // One thread at most, even while a block waits. `label` is copied here and moved only in the
    // next statement, so the order matters.
    auto pool = detail::WorkerPool::make(label, 1, 1, realtime ? detail::PoolPriority::realtime
                                                                : detail::PoolPriority::normal);
    return std::make_shared<SerialQueue>(std::move(label), std::move(pool), true);
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(DispatchQoS qos) {
    static std::shared_ptr<DispatchQueue>* queues = [] {
        auto* made = new std::shared_ptr<DispatchQueue>[5];
        for (int i = 0; i < 5; ++i) {
            const auto level = static_cast<DispatchQoS>(i);
            // Adding 5 skips the "orvo." prefix of the name: "orvo.utility" becomes
            // "com.orvo.global.utility".
            made[i] = std::make_shared<ConcurrentQueue>(std::string("com.orvo.global.") + (qosName(level) + 5),
                                                        globalPool(level), false);
        }
        return made;
    }();
    return queues[static_cast<int>(qos)];
}

std::shared_ptr<MainQueue> DispatchQueue::main() {
    // Never destroyed, so blocks posted during exit find it.
    static auto* queue = new std::shared_ptr<MainQueue>(new MainQueue());
    return *queue;
}

DispatchQueue* DispatchQueue::current() {
    return runningQueues.empty() ? nullptr : const_cast<DispatchQueue*>(runningQueues.back());
}

void DispatchQueue::async(DispatchGroup& group, std::function<void()> work) {
    // Entered before queuing, so the group cannot look empty while the block waits its turn. The
    // block holds a copy of the handle, which shares the count, so the caller's own handle may go
    // away.
    group.enter();
    async([group, work = std::move(work)]() mutable {
        work();
        group.leave();
    });
}

void DispatchQueue::asyncAfter(DispatchInterval delay, std::function<void()> work) {
    // Fetched once, so now() and schedule() use the same clock even if setClock() is called
    // meanwhile. Delays already scheduled stay on the clock they began on.
    auto queueClock = clock();
    if (delay < DispatchInterval::zero()) delay = DispatchInterval::zero();
    // Up to a tenth of the delay late, as the system would allow by default.
    queueClock->schedule(queueClock->now() + delay, delay / 10,
                         [self = shared_from_this(), work = std::move(work)]() mutable { self->async(std::move(work)); });
}

bool DispatchQueue::isCurrent() const {
    return std::find(runningQueues.begin(), runningQueues.end(), this) != runningQueues.end();
}

std::shared_ptr<Clock> DispatchQueue::clock() const {
    std::lock_guard lock(clockMutex_);
    return clock_ ? clock_ : Clock::system();
}

void DispatchQueue::setClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(clockMutex_);
    clock_ = std::move(clock);
}

DispatchQueue::CurrentScope::CurrentScope(const DispatchQueue* queue) : queue_(queue) {
    runningQueues.push_back(queue);
}

// Removes the last entry without checking it, which relies on scopes ending in reverse order on
// the thread that opened them.
DispatchQueue::CurrentScope::~CurrentScope() { runningQueues.pop_back(); }

// MARK: MainQueue

namespace {
// Held while the main queue's driver is woken and while it is changed (then
// with the queue's own mutex inside it): a wake-up never reaches a driver
// that was uninstalled, so a driver may go as soon as it is uninstalled.
std::mutex& driverWakeMutex() {
    static std::mutex mutex;
    return mutex;
}

// Wakes the driver installed now, if any (`driver` is read under
// `queueMutex`, the queue's own).
void wakeInstalledDriver(std::mutex& queueMutex, MainQueueDriver* const& driver) {
    std::lock_guard wakeLock(driverWakeMutex());
    MainQueueDriver* installed;
    {
        std::lock_guard lock(queueMutex);
        // `driver` is a reference so that it is read here, after the wake mutex is held; a pointer
        // copied earlier could name a driver uninstalled since.
        installed = driver;
    }
    // Runs with the wake mutex held, so wakeUp() must not call setDriver(), which takes the same
    // mutex.
    if (installed) installed->wakeUp();
}
} // namespace

void MainQueue::async(std::function<void()> work) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        blocks_.push_back(std::move(work));
        // wakePending_ merges wake-ups: three blocks posted before a drain wake the driver once.
        // Without a driver, arrived_ is what rouses runUntil().
        if (driver_ && !wakePending_) {
            wakePending_ = true;
            wake = true;
        }
        arrived_.notify_all();
    }
    if (wake) wakeInstalledDriver(mutex_, driver_);
}

void MainQueue::sync(const std::function<void()>& work) {
    // The inline block overtakes blocks already waiting. Queuing it would have the main thread
    // wait for itself.
    if (isMainThread()) {
        work();
        return;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    // `work` can be captured by reference because the caller stays until it has run. Done is
    // shared instead, so the signalling side still has a valid mutex while the caller returns.
    // Finally signals even if the block is left by an exception.
    async([done, &work] {
        Finally signal([&done] {
            std::lock_guard lock(done->mutex);
            done->done = true;
            done->cv.notify_all();
        });
        work();
    });
    std::unique_lock lock(done->mutex);
    BlockingRegion blocking;
    done->cv.wait(lock, [&] { return done->done; });
}

bool MainQueue::isCurrent() const { return isMainThread(); }

void MainQueue::setDriver(MainQueueDriver* driver) {
    // Waits for a wake-up under way: the driver going out may be destroyed
    // as soon as this returns.
    std::lock_guard wakeLock(driverWakeMutex());
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        driver_ = driver;
        // A wake-up sent to the old driver says nothing about the new one, so the flag starts over
        // and blocks already waiting earn a fresh wake-up.
        wakePending_ = false;
        if (driver_ && !blocks_.empty()) {
            wakePending_ = true;
            wake = true;
        }
    }
    // Called directly: wakeInstalledDriver() would lock the wake mutex already held here.
    if (wake) driver->wakeUp();
}

std::size_t MainQueue::drain() {
    ORVO_PRECONDITION(isMainThread());
    std::size_t count;
    {
        std::lock_guard lock(mutex_);
        // Cleared before any block runs, so a block posted during this drain can ask for the next
        // one. With three waiting and the first posting a fourth, this call runs three and leaves
        // the fourth.
        wakePending_ = false;
        count = blocks_.size();
    }
    CurrentScope scope(this);
    std::size_t ran = 0;
    for (; ran < count; ++ran) {
        // Local to each turn, so a block and what it captured are destroyed before the next one
        // starts, with mutex_ free for anything their destructors post.
        std::function<void()> block;
        {
            std::lock_guard lock(mutex_);
            // A block that waits by running the queue itself (a quit waiting
            // for background work) may have run the rest already.
            if (blocks_.empty()) break;
            block = std::move(blocks_.front());
            blocks_.pop_front();
        }
        block();
    }
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        // Skipped when a block posted during the drain has already caused a wake-up.
        if (driver_ && !blocks_.empty() && !wakePending_) {
            wakePending_ = true;
            wake = true;
        }
    }
    if (wake) wakeInstalledDriver(mutex_, driver_);
    return ran;
}

bool MainQueue::runUntil(const std::function<bool()>& predicate, DispatchInterval timeout) {
    ORVO_PRECONDITION(isMainThread());
    // Measured on the real steady clock, not on clock(), so a VirtualClock does not stretch the
    // timeout. Even a zero timeout gets one drain and one check of the predicate.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    constexpr auto kPoll = std::chrono::milliseconds(2);
    for (;;) {
        drain();
        if (predicate()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::unique_lock lock(mutex_);
        // Checking for blocks under the lock catches one posted since the drain. The short poll is
        // for predicates that turn true without any block arriving.
        if (blocks_.empty()) arrived_.wait_until(lock, std::min(deadline, now + kPoll));
    }
}

std::size_t MainQueue::runUntilIdle() {
    std::size_t total = 0;
    while (std::size_t ran = drain()) total += ran;
    return total;
}

std::size_t MainQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return blocks_.size();
}

MainQueue& mainQueue() { return *DispatchQueue::main(); }

void releaseAfterCurrentEvent(std::shared_ptr<void> object) {
    // Drops this one reference on the main thread; the object is destroyed there only if no other
    // owner is left.
    mainQueue().async([object = std::move(object)]() mutable { object.reset(); });
}

void dispatchAsyncMain(std::function<void()> work) { mainQueue().async(std::move(work)); }

} // namespace orvo
