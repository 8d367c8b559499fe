// The OpenCL constant-Q plan on the CPU device (pocl): the kernel against the
// C++ direct kernel and the multirate CPU path on a chord and on noise, frame
// counts and placement, failures of the kernel source, and the spectrogram
// computed on the OpenCL path.
#include "analysis/ConstantQPlan.h"
#include "analysis/MultirateConstantQ.h"
#include "analysis/SpectrogramCalculation.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Resources.h"

#include <gtest/gtest.h>

#include "ConstantQTestSupport.h"
#include "TempDir.h"
#include "tests/platform/opencl/OpenCLTestSupport.h"

#include <algorithm>
#include <fstream>
#include <vector>

using namespace orvo;
using namespace orvo::analysis;
using namespace orvo::test;

namespace {

// OpenCL against the C++ direct kernel: the same sums in another order.
constexpr float kDirectTolerance = 1e-4f;

// A small configuration (MIDI notes 60 to 72) for size and failure cases.
ConstantQGeometry smallGeometry() {
    // One octave at 60 bins per octave gives 60 bins, a much smaller plan than the song's 430 (86
    // notes at 5 bins each).
    return ConstantQGeometry::make(kCQRate, kCQSkip, cqNoteFrequency(60), cqNoteFrequency(72), 60);
}

// The reference for the plan: builds the tables from the same geometry and sums directly. Each
// table holds binCount rows of rowLength values, and the result has binCount magnitudes per frame.
// `location` counts samples, unlike `firstFrame` in multirate().
std::vector<float> direct(const ConstantQGeometry& g, const VELKRealVector& x, int64_t location, uint64_t frames) {
    std::vector<float> cosTable(std::size_t(g.binCount) * std::size_t(g.rowLength)), sinTable(cosTable.size());
    makeConstantQTables(g, cosTable.data(), sinTable.data());
    std::vector<float> out(frames * std::size_t(g.binCount));
    directConstantQ(g, cosTable.data(), sinTable.data(), x.components(), x.length(), location, frames, out.data());
    return out;
}

// Fixed to the song's geometry, hence the 430. The whole signal is decimated first and the wanted
// frames are picked afterwards, so frames inside the song still see the samples before them.
std::vector<float> multirate(const VELKRealVector& x, uint64_t firstFrame, uint64_t frames) {
    MultirateConstantQ transform(songGeometry());
    const auto signal = transform.decimate(x.components(), x.length());
    MultirateConstantQ::WorkingSet workingSet(transform.fftSize());
    std::vector<float> out(frames * 430);
    transform.transform(signal, firstFrame, frames, out.data(), workingSet);
    return out;
}

} // namespace

// The length is 16,592 samples, no multiple of the hop of 128, so the range ends in part of a hop.
// From 2,560 on there are 14,032 samples, which make 109 frames; the remaining 80 samples make
// none.
TEST(ConstantQPlanTests, AgreesWithTheDirectKernelAndTheMultiratePathOnAChordAndOnNoise) {
    ORVO_OPENCL_CPU_CONTEXT_OR_SKIP(context);
    const std::size_t samples = kCQRate * 3 / 2 + 55;
    struct Case {
        const char* name;
        VELKRealVector::Pointer signal;
    };
    for (const Case& c : {Case{"chord", cqChord(samples)}, Case{"noise", cqNoise(samples, 11)}}) {
        SCOPED_TRACE(c.name);
        Error error;
        auto plan = VELKConstantQPlan::make(context, VELKConstantQPlan::CQKernelSourceString(), songGeometry(),
                                            c.signal, &error);
        ASSERT_TRUE(plan) << error.description();
        EXPECT_EQ(plan->binCount(), 430u);
        // A range that starts inside the song: frame f is centred on location + 128 f + 64.
        const int64_t location = 128 * 20;
        const uint64_t frames = (samples - location) / 128;
        // Starts as true, so the call itself has to clear it; a flag left untouched would fail the
        // next line.
        bool failed = true;
        const auto cl = plan->constantQTransformInRange({location, samples - uint64_t(location)}, &failed);
        EXPECT_FALSE(failed);
        ASSERT_EQ(cl->length(), frames * 430);
        const auto reference = direct(plan->geometry(), *c.signal, location, frames);
        // The tight tolerance belongs to the direct kernel, which computes the same sums. The
        // multirate path below takes another way to its result and gets the wider one.
        EXPECT_LE(cqMaxDifference(cl->components(), reference.data(), reference.size()), kDirectTolerance);
        // Frame 20 is sample 2,560 at a hop of 128, the same start as `location`.
        const auto fast = multirate(*c.signal, 20, frames);
        EXPECT_LE(cqMaxDifference(cl->components(), fast.data(), fast.size()), kMultirateTolerance);
    }
}

