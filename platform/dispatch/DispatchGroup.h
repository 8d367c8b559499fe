// Groups of work: enter/leave pairs, a notification when all have left, and
// waiting with a timeout. A DispatchGroup is a handle: copies share one group.
// Thread-safe; not for the render thread.
#pragma once

#include "platform/dispatch/Clock.h"

#include <functional>
#include <memory>

namespace orvo {

class DispatchQueue;

class DispatchGroup {
public:
    DispatchGroup();

    void enter();
    // One leave per enter; leaving more often fails the precondition.
    void leave();
    // Runs `work` on `queue` once the group is empty (at once if it is empty
    // now). Each notify fires once.
    void notify(std::shared_ptr<DispatchQueue> queue, std::function<void()> work);
    // Waits until the group is empty; returns false if `timeout` passed first.
    bool wait(DispatchInterval timeout);
    void wait();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace orvo
