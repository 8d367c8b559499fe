#include "platform/ui/tracking/Clock.h"

#include "platform/dispatch/DispatchQueue.h"

#include <chrono>

namespace orvo::ui {

namespace {

double seconds(DispatchTime t) { return std::chrono::duration<double>(t).count(); }
DispatchTime fromSeconds(double s) { return std::chrono::duration_cast<DispatchTime>(std::chrono::duration<double>(s)); }

class MainQueueClock final : public Clock {
public:
    double now() const override { return seconds(mainQueue().clock()->now()); }
};

} // namespace

Clock& Clock::shared() {
    static MainQueueClock clock;
    return clock;
}

ManualClock::ManualClock(double start)
    : clock_(std::make_shared<VirtualClock>(fromSeconds(start))), previous_(mainQueue().clock()) {
    mainQueue().setClock(clock_);
}

ManualClock::~ManualClock() {
    // Restore the system clock rather than a clock that is itself gone.
    mainQueue().setClock(previous_ == orvo::Clock::system() ? nullptr : previous_);
}

double ManualClock::now() const { return seconds(clock_->now()); }
void ManualClock::set(double t) { clock_->advanceTo(fromSeconds(t)); }
void ManualClock::advance(double dt) { clock_->advance(fromSeconds(dt)); }

} // namespace orvo::ui
