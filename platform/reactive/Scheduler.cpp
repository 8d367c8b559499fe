/*
 * Delivers actions inline, through a dispatch queue or through a clock. Work that has to wait is
 * wrapped so that a shared handle is checked just before it runs, and the caller gets that handle
 * back, alone or inside a composite. Delayed queue work takes two hops: the clock fires first and
 * only then is the action put on the queue.
 */
#include "platform/reactive/Scheduler.h"

#include "platform/dispatch/Threads.h"

namespace orvo::reactive {

namespace {

// Wraps an action so that disposing before it runs cancels it.
struct Cancellable {
    DisposablePtr handle = ActionDisposable::make();
    std::function<void()> wrap(std::function<void()> action) const {
        return [handle = handle, action = std::move(action)] {
            // Checked once, at the start: disposing the handle while the action runs does not stop
            // it.
            if (!handle->isDisposed()) action();
        };
    }
};

DisposablePtr scheduleOnClock(const std::shared_ptr<Clock>& clock, DispatchInterval delay,
                              std::function<void()> action) {
    // A negative delay is clamped: -5 becomes 0, so the action is due at now() rather than in the
    // past.
    if (delay < DispatchInterval::zero()) delay = DispatchInterval::zero();
    Cancellable cancellable;
    const auto token = clock->schedule(clock->now() + delay, DispatchInterval::zero(), cancellable.wrap(std::move(action)));
    auto composite = CompositeDisposable::make();
    composite->add(cancellable.handle);
    // Weak: actions waiting in a clock must not keep that clock alive.
    composite->add([weakClock = std::weak_ptr<Clock>(clock), token] {
        if (auto clock = weakClock.lock()) clock->cancel(token);
    });
    return composite;
}

} // namespace

std::shared_ptr<ImmediateScheduler> ImmediateScheduler::shared() {
    // The pointer is never deleted, so the scheduler stays usable while other static objects are
    // destroyed at exit.
    static auto* scheduler = new std::shared_ptr<ImmediateScheduler>(std::make_shared<ImmediateScheduler>());
    return *scheduler;
}

DisposablePtr ImmediateScheduler::schedule(std::function<void()> action) {
    action();
    return ActionDisposable::make();
}

DisposablePtr ImmediateScheduler::scheduleAfter(DispatchInterval delay, std::function<void()> action) {
    return scheduleOnClock(Clock::system(), delay, std::move(action));
}

DispatchTime ImmediateScheduler::now() const { return Clock::system()->now(); }

QueueScheduler::QueueScheduler(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}

std::shared_ptr<QueueScheduler> QueueScheduler::make(std::string label, DispatchQoS qos) {
    return std::make_shared<QueueScheduler>(DispatchQueue::makeSerial(std::move(label), qos));
}

std::shared_ptr<QueueScheduler> QueueScheduler::main() {
    static auto* scheduler = new std::shared_ptr<QueueScheduler>(std::make_shared<QueueScheduler>(DispatchQueue::main()));
    return *scheduler;
}

DisposablePtr QueueScheduler::schedule(std::function<void()> action) {
    Cancellable cancellable;
    queue_->async(cancellable.wrap(std::move(action)));
    return cancellable.handle;
}

DisposablePtr QueueScheduler::scheduleAfter(DispatchInterval delay, std::function<void()> action) {
    Cancellable cancellable;
    auto queue = queue_;
    // Wrapped before the clock hop, so disposing after the clock has fired but before the queue
    // runs the action still cancels it.
    auto disposable = scheduleOnClock(queue_->clock(), delay, [queue, action = cancellable.wrap(std::move(action))] {
        queue->async(action);
    });
    auto composite = CompositeDisposable::make();
    composite->add(cancellable.handle);
    composite->add(disposable);
    return composite;
}

DispatchTime QueueScheduler::now() const { return queue_->clock()->now(); }

DisposablePtr TestScheduler::schedule(std::function<void()> action) {
    return scheduleOnClock(clock_, DispatchInterval::zero(), std::move(action));
}

DisposablePtr TestScheduler::scheduleAfter(DispatchInterval delay, std::function<void()> action) {
    return scheduleOnClock(clock_, delay, std::move(action));
}

std::shared_ptr<UIScheduler> UIScheduler::shared() {
    static auto* scheduler = new std::shared_ptr<UIScheduler>(std::make_shared<UIScheduler>());
    return *scheduler;
}

DisposablePtr UIScheduler::schedule(std::function<void()> action) {
    // Inline only if nothing this scheduler queued earlier is still waiting.
    if (isMainThread() && queued_.load(std::memory_order_acquire) == 0) {
        action();
        return ActionDisposable::make();
    }
    Cancellable cancellable;
    queued_.fetch_add(1, std::memory_order_acq_rel);
    mainQueue().async([self = shared_from_this(), action = cancellable.wrap(std::move(action))] {
        // Lowered before the action runs, so a nested schedule() can run inline once nothing else
        // waits. With two actions queued, the first runs at a count of 1, so whatever it schedules
        // queues behind the second. Cancelled actions pass here too, which keeps the count exact.
        self->queued_.fetch_sub(1, std::memory_order_acq_rel);
        action();
    });
    return cancellable.handle;
}

DisposablePtr UIScheduler::scheduleAfter(DispatchInterval delay, std::function<void()> action) {
    // This path leaves queued_ alone, so a delayed action still waiting does not stop schedule()
    // from running inline.
    return QueueScheduler::main()->scheduleAfter(delay, std::move(action));
}

DispatchTime UIScheduler::now() const { return mainQueue().clock()->now(); }

SchedulerPtr schedulerOn(DispatchQueue& queue) {
    if (&queue == &mainQueue()) return UIScheduler::shared();
    // The queue must already be owned by a shared_ptr, since the new scheduler keeps it alive
    // through shared_from_this().
    return std::make_shared<QueueScheduler>(queue.shared_from_this());
}

} // namespace orvo::reactive
