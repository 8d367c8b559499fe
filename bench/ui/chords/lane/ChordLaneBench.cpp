// The chord lane with a song of 2,000 chords over 4 minutes (20 distinct
// names and shapes), diagrams shown, the visible part 1,600 × 98 points:
// painting the visible part after a scroll, the layout of every layer
// after a zoom change (both modes), the rebuild after one chord is
// replaced, the hit test of a press, and building every layer when a song
// opens. Run offscreen on one core (taskset -c N).
#include "tests/ui/chords/lane/LaneTestSupport.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/scroll/ScrollView.h"
#include "ui/chords/lane/OrvoChordEntryContainerView.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <random>

using namespace orvo;
using namespace orvo::ui;
using namespace orvo::ui::test;

namespace {

constexpr int kChords = 2000;
constexpr int64_t kRate = 44100;
constexpr int64_t kSongFrames = 240 * kRate;

const char* kNames[20] = {"c",  "g",   "am", "f",  "d",    "em", "bb",   "e7", "a",     "dm",
                          "g7", "c/e", "f#m", "b7", "am7", "d7", "fmaj7", "e",  "cmaj7", "asus4"};

struct Song {
    OrvoNoteEntryStoragePtr storage = OrvoNoteEntryStorage::create();
    std::shared_ptr<FakeViewport> viewport = std::make_shared<FakeViewport>();
    std::shared_ptr<RecordingChordManager> manager = std::make_shared<RecordingChordManager>();
    std::vector<VELKChordShapePtr> shapes;

    Song() {
        for (int i = 0; i < 20; ++i)
            shapes.push_back(i % 3 == 0 ? fBarreShape() : i % 3 == 1 ? dAtFifthShape() : cMajorShape());
        std::vector<OrvoChordEntryPtr> entries;
        for (int i = 0; i < kChords; ++i) {
            auto e = storage->newChordEntry();
            e->setLocation(int64_t(i) * (kSongFrames / kChords));
            e->setChord(chordNamed(kNames[i % 20]));
            manager->shapesByEntry[e->eventId()] = shapes[std::size_t(i % 20)];
            entries.push_back(e);
        }
        storage->addChordEntriesFromArray(entries);
        // 300 points a second: the song is 72,000 points wide, a chord every
        // 36 points (diagrams, small names and hidden chords mixed).
        viewport->framesPerPoint = double(kRate) / 300;
    }
};

// The lane as the song view holds it: the document view of a scroll view
// as wide as the song.
struct Lane {
    ScrollView scroll{makeRect(0, 0, 1600, 98)};
    OrvoChordEntryContainerView* lane;
    explicit Lane(Song& song, bool boxes = true) {
        lane = new OrvoChordEntryContainerView(makeRect(0, 0, 1600, 98));
        scroll.setDocumentView(lane);
        scroll.setDocumentSize({72000, 98});
        lane->setMusicViewportManager(song.viewport);
        lane->setChordManager(song.manager);
        lane->setShowChordBoxes(boxes);
        lane->setNoteEntryStorage(song.storage);
        lane->layoutIfNeeded();
    }
};

void BM_PaintVisiblePartAfterScroll(benchmark::State& state) {
    Song song;
    Lane l(song);
    QImage target(1600, 98, QImage::Format_ARGB32_Premultiplied);
    double x = 0;
    for (auto _ : state) {
        x = std::fmod(x + 400, 72000 - 1600);
        l.scroll.scrollToPoint({x, 0});
        target.fill(Qt::white);
        QPainter p(&target);
        l.lane->render(&p);
    }
}
BENCHMARK(BM_PaintVisiblePartAfterScroll)->Unit(benchmark::kMillisecond);

// A part of the song shown for the first time: names and diagrams drawn
// into their bitmaps on the way.
void BM_PaintNewPartFirstTime(benchmark::State& state) {
    Song song;
    auto l = std::make_unique<Lane>(song);
    QImage target(1600, 98, QImage::Format_ARGB32_Premultiplied);
    double x = 0;
    for (auto _ : state) {
        x += 1600;
        if (x > 72000 - 1600) {
            state.PauseTiming();
            l = std::make_unique<Lane>(song);
            x = 0;
            state.ResumeTiming();
        }
        l->scroll.scrollToPoint({x, 0});
        target.fill(Qt::white);
        QPainter p(&target);
        l->lane->render(&p);
    }
}
BENCHMARK(BM_PaintNewPartFirstTime)->Unit(benchmark::kMillisecond);

void BM_LayoutAfterZoom(benchmark::State& state) {
    Song song;
    Lane l(song, state.range(0) != 0);
    int step = 0;
    for (auto _ : state) {
        song.viewport->framesPerPoint = double(kRate) / (step++ % 2 ? 300 : 200);
        l.lane->setNeedsLayout();
        l.lane->layoutIfNeeded();
    }
    state.SetLabel(state.range(0) ? "diagrams" : "names only");
}
BENCHMARK(BM_LayoutAfterZoom)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_RebuildAfterOneReplacement(benchmark::State& state) {
    Song song;
    Lane l(song);
    std::mt19937 random(7);
    for (auto _ : state) {
        const auto entries = song.storage->chordEntries();
        state.PauseTiming();
        auto old = entries[random() % entries.size()];
        auto copy = song.storage->copyOfChordEntry(*old);
        copy->setChord(chordNamed("e"));
        state.ResumeTiming();
        song.storage->replaceChordEntry(old, copy); // the lane rebuilds inline
    }
}
BENCHMARK(BM_RebuildAfterOneReplacement)->Unit(benchmark::kMicrosecond);

void BM_HitTestOfAPress(benchmark::State& state) {
    Song song;
    Lane l(song);
    std::mt19937 random(3);
    for (auto _ : state) benchmark::DoNotOptimize(l.lane->layerAtPoint({double(random() % 72000), 60}));
}
BENCHMARK(BM_HitTestOfAPress)->Unit(benchmark::kMicrosecond);

void BM_BuildAllLayersWhenSongOpens(benchmark::State& state) {
    Song song;
    for (auto _ : state) {
        Lane l(song); // every layer, its diagram and the first layout
        benchmark::DoNotOptimize(l.lane->chordEntryLayers().size());
    }
}
BENCHMARK(BM_BuildAllLayersWhenSongOpens)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerTestFont();
    UserDefaults::setStandardUserDefaults(UserDefaults::inMemory());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
