// A failure seen on the render thread, kept for a non-real-time thread to log.
//
// The render thread never throws, locks, allocates or waits: where it finds a
// state it cannot handle, it outputs silence for the cycle and raises the
// fault here (a few atomic stores). The owner of the render path, on the main
// thread or a worker, calls logPending() from time to time; it writes one
// "(ERROR)" line per kind of fault raised since the last call.
//
// Threads: raise() from any one or more render threads; logPending(), count()
// and lastReason() from any thread. An object lives as long as the render path
// that raises it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace orvo {

class RenderFault {
public:
    // Render thread: records a fault. `reason` must be a string with static
    // storage (a literal); it is kept by pointer, never copied.
    void raise(const char* reason) noexcept {
        lastReason_.store(reason, std::memory_order_relaxed);
        raised_.fetch_add(1, std::memory_order_release);
    }

    // Faults raised since construction.
    std::uint64_t count() const noexcept { return raised_.load(std::memory_order_acquire); }

    // The reason given by the latest raise(), or null when none was raised.
    const char* lastReason() const noexcept { return lastReason_.load(std::memory_order_relaxed); }

    // Not on the render thread: logs "<owner>: <reason> (<n> times)" for the
    // faults raised since the previous call and returns how many there were.
    std::uint64_t logPending(std::string_view owner);

private:
    std::atomic<std::uint64_t> raised_{0};
    std::atomic<std::uint64_t> logged_{0};
    std::atomic<const char*> lastReason_{nullptr};
};

} // namespace orvo

// On the render path: when `condition` fails, raises `fault` with the
// condition's text and location and evaluates `otherwise` (typically a return
// after silencing the output).
#define ORVO_RENDER_CHECK(fault, condition, otherwise)                                   \
    do {                                                                                 \
        if (!(condition)) [[unlikely]] {                                                 \
            (fault).raise(__FILE__ ": " #condition);                                     \
            otherwise;                                                                   \
        }                                                                                \
    } while (0)
