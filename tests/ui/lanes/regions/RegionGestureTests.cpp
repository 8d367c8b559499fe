// Gestures on the offscreen bar with scripted events and the document's
// undo: creating, moving and resizing regions.
#include "tests/ui/lanes/regions/BarFixture.h"

#include <gtest/gtest.h>

namespace orvo::lanes {
namespace {

using test::BarFixture;

struct KindCase {
    unsigned modifiers;
    RegionKind kind;
    const char* name;
};

TEST(RegionBarGestures, ModifiersChooseTheKindOfANewRegion) {
    for (const KindCase& k : {KindCase{ui::kCommandKeyMask | ui::kShiftKeyMask, RegionKind::bridge, "Bridge"},
                              KindCase{ui::kCommandKeyMask, RegionKind::verse, "Verse"},
                              KindCase{ui::kAlternateKeyMask, RegionKind::chorus, "Chorus"},
                              KindCase{0, RegionKind::marker, "Region"}}) {
        BarFixture f;
        ASSERT_TRUE(f.gesture(101, 251, k.modifiers)) << k.name;
        const auto regions = f.regions();
        ASSERT_EQ(regions.size(), 1u) << k.name;
        EXPECT_EQ(regionKindOf(*regions[0]), k.kind) << k.name;
        EXPECT_EQ(regions[0]->name().value_or(""), k.name);
        EXPECT_EQ(regions[0]->range(), (OrvoEntryRange{10000, 15000})) << k.name;
        EXPECT_EQ(f.document.writes, 1) << k.name;
        EXPECT_EQ(f.document.undo.undoCount(), 1u) << k.name;
        // The new region is shown by one view and not selected.
        ASSERT_EQ(f.bar->regionViews().size(), 1u);
        EXPECT_EQ(f.bar->regionViews()[0]->regionEntry(), regions[0]);
        EXPECT_EQ(f.bar->selectedRegion(), nullptr);
    }
}

TEST(RegionBarGestures, ADragOfLengthZeroOrEscapeStoresNothing) {
    BarFixture f;
    ASSERT_TRUE(f.gesture(101, 101));
    EXPECT_TRUE(f.regions().empty());
    EXPECT_TRUE(f.bar->regionViews().empty());
    ASSERT_TRUE(f.gesture(101, 300, 0, true));
    EXPECT_TRUE(f.regions().empty());
    EXPECT_TRUE(f.bar->regionViews().empty());
    EXPECT_EQ(f.document.writes, 0);
}

TEST(RegionBarGestures, AMoveIsOneUndoStepAndUndoRedoRebuildTheBar) {
    BarFixture f;
    auto a = f.add(10000, 5000);
    ASSERT_TRUE(f.gesture(120, 221));
    auto regions = f.regions();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0]->range(), (OrvoEntryRange{20000, 5000}));
    EXPECT_FALSE(regions[0]->isEqual(*a)); // a copy with a fresh id
    EXPECT_EQ(regions[0]->name(), a->name());
    EXPECT_EQ(f.bar->selectedRegion(), regions[0]);
    EXPECT_EQ(f.document.writes, 1);
    ASSERT_EQ(f.document.undo.undoCount(), 1u);

    f.document.undo.undo();
    ASSERT_EQ(f.bar->regionViews().size(), 1u);
    EXPECT_EQ(f.bar->regionViews()[0]->regionEntry()->range(), (OrvoEntryRange{10000, 5000}));
    EXPECT_EQ(f.bar->regionViews()[0]->regionFrame().minX(), 100);
    f.document.undo.redo();
    ASSERT_EQ(f.bar->regionViews().size(), 1u);
    EXPECT_EQ(f.bar->regionViews()[0]->regionEntry()->range(), (OrvoEntryRange{20000, 5000}));
    EXPECT_EQ(f.bar->regionViews()[0]->regionFrame().minX(), 200);
    // The selected region's view shows it selected after the rebuild.
    EXPECT_TRUE(f.bar->regionViews()[0]->isSelected());
}

TEST(RegionBarGestures, EscapeOrNoChangeInAMoveStoresNothingAndRestoresTheView) {
    BarFixture f;
    auto a = f.add(10000, 5000);
    ASSERT_TRUE(f.gesture(120, 300, 0, true));
    ASSERT_EQ(f.bar->regionViews().size(), 1u);
    EXPECT_EQ(f.bar->regionViews()[0]->regionEntry(), a);
    EXPECT_EQ(f.bar->regionViews()[0]->regionFrame().minX(), 100);
    ASSERT_TRUE(f.gesture(120, 121)); // snaps back onto the same range
    EXPECT_EQ(f.bar->regionViews()[0]->regionEntry(), a);
    EXPECT_EQ(f.document.writes, 0);
    EXPECT_EQ(f.regions()[0], a);
}

