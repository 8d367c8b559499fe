/*
 * Runs two kinds of main-queue timer: a fade that queues its own next step until its fraction
 * reaches 1, and a one-shot delayed call. Queued blocks hold weak references, so a pending block
 * keeps neither a fade nor a delayed call's state alive. Progress is read from the clock and not
 * from a count of steps, so a late step still applies the right fraction.
 */
#include "ui/toolkit/ClockedFade.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/layers/Layer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace orvo::ui {

namespace {
constexpr auto kStepInterval = std::chrono::milliseconds(16);
} // namespace

ClockedFade::ClockedFade(double seconds, Apply apply, std::function<void()> completion)
    : start_(Animator::shared().currentTime()), seconds_(seconds), apply_(std::move(apply)),
      completion_(std::move(completion)) {}

std::shared_ptr<ClockedFade> ClockedFade::start(double seconds, Apply apply, std::function<void()> completion) {
    auto fade = std::make_shared<ClockedFade>(seconds, std::move(apply), std::move(completion));
    if (fade->apply_) fade->apply_(0);
    // A zero or negative duration applies 0, then 1, and runs the completion before the caller has
    // the pointer. It also keeps step() from dividing by zero.
    if (seconds <= 0) fade->finish();
    else fade->scheduleStep();
    return fade;
}

void ClockedFade::scheduleStep() {
    mainQueue().asyncAfter(kStepInterval, [weak = weak_from_this()] {
        if (auto fade = weak.lock()) fade->step();
    });
}

void ClockedFade::step() {
    if (!running_) return;
    const double fraction = (Animator::shared().currentTime() - start_) / seconds_;
    // With 0.1 seconds, a step at 0.048 applies 0.48, and one at 0.112 gives 1.12 and finishes.
    if (fraction >= 1) {
        finish();
        return;
    }
    if (apply_) apply_(std::clamp(fraction, 0.0, 1.0));
    // If apply_ has cancelled the fade, this step is still queued but returns at the running_
    // check.
    scheduleStep();
}

void ClockedFade::cancel() {
    if (!running_) return;
    running_ = false;
    completion_ = nullptr;
}

void ClockedFade::finish() {
    if (!running_) return;
    // Cleared before the callbacks, so a finish() or cancel() made from inside them returns at
    // once.
    running_ = false;
    auto keep = shared_from_this(); // the completion may let its owner drop it
    if (apply_) apply_(1);
    if (auto completion = std::move(completion_)) completion();
}

struct DelayedAction::State {
    std::function<void()> action;
    std::uint64_t generation = 0;
    bool active = false;
};

DelayedAction::DelayedAction(int milliseconds, std::function<void()> action)
    : milliseconds_(milliseconds), state_(std::make_shared<State>()) {
    state_->action = std::move(action);
}

DelayedAction::~DelayedAction() { stop(); }

void DelayedAction::start() {
    // A queued call can't be withdrawn, so it is outdated instead: after two starts the first
    // block holds 1, finds 2 and returns. stop() raises the number too.
    const std::uint64_t generation = ++state_->generation;
    state_->active = true;
    mainQueue().asyncAfter(std::chrono::milliseconds(milliseconds_), [weak = std::weak_ptr<State>(state_), generation] {
        auto state = weak.lock();
        if (!state || !state->active || state->generation != generation) return;
        // Cleared before the action runs, so the action may call start() again without its new run
        // being marked inactive afterwards.
        state->active = false;
        if (state->action) state->action();
    });
}

void DelayedAction::stop() {
    state_->active = false;
    ++state_->generation;
}

bool DelayedAction::isActive() const { return state_->active; }

} // namespace orvo::ui
