// The chord lane and its background in the song view: made by the lane
// factory in place of the placeholders, bound, sized by the chords display,
// following zoom and scrolling; pictures of a generated song for a look.
#include "tests/ui/songview/ControllerFakes.h"

#include "LaneTestSupport.h"
#include "model/VChord.h"
#include "platform/dispatch/DispatchQueue.h"
#include "ui/chords/lane/OrvoChordEntryBackgroundView.h"
#include "ui/chords/lane/OrvoChordEntryContainerView.h"
#include "TestOutput.h"

#include <gtest/gtest.h>

namespace orvo::songview::test {
namespace {

using ui::OrvoChordEntryBackgroundView;
using ui::OrvoChordEntryContainerView;

// The order matters: the recording factory comes first, and registerChordLanes() then puts the
// real lanes in for the chord lane and its background.
SongViewLaneFactory chordFactory() {
    SongViewLaneFactory factory = recordingFactory();
    ui::registerChordLanes(factory);
    return factory;
}

// A 4-minute song with a chord every two seconds (C G Am F, a few slash and
// seventh chords, two up the neck).
void addSong(OrvoNoteEntryStorage& storage, int64_t rate) {
    const char* names[] = {"c", "g", "am", "f", "c/e", "g7", "am7", "fmaj7", "d", "em", "bb", "e7"};
    std::vector<OrvoChordEntryPtr> entries;
    for (int i = 0; i < 120; ++i) {
        auto e = storage.newChordEntry();
        // The first chord starts half a second in. At a rate of 44,100, chord 0 is at frame
        // 22,050, chord 1 at 110,250 and chord 119 at 10,517,850, still inside the 10,584,000
        // frames that SongLaneFixture gives the song.
        e->setLocation(int64_t(i) * 2 * rate + rate / 2);
        e->setChord(VChord::chordWithString(names[i % 12]));
        entries.push_back(e);
    }
    storage.addChordEntriesFromArray(entries);
}

struct SongLaneFixture : ControllerFixture {
    std::shared_ptr<ui::test::RecordingChordManager> manager = std::make_shared<ui::test::RecordingChordManager>();
    SongLaneFixture() : ControllerFixture(240 * 44100, 44100, true, chordFactory()) {
        manager->defaultShape = ui::test::cMajorShape();
        addSong(*document->noteEntryStorage(), 44100);
        // Entries are picked by position, which relies on the storage listing them in the order
        // they were added. Index 10 of each dozen is then the "bb", which gets fBarreShape(), and
        // index 8 the "d", which gets dAtFifthShape().
        const auto entries = document->noteEntryStorage()->chordEntries();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (i % 12 == 10) manager->shapesByEntry[entries[i]->eventId()] = ui::test::fBarreShape();
            else if (i % 12 == 8) manager->shapesByEntry[entries[i]->eventId()] = ui::test::dAtFifthShape();
        lane().setChordManager(manager); // the fake document is no chord manager
    }
    OrvoChordEntryContainerView& lane() { return *dynamic_cast<OrvoChordEntryContainerView*>(controller->lane(LaneKind::chordLane)); }
    OrvoChordEntryBackgroundView& background() {
        return *dynamic_cast<OrvoChordEntryBackgroundView*>(controller->lane(LaneKind::chordLaneBackground));
    }
    // Changes only the document and leaves it to the controller to pass the display on to the lane
    // and the background. The layout then runs at once, so frames can be read on return.
    void show(int64_t display) {
        document->setChordsDisplay(display);
        lane().layoutIfNeeded();
    }
};

TEST(ChordLaneInSongView, FactoryMakesBindsAndSizesTheLane) {
    SongLaneFixture f;
    ASSERT_NE(dynamic_cast<OrvoChordEntryContainerView*>(f.controller->lane(LaneKind::chordLane)), nullptr);
    ASSERT_NE(dynamic_cast<OrvoChordEntryBackgroundView*>(f.controller->lane(LaneKind::chordLaneBackground)), nullptr);
    auto& lane = f.lane();
    EXPECT_EQ(lane.noteEntryStorage(), f.document->noteEntryStorage());
    EXPECT_EQ(lane.playbackInfoManager().get(), static_cast<PlaybackInfoManager*>(f.document->info.get()));
    EXPECT_EQ(lane.musicViewportManager().get(), static_cast<MusicViewportManager*>(f.controller.get()));
    EXPECT_EQ(lane.chordEntryLayers().size(), 120u);

    f.show(OrvoChordsDisplayBoxes);
    EXPECT_TRUE(lane.showChordBoxes());
    EXPECT_TRUE(f.background().chordBoxesVisible());
    EXPECT_EQ(f.controller->chordEntryContainerScrollView()->frame().height(), 98);
    EXPECT_EQ(f.background().frame().height(), 98);
    EXPECT_EQ(lane.laneWidth(), f.controller->chordEntryContainerScrollView()->documentSize().width);
    // Each shown chord sits where the song view puts its frame.
    for (const auto& l : lane.chordEntryLayers()) {
        if (!lane.isShownInLane(*l) || !l->chordShapeVisible()) continue;
        // A layer is centred on its chord's whole point plus a shift for its shape, so the shift
        // is taken off before comparing. Hidden layers and those without a visible shape are
        // passed over above.
        const double x = std::floor(f.controller->pointFromSample(l->chordEntry()->location()));
        EXPECT_NEAR(l->frame().minX() + 0.5 * l->frame().width() - lane.adjustForChordEntryLayerShape(*l), x, 1.0);
    }
    f.show(OrvoChordsDisplayNames);
    EXPECT_FALSE(lane.showChordBoxes());
    EXPECT_FALSE(f.background().chordBoxesVisible());
    EXPECT_EQ(f.controller->chordEntryContainerScrollView()->frame().height(), 32);
}

// Reduces a diagram to the positions of its sublayers, in their order. Comparing two such lists
// checks the number of marks as well as where they are.
std::vector<std::pair<double, double>> markPositions(const ui::Layer& diagram) {
    std::vector<std::pair<double, double>> out;
    for (const auto& mark : diagram.sublayers()) out.emplace_back(mark->position().x, mark->position().y);
    return out;
}

// Two songs open at once: each song view draws the diagrams with its own
// song's hand, and turning one song left-handed leaves the other as it is.
TEST(ChordLaneInSongView, EachSongViewDrawsItsOwnSongsHand) {
    SongLaneFixture a, b;
    const auto expectHand = [](SongLaneFixture& f, bool leftHanded, const char* when) {
        // Drains until a pass runs nothing, which also catches blocks queued by earlier blocks.
        // The diagrams are compared only after this, since a reload still pending could leave the
        // old hand in place.
        while (DispatchQueue::main()->drain() > 0) {
        }
        // A failed ASSERT leaves only this lambda, so the test still goes on to its next step.
        ASSERT_FALSE(f.lane().isReloadingShapes());
        EXPECT_EQ(f.lane().drawsLeftHandedChords(), leftHanded) << when;
        // Counts the compared diagrams, because layers without a shape are skipped and the loop
        // would otherwise pass with nothing checked.
        int drawn = 0;
        for (const auto& layer : f.lane().chordEntryLayers()) {
            const auto& shape = layer->shapeLayer();
            if (!shape || !shape->shape()) continue;
            // The reference is built from the same shape and scheme with the hand given outright,
            // so the positions must match exactly, without a tolerance.
            const auto fresh = ui::VELKChordShapeLayer::layerWithChordShape(shape->shape(), shape->scheme(), leftHanded);
            EXPECT_EQ(markPositions(*shape), markPositions(*fresh)) << when << ": " << layer->chordEntry()->description();
            ++drawn;
        }
        EXPECT_GT(drawn, 0) << when;
    };
    a.show(OrvoChordsDisplayBoxes);
    b.show(OrvoChordsDisplayBoxes);
    a.document->setLeftHandedChords(true);
    expectHand(a, true, "a turned left-handed");
    expectHand(b, false, "b untouched");
    // Both songs change before the queue is drained, so any reloads they queue wait side by side,
    // and a hand kept in shared state would show up in one of them.
    b.document->setLeftHandedChords(true);
    a.document->setLeftHandedChords(false);
    expectHand(a, false, "a back");
    expectHand(b, true, "b turned");
}

TEST(ChordLaneInSongView, ZoomLaysTheLaneOutAgain) {
    SongLaneFixture f;
    f.show(OrvoChordsDisplayBoxes);
    auto probe = f.lane().chordEntryLayers()[10];
    const double before = probe->frame().minX();
    f.controller->setZoomLevel(0.9);
    f.lane().layoutIfNeeded();
    // The shift for the chord's shape is not taken off here, so the bound of 8 points is wider
    // than the 1 point in the first test.
    const double expected = std::floor(f.controller->pointFromSample(probe->chordEntry()->location()));
    EXPECT_NE(probe->frame().minX(), before);
    if (f.lane().isShownInLane(*probe))
        EXPECT_NEAR(probe->frame().minX() + 0.5 * probe->frame().width(), expected, 8.0);
}

TEST(ChordLaneInSongView, PicturesOfAGeneratedSong) {
    ui::ManualClock clock; // the tracking and animation clock, from before the lane is made
    SongLaneFixture f;
    f.controller->setZoomLevel(0.75);
    f.show(OrvoChordsDisplayBoxes);
    auto& lane = f.lane();
    // Scroll a little into the song, select two chords, start a drag.
    f.controller->chordEntryContainerScrollView()->scrollToPoint({400, 0});
    lane.layoutIfNeeded();
    std::vector<ui::VELKChordEntryLayerPtr> shown;
    const ui::Rect visible = lane.visibleRect();
    for (const auto& l : lane.chordEntryLayers())
        if (lane.isShownInLane(*l) && l->frame().minX() > visible.minX() && l->frame().maxX() < visible.maxX())
            shown.push_back(l);
    ASSERT_GE(shown.size(), 4u);
    lane.handleSelectionForChordEntryLayers({shown[1], shown[2]}, false);
    lane.setTrackingClock(clock);
    ui::TrackingEvent press;
    const ui::Rect fr = shown[3]->frame();
    // Layer frames are in lane coordinates and the press is in those of the visible part, so the
    // scroll offset comes off: with visible.minX() at 400, a layer centred at 520 is pressed at
    // 120.
    press.location = {fr.minX() + 0.5 * fr.width() - visible.minX(), 60};
    press.modifierFlags = ui::kCommandKeyMask; // added to the selection
    auto* session = lane.mouseDownAt(press);
    ASSERT_NE(session, nullptr);
    ui::ScriptedEventSource source(*session, clock);
    source.press(press.location, 0, ui::kCommandKeyMask);
    source.drag({press.location.x + 25, 60}, 0.4);
    clock.advance(5); // the diagrams' bounce is over
    f.controller->view()->renderToImage(2.0).save(orvo::test::outputPath("chordlane_songview_boxes.png").c_str());
    lane.renderToImage(2.0).save(orvo::test::outputPath("chordlane_lane_boxes.png").c_str());
    // Sent after the pictures, which show the drag in progress, and before the display changes.
    source.keyUp(ui::kKeyCodeEscape, 0.5);

    f.show(OrvoChordsDisplayNames);
    f.controller->view()->renderToImage(2.0).save(orvo::test::outputPath("chordlane_songview_names.png").c_str());
    lane.renderToImage(2.0).save(orvo::test::outputPath("chordlane_lane_names.png").c_str());
    // Zoomed out: small names, ellipses, hidden chords.
    f.controller->setZoomLevel(0.3);
    f.show(OrvoChordsDisplayBoxes);
    clock.advance(5);
    lane.renderToImage(2.0).save(orvo::test::outputPath("chordlane_lane_boxes_dense.png").c_str());
    // The saved pictures are not compared with anything; this count is what checks the dense
    // layout, where at least one of the 120 chords must have given way.
    int hidden = 0;
    for (const auto& l : lane.chordEntryLayers()) hidden += lane.isShownInLane(*l) ? 0 : 1;
    EXPECT_GT(hidden, 0);
}

} // namespace
} // namespace orvo::songview::test
