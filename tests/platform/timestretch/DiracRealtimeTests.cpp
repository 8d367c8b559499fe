// The render-thread contract of the kit: after creation, DiracProcess (with
// factor changes and resets requested in between) allocates nothing and
// locks nothing. Allocation and mutex calls are counted by interposing
// malloc, operator new and pthread_mutex_lock in this executable; the
// sanitizer builds own those symbols, so there the test is skipped.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "DiracSignals.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVO_COUNT_CALLS 0
#else
#define ORVO_COUNT_CALLS 1
#endif

namespace {
thread_local bool tCounting = false;
std::atomic<long> gAllocations{0};
std::atomic<long> gLocks{0};
[[maybe_unused]] void countAllocation() {
    if (!tCounting) return;
    ++gAllocations;
}
} // namespace

#if ORVO_COUNT_CALLS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    countAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    countAllocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    countAllocation();
    return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    countAllocation();
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void* aligned_alloc(size_t alignment, size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}

using LockFunction = int (*)(pthread_mutex_t*);
static LockFunction realLock() {
    static LockFunction f = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return f;
}
int pthread_mutex_lock(pthread_mutex_t* m) {
    if (tCounting) ++gLocks;
    return realLock()(m);
}
}

void* operator new(size_t size) {
    countAllocation();
    if (void* p = __libc_malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, std::align_val_t a) {
    countAllocation();
    if (void* p = __libc_memalign(static_cast<size_t>(a), size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t a) { return operator new(size, a); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
#endif

namespace orvo {
namespace {

using namespace test;

class DiracRealtime : public ::testing::TestWithParam<long> {};

TEST_P(DiracRealtime, ProcessAllocatesNothingAndTakesNoLock) {
    if (!ORVO_COUNT_CALLS) GTEST_SKIP() << "call counting needs the allocator of a non-sanitizer build";
    Source source{sine(440.0)};
    DiracInstance* dirac = DiracCreate(kDiracLambdaTranscribe, GetParam(), 2, kRate, &Source::read, &source);
    ASSERT_TRUE(dirac);
    std::vector<float> left(512), right(512);
    float* out[2] = {left.data(), right.data()};

    // The counting harness itself must see what it claims to see.
    gAllocations = 0;
    tCounting = true;
    int* volatile probe = new int(1);
    tCounting = false;
    delete probe;
    ASSERT_EQ(gAllocations.exchange(0), 1);

    // Across the range the kit prepares for at creation, extremes included.
    const long double pitches[] = {1.0L, 1.122462048309373L, kDiracMinFactor, kDiracMaxFactor, 0.75L, kDiracMaxFactor};
    const long double times[] = {1.0L, kDiracMaxFactor, kDiracMaxFactor, kDiracMinFactor, 1.33L, kDiracMinFactor};
    for (int cycle = 0; cycle < 600; ++cycle) {
        if (cycle % 50 == 10) {
            // "Main thread" requests between render cycles.
            DiracSetProperty(kDiracPropertyPitchFactor, pitches[(cycle / 50) % 6], dirac);
            DiracSetProperty(kDiracPropertyTimeFactor, times[(cycle / 50) % 6], dirac);
        }
        if (cycle % 100 == 60) DiracReset(true, dirac);
        tCounting = true;
        DiracProcess(out, 512, dirac);
        (void)DiracGetProperty(kDiracPropertyTimeFactor, dirac);
        tCounting = false;
    }
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_EQ(gLocks.load(), 0);
    DiracDestroy(dirac);
}

INSTANTIATE_TEST_SUITE_P(Engines, DiracRealtime, ::testing::Values(kDiracQualityBest, 300L),
                         [](const auto& info) { return info.param == kDiracQualityBest ? "Finer" : "Faster"; });

} // namespace
} // namespace orvo
