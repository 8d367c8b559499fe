// What the song view's lanes pay after one 200-point scroll step: drawing
// the visible part of the ruler (time and beats mode), of the waveform lane
// and of the playheads (the follow step included), and one synchronised
// scroll across four scroll views before any drawing. A song of 10 or 30
// minutes at 44.1 kHz with beats at 120 bpm, lanes 1,400 points wide, at
// zoom 0, 0.4 and 1, offscreen at scale 1 (at zoom 0 the song fits the lane,
// so the whole song is the visible part and there is no step to take). Budgets: ruler 1 ms, waveform
// 1.5 ms, playheads 0.3 ms, synchronised scroll 0.2 ms, whatever the length.
#include "tests/ui/songview/LaneFakes.h"

#include "ui/songview/LaneSupport.h"
#include "ui/songview/OrvoPlayheadViews.h"
#include "ui/songview/OrvoTimelineView.h"
#include "ui/songview/OrvoWaveformView.h"
#include "ui/songview/ScrollSynchronizer.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

using namespace orvo;
using namespace orvo::songview;
using namespace orvo::songview::test;

namespace {

constexpr int64_t kRate = 44100;
constexpr double kLaneWidth = 1400;
constexpr double kScrollStep = 200;

struct Song {
    SongViewFixture doc;
    std::shared_ptr<GeometryViewport> viewport;
    QTemporaryDir dir;
    std::shared_ptr<analysis::Waveform> waveform;
    std::shared_ptr<ObservablePlaybackInfo> info = std::make_shared<ObservablePlaybackInfo>();
    double width = 0;

