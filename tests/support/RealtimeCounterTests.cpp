// The counter sees what it claims to see: allocations of every kind and
// locks of every kind on the counting thread, exactly once each, and
// nothing on other threads, while paused or outside a scope.
#include "RealtimeCounter.h"
#include "Sanitizers.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <linux/futex.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace orvo::test {
namespace {

// Keeps the compiler from removing an allocation whose result is unused.
void keep(void* p) { asm volatile("" : : "r"(p) : "memory"); }

// Every entry also frees what it allocates, yet exactly 1 is expected, so a free must not count.
// The lambdas capture nothing and convert to plain function pointers, so the table and the calls
// through it add no allocation of their own.
TEST(RealtimeCounter, SeesEachAllocationOnce) {
    const std::pair<const char*, void (*)()> kinds[] = {
        {"operator new", [] { auto* p = new int(3); keep(p); delete p; }},
        {"operator new[]", [] { auto* p = new int[8]; keep(p); delete[] p; }},
        {"malloc", [] { void* p = std::malloc(10); keep(p); std::free(p); }},
        {"calloc", [] { void* p = std::calloc(4, 8); keep(p); std::free(p); }},
        {"aligned_alloc", [] { void* p = std::aligned_alloc(64, 128); keep(p); std::free(p); }},
        {"posix_memalign", [] { void* p = nullptr; if (posix_memalign(&p, 64, 100) == 0) keep(p); std::free(p); }},
    };
    // A fresh scope for each kind starts from zero, which makes the exact 1 possible. If one
    // request were counted both in operator new and in the malloc beneath it, the result would be
    // 2.
    for (const auto& [name, allocate] : kinds) {
        RealtimeScope scope;
        allocate();
        EXPECT_EQ(scope.allocations(), 1) << name;
        EXPECT_EQ(scope.locks(), 0) << name;
    }
    // Allocated before the scope opens, so that only the realloc is measured. Growing from 10 to
    // 100000 bytes is checked with a lower bound, not an exact count.
    void* p = std::malloc(10);
    keep(p);
    {
        RealtimeScope scope;
        p = std::realloc(p, 100000);
        keep(p);
        EXPECT_GE(scope.allocations(), 1) << "realloc";
    }
    std::free(p);
}

TEST(RealtimeCounter, SeesLocks) {
    if (!realtimeCounting().locks) GTEST_SKIP() << realtimeCounting().description;
    std::mutex m;
    std::shared_mutex rw;
    GMutex gm;
    g_mutex_init(&gm);
    GRecMutex grm;
    g_rec_mutex_init(&grm);
    // Carries the last reading out of the scope, so the clear calls below run when nothing is
    // being counted.
    long locks = 0;
    {
        RealtimeScope scope;
        // Running total: lock 1, try_lock 2, exclusive rw lock 3, shared rw lock 4. Unlocking adds
        // nothing, and the GLib mutex then brings the total to 5.
        m.lock();
        m.unlock();
        EXPECT_TRUE(m.try_lock());
        m.unlock();
        rw.lock();
        rw.unlock();
        rw.lock_shared();
        rw.unlock_shared();
        EXPECT_EQ(scope.locks(), 4) << "pthread mutex and rw-lock";
        g_mutex_lock(&gm);
        g_mutex_unlock(&gm);
        EXPECT_EQ(scope.locks(), 5) << "GLib mutex (a futex of its own)";
        g_rec_mutex_lock(&grm);
        g_rec_mutex_unlock(&grm);
        locks = scope.locks();
    }
    // The 5 so far plus at least one. A recursive lock that is counted in GLib and again in
    // pthread gives 7, so only the lower bound is fixed.
    EXPECT_GE(locks, 6) << "GLib recursive mutex (over a pthread mutex: counted twice)";
    g_rec_mutex_clear(&grm);
    g_mutex_clear(&gm);
}

TEST(RealtimeCounter, CountsOnlyTheScopesThreadWhileCounting) {
    std::mutex m;
    RealtimeScope scope;
    std::thread other([&] {
        auto* p = new int(1);
        keep(p);
        delete p;
        std::lock_guard lock(m);
    });
    other.join();
    // Starting the thread allocates its state here; the thread's own calls
    // are not counted.
    const long afterThread = scope.allocations(), locksAfterThread = scope.locks();
    // One allocation and one lock happen while paused, and both counts must stay at the readings
    // taken after the join. Comparing with those readings also holds in a build where locks are
    // not counted.
    scope.pause();
    auto* p = new int(2);
    keep(p);
    delete p;
    m.lock();
    m.unlock();
    EXPECT_EQ(scope.allocations(), afterThread);
    EXPECT_EQ(scope.locks(), locksAfterThread);
    // Counting goes on from the old total: the next allocation must give afterThread + 1, which
    // also shows that resume() did not zero it.
    scope.resume();
    auto* r = new int(3);
    keep(r);
    delete r;
    EXPECT_EQ(scope.allocations(), afterThread + 1);
}

TEST(RealtimeCounter, SeesWaitsButNotWakes) {
    if (!realtimeCounting().waits) GTEST_SKIP() << realtimeCounting().description;
    std::mutex m;
    std::condition_variable condition;
    // std::function is needed here because the condition variable entry captures the mutex and the
    // condition. The table is built before any scope opens, so storing the callables cannot
    // disturb the zero-allocation check.
    const std::pair<const char*, std::function<void()>> kinds[] = {
        {"nanosleep", [] { const timespec none{0, 0}; nanosleep(&none, nullptr); }},
        {"condition variable", [&] {
             std::unique_lock lock(m);
             condition.wait_for(lock, std::chrono::nanoseconds(1));
         }},
        {"semaphore", [] {
             // The semaphore starts at 1, so sem_wait returns without blocking. It must count all
             // the same: the call is what matters, not the time spent in it.
             sem_t s;
             sem_init(&s, 0, 1);
             sem_wait(&s);
             sem_destroy(&s);
         }},
        // The word is not 0: the kernel returns at once, but it was a wait.
        {"futex wait", [] {
             std::atomic<uint32_t> word{1};
             syscall(SYS_futex, &word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, 0, nullptr, nullptr,
                     FUTEX_BITSET_MATCH_ANY);
         }},
    };
    for (const auto& [name, wait] : kinds) {
        RealtimeScope scope;
        wait();
        EXPECT_GE(scope.waits(), 1) << name;
        EXPECT_EQ(scope.allocations(), 0) << name;
    }
    // A wake goes through the same syscall function as the futex wait above, so the counter has to
    // tell them apart by the operation. Nobody is waiting on either object, so both calls return
    // at once.
    RealtimeScope scope;
    std::atomic<uint32_t> word{0};
    syscall(SYS_futex, &word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
    condition.notify_one();
    EXPECT_EQ(scope.waits(), 0) << "a wake-up is no wait";
}

// Allocations are counted in every build; locks and waits drop out only under ThreadSanitizer. The
// skips in the lock and wait tests rely on these flags being right.
TEST(RealtimeCounter, SaysWhatItCounts) {
    const RealtimeCounting& counting = realtimeCounting();
    EXPECT_TRUE(counting.allocations);
    EXPECT_NE(counting.description, nullptr);
#if ORVO_THREAD_SANITIZER
    EXPECT_FALSE(counting.locks);
    EXPECT_FALSE(counting.waits);
#else
    EXPECT_TRUE(counting.locks);
    EXPECT_TRUE(counting.waits);
#endif
}

} // namespace
} // namespace orvo::test
