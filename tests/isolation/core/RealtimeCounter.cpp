/*
 * Counts heap allocations and lock acquisitions per thread, so that a test can show a stretch of
 * code made none. The replaced operator new family and, in builds without sanitizers, the
 * interposed C and pthread functions call a note helper before doing the real work. The helpers
 * add to thread-local counters only while a RealtimeScope has switched counting on for that
 * thread, so other threads do not disturb the result.
 */
#include "RealtimeCounter.h"

#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVO_COUNTER_INTERPOSE 0
#else
#define ORVO_COUNTER_INTERPOSE 1
#endif

namespace {
thread_local bool tCounting = false;
thread_local long tAllocations = 0;
thread_local long tLocks = 0;

inline void noteAllocation() {
    if (tCounting) ++tAllocations;
}
inline void noteLock() {
    if (tCounting) ++tLocks;
}

// malloc is itself interposed in builds without sanitizers, so one operator new adds 2 there and 1
// elsewhere. Compare the counts with zero or a lower bound, not with an exact number of new
// expressions.
void* countedNew(std::size_t size) {
    noteAllocation();
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* countedAlignedNew(std::size_t size, std::align_val_t align) {
    noteAllocation();
    const auto a = static_cast<std::size_t>(align);
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 20 bytes at alignment 16 become (20 + 15) / 16 * 16 = 32, and 0 bytes become 16.
    void* p = std::aligned_alloc(a, ((size ? size : 1) + a - 1) / a * a);
    if (!p) throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new(std::size_t size) { return countedNew(size); }
void* operator new[](std::size_t size) { return countedNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try { return countedNew(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try { return countedNew(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t a) { return countedAlignedNew(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return countedAlignedNew(size, a); }
// Every form of delete can end in free because both helpers above take their memory from the
// malloc family.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#if ORVO_COUNTER_INTERPOSE
extern "C" {
// glibc's own entry points; calling malloc by its public name from the replacement below would
// recurse without end.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t size) {
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    noteAllocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    noteAllocation();
    return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t align, std::size_t size) {
    noteAllocation();
    return __libc_memalign(align, size);
}
void* memalign(std::size_t align, std::size_t size) {
    noteAllocation();
    return __libc_memalign(align, size);
}
int posix_memalign(void** out, std::size_t align, std::size_t size) {
    noteAllocation();
    void* p = __libc_memalign(align, size);
    if (!p) return 12; // ENOMEM
    *out = p;
    return 0;
}

using MutexFn = int (*)(pthread_mutex_t*);
using RwFn = int (*)(pthread_rwlock_t*);
// RTLD_NEXT finds the definition after this one in the search order, which is the real function
// rather than the wrapper below.
static MutexFn realMutexLock = reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
static MutexFn realMutexTrylock = reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
static RwFn realRdlock = reinterpret_cast<RwFn>(dlsym(RTLD_NEXT, "pthread_rwlock_rdlock"));
static RwFn realWrlock = reinterpret_cast<RwFn>(dlsym(RTLD_NEXT, "pthread_rwlock_wrlock"));

int pthread_mutex_lock(pthread_mutex_t* m) {
    noteLock();
    // A lock taken by another static constructor can come before realMutexLock is initialised; the
    // pointer is still null then and is resolved here.
    if (!realMutexLock) realMutexLock = reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return realMutexLock(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    noteLock();
    if (!realMutexTrylock) realMutexTrylock = reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
    return realMutexTrylock(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    noteLock();
    if (!realRdlock) realRdlock = reinterpret_cast<RwFn>(dlsym(RTLD_NEXT, "pthread_rwlock_rdlock"));
    return realRdlock(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    noteLock();
    if (!realWrlock) realWrlock = reinterpret_cast<RwFn>(dlsym(RTLD_NEXT, "pthread_rwlock_wrlock"));
    return realWrlock(l);
}
} // extern "C"
#endif

namespace orvo::test {

// Scopes on one thread share the same counters, so they must not be nested: an inner one would
// zero the outer one's counts and stop its counting on exit.
RealtimeScope::RealtimeScope() {
    tAllocations = 0;
    tLocks = 0;
    tCounting = true;
}
RealtimeScope::~RealtimeScope() { tCounting = false; }
long RealtimeScope::allocations() const { return tAllocations; }
long RealtimeScope::locks() const { return tLocks; }

bool interposesCAllocationsAndLocks() { return ORVO_COUNTER_INTERPOSE != 0; }

} // namespace orvo::test
