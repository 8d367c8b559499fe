// Two threads, as in the program: one posts, one renders.
#include "SamplerTestSupport.h"
#include "SignalMeasures.h"

#include "platform/audio/sampler/SpscRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orvo::test {
namespace {

TEST(SpscRing, KeepsOrderAndLosesNothingAcrossThreads) {
    SpscRing<std::uint64_t> ring(64);
    EXPECT_EQ(ring.capacity(), 127u);  // 64 rounded up to a power of two, less the empty slot
    constexpr std::uint64_t kCount = 500000;
    std::thread producer([&] {
        for (std::uint64_t i = 1; i <= kCount; ++i)
            while (!ring.push(i)) std::this_thread::yield();
    });
    std::uint64_t expected = 1, value = 0;
    while (expected <= kCount) {
        if (ring.pop(value)) {
            ASSERT_EQ(value, expected);
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_FALSE(ring.pop(value));
}

TEST(SpscRing, FullRingRefusesAndRecovers) {
    SpscRing<int> ring(3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ring.push(i));
    EXPECT_FALSE(ring.push(99));
    int v = -1;
    EXPECT_TRUE(ring.pop(v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(ring.push(3));
    for (int want = 1; want <= 3; ++want) {
        ASSERT_TRUE(ring.pop(v));
        EXPECT_EQ(v, want);
    }
    EXPECT_TRUE(ring.empty());
}

TEST(SamplerConcurrency, NotesPostedWhileRenderingAllSound) {
    auto node = makeSampler("Metronome");
    ASSERT_TRUE(node);
    std::atomic<bool> done{false};
    std::vector<float> audio;
    std::thread renderThread([&] {
        CycleRenderer renderer{*node};
        while (!done.load()) {
            auto chunk = renderer.run(kCycle);
            audio.insert(audio.end(), chunk.begin(), chunk.end());
        }
        auto tail = renderer.run(8192);
        audio.insert(audio.end(), tail.begin(), tail.end());
    });
    // Clicks posted from this thread, each stopped again.
    int accepted = 0;
    for (int i = 0; i < 200; ++i) {
        const auto id = node->postStartNote(0, 0, 0, float(24 + i % 5), 127);
        if (id != 0) {
            ++accepted;
            node->postStopNote(0, id, 4000);
        }
        if (i % 10 == 0) std::this_thread::yield();
    }
    done.store(true);
    renderThread.join();
    EXPECT_EQ(accepted, 200);
    EXPECT_EQ(node->droppedEventCount(), 0u);
    EXPECT_GT(rmsDb(audio, 0, audio.size()), -60.0);
}

} // namespace
} // namespace orvo::test
