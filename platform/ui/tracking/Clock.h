// The seconds clock the views time clicks, drags and animations with
// (currentTimeInSeconds). It reads the main queue's dispatch clock, so the
// main queue's timers, asyncAfter, the layer animator and the views share one
// time: a test installs a ManualClock (a virtual clock on the main queue) and
// steps it instead of waiting. Main thread only.
#pragma once

#include "platform/dispatch/Clock.h"

#include <memory>

namespace orvo::ui {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;

    // The main queue's clock, in seconds.
    static Clock& shared();
};

// Installs a virtual clock on the main queue for its lifetime (restoring the
// clock it found): views, the animator and main-queue timers all read it, and
// set/advance fire the main-queue deadlines that come due. Tests only.
class ManualClock : public Clock {
public:
    explicit ManualClock(double start = 0);
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    double now() const override;
    // Moves time forward to `t` (never backwards).
    void set(double t);
    void advance(double dt);

private:
    friend class MainQueueClock;
    double seconds_; // exactly as set: the views read this, not a rounding of it
    std::shared_ptr<VirtualClock> clock_;
    std::shared_ptr<orvo::Clock> previous_;
    ManualClock* outer_;
};

inline double currentTimeInSeconds() { return Clock::shared().now(); }

} // namespace orvo::ui
