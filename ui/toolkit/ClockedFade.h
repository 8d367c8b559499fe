// A fraction that runs from 0 to 1 over a duration on the animation clock
// (the main queue's clock, which the layer animator and the views read too),
// applied about every 16 ms from the main queue. A test steps a ManualClock
// and drains the main queue instead of waiting on the wall clock.
//
// Main thread only. The owner keeps the fade: dropping it stops the fade
// where it is, without its completion.
#pragma once

#include <functional>
#include <memory>

namespace orvo::ui {

class ClockedFade : public std::enable_shared_from_this<ClockedFade> {
public:
    using Apply = std::function<void(double fraction)>;

    // Applies 0 at once, then the fraction of `seconds` elapsed, and 1 when
    // done, followed by `completion`.
    static std::shared_ptr<ClockedFade> start(double seconds, Apply apply, std::function<void()> completion = {});
    // Jumps to the end: applies 1 and calls the completion (once).
    void finish();
    // Stops where it is: nothing more is applied, no completion.
    void cancel();
    bool isRunning() const { return running_; }

    ClockedFade(double seconds, Apply apply, std::function<void()> completion);

private:
    void step();
    void scheduleStep();

    double start_ = 0;
    double seconds_;
    Apply apply_;
    std::function<void()> completion_;
    bool running_ = true;
};

// A single-shot call after a delay on the same clock: start() (re)starts it,
// stop() takes it back. Main thread only; the call never outlives the owner
// of the DelayedAction.
class DelayedAction {
public:
    DelayedAction(int milliseconds, std::function<void()> action);
    ~DelayedAction();
    DelayedAction(const DelayedAction&) = delete;
    DelayedAction& operator=(const DelayedAction&) = delete;

    void start();
    void stop();
    bool isActive() const;
    int interval() const { return milliseconds_; }

private:
    struct State;
    int milliseconds_;
    std::shared_ptr<State> state_;
};

} // namespace orvo::ui
