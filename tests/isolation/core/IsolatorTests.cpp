#include "isolation/core/Isolator.h"

#include "SignalTools.h"
#include "platform/accelerate/VectorOps.h"
#include "platform/foundation/Precondition.h"

#include <gtest/gtest.h>

#include <cmath>

using VELKEffect::Isolator;
using namespace orvo::test;

namespace {
constexpr double kIsolatorRate = 44100.0;
constexpr int kIsolatorFft = 8192;
constexpr double kLeftHz = 1000.0;  // source panned hard left
constexpr double kRightHz = 3000.0; // source panned hard right
constexpr double kAmplitude = 0.5;

struct Stereo {
    std::vector<std::vector<float>> out;
    // Amplitude of a tone on a channel, measured after latency and settling.
    double amplitude(int channel, double hz) const {
        const std::size_t start = 3 * kIsolatorFft;
        return toneAmplitude(out[static_cast<std::size_t>(channel)].data() + start, out[0].size() - start, hz, kIsolatorRate);
    }
};

// Left channel: a 1 kHz tone only; right channel: a 3 kHz tone only.
Stereo runHardPanned(Isolator& isolator, int block = 512) {
    const std::size_t total = 6 * kIsolatorFft;
    std::vector<std::vector<float>> in{sine(kLeftHz, kAmplitude, kIsolatorRate, total), sine(kRightHz, kAmplitude, kIsolatorRate, total)};
    return Stereo{runBlocks(in, block, [&](float** i, int f, float** o, int of) { ASSERT_EQ(isolator.process(i, f, o, of), of); })};
}
} // namespace

// Isolating pan -1 keeps the left source (summed to mono: half its level on
// each channel, -6.02 dB) and pushes the right source down by at least 60 dB
// (the pan window's floor of 0.001, halved by the mono sum: -66 dB).
TEST(Isolator, IsolatingFullLeftKeepsTheLeftSourceOnly) {
    Isolator isolator(44100, 2, kIsolatorFft);
    isolator.setPan(-1.0f);
    const Stereo s = runHardPanned(isolator);
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(decibels(s.amplitude(c, kLeftHz) / kAmplitude), -6.02, 0.1) << "channel " << c;
        EXPECT_LT(decibels(s.amplitude(c, kRightHz) / kAmplitude), -60.0) << "channel " << c;
    }
}

// Removing pan -1 takes the left source out (at least 80 dB down) and leaves
// the right source within 0.05 dB, still on the right only.
TEST(Isolator, RemovingFullLeftKeepsTheRightSourceOnly) {
    Isolator isolator(44100, 2, kIsolatorFft);
    isolator.setPan(-1.0f);
    isolator.setMute(true);
    const Stereo s = runHardPanned(isolator);
    EXPECT_LT(decibels(s.amplitude(0, kLeftHz) / kAmplitude), -80.0);
    EXPECT_NEAR(decibels(s.amplitude(1, kRightHz) / kAmplitude), 0.0, 0.05);
    EXPECT_LT(decibels(s.amplitude(0, kRightHz) / kAmplitude), -60.0);
    EXPECT_LT(decibels(s.amplitude(1, kLeftHz) / kAmplitude), -60.0);
}

// The mirror image: isolating pan +1 keeps the right source.
TEST(Isolator, IsolatingFullRightKeepsTheRightSourceOnly) {
    Isolator isolator(44100, 2, kIsolatorFft);
    isolator.setPan(1.0f);
    const Stereo s = runHardPanned(isolator);
    EXPECT_NEAR(decibels(s.amplitude(0, kRightHz) / kAmplitude), -6.02, 0.1);
    EXPECT_LT(decibels(s.amplitude(0, kLeftHz) / kAmplitude), -60.0);
}

