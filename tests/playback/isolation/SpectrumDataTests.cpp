// Stereo spectrum data: the semitone band table, nearest-bin resampling, the
// decibel curves the spectrum view draws, the length checks and refused sizes.
#include "playback/isolation/OrvoSpectrumData.h"

#include "platform/foundation/Precondition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace orvo;

namespace {

// The check is EXPECT and not ASSERT because GoogleTest's fatal assertions work only in functions
// that return void. The defaults give 4096 linear bins up to 22050 Hz and 134 semitone bands,
// numbers that many tests below rely on.
OrvoSpectrumData::Pointer make(unsigned length = 4096, unsigned rate = 44100) {
    Error error;
    auto data = OrvoSpectrumData::initWithLength(length, rate, &error);
    EXPECT_TRUE(data) << error.description();
    return data;
}

// Returns the message of the failed precondition, or a fixed text when the call goes through, so a
// check that does not fire shows up as a string mismatch. Other exception types are not caught and
// fail the test by themselves.
std::string preconditionText(const std::function<void()>& call) {
    try {
        call();
    } catch (const PreconditionFailure& failure) {
        return failure.what();
    }
    return "no precondition failed";
}

struct RecordingCanvas : SpectrumCanvas {
    int fills = 0;
    std::vector<SpectrumPath> strokes;
    // Filled in step with strokes, one entry per path. The red component serves as a tag that
    // tells which colour, and so which curve, a stroke belongs to.
    std::vector<double> strokeReds;
    void fillRect(double, double, double, double, const SpectrumColor&) override { ++fills; }
    void strokePath(const SpectrumPath& path, const SpectrumColor& color) override {
        strokes.push_back(path);
        strokeReds.push_back(color.red);
    }
};

} // namespace

TEST(SpectrumData, BandTableRunsInSemitonesFromTenHertzToNyquist) {
    struct Case {
        unsigned rate;
        unsigned bands;
    };
    // Band j lies at 1000 x 2^((j - 79) / 12) Hz, and the table ends with the first band that
    // reaches half the sample rate. At 44100 Hz band 132 is at about 21357 Hz, still below 22050,
    // and band 133 at about 22627 Hz, which makes 134 bands.
    for (const Case c : {Case{44100, 134}, Case{48000, 136}, Case{22050, 122}}) {
        SCOPED_TRACE(c.rate);
        auto data = make(4096, c.rate);
        ASSERT_EQ(data->smoothedLength(), c.bands);
        const auto& table = data->smoothedFrequencyTable();
        // Band 79 is the anchor of the table and must be exactly 1000, not merely close to it.
        EXPECT_EQ(table[79], 1000.0f);
        EXPECT_NEAR(table.front(), 10.43, 0.01);
        EXPECT_GE(table.back(), c.rate / 2.0f) << "the last band lies at or above Nyquist";
        EXPECT_LT(table[c.bands - 2], c.rate / 2.0f);
        for (unsigned j = 1; j < c.bands; ++j) EXPECT_NEAR(table[j] / table[j - 1], std::pow(2.0, 1.0 / 12.0), 1e-5);
    }
    EXPECT_NEAR(make()->smoothedFrequencyTable().back(), 22627.4, 0.5);
}

TEST(SpectrumData, EachBandTakesTheNearestLinearBin) {
    auto data = make();
    EXPECT_EQ(data->binOfBand(79), 186u); // rint(1000 x 4096 / 22050)
    // 22627.4 x 4096 / 22050 is about 4203, beyond the last index, so the bin has to be limited to
    // 4095 or the lookup would read past the spectrum.
    EXPECT_EQ(data->binOfBand(133), 4095u) << "the top band lies past the last bin";
    std::vector<float> ramp(4096);
    // Each bin holds its own index, so the value read from a band is the number of the bin it was
    // taken from.
    std::iota(ramp.begin(), ramp.end(), 0.0f);
    data->setLeftSpectrum(ramp.data(), 4096);
    std::vector<float> bands(134);
    data->getSmoothedLeftSpectrum(bands.data(), 134);
    EXPECT_EQ(bands[79], 186.0f);
    EXPECT_EQ(bands[133], 4095.0f);
    // Band 0 works out at 10.43 x 4096 / 22050, about 1.94, and so takes bin 2: the position is
    // rounded to the nearest bin, not truncated.
    EXPECT_EQ(bands[0], std::rint(data->smoothedFrequencyTable()[0] * 4096.0f / 22050.0f));
    // The right channel is untouched.
    data->getSmoothedRightSpectrum(bands.data(), 134);
    EXPECT_EQ(bands[79], 0.0f);
}

