// What the note lane costs with a real transcription: 5,000 notes over four
// minutes in a 1,600 × 600-point view (441 frames a point, about 330 bars
// in view). Painting the view after a scroll, the display update after one
// note is replaced in the storage, the hit test of a press, one drag step
// moving 100 selected notes and one rubber-band step. Run offscreen on one
// core (taskset -c N).
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/scroll/ScrollView.h"
#include "ui/lanes/notes/OrvoNoteEntryContainerView.h"
#include "ui/songview/LaneSupport.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

using namespace orvo;

namespace {

constexpr double kWidth = 1600, kHeight = 600;
constexpr int kNotes = 5000;
constexpr int64_t kSongFrames = 240 * 44100;

// A fixed linear mapping with no beats and one constant zoom level, so that the timings hold the
// lane's work and hardly any of the viewport's. Only the horizontal scale can be changed, through
// fpp; the setters for start frame, current frame and zoom do nothing.
class Viewport final : public songview::MusicViewportManager {
public:
    double fpp = 441;
    int64_t sampleRate() const override { return 44100; }
    double fractionalSampleFromPoint(double x) override { return std::max(0.0, x * fpp); }
    double pointFromFractionalSample(double f) override { return f / fpp; }
    // Rounds up where pointFromSample rounds down, so a whole point survives the round trip: point
    // 3 gives sample 1,323, which gives point 3 again. Points left of the song give sample 0.
    int64_t sampleFromPoint(double x) override { return std::max<int64_t>(0, int64_t(std::ceil(x * fpp))); }
    double pointFromSample(int64_t f) override { return std::floor(double(f) / fpp); }
    double pointFromPitchAdjustment() const override { return 0; }
    double pointFromNote(int32_t n) const override { return 8.0 * (n - 24); }
    // Rows are 8 points high and y grows with the pitch: note 60 starts at 288, and 288 to just
    // under 296 gives 60 back. The clamp keeps rows 0 to 84, so y = -5 gives note 24 and y = 700
    // gives 108.
    int32_t noteFromPoint(double y) const override { return int32_t(std::clamp(std::floor(y / 8), 0.0, 84.0)) + 24; }
    double pointFromNote(int32_t n, bool) const override { return pointFromNote(n); }
    int32_t noteFromPoint(double y, bool) const override { return noteFromPoint(y); }
    int64_t idealSampleStep() override { return 44100; }
    uint64_t barIndexOfSample(int64_t) const override { return 0; }
    std::vector<OrvoBeatEntryPtr> visibleBeatEntriesForPixelRange(songview::PixelRange) override { return {}; }
    std::vector<OrvoBeatEntryPtr> visibleDownbeatEntriesForPixelRange(songview::PixelRange) override { return {}; }
    int64_t startFrame() const override { return 0; }
    void setStartFrame(int64_t) override {}
    int64_t currentFrame() const override { return 0; }
    void setCurrentFrame(int64_t) override {}
    int64_t totalFrames() const override { return kSongFrames; }
    double zoomLevel() const override { return 1; }
    void setZoomLevel(double) override {}
    double maximumZoomLevel() const override { return 1; }
    uint8_t startNote() const override { return 24; }
    uint8_t endNote() const override { return 108; }
    ui::Rect viewportRect() const override { return {}; }
    uint32_t downbeatLabelInterval() const override { return 1; }
    const ui::TextAttributes& timeTextAttributes() const override { return attributes_; }
    double beatIndicatorSpacing() const override { return 0; }

private:
    ui::TextAttributes attributes_;
};

// Passes the storage's invalidations on to the lane. The pointer isn't checked, so it must be set
// before the storage gets this display.
class Display final : public OrvoNoteEntryStorageDisplay {
public:
    lanes::OrvoNoteEntryContainerView* lane = nullptr;
    void noteStorageInvalidateDisplayInRange(OrvoNoteEntryStorage& s, OrvoEntryRange r) override {
        lane->noteStorageInvalidateDisplayInRange(s, r);
    }
    void noteStorageDidChangeInstrumentDescription(OrvoNoteEntryStorage&) override {}
};

struct Lane {
    std::shared_ptr<Viewport> viewport = std::make_shared<Viewport>();
    std::shared_ptr<OrvoNoteEntryStorage> storage = OrvoNoteEntryStorage::create();
    std::shared_ptr<Display> display = std::make_shared<Display>();
    ui::ManualClock clock{10};
    std::unique_ptr<ui::ScrollView> scroll = std::make_unique<ui::ScrollView>(ui::makeRect(0, 0, kWidth, kHeight));
    lanes::OrvoNoteEntryContainerView* lane = new lanes::OrvoNoteEntryContainerView();
    QImage frame{int(kWidth), int(kHeight), QImage::Format_ARGB32_Premultiplied};

