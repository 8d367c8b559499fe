// Second-order filters: designed magnitude responses at chosen frequencies,
// and the running filter reproducing them on sines.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "TestSignals.h"
#include "engines/foundation/Biquad.h"
#include "engines/foundation/EngineCodes.h"

using orvo::test::rms;
using orvo::test::sine;

namespace {
// Warped frequency ratio of the bilinear transform with pre-warping at fc.
double Omega(double f, double fc, double fs) { return std::tan(M_PI * f / fs) / std::tan(M_PI * fc / fs); }

// Steady-state gain of a filter measured on a sine (second half of 2 s).
template <class F>
double MeasuredGain(F& filter, double f, int fs) {
    // The filter overwrites x in place. Skipping the first second leaves out the start-up
    // transient, and dividing by the sine's own RMS, 0.5 / sqrt 2 or about 0.354, turns the output
    // level into a gain.
    auto x = sine(f, 0.5, fs, 2 * fs);
    // Several measurements share one filter, so the state left by the previous sine has to go
    // first.
    filter.Reset();
    float* ch[1] = {x.data()};
    filter.Process(ch, static_cast<int32_t>(x.size()));
    return rms(x, x.size() / 2) / (0.5 / std::sqrt(2.0));
}
}  // namespace

TEST(Ceq, ButterworthHighPassAt75HzOn8192Hz) {
    std::unique_ptr<ostKeyScan::CEQ> eq(ostKeyScan::CEQ::Create(8192, 1));
    ASSERT_TRUE(eq);
    ASSERT_EQ(eq->SetParam(ostKeyScan::CEQ::kHighPass, 75.0f, 0.0f, 1.0f), 0);
    const auto& c = eq->Coefficients();
    EXPECT_NEAR(c.MagnitudeAt(75.0, 8192), 1.0 / std::sqrt(2.0), 1e-6);  // -3.01 dB
    for (double f : {10.0, 20.0, 40.0, 150.0, 1000.0, 4000.0}) {
        // A second-order Butterworth high-pass has gain w^2 / sqrt(1 + w^4) in the warped ratio w.
        // At 150 Hz w is about 2, giving roughly 4 / sqrt 17 = 0.97; at 4000 Hz, close to half the
        // rate, w is huge and the gain is practically 1.
        const double w = Omega(f, 75.0, 8192);
        EXPECT_NEAR(c.MagnitudeAt(f, 8192), w * w / std::sqrt(1.0 + w * w * w * w), 1e-6) << f;
    }
    EXPECT_NEAR(20.0 * std::log10(c.MagnitudeAt(20.0, 8192)), -23.0, 0.1);
    // The checks above read the designed coefficients only; these two run samples through the
    // filter, once in the passband and once below the cutoff.
    EXPECT_NEAR(MeasuredGain(*eq, 300.0, 8192), c.MagnitudeAt(300.0, 8192), 2e-3);
    EXPECT_NEAR(MeasuredGain(*eq, 40.0, 8192), c.MagnitudeAt(40.0, 8192), 2e-3);

    // DC dies away within a second.
    std::vector<float> dc(8192, 1.0f);
    float* ch[1] = {dc.data()};
    eq->Reset();
    eq->Process(ch, 8192);
    EXPECT_LT(std::fabs(dc.back()), 1e-3);
}

TEST(Ceq, LowPassAndBadParameters) {
    std::unique_ptr<ostKeyScan::CEQ> eq(ostKeyScan::CEQ::Create(44100, 2));
    ASSERT_EQ(eq->SetParam(ostKeyScan::CEQ::kLowPass, 1000.0f, 0.0f, 1.0f), 0);
    for (double f : {100.0, 1000.0, 5000.0}) {
        // The low-pass is the mirror image, 1 / sqrt(1 + w^4). Warping shows at 5000 Hz, where w
        // is about 5.2 instead of 5.
        const double w = Omega(f, 1000.0, 44100);
        EXPECT_NEAR(eq->Coefficients().MagnitudeAt(f, 44100), 1.0 / std::sqrt(1.0 + w * w * w * w), 1e-6);
    }
    // A copy, not a reference, so that it still holds the old design after the calls below.
    const auto before = eq->Coefficients();
    EXPECT_EQ(eq->SetParam(ostKeyScan::CEQ::kLowPass, 0.0f, 0.0f, 1.0f), ostrel::kErrInvalidArgument);
    // 22050 Hz is exactly half the rate, where the tangent of the pre-warping has its pole, so the
    // limit itself is excluded. A refused call must leave the working design in place.
    EXPECT_EQ(eq->SetParam(ostKeyScan::CEQ::kLowPass, 22050.0f, 0.0f, 1.0f), ostrel::kErrInvalidArgument);
    EXPECT_EQ(eq->SetParam(7, 100.0f, 0.0f, 1.0f), ostrel::kErrInvalidArgument);
    EXPECT_EQ(eq->Coefficients().b0, before.b0);
    EXPECT_EQ(ostKeyScan::CEQ::Create(44100, 0), nullptr);
}

