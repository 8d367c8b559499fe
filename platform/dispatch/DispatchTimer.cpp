/*
 * Turns clock callbacks into handler calls on a queue. schedule() arms the clock through
 * armLocked(); the clock calls fired(), which counts the deadlines, re-arms a repeating timer and
 * queues deliver(), which runs the handler. One mutex guards the state these steps share. Each
 * callback carries the generation it was made for, so one left over from an earlier schedule is
 * ignored.
 */
#include "platform/dispatch/DispatchTimer.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Precondition.h"

namespace orvo {

std::shared_ptr<DispatchTimer> DispatchTimer::make(std::shared_ptr<DispatchQueue> queue, std::shared_ptr<Clock> clock) {
    ORVO_PRECONDITION(queue != nullptr);
    if (!clock) clock = queue->clock();
    // make_shared cannot reach the private constructor. Shared ownership is required, since
    // callbacks are built from weak_from_this().
    return std::shared_ptr<DispatchTimer>(new DispatchTimer(std::move(queue), std::move(clock)));
}

DispatchTimer::DispatchTimer(std::shared_ptr<DispatchQueue> queue, std::shared_ptr<Clock> clock)
    : queue_(std::move(queue)), clock_(std::move(clock)) {}

DispatchTimer::~DispatchTimer() {
    if (token_) clock_->cancel(token_);
}

void DispatchTimer::setEventHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void DispatchTimer::schedule(DispatchInterval delay, DispatchInterval interval, DispatchInterval leeway) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    // Cancelling may come too late for a callback already under way; the new generation makes
    // fired() drop that one.
    if (token_) clock_->cancel(token_);
    ++generation_;
    pendingFires_ = 0;
    handlerQueued_ = false; // a handler call still queued belongs to the old schedule
    interval_ = interval > DispatchInterval::zero() ? interval : DispatchInterval::zero();
    leeway_ = leeway > DispatchInterval::zero() ? leeway : DispatchInterval::zero();
    armLocked(clock_->now() + (delay > DispatchInterval::zero() ? delay : DispatchInterval::zero()));
}

void DispatchTimer::armLocked(DispatchTime deadline) {
    deadline_ = deadline;
    // Runs with mutex_ held, and fired() locks the same non-recursive mutex, so the clock must not
    // invoke the callback from inside schedule(). The weak pointer keeps a pending callback from
    // prolonging the timer's life.
    token_ = clock_->schedule(deadline, leeway_, [weak = weak_from_this(), generation = generation_] {
        if (auto self = weak.lock()) self->fired(generation);
    });
}

void DispatchTimer::cancel() {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    ++generation_;
    if (token_) clock_->cancel(token_);
    token_ = 0;
}

bool DispatchTimer::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::uint64_t DispatchTimer::data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

std::uint64_t DispatchTimer::handlerCount() const {
    std::lock_guard lock(mutex_);
    return handlerCount_;
}

void DispatchTimer::fired(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || cancelled_) return;
    std::uint64_t fires = 1;
    token_ = 0;
    if (interval_ > DispatchInterval::zero()) {
        DispatchTime next = deadline_ + interval_;
        const DispatchTime now = clock_->now();
        if (next <= now) { // the clock was late by whole intervals: count them, do not replay them
            // With deadline 100, interval 10 and now 135, next is 110 and missed is 25 / 10 + 1 =
            // 3. That makes 4 fires (100, 110, 120, 130), and next becomes 140.
            const auto missed = static_cast<std::uint64_t>((now - next) / interval_) + 1;
            fires += missed;
            next += interval_ * static_cast<long long>(missed);
        }
        armLocked(next);
    }
    pendingFires_ += fires;
    // A queued deliver() will pick up the enlarged count, so at most one call per schedule waits
    // on the queue.
    if (handlerQueued_) return;
    handlerQueued_ = true;
    queue_->async([weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) self->deliver(generation);
    });
}

void DispatchTimer::deliver(std::uint64_t generation) {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return; // stale: a later schedule() or cancel() owns the state
        handlerQueued_ = false;
        if (cancelled_ || pendingFires_ == 0) return;
        data_ = pendingFires_;
        pendingFires_ = 0;
        ++handlerCount_;
        // Copied so that it runs without the mutex: the handler may then call data(), schedule()
        // or cancel() on this timer without deadlocking.
        handler = handler_;
    }
    if (handler) handler();
}

} // namespace orvo
