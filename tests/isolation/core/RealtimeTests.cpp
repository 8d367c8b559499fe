// The render path allocates nothing and takes no lock: every call below runs
// inside a RealtimeScope that counts allocations and lock calls on this thread.
#include "isolation/core/KeldraCore.h"

#include "RealtimeCounter.h"
#include "SignalTools.h"
#include "audio/VELKChannelDSP.h"

#include <gtest/gtest.h>

#include <mutex>

using orvo::test::RealtimeScope;

// The zeros expected by the RealtimePath tests mean something only if the counters do rise when
// memory or a lock is taken, which is shown here.
TEST(RealtimeCounter, CatchesAllocationsAndLocks) {
    long newCount = 0, locks = 0, allocations = 0;
    std::mutex m;
    {
        RealtimeScope scope;
        // The volatile pointer keeps the compiler from removing the unused new and delete pair.
        auto* volatile p = new int(3);
        delete p;
        // Read before the malloc below, so this count comes from operator new alone.
        newCount = scope.allocations();
        m.lock();
        m.unlock();
        void* volatile q = std::malloc(16);
        std::free(q);
        locks = scope.locks();
        allocations = scope.allocations();
    }
    EXPECT_GE(newCount, 1);
    if (orvo::test::realtimeCounting().locks) {
        EXPECT_GE(locks, 1);
        EXPECT_GE(allocations, 2);
    }
    // It also sees what the library does: creating an isolator allocates and
    // takes the FFTW planner lock.
    long libraryAllocations = 0, libraryLocks = 0;
    {
        RealtimeScope scope;
        KeldraDestroy(KeldraCreate(44100, 2, 1024));
        libraryAllocations = scope.allocations();
        libraryLocks = scope.locks();
    }
    EXPECT_GT(libraryAllocations, 10);
    if (orvo::test::realtimeCounting().locks) {
        EXPECT_GE(libraryLocks, 2);
    }
}

TEST(RealtimePath, IsolatorProcessAndResetNeitherAllocateNorLock) {
    KeldraRef k = KeldraCreate(44100, 2, 8192);
    auto l = orvo::test::noise(8192, 1), r = orvo::test::noise(8192, 2);
    float* io[2] = {l.data(), r.data()};
    // Warm-up outside the scope (first-touch of lazily bound symbols).
    KeldraProcess(k, io, 512, io, 512);
    int shortCalls = 0;
    // Lives to the end of the test, so the counts are copied out before the EXPECT lines and
    // KeldraDestroy run.
    RealtimeScope scope;
    for (int round = 0; round < 24; ++round) {
        // Settings change between blocks, as from the main thread.
        KeldraSetPan(k, round % 3 - 1.0f);
        KeldraSetMute(k, round % 2);
        KeldraSetBypass(k, round % 5 == 0);
        // The start rises from 100 to 330 Hz while the end falls from 9000 to 6700 Hz, so the band
        // narrows but never inverts.
        KeldraSetStartFrequencyHz(k, 100.0f + 10.0f * round);
        KeldraSetEndFrequencyHz(k, 9000.0f - 100.0f * round);
        // Block lengths run from 1024 to 1323 frames, with round 7 using the full 8192 that the
        // buffers hold and KeldraCreate was given.
        const int frames = round == 7 ? 8192 : 1024 + round * 13;
        // Tallied in a plain int so that no test macro runs between the counted calls.
        if (KeldraProcess(k, io, frames, io, frames) != frames) ++shortCalls;
        // Twelve more rounds follow, so processing after a reset is counted too.
        if (round == 11) KeldraReset(k);
    }
    const long allocations = scope.allocations(), locks = scope.locks();
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
    EXPECT_EQ(shortCalls, 0);
    KeldraDestroy(k);
}

TEST(RealtimePath, FreezerAndChannelDspNeitherAllocateNorLock) {
    TavrinRef t = TavrinCreate(44100, 2, 4096);
    auto tone = orvo::test::sine(1000.0, 0.5, 44100, 4096);
    float* signal[2] = {tone.data(), tone.data()};
    std::vector<float> a(4096), b(4096);
    float* out[2] = {a.data(), b.data()};
    VVocalRemover* remover = VVocalRemoverCreate(44100, 2, 8192);
    VMono* mono = VMonoCreate();
    auto l = orvo::test::noise(2048, 3), r = orvo::test::noise(2048, 4);
    float* in[2] = {l.data(), r.data()};
    TavrinProcess(t, out, 256);
    {
        RealtimeScope scope;
        TavrinSetFrozenSignal(t, signal, 4096);
        // 10,000 frames in all, more than twice the 4096 of the frozen signal.
        for (int i = 0; i < 10; ++i) TavrinProcess(t, out, 1000);
        TavrinReset(t);
        for (int i = 0; i < 8; ++i) VVocalRemoverProcess(remover, in, 2048, out, 4096);
        VVocalRemoverReset(remover);
        VMonoProcess(mono, in, 2048, out, 2048);
        // Copied first, so whatever the EXPECT macros do inside the scope cannot change the values
        // they check.
        const long allocations = scope.allocations(), locks = scope.locks();
        EXPECT_EQ(allocations, 0);
        EXPECT_EQ(locks, 0);
    }
    VMonoDestroy(mono);
    VVocalRemoverDestroy(remover);
    TavrinDestroy(t);
}