TEST(RegionBarGestures, AResizeFollowsTheLiveLoopAndEscapeEndsItOnTheStoredRange) {
    BarFixture f;
    f.add(10000, 5000);
    ASSERT_TRUE(f.gesture(149, 181, 0, true)); // the right edge zone is x 147 … 150
    ASSERT_GE(f.regionInfo->calls.size(), 3u);
    EXPECT_EQ(f.regionInfo->calls.front(), "begin:{10000,5000}");
    EXPECT_EQ(f.regionInfo->calls[1].rfind("update:", 0), 0u);
    EXPECT_EQ(f.regionInfo->calls.back(), "end:{10000,5000}");
    EXPECT_EQ(f.document.writes, 0);
    EXPECT_EQ(f.bar->regionViews()[0]->regionFrame().width(), 50);

    f.regionInfo->calls.clear();
    ASSERT_TRUE(f.gesture(149, 181));
    EXPECT_EQ(f.regions()[0]->range(), (OrvoEntryRange{10000, 8000}));
    EXPECT_EQ(f.regionInfo->calls.back(), "end:{10000,8000}");
    EXPECT_EQ(f.bar->selectedRegion(), f.regions()[0]);
    EXPECT_EQ(f.document.writes, 1);
    EXPECT_EQ(f.document.undo.undoCount(), 1u);

    // From the left: the end stays.
    ASSERT_TRUE(f.gesture(101, 61));
    EXPECT_EQ(f.regions()[0]->range(), (OrvoEntryRange{6000, 12000}));
}

TEST(RegionBarGestures, APinnedRegionOnlyMoves) {
    BarFixture f;
    f.viewport->spacing = 40; // wider than the 20-point region: pinned
    f.add(10000, 2000);
    OrvoRegionView* v = f.bar->regionViews()[0];
    ASSERT_EQ(v->state(), OrvoRegionView::pinned);
    const ui::Rect frame = v->regionFrame();
    EXPECT_EQ(frame.minX(), 100 + v->pinOffset());
    // A press in what would be the right resize zone moves the region.
    ASSERT_TRUE(f.gesture(frame.maxX() - 1, frame.maxX() + 99.5));
    EXPECT_EQ(f.regions()[0]->range(), (OrvoEntryRange{20000, 2000}));
    EXPECT_TRUE(f.regionInfo->calls.empty());
}

TEST(RegionBarGestures, OnlyAViewThatStaysPinnedIsShiftedByHalfItsPin) {
    BarFixture f;
    f.viewport->spacing = 100; // wider than both regions: both asked to pin
    f.add(10000, 5000);        // 50 points: too wide for a pin, full
    f.add(30000, 2000);        // 20 points: pinned
    const auto& views = f.bar->regionViews();
    EXPECT_EQ(views[0]->state(), OrvoRegionView::full);
    EXPECT_EQ(views[0]->regionFrame().minX(), 100);
    EXPECT_EQ(views[1]->state(), OrvoRegionView::pinned);
    EXPECT_EQ(views[1]->regionFrame().minX(), 300 + views[1]->pinOffset());
}

TEST(RegionBarGestures, WhilePlayingOnlyTheSelectedRegionTakesClicks) {
    BarFixture f;
    auto a = f.add(10000, 5000);
    auto b = f.add(30000, 5000, "B");
    f.playback->playing = true;
    EXPECT_FALSE(f.gesture(120, 220)); // nothing selected
    EXPECT_FALSE(f.gesture(400, 500)); // empty stretch: no new region
    f.bar->setSelectedRegion(b);
    EXPECT_FALSE(f.gesture(120, 220));
    EXPECT_EQ(f.bar->selectedRegion(), b);
    EXPECT_FALSE(f.gesture(305, 371)); // on the selected region's title
    EXPECT_TRUE(f.gesture(340, 391));
    EXPECT_EQ(f.regions()[1]->range(), (OrvoEntryRange{35000, 5000}));
    EXPECT_EQ(f.regions()[0], a);
}

TEST(RegionBarGestures, ANewRegionNeverOverlapsAnother) {
    BarFixture f;
    f.add(10000, 5300);
    // Pressed left of the region, the start snaps into it: dragged to the
    // right, the new region starts at its end.
    ASSERT_TRUE(f.gesture(96, 301));
    auto regions = f.regions();
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[1]->range(), (OrvoEntryRange{15300, 14700}));
    // Pressed right of it, dragged to the left, it ends at its start.
    f.storage->removeRegionEntry(regions[1]);
    ASSERT_TRUE(f.gesture(153.5, 61));
    regions = f.regions();
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0]->range(), (OrvoEntryRange{6000, 4000}));
}

} // namespace
} // namespace orvo::lanes
