// One VELKExtendedAudioFile shared by a streaming reader thread and a
// seeking user (the player and the scrub freezer share one object): every
// single call is serialised, so each read delivers whole, correct frames of
// some position; only the position itself is shared.
#include "audio/VELKAudio.h"
#include "audio_TestPattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace orvo;
using namespace orvo::test;

TEST(VELKExtendedAudioFileConcurrency, SharedObjectServesSeeksAndReadsFromTwoThreads) {
    TempDir dir;
    const int rate = 8000;
    const int64_t frames = 4 * rate;
    // A ramp: every sample names its own frame, so any delivered block can be
    // checked for being contiguous.
    Planar ramp(1, std::vector<float>(size_t(frames)));
    for (int64_t i = 0; i < frames; ++i) ramp[0][size_t(i)] = float(i);
    const std::string path = dir.file("ramp.wav");
    ASSERT_TRUE(writeFile(path, kAudioFileWAVEType, pcmFormat(rate, 1, 32, true), ramp, rate, nullptr));
    auto f = VELKExtendedAudioFile::initForPlaybackWithFilename(path);
    ASSERT_TRUE(f);

    std::atomic<int> broken{0};
    auto checkBlock = [&](const std::vector<float>& b, uint32_t n) {
        for (uint32_t i = 1; i < n; ++i)
            if (b[i] != b[i - 1] + 1.f) ++broken;
    };
    std::thread reader([&] {
        std::vector<float> b(1024);
        AudioBufferList l;
        l.mNumberBuffers = 1;
        for (int k = 0; k < 300; ++k) {
            l.mBuffers[0] = {1, 4096, b.data()};
            uint32_t n = 1024;
            f->readIntoAudioBufferList(&l, 0, &n);
            checkBlock(b, n);
            if (n == 0) f->seekToFrame(0);
        }
    });
    std::thread scrubber([&] {
        std::vector<float> b(256);
        AudioBufferList l;
        l.mNumberBuffers = 1;
        for (int k = 0; k < 300; ++k) {
            f->seekToFrame((k * 997) % frames);
            l.mBuffers[0] = {1, 1024, b.data()};
            uint32_t n = 256;
            f->readIntoAudioBufferList(&l, 0, &n);
            checkBlock(b, n);
        }
    });
    reader.join();
    scrubber.join();
    EXPECT_EQ(broken.load(), 0);
}
