#include "platform/ui/tracking/Clock.h"

#include "platform/dispatch/DispatchQueue.h"

#include <chrono>

namespace orvo::ui {

namespace {

double seconds(DispatchTime t) { return std::chrono::duration<double>(t).count(); }
// Up to the nanosecond: a deadline set in seconds is due once the time is set to it.
DispatchTime fromSeconds(double s) { return std::chrono::ceil<DispatchTime>(std::chrono::duration<double>(s)); }

ManualClock* gInstalled = nullptr;

} // namespace

// The main queue's clock; while a ManualClock is installed, the seconds it was
// set to exactly (its virtual clock holds them to the nanosecond).
class MainQueueClock final : public Clock {
public:
    double now() const override {
        if (gInstalled && mainQueue().clock() == gInstalled->clock_) return gInstalled->seconds_;
        return seconds(mainQueue().clock()->now());
    }
};

Clock& Clock::shared() {
    static MainQueueClock clock;
    return clock;
}

ManualClock::ManualClock(double start)
    : seconds_(start), clock_(std::make_shared<VirtualClock>(fromSeconds(start))), previous_(mainQueue().clock()),
      outer_(gInstalled) {
    mainQueue().setClock(clock_);
    gInstalled = this;
}

ManualClock::~ManualClock() {
    gInstalled = outer_;
    // Restore the system clock rather than a clock that is itself gone.
    mainQueue().setClock(previous_ == orvo::Clock::system() ? nullptr : previous_);
}

double ManualClock::now() const { return seconds_; }
void ManualClock::set(double t) {
    if (t <= seconds_) return;
    seconds_ = t;
    clock_->advanceTo(fromSeconds(t));
}
void ManualClock::advance(double dt) { set(seconds_ + dt); }

} // namespace orvo::ui
