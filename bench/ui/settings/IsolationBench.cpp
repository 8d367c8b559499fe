// What the isolation tab costs while a song plays: one pan-envelope image
// (the spread read from the isolator, handed to the renderer, drawn at the
// panel's size at a device ratio of 2), one repaint of the spectrum view with
// live data (drawn as its paint event draws, at a device ratio of 2; the data refreshed from the
// isolator between repaints, outside the timing), and that refresh itself
// (the spectrum producer's tick). All three run 15 times a second: the
// share of one core is 15 × their sum.
// Run offscreen on one core (QT_QPA_PLATFORM=offscreen taskset -c N).
#include "ui/settings/IsolationSettings.h"
#include "ui/settings/IsolationTab.h"

#include "tests/ui/settings/IsolationRig.h"

#include <QApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

using namespace orvo;
using namespace orvo::ui;

namespace {

constexpr double kScale = 2.0;

void BM_PanEnvelopeImage(benchmark::State& state) {
    ui::test::IsolationRig rig;
    rig.playSong(1.0);
    KeldraPanEnvelopeRendering renderer;
    renderer.setEnabled(true);
    const Size size{KeldraSettingsViewController::kWidth - 37, KeldraViewController::kEnvelopeHeight};
    QImage target(int(size.width * kScale), int(size.height * kScale), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(kScale);
    for (auto _ : state) {
        renderer.setPannedPowerSpread(rig.controller->pannedPowerSpread().value());
        const DrawnImage image = renderer.panEnvelopeImage(size);
        target.fill(Qt::transparent);
        GraphicsContext ctx(target, false, kScale);
        image.drawInRect(ctx, makeRect(0, 0, size.width, size.height));
    }
}
BENCHMARK(BM_PanEnvelopeImage)->Unit(benchmark::kMicrosecond);

void BM_SpectrumViewRepaint(benchmark::State& state) {
    ui::test::IsolationRig rig;
    rig.playSong(1.0);
    OrvoSpectrumEffectView view(makeRect(0, 0, KeldraSettingsViewController::kWidth - 37, KeldraSettingsViewController::kBandHeight));
    view.setEnabled(true);
    auto feed = view.bindSpectrumData(*rig.controller->spectrumDataSignalProducer());
    QImage target(int(view.width() * kScale), int(view.height() * kScale), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(kScale);
    for (auto _ : state) {
        state.PauseTiming();
        rig.spectrumScheduler->advance(ui::test::seconds(KeldraSettingsController::kSpectrumInterval)); // live data
        state.ResumeTiming();
        // What the view's paint event does: its drawing into a context on
        // the target.
        target.fill(Qt::transparent);
        GraphicsContext ctx(target, false, kScale);
        GraphicsContext::CurrentScope scope(&ctx);
        view.drawRect(view.bounds());
    }
    feed->dispose();
}
BENCHMARK(BM_SpectrumViewRepaint)->Unit(benchmark::kMicrosecond);

void BM_SpectrumDataRefresh(benchmark::State& state) {
    ui::test::IsolationRig rig;
    rig.playSong(1.0);
    int received = 0;
    auto feed = rig.controller->spectrumDataSignalProducer()->startWithValues([&](const OrvoSpectrumData::Pointer&) { ++received; });
    for (auto _ : state) rig.spectrumScheduler->advance(ui::test::seconds(KeldraSettingsController::kSpectrumInterval));
    feed->dispose();
    benchmark::DoNotOptimize(received);
}
BENCHMARK(BM_SpectrumDataRefresh)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
