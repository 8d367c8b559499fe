// The chromagram computed by many workers equals the one computed by one,
// bit for bit, and so do transforms run side by side with their own working
// sets, and a plan whose kernels are made by several blocks. Run under
// ThreadSanitizer too (label concurrency).
#include "ChromagramTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace orvo;
using namespace orvo::analysis;
using namespace chromagramtest;
namespace ts = orvo::test;

TEST(ChromagramConcurrency, ManyWorkersGiveTheSerialChromagram) {
    TempFolder dir;
    const auto progression = ts::ChordProgression(
        {{60, "maj"}, {67, "maj"}, {57, "min"}, {65, "maj"}, {62, "m7"}, {64, "7"}}, 1.0, 44100);
    const std::string song = writeSong(dir, "progression.wav", progression.samples, 44100);

    std::vector<ChromagramSegment> serial;
    for (const int workers : {1, 2, 3, 8}) {
        auto g = Chromagram::initWithAudioFileAtURL(song);
        g->setWorkerCount(workers);
        ASSERT_TRUE(g->process());
        const auto segments = g->copyOfSegments();
        ASSERT_EQ(segments.size(), 32u) << "6 s: 132,300 samples at 22,050 Hz";
        for (std::size_t k = 0; k < segments.size(); ++k) ASSERT_EQ(segments[k].location, 4096 * k + 4096);
        if (workers == 1)
            serial = segments;
        else
            EXPECT_EQ(segments, serial) << workers << " workers";
    }
    mainQueue().runUntilIdle();
}

TEST(ChromagramConcurrency, WorkersWaitForTheDecoder) {
    // Workers start before any sample exists and follow the decoder chunk by chunk.
    static const auto calculator = VELKChromagramCalculator::initWithSampleRate(22050, 36, {}, 21, 108);
    const auto tone = ts::Chord({55, 59, 62}, 8.0, 22050);
    ChromagramCalculation parallel(tone.size(), 8192, 4096);
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            VELKFastConstantQWorkingSet ws(65536, 36, 261, 21);
            parallel.calculateBlocks(*calculator, ws);
        });
    feed(parallel, tone);
    for (auto& t : workers) t.join();

    ChromagramCalculation serial(tone.size(), 8192, 4096);
    feed(serial, tone);
    VELKFastConstantQWorkingSet ws(65536, 36, 261, 21);
    serial.calculateBlocks(*calculator, ws);
    EXPECT_EQ(parallel.segments(), serial.segments());
    EXPECT_EQ(serial.segments().size(), ChromagramCalculation::segmentCountForSamples(tone.size(), 8192, 4096));
}

TEST(ChromagramConcurrency, PlanMadeByManyBlocksEqualsTheSerialPlan) {
    const VELKStandardPitchReference reference(443.0f);
    const float fmin = reference.frequencyForMIDINote(21), fmax = reference.frequencyForMIDINote(108);
    const auto serial = VELKFastConstantQPlan::initWithSampleRate(22050, 21, fmin, fmax, 36, 1);
    const auto parallel = VELKFastConstantQPlan::initWithSampleRate(22050, 21, fmin, fmax, 36, 5);
    ASSERT_EQ(parallel->binCount(), serial->binCount());
    EXPECT_EQ(parallel->frequencyTable(), serial->frequencyTable());
    for (long k = 0; k < serial->binCount(); ++k) {
        EXPECT_EQ(parallel->kernelMatrix().row(std::size_t(k)).startColumn, serial->kernelMatrix().row(std::size_t(k)).startColumn);
        EXPECT_EQ(parallel->kernelMatrix().row(std::size_t(k)).values, serial->kernelMatrix().row(std::size_t(k)).values) << k;
    }
}
