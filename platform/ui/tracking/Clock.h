// The monotonic seconds clock the views time clicks and drags with
// (currentTimeInSeconds). Tests install a ManualClock. Main thread only.
#pragma once

namespace orvo::ui {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;

    // The clock in use (a steady clock unless one was installed).
    static Clock& shared();
    // Installs `clock` (not owned; null restores the steady clock).
    static void setShared(Clock* clock);
};

class SteadyClock : public Clock {
public:
    double now() const override;
};

class ManualClock : public Clock {
public:
    explicit ManualClock(double start = 0) : t_(start) {}
    double now() const override { return t_; }
    void set(double t) { t_ = t; }
    void advance(double dt) { t_ += dt; }

private:
    double t_;
};

inline double currentTimeInSeconds() { return Clock::shared().now(); }

} // namespace orvo::ui
