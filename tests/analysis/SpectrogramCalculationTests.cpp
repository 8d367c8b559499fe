// The song spectrogram computed into the model: a sweep lights the expected
// bins row by row, every segment is announced, the path is logged, and a
// machine without an OpenCL platform still gets its spectrogram.
#include "analysis/MultirateConstantQ.h"
#include "analysis/SpectrogramCalculation.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/opencl/OpenCL.h"

#include <gtest/gtest.h>

#include "ConstantQTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace orvo;
using namespace orvo::analysis;
using namespace orvo::test;

namespace {

std::shared_ptr<Spectrogram> songSpectrogram() {
    return Spectrogram::initWithSampleRate(kCQRate, kSongSpectrogramSkipLength, kSongSpectrogramBinsPerNote,
                                           kSongSpectrogramStartNote, kSongSpectrogramEndNote);
}

struct SegmentCounter : SpectrogramDelegate {
    std::vector<uint64_t> segments;
    void spectrogramAddedImageSegmentAtIndex(Spectrogram&, uint64_t segment) override { segments.push_back(segment); }
};

struct Calculated {
    std::shared_ptr<Spectrogram> spectrogram;
    SpectrogramCalculationResult result;
    std::vector<std::string> log;
};

Calculated calculate(const VELKRealVector::Pointer& x, SpectrogramCalculationOptions options) {
    Calculated c;
    c.spectrogram = songSpectrogram();
    LogCapture capture;
    c.result = calculateSpectrogram(*c.spectrogram, x, cqNoteFrequency(22), cqNoteFrequency(108), options);
    c.log = capture.lines();
    mainQueue().runUntilIdle();
    return c;
}

std::vector<float> values(const Spectrogram& s) {
    const auto m = s.matrixRepresentation();
    return std::vector<float>(m->components(), m->components() + s.length() * s.frequencyBinCount());
}

} // namespace

TEST(SpectrogramCalculationTests, SweepLightsTheExpectedBinsRowByRow) {
    // A full-scale sine gliding from MIDI note 48 to 96 over 8 s.
    const double from = 48, to = 96;
    const std::size_t samples = kCQRate * 8 + 50;
    auto x = cqSweep(samples, from, to);
    auto delegate = std::make_shared<SegmentCounter>();
    Calculated c;
    c.spectrogram = songSpectrogram();
    c.spectrogram->setDelegate(delegate);
    c.result = calculateSpectrogram(*c.spectrogram, x, cqNoteFrequency(22), cqNoteFrequency(108),
                                    {ConstantQPathPreference::cpu, 3});
    mainQueue().runUntilIdle();
    const Spectrogram& s = *c.spectrogram;
    ASSERT_EQ(s.length(), samples / 128);
    EXPECT_TRUE(s.isComplete());
    EXPECT_EQ(delegate->segments, (std::vector<uint64_t>{0, 1}));
    int checked = 0;
    for (uint64_t r = 40; r + 40 < s.length(); ++r) {
        const double centre = double(r * 128 + 64);
        const double note = from + (to - from) * centre / double(samples);
        const float* row = s.rowComponents(r);
        const int peak = int(std::max_element(row, row + 430) - row);
        ASSERT_NEAR(peak, cqColumnOfNote(note), 3) << "row " << r;
        EXPECT_GT(row[peak], 0.3f) << "row " << r; // smeared by the glide under long windows
        ++checked;
    }
    EXPECT_GT(checked, 600);
}

TEST(SpectrogramCalculationTests, CPUPathFillsTheModelWithTheMultirateTransform) {
    // However many threads compute blocks, the rows are those of one pass
    // of the multirate transform, in place; the log line names the path.
    const std::size_t samples = 512 * 128 * 3 + 1000; // 3 full blocks and a short one
    auto x = cqChord(samples);
    const auto one = calculate(x, {ConstantQPathPreference::cpu, 1});
    const auto four = calculate(x, {ConstantQPathPreference::cpu, 4});
    EXPECT_EQ(one.result.path, ConstantQPath::cpu);
    ASSERT_EQ(one.spectrogram->length(), samples / 128);
    EXPECT_EQ(values(*one.spectrogram), values(*four.spectrogram));
    ASSERT_EQ(one.log.size(), 1u);
    EXPECT_NE(one.log[0].find("constant-Q on the CPU"), std::string::npos) << one.log[0];

    MultirateConstantQ transform(songGeometry());
    const auto signal = transform.decimate(x->components(), x->length());
    MultirateConstantQ::WorkingSet workingSet(transform.fftSize());
    std::vector<float> expected(one.spectrogram->length() * 430);
    transform.transform(signal, 0, one.spectrogram->length(), expected.data(), workingSet);
    EXPECT_EQ(values(*one.spectrogram), expected);
}

TEST(SpectrogramCalculationTests, AutomaticChoiceLeavesACPUDeviceAlone) {
    // pocl (a CPU device) or no platform at all: the CPU path runs.
    if (opencl::OpenCLContext::gpu()) GTEST_SKIP() << "this machine has an OpenCL GPU; the choice is timed there";
    const auto c = calculate(cqChord(20000), {});
    EXPECT_EQ(c.result.path, ConstantQPath::cpu);
    ASSERT_EQ(c.log.size(), 1u);
    EXPECT_NE(c.log[0].find("constant-Q on the CPU"), std::string::npos);
    EXPECT_TRUE(c.spectrogram->isComplete());
}

TEST(SpectrogramCalculationTests, ShortInputGivesAnEmptySpectrogram) {
    const auto c = calculate(cqChord(100), {ConstantQPathPreference::cpu, 2});
    EXPECT_EQ(c.spectrogram->length(), 0u);
}

// Run by CTest with the ICD loader pointed at an empty vendor folder
// (analysis_spectrogram_no_opencl_tests); skipped in the ordinary run.
TEST(NoOpenCLPlatformTests, SpectrogramStillComputedOnTheCPU) {
    const char* vendors = std::getenv("OCL_ICD_VENDORS");
    if (!vendors || std::string(vendors).empty()) GTEST_SKIP() << "runs with OCL_ICD_VENDORS set to an empty folder";
    ASSERT_EQ(opencl::platformCount(), 0u);
    Error error;
    EXPECT_EQ(opencl::OpenCLContext::cpu(&error), nullptr);
    EXPECT_EQ(error.domain, opencl::kOpenCLErrorDomain);

    // Even a request for OpenCL ends on the CPU path, with the reason logged.
    auto x = cqChord(kCQRate * 2);
    for (auto preference : {ConstantQPathPreference::automatic, ConstantQPathPreference::openCL}) {
        const auto c = calculate(x, {preference, 2});
        EXPECT_EQ(c.result.path, ConstantQPath::cpu);
        ASSERT_EQ(c.log.size(), 1u);
        EXPECT_NE(c.log[0].find("No OpenCL platform"), std::string::npos) << c.log[0];
        EXPECT_TRUE(c.spectrogram->isComplete());
        EXPECT_EQ(values(*c.spectrogram), values(*calculate(x, {ConstantQPathPreference::cpu, 1}).spectrogram));
    }
}