// A band that does not contain the left source removes nothing of it.
TEST(Isolator, ABandOutsideTheSourceRemovesNothing) {
    Isolator isolator(44100, 2, kIsolatorFft);
    isolator.setPan(-1.0f);
    isolator.setMute(true);
    isolator.setStartFrequencyHz(5000.0f);
    isolator.setEndFrequencyHz(12000.0f);
    const Stereo s = runHardPanned(isolator);
    EXPECT_NEAR(decibels(s.amplitude(0, kLeftHz) / kAmplitude), 0.0, 0.05);
    EXPECT_NEAR(decibels(s.amplitude(1, kRightHz) / kAmplitude), 0.0, 0.05);
    // And isolating that band leaves near silence.
    Isolator isolate(44100, 2, kIsolatorFft);
    isolate.setPan(-1.0f);
    isolate.setStartFrequencyHz(5000.0f);
    isolate.setEndFrequencyHz(12000.0f);
    const Stereo t = runHardPanned(isolate);
    EXPECT_LT(decibels(t.amplitude(0, kLeftHz) / kAmplitude), -60.0);
}

// Bypass: the input itself, delayed by exactly fftSize frames, bit for bit;
// switching bypass on mid-stream becomes bit-exact once the overlap holds
// bypassed frames only.
TEST(Isolator, BypassIsBitExactPassthroughAfterTheLatency) {
    Isolator isolator(44100, 2, kIsolatorFft);
    isolator.setBypass(true);
    isolator.setPan(-1.0f);
    const std::size_t total = 4 * kIsolatorFft;
    std::vector<std::vector<float>> in{noise(total, 1), noise(total, 2)};
    auto out = runBlocks(in, 300, [&](float** i, int f, float** o, int of) { isolator.process(i, f, o, of); });
    for (int c = 0; c < 2; ++c) {
        for (std::size_t n = 0; n < kIsolatorFft; ++n) ASSERT_EQ(out[c][n], 0.0f);
        for (std::size_t n = kIsolatorFft; n < total; ++n) ASSERT_EQ(out[c][n], in[c][n - kIsolatorFft]) << "channel " << c << " sample " << n;
    }
    // The pan-index average keeps running while bypassed.
    EXPECT_NE(isolator.averagedPanIndexes()[200], 0.0f);

    Isolator later(44100, 2, kIsolatorFft);
    later.setPan(-1.0f);
    const std::size_t total2 = 5 * kIsolatorFft;
    std::vector<std::vector<float>> in2{noise(total2, 5), noise(total2, 6)};
    std::size_t position = 0;
    out = runBlocks(in2, 512, [&](float** i, int f, float** o, int of) {
        if (position == 2 * kIsolatorFft) later.setBypass(true);
        later.process(i, f, o, of);
        position += static_cast<std::size_t>(f);
    });
    // The first bypassed frame starts at input 2N + hop; from the fourth on
    // (output 3N onwards, as output lags input by N) the overlap holds
    // bypassed frames only.
    EXPECT_NE(out[0][3 * kIsolatorFft - 100], in2[0][2 * kIsolatorFft - 100]) << "still processed before";
    for (std::size_t n = 3 * kIsolatorFft; n < total2; ++n) ASSERT_EQ(out[0][n], in2[0][n - kIsolatorFft]) << n;
}

// Latency: a centred in-band burst comes out unchanged exactly fftSize
// frames later (isolate, pan 0: weights are 1 in the band).
TEST(Isolator, LatencyIsFftSize) {
    for (int fft : {4096, 8192}) {
        Isolator isolator(44100, 2, fft);
        const std::size_t total = 4 * static_cast<std::size_t>(fft);
        std::vector<float> burst(total, 0.0f);
        const auto tone = sine(1000.0, 0.5, kIsolatorRate, 2048);
        for (std::size_t n = 0; n < 2048; ++n)
            burst[1000 + n] = tone[n] * static_cast<float>(0.5 * (1 - std::cos(2 * M_PI * n / 2048.0)));
        std::vector<std::vector<float>> in{burst, burst};
        auto out = runBlocks(in, 1024, [&](float** i, int f, float** o, int of) { isolator.process(i, f, o, of); });
        EXPECT_EQ(isolator.latency(), fft);
        auto errorAt = [&](std::size_t lag) {
            double e = 0;
            for (std::size_t n = lag; n < total; ++n) e = std::max(e, static_cast<double>(std::fabs(out[0][n] - burst[n - lag])));
            return e;
        };
        EXPECT_LT(errorAt(static_cast<std::size_t>(fft)), 2e-3);
        EXPECT_GT(errorAt(static_cast<std::size_t>(fft) + 1), 0.05);
        EXPECT_GT(errorAt(static_cast<std::size_t>(fft) - 1), 0.05);
    }
}