// A range gives as many frames as whole hops fit in it: 65,536 samples give 512, and 127 give an
// empty result instead of a null one. The last 4,464 samples give 34 frames.
TEST(ConstantQPlanTests, FrameCountsAndRanges) {
    ORVO_OPENCL_CPU_CONTEXT_OR_SKIP(context);
    const auto x = cqChord(70000);
    auto plan = VELKConstantQPlan::make(context, VELKConstantQPlan::CQKernelSourceString(), smallGeometry(), x);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->binCount(), 60u);
    EXPECT_EQ(plan->Q2PiCosVector().length(), 60u * std::size_t(plan->geometry().rowLength));
    EXPECT_EQ(plan->constantQTransformInRange({0, 65536})->length(), 512u * 60u);
    EXPECT_EQ(plan->constantQTransformInRange({128, 127})->length(), 0u);
    // The last, shorter block: frames near the end read nothing past the input.
    const auto last = plan->constantQTransformInRange({65536, 70000 - 65536});
    ASSERT_EQ(last->length(), (70000u - 65536u) / 128u * 60u);
    // The reference sees the whole input and its length, so a kernel that read beyond sample
    // 70,000 or stopped short of it would differ in these last frames.
    const auto reference = direct(plan->geometry(), *x, 65536, (70000 - 65536) / 128);
    EXPECT_LE(cqMaxDifference(last->components(), reference.data(), reference.size()), kDirectTolerance);
}

// Three stages can go wrong: finding the source, building it, and setting the arguments. The first
// two give no plan and an error; the third gives a plan whose transforms report failure.
TEST(ConstantQPlanTests, KernelSourceFailures) {
    ORVO_OPENCL_CPU_CONTEXT_OR_SKIP(context);
    const auto x = cqChord(5000);
    {
        // No resource: no plan, and the caller hears why.
        TempDir empty;
        // Points the resources at an empty folder. The block ends this before the cases below,
        // which pass their source as a string and need no resource.
        ScopedResourceRoot root(empty.path);
        EXPECT_FALSE(VELKConstantQPlan::CQkernelSourceStringLocation());
        Error error;
        EXPECT_FALSE(VELKConstantQPlan::initWithSampleRate(kCQRate, x, kCQSkip, cqNoteFrequency(60),
                                                           cqNoteFrequency(72), 60, false, &error));
        EXPECT_NE(error.localizedDescription.find("source is missing"), std::string::npos);
    }
    Error error;
    // The source breaks off after the opening bracket, so it fails to compile, and the caller gets
    // OpenCL's own error code.
    EXPECT_FALSE(VELKConstantQPlan::make(context, "__kernel void constant_q(", smallGeometry(), x, &error));
    EXPECT_EQ(error.code, CL_BUILD_PROGRAM_FAILURE);

    // A kernel that takes fewer arguments: every failing argument is logged,
    // and the plan is still made.
    LogCapture capture;
    auto plan = VELKConstantQPlan::make(
        context, "__kernel void constant_q(float r, float fsQ, float fmin, uint skip) {}", smallGeometry(), x, &error);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(capture.contains("ERROR in initWithSampleRate: "));
    // Starts as false here, the opposite of the test above, so the call has to set it.
    bool failed = false;
    const auto out = plan->constantQTransformInRange({0, 1280}, &failed);
    EXPECT_TRUE(failed);
    // A failed transform still answers a vector of the full size, 1,280 / 128 = 10 frames of 60
    // bins. Callers have to look at the flag, because the length does not show the failure.
    EXPECT_EQ(out->length(), 10u * 60u);
    EXPECT_TRUE(capture.contains("ERROR in constantQTransformInRange: "));
}

