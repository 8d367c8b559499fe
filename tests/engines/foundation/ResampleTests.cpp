// The sample-rate converter: frequency kept, passband ripple, stopband
// rejection, output count, and seamless joining of blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "TestSignals.h"
#include "engines/foundation/ResampleFloat.h"

using namespace orvo::test;

namespace {
// Converts a mono signal in blocks of `block` frames; returns all output.
Samples Convert(const Samples& in, float inRate, float outRate, int32_t block, int32_t setting = 5) {
    std::unique_ptr<CResampleFloat> r(CResampleFloat::Create(1, setting, block));
    Samples out;
    const int32_t capacity = block * 8 + 64;
    std::vector<float> buf(static_cast<size_t>(capacity));
    for (size_t done = 0; done < in.size();) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block), in.size() - done));
        std::copy(in.begin() + static_cast<long>(done), in.begin() + static_cast<long>(done) + n, buf.begin());
        float* ch[1] = {buf.data()};
        const int32_t got = r->Process(ch, n, capacity, inRate, outRate);
        EXPECT_GE(got, 0);
        out.insert(out.end(), buf.begin(), buf.begin() + got);
        done += static_cast<size_t>(n);
    }
    return out;
}

// Level of a converted sine relative to its input level, in dB, measured on
// the middle of the output (away from the start-up).
double GainDb(double f, float inRate, float outRate) {
    const Samples in = sine(f, 0.5, static_cast<int>(inRate), 2 * static_cast<int>(inRate));
    const Samples out = Convert(in, inRate, outRate, 4096);
    const double rms = orvo::test::rms(out, out.size() / 4, out.size() * 3 / 4);
    return 20.0 * std::log10(rms / (0.5 / std::sqrt(2.0)));
}
}  // namespace

TEST(ResampleFloat, KeepsASinesFrequencyAndLevel) {
    // Down to the key engine's 8192 Hz, and up again.
    const Samples in = sine(1000.0, 0.5, 44100, 88200);
    const Samples out = Convert(in, 44100.0f, 8192.0f, 4096);
    const Samples mid(out.begin() + 1000, out.end() - 1000);
    EXPECT_NEAR(zeroCrossingFrequency(mid, 8192), 1000.0, 0.01);
    EXPECT_NEAR(peakFrequency(mid, 8192), 1000.0, 0.05);
    EXPECT_NEAR(GainDb(1000.0, 44100.0f, 8192.0f), 0.0, 0.01);

    const Samples up = Convert(sine(440.0, 0.5, 8000, 8000), 8000.0f, 44100.0f, 1000);
    const Samples upMid(up.begin() + 4000, up.end() - 4000);
    EXPECT_NEAR(zeroCrossingFrequency(upMid, 44100), 440.0, 0.01);
}

TEST(ResampleFloat, PassbandIsFlatAndStopbandRejected) {
    // Passband up to 70 % of the output Nyquist frequency (2867 Hz at 8192 Hz).
    double lo = 0.0, hi = 0.0;
    for (double f : {50.0, 200.0, 700.0, 1500.0, 2300.0, 2860.0}) {
        const double g = GainDb(f, 44100.0f, 8192.0f);
        lo = std::min(lo, g);
        hi = std::max(hi, g);
    }
    EXPECT_LT(hi - lo, 0.1) << "ripple " << lo << " .. " << hi;
    // Anything above the output Nyquist frequency (4096 Hz) must not alias in.
    for (double f : {4200.0, 5000.0, 8000.0, 15000.0}) EXPECT_LT(GainDb(f, 44100.0f, 8192.0f), -70.0) << f;
}

TEST(ResampleFloat, BlocksJoinWithoutSeamAndCountsAddUp) {
    const Samples in = noise(44100, 5);
    const Samples whole = Convert(in, 44100.0f, 8192.0f, 44100);
    const Samples pieces = Convert(in, 44100.0f, 8192.0f, 777);
    ASSERT_GT(whole.size(), 7900u);
    // Every output sample comes from the same kernel at the same time.
    const size_t n = std::min(whole.size(), pieces.size());
    EXPECT_LE(whole.size() > pieces.size() ? whole.size() - pieces.size() : pieces.size() - whole.size(), 1u);
    for (size_t i = 0; i < n; ++i) ASSERT_NEAR(whole[i], pieces[i], 1e-5) << i;

    // Outputs lag the input by the kernel's right half, never more.
    std::unique_ptr<CResampleFloat> r(CResampleFloat::Create(1, 5, 44100));
    Samples buf = in;
    buf.resize(44100 + 64);
    float* ch[1] = {buf.data()};
    const int32_t got = r->Process(ch, 44100, 44100 + 64, 44100.0f, 8192.0f);
    const double halfKernel = 20.0 / (2.0 * 0.5 * (8192.0 / 44100.0) * 0.875);  // input samples
    EXPECT_LE(got, 8192);
    EXPECT_GE(got, static_cast<int32_t>((44100.0 - halfKernel - 2.0) * 8192.0 / 44100.0));
}

