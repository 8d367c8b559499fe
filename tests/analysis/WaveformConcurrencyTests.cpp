// Readers follow the values while the scan writes them (no lock): each value
// only grows, and the readers end up seeing the finished overview.
#include "WaveformTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace orvo::analysis;
using namespace waveformtest;

TEST(WaveformConcurrency, ReadersFollowAGrowingFile) {
    TempFolder dir;
    const auto song = patternSong(2'000'000);
    ASSERT_TRUE(song.write(dir.file("song.wav")));
    auto w = Waveform::initWithFileURL(dir.file("song.wav"), dir.file("song.waveform"));
    ASSERT_NE(w, nullptr);
    const auto expected = song.peaks();

    std::atomic<bool> done{false};
    std::atomic<int> decreases{0}, beyond{0}, passes{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&, t] {
            std::vector<float> last(w->sampleCount(), 0.0f);
            // The body runs before the flag is tested, so each reader completes at least one pass
            // even if the scan ends first.
            do {
                for (uint64_t i = 0; i < w->sampleCount(); ++i) {
                    const float v = w->valueAtIndex(i);
                    // A value may be stale but must lie between the last one seen and the finished
                    // peak.
                    if (v < last[i]) ++decreases;
                    if (v > expected[i]) ++beyond;
                    last[i] = v;
                }
                // Both starts, 0 and 100, are multiples of 50 and the range ends within the 3,906
                // values, so nothing is aligned or clamped and 3000 / 50 = 60 bins must come back.
                FrameRange r{int64_t(t * 100), 3000};
                auto bins = w->overviewBufferWithBinSize(50, &r);
                if (!bins || bins->size() != 60) ++beyond;
                ++passes;
            } while (!done.load());
        });
    }
    scan(*w);
    done = true;
    // The counters are final only after the joins.
    for (auto& r : readers) r.join();
    EXPECT_EQ(decreases.load(), 0);
    EXPECT_EQ(beyond.load(), 0);
    EXPECT_GT(passes.load(), 0);
    EXPECT_EQ(values(*w), expected);
}
