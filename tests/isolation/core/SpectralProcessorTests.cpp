#include "isolation/core/SpectralProcessor.h"

#include "SignalTools.h"
#include "platform/accelerate/VectorOps.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <string>

using VELKEffect::BufferQueue;
using VELKEffect::SpectralProcessor;

TEST(BufferQueue, WrapsInOrderAndRefusesWhatDoesNotFit) {
    BufferQueue q(8);
    const float a[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(q.append(a, 6));
    EXPECT_TRUE(q.advance(5));
    const float b[5] = {7, 8, 9, 10, 11};
    EXPECT_TRUE(q.append(b, 5)); // wraps past the end
    float out[6] = {};
    EXPECT_TRUE(q.read(out, 6));
    EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{6, 7, 8, 9, 10, 11}));
    EXPECT_TRUE(q.advance(6));
    EXPECT_EQ(q.used(), 0);

    // Refusals change nothing: the queue still holds 1..6 in order.
    EXPECT_TRUE(q.append(a, 6));
    EXPECT_FALSE(q.append(a, 3)) << "overflow";
    EXPECT_FALSE(q.append(a, 9)) << "longer than the queue";
    EXPECT_FALSE(q.append(nullptr, 1));
    EXPECT_FALSE(q.append(a, -1));
    EXPECT_FALSE(q.read(out, 7));
    EXPECT_FALSE(q.read(nullptr, 1));
    EXPECT_FALSE(q.advance(7));
    EXPECT_FALSE(q.advance(-1));
    EXPECT_FALSE(q.dropNewest(7));
    EXPECT_EQ(q.used(), 6);
    float all[6] = {};
    EXPECT_TRUE(q.read(all, 6));
    EXPECT_EQ(std::vector<float>(all, all + 6), std::vector<float>(a, a + 6));
    EXPECT_TRUE(q.dropNewest(2));
    EXPECT_TRUE(q.append(b, 2));
    EXPECT_TRUE(q.read(all, 6));
    EXPECT_EQ(std::vector<float>(all, all + 6), (std::vector<float>{1, 2, 3, 4, 7, 8}));
}

// A processor whose frame step does nothing reproduces its input delayed by
// exactly fftSize frames, whatever the block size, also in place.
TEST(SpectralProcessor, IdentityDelaysByFftSizeAtUnityGain) {
    for (int n : {4096, 8192}) {
        for (int block : {1, 37, 512, 2048, n}) {
            if (block == 1 && n == 8192) continue; // slow and covered by 4096
            SpectralProcessor p(44100, 2, n, 4);
            const std::size_t total = static_cast<std::size_t>(3 * n);
            std::vector<std::vector<float>> in{orvo::test::noise(total, 11), orvo::test::noise(total, 12)};
            int shortCalls = 0;
            auto out = orvo::test::runBlocks(in, block, [&](float** i, int f, float** o, int of) {
                if (p.process(i, f, o, of) != of) ++shortCalls;
            });
            EXPECT_EQ(shortCalls, 0);
            double worst = 0;
            for (int c = 0; c < 2; ++c) {
                for (std::size_t s = 0; s < static_cast<std::size_t>(n); ++s) ASSERT_NEAR(out[c][s], 0.0f, 1e-6);
                for (std::size_t s = static_cast<std::size_t>(n); s < total; ++s)
                    worst = std::max(worst, static_cast<double>(std::fabs(out[c][s] - in[c][s - static_cast<std::size_t>(n)])));
            }
            EXPECT_LT(worst, 2e-6) << "n " << n << " block " << block;
        }
    }
}

TEST(SpectralProcessor, ImpulseInPlaceComesOutAtFftSize) {
    const int n = 4096;
    SpectralProcessor p(44100, 1, n, 4);
    std::vector<float> buffer(static_cast<std::size_t>(2 * n), 0.0f);
    buffer[0] = 1.0f;
    for (int start = 0; start < 2 * n; start += 1000) {
        float* ch[1] = {buffer.data() + start};
        const int f = std::min(1000, 2 * n - start);
        ASSERT_EQ(p.process(ch, f, ch, f), f);
    }
    std::size_t peak = 0;
    orvo::accelerate::maxvi(buffer.data(), buffer.size(), &peak);
    EXPECT_EQ(peak, static_cast<std::size_t>(n));
    EXPECT_NEAR(buffer[static_cast<std::size_t>(n)], 1.0f, 1e-5);
}

