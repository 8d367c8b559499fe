// The chord lane's layout (thinning in both modes, base-fret offsets) and
// how it follows the storage and the document (rebuilds, the picker's
// replacement, diagram reloads, a late chord manager).
#include "LaneTestSupport.h"

#include "platform/dispatch/DispatchQueue.h"
#include "ui/chords/ChordName.h"

#include <gtest/gtest.h>

namespace orvo::ui::test {
namespace {

// Measured on the same string the lane uses, so the expected distances follow the fonts installed
// and not fixed numbers.
double nameWidth(const char* chord, double size) {
    return chordname::attributedStringDescription(*chordNamed(chord), size).size().width;
}

std::string text(const VELKChordEntryLayerPtr& l) { return l->chordDescription().string(); }

// Repeats until a drain runs nothing, because a task may queue the next one. A diagram reload does
// just that, one layer a time, so a single drain would stop after its first step.
void drainMainQueue() {
    while (DispatchQueue::main()->drain() > 0) {
    }
}

TEST(ChordLaneLayout, DiagramsApartAreCentredWithLargeNames) {
    LaneFixture f;
    auto a = f.add(20000, "c"), b = f.add(50000, "g"), c = f.add(80000, "am");
    for (const auto& e : {a, b, c}) {
        auto l = f.layerOf(e);
        ASSERT_TRUE(l);
        EXPECT_TRUE(f.lane->isShownInLane(*l));
        EXPECT_TRUE(l->shapeLayerAttached());
        // The viewport shows 100 samples a point, so location 20000 is x 200.
        const double x = double(e->location()) / 100;
        // Centred on the location and floored to a whole point: at x 200 a layer 61 wide starts at
        // floor(169.5) = 169.
        EXPECT_EQ(l->frame().minX(), std::floor(x - 0.5 * l->frame().width()));
        EXPECT_EQ(l->frame().minY(), 0);
        EXPECT_EQ(l->chordDescription(), chordname::attributedStringDescription(*e->chord(), 16));
    }
    EXPECT_EQ(f.lane->chordEntryLayers().size(), 3u);
}

TEST(ChordLaneLayout, OverlappingDiagramDropsToSmallNameThenLeavesWithOneEllipsis) {
    LaneFixture f;
    auto right = f.add(50000, "g");
    const double diagram = f.layerOf(right)->frame().width();
    // The width of a layer whose diagram is hidden: the name at size 13 plus 8.
    const double small = nameWidth("c", 13) + 8;
    // If the small name were as wide as a diagram, no distance could separate the two cases.
    ASSERT_LT(small + 4, diagram);

    // Near enough for the diagrams to overlap, far enough for the small name.
    const double d = std::ceil(0.5 * diagram + 0.5 * small) + 2;
    auto left = f.add(int64_t((500 - d) * 100), "c");
    auto l = f.layerOf(left);
    EXPECT_TRUE(f.lane->isShownInLane(*l));
    EXPECT_FALSE(l->chordShapeVisible());
    EXPECT_FALSE(l->shapeLayerAttached());
    EXPECT_EQ(l->chordDescription(), chordname::attributedStringDescription(*left->chord(), 13));
    EXPECT_EQ(l->frame().minX(), std::floor(500 - d - 0.5 * l->frame().width()));
    // Nothing is hidden yet, so the right chord's name carries no dots.
    EXPECT_EQ(text(f.layerOf(right)), "G");

    // Two more chords right under the right one: hidden, one "…" on it.
    f.storage->removeChordEntry(left);
    // At x 496 and 498, both under the chord at 500, where not even a small name fits.
    auto hidden1 = f.add(49600, "c"), hidden2 = f.add(49800, "d");
    f.lane->layoutIfNeeded();
    EXPECT_FALSE(f.lane->isShownInLane(*f.layerOf(hidden1)));
    EXPECT_FALSE(f.lane->isShownInLane(*f.layerOf(hidden2)));
    EXPECT_EQ(f.lane->chordEntryLayers().size(), 3u); // still listed
    EXPECT_EQ(text(f.layerOf(right)), "G\u2026");
    // Another pass finds the same picture.
    f.lane->setNeedsLayout();
    // This pass starts from a name that already ends in dots and must not add a second set.
    f.lane->layoutIfNeeded();
    EXPECT_EQ(text(f.layerOf(right)), "G\u2026");
    // Hidden chords take no clicks.
    EXPECT_EQ(f.lane->layerAtPoint({496, 80}), f.layerOf(right));
}

// Names at their size fit over their diagrams: neighbours a diagram apart
// keep their diagrams and their whole large names, no "…" and no collision.
TEST(ChordLaneLayout, ANameThatFitsItsDiagramIsNotElided) {
    LaneFixture f;
    auto first = f.add(20000, "amaj7");
    const double diagram = f.layerOf(first)->frame().width();
    // Sharps too: their sign is set smaller and raised, in another font.
    const char* chords[] = {"amaj7", "esus4", "bm", "f", "gm", "a#", "c#", "f#m", "g#"};
    std::vector<OrvoChordEntryPtr> entries{first};
    // Steps of one diagram plus 2 points. With diagrams 60 wide the centres are 200, 262, 324 and
    // so on, so neighbours never touch.
    for (int i = 1; i < int(std::size(chords)); ++i) entries.push_back(f.add(int64_t((200 + i * (diagram + 2)) * 100), chords[i]));
    f.lane->layoutIfNeeded();
    double previousMaxX = -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto l = f.layerOf(entries[i]);
        ASSERT_TRUE(l);
        const auto large = chordname::attributedStringDescription(*entries[i]->chord(), 16);
        // The premise of the test: if a font made a name wider than the diagram, it should fail
        // here and not at the checks on the lane.
        ASSERT_LE(large.size().width, diagram) << chords[i] << " fits its diagram";
        EXPECT_TRUE(f.lane->isShownInLane(*l)) << chords[i];
        EXPECT_TRUE(l->chordShapeVisible()) << chords[i];
        EXPECT_EQ(l->chordDescription(), large) << chords[i];
        EXPECT_EQ(text(l).find("\u2026"), std::string::npos) << text(l);
        // Touching is allowed, overlapping is not. The start value of -1 lets the first chord
        // pass.
        EXPECT_GE(l->frame().minX(), previousMaxX) << chords[i] << " does not overlap its neighbour";
        previousMaxX = l->frame().maxX();
    }
}

TEST(ChordLaneLayout, NamesOnlyThinningAddsNoEllipsis) {
    LaneFixture f(false);
    auto right = f.add(50000, "g");
    auto close = f.add(49900, "c");
    auto apart = f.add(30000, "d");
    EXPECT_TRUE(f.lane->isShownInLane(*f.layerOf(right)));
    // Of two chords a point apart the later one stays and the earlier one goes, as with diagrams.
    EXPECT_FALSE(f.lane->isShownInLane(*f.layerOf(close)));
    EXPECT_TRUE(f.lane->isShownInLane(*f.layerOf(apart)));
    for (const auto& l : f.lane->chordEntryLayers()) EXPECT_EQ(text(l).find("\u2026"), std::string::npos);
    auto r = f.layerOf(right);
    // Here half the width is floored before it is subtracted: a name 15 wide starts at 500 - 7 =
    // 493. With diagrams the difference is floored instead, which gives 492.
    EXPECT_EQ(r->frame().minX(), 500 - std::floor(0.5 * r->frame().width()));
    EXPECT_EQ(r->frame().height(), r->labelLayer()->bounds().height() + 4);
}

TEST(ChordLaneLayout, BaseFretOffsetsAndChordsAtFrameZero) {
    // The offset changes with the base fret: none without a shape or at 0, 5 from 1 to 9, 7 from
    // 10 on. Frets 9 and 10 test both sides of the last step.
    struct Case {
        VELKChordShapePtr shape;
        double adjust;
    } cases[] = {{nullptr, 0}, {shapeOf(0, {{0, 0}}), 0}, {shapeOf(1, {{1, 0}}), 5}, {shapeOf(5, {{1, 0}}), 5},
                 {shapeOf(9, {{1, 0}}), 5}, {shapeOf(10, {{1, 0}}), 7}, {shapeOf(12, {{1, 0}}), 7}};
    for (const Case& c : cases) {
        LaneFixture f;
        f.manager->defaultShape = c.shape;
        auto e = f.add(40000, "c");
        auto l = f.layerOf(e);
        EXPECT_EQ(f.lane->adjustForChordEntryLayerShape(*l), c.adjust);
        // The offset is added after flooring, so it shifts the layer by its full amount.
        EXPECT_EQ(l->frame().minX(), std::floor(400 - 0.5 * l->frame().width()) + c.adjust);
        // At frame 0: clamped at 0, then offset.
        auto z = f.add(0, "d");
        // A diagram 60 wide centred on 0 would start at -30. It is clamped to 0 first, and a base
        // fret of 1 then puts it at 5; in the other order the offset would be lost.
        EXPECT_EQ(f.layerOf(z)->frame().minX(), c.adjust);
    }
    // Names only: no clamp, no offset.
    LaneFixture names(false);
    // The shape with the largest offset, so that one applied by mistake would show.
    names.manager->defaultShape = shapeOf(12, {{1, 0}});
    auto z = names.add(0, "d");
    auto l = names.layerOf(z);
    EXPECT_EQ(l->frame().minX(), -std::floor(0.5 * l->frame().width()));
}

TEST(ChordLaneLayout, SmallNameAtFrameZeroIsNotClamped) {
    LaneFixture f;
    auto k = f.add(6000, "g"); // a diagram overlapping the chord at 0
    auto z = f.add(0, "c");
    auto l = f.layerOf(z);
    ASSERT_TRUE(f.lane->isShownInLane(*l)) << "the small name fits left of the diagram";
    EXPECT_FALSE(l->chordShapeVisible());
    // The clamp belongs to the diagram. Once only the small name is left, it may reach out of the
    // lane: 21 wide, it starts at floor(-10.5) = -11.
    EXPECT_EQ(l->frame().minX(), std::floor(-0.5 * l->frame().width()));
    (void)k;
}

TEST(ChordLaneObservation, RebuildKeepsUnchangedLayersAndSelection) {
    LaneFixture f;
    auto a = f.add(20000, "c"), b = f.add(50000, "g"), c = f.add(80000, "am");
    auto la = f.layerOf(a), lb = f.layerOf(b);
    f.lane->handleSelectionForChordEntryLayers({lb}, false);
    f.storage->removeChordEntry(c);
    auto d = f.add(10000, "f");
    const auto& layers = f.lane->chordEntryLayers();
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0]->chordEntry(), d); // sorted by location
    // The same layer objects, not new ones for the same entries. The selection is kept on the
    // layer, so making it anew would lose it.
    EXPECT_EQ(layers[1], la);
    EXPECT_EQ(layers[2], lb);
    EXPECT_TRUE(lb->isSelected());
    EXPECT_FALSE(la->isSelected());
    // Layers of removed chords must leave the drawing tree as well as the list.
    EXPECT_EQ(f.lane->laneLayer().sublayers().size(), 3u);
    // An empty storage, an empty lane.
    f.storage->removeChordEntriesInArray(f.storage->chordEntries());
    EXPECT_TRUE(f.lane->chordEntryLayers().empty());
    EXPECT_TRUE(f.lane->laneLayer().sublayers().empty());
}