    Song(int minutes, double zoom) {
        const int64_t frames = int64_t(minutes) * 60 * kRate;
        doc.info->frames = frames;
        doc.laneWidth = doc.viewWidth = kLaneWidth;
        doc.labelTextWidth = labelWidth("000", timeTextAttributes());
        doc.addBeats(uint64_t(minutes) * 120, kRate / 2);
        viewport = std::make_shared<GeometryViewport>(doc.sources());
        viewport->geometry.refreshDocumentObjects();
        viewport->geometry.setZoomLevel(zoom);
        width = viewport->geometry.recalculateViewBounds()->width;
        std::vector<float> peaks(uint64_t(frames) / analysis::kWaveformFramesPerSample);
        for (std::size_t i = 0; i < peaks.size(); ++i) peaks[i] = float(0.5 + 0.4 * std::sin(double(i) * 0.01));
        waveform = waveformWithValues(dir, peaks);
        info->frames = frames;
    }
    // The next scroll position: 200 points on, back to the start at the end.
    double next(double x) const { return x + kScrollStep + kLaneWidth > width ? 0 : x + kScrollStep; }
};

// Draws `view`'s visible part at scroll position x into `image`, as a
// repaint after the scroll does.
void drawVisible(ui::View& view, QImage& image, double x) {
    view.setBoundsOrigin({x, 0});
    ui::GraphicsContext ctx(image);
    ctx.translateCTM(-x, 0);
    ui::GraphicsContext::CurrentScope scope(&ctx);
    view.drawRect(ui::makeRect(x, 0, kLaneWidth, view.frame().height()));
}

void BM_DrawTimeline(benchmark::State& state) {
    Song song(int(state.range(0)), double(state.range(1)) / 10);
    OrvoTimelineView ruler(ui::makeRect(0, 0, kLaneWidth, 24));
    ruler.setMusicViewportManager(song.viewport);
    ruler.setPlaybackInfoManager(song.info);
    ruler.setDisplayBeats(state.range(2) != 0);
    QImage image(int(kLaneWidth), 24, QImage::Format_ARGB32_Premultiplied);
    double x = 0;
    for (auto _ : state) {
        x = song.next(x);
        drawVisible(ruler, image, x);
    }
}
BENCHMARK(BM_DrawTimeline)
    ->ArgNames({"minutes", "zoom10", "beats"})
    ->ArgsProduct({{10, 30}, {0, 4, 10}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_DrawWaveform(benchmark::State& state) {
    Song song(int(state.range(0)), double(state.range(1)) / 10);
    OrvoWaveformView lane(ui::makeRect(0, 0, kLaneWidth, 80));
    lane.setMusicViewportManager(song.viewport);
    lane.setWaveform(song.waveform);
    QImage image(int(kLaneWidth), 80, QImage::Format_ARGB32_Premultiplied);
    double x = 0;
    for (auto _ : state) {
        x = song.next(x);
        drawVisible(lane, image, x);
    }
}
BENCHMARK(BM_DrawWaveform)
    ->ArgNames({"minutes", "zoom10"})
    ->ArgsProduct({{10, 30}, {0, 4, 10}})
    ->Unit(benchmark::kMicrosecond);

// The playhead moves 200 points (the follow step runs), then both lines
// and their knobs are drawn.
void BM_DrawPlayheads(benchmark::State& state) {
    Song song(int(state.range(0)), double(state.range(1)) / 10);
    OrvoPlayheadContainerScrollView scrollView(ui::makeRect(0, 0, kLaneWidth, 200));
    auto* container = new OrvoPlayheadContainerView();
    scrollView.setDocumentView(container);
    scrollView.setDocumentSize({song.width, 200});
    container->setViewportManager(song.viewport);
    auto cursor = std::make_shared<FakeCursorInfo>();
    cursor->setEnabled(true);
    container->setTranscriptionCursorInfo(cursor);
    container->setPlaybackInfoManager(song.info);
    song.info->setPlaying(true);
    QImage image(int(kLaneWidth), 200, QImage::Format_ARGB32_Premultiplied);
    double x = 0;
    for (auto _ : state) {
        x = song.next(x);
        song.info->setFrame(song.viewport->sampleFromPoint(x + 300));
        cursor->setFrame(song.viewport->sampleFromPoint(x + 500));
        image.fill(Qt::transparent);
        for (PlayheadLineView* line :
             {static_cast<PlayheadLineView*>(container->transcriptionPlayheadView()),
              static_cast<PlayheadLineView*>(container->playheadView())}) {
            ui::GraphicsContext ctx(image);
            const ui::Rect f = line->frame();
            ctx.translateCTM(f.minX() - container->bounds().minX(), 0);
            ui::GraphicsContext::CurrentScope scope(&ctx);
            line->drawRect(line->bounds());
            if (!line->thumb()->isHiddenView()) {
                ctx.translateCTM(0, line->thumb()->frame().minY());
                line->thumb()->drawRect(line->thumb()->bounds());
            }
        }
    }
}
BENCHMARK(BM_DrawPlayheads)
    ->ArgNames({"minutes", "zoom10"})
    ->ArgsProduct({{10, 30}, {0, 4, 10}})
    ->Unit(benchmark::kMicrosecond);

// One horizontal scroll of the timeline's scroll view, propagated to the
// chord, playhead and note lane scroll views.
void BM_SynchronisedScroll(benchmark::State& state) {
    Song song(int(state.range(0)), double(state.range(1)) / 10);
    std::array<VELKSynchronizedScrollView, 4> views;
    VELKScrollViewSynchronizer synchronizer;
    const unsigned masks[] = {1, 1, 1, 3};
    for (int i = 0; i < 4; ++i) {
        views[i].setFrameSize({kLaneWidth, 200});
        views[i].setDocumentView(new ui::View());
        views[i].setDocumentSize({song.width, i == 3 ? 700.0 : 200.0});
        synchronizer.addScrollView(&views[i], masks[i]);
    }
    double x = 0;
    for (auto _ : state) {
        x = song.next(x);
        views[0].scrollToPoint({x, 0});
    }
    if (views[3].scrollPosition().x != x) state.SkipWithError("the note lane did not follow");
}
// At zoom 0 the whole song fits the lane: nothing to scroll.
BENCHMARK(BM_SynchronisedScroll)
    ->ArgNames({"minutes", "zoom10"})
    ->ArgsProduct({{10, 30}, {4, 10}})
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv); // widgets and fonts
    ui::registerTestFont();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