TEST(SpectralProcessor, NullOrEmptyCallsDoNothingAndOversizedBlocksAreRefused) {
    SpectralProcessor p(44100, 1, 16, 4);
    std::vector<float> x(17, 1.0f), y(17, 9.0f);
    float* in[1] = {x.data()};
    float* out[1] = {y.data()};
    EXPECT_EQ(p.process(in, 8, out, 0), 0);
    EXPECT_EQ(p.process(in, 8, nullptr, 8), 0);
    EXPECT_EQ(y[0], 9.0f);
    EXPECT_EQ(p.renderFault().count(), 1u) << "a block without output is a fault";
    // Nothing was queued by those calls: 16 samples in give the 16 leading zeros.
    EXPECT_EQ(p.process(in, 16, out, 16), 16);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(y[static_cast<std::size_t>(i)], 0.0f, 1e-6);
}

// On the render thread a call the engine cannot serve never throws: it writes
// silence, leaves the stream as it was and raises the render fault.
TEST(SpectralProcessor, RefusedCallsGiveSilenceAndARenderFault) {
    const int n = 16;
    std::vector<float> x(2 * n, 1.0f), y(2 * n, 9.0f), z(2 * n, 9.0f);
    float* in[2] = {x.data(), x.data()};
    float* nullChannel[2] = {x.data(), nullptr};
    struct Case {
        const char* name;
        float** input;
        int inputFrames;
        int outputFrames;
        bool nullOutputChannel;
        const char* reason;
    };
    const Case cases[] = {
        {"block above fftSize", in, n + 1, n + 1, false, "inputFrames <= _fftSize"},
        {"null input channel", nullChannel, 8, 8, false, "input[c] != nullptr"},
        {"null output channel", in, 8, 8, true, "output[c] != nullptr"},
        {"more in than out drains", in, n, 1, false, "_outputQueues[0].space()"},
        {"output-only block above fftSize", nullptr, 0, n + 1, false, "outputFrames <= _fftSize"},
    };
    for (const Case& c : cases) {
        SpectralProcessor p(44100, 2, n, 4);
        // Leave something queued so a refused call would show in the stream.
        if (c.outputFrames == 1) {
            float* o[2] = {y.data(), z.data()};
            ASSERT_EQ(p.process(in, n, o, 1), 1) << "room for the first block, not for a second";
        }
        std::fill(y.begin(), y.end(), 9.0f);
        std::fill(z.begin(), z.end(), 9.0f);
        float* out[2] = {y.data(), c.nullOutputChannel ? nullptr : z.data()};
        const std::uint64_t before = p.renderFault().count();
        const int positionBefore = p.inputPosition();
        int written = -1;
        EXPECT_NO_THROW(written = p.process(c.input, c.inputFrames, out, c.outputFrames)) << c.name;
        EXPECT_EQ(written, 0) << c.name;
        EXPECT_EQ(p.renderFault().count(), before + 1) << c.name;
        ASSERT_NE(p.renderFault().lastReason(), nullptr);
        EXPECT_NE(std::string(p.renderFault().lastReason()).find(c.reason), std::string::npos)
            << c.name << ": " << p.renderFault().lastReason();
        for (int i = 0; i < c.outputFrames; ++i) {
            ASSERT_EQ(y[static_cast<std::size_t>(i)], 0.0f) << c.name;
            if (!c.nullOutputChannel) {
                ASSERT_EQ(z[static_cast<std::size_t>(i)], 0.0f) << c.name;
            }
        }
        EXPECT_EQ(y[static_cast<std::size_t>(c.outputFrames)], 9.0f) << c.name << ": only the block is silenced";
        EXPECT_EQ(p.inputPosition(), positionBefore) << c.name;
    }
    // The stream goes on after a refusal: the identity engine still delays by n.
    SpectralProcessor p(44100, 1, n, 4);
    float* one[1] = {x.data()};
    float* out[1] = {y.data()};
    EXPECT_EQ(p.process(one, n + 1, out, n + 1), 0);
    std::vector<float> impulse(static_cast<std::size_t>(2 * n), 0.0f);
    impulse[0] = 1.0f;
    for (int start = 0; start < 2 * n; start += 8) {
        float* io[1] = {impulse.data() + start};
        ASSERT_EQ(p.process(io, 8, io, 8), 8);
    }
    EXPECT_NEAR(impulse[static_cast<std::size_t>(n)], 1.0f, 1e-5);
    EXPECT_EQ(p.renderFault().count(), 1u);
}