TEST(ChordLaneObservation, PickerReplacementSelectsTheNewLayerForEditing) {
    LaneFixture f;
    auto a = f.add(20000, "c"), b = f.add(50000, "g");
    f.info->playing = true; // the edit mark without a popover
    f.lane->handleEditForChordEntryLayer(f.layerOf(b));
    ASSERT_EQ(f.lane->editingChordEntryLayer(), f.layerOf(b));
    auto copy = f.storage->copyOfChordEntry(*b);
    // The chord is set on the copy before the replacement, as the lane reads it when it makes the
    // new layer.
    copy->setChord(chordNamed("em"));
    f.storage->replaceChordEntry(b, copy);
    auto fresh = f.layerOf(copy);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(f.lane->editingChordEntryLayer(), fresh);
    EXPECT_TRUE(fresh->isSelected());
    EXPECT_FALSE(f.layerOf(a)->isSelected());
    // A replacement of another chord is no picker edit.
    auto other = f.storage->copyOfChordEntry(*a);
    // The edit mark is on the replaced chord's new layer now, so this replacement must leave the
    // selection alone.
    f.storage->replaceChordEntry(a, other);
    EXPECT_FALSE(f.layerOf(other)->isSelected());
}

TEST(ChordLaneObservation, NewerDiagramReloadEndsTheOlder) {
    LaneFixture f;
    f.add(20000, "c"), f.add(50000, "g"), f.add(80000, "am");
    // Reloads queued by the setup are finished first, so that the count starts from a quiet lane.
    drainMainQueue();
    const int before = f.manager->shapeCalls;
    f.lane->setPitchAdjustment(2);
    DispatchQueue::main()->drain(); // the first reload does its first layer
    EXPECT_EQ(f.manager->shapeCalls, before + 1);
    f.lane->setPitchAdjustment(3); // ends it
    EXPECT_TRUE(f.lane->isReloadingShapes());
    drainMainQueue();
    // One call from the reload that was cut short and three from the new one. The two layers still
    // waiting in the old reload are never asked for, so no diagram is fetched for an outdated
    // pitch.
    EXPECT_EQ(f.manager->shapeCalls, before + 1 + 3);
    EXPECT_FALSE(f.lane->isReloadingShapes());
    EXPECT_TRUE(f.lane->needsLayout());
    // The hand changing and an instrument change reload too; the same hand
    // again changes nothing.
    f.lane->setDrawsLeftHandedChords(true);
    f.lane->setDrawsLeftHandedChords(true);
    drainMainQueue();
    // Three more calls, not six: the second setting of the same hand is ignored.
    EXPECT_EQ(f.manager->shapeCalls, before + 1 + 3 + 3);
    // The same description again still counts as a change and reloads all three, unlike the hand.
    f.storage->setInstrumentDescription(f.storage->instrumentDescription());
    drainMainQueue();
    EXPECT_EQ(f.manager->shapeCalls, before + 1 + 3 + 3 + 3);
}

