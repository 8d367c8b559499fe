// Two threads, as in the program: one posts, one renders.
#include "SamplerTestSupport.h"
#include "SignalMeasures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orvo::test {
namespace {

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
