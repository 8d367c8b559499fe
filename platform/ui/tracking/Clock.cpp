#include "platform/ui/tracking/Clock.h"

#include <chrono>

namespace orvo::ui {

namespace {
Clock*& installed() {
    static Clock* c = nullptr;
    return c;
}
} // namespace

double SteadyClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Clock& Clock::shared() {
    static SteadyClock steady;
    return installed() ? *installed() : steady;
}

void Clock::setShared(Clock* clock) { installed() = clock; }

} // namespace orvo::ui
