// What the region bar pays with 200 regions over a four-minute song, shown
// 1,400 points wide at 100 points a second (24,000 points in all), inside a
// scroll view, offscreen at scale 1: laying out every view; one 200-point
// scroll step (re-placing the views and painting the visible part); the
// rebuild after one region is replaced; one step of the move loop.
// Budgets: layout 2 ms, scroll step 2 ms, rebuild 5 ms, move step 0.5 ms.
#include "platform/ui/scroll/ScrollView.h"
#include "tests/ui/lanes/regions/RegionFakes.h"
#include "ui/lanes/regions/OrvoRegionContainerView.h"

#include <QApplication>

#include <benchmark/benchmark.h>

using namespace orvo;
using namespace orvo::lanes;
using namespace orvo::lanes::test;

namespace {

constexpr int kRegions = 200;
constexpr double kLaneWidth = 1400;

struct Song {
    ui::ManualClock clock{10};
    std::shared_ptr<OrvoNoteEntryStorage> storage = OrvoNoteEntryStorage::create();
    std::shared_ptr<FakeViewport> viewport = std::make_shared<FakeViewport>();
    std::shared_ptr<FakeSnapPoints> snaps = std::make_shared<FakeSnapPoints>();
    std::unique_ptr<ui::ScrollView> scroll;
    OrvoRegionContainerView* bar = nullptr;
    double width = 0;

    Song() {
        viewport->framesPerPoint = 441;
        viewport->frames = 240 * 44100;
        viewport->spacing = 50;
        width = viewport->pointFromSample(viewport->frames);
        snaps->points = FakeSnapPoints::every(22050, viewport->frames);
        std::vector<OrvoRegionEntryPtr> regions;
        const int64_t step = viewport->frames / kRegions;
        for (int i = 0; i < kRegions; ++i) {
            OrvoRegionEntryPtr r = i % 4 == 0   ? OrvoRegionEntryPtr(storage->newVerseRegionEntry())
                                   : i % 4 == 1 ? OrvoRegionEntryPtr(storage->newChorusRegionEntry())
                                   : i % 4 == 2 ? OrvoRegionEntryPtr(storage->newBridgeRegionEntry())
                                                : OrvoRegionEntryPtr(storage->newMarkerRegionEntry());
            // Most regions wide, every fifth one shorter than a beat (pinned).
            const int64_t length = i % 5 == 4 ? 8000 : step - 4410;
            r->setRange({static_cast<uint64_t>(i * step), static_cast<uint64_t>(length)});
            r->setName("Section " + std::to_string(i + 1));
            regions.push_back(r);
        }
        storage->addRegionEntriesFromArray(regions);
        scroll = std::make_unique<ui::ScrollView>(ui::makeRect(0, 0, kLaneWidth, 16));
        bar = new OrvoRegionContainerView();
        scroll->setDocumentView(bar);
        scroll->setDocumentSize({width, 16});
        scroll->resize(int(kLaneWidth), 16);
        bar->setMusicViewportManager(viewport);
        bar->setBeatManager(snaps);
        bar->setNoteEntryStorage(storage);
        bar->layoutRegionViews();
    }
    ~Song() = default;
};

// Every pass after a zoom step: the frames change each time.
void BM_Layout(benchmark::State& state) {
    Song song;
    bool zoomed = false;
    for (auto _ : state) {
        zoomed = !zoomed;
        song.viewport->framesPerPoint = zoomed ? 450 : 441;
        song.bar->layoutRegionViews();
    }
}
BENCHMARK(BM_Layout)->Unit(benchmark::kMillisecond);

void BM_ScrollStep(benchmark::State& state) {
    Song song;
    double x = 0;
    for (auto _ : state) {
        x = x + 200 + kLaneWidth > song.width ? 0 : x + 200;
        song.scroll->scrollToPoint({x, 0});
        QImage image = song.bar->renderToImage();
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMillisecond);

void BM_RebuildAfterOneChange(benchmark::State& state) {
    Song song;
    OrvoRegionEntryPtr current = song.storage->regionEntries()[100];
    for (auto _ : state) {
        OrvoRegionEntryPtr copy = song.storage->copyOfRegionEntry(*current);
        song.storage->replaceRegionEntry(current, copy); // rebuilds the bar before it returns
        current = copy;
    }
}
BENCHMARK(BM_RebuildAfterOneChange)->Unit(benchmark::kMillisecond);

void BM_MoveLoopStep(benchmark::State& state) {
    Song song;
    const double x = song.bar->regionViews()[2]->regionFrame().minX() + 40;
    ui::DragSession* session =
        song.bar->mouseDown({ui::TrackingEvent::Type::MouseDown, {x, 8}, 0, ui::kKeyCodeUnknown, 1, 10});
    if (!session) {
        state.SkipWithError("no move loop");
        return;
    }
    session->handle({ui::TrackingEvent::Type::MouseDown, {x, 8}, 0, ui::kKeyCodeUnknown, 1, 10});
    double dx = 0;
    for (auto _ : state) {
        dx = dx > 30 ? -30 : dx + 7;
        session->handle({ui::TrackingEvent::Type::MouseDragged, {x + dx, 8}, 0, ui::kKeyCodeUnknown, 1, 10});
    }
    session->handle({ui::TrackingEvent::Type::KeyUp, {x, 8}, 0, ui::kKeyCodeEscape, 1, 10});
}
BENCHMARK(BM_MoveLoopStep)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
