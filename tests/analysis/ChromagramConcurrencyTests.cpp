// The chromagram computed by many workers equals the one computed by one,
// bit for bit, and so do transforms run side by side with their own working
// sets, and a plan whose kernels are made by several blocks. Run under
// ThreadSanitizer too (label concurrency).
#include "ChromagramTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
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

// Decoding into a ring of four blocks, which the decoder refills only as
// the workers finish the blocks that read it, gives the whole-song
// chromagram bit for bit: stereo (channels summed), reads larger than the
// ring, a song ending inside the ring and one that stops before its expected
// length (the padding after it must be zeros, not the previous lap).
TEST(ChromagramConcurrency, ARingOfSamplesGivesTheWholeSongChromagram) {
    static const auto calculator = VELKChromagramCalculator::initWithSampleRate(22050, 36, {}, 21, 108);
    const auto left = ts::ChordProgression({{60, "maj"}, {57, "min"}, {65, "maj"}}, 1.0, 22050).samples;
    std::vector<float> right(left.size());
    for (std::size_t i = 0; i < right.size(); ++i) right[i] = 0.25f * left[(i * 3) % left.size()];
    struct Case {
        std::string name;
        std::size_t expected, fed, read;
        int workers;
    };
    const std::vector<Case> cases = {
        {"whole song, 65,536-frame reads, 3 workers", left.size(), left.size(), 65536, 3},
        {"reads longer than the ring, 1 worker", left.size(), left.size(), 100000, 1},
        {"odd reads, 4 workers", 40000 + 8192 * 3 + 17, 40000 + 8192 * 3 + 17, 9999, 4},
        {"stops short of its length, 2 workers", left.size(), left.size() - 30001, 7000, 2},
    };
    auto run = [&](const Case& c, uint64_t ring) {
        ChromagramCalculation calculation(c.expected, 8192, 4096, ring);
        std::vector<std::thread> workers;
        for (int w = 0; w < c.workers; ++w)
            workers.emplace_back([&] {
                VELKFastConstantQWorkingSet ws(65536, 36, 261, 21);
                calculation.calculateBlocks(*calculator, ws);
            });
        orvo::VELKAudioBuffer buffer(uint32_t(c.read), 2);
        for (std::size_t at = 0; at < c.fed; at += c.read) {
            const std::size_t n = std::min(c.read, c.fed - at);
            std::memcpy(buffer.audioBufferList()->mBuffers[0].mData, left.data() + at, n * sizeof(float));
            std::memcpy(buffer.audioBufferList()->mBuffers[1].mData, right.data() + at, n * sizeof(float));
            EXPECT_EQ(calculation.appendChannelSum(buffer.audioBufferList(), n), n);
        }
        calculation.finish();
        for (auto& t : workers) t.join();
        return std::make_pair(calculation.segments(), calculation.samplesHeld());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [whole, wholeHeld] = run(c, ChromagramCalculation::kWholeSong);
        const auto [ring, ringHeld] = run(c, 4 * 8192);
        EXPECT_EQ(ringHeld, 4u * 8192);
        EXPECT_GE(wholeHeld, c.expected);
        EXPECT_EQ(whole.size(), ChromagramCalculation::segmentCountForSamples(c.fed, 8192, 4096));
        EXPECT_EQ(ring, whole);
    }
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
