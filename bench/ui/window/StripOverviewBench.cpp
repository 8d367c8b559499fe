// One redraw of the window strip's song overview: a 30-minute 44.1 kHz song
// (its waveform file, 155,039 peaks), 40 sections of all four kinds, drawn
// 1,000 × 30 points at device pixel ratio 2, as the overview view redraws
// its image. Run offscreen (QT_QPA_PLATFORM=offscreen).
#include "ui/window/strip/WaveformOverview.h"

#include "tests/ui/window/strip/StripFakes.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace orvo;
using namespace orvo::window;

namespace {

void BM_SongOverviewRedraw(benchmark::State& state) {
    // Declared first so it is destroyed last: the directory holding the waveform's file is removed
    // only after the waveform and renderer are gone.
    QTemporaryDir dir;
    const uint64_t frames = 30ull * 60 * 44100;
    std::vector<float> peaks(frames / analysis::kWaveformFramesPerSample);
    for (std::size_t i = 0; i < peaks.size(); ++i)
        peaks[i] = static_cast<float>(0.5 + 0.4 * std::sin(i * 0.001) * std::sin(i * 0.37));
    auto waveform = test::waveformWithValues(dir, peaks);
    std::vector<OrvoRegionEntryPtr> sections;
    const uint64_t length = frames / 40;
    for (uint64_t i = 0; i < 40; ++i) {
        OrvoRegionEntryPtr entry;
        switch (i % 4) {
        case 0: entry = std::make_shared<OrvoVerseRegionEntry>(i); break;
        case 1: entry = std::make_shared<OrvoChorusRegionEntry>(i); break;
        case 2: entry = std::make_shared<OrvoBridgeRegionEntry>(i); break;
        default: entry = std::make_shared<OrvoMarkerRegionEntry>(i); break;
        }
        // Each slot is 79,380,000 / 40 = 1,984,500 frames (45 s); taking 44,100 off the length
        // leaves a one-second gap before the next section.
        entry->setRange({i * length, length - 44100});
        sections.push_back(entry);
    }
    auto renderer = std::make_shared<SongOverviewRenderer>(sections, waveform,
                                                           WaveformOverviewRenderStyle::standardStyle());
    QImage image(2000, 60, QImage::Format_ARGB32_Premultiplied);
    // Set before a painter opens on the image, so that 2000 × 60 pixels are addressed as 1000 × 30
    // points.
    image.setDevicePixelRatio(2);
    for (auto _ : state) {
        // The image is reused, so without clearing, each redraw would blend over the previous one.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer->renderIn(painter, QRectF(0, 0, 1000, 30));
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["peaks"] = static_cast<double>(waveform->sampleCount());
}
BENCHMARK(BM_SongOverviewRedraw)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Qt reads this variable while constructing the application, so it must be set first; a value
    // already given is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