// Identical channels: isolate keeps the band, mute keeps the rest, and the
// two together give back the input.
TEST(Isolator, CentredSignalSplitsIntoBandAndRest) {
    const std::size_t total = 5 * 4096;
    auto low = sine(60.0, 0.3, kIsolatorRate, total), mid = sine(1000.0, 0.3, kIsolatorRate, total), high = sine(15000.0, 0.3, kIsolatorRate, total);
    std::vector<float> mix(total);
    for (std::size_t n = 0; n < total; ++n) mix[n] = low[n] + mid[n] + high[n];
    std::vector<std::vector<float>> in{mix, mix};
    Isolator isolate(44100, 2, 4096), mute(44100, 2, 4096);
    mute.setMute(true);
    auto a = runBlocks(in, 1024, [&](float** i, int f, float** o, int of) { isolate.process(i, f, o, of); });
    auto b = runBlocks(in, 1024, [&](float** i, int f, float** o, int of) { mute.process(i, f, o, of); });
    const std::size_t start = 2 * 4096, len = total - start;
    EXPECT_NEAR(toneAmplitude(a[0].data() + start, len, 1000.0, kIsolatorRate), 0.3, 0.003);
    EXPECT_LT(toneAmplitude(a[0].data() + start, len, 60.0, kIsolatorRate), 0.003);
    EXPECT_LT(toneAmplitude(a[1].data() + start, len, 15000.0, kIsolatorRate), 0.003);
    EXPECT_LT(toneAmplitude(b[0].data() + start, len, 1000.0, kIsolatorRate), 0.003);
    EXPECT_NEAR(toneAmplitude(b[1].data() + start, len, 15000.0, kIsolatorRate), 0.3, 0.003);
    for (std::size_t n = start; n < total; ++n) ASSERT_NEAR(a[0][n] + b[0][n], mix[n - 4096], 1e-4);
}

