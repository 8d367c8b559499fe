/*
 * Calls back when deadlines pass, on real time or on time moved by hand. Both clocks keep waiting
 * callbacks in a map keyed by (deadline, token), so begin() is the earliest and equal deadlines
 * keep scheduling order. schedule() and cancel() edit that map under mutex_, while the system
 * clock's thread, or the thread inside advanceTo(), takes due entries out. Callbacks run after
 * that mutex is released, so they may schedule or cancel on the same clock.
 */
#include "platform/dispatch/Clock.h"

#include "platform/dispatch/Threads.h"

#include <condition_variable>
#include <thread>
#include <vector>

namespace orvo {

namespace {

// The system clock: one detached thread sleeps until the earliest moment at
// which some callback must fire (its deadline + leeway) and then fires every
// callback whose deadline has passed, so nearby timers share a wake-up.
class SystemClock final : public Clock {
public:
    SystemClock() {
        // Members are initialised before this body runs, so the thread can use them at once. It
        // holds a bare `this` and is detached, so the object has to outlive it.
        std::thread([this] { run(); }).detach();
    }

    DispatchTime now() const override {
        return std::chrono::duration_cast<DispatchTime>(std::chrono::steady_clock::now().time_since_epoch());
    }

    Token schedule(DispatchTime deadline, DispatchInterval leeway, std::function<void()> callback) override {
        std::lock_guard lock(mutex_);
        const Token token = nextToken_++;
        // A negative leeway would put `latest` before the deadline: run() would find the wake time
        // passed but nothing due, and spin.
        if (leeway < DispatchInterval::zero()) leeway = DispatchInterval::zero();
        entries_.emplace(std::make_pair(deadline, token), Entry{deadline + leeway, std::move(callback)});
        changed_.notify_one();
        return token;
    }

    // Searches linearly, since the map is ordered by deadline first. False also covers a callback
    // that run() has taken out but may not have called yet.
    bool cancel(Token token) override {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first.second == token) {
                entries_.erase(it);
                return true;
            }
        }
        return false;
    }

private:
    struct Entry {
        DispatchTime latest;
        std::function<void()> callback;
    };

    void run() {
        setCurrentThreadName("orvo.clock");
        std::unique_lock lock(mutex_);
        for (;;) {
            if (entries_.empty()) {
                changed_.wait(lock);
                continue;
            }
            DispatchTime wake = DispatchTime::max();
            // With A due at 10 and latest 15, and B due at 12 and latest 13, the wake time is 13
            // and both fire then.
            for (const auto& [key, entry] : entries_) wake = std::min(wake, entry.latest);
            const DispatchTime current = now();
            if (current < wake) {
                changed_.wait_for(lock, wake - current);
                continue;
            }
            std::vector<std::function<void()>> due;
            while (!entries_.empty() && entries_.begin()->first.first <= current) {
                due.push_back(std::move(entries_.begin()->second.callback));
                entries_.erase(entries_.begin());
            }
            lock.unlock();
            for (auto& callback : due) callback();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Token nextToken_ = 1;
    std::map<std::pair<DispatchTime, Token>, Entry> entries_;
};

} // namespace

std::shared_ptr<Clock> Clock::system() {
    // Never destroyed: its thread runs for the life of the process.
    static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

DispatchTime VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

Clock::Token VirtualClock::schedule(DispatchTime deadline, DispatchInterval, std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    const Token token = nextToken_++;
    pending_.emplace(std::make_pair(deadline, token), std::move(callback));
    return token;
}

bool VirtualClock::cancel(Token token) {
    std::lock_guard lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->first.second == token) {
            pending_.erase(it);
            return true;
        }
    }
    return false;
}

void VirtualClock::advance(DispatchInterval interval) {
    DispatchTime target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + interval;
    }
    advanceTo(target);
}

void VirtualClock::advanceTo(DispatchTime time) {
    // Held across the callbacks, so a callback must not advance this clock itself.
    std::lock_guard advancing(advanceMutex_);
    for (;;) {
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty() || pending_.begin()->first.first > time) {
                if (time > now_) now_ = time;
                return;
            }
            auto first = pending_.begin();
            // A deadline already in the past leaves now_ alone. Going from 0 to 10 with callbacks
            // at 4 and 7, now() reads 4, then 7, and 10 once nothing more is due.
            if (first->first.first > now_) now_ = first->first.first;
            callback = std::move(first->second);
            pending_.erase(first);
        }
        callback();
    }
}

std::size_t VirtualClock::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

DispatchTime VirtualClock::nextDeadline() const {
    std::lock_guard lock(mutex_);
    return pending_.empty() ? DispatchTime(-1) : pending_.begin()->first.first;
}

} // namespace orvo
