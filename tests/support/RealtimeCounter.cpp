#include "RealtimeCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <ctime>
#include <cstdarg>
#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Sanitizers.h"

#if ORVO_ADDRESS_SANITIZER || ORVO_THREAD_SANITIZER
#define ORVO_COUNTER_HOOKS 1
// From the sanitizer runtime (its header is not always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
#else
#define ORVO_COUNTER_HOOKS 0
#endif
#if ORVO_THREAD_SANITIZER
#define ORVO_COUNTER_LOCKS 0
#else
#define ORVO_COUNTER_LOCKS 1
#endif

namespace {

// Plain thread-locals of the program itself: static TLS, no allocation on
// first use, safe inside malloc.
thread_local bool tCounting = false;
thread_local long tAllocations = 0;
thread_local long tLocks = 0;
thread_local long tWaits = 0;

inline void countAllocation() {
    if (tCounting) ++tAllocations;
}
[[maybe_unused]] inline void countLock() {
    if (tCounting) ++tLocks;
}
[[maybe_unused]] inline void countWait() {
    if (tCounting) ++tWaits;
}

#if ORVO_COUNTER_HOOKS
void mallocHook(const volatile void*, std::size_t) { countAllocation(); }
void freeHook(const volatile void*) {}
struct HookInstaller {
    HookInstaller() { __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook); }
} hookInstaller;
#endif

// The next definition of an interposed function, resolved on first use
// without a guard variable (a guarded static could itself take a lock while
// we are inside the lock function).
template <typename F>
[[maybe_unused]] F nextSymbol(std::atomic<F>& cache, const char* name) {
    F f = cache.load(std::memory_order_acquire);
    if (!f) {
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        cache.store(f, std::memory_order_release);
    }
    return f;
}

} // namespace

