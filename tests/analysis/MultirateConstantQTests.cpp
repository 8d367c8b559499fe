// The song's constant-Q bins, the direct kernel and the fast multirate CPU
// path against it.
#include "analysis/ConstantQGeometry.h"
#include "analysis/MultirateConstantQ.h"

#include <gtest/gtest.h>

#include "ConstantQTestSupport.h"

#include <cmath>
#include <vector>

using namespace orvo;
using namespace orvo::analysis;
using namespace orvo::test;

namespace {


struct DirectKernel {
    ConstantQGeometry geometry = songGeometry();
    std::vector<float> cosTable, sinTable;
    DirectKernel() {
        const std::size_t n = std::size_t(geometry.binCount) * std::size_t(geometry.rowLength);
        cosTable.resize(n);
        sinTable.resize(n);
        makeConstantQTables(geometry, cosTable.data(), sinTable.data());
    }
    std::vector<float> frames(const VELKRealVector& x, uint64_t first, uint64_t count) const {
        std::vector<float> out(count * std::size_t(geometry.binCount));
        directConstantQ(geometry, cosTable.data(), sinTable.data(), x.components(), x.length(),
                        int64_t(first * geometry.skipLength), count, out.data());
        return out;
    }
};

const DirectKernel& directKernel() {
    static const DirectKernel kernel;
    return kernel;
}

std::vector<float> multirateFrames(const VELKRealVector& x, uint64_t first, uint64_t count) {
    MultirateConstantQ transform(songGeometry());
    const auto signal = transform.decimate(x.components(), x.length());
    MultirateConstantQ::WorkingSet workingSet(transform.fftSize());
    std::vector<float> out(count * std::size_t(transform.geometry().binCount));
    transform.transform(signal, first, count, out.data(), workingSet);
    return out;
}

} // namespace

TEST(ConstantQGeometryTests, SongBinsAndTables) {
    const ConstantQGeometry& g = directKernel().geometry;
    EXPECT_EQ(g.binCount, 430);
    EXPECT_NEAR(g.q, 86.07f, 0.01f);
    EXPECT_NEAR(g.rowLength, 32567, 2);
    EXPECT_NEAR(g.frequencies[1], 29.1352f, 1e-3f);
    EXPECT_NEAR(g.frequencies[0] * g.ratio, g.frequencies[1], 1e-3f);
    EXPECT_EQ(g.taps[0], g.rowLength); // bin 0 cut to the row length
    const std::size_t h = std::size_t(g.rowLength);
    for (int k : {1, 2, 100, 236, 429}) {
        SCOPED_TRACE(k);
        const int n = int(std::lrint(g.fsQ / (g.minFrequency * std::pow(g.ratio, float(k - 1)))));
        EXPECT_EQ(g.taps[std::size_t(k)], n);
        const float* c = directKernel().cosTable.data() + std::size_t(k) * h;
        const float* s = directKernel().sinTable.data() + std::size_t(k) * h;
        for (int j = 0; j < n; j += std::max(1, n / 97)) EXPECT_GT(c[j] * c[j] + s[j] * s[j], 0.0f);
        EXPECT_GT(c[n - 1] * c[n - 1] + s[n - 1] * s[n - 1], 0.0f);
        for (std::size_t j = std::size_t(n); j < h; ++j) ASSERT_EQ(c[j] == 0.0f && s[j] == 0.0f, true) << j;
    }
    EXPECT_EQ(g.frameCount(65536), 512u);
    EXPECT_EQ(g.frameCount(127), 0u);
}

TEST(ConstantQGeometryTests, DirectKernelReadsNothingOutsideTheInput) {
    // An input whose length is no multiple of the skip, with frames reaching
    // past both ends: under AddressSanitizer a stray read fails here.
    const DirectKernel& kernel = directKernel();
    std::vector<float> x(1000, 0.25f);
    std::vector<float> out(9 * 430);
    directConstantQ(kernel.geometry, kernel.cosTable.data(), kernel.sinTable.data(), x.data(), x.size(), -512, 9,
                    out.data());
    for (float v : out) EXPECT_TRUE(std::isfinite(v));
}

