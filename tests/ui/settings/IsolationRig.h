// A real isolation settings controller over a real isolator, its spectrum
// timer on a TestScheduler, and counters of what reaches its properties.
#pragma once

#include "playback/isolation/KeldraSettingsController.h"
#include "platform/reactive/Scheduler.h"

#include "TestSignals.h"

#include <chrono>
#include <memory>

namespace orvo::ui::test {

inline DispatchInterval seconds(double s) {
    return std::chrono::duration_cast<DispatchInterval>(std::chrono::duration<double>(s));
}

struct IsolationRig {
    static constexpr int kRate = 44100;
    static constexpr int kFFT = 4096;

    KeldraRef keldra = KeldraCreate(kRate, 2, kFFT);
    std::shared_ptr<reactive::TestScheduler> spectrumScheduler = std::make_shared<reactive::TestScheduler>();
    std::shared_ptr<KeldraSettingsController> controller = KeldraSettingsController::initWithKeldra(keldra, spectrumScheduler);

    IsolationRig() = default;
    IsolationRig(const IsolationRig&) = delete;
    ~IsolationRig() {
        controller.reset();
        KeldraDestroy(keldra);
    }

    // A second controller over the same isolator.
    std::shared_ptr<KeldraSettingsController> another() {
        return KeldraSettingsController::initWithKeldra(keldra, spectrumScheduler);
    }

    // `seconds` of a stereo song through the isolator: a 220 Hz bass and a
    // 3 kHz lead in the centre, 660 Hz chords mostly left, 1.5 kHz mostly
    // right, with a little noise.
    void playSong(double seconds) {
        const size_t frames = size_t(seconds * kRate);
        auto left = orvo::test::sine(660, 0.25, kRate, frames);
        auto right = orvo::test::sine(1500, 0.25, kRate, frames);
        const auto leftQuiet = orvo::test::sine(1500, 0.05, kRate, frames);
        const auto rightQuiet = orvo::test::sine(660, 0.05, kRate, frames);
        const auto bass = orvo::test::sine(220, 0.3, kRate, frames);
        const auto lead = orvo::test::sine(3000, 0.15, kRate, frames);
        uint32_t seed = 12345;
        for (size_t i = 0; i < frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = (float(seed >> 8) / float(1u << 24) - 0.5f) * 0.02f;
            left[i] += leftQuiet[i] + bass[i] + lead[i] + noise;
            right[i] += rightQuiet[i] + bass[i] + lead[i] - noise;
        }
        for (size_t at = 0; at < frames; at += 512) {
            const int n = int(std::min<size_t>(512, frames - at));
            float* channels[2] = {left.data() + at, right.data() + at};
            KeldraProcess(keldra, channels, n, channels, n);
        }
    }
};

} // namespace orvo::ui::test
