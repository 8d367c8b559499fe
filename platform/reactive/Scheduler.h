// Schedulers: where the reactive layer delivers events.
//
// - UIScheduler: the main thread. Runs an action inline when called on the
//   main thread with nothing of its own still queued (so order is kept), and
//   otherwise queues it on the main queue.
// - QueueScheduler: always asynchronous on a dispatch queue (main() = the
//   main queue, never inline).
// - ImmediateScheduler: runs actions at once on the calling thread.
// - TestScheduler: virtual time moved by the test.
// schedulerOn(queue) is how code above the platform names one: on the main
// queue it is the UIScheduler (`observeOn(mainQueue())` reads the same), on
// any other queue a QueueScheduler.
// Delays use the clock of the underlying queue, so a test that installs a
// VirtualClock on the main queue drives delayed actions in virtual time.
// An action whose disposable was disposed before it ran does not run.
#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/reactive/Disposable.h"

#include <atomic>

namespace orvo::reactive {

class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual DisposablePtr schedule(std::function<void()> action) = 0;
    virtual DisposablePtr scheduleAfter(DispatchInterval delay, std::function<void()> action) = 0;
    // Current time on the scheduler's clock.
    virtual DispatchTime now() const = 0;
};

using SchedulerPtr = std::shared_ptr<Scheduler>;

class ImmediateScheduler final : public Scheduler {
public:
    static std::shared_ptr<ImmediateScheduler> shared();
    DisposablePtr schedule(std::function<void()> action) override;
    // Waits on the system clock's thread, then runs there.
    DisposablePtr scheduleAfter(DispatchInterval delay, std::function<void()> action) override;
    DispatchTime now() const override;
};

class QueueScheduler final : public Scheduler {
public:
    explicit QueueScheduler(std::shared_ptr<DispatchQueue> queue);
    // A scheduler on a new serial queue.
    static std::shared_ptr<QueueScheduler> make(std::string label, DispatchQoS qos = DispatchQoS::defaultQoS);
    static std::shared_ptr<QueueScheduler> main();

    DisposablePtr schedule(std::function<void()> action) override;
    DisposablePtr scheduleAfter(DispatchInterval delay, std::function<void()> action) override;
    DispatchTime now() const override;
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

private:
    std::shared_ptr<DispatchQueue> queue_;
};

// Virtual time for tests of timed streams (throttles, timers, delayed
// hides): nothing runs until the test calls advance(), which runs every
// action that came due, in time order, on the calling thread. Actions
// scheduled without delay run on the next advance(), even advance(0).
class TestScheduler final : public Scheduler {
public:
    explicit TestScheduler(DispatchTime start = DispatchTime::zero()) : clock_(std::make_shared<VirtualClock>(start)) {}
    DisposablePtr schedule(std::function<void()> action) override;
    DisposablePtr scheduleAfter(DispatchInterval delay, std::function<void()> action) override;
    DispatchTime now() const override { return clock_->now(); }

    void advance(DispatchInterval interval = DispatchInterval::zero()) { clock_->advance(interval); }
    void advanceTo(DispatchTime time) { clock_->advanceTo(time); }
    std::size_t pendingCount() const { return clock_->pendingCount(); }
    const std::shared_ptr<VirtualClock>& clock() const { return clock_; }

private:
    std::shared_ptr<VirtualClock> clock_;
};

class UIScheduler final : public Scheduler, public std::enable_shared_from_this<UIScheduler> {
public:
    static std::shared_ptr<UIScheduler> shared();
    DisposablePtr schedule(std::function<void()> action) override;
    DisposablePtr scheduleAfter(DispatchInterval delay, std::function<void()> action) override;
    DispatchTime now() const override;

private:
    std::atomic<long> queued_{0};
};

// The scheduler that delivers on `queue`: the UIScheduler for the main queue,
// a QueueScheduler otherwise. Any thread.
SchedulerPtr schedulerOn(DispatchQueue& queue);

} // namespace orvo::reactive