TEST(MultirateConstantQTests, FullScaleSinesReadOneInTheirBins) {
    // A constant full-scale sine at a bin frequency of every octave reads about
    // 1 there on both paths, and the bin is the row's peak.
    for (int bin : {5, 40, 191, 236, 300, 420}) {
        SCOPED_TRACE(bin);
        const ConstantQGeometry& g = directKernel().geometry;
        auto x = VELKRealVector::realVectorWithLength(11025 * 8);
        for (std::size_t i = 0; i < x->length(); ++i)
            (*x)[i] = float(std::sin(2.0 * M_PI * g.frequencies[std::size_t(bin)] * double(i) / kCQRate));
        const auto direct = directKernel().frames(*x, 300, 1);
        const auto fast = multirateFrames(*x, 300, 1);
        EXPECT_NEAR(direct[std::size_t(bin)], 1.0f, 0.01f);
        EXPECT_NEAR(fast[std::size_t(bin)], 1.0f, 0.01f);
        EXPECT_EQ(std::max_element(fast.begin(), fast.end()) - fast.begin(), bin);
    }
}

TEST(MultirateConstantQTests, AgreesWithTheDirectKernelOnAChordAndOnNoise) {
    struct Case {
        const char* name;
        VELKRealVector::Pointer signal;
    };
    const std::size_t samples = 11025 * 3 + 77; // no multiple of the skip
    const Case cases[] = {{"chord", cqChord(samples)}, {"noise", cqNoise(samples)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t frames = directKernel().geometry.frameCount(samples);
        // Every 7th frame (the direct kernel is slow), the first and the last included.
        for (uint64_t f = 0; f < frames; f += (f + 7 < frames || f + 1 == frames) ? 7 : frames - 1 - f) {
            const auto direct = directKernel().frames(*c.signal, f, 1);
            const auto fast = multirateFrames(*c.signal, f, 1);
            ASSERT_LE(cqMaxDifference(direct.data(), fast.data(), direct.size()), kMultirateTolerance) << "frame " << f;
        }
    }
}

TEST(MultirateConstantQTests, ConsecutiveCallsEqualOneCall) {
    // Blocks computed apart (as the workers do) give the rows of one pass.
    const auto x = cqChord(11025 * 2);
    MultirateConstantQ transform(songGeometry());
    const auto signal = transform.decimate(x->components(), x->length());
    MultirateConstantQ::WorkingSet workingSet(transform.fftSize());
    std::vector<float> whole(100 * 430), parts(100 * 430);
    transform.transform(signal, 20, 100, whole.data(), workingSet);
    transform.transform(signal, 20, 37, parts.data(), workingSet);
    transform.transform(signal, 57, 63, parts.data() + 37 * 430, workingSet);
    EXPECT_EQ(whole, parts);
}

TEST(MultirateConstantQTests, FirstFramesFromTheSongsFirstSecondsEqualThoseOfTheWholeSong) {
    // The first block is computed from a decimation of the song's first
    // seconds alone; it must be the block the whole song gives.
    const auto x = cqNoise(11025 * 14);
    MultirateConstantQ transform(songGeometry());
    const auto whole = transform.decimate(x->components(), x->length());
    MultirateConstantQ::WorkingSet workingSet(transform.fftSize());
    for (const uint64_t frames : {uint64_t(1), uint64_t(200), uint64_t(512)}) {
        SCOPED_TRACE(frames);
        const std::size_t head = transform.inputNeededFor(frames);
        ASSERT_LT(head, x->length());
        const auto headSignal = transform.decimate(x->components(), head);
        std::vector<float> expected(frames * 430), fromHead(frames * 430);
        transform.transform(whole, 0, frames, expected.data(), workingSet);
        transform.transform(headSignal, 0, frames, fromHead.data(), workingSet);
        EXPECT_EQ(fromHead, expected);
    }
}