TEST(ConstantQPlanTests, SpectrogramOnTheOpenCLPathMatchesTheCPUPath) {
    ORVO_OPENCL_CPU_CONTEXT_OR_SKIP(context);
    const auto x = cqChord(kCQRate * 2);
    // Runs one calculation on the given path and hands back the spectrogram together with what was
    // logged meanwhile.
    auto compute = [&](ConstantQPathPreference path, std::vector<std::string>* log) {
        auto s = Spectrogram::initWithSampleRate(kCQRate, 128, 5, 22, 108);
        LogCapture capture;
        const auto result = calculateSpectrogram(*s, x, cqNoteFrequency(22), cqNoteFrequency(108), {path, 2});
        *log = capture.lines();
        // Work left on the main queue has to run before the spectrogram is asked whether it is
        // complete.
        mainQueue().runUntilIdle();
        EXPECT_EQ(result.path, path == ConstantQPathPreference::cpu ? ConstantQPath::cpu : ConstantQPath::openCL);
        EXPECT_TRUE(s->isComplete());
        return s;
    };
    std::vector<std::string> openCLLog, cpuLog;
    const auto onOpenCL = compute(ConstantQPathPreference::openCL, &openCLLog);
    const auto onCPU = compute(ConstantQPathPreference::cpu, &cpuLog);
    ASSERT_EQ(openCLLog.size(), 1u);
    EXPECT_NE(openCLLog[0].find("constant-Q with OpenCL on "), std::string::npos) << openCLLog[0];
    ASSERT_EQ(onOpenCL->length(), onCPU->length());
    // The wider tolerance applies because the two paths use different algorithms: the direct
    // kernel on OpenCL and the multirate transform on the CPU.
    EXPECT_LE(cqMaxDifference(onOpenCL->matrixRepresentation()->components(),
                              onCPU->matrixRepresentation()->components(), onCPU->length() * 430),
              kMultirateTolerance);
}

TEST(ConstantQPlanTests, TimedChoiceKeepsTheCPUPathOverACPUDevice) {
    // The first block is computed both ways; the multirate path is far
    // faster than a direct kernel on a CPU device, so it computes the rest,
    // its own first block included.
    ORVO_OPENCL_CPU_CONTEXT_OR_SKIP(context);
    // 85,536 samples: 65,536 for 512 frames and 20,000 for another 156, so work is left to be done
    // after the first block has been timed.
    const auto x = cqNoise(512 * 128 + 20000);
    auto compute = [&](ConstantQPathPreference path, SpectrogramCalculationResult* result) {
        auto s = Spectrogram::initWithSampleRate(kCQRate, 128, 5, 22, 108);
        LogCapture capture;
        *result = calculateSpectrogram(*s, x, cqNoteFrequency(22), cqNoteFrequency(108), {path, 2});
        mainQueue().runUntilIdle();
        EXPECT_EQ(capture.lines().size(), 1u);
        return s;
    };
    SpectrogramCalculationResult timed, cpu;
    const auto onTimed = compute(ConstantQPathPreference::timed, &timed);
    const auto onCPU = compute(ConstantQPathPreference::cpu, &cpu);
    EXPECT_EQ(timed.path, ConstantQPath::cpu);
    EXPECT_NE(timed.logLine.find("the CPU path is faster than OpenCL on "), std::string::npos) << timed.logLine;
    ASSERT_EQ(onTimed->length(), onCPU->length());
    ASSERT_TRUE(onTimed->isComplete());
    // Compared bit for bit, without a tolerance. A first block kept from OpenCL would be close but
    // not equal, so this shows that the chosen path's own first block was used.
    EXPECT_TRUE(std::equal(onTimed->matrixRepresentation()->components(),
                           onTimed->matrixRepresentation()->components() + onTimed->length() * 430,
                           onCPU->matrixRepresentation()->components()));
}
