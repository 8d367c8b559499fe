// Threads as in the program: one posts while one renders; samplers made and
// rendered on two threads at once.
#include "SamplerTestSupport.h"
#include "SignalMeasures.h"

#include "platform/audio/sampler/SharedSoundFont.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orvo::test {
namespace {

// Samplers made and rendered on two threads at once (two songs playing)
// share one loaded font and both sound. First in this program, so the two
// threads race to load the font.
TEST(SamplerConcurrency, SamplersOnTwoThreadsShareTheFont) {
    const auto before = SharedSoundFont::filesLoaded();
    double level[2] = {-300, -300};
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        threads[t] = std::thread([&level, t] {
            auto node = makeSampler(t == 0 ? "Guitar" : "Metronome");
            if (!node) return;
            CycleRenderer renderer{*node};
            const auto audio = renderer.run(16384, [&](std::size_t cycle) {
                if (cycle % 8 == 0) node->startNote(0, 0, 0, t == 0 ? 60.0f : 24.0f, 127);
            });
            level[t] = rmsDb(audio, 0, audio.size());
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_LE(SharedSoundFont::filesLoaded() - before, 1u);
    EXPECT_GT(level[0], -45.0);
    EXPECT_GT(level[1], -45.0);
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
