// Factors and resets requested from another thread while the render thread
// processes: every value read back is one that was set (never half of one),
// the output keeps its exact length and stays finite.
#include <atomic>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "DiracSignals.h"

namespace orvo {
namespace {

using namespace test;

TEST(DiracConcurrency, MainThreadRequestsWhileRendering) {
    Source source{sineSignal(440.0)};
    DiracInstance* dirac = DiracCreate(kDiracLambdaTranscribe, 300, 2, kRate, &Source::read, &source);
    ASSERT_TRUE(dirac);
    const long double values[] = {0.5L, 1.0L / 3.0L * 2.0L, 1.0L, 1.5L, 2.0L};
    std::atomic<bool> done{false};
    std::thread main([&] {
        for (int i = 0; !done.load(); ++i) {
            DiracSetProperty(kDiracPropertyTimeFactor, values[i % 5], dirac);
            DiracSetProperty(kDiracPropertyPitchFactor, values[(i + 2) % 5], dirac);
            if (i % 7 == 0) DiracReset(true, dirac);
            std::this_thread::yield();
        }
    });
    std::vector<float> left(256), right(256);
    float* out[2] = {left.data(), right.data()};
    bool torn = false, finite = true;
    for (int cycle = 0; cycle < 1500; ++cycle) {
        EXPECT_EQ(DiracProcess(out, 256, dirac), 256);
        for (float v : left) finite = finite && std::isfinite(v);
        const long double t = DiracGetProperty(kDiracPropertyTimeFactor, dirac);
        bool known = t == 1.0L; // the value before the first set
        for (long double v : values) known = known || v == t;
        torn = torn || !known;
    }
    done = true;
    main.join();
    EXPECT_FALSE(torn);
    EXPECT_TRUE(finite);
    DiracDestroy(dirac);
}

} // namespace
} // namespace orvo