TEST(Ceq, StateCarriesAcrossCallsSoBlocksJoinWithoutSeam) {
    const auto x = orvo::test::noise(10000, 11);
    auto whole = x, parts = x;
    std::unique_ptr<ostKeyScan::CEQ> a(ostKeyScan::CEQ::Create(8192, 1)), b(ostKeyScan::CEQ::Create(8192, 1));
    a->SetParam(ostKeyScan::CEQ::kHighPass, 75.0f, 0.0f, 1.0f);
    b->SetParam(ostKeyScan::CEQ::kHighPass, 75.0f, 0.0f, 1.0f);
    float* w[1] = {whole.data()};
    a->Process(w, 10000);
    size_t done = 0;
    // The block lengths add up to the full 10000 samples. The block of a single sample is the
    // hardest case, as the filter's memory of two samples then spans more than one call.
    for (int32_t n : {1, 17, 999, 4096, 4887}) {
        float* p[1] = {parts.data() + done};
        b->Process(p, n);
        done += static_cast<size_t>(n);
    }
    // Equality is exact because both filters do the same arithmetic on the same samples; only the
    // call boundaries differ.
    EXPECT_EQ(whole, parts);
}

TEST(ParametricEq, RbjDesignsHitTheirDefiningPoints) {
    using zParamEQ::CParametricEq;
    std::unique_ptr<CParametricEq> eq(CParametricEq::Create(44100, 1));
    ASSERT_TRUE(eq);
    // The bass feature's low-pass: 100 Hz, Q = 1/sqrt 2 (a Butterworth response).
    ASSERT_EQ(eq->SetParam(CParametricEq::kLowPass, 100.0f, 0.70710677f, 0.0f), 0);
    const auto& c = eq->Coefficients();
    EXPECT_NEAR(c.MagnitudeAt(100.0, 44100), 0.70710677, 1e-6);
    EXPECT_NEAR(c.MagnitudeAt(0.0, 44100), 1.0, 1e-9);
    for (double f : {50.0, 200.0, 1000.0}) {
        // With Q at 1 / sqrt 2 the design has the Butterworth response, so the formula of the CEQ
        // low-pass applies. At 50 Hz w is about 0.5, and 1 / sqrt(1 + 1/16) gives the 0.9701
        // checked below.
        const double w = Omega(f, 100.0, 44100);
        EXPECT_NEAR(c.MagnitudeAt(f, 44100), 1.0 / std::sqrt(1.0 + w * w * w * w), 1e-5) << f;
    }
    EXPECT_NEAR(c.MagnitudeAt(50.0, 44100), 0.9701, 1e-4);
    EXPECT_NEAR(MeasuredGain(*eq, 50.0, 44100), c.MagnitudeAt(50.0, 44100), 2e-3);
    EXPECT_NEAR(MeasuredGain(*eq, 400.0, 44100), c.MagnitudeAt(400.0, 44100), 2e-3);

    struct Case {
        int type;
        float f, q, gain;
        double at, expected;
    };
    // 6 dB as an amplitude factor, about 1.995.
    const double g6 = std::pow(10.0, 6.0 / 20.0);
    // Each row checks one design where its gain is known in closed form: a high-pass has gain Q at
    // its corner, a band-pass 1 and a notch 0 at the centre, a peak its full gain at the centre
    // and a shelf on its own side. 22049.9 Hz stands in for the upper end, just short of half the
    // rate, where the response has settled.
    for (const Case& k : {
             Case{CParametricEq::kHighPass, 1000, 2.0f, 0, 1000, 2.0},
             Case{CParametricEq::kHighPass, 1000, 0.7f, 0, 22049.9, 1.0},
             Case{CParametricEq::kBandPass, 1000, 3.0f, 0, 1000, 1.0},
             Case{CParametricEq::kNotch, 1000, 3.0f, 0, 1000, 0.0},
             Case{CParametricEq::kPeaking, 1000, 1.0f, 6.0f, 1000, g6},
             Case{CParametricEq::kPeaking, 1000, 1.0f, 6.0f, 20000, 1.0},
             Case{CParametricEq::kLowShelf, 300, 0.7071f, 6.0f, 0, g6},
             Case{CParametricEq::kLowShelf, 300, 0.7071f, 6.0f, 22049.9, 1.0},
             Case{CParametricEq::kHighShelf, 3000, 0.7071f, -6.0f, 22049.9, 1.0 / g6},
             Case{CParametricEq::kHighShelf, 3000, 0.7071f, -6.0f, 0, 1.0},
         }) {
        // All rows reuse one filter, so every call must replace the previous design completely,
        // whatever its type.
        ASSERT_EQ(eq->SetParam(k.type, k.f, k.q, k.gain), 0);
        EXPECT_NEAR(eq->Coefficients().MagnitudeAt(k.at, 44100), k.expected, 2e-3) << k.type << " at " << k.at;
    }
    // A Q of zero is refused here, while the CEQ designs above accept 0 as their third argument.
    EXPECT_EQ(eq->SetParam(CParametricEq::kLowPass, 100.0f, 0.0f, 0.0f), ostrel::kErrInvalidArgument);
    EXPECT_EQ(eq->SetParam(9, 100.0f, 1.0f, 0.0f), ostrel::kErrInvalidArgument);
}
