// Test-build probe for the real-time rules: counts heap allocations and lock
// acquisitions made on the current thread while a RealtimeProbe is alive.
//
// Allocations: malloc, calloc, realloc, aligned allocation (and so operator
// new) are interposed in the test program; under a sanitizer its allocator
// hooks are used instead. Locks: pthread_mutex_lock/trylock and GLib's
// g_mutex_lock / g_rec_mutex_lock (FluidSynth's mutexes) are interposed;
// lock counting is not available under ThreadSanitizer (lockCountingWorks()).
// Link RealtimeProbe.cpp into the test and set ENABLE_EXPORTS on it.
#pragma once

#include <cstdint>

namespace orvo::test {

class RealtimeProbe {
public:
    RealtimeProbe();
    ~RealtimeProbe();
    RealtimeProbe(const RealtimeProbe&) = delete;
    RealtimeProbe& operator=(const RealtimeProbe&) = delete;

    std::uint64_t allocations() const;
    std::uint64_t locks() const;

    static bool lockCountingWorks();
};

} // namespace orvo::test