// Start frequency at or below 0 (and other hostile settings) never put NaN
// into the output or the overlap tails.
TEST(Isolator, NonPositiveStartFrequencyNeverProducesNaN) {
    std::vector<float> factors(64);
    Isolator::bandWindow(factors.data(), 64, 128, 44100, 0.0f, 8000.0f);
    EXPECT_EQ(factors[0], 1.0f) << "no high-pass at 0 Hz: element 0 passes";
    Isolator::bandWindow(factors.data(), 64, 128, 44100, 200.0f, 8000.0f);
    EXPECT_EQ(factors[0], 0.0f);
    Isolator::bandWindow(factors.data(), 64, 128, 44100, 200.0f, 0.0f);
    for (float f : factors) EXPECT_EQ(f, 0.0f);

    struct Case { float start, end, pan, width; bool mute; };
    for (const Case& k : {Case{0.0f, 8000.0f, 0.0f, 1.0f, false}, Case{-100.0f, 8000.0f, 0.0f, 1.0f, true},
                          Case{NAN, NAN, 0.0f, 1.0f, false}, Case{0.0f, 0.0f, 0.0f, 0.0f, true},
                          Case{0.0f, INFINITY, NAN, 1.0f, false}}) {
        Isolator isolator(44100, 2, 1024);
        isolator.setStartFrequencyHz(k.start);
        isolator.setEndFrequencyHz(k.end);
        isolator.setPan(k.pan);
        isolator.setPanWidth(k.width);
        isolator.setMute(k.mute);
        std::vector<std::vector<float>> in{noise(8192, 3), noise(8192, 4)};
        in[1][100] = 0.0f;
        auto out = runBlocks(in, 256, [&](float** i, int f, float** o, int of) { isolator.process(i, f, o, of); });
        for (int c = 0; c < 2; ++c)
            for (float v : out[c]) ASSERT_TRUE(std::isfinite(v)) << "start " << k.start << " end " << k.end;
        // Back to sane settings: the tails carry nothing bad forward.
        isolator.setStartFrequencyHz(200.0f);
        isolator.setEndFrequencyHz(8000.0f);
        isolator.setPan(0.0f);
        isolator.setPanWidth(1.0f);
        out = runBlocks(in, 256, [&](float** i, int f, float** o, int of) { isolator.process(i, f, o, of); });
        for (float v : out[0]) ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(Isolator, PanWindowAndBandShapes) {
    // Distances as fractions of the width, with the expected weights.
    struct Row { float distance, weight, tolerance; };
    for (const Row& r : {Row{0.0f, 1.0f, 1e-6f}, Row{0.347f, 0.5f, 0.01f}, Row{0.5f, 0.05f, 0.01f}, Row{0.7f, 0.001f, 0.0002f},
                         Row{1.0f, 0.001f, 1e-6f}}) {
        for (float width : {0.5f, 1.0f, 2.0f}) {
            const float x = 0.2f + r.distance * width;
            float w = 0;
            Isolator::panTheta(&x, &w, 0.2f, width, 1);
            EXPECT_NEAR(w, r.weight, r.tolerance) << "distance " << r.distance << " width " << width;
        }
    }
    // Band edges on element centres: ~0.707 at the start, ~0.293 at the end.
    const int fft = 1024, fs = 1024 * 20;
    std::vector<float> f(fft / 2);
    Isolator::bandWindow(f.data(), fft / 2, fft, fs, 100 * 20.0f, 300 * 20.0f);
    EXPECT_NEAR(f[100], 0.7071, 1e-3);
    EXPECT_NEAR(f[300], 0.2929, 1e-3);
    EXPECT_NEAR(f[200], 1.0, 2e-3);
    EXPECT_LT(f[50], 1e-4);
    EXPECT_LT(f[450], 1e-4);

    Isolator isolator(44100, 2, 1024);
    std::vector<float> window(128);
    isolator.getPanWindow(window.data(), 128);
    EXPECT_NEAR(window[0], 0.001f, 1e-6);
    EXPECT_NEAR(window[127], 0.001f, 1e-6);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(window[static_cast<std::size_t>(i)], window[static_cast<std::size_t>(127 - i)], 1e-6);
    std::vector<float> untouched(4, 7.0f);
    isolator.getPanWindow(untouched.data(), 1);
    isolator.getPowerSpread(untouched.data(), 1);
    EXPECT_EQ(untouched[0], 7.0f) << "a count below 2 is refused";
}

// Digital silence on one channel lands in the centre; a channel merely far
// quieter lands at the side.
TEST(Isolator, PanIndexesFromMagnitudes) {
    Isolator isolator(44100, 2, 16);
    std::vector<float> lr{1, 1, 1, 0.001f}, li{0, 0, 0, 0}, rr{1, 0, 0.001f, 1}, ri{0, 1, 0, 0};
    OrvoSplitComplex left{lr.data(), li.data()}, right{rr.data(), ri.data()};
    std::vector<float> index(4);
    isolator.panIndexes(index.data(), &left, &right, 4);
    EXPECT_NEAR(index[0], 0.0f, 1e-6);                      // equal
    EXPECT_NEAR(index[1], 0.0f, 1e-6);                      // equal magnitude, other phase
    EXPECT_LT(index[2], -0.99f);                            // left far stronger
    EXPECT_GT(index[3], 0.99f);                             // right far stronger
    std::vector<float> zr{1}, zi{0}, sr{0}, si{0};
    OrvoSplitComplex l1{zr.data(), zi.data()}, r1{sr.data(), si.data()};
    float silentRight = 5;
    isolator.panIndexes(&silentRight, &l1, &r1, 1);
    EXPECT_EQ(silentRight, 0.0f);
}

TEST(Isolator, MonoInputPassesUnprocessed) {
    Isolator isolator(44100, 1, 1024);
    isolator.setPan(1.0f);
    std::vector<std::vector<float>> in{noise(4096, 9)};
    auto out = runBlocks(in, 256, [&](float** i, int f, float** o, int of) { isolator.process(i, f, o, of); });
    for (std::size_t n = 1024; n < 4096; ++n) ASSERT_NEAR(out[0][n], in[0][n - 1024], 1e-5);
    for (float v : isolator.averagedPanIndexes()) ASSERT_EQ(v, 0.0f);
}