TEST(ChordLaneObservation, LateChordManagerGivesEveryLayerItsDiagram) {
    // Built by hand, because the manager has to arrive after the storage and the layers.
    auto storage = OrvoNoteEntryStorage::create();
    for (int i = 0; i < 3; ++i) {
        auto e = storage->newChordEntry();
        e->setLocation(20000 + 30000 * i);
        e->setChord(chordNamed("c"));
        storage->addChordEntry(e);
    }
    QWidget window;
    // The window becomes the lane's parent and deletes it at the end of the test.
    auto* lane = new OrvoChordEntryContainerView(makeRect(0, 0, 1600, 98));
    lane->setParent(&window);
    auto viewport = std::make_shared<FakeViewport>();
    lane->setMusicViewportManager(viewport);
    lane->setShowChordBoxes(true);
    lane->setNoteEntryStorage(storage); // before the manager, as the song view binds
    lane->layoutIfNeeded();
    for (const auto& l : lane->chordEntryLayers()) EXPECT_EQ(l->shapeLayer(), nullptr);
    auto manager = std::make_shared<RecordingChordManager>();
    lane->setChordManager(manager);
    lane->layoutIfNeeded();
    for (const auto& l : lane->chordEntryLayers()) {
        EXPECT_EQ(l->chordManager(), manager);
        EXPECT_TRUE(l->shapeLayerAttached());
    }
    // A user shape set for one entry reloads that diagram only.
    const int before = manager->shapeCalls;
    auto entry = lane->chordEntryLayers()[1]->chordEntry();
    NotificationCenter::defaultCenter().post(OrvoChordManager::kShapeChangedForEntryNotification, manager,
                                             {{OrvoChordManager::kEntryKey, AnyValue(entry)}});
    // One call, and without draining the queue: a change to one entry is handled at once, while a
    // reload of the whole lane goes through the main queue.
    EXPECT_EQ(manager->shapeCalls, before + 1);
}

} // namespace
} // namespace orvo::ui::test