// A sine on an exact bin: the averaged spectrum peaks there at the plain-DFT
// magnitude; reset keeps the averages.
TEST(SpectralProcessor, AveragedSpectrumFollowsTheInput) {
    const int n = 1024;
    const double fs = 44100;
    const std::size_t bin = 64;
    SpectralProcessor p(44100, 2, n, 4);
    const double hz = fs * static_cast<double>(bin) / n;
    std::vector<float> a = orvo::test::sine(hz, 1.0, fs, static_cast<std::size_t>(n));
    float* in[2] = {a.data(), a.data()};
    std::vector<float> o0(static_cast<std::size_t>(n)), o1(static_cast<std::size_t>(n));
    float* out[2] = {o0.data(), o1.data()};
    p.process(in, 1, out, 1); // exactly one frame: the queued zeros, silence
    std::vector<float> s0(n / 2), s1(n / 2), wrong(n / 2, 5.0f);
    float* spectra[2] = {s0.data(), s1.data()};
    float* wrongDest[2] = {wrong.data(), wrong.data()};
    EXPECT_EQ(p.getAveragedSpectrum(wrongDest, n / 4), 0u);
    EXPECT_EQ(wrong[0], 5.0f);
    EXPECT_EQ(p.getAveragedSpectrum(spectra, n / 2), static_cast<unsigned>(n / 2));
    EXPECT_EQ(*std::max_element(s0.begin(), s0.end()), 0.0f);

    for (int i = 0; i < 8; ++i) p.process(in, n - 1, out, n - 1);
    p.getAveragedSpectrum(spectra, n / 2);
    std::size_t peak = 0;
    orvo::accelerate::maxvi(s0.data(), s0.size(), &peak);
    EXPECT_EQ(peak, bin);
    // Full-scale sine through the sqrt-Hann window: |X[bin]| = sum(w)/2 = N/pi.
    EXPECT_NEAR(s0[bin], n / M_PI, 0.02 * n / M_PI);
    EXPECT_NEAR(s1[bin], s0[bin], 1e-3 * s0[bin]);

    p.reset();
    std::vector<float> again(n / 2), again1(n / 2);
    float* spectra2[2] = {again.data(), again1.data()};
    p.getAveragedSpectrum(spectra2, n / 2);
    EXPECT_EQ(again, s0) << "reset keeps the averages";
}

TEST(SpectralProcessor, StreamPositionsStayBelowFftSize) {
    const int n = 256;
    SpectralProcessor p(44100, 1, n, 4);
    std::vector<float> x = orvo::test::noise(static_cast<std::size_t>(n), 5), y(static_cast<std::size_t>(n));
    float* in[1] = {x.data()};
    float* out[1] = {y.data()};
    for (int i = 0; i < 1000; ++i) {
        p.process(in, n, out, n);
        ASSERT_GE(p.inputPosition(), 0);
        ASSERT_LT(p.inputPosition(), n);
        ASSERT_EQ(p.inputPosition(), p.outputPosition());
    }
    // The first call makes 5 frames (N queued zeros + N samples), every later
    // call 4: 4001 frames of hop N/4.
    EXPECT_EQ(p.inputPosition(), (4001 * (n / 4)) % n);
}

// With no input, every call emits the overlap-added inverse of the unchanged
// spectra: a constant spectrum (DC only) gives the steady sum of windows.
TEST(SpectralProcessor, OutputOnlyCallsResynthesiseTheCurrentSpectra) {
    const int n = 16;
    SpectralProcessor p(1000, 1, n, 4);
    p.spectrum(0).realp()[0] = static_cast<float>(n); // DC: inverse frame = 0.5 everywhere
    std::vector<float> y(16);
    float* out[1] = {y.data()};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(p.process(nullptr, 0, out, 16), 16);
    // Steady state: each output sample is 0.5 x the sum of the four
    // overlapping synthesis windows (square-root Hann) at its place.
    const auto& w = p.window();
    for (std::size_t i = 0; i < 16; ++i) {
        const std::size_t j = i % 4;
        EXPECT_NEAR(y[i], 0.5f * (w[j] + w[j + 4] + w[j + 8] + w[j + 12]), 1e-5) << i;
    }
}
