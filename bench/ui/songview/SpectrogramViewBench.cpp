// What the spectrogram view costs the main thread, in a real OpenGL 3.2 core
// context (run under xvfb-run; Mesa's llvmpipe rasterises on the CPU):
// delivering one segment (cut, convert, upload, quad-table edit; budget
// 1 ms), planning a frame of a 10-minute song (downbeats, background and
// line geometry; budget 0.3 ms), replaying a complete 30-minute spectrogram
// into a new renderer (budget 0.5 s), and a whole 1400 × 700-point frame
// (no budget: llvmpipe).
#include "tests/ui/songview/SpectrogramViewFakes.h"

#include "platform/ui/gl/GLView.h"
#include "ui/songview/CoreGL.h"
#include "ui/songview/SpectrogramRenderer.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace orvo;
using namespace orvo::songview;
using namespace orvo::songview::test;

namespace {

constexpr int64_t kTenMinutes = 10 * 60 * 44'100;

// Rows of a song of `seconds` at the spectrogram's rate (11,025 Hz, skip 128).
uint64_t rowsOfSeconds(double seconds) { return uint64_t(seconds * 11025 / 128); }

std::shared_ptr<analysis::Spectrogram> busySpectrogram(uint64_t rows) {
    return filledSpectrogram(rows, [](uint64_t r, uint64_t c) { return float((r * 31 + c * 7) % 1000) / 1000.0f; });
}

// A 10-minute document at 120 bpm in 4/4, its geometry at the given zoom.
struct Document {
    SongViewFixture doc;
    std::shared_ptr<GeometryViewport> viewport;
    explicit Document(std::shared_ptr<analysis::Spectrogram> spectrogram, double zoom) {
        doc.spectrogram = std::move(spectrogram);
        doc.info->frames = kTenMinutes;
        doc.laneWidth = 1400;
        doc.addBeats(1'200, 22'050);
        viewport = std::make_shared<GeometryViewport>(doc);
        viewport->geometry.setZoomLevel(zoom);
        viewport->geometry.recalculateViewBounds();
    }
};

bool makeContext(std::unique_ptr<ui::OffscreenGLContext>& context, QSize size, benchmark::State& state) {
    context = std::make_unique<ui::OffscreenGLContext>(size);
    if (!context->isValid()) state.SkipWithError("no 3.2 core context (run under xvfb-run)");
    return context->isValid();
}

// One segment delivered again and again (each replaces its quad and texture).
void BM_DeliverSegment(benchmark::State& state) {
    std::unique_ptr<ui::OffscreenGLContext> context;
    if (!makeContext(context, QSize(64, 64), state)) return;
    const auto spectrogram = busySpectrogram(8 * 512);
    VELKSpectrogramRenderer renderer;
    renderer.prepare();
    uint64_t index = 0;
    for (auto _ : state) {
        renderer.spectrogramAddedImageSegmentAtIndex(*spectrogram, index);
        index = (index + 1) % 8;
    }
    state.counters["quads"] = double(renderer.meshTextures().size());
}
BENCHMARK(BM_DeliverSegment)->Unit(benchmark::kMicrosecond);

// The layer's plan of one frame with the renderer: resize, the whole song's
// downbeats, the audio delay, the song width (background and bottom line).
// Argument: the zoom in percent (0: the whole song in the lane, downbeats
// thinned to the label interval; 100: every downbeat labelled).
void BM_PrepareFrame(benchmark::State& state) {
    std::unique_ptr<ui::OffscreenGLContext> context;
    if (!makeContext(context, QSize(1400, 700), state)) return;
    Document document(busySpectrogram(512), double(state.range(0)) / 100);
    VELKSpectrogramOpenGLLayer layer;
    layer.setMusicViewportManager(document.viewport);
    layer.setSpectrogram(document.doc.spectrogram);
    auto renderer = std::make_shared<VELKSpectrogramRenderer>();
    renderer->prepare();
    layer.contextCreated(renderer, 0.25);
    for (auto _ : state) layer.prepareFrame({1400, 700}, 1);
    state.counters["downbeats"] = double(layer.majorLinePoints().size());
}
BENCHMARK(BM_PrepareFrame)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

// A new context: a new renderer, prepared, then every segment of a complete
// 30-minute spectrogram replayed.
void BM_ReplayThirtyMinutes(benchmark::State& state) {
    std::unique_ptr<ui::OffscreenGLContext> context;
    if (!makeContext(context, QSize(64, 64), state)) return;
    const auto spectrogram = busySpectrogram(rowsOfSeconds(30 * 60));
    VELKSpectrogramOpenGLLayer layer;
    layer.setSpectrogram(spectrogram);
    for (auto _ : state) {
        auto renderer = std::make_shared<VELKSpectrogramRenderer>();
        renderer->prepare();
        layer.contextCreated(renderer, 0.25);
        currentCoreGL()->glFinish();
        state.PauseTiming();
        layer.contextDestroyed();
        renderer.reset();
        state.ResumeTiming();
    }
    state.counters["segments"] = double(imageSegmentCount(*spectrogram) + 1);
}
BENCHMARK(BM_ReplayThirtyMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

// A whole frame of a 1400 × 700-point view at the default zoom over the
// middle of a 10-minute song: plan, clear, four passes, finished.
void BM_WholeFrame(benchmark::State& state) {
    std::unique_ptr<ui::OffscreenGLContext> context;
    if (!makeContext(context, QSize(1400, 700), state)) return;
    Document document(busySpectrogram(rowsOfSeconds(600)), SongViewGeometry::kInitialZoomLevel);
    VELKSpectrogramOpenGLLayer layer;
    layer.setMusicViewportManager(document.viewport);
    layer.setSpectrogram(document.doc.spectrogram);
    auto renderer = std::make_shared<VELKSpectrogramRenderer>();
    renderer->prepare();
    layer.contextCreated(renderer, 0.25);
    layer.setViewportOrigin({document.viewport->pointFromSample(kTenMinutes / 2), 100});
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    for (auto _ : state) {
        layer.prepareFrame({1400, 700}, 1);
        gl->glClearColor(1, 1, 1, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        renderer->render();
        gl->glFinish();
    }
    state.counters["quads"] = double(renderer->meshTextures().size());
}
BENCHMARK(BM_WholeFrame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QSurfaceFormat::setDefaultFormat(ui::glViewSurfaceFormat());
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
