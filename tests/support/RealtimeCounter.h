// Test-build proof that a code path allocates nothing, takes no lock and
// never waits.
//
// While a RealtimeScope is alive (and not paused) on a thread, every heap
// allocation, every lock acquisition and every wait made on that thread is
// counted.
// Allocations: malloc, calloc, realloc, the aligned allocators, valloc (and
// with them operator new), interposed in this program; under a sanitizer,
// which owns the allocator, through its allocator hooks instead (and, under
// ThreadSanitizer, whose hooks miss them, the aligned ones interposed). Locks:
// pthread mutex lock/trylock/timedlock, rwlock read/write (and try), and
// GLib's mutex, recursive mutex and rw-lock (which do not go through
// pthread), interposed; not counted under ThreadSanitizer, which intercepts
// them itself. Waits: sleeps (nanosleep, clock_nanosleep, usleep), condition
// variable and semaphore waits, and futex waits made through syscall (the
// dispatch layer's semaphores, std::atomic waits), interposed; like locks,
// not counted under ThreadSanitizer. realtimeCounting() says what this build
// counts.
//
// Link it with orvo_add_test(... REALTIME), which also exports the
// program's symbols so that shared libraries call the interposers.
// Counts are per thread; a scope belongs to the thread that made it.
#pragma once

namespace orvo::test {

class RealtimeScope {
public:
    RealtimeScope();  // zeroes this thread's counts and starts counting
    ~RealtimeScope(); // stops counting
    RealtimeScope(const RealtimeScope&) = delete;
    RealtimeScope& operator=(const RealtimeScope&) = delete;

    // Stops and restarts counting without zeroing, to leave set-up calls
    // between measured calls out of the counts.
    void pause();
    void resume();

    long allocations() const;
    long locks() const;
    long waits() const;
};

// What the counter sees in this build.
struct RealtimeCounting {
    bool allocations;        // malloc family and operator new
    bool locks;              // pthread mutexes and rw-locks, GLib locks
    bool waits;              // sleeps, condition variables, semaphores, futex waits
    const char* description; // in words, for test messages
};
const RealtimeCounting& realtimeCounting();

} // namespace orvo::test