TEST(SpectrumData, CopiesAndMixesTheLinearSpectra) {
    auto data = make(8, 1000);
    const float left[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const float right[8] = {3, 2, 1, 0, 1, 2, 3, 4};
    data->setLeftSpectrum(left, 8);
    data->setRightSpectrum(right, 8);
    float out[8];
    data->getRightSpectrum(out, 8);
    EXPECT_EQ(std::vector<float>(out, out + 8), std::vector<float>(right, right + 8));
    // The mix is the mean of the two magnitudes, not their sum: the first bin gives (1 + 3) / 2 =
    // 2 and the fifth (5 + 1) / 2 = 3.
    data->getMixedSpectrum(out, 8);
    EXPECT_EQ(std::vector<float>(out, out + 8), (std::vector<float>{2, 2, 2, 2, 3, 4, 5, 6}));
}

TEST(SpectrumData, StridedMixedBandsWriteOnlyTheirElements) {
    auto data = make();
    std::vector<float> left(4096, 3.0f), right(4096, 1.0f);
    data->setLeftSpectrum(left.data(), 4096);
    data->setRightSpectrum(right.data(), 4096);
    // The -7 fill marks the gaps. With a stride of 2 the 134 bands go to the even elements as (3 +
    // 1) / 2 = 2, and the odd ones must keep their -7.
    std::vector<float> destination(2 * 134, -7.0f);
    data->getSmoothedMixedSpectrum(destination.data(), 2, 134);
    for (size_t i = 0; i < destination.size(); ++i) EXPECT_EQ(destination[i], i % 2 == 0 ? 2.0f : -7.0f) << i;
}

TEST(SpectrumData, SmoothedSpectrumIsRecomputedFromDirectWritesInDecibels) {
    auto data = make();
    // Writing through the data references goes round the setters, so the bands have to be derived
    // again from the linear bins when they are asked for.
    std::fill(data->leftData().begin(), data->leftData().end(), 10.0f);
    std::fill(data->rightData().begin(), data->rightData().end(), 0.1f);
    // The expectations inside the callback would pass unnoticed if it never ran, so the calls are
    // counted. The count is read right after the call, which also requires the callback to have
    // run by then.
    unsigned calls = 0;
    data->getSmoothedSpectrumWithLength(134, [&](const float* left, const float* right, unsigned length) {
        ++calls;
        ASSERT_EQ(length, 134u);
        // The callback receives decibels, not magnitudes: 20 x log10(10) is 20, and 0.1 on the
        // right gives -20.
        EXPECT_FLOAT_EQ(left[50], 20.0f);
        EXPECT_FLOAT_EQ(right[50], -20.0f);
    });
    EXPECT_EQ(calls, 1u);
}

TEST(SpectrumData, MixedCurveMapsDecibelsOntoTheView) {
    auto data = make();
    // Silence: every point clipped to -60 dB on the bottom edge.
    const SpectrumPath silent = data->mixedSpectrumPath(268, 100);
    ASSERT_EQ(silent.size(), 134u);
    for (size_t i = 0; i < silent.size(); ++i) {
        // The step is the width divided by the number of bands, 268 / 134 = 2, so the last point
        // lies at 266, one step short of the right edge.
        EXPECT_DOUBLE_EQ(silent[i].x, 2.0 * double(i));
        EXPECT_DOUBLE_EQ(silent[i].y, 0.0);
    }
    // 0 dB in one channel only: the mix is -6.02 dB; a magnitude of 2 in
    // both gives +6.02 dB. 0 dB sits at 60/80 of the height.
    std::fill(data->leftData().begin(), data->leftData().end(), 1.0f);
    // Averaging happens on the magnitudes before the conversion: (1 + 0) / 2 = 0.5, or -6.02 dB,
    // which lands at about 67.5 of 100.
    EXPECT_NEAR(data->mixedSpectrumPath(268, 100)[10].y, (60.0 - 6.0206) * 100.0 / 80.0, 1e-3);
    std::fill(data->rightData().begin(), data->rightData().end(), 1.0f);
    const SpectrumPath unity = data->mixedSpectrumPath(268, 100);
    EXPECT_NEAR(unity[10].y, 75.0, 1e-9);
    // Flipped: the mirror image for a y axis pointing down.
    EXPECT_NEAR(data->mixedSpectrumPath(268, 100, true)[10].y, 25.0, 1e-9);
    // Flipping changes only y, here 100 - 75 = 25; the horizontal positions stay as they were.
    EXPECT_NEAR(data->mixedSpectrumPath(268, 100, true)[0].x, 0.0, 1e-9);
}

TEST(SpectrumData, TwoChannelCurvesSinkTowardsTheOtherSide) {
    auto data = make();
    std::fill(data->leftData().begin(), data->leftData().end(), 1.0f);
    std::fill(data->rightData().begin(), data->rightData().end(), 1.0f);
    struct Case {
        // Without an offset 0 dB would sit at 60. At pan 0.5 both curves are 20 lower, at 40. At
        // pan 0.25 the right curve sinks by another 40 to 0, and at pan 0 by 80 to -40, while the
        // left stays at 40; pan 1 is the mirror case. Negative values lie below the view and are
        // not clipped.
        double pan, leftY, rightY; // 0 dB on a view 80 high
    };
    for (const Case c : {Case{0.5, 40, 40}, Case{0.0, 40, -40}, Case{1.0, -40, 40}, Case{0.25, 40, 0}}) {
        SCOPED_TRACE(c.pan);
        const auto [left, right] = data->spectrumPaths(134, 80, c.pan);
        EXPECT_NEAR(left[5].y, c.leftY, 1e-9);
        EXPECT_NEAR(right[5].y, c.rightY, 1e-9);
        EXPECT_NEAR(left[5].x, 5.0, 1e-9);
    }
}

TEST(SpectrumData, DrawingFillsOnlyAVisibleBackgroundAndStrokesTheCurves) {
    auto data = make();
    // Bin 186 feeds band 79 alone, so the curve has a single peak and the path comparisons below
    // are not made between flat lines.
    data->leftData()[186] = 1.0f;
    RecordingCanvas canvas;
    data->drawMixedSpectrumInContext(canvas, 134, 80, {1, 0, 0, 1}, {0, 0, 0, 0});
    // A background with zero alpha must not cause a fill. The canvas is not reset between the two
    // drawings, so the later counts include this first one.
    EXPECT_EQ(canvas.fills, 0);
    ASSERT_EQ(canvas.strokes.size(), 1u);
    EXPECT_EQ(canvas.strokes[0], data->mixedSpectrumPath(134, 80));
    data->drawSpectrumInContext(canvas, 134, 80, {0.25, 0, 0, 1}, {0.75, 0, 0, 1}, {0, 0, 0, 0.5}, 0.5);
    EXPECT_EQ(canvas.fills, 1);
    ASSERT_EQ(canvas.strokes.size(), 3u);
    // The order of the tags shows that the left curve is stroked before the right one, after the
    // mixed curve of the first drawing.
    EXPECT_EQ(canvas.strokeReds, (std::vector<double>{1, 0.25, 0.75}));
    EXPECT_EQ(canvas.strokes[1], data->spectrumPaths(134, 80, 0.5).first);
}

TEST(SpectrumData, WrongLengthsFailTheirPreconditions) {
    auto data = make();
    // Larger than any length passed below, so it is the length check that decides and not the size
    // of the buffer.
    std::vector<float> buffer(5000);
    const std::string linear = "Invalid parameter not satisfying: inLength == mLength";
    const std::string bands = "Invalid parameter not satisfying: inLength == mSmoothedLength";
    EXPECT_EQ(preconditionText([&] { data->setLeftSpectrum(buffer.data(), 4095); }), linear);
    EXPECT_EQ(preconditionText([&] { data->setRightSpectrum(buffer.data(), 4097); }), linear);
    // 134 is the right length for the bands but not for the linear bins; the smoothed getter below
    // is given the opposite mix-up, 4096.
    EXPECT_EQ(preconditionText([&] { data->getLeftSpectrum(buffer.data(), 134); }), linear);
    EXPECT_EQ(preconditionText([&] { data->getMixedSpectrum(buffer.data(), 0); }), linear);
    EXPECT_EQ(preconditionText([&] { data->getSmoothedLeftSpectrum(buffer.data(), 4096); }), bands);
    EXPECT_EQ(preconditionText([&] { data->getSmoothedMixedSpectrum(buffer.data(), 1, 133); }), bands);
    // The callback is empty, so the length has to be refused before any attempt to call it.
    EXPECT_EQ(preconditionText([&] { data->getSmoothedSpectrumWithLength(135, {}); }), bands);
}

TEST(SpectrumData, RefusesNoBinsOrNoSampleRate) {
    // Either value being zero is enough for a refusal, which must yield no object and a filled-in
    // error.
    for (const auto [length, rate] : {std::pair{0u, 44100u}, std::pair{4096u, 0u}, std::pair{0u, 0u}}) {
        Error error;
        EXPECT_FALSE(OrvoSpectrumData::initWithLength(length, rate, &error));
        EXPECT_EQ(error.domain, kSpectrumDataErrorDomain);
        EXPECT_FALSE(error.localizedDescription.empty());
    }
    // The smallest sizes that are taken stay inside their buffers.
    auto one = make(1, 1);
    ASSERT_TRUE(one);
    const float value = 4.0f;
    one->setLeftSpectrum(&value, 1);
    // Half of a 1 Hz rate is 0.5 Hz, and the table starts above 10 Hz, so every band lies past the
    // only bin and must be held at index 0.
    for (unsigned j = 0; j < one->smoothedLength(); ++j) EXPECT_EQ(one->binOfBand(j), 0u);
    EXPECT_EQ(one->smoothedLeftData().back(), 4.0f);
}