    Lane() {
        scroll->setDocumentView(lane);
        scroll->setDocumentSize({viewport->pointFromSample(kSongFrames), 8.0 * 84});
        std::vector<OrvoNoteEntryPtr> notes;
        for (int i = 0; i < kNotes; ++i) {
            auto n = storage->newNoteEntry();
            // Notes start 2,116 frames apart, about 4.8 points, and last 4,410 to 17,640 frames,
            // 10 to 40 points, so neighbours overlap in time. Steps of 7 modulo 36 visit each
            // pitch from 40 to 75 before one repeats, about 173 points later, so bars of the same
            // pitch don't overlap.
            n->setLocation(int64_t(i) * (kSongFrames / kNotes));
            n->setLength(4410 + 2205 * (i % 7));
            n->setPitch(VPitch::pitchWithMIDINote(uint8_t(40 + (i * 7) % 36)));
            notes.push_back(n);
        }
        storage->addNoteEntriesFromArray(notes);
        lane->setMusicViewportManager(viewport);
        lane->setNoteEntryStorage(storage);
        // Set before the storage learns of the display, since an invalidation would go straight
        // through this pointer.
        display->lane = lane;
        storage->setDisplay(display);
        lane->becomeFirstResponder();
        scroll->scrollToPoint({20000, 100});
        paint(); // every bar in view has drawn once
    }
    ~Lane() {
        // Takes the scroll view down first, while the storage, display, viewport and clock are
        // still there.
        scroll.reset();
    }
    lanes::OrvoNoteEntryLayerController& controller() { return *lane->noteEntryLayerController(); }
    void paint() {
        ui::GraphicsContext ctx(frame);
        const ui::Rect visible = lane->bounds();
        // Moves the visible corner of the document to the frame's origin; the layer is then
        // rendered for the visible rectangle only.
        ctx.translateCTM(-visible.minX(), -visible.minY());
        ui::LayerRenderer::render(*lane->layer(), ctx, visible);
    }
    std::vector<OrvoNoteEntryPtr> visibleNotes(std::size_t count) {
        std::vector<OrvoNoteEntryPtr> out;
        const ui::Rect v = lane->bounds();
        for (const auto& n : storage->noteEntries()) {
            const double x = viewport->pointFromSample(n->location());
            // The margins leave room for the drags: with the view at 20,000 to 21,600, starts lie
            // between 20,050 and 21,400. The longest bar, 40 points, moved 39 points right, still
            // ends in view.
            if (x > v.minX() + 50 && x < v.maxX() - 200 && out.size() < count) out.push_back(n);
        }
        return out;
    }
};

void BM_PaintAfterScroll(benchmark::State& state) {
    Lane lane;
    bool right = false;
    for (auto _ : state) {
        right = !right;
        // Swings between two places 200 points apart, so each pass really scrolls, the first one
        // included.
        lane.scroll->scrollToPoint({right ? 20200.0 : 20000.0, 100});
        lane.frame.fill(Qt::white);
        lane.paint();
    }
}
BENCHMARK(BM_PaintAfterScroll)->Unit(benchmark::kMillisecond);

// The storage write, the lane's set difference and placement, and the
// repaint of what changed.
void BM_DisplayUpdateAfterOneNoteReplaced(benchmark::State& state) {
    Lane lane;
    auto note = lane.visibleNotes(1).at(0);
    int64_t shift = 441;
    for (auto _ : state) {
        auto copy = lane.storage->copyOfNoteEntry(*note);
        // The shift alternates between 441 and -441, one point longer and back. Cast to unsigned,
        // -441 wraps around, and the addition wraps back to a plain subtraction; lengths of at
        // least 4,410 keep the result positive.
        copy->setLength(note->length() + uint64_t(shift));
        shift = -shift;
        lane.storage->replaceNoteEntry(note, copy);
        note = copy;
        lane.paint();
    }
}
BENCHMARK(BM_DisplayUpdateAfterOneNoteReplaced)->Unit(benchmark::kMillisecond);

// A press on empty space: every bar is tested.
void BM_HitTestOfAPress(benchmark::State& state) {
    Lane lane;
    // y = 666 is in the row of note 107, far above the highest pitch in the song, 75, so no bar
    // can be hit.
    const ui::Point p{lane.lane->bounds().minX() + 800, 8.0 * 83 + 2};
    for (auto _ : state) benchmark::DoNotOptimize(lane.controller().hitNoteEntryLayer(p));
}
BENCHMARK(BM_HitTestOfAPress)->Unit(benchmark::kMicrosecond);

void BM_DragStepMoving100Notes(benchmark::State& state) {
    Lane lane;
    auto notes = lane.visibleNotes(100);
    lane.lane->setSelectedNoteEntries(notes);
    const ui::Rect v = lane.lane->bounds();
    // Three points into the first selected bar and halfway up its 8-point row, so the press lands
    // on a selected note. Subtracting the visible corner turns document coordinates into view
    // coordinates.
    const ui::Point p0{lane.viewport->pointFromSample(notes[0]->location()) + 3 - v.minX(),
                       lane.viewport->pointFromNote(notes[0]->pitch()->midiNote()) + 4 - v.minY()};
    ui::TrackingEvent press;
    press.location = p0;
    press.timestamp = lane.clock.now();
    ui::DragSession* session = lane.lane->pressAt(press);
    ui::ScriptedEventSource source(*session, lane.clock);
    source.press(p0, lane.clock.now());
    double t = lane.clock.now();
    int step = 0;
    for (auto _ : state) {
        ++step;
        t += 0.001;
        // Offsets are taken from the press point, not from the last step: step 41 is 1 point right
        // and two rows up in pitch. Every 40th step jumps back to the starting x.
        source.drag({p0.x + (step % 40), p0.y + 8 * (step % 3)}, t);
    }
    source.keyUp(ui::kKeyCodeEscape, t + 0.001);
}
BENCHMARK(BM_DragStepMoving100Notes)->Unit(benchmark::kMicrosecond);

void BM_RubberBandStep(benchmark::State& state) {
    Lane lane;
    // Near the view's corner, in rows below the lowest pitch, 40, so the press meets no bar.
    const ui::Point p0{10, 10};
    ui::TrackingEvent press;
    press.location = p0;
    press.modifierFlags = ui::kShiftKeyMask;
    ui::DragSession* session = lane.lane->pressAt(press);
    ui::ScriptedEventSource source(*session, lane.clock);
    source.press(p0, lane.clock.now(), ui::kShiftKeyMask);
    double t = lane.clock.now();
    int step = 0;
    for (auto _ : state) {
        ++step;
        t += 0.001;
        // The far corner runs over x 400 to 890 and y 300 to 395, so the band grows and shrinks;
        // step 55 puts it at 450, 375.
        source.drag({400.0 + 10 * (step % 50), 300.0 + 5 * (step % 20)}, t);
    }
    source.release({400, 300}, t + 0.001);
}
BENCHMARK(BM_RubberBandStep)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UserDefaults::setStandardUserDefaults(UserDefaults::inMemory());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
