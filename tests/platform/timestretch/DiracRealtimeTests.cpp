// The render-thread contract of the kit: after creation, DiracProcess (with
// factor changes and resets requested in between) allocates nothing and
// locks nothing. Allocation and mutex calls are counted by interposing
// malloc, operator new and pthread_mutex_lock in this executable; the
// sanitizer builds own those symbols, so there the test is skipped.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <random>
#include <utility>
#include <vector>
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

    // Across the ranges the kit prepares for: first the extremes and the
    // top of the pitch range, then a sweep of pitches in whole and
    // fractional cents with speeds 0.25 … 2 (pitches below 1 with no small
    // fraction once made the resampler grow a table on the render thread).
    std::vector<std::pair<long double, long double>> changes = {
        {1.0L, 1.0L},
        {1.122462048309373L, kDiracMaxTimeFactor},
        {kDiracMinPitchFactor, kDiracMaxTimeFactor},
        {kDiracMaxPitchFactor, kDiracMinTimeFactor},
        {0.75L, 1.33L},
        {kDiracMaxPitchFactor, 1.5L},
        {1.9995L, 2.0L / 3.0L},
        {kDiracMaxPitchFactor, kDiracMaxTimeFactor},
        {kDiracMinPitchFactor, kDiracMinTimeFactor},
    };
    std::mt19937 random(7);
    std::uniform_int_distribution<int> cents(-1200, 1200);
    std::uniform_real_distribution<double> fractionalCents(-1200.0, 1200.0), speed(0.25, 2.0);
    for (int i = 0; i < 400; ++i) {
        const double c = i % 3 == 0 ? fractionalCents(random) : double(cents(random));
        changes.emplace_back(std::pow(2.0L, (long double)c / 1200.0L), 1.0L / (long double)speed(random));
    }
    int cycle = 0;
    for (auto [pitch, time] : changes) {
        // "Main thread" requests between render cycles.
        DiracSetProperty(kDiracPropertyPitchFactor, pitch, dirac);
        DiracSetProperty(kDiracPropertyTimeFactor, time, dirac);
        if (++cycle % 37 == 0) DiracReset(true, dirac);
        for (int block = 0; block < 2; ++block) {
            tCounting = true;
            DiracProcess(out, 512, dirac);
            (void)DiracGetProperty(kDiracPropertyTimeFactor, dirac);
            tCounting = false;
        }
        if (gAllocations.load() != 0 || gLocks.load() != 0) {
            ADD_FAILURE() << "after pitch " << double(pitch) << ", time " << double(time);
            break;
        }
    }
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_EQ(gLocks.load(), 0);
    DiracDestroy(dirac);
}

INSTANTIATE_TEST_SUITE_P(Engines, DiracRealtime, ::testing::Values(kDiracQualityBest, 300L),
                         [](const auto& info) { return info.param == kDiracQualityBest ? "Finer" : "Faster"; });

} // namespace
} // namespace orvo
