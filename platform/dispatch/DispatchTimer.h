// One-shot and repeating timers whose handler runs on a queue.
//
// The timer keeps firing while somebody holds it (releasing the last
// reference cancels it). Deadlines come from a Clock: the target queue's
// clock unless another is given, so a test installs a VirtualClock and moves
// time itself. Repeating deadlines do not drift: the n-th fire is due at
// start + n * interval. When deadlines pass while the handler is still
// waiting on its queue, they are merged into one call and counted in data().
// After cancel() returns, the handler is not started again. Thread-safe.
#pragma once

#include "platform/dispatch/Clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace orvo {

class DispatchQueue;

class DispatchTimer : public std::enable_shared_from_this<DispatchTimer> {
public:
    static std::shared_ptr<DispatchTimer> make(std::shared_ptr<DispatchQueue> queue,
                                               std::shared_ptr<Clock> clock = nullptr);
    ~DispatchTimer();
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    void setEventHandler(std::function<void()> handler);
    // Arms the timer, replacing any earlier schedule: first fire after
    // `delay`, then every `interval` if it is positive (zero = one-shot). The
    // clock may fire up to `leeway` late so that nearby timers share a wake-up.
    void schedule(DispatchInterval delay, DispatchInterval interval = DispatchInterval::zero(),
                  DispatchInterval leeway = DispatchInterval::zero());
    // Stops the timer for good.
    void cancel();
    bool isCancelled() const;

    // In the handler: how many deadlines passed since the previous call (>= 1).
    std::uint64_t data() const;
    // Handler calls so far.
    std::uint64_t handlerCount() const;

private:
    DispatchTimer(std::shared_ptr<DispatchQueue> queue, std::shared_ptr<Clock> clock);
    void armLocked(DispatchTime deadline);
    void fired(std::uint64_t generation);
    void deliver(std::uint64_t generation);

    const std::shared_ptr<DispatchQueue> queue_;
    const std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    std::function<void()> handler_;
    std::uint64_t generation_ = 0; // bumped by schedule() and cancel()
    bool cancelled_ = false;
    bool handlerQueued_ = false;
    Clock::Token token_ = 0;
    DispatchTime deadline_{};
    DispatchInterval interval_{};
    DispatchInterval leeway_{};
    std::uint64_t pendingFires_ = 0;
    std::uint64_t data_ = 0;
    std::uint64_t handlerCount_ = 0;
};

} // namespace orvo
