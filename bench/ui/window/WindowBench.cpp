// What the transport bar and the song header cost while a song plays: both
// bound to a playback controller whose current frame changes at 120 Hz, one
// iteration being a minute of playback (7,200 frame changes). Reported:
// controls refreshed and header announcements per minute (both must be 0:
// nothing follows the frame) and the share of one core over that minute.
// Run offscreen on one core (taskset -c N).
#include "tests/ui/window/HeaderFakes.h"
#include "tests/ui/window/WindowFakes.h"
#include "ui/window/MetadataViewController.h"
#include "ui/window/OrvoPlaybackViewController.h"

#include "platform/foundation/UserDefaults.h"

#include <QApplication>

#include <benchmark/benchmark.h>

using namespace orvo;
using namespace orvo::window::test;

namespace {

constexpr int kFramesPerMinute = 120 * 60;

void BM_MinuteOfPlaybackAt120Hz(benchmark::State& state) {
    auto playback = std::make_shared<FakePlaybackControl>();
    auto info = std::make_shared<FakePlaybackInfo>();
    auto regions = std::make_shared<FakeRegionInfo>();
    auto status = std::make_shared<FakeControlStatus>();
    auto document = std::make_shared<FakeDocument>();
    auto key = std::make_shared<FakeKeyInfo>();
    ui::OrvoPlaybackViewController bar;
    bar.setViewportControl(document);
    bar.setPlaybackControl(playback);
    bar.setPlaybackControlStatus(status);
    bar.setRegionInfoManager(regions);
    bar.setDocumentWindowControl(document);
    bar.view();
    ui::MetadataViewController header;
    header.setPlaybackInfoManager(info);
    header.setKeyInfo(key);
    header.view();
    std::size_t announcements = 0;
    auto token = header.observe(ui::MetadataViewController::kTempoKeyStringValueKey, ObservingOptions::New,
                                [&](const ObservedChange&) { ++announcements; });
    playback->setPlaying(true);
    const std::size_t refreshesBefore = bar.refreshCount();
    int64_t frame = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFramesPerMinute; ++i) {
            frame += 367; // 44.1 kHz at 120 Hz
            playback->setCurrentFrame(frame);
            info->setCurrentFrame(frame);
        }
    }
    const double minutes = double(state.iterations());
    state.counters["refreshes_per_minute"] = double(bar.refreshCount() - refreshesBefore) / minutes;
    state.counters["announcements_per_minute"] = double(announcements) / minutes;
}
BENCHMARK(BM_MinuteOfPlaybackAt120Hz)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    UserDefaults::setStandardUserDefaults(UserDefaults::inMemory());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
