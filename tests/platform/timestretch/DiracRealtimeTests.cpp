// The render-thread contract of the kit: after creation, DiracProcess (with
// factor changes and resets requested in between) allocates nothing and
// locks nothing. Allocation and lock calls are counted on the rendering
// thread by the test build's counter (tests/support/RealtimeCounter.h).
#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DiracSignals.h"
#include "RealtimeCounter.h"

namespace orvo {
namespace {

using namespace test;

class DiracRealtime : public ::testing::TestWithParam<long> {};

TEST_P(DiracRealtime, ProcessAllocatesNothingAndTakesNoLock) {
    Source source{sineSignal(440.0)};
    DiracInstance* dirac = DiracCreate(kDiracLambdaTranscribe, GetParam(), 2, kRate, &Source::read, &source);
    ASSERT_TRUE(dirac);
    std::vector<float> left(512), right(512);
    float* out[2] = {left.data(), right.data()};

    // The counting harness itself must see what it claims to see.
    {
        RealtimeScope counter;
        int* volatile probe = new int(1);
        counter.pause();
        delete probe;
        ASSERT_EQ(counter.allocations(), 1);
    }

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
    // And a grid over both ranges in an unsorted order, with speeds between
    // the ends the kit meets at creation.
    std::vector<std::pair<long double, long double>> grid;
    for (int c = -1200; c <= 1200; c += 25)
        for (double s : {0.25, 0.4, 0.66, 1.0, 1.5, 2.0})
            grid.emplace_back(std::pow(2.0L, (long double)(c + 0.37 * (c % 5)) / 1200.0L), 1.0L / (long double)s);
    std::shuffle(grid.begin(), grid.end(), std::mt19937(11));
    changes.insert(changes.end(), grid.begin(), grid.end());
    int cycle = 0;
    RealtimeScope counter;
    counter.pause();
    for (auto [pitch, time] : changes) {
        // "Main thread" requests between render cycles.
        DiracSetProperty(kDiracPropertyPitchFactor, pitch, dirac);
        DiracSetProperty(kDiracPropertyTimeFactor, time, dirac);
        if (++cycle % 37 == 0) DiracReset(true, dirac);
        for (int block = 0; block < 2; ++block) {
            counter.resume();
            DiracProcess(out, 512, dirac);
            (void)DiracGetProperty(kDiracPropertyTimeFactor, dirac);
            counter.pause();
        }
        if (counter.allocations() != 0 || counter.locks() != 0) {
            ADD_FAILURE() << "after pitch " << double(pitch) << ", time " << double(time);
            break;
        }
    }
    EXPECT_EQ(counter.allocations(), 0);
    EXPECT_EQ(counter.locks(), 0) << realtimeCounting().description;
    DiracDestroy(dirac);
}

INSTANTIATE_TEST_SUITE_P(Engines, DiracRealtime, ::testing::Values(kDiracQualityBest, 300L),
                         [](const auto& info) { return info.param == kDiracQualityBest ? "Finer" : "Faster"; });

} // namespace
} // namespace orvo
