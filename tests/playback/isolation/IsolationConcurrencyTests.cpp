// The isolation panel's readers while the song plays: the output unit renders
// on the Null device's thread, the spectrum stream ticks on the main queue,
// two image threads read the panned power spread and the main thread moves
// the settings. No data race (ThreadSanitizer), and every spread read is whole.
#include "playback/isolation/KeldraSettingsController.h"

#include "tests/playback/PlaybackRig.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace orvo;
namespace ts = orvo::test;

TEST(IsolationConcurrency, PanelReadsWhileTheSongPlays) {
    playbacktest::useDefaults();
    setSharedAudioBackend(std::make_shared<NullAudioBackend>(playbacktest::kRate, 256));
    ts::TempDir dir;
    // A hard-left tone (with a whisper on the right, so that its pan reads left).
    const size_t frames = 20 * playbacktest::kRate;
    const std::string song = (dir.path / "left.wav").string();
    ASSERT_TRUE(ts::WriteWav(song, {ts::sine(440, 0.3, playbacktest::kRate, frames), ts::sine(440, 0.0003, playbacktest::kRate, frames)},
                             playbacktest::kRate, ts::WavFormat::kFloat32));
    auto [file, reader, unit] = playbacktest::openOnDevice(song);
    ASSERT_TRUE(unit);
    auto controller = KeldraSettingsController::initWithKeldra(unit->isolator());
    EXPECT_TRUE(controller->bypass()->value()) << "the unit's isolator starts bypassed";
    controller->bypass()->set(false);

    int spectra = 0;
    float loudest = 0;
    auto stream = controller->spectrumDataSignalProducer()->startWithValues([&](const OrvoSpectrumData::Pointer& data) {
        ++spectra;
        const auto path = data->mixedSpectrumPath(134, 80);
        for (const auto& point : path) loudest = std::max(loudest, float(point.y));
    });

    reader->start();
    unit->start();
    ASSERT_TRUE(unit->isRunning());

    // Each image thread reads once per round of settings (and waits for the
    // next round); the rounds go on until every check has something to see.
    std::atomic<bool> reading{true};
    std::atomic<int> round{0};
    std::atomic<int> reads{0}, broken{0}, leftHeavy{0};
    auto readSpreads = [&] {
        while (reading.load()) {
            const int seen = round.load();
            const auto spread = controller->pannedPowerSpread().value();
            const auto powers = spread->powers(), envelope = spread->envelope();
            double left = 0, total = 0;
            bool whole = powers->length() == 128 && envelope->length() == 128;
            for (size_t i = 0; whole && i < 128; ++i) {
                whole = std::isfinite((*powers)[i]) && (*powers)[i] >= 0 && (*envelope)[i] > 0 && (*envelope)[i] <= 1.0f;
                total += (*powers)[i];
                if (i < 8) left += (*powers)[i];
            }
            if (!whole) ++broken;
            if (total > 0 && left > 0.9 * total) ++leftHeavy;
            ++reads;
            round.wait(seen);
        }
    };
    std::thread imagesA(readSpreads), imagesB(readSpreads);

    // A round: new settings, then the main queue runs until the spectrum
    // stream has ticked once more (a minute without a tick: it hangs).
    auto enough = [&] { return reads.load() >= 50 && spectra >= 10 && leftHeavy.load() > 0 && loudest > 0.0f; };
    while (!enough() && round.load() < 300) {
        const int r = round.load() + 1;
        controller->pan()->set(r % 2 ? -1.0f : -0.5f);
        controller->panWidth()->set(r % 3 ? 1.0f : 0.5f);
        controller->mute()->set(r % 5 == 0);
        controller->startFrequency()->set(r % 2 ? 100.0f : 200.0f);
        controller->endFrequency()->set(r % 2 ? 8000.0f : 9000.0f);
        const int ticks = spectra;
        const bool ticked = mainQueue().runUntil([&] { return spectra > ticks; }, std::chrono::seconds(60));
        EXPECT_TRUE(ticked) << "the spectrum stream stopped ticking";
        round.store(r);
        if (!ticked) break;
        round.notify_all();
    }
    reading = false;
    round.fetch_add(1);
    round.notify_all();
    imagesA.join();
    imagesB.join();
    stream->dispose();
    unit->stop();
    reader->stop();

    EXPECT_EQ(broken.load(), 0) << "every spread read is whole";
    EXPECT_GE(reads.load(), 50);
    EXPECT_GT(leftHeavy.load(), 0) << "the spread shows the hard-left tone";
    EXPECT_GE(spectra, 10) << "the spectrum stream ticks on the main queue";
    EXPECT_GT(loudest, 0.0f) << "the isolated tone reaches the spectrum view above -60 dB";
    EXPECT_EQ(KeldraGetRenderFaults(unit->isolator()), 0u);
    controller.reset();
    unit.reset();
    mainQueue().runUntilIdle();
}
