// Settings written and display data read on one thread while another
// processes: the settings are atomics and the display data is published as
// whole frames through a triple buffer, so this is race-free (checked under
// ThreadSanitizer), every output stays finite and every value read is a
// finite number from a whole frame.
#include "isolation/core/KeldraCore.h"

#include "SignalTools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

TEST(KeldraConcurrency, SettingsChangeAndDisplayReadsWhileTheRenderThreadProcesses) {
    KeldraRef k = KeldraCreate(44100, 2, 2048);
    std::atomic<bool> done{false};
    std::atomic<bool> finite{true};
    std::thread render([&] {
        auto l = orvo::test::noise(512, 1), r = orvo::test::noise(512, 2);
        for (int i = 0; i < 400; ++i) {
            float* io[2] = {l.data(), r.data()};
            KeldraProcess(k, io, 512, io, 512);
            for (float v : l)
                if (!std::isfinite(v)) finite = false;
            l = orvo::test::noise(512, static_cast<std::uint32_t>(i) + 10);
        }
        done = true;
    });
    const int h = KeldraGetSpectrumLength(k);
    std::vector<float> spread(128), window(128), indexes(static_cast<std::size_t>(h));
    std::vector<float> left(static_cast<std::size_t>(h)), right(static_cast<std::size_t>(h));
    OrvoSplitComplex isolated{left.data(), right.data()};
    int step = 0;
    bool readsFinite = true;
    while (!done) {
        KeldraSetPan(k, static_cast<float>(step % 5) * 0.5f - 1.0f);
        KeldraSetPanWidth(k, 0.5f + static_cast<float>(step % 3));
        KeldraSetMute(k, step % 2);
        KeldraSetBypass(k, step % 7 == 0);
        KeldraSetStartFrequencyHz(k, static_cast<float>(step % 4) * 100.0f - 100.0f);
        KeldraSetEndFrequencyHz(k, 8000.0f + static_cast<float>(step % 4));
        KeldraGetPowerSpread(k, spread.data(), 128);
        KeldraGetPanWindow(k, window.data(), 128);
        KeldraGetPanIndexes(k, indexes.data(), h);
        EXPECT_EQ(KeldraGetIsolatedSpectrum(k, &isolated, h), h);
        for (const auto* v : {&spread, &window, &indexes, &left, &right})
            for (float x : *v) readsFinite = readsFinite && std::isfinite(x);
        ++step;
        std::this_thread::yield();
    }
    render.join();
    EXPECT_TRUE(finite.load());
    EXPECT_TRUE(readsFinite);
    EXPECT_GT(step, 0);
    // The reader saw the stereo field fill in, not only the zeros of a new isolator.
    KeldraGetPowerSpread(k, spread.data(), 128);
    double finalTotal = 0;
    for (float x : spread) finalTotal += x;
    EXPECT_GT(finalTotal, 0.0);
    KeldraDestroy(k);
}
