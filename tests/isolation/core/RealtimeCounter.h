// Test-build proof that a code path allocates nothing and takes no lock.
//
// Linking RealtimeCounter.cpp into a test replaces the global operator new
// family and (in builds without sanitizers) interposes malloc, calloc,
// realloc, the aligned allocators and pthread mutex/rwlock locking. While a
// RealtimeScope is alive on a thread, every such call made on that thread is
// counted.
#pragma once

namespace orvo::test {

class RealtimeScope {
public:
    RealtimeScope();
    ~RealtimeScope();
    RealtimeScope(const RealtimeScope&) = delete;
    RealtimeScope& operator=(const RealtimeScope&) = delete;

    long allocations() const;
    long locks() const;
};

// Whether malloc and lock calls are interposed in this build (not under
// AddressSanitizer or ThreadSanitizer, which intercept them themselves).
bool interposesCAllocationsAndLocks();

} // namespace orvo::test