TEST(ResampleFloat, OutputThatDoesNotFitWaitsForTheNextCall) {
    const Samples in = noise(4000, 9);
    const Samples ref = Convert(in, 8000.0f, 16000.0f, 4000);
    std::unique_ptr<CResampleFloat> r(CResampleFloat::Create(1, 5, 4000));
    Samples got;
    std::vector<float> buf(4000);
    std::copy(in.begin(), in.end(), buf.begin());
    float* ch[1] = {buf.data()};
    int32_t n = r->Process(ch, 4000, 4000, 8000.0f, 16000.0f);  // room for half the output
    EXPECT_EQ(n, 4000);
    got.insert(got.end(), buf.begin(), buf.begin() + n);
    while ((n = r->Process(ch, 0, 4000, 8000.0f, 16000.0f)) > 0) got.insert(got.end(), buf.begin(), buf.begin() + n);
    ASSERT_EQ(got.size(), ref.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], ref[i], 1e-6) << i;
}

// The documented kernel evaluated directly: output m = 2 fc sum_i x[i]
// K((m step - i) 2 fc), K = sinc x Kaiser(beta 8.6) over Z crossings a side,
// silence before the input.
static Samples DirectConversion(const Samples& in, double inRate, double outRate, int setting, size_t outputs) {
    const double step = inRate / outRate;
    const double z = 4.0 * setting;
    const double fc = 0.5 * std::min(1.0, 1.0 / step) * std::max(0.25, 1.0 - 2.5 / z);
    auto i0 = [](double x) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 64; ++k) {
            term *= (x / 2.0 / k) * (x / 2.0 / k);
            sum += term;
        }
        return sum;
    };
    auto kernel = [&](double x) {
        x = std::fabs(x);
        if (x >= z) return 0.0;
        const double sinc = x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        return sinc * i0(8.6 * std::sqrt(1.0 - (x / z) * (x / z))) / i0(8.6);
    };
    const double reach = z / (2.0 * fc);
    Samples out(outputs);
    for (size_t m = 0; m < outputs; ++m) {
        const double t = static_cast<double>(m) * step;
        double acc = 0.0;
        for (long i = std::max(0L, static_cast<long>(std::ceil(t - reach))); i <= static_cast<long>(t + reach); ++i)
            if (static_cast<size_t>(i) < in.size()) acc += in[static_cast<size_t>(i)] * kernel((t - i) * 2.0 * fc);
        out[m] = static_cast<float>(acc * 2.0 * fc);
    }
    return out;
}

TEST(ResampleFloat, MatchesTheKernelEvaluatedDirectly) {
    // The tabulated kernel and single-precision sums stay within a few 1e-6
    // of the exact kernel in double (measured worst 1.7e-6 on noise of 0.5).
    // Dyadic (every phase on a table row), non-dyadic (phases between rows)
    // and upward ratios; odd block sizes; two length settings.
    struct Case {
        float inRate, outRate;
        int32_t block;
        int setting;
    };
    for (const Case& c : {Case{44100.0f, 8192.0f, 4096, 5}, Case{48000.0f, 44100.0f, 1001, 5},
                          Case{44100.0f, 22050.0f, 333, 2}, Case{8000.0f, 44100.0f, 517, 5},
                          Case{44100.0f, 8000.0f, 4096, 30}}) {
        const Samples in = noise(static_cast<size_t>(c.inRate / 4), 21);
        const Samples got = Convert(in, c.inRate, c.outRate, c.block, c.setting);
        ASSERT_GT(got.size(), 100u);
        const Samples want = DirectConversion(in, c.inRate, c.outRate, c.setting, got.size());
        double worst = 0.0;
        for (size_t m = 0; m < got.size(); ++m) worst = std::max(worst, std::fabs(double(got[m]) - want[m]));
        EXPECT_LT(worst, 5e-6) << c.inRate << " -> " << c.outRate << " setting " << c.setting;
    }
}

TEST(ResampleFloat, RejectsBadArguments) {
    EXPECT_EQ(CResampleFloat::Create(0, 5, 100), nullptr);
    EXPECT_EQ(CResampleFloat::Create(1, 0, 100), nullptr);
    EXPECT_EQ(CResampleFloat::Create(1, 121, 100), nullptr);
    EXPECT_EQ(CResampleFloat::Create(1, 5, 0), nullptr);
    std::unique_ptr<CResampleFloat> r(CResampleFloat::Create(2, 1, 100));
    std::vector<float> a(100), b(100);
    float* both[2] = {a.data(), b.data()};
    float* missing[2] = {a.data(), nullptr};
    EXPECT_EQ(r->Process(both, 101, 100, 44100.0f, 8192.0f), -1);
    EXPECT_EQ(r->Process(missing, 10, 100, 44100.0f, 8192.0f), -1);
    EXPECT_EQ(r->Process(both, 10, 100, 0.0f, 8192.0f), -1);
    EXPECT_EQ(r->Process(nullptr, 10, 100, 44100.0f, 8192.0f), -1);
    EXPECT_GE(r->Process(both, 100, 100, 44100.0f, 8192.0f), 0);
}
