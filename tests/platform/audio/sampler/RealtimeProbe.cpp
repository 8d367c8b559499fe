/*
 * Replaces the program's malloc family and mutex lock functions with versions that bump a counter
 * and then forward the call, or registers a sanitizer hook for allocations instead. The counters
 * and the on/off flag are thread-local, so work on other threads doesn't show in a probe's
 * numbers. Constructing a probe zeroes the counters and switches counting on for its thread;
 * destroying it switches counting off. The results have to be read on that same thread.
 */
#include "RealtimeProbe.h"

#include <atomic>
#include <cstddef>
#include <dlfcn.h>
#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVO_PROBE_SANITIZER 1
// From the sanitizer runtime (its header is not always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
#else
#define ORVO_PROBE_SANITIZER 0
#endif
#if defined(__SANITIZE_THREAD__)
#define ORVO_PROBE_LOCKS 0
#else
#define ORVO_PROBE_LOCKS 1
#endif

namespace {

// Plain thread-locals in the program itself: static TLS, no allocation on
// first use, safe inside malloc.
thread_local bool tActive = false;
thread_local std::uint64_t tAllocations = 0;
thread_local std::uint64_t tLocks = 0;

inline void countAllocation() {
    if (tActive) ++tAllocations;
}
inline void countLock() {
    if (tActive) ++tLocks;
}

#if ORVO_PROBE_SANITIZER
void mallocHook(const volatile void*, std::size_t) { countAllocation(); }
void freeHook(const volatile void*) {}
// A namespace-scope object, so its constructor registers the hooks during static initialization,
// before the tests run.
struct HookInstaller {
    HookInstaller() { __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook); }
} hookInstaller;
#endif

// Resolved on first use without a guard variable (a guarded static could
// itself take a lock while we are inside the lock function).
template <typename F>
F nextSymbol(std::atomic<F>& cache, const char* name) {
    // RTLD_NEXT skips this program's own definition; without that the wrapper would call itself.
    // Two threads racing here look up the same symbol and store the same pointer, so the race is
    // harmless.
    F f = cache.load(std::memory_order_acquire);
    if (!f) {
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        cache.store(f, std::memory_order_release);
    }
    return f;
}

} // namespace

#if !ORVO_PROBE_SANITIZER
extern "C" {
// glibc's own entry points, linked directly: dlsym can allocate, so looking these up from inside
// malloc could recurse.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
    countAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    countAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    countAllocation();
    return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
void* memalign(std::size_t alignment, std::size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    countAllocation();
    void* p = __libc_memalign(alignment, size);
    // The error is the return value, and *out stays untouched on failure.
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
}
#endif

#if ORVO_PROBE_LOCKS
extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
    static std::atomic<int (*)(pthread_mutex_t*)> cache{nullptr};
    auto next = nextSymbol(cache, "pthread_mutex_lock");
    countLock();
    return next(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    static std::atomic<int (*)(pthread_mutex_t*)> cache{nullptr};
    auto next = nextSymbol(cache, "pthread_mutex_trylock");
    // Counts the attempt, even when the mutex is busy and nothing is acquired.
    countLock();
    return next(m);
}
// GLib's mutexes, as opaque pointers (no GLib headers needed).
void g_mutex_lock(void* m) {
    static std::atomic<void (*)(void*)> cache{nullptr};
    auto next = nextSymbol(cache, "g_mutex_lock");
    countLock();
    next(m);
}
void g_rec_mutex_lock(void* m) {
    static std::atomic<void (*)(void*)> cache{nullptr};
    auto next = nextSymbol(cache, "g_rec_mutex_lock");
    countLock();
    next(m);
}
}
#endif

namespace orvo::test {

// The state belongs to the thread, not the object: a second probe on the same thread restarts the
// first one's counts, and its destruction stops counting for both.
RealtimeProbe::RealtimeProbe() {
    tAllocations = 0;
    tLocks = 0;
    tActive = true;
}
RealtimeProbe::~RealtimeProbe() { tActive = false; }
std::uint64_t RealtimeProbe::allocations() const { return tAllocations; }
std::uint64_t RealtimeProbe::locks() const { return tLocks; }
bool RealtimeProbe::lockCountingWorks() { return ORVO_PROBE_LOCKS != 0; }

} // namespace orvo::test
