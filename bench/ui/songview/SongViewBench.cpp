// What the lanes and the spectrogram layer pay per call or per frame: one
// frame-to-point conversion, cutting one full image segment (430 × 512
// floats to bytes), and the labelled downbeats over a whole 10-minute song.
#include "tests/ui/songview/SongViewFakes.h"

#include "ui/songview/SpectrogramGeometry.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

using namespace orvo;
using namespace orvo::songview;
using namespace orvo::songview::test;

namespace {

constexpr int64_t kTenMinutes = 10 * 60 * 44'100;

// pointFromSample: over a 10-minute song at the default zoom (budget 100 ns).
void BM_PointFromSample(benchmark::State& state) {
    SongViewFixture doc;
    doc.info->frames = kTenMinutes;
    SongViewGeometry geometry(doc.sources());
    int64_t frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(geometry.pointFromSample(frame));
        frame = (frame + 4'099) % kTenMinutes;
    }
}
BENCHMARK(BM_PointFromSample);

// One full segment: 512 rows of 430 bins to an 8-bit image (budget 0.2 ms).
void BM_ConstructFullSegment(benchmark::State& state) {
    auto spectrogram = filledSpectrogram(2 * 512, [](uint64_t r, uint64_t c) {
        return float((r * 31 + c * 7) % 1000) / 900.0f - 0.05f;
    });
    for (auto _ : state) benchmark::DoNotOptimize(constructImageSegmentAtIndex(*spectrogram, 1));
}
BENCHMARK(BM_ConstructFullSegment)->Unit(benchmark::kMicrosecond);

// visibleDownbeatEntriesForPixelRange over the whole width of a 10-minute
// song with beats at 120 bpm in 4/4, asked every frame (budget 0.2 ms).
void BM_VisibleDownbeatsOfAWholeSong(benchmark::State& state) {
    SongViewFixture doc;
    doc.info->frames = kTenMinutes;
    doc.laneWidth = 1400;
    doc.addBeats(1'200, 44'100 / 2);
    SongViewGeometry geometry(doc.sources());
    geometry.setZoomLevel(0);
    const auto size = geometry.recalculateViewBounds();
    const PixelRange all{0, uint64_t(size->width)};
    size_t count = geometry.visibleDownbeatEntriesForPixelRange(all).size();
    for (auto _ : state) benchmark::DoNotOptimize(geometry.visibleDownbeatEntriesForPixelRange(all));
    state.counters["downbeats"] = double(count);
    state.counters["interval"] = geometry.downbeatLabelInterval();
}
BENCHMARK(BM_VisibleDownbeatsOfAWholeSong)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv); // fonts for the label style
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
