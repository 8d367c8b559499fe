// A manual executor for tests: closures wait until the test runs them.
#pragma once

#include "platform/foundation/Executor.h"

#include <deque>
#include <functional>
#include <mutex>

namespace orvo::test {

class TestExecutor : public Executor {
public:
    void async(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    bool isCurrent() const override { return current_; }
    void setCurrent(bool current) { current_ = current; }

    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }
    // Runs what was queued before the call (one "turn"); returns how many ran.
    std::size_t runOneTurn() {
        std::deque<std::function<void()>> turn;
        {
            std::lock_guard lock(mutex_);
            turn.swap(queue_);
        }
        for (auto& w : turn) w();
        return turn.size();
    }
    // Runs the oldest queued closure only; false when none was queued.
    bool runNext() {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return false;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
        return true;
    }
    // Runs until nothing is queued.
    std::size_t runUntilIdle() {
        std::size_t n = 0;
        while (std::size_t ran = runOneTurn()) n += ran;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool current_ = false;
};

} // namespace orvo::test
