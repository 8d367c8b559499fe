// What the tablature lane and the marker lane cost with a real song: 5,000
// notes and 300 markers over four minutes, 441 frames a point, a
// 1,600-point wide view. Laying out the whole tablature, painting its
// visible part, the marker lane's rebuild after one marker moved in the
// storage, and one scroll step of the marker lane. Run offscreen on one
// core (taskset -c N).
#include "tests/ui/lanes/entries/TestViewport.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/scroll/ScrollView.h"
#include "ui/lanes/markers/OrvoMarkerViewController.h"
#include "ui/lanes/tablature/OrvoTabNotationView.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <random>

using namespace orvo;

namespace {

constexpr double kWidth = 1600;
constexpr int kNotes = 5000;
constexpr int kMarkers = 300;

// The fixed seed gives each benchmark built on this struct the same notes in the same build, so
// their timings describe one song. At 441 frames a point the 240 × 44,100 = 10,584,000 frames come
// to 24,000 points.
struct Song {
    std::shared_ptr<test::TestViewport> viewport = std::make_shared<test::TestViewport>();
    std::shared_ptr<OrvoNoteEntryStorage> storage = OrvoNoteEntryStorage::create();
    Song() {
        viewport->framesPerPoint = 441;
        viewport->total = 240 * 44100;
        std::mt19937 random(3);
        std::uniform_int_distribution<int64_t> at(0, viewport->total - 1);
        std::uniform_int_distribution<int> midi(40, 80);
        std::vector<OrvoNoteEntryPtr> notes;
        for (int i = 0; i < kNotes; ++i) {
            auto n = storage->newNoteEntry();
            n->setLocation(at(random));
            n->setLength(8000);
            n->setPitch(VPitch::pitchWithMIDINote(uint8_t(midi(random))));
            notes.push_back(n);
        }
        storage->addNoteEntriesFromArray(notes);
        std::vector<OrvoMarkerEntryPtr> markers;
        for (int i = 0; i < kMarkers; ++i) {
            auto m = storage->newMarkerEntry();
            // Markers sit at an even 10,584,000 / 300 = 35,280 frames, which is 80 points apart.
            m->setLocation(int64_t(i) * (viewport->total / kMarkers));
            markers.push_back(m);
        }
        storage->addMarkerEntriesFromArray(markers);
    }
    double width() const { return viewport->pointFromSample(viewport->total); }
};

// The song is the base class, so its storage and viewport are filled before the scroll view and
// the lane are built on them.
struct TabLane : Song {
    ui::ScrollView scroll{ui::makeRect(0, 0, kWidth, 94)};
    lanes::OrvoTabNotationView* lane = new lanes::OrvoTabNotationView();
    TabLane() {
        scroll.setDocumentView(lane);
        scroll.setDocumentSize({width(), 94});
        // Halfway is point 12,000, so the painted part lies well inside the song, with notes on
        // both sides of it.
        scroll.scrollToPoint({width() / 2, 0});
        lane->setViewportManager(viewport);
        lane->setNoteEntryStorage(storage);
    }
};

void BM_TablatureLayoutOfTheWholeSong(benchmark::State& state) {
    TabLane tab;
    for (auto _ : state) {
        tab.lane->layoutTabEntries();
        benchmark::DoNotOptimize(tab.lane->notationEntriesByString());
    }
}
BENCHMARK(BM_TablatureLayoutOfTheWholeSong)->Unit(benchmark::kMillisecond);

void BM_TablaturePaintOfTheVisiblePart(benchmark::State& state) {
    TabLane tab;
    QImage image(int(kWidth), 94, QImage::Format_ARGB32_Premultiplied);
    // Laid out once before the loop, so that the timing holds the painting alone.
    tab.lane->layoutTabEntries();
    for (auto _ : state) {
        image.fill(Qt::transparent);
        ui::GraphicsContext ctx(image);
        // The lane draws in document coordinates: this shift brings its left visible edge, about
        // point 12,000, to column 0 of the image.
        ctx.translateCTM(-tab.lane->bounds().minX(), 0);
        tab.lane->drawRectInContext(tab.lane->bounds(), ctx);
    }
}
BENCHMARK(BM_TablaturePaintOfTheVisiblePart)->Unit(benchmark::kMillisecond);

struct MarkerLane : Song {
    ui::ScrollView scroll{ui::makeRect(0, 0, kWidth, 300)};
    lanes::OrvoMarkerContainerView* lane = new lanes::OrvoMarkerContainerView();
    MarkerLane() {
        scroll.setDocumentView(lane);
        scroll.setDocumentSize({width(), 300});
        lane->controller()->setMusicViewportManager(viewport);
        lane->controller()->setNoteEntryStorage(storage);
        scroll.show();
        // Events posted by the set-up and by showing the view are delivered here, so they don't
        // fall into the first timed pass.
        QCoreApplication::processEvents();
    }
};

void BM_MarkerLaneRebuildAfterOneChange(benchmark::State& state) {
    MarkerLane markers;
    OrvoMarkerEntryPtr marker = markers.storage->markerEntries().at(kMarkers / 2);
    // 4,410 frames are 10 points. The sign flips on each pass, so the marker swings between two
    // places and never reaches its neighbour 80 points away.
    int64_t step = 4410;
    for (auto _ : state) {
        auto copy = markers.storage->copyOfMarkerEntry(*marker);
        copy->setLocation(marker->location() + step);
        step = -step;
        markers.storage->replaceMarkerEntry(marker, copy);
        // The copy is now the stored entry, and the next pass has to copy and replace that one.
        marker = copy;
        // The old views go when the event loop comes back: part of the cost.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_MarkerLaneRebuildAfterOneChange)->Unit(benchmark::kMillisecond);

void BM_MarkerLaneScrollStep(benchmark::State& state) {
    MarkerLane markers;
    double x = 0;
    for (auto _ : state) {
        // Starts over once x has passed 24,000 - 3,200 = 20,800. The last stop is 20,840, where
        // the view ends at 22,440, still inside the song.
        x = x > markers.width() - 2 * kWidth ? 0 : x + 40;
        markers.scroll.scrollToPoint({x, 0});
    }
}
BENCHMARK(BM_MarkerLaneScrollStep)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Has to come before the application object, which picks its platform plugin while it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UserDefaults::setStandardUserDefaults(UserDefaults::inMemory());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
