// Clocks for deadlines: timers, asyncAfter and the reactive layer's delays.
//
// A Clock tells the time and calls back when a deadline is reached. The
// system clock (steady, monotonic) waits on one timer thread shared by the
// process; a VirtualClock only moves when a test advances it, firing the
// callbacks that came due in deadline order on the advancing thread.
//
// Callbacks run on the clock's thread and must be short: they normally just
// hand work to a queue. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace orvo {

// Nanoseconds since the clock's arbitrary origin.
using DispatchTime = std::chrono::nanoseconds;
using DispatchInterval = std::chrono::nanoseconds;

// Converts seconds (as the application's settings give them) to an interval.
inline DispatchInterval secondsInterval(double seconds) {
    return std::chrono::duration_cast<DispatchInterval>(std::chrono::duration<double>(seconds));
}

class Clock {
public:
    using Token = std::uint64_t;
    virtual ~Clock() = default;

    virtual DispatchTime now() const = 0;
    // Calls `callback` once, no earlier than `deadline` and, on the system
    // clock, preferably no later than `deadline + leeway` (callbacks whose
    // windows overlap are fired by one wake-up). Returns a token for cancel.
    virtual Token schedule(DispatchTime deadline, DispatchInterval leeway, std::function<void()> callback) = 0;
    // Removes a callback that has not fired yet; returns whether it was removed.
    virtual bool cancel(Token token) = 0;

    // The process's monotonic clock.
    static std::shared_ptr<Clock> system();
};

// Time that only moves when told to. advance() fires every callback that
// comes due, in deadline order (ties in scheduling order), with now() equal to
// that callback's deadline; callbacks scheduled meanwhile for a time within
// the advanced span fire in the same call.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(DispatchTime start = DispatchTime::zero()) : now_(start) {}

    DispatchTime now() const override;
    Token schedule(DispatchTime deadline, DispatchInterval leeway, std::function<void()> callback) override;
    bool cancel(Token token) override;

    // Moves time forward by `interval` (or to `time`, never backwards) firing due callbacks.
    void advance(DispatchInterval interval);
    void advanceTo(DispatchTime time);
    // Number of callbacks waiting.
    std::size_t pendingCount() const;
    // Deadline of the earliest waiting callback, or -1 ns when there is none.
    DispatchTime nextDeadline() const;

private:
    mutable std::mutex mutex_;
    std::mutex advanceMutex_; // one advance at a time
    DispatchTime now_;
    Token nextToken_ = 1;
    // (deadline, token) orders ties by scheduling order.
    std::map<std::pair<DispatchTime, Token>, std::function<void()>> pending_;
};

} // namespace orvo
