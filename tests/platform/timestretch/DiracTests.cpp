#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rubberband/RubberBandStretcher.h>

#include "DiracSignals.h"
#include "platform/timestretch/Dirac.h"

namespace orvo {
namespace {

using namespace test;
using RubberBand::RubberBandStretcher;

struct Kit {
    DiracInstance* dirac;
    explicit Kit(Source& source, long quality, long lambda = kDiracLambdaTranscribe)
        : dirac(DiracCreate(lambda, quality, 2, kRate, &Source::read, &source)) {}
    ~Kit() { DiracDestroy(dirac); }
};

// Both engines: 303 the finer one, 300 the faster one.
class DiracEngine : public ::testing::TestWithParam<long> {};

TEST_P(DiracEngine, PitchUpSevenHundredCentsMovesA440To659Hz) {
    Source source{sineSignal(440.0)};
    Kit kit(source, GetParam());
    ASSERT_TRUE(kit.dirac);
    DiracSetProperty(kDiracPropertyPitchFactor, std::pow(2.0L, 700.0L / 1200.0L), kit.dirac);
    const auto out = render(kit.dirac, 3 * 44100);
    const double expected = 440.0 * std::pow(2.0, 700.0 / 1200.0); // 659.26 Hz
    const double measured = peakFrequency(out, kRate, 500.0, 800.0, 44100, 3 * 44100);
    EXPECT_NEAR(measured, expected, expected * 0.01);
    // The length of the output is exactly what was asked for, and the pitch
    // factor did not change the rate of input consumption (time factor 1).
    EXPECT_NEAR(double(source.pulled), 3.0 * 44100, 8192 + kDiracMaxPullFrames);
}

// The ends of the pitch range, where the faster engine is handed a factor a
// fraction of a cent below 2 (see the kit's notes), at the slowest speed.
TEST_P(DiracEngine, OctaveShiftsAtTheEndsOfThePitchRange) {
    for (const double cents : {1200.0, -1200.0}) {
        SCOPED_TRACE(cents);
        Source source{sineSignal(440.0)};
        Kit kit(source, GetParam());
        ASSERT_TRUE(kit.dirac);
        DiracSetProperty(kDiracPropertyPitchFactor, std::pow(2.0L, (long double)cents / 1200.0L), kit.dirac);
        DiracSetProperty(kDiracPropertyTimeFactor, kDiracMaxTimeFactor, kit.dirac);
        const auto out = render(kit.dirac, 3 * 44100);
        const double expected = 440.0 * std::pow(2.0, cents / 1200.0);
        const double measured = peakFrequency(out, kRate, expected * 0.8, expected * 1.2, 44100, 3 * 44100);
        EXPECT_NEAR(measured, expected, expected * 0.01);
    }
}

TEST_P(DiracEngine, TimeFactorSetsTheRatioOfInputPulledToOutputMade) {
    for (long double factor : {2.0L, 0.5L, 1.25L}) {
        SCOPED_TRACE(double(factor));
        Source source{sineSignal(330.0)};
        Kit kit(source, GetParam());
        DiracSetProperty(kDiracPropertyTimeFactor, factor, kit.dirac);
        // Steady state: from 1 s to 10 s of output.
        render(kit.dirac, 44100);
        const long pulledAtOne = source.pulled;
        render(kit.dirac, 9 * 44100);
        const double expected = 9.0 * 44100 / double(factor);
        EXPECT_NEAR(double(source.pulled - pulledAtOne), expected, kDiracMaxPullFrames);
        // Overall the kit is ahead by its look-ahead only.
        const double ahead = double(source.pulled) - 10.0 * 44100 / double(factor);
        EXPECT_GE(ahead, 0.0);
        EXPECT_LE(ahead, 16384.0);
    }
}

// After a reset, a click pulled at input frame c comes out at c × time
// factor, and nothing of the audio before the reset is heard.
TEST_P(DiracEngine, ClickKeepsItsPositionAfterReset) {
    for (long double factor : {1.0L, 2.0L, 0.5L, 4.0L, 0.25L}) {
        SCOPED_TRACE(double(factor));
        constexpr long kClick = 30000;
        long resetAt = 0;
        Source source{nullptr};
        source.signal = [&](long n) -> float {
            if (n < resetAt) return sineSample(700.0, 0.8, kRate, n); // before reset
            const long k = n - resetAt;
            return (k >= kClick && k < kClick + 8) ? 0.9f : 0.0f;
        };
        Kit kit(source, GetParam());
        DiracSetProperty(kDiracPropertyTimeFactor, factor, kit.dirac);
        render(kit.dirac, 44100); // loud material buffered inside the kit
        resetAt = source.pulled;
        DiracReset(true, kit.dirac);
        const auto out = render(kit.dirac, size_t(double(kClick) * double(factor)) + 20000);
        size_t peak = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (std::abs(out[i]) > std::abs(out[peak])) peak = i;
        const double expected = double(kClick) * double(factor);
        EXPECT_NEAR(double(peak), expected, kDiracAlignmentTolerance);
        EXPECT_GT(std::abs(out[peak]), 0.03f);
        // Before the click's smear (a window's worth ahead) the output is silent.
        float before = 0;
        for (size_t i = 0; i + 4096 < size_t(expected); ++i) before = std::max(before, std::abs(out[i]));
        EXPECT_LT(before, 1e-3f) << "audio from before the reset leaked through";
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, DiracEngine, ::testing::Values(kDiracQualityBest, 300L),
                         [](const auto& info) { return info.param == kDiracQualityBest ? "Finer" : "Faster"; });

TEST(Dirac, PropertiesReturnExactlyWhatWasSet) {
    Source source{sineSignal(440.0)};
    DiracInstance* dirac = DiracCreate(kDiracLambdaTranscribe, 300, 2, kRate, &Source::read, &source);
    ASSERT_TRUE(dirac);
    EXPECT_EQ(DiracGetProperty(kDiracPropertyPitchFactor, dirac), 1.0L);
    EXPECT_EQ(DiracGetProperty(kDiracPropertyTimeFactor, dirac), 1.0L);
    const long double values[] = {0.5L, 2.0L, 1.0L / 3.0L, std::pow(2.0L, 1.0L / 12.0L), 0.0L, -1.0L,
                                  std::numeric_limits<long double>::infinity()};
    for (long property : {kDiracPropertyPitchFactor, kDiracPropertyTimeFactor})
        for (long double v : values) {
            SCOPED_TRACE(double(v));
            EXPECT_EQ(DiracSetProperty(property, v, dirac), 0);
            EXPECT_EQ(DiracGetProperty(property, dirac), v);
        }
    EXPECT_EQ(DiracSetProperty(102, 1.0L, dirac), -1);
    EXPECT_EQ(DiracGetProperty(102, dirac), 0.0L);
    EXPECT_EQ(DiracSetProperty(kDiracPropertyPitchFactor, 1.0L, nullptr), -1);
    EXPECT_EQ(DiracGetProperty(kDiracPropertyPitchFactor, nullptr), 0.0L);

    // Unusable factors (the last stored ones are infinite) keep the last
    // valid ratio: output is exactly as long as asked and finite.
    const auto out = render(dirac, 8192);
    ASSERT_EQ(out.size(), 8192u);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    DiracDestroy(dirac);
    DiracDestroy(nullptr);
}

// Songs below the common rates (a 6,000 Hz or 2,000 Hz recording) stretch
// and shift like any other: the pitch moves by the factor and the input is
// pulled at the rate the time factor asks for, on both engines.
TEST(Dirac, LowSampleRatesStretchAndShift) {
    for (const float rate : {6000.0f, 2000.0f})
        for (const long quality : {300L, 303L}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, quality " << quality);
            const long frames = long(rate) * 6;
            Source source{[rate](long n) { return sineSample(300.0, 0.5, rate, n); }};
            DiracInstance* dirac = DiracCreate(kDiracLambdaTranscribe, quality, 2, rate, &Source::read, &source);
            ASSERT_TRUE(dirac);
            DiracSetProperty(kDiracPropertyPitchFactor, std::pow(2.0L, 700.0L / 1200.0L), dirac);
            DiracSetProperty(kDiracPropertyTimeFactor, 2.0L, dirac);
            const auto out = render(dirac, size_t(frames));
            const double expected = 300.0 * std::pow(2.0, 700.0 / 1200.0);
            const double measured = peakFrequency(out, rate, 350.0, 550.0, size_t(rate), size_t(frames));
            EXPECT_NEAR(measured, expected, expected * 0.01);
            EXPECT_NEAR(double(source.pulled), double(frames) / 2.0, 0.1 * double(frames) + 8192);
            DiracDestroy(dirac);
        }
}

TEST(Dirac, CreationRefusesUnusableArguments) {
    Source source{sineSignal(440.0)};
    EXPECT_FALSE(DiracCreate(206, 303, 2, kRate, nullptr, &source));
    EXPECT_FALSE(DiracCreate(206, 303, 0, kRate, &Source::read, &source));
    EXPECT_FALSE(DiracCreate(206, 303, 33, kRate, &Source::read, &source));
    EXPECT_FALSE(DiracCreate(206, 303, 2, 0.0f, &Source::read, &source));
    EXPECT_FALSE(DiracCreate(206, 303, 2, kDiracMinSampleRate - 1.0f, &Source::read, &source));
    EXPECT_FALSE(DiracCreate(206, 303, 2, std::numeric_limits<float>::quiet_NaN(), &Source::read, &source));
    EXPECT_EQ(DiracProcess(nullptr, 512, nullptr), 0);
}

// On the render thread a cycle that cannot be served never throws: the
// output is silence and the instance's render fault is raised; the cycles
// after it play again.
TEST(Dirac, FailedCyclesGiveSilenceAndARenderFault) {
    bool fail = false;
    Source source{[&](long n) {
        if (fail) throw std::runtime_error("the source failed");
        return sineSample(440.0, 0.5, kRate, n);
    }};
    DiracInstance* dirac = DiracCreate(kDiracLambdaTranscribe, 300, 2, kRate, &Source::read, &source);
    ASSERT_TRUE(dirac);
    RenderFault* fault = DiracRenderFault(dirac);
    ASSERT_TRUE(fault);
    EXPECT_EQ(DiracRenderFault(nullptr), nullptr);
    std::vector<float> left(4096, 9.0f), right(4096, 9.0f);
    float* out[2] = {left.data(), right.data()};
    ASSERT_EQ(DiracProcess(out, 4096, dirac), 4096);
    EXPECT_EQ(fault->count(), 0u);

    float* missing[2] = {left.data(), nullptr};
    long answered = -1;
    EXPECT_NO_THROW(answered = DiracProcess(missing, 512, dirac));
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(*std::max_element(left.begin(), left.begin() + 512), 0.0f);
    EXPECT_EQ(fault->count(), 1u);

    fail = true;
    std::fill(left.begin(), left.end(), 9.0f);
    EXPECT_NO_THROW(answered = DiracProcess(out, 4096, dirac));
    EXPECT_EQ(answered, 4096);
    EXPECT_EQ(fault->count(), 2u);
    EXPECT_NE(std::string(fault->lastReason()).find("threw"), std::string::npos);
    for (float v : left) ASSERT_EQ(v, 0.0f);

    fail = false;
    double energy = 0;
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(DiracProcess(out, 4096, dirac), 4096);
        for (float v : left) energy += double(v) * v;
    }
    EXPECT_GT(energy, 100.0) << "the tone plays again";
    EXPECT_EQ(fault->count(), 2u);
    DiracDestroy(dirac);
}

TEST(Dirac, ModesSelectEngineAndWindow) {
    const int base = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionThreadingNever;
    // The finer engine with the consistent pitch path; the faster one with
    // the high-speed path (the library's zero option, spelled out here).
    const int finer = RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionPitchHighConsistency;
    const int faster = RubberBandStretcher::OptionEngineFaster | RubberBandStretcher::OptionPitchHighSpeed;
    struct Case {
        long lambda, quality;
        bool known;
        int options;
    };
    const Case cases[] = {
        {206, 303, true, base | finer | RubberBandStretcher::OptionTransientsMixed},
        {206, 300, true, base | faster | RubberBandStretcher::OptionTransientsMixed},
        {206, 302, true, base | faster | RubberBandStretcher::OptionTransientsMixed},
        {200, 300, true, base | faster | RubberBandStretcher::OptionWindowShort},
        {205, 300, true,
         base | faster | RubberBandStretcher::OptionWindowLong | RubberBandStretcher::OptionTransientsSmooth},
        {7, 303, false, base | finer},
        {-1, 1, false, base | faster},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lambda) + "/" + std::to_string(c.quality));
        bool known = !c.known;
        EXPECT_EQ(DiracStretcherOptions(c.lambda, c.quality, &known), c.options);
        EXPECT_EQ(known, c.known);
    }
    // Every mode, known or not, makes a working kit.
    for (long lambda : {7L, 200L, 203L, 205L}) {
        Source source{sineSignal(440.0)};
        DiracInstance* dirac = DiracCreate(lambda, 300, 2, kRate, &Source::read, &source);
        ASSERT_TRUE(dirac);
        const auto out = render(dirac, 2 * 44100);
        EXPECT_NEAR(peakFrequency(out, kRate, 400.0, 480.0, 44100, 2 * 44100), 440.0, 4.4);
        DiracDestroy(dirac);
    }
}

} // namespace
} // namespace orvo
