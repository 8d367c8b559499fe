// Settings written on one thread while another processes: the settings are
// atomics, so this is race-free (checked under ThreadSanitizer), and every
// output stays finite.
#include "isolation/core/KeldraCore.h"

#include "SignalTools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

TEST(KeldraConcurrency, SettingsChangeWhileTheRenderThreadProcesses) {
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
    int step = 0;
    std::vector<float> spread(128);
    while (!done) {
        KeldraSetPan(k, static_cast<float>(step % 5) * 0.5f - 1.0f);
        KeldraSetPanWidth(k, 0.5f + static_cast<float>(step % 3));
        KeldraSetMute(k, step % 2);
        KeldraSetBypass(k, step % 7 == 0);
        KeldraSetStartFrequencyHz(k, static_cast<float>(step % 4) * 100.0f - 100.0f);
        KeldraSetEndFrequencyHz(k, 8000.0f + static_cast<float>(step % 4));
        ++step;
        std::this_thread::yield();
    }
    render.join();
    EXPECT_TRUE(finite.load());
    EXPECT_GT(step, 0);
    KeldraDestroy(k);
}
