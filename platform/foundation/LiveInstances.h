// How many objects of a kind are alive, for checking that closing a window
// or a document leaves none of its objects behind. A class that wants to be
// counted holds a `LiveInstances<Class>` member; `LiveInstances<Class>::count()`
// is the number alive. Any thread; the count is exact once the threads that
// create and destroy the objects have been joined or have gone quiet.
#pragma once

#include <atomic>

namespace orvo {

template <class Counted>
class LiveInstances {
public:
    LiveInstances() noexcept { counter().fetch_add(1, std::memory_order_relaxed); }
    LiveInstances(const LiveInstances&) noexcept : LiveInstances() {}
    LiveInstances& operator=(const LiveInstances&) noexcept { return *this; }
    ~LiveInstances() { counter().fetch_sub(1, std::memory_order_relaxed); }

    static long count() noexcept { return counter().load(std::memory_order_relaxed); }

private:
    // One counter per kind for the whole process: the function is inline with
    // default visibility, so every shared library shares its static.
    static std::atomic<long>& counter() noexcept {
        static std::atomic<long> live{0};
        return live;
    }
};

} // namespace orvo