#if !ORVO_COUNTER_HOOKS
// operator new is not replaced: the library's calls malloc, counted here once.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* __libc_valloc(std::size_t);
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
void* valloc(std::size_t size) {
    countAllocation();
    return __libc_valloc(size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    countAllocation();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
} // extern "C"
#endif

#if ORVO_THREAD_SANITIZER
// ThreadSanitizer runs no allocator hook for the aligned allocators: count
// them here and forward to its interceptors. GCC's runtime is a shared
// library, found as the next definition; clang's is linked into the program,
// where its interceptors are weak aliases of __interceptor_<name>, which
// these definitions replace.
#if defined(__clang__)
extern "C" {
void* __interceptor_memalign(std::size_t, std::size_t);
void* __interceptor_aligned_alloc(std::size_t, std::size_t);
int __interceptor_posix_memalign(void**, std::size_t, std::size_t);
}
#define ORVO_SANITIZER_NEXT(cache, name) ((void)(cache), &__interceptor_##name)
#else
#define ORVO_SANITIZER_NEXT(cache, name) nextSymbol(cache, #name)
#endif
extern "C" {
void* memalign(std::size_t alignment, std::size_t size) {
    static std::atomic<void* (*)(std::size_t, std::size_t)> cache{nullptr};
    auto next = ORVO_SANITIZER_NEXT(cache, memalign);
    countAllocation();
    return next(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    static std::atomic<void* (*)(std::size_t, std::size_t)> cache{nullptr};
    auto next = ORVO_SANITIZER_NEXT(cache, aligned_alloc);
    countAllocation();
    return next(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    static std::atomic<int (*)(void**, std::size_t, std::size_t)> cache{nullptr};
    auto next = ORVO_SANITIZER_NEXT(cache, posix_memalign);
    countAllocation();
    return next(out, alignment, size);
}
} // extern "C"
#endif

#if ORVO_COUNTER_LOCKS
// Each forwards to the next definition (the C library's, GLib's, or a
// sanitizer's interceptor). GLib types are opaque pointers here: no GLib
// headers needed, and nothing is called unless GLib is loaded.
#define ORVO_COUNTED_LOCK(ret, name, Arg)                                   \
    ret name(Arg a) {                                                       \
        static std::atomic<ret (*)(Arg)> cache{nullptr};                    \
        auto next = nextSymbol(cache, #name);                               \
        countLock();                                                        \
        return next(a);                                                     \
    }
extern "C" {
ORVO_COUNTED_LOCK(int, pthread_mutex_lock, pthread_mutex_t*)
ORVO_COUNTED_LOCK(int, pthread_mutex_trylock, pthread_mutex_t*)
ORVO_COUNTED_LOCK(int, pthread_rwlock_rdlock, pthread_rwlock_t*)
ORVO_COUNTED_LOCK(int, pthread_rwlock_wrlock, pthread_rwlock_t*)
ORVO_COUNTED_LOCK(int, pthread_rwlock_tryrdlock, pthread_rwlock_t*)
ORVO_COUNTED_LOCK(int, pthread_rwlock_trywrlock, pthread_rwlock_t*)
ORVO_COUNTED_LOCK(void, g_mutex_lock, void*)
ORVO_COUNTED_LOCK(int, g_mutex_trylock, void*)
ORVO_COUNTED_LOCK(void, g_rec_mutex_lock, void*)
ORVO_COUNTED_LOCK(int, g_rec_mutex_trylock, void*)
ORVO_COUNTED_LOCK(void, g_rw_lock_writer_lock, void*)
ORVO_COUNTED_LOCK(void, g_rw_lock_reader_lock, void*)

int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* until) {
    static std::atomic<int (*)(pthread_mutex_t*, const struct timespec*)> cache{nullptr};
    auto next = nextSymbol(cache, "pthread_mutex_timedlock");
    countLock();
    return next(m, until);
}
} // extern "C"
#undef ORVO_COUNTED_LOCK

// Waits. Condition variables are looked up by version: the unversioned name
// finds the old compatibility one.
namespace {
template <typename F>
F nextVersionedSymbol(std::atomic<F>& cache, const char* name, const char* version) {
    F f = cache.load(std::memory_order_acquire);
    if (!f) {
        f = reinterpret_cast<F>(dlvsym(RTLD_NEXT, name, version));
        if (!f) f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        cache.store(f, std::memory_order_release);
    }
    return f;
}
} // namespace

extern "C" {
int nanosleep(const struct timespec* duration, struct timespec* left) {
    static std::atomic<int (*)(const struct timespec*, struct timespec*)> cache{nullptr};
    auto next = nextSymbol(cache, "nanosleep");
    countWait();
    return next(duration, left);
}
int clock_nanosleep(clockid_t clock, int flags, const struct timespec* until, struct timespec* left) {
    static std::atomic<int (*)(clockid_t, int, const struct timespec*, struct timespec*)> cache{nullptr};
    auto next = nextSymbol(cache, "clock_nanosleep");
    countWait();
    return next(clock, flags, until, left);
}
int usleep(useconds_t microseconds) {
    static std::atomic<int (*)(useconds_t)> cache{nullptr};
    auto next = nextSymbol(cache, "usleep");
    countWait();
    return next(microseconds);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    static std::atomic<int (*)(pthread_cond_t*, pthread_mutex_t*)> cache{nullptr};
    auto next = nextVersionedSymbol(cache, "pthread_cond_wait", "GLIBC_2.3.2");
    countWait();
    return next(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* until) {
    static std::atomic<int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*)> cache{nullptr};
    auto next = nextVersionedSymbol(cache, "pthread_cond_timedwait", "GLIBC_2.3.2");
    countWait();
    return next(c, m, until);
}
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const struct timespec* until) {
    static std::atomic<int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*)> cache{nullptr};
    auto next = nextSymbol(cache, "pthread_cond_clockwait");
    countWait();
    return next(c, m, clock, until);
}
int sem_wait(sem_t* s) {
    static std::atomic<int (*)(sem_t*)> cache{nullptr};
    auto next = nextSymbol(cache, "sem_wait");
    countWait();
    return next(s);
}
int sem_timedwait(sem_t* s, const struct timespec* until) {
    static std::atomic<int (*)(sem_t*, const struct timespec*)> cache{nullptr};
    auto next = nextSymbol(cache, "sem_timedwait");
    countWait();
    return next(s, until);
}
// Every system call made through syscall(); only futex waits count. The
// six argument words are passed on as they came (the kernel's convention);
// a call with fewer arguments leaves the rest as whatever its stack holds,
// which the kernel ignores, so those reads are not checked.
__attribute__((no_sanitize("address"))) long syscall(long number, ...) {
    static std::atomic<long (*)(long, ...)> cache{nullptr};
    auto next = nextSymbol(cache, "syscall");
    va_list list;
    va_start(list, number);
    long a[6];
    for (long& word : a) word = va_arg(list, long);
    va_end(list);
    if (number == SYS_futex) {
        const int op = int(a[1]) & FUTEX_CMD_MASK;
        if (op == FUTEX_WAIT || op == FUTEX_WAIT_BITSET || op == FUTEX_LOCK_PI || op == FUTEX_WAIT_REQUEUE_PI)
            countWait();
    }
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
} // extern "C"
#endif

namespace orvo::test {

RealtimeScope::RealtimeScope() {
    tAllocations = 0;
    tLocks = 0;
    tWaits = 0;
    tCounting = true;
}
RealtimeScope::~RealtimeScope() { tCounting = false; }
void RealtimeScope::pause() { tCounting = false; }
void RealtimeScope::resume() { tCounting = true; }
long RealtimeScope::allocations() const { return tAllocations; }
long RealtimeScope::locks() const { return tLocks; }
long RealtimeScope::waits() const { return tWaits; }

const RealtimeCounting& realtimeCounting() {
    static const RealtimeCounting counting{
        true, ORVO_COUNTER_LOCKS != 0, ORVO_COUNTER_LOCKS != 0,
#if !ORVO_COUNTER_HOOKS
        "allocations, locks and waits, interposed"
#elif ORVO_COUNTER_LOCKS
        "allocations through the sanitizer's allocator hooks; locks and waits, interposed"
#else
        "allocations through the sanitizer's allocator hooks; locks and waits not counted under ThreadSanitizer"
#endif
    };
    return counting;
}

} // namespace orvo::test
