// The range rules as pure functions over a viewport of 100 frames a point,
// snap points every 1000 frames and a few stored regions.
#include "tests/ui/lanes/regions/RegionFakes.h"
#include "ui/lanes/regions/RegionRanges.h"

#include <gtest/gtest.h>

namespace orvo::lanes {
namespace {

using test::FakeSnapPoints;
using test::FakeViewport;

struct RangeFixture {
    FakeViewport viewport;
    FakeSnapPoints snaps;
    RangeFixture() {
        viewport.frames = 100'000;
        snaps.points = FakeSnapPoints::every(1000, viewport.frames);
    }
    RegionRangeContext context(std::vector<RegionRange> regions, bool withSnaps = true) {
        return RegionRangeContext{viewport, withSnaps ? &snaps : nullptr, std::move(regions)};
    }
};

TEST(RegionRangeRules, SnapsToTheNearerPointAndATieToTheEarlier) {
    RangeFixture f;
    auto c = f.context({});
    EXPECT_EQ(snappedSampleLocation(c, 1500), 1000); // halfway
    EXPECT_EQ(snappedSampleLocation(c, 1501), 2000);
    EXPECT_EQ(snappedSampleLocation(c, 1499), 1000);
    EXPECT_EQ(snappedSampleLocation(c, 500), 0);        // nothing before: 0, a tie
    EXPECT_EQ(snappedSampleLocation(c, 2000), 2000);    // on a point: stays
    EXPECT_EQ(snappedSampleLocation(c, 99'700), 100'000); // nothing after: the song's end
}

TEST(RegionRangeRules, NeighbourLookupsIgnoreFrameZeroAndNone) {
    RangeFixture f;
    auto c = f.context({{0, 2000}, {5000, 1000}, {9000, 500}});
    EXPECT_EQ(nextRegionFromSample(c, 3000), 5000);
    EXPECT_EQ(nextRegionFromSample(c, 5000), 5000);
    EXPECT_EQ(nextRegionFromSample(c, 9001), -1);
    EXPECT_EQ(previousRegionFromSample(c, 8999), 6000);
    EXPECT_EQ(previousRegionFromSample(c, 1999), -1);
}

struct RangeCase {
    const char* what;
    enum Rule { move, right, left, fresh } rule;
    std::vector<RegionRange> regions;
    RegionRange initial;
    double a, b;
    bool snap;
    bool snapPoints;
    RegionRange expected;
};

class RangeTable : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeTable, GivesTheRange) {
    const RangeCase& k = GetParam();
    RangeFixture f;
    auto c = f.context(k.regions, k.snapPoints);
    RegionRange r;
    switch (k.rule) {
    case RangeCase::move: r = movedRange(c, k.a, k.b, k.initial, k.snap); break;
    case RangeCase::right: r = resizedRangeRight(c, k.a, k.b, k.initial, k.snap); break;
    case RangeCase::left: r = resizedRangeLeft(c, k.a, k.b, k.initial, k.snap); break;
    case RangeCase::fresh: r = newRange(c, k.a, k.b); break;
    }
    EXPECT_EQ(r.location, k.expected.location) << k.what;
    EXPECT_EQ(r.length, k.expected.length) << k.what;
}

// The region being edited is {10000, 5000} (x 100 … 150) unless a case says
// otherwise; its left neighbour ends at 5000, its right one starts at 20000.
const std::vector<RegionRange> kAround{{2000, 3000}, {10000, 5000}, {20000, 5000}};
const std::vector<RegionRange> kAlone{{10000, 5000}};

INSTANTIATE_TEST_SUITE_P(
    Rules, RangeTable,
    ::testing::Values(
        RangeCase{"move snaps", RangeCase::move, kAlone, {10000, 5000}, 120, 123, true, true, {10000, 5000}},
        RangeCase{"move with Shift follows frame by frame", RangeCase::move, kAlone, {10000, 5000}, 120, 123, false,
                  true, {10300, 5000}},
        RangeCase{"move stops at the right neighbour", RangeCase::move, kAround, {10000, 5000}, 120, 220, true, true,
                  {15000, 5000}},
        RangeCase{"move stops at the left neighbour", RangeCase::move, kAround, {10000, 5000}, 120, 20, true, true,
                  {5000, 5000}},
        RangeCase{"move stops at frame 0", RangeCase::move, kAlone, {10000, 5000}, 120, -300, true, true, {0, 5000}},
        RangeCase{"move stops at the song's end", RangeCase::move, kAlone, {10000, 5000}, 120, 5000, true, true,
                  {95000, 5000}},
        RangeCase{"a region longer than the song goes to 0", RangeCase::move, {{0, 200000}}, {0, 200000}, 10, 60, true,
                  true, {0, 200000}},
        RangeCase{"right edge follows", RangeCase::right, kAlone, {10000, 5000}, 150, 181, true, true, {10000, 8000}},
        RangeCase{"right edge at or before the start ends on the next snap point", RangeCase::right, kAlone,
                  {10000, 5000}, 150, 40, true, true, {10000, 1000}},
        RangeCase{"right edge stops at the next region", RangeCase::right, kAround, {10000, 5000}, 150, 400, true, true,
                  {10000, 10000}},
        RangeCase{"right edge stops at the song's end", RangeCase::right, kAlone, {10000, 5000}, 150, 3000, true, true,
                  {10000, 90000}},
        RangeCase{"left edge follows the mouse", RangeCase::left, kAlone, {10000, 5000}, 100, 81, true, true,
                  {8000, 7000}},
        RangeCase{"left edge stops at the last snap point before end - 1000", RangeCase::left, kAlone, {10000, 5000},
                  100, 149, true, true, {13000, 2000}},
        RangeCase{"left edge without snap points stops at end - 1000", RangeCase::left, kAlone, {10000, 5000}, 100,
                  149, false, false, {14000, 1000}},
        RangeCase{"left edge stops at the previous region's end", RangeCase::left, kAround, {10000, 5000}, 100, 0, true,
                  true, {5000, 10000}},
        RangeCase{"left edge stops at frame 0", RangeCase::left, kAlone, {10000, 5000}, 100, -50, true, true,
                  {0, 15000}},
        RangeCase{"new range to the right", RangeCase::fresh, kAlone, {}, 302, 398, true, true, {30000, 10000}},
        RangeCase{"new range to the right stops at the next region", RangeCase::fresh, kAround, {}, 161, 400, true,
                  true, {16000, 4000}},
        RangeCase{"new range to the left stops at the previous region", RangeCase::fresh, kAround, {}, 181, 10, true,
                  true, {15000, 3000}},
        RangeCase{"new range started inside a region, to the right, starts at its end", RangeCase::fresh, kAround, {},
                  121, 181, true, true, {15000, 3000}},
        RangeCase{"new range started inside a region, to the left, ends at its start", RangeCase::fresh, kAround, {},
                  121, 61, true, true, {6000, 4000}},
        RangeCase{"new range wholly inside a region is empty", RangeCase::fresh, kAround, {}, 111, 131, true, true,
                  {15000, 0}},
        RangeCase{"new range of length 0", RangeCase::fresh, kAlone, {}, 301, 301, true, true, {30000, 0}},
        RangeCase{"a move by whole beats keeps the region on the beat", RangeCase::move, kAlone, {10000, 5000}, 120,
                  220, true, true, {20000, 5000}}));

TEST(RegionRangeRules, MovedOffsetScrollsTowardsTheMousePastAnEdge) {
    const ui::Rect visible = ui::makeRect(1000, 0, 800, 16);
    EXPECT_EQ(movedOffsetForRange(900, 50, visible, 950), -50);  // start hidden, mouse left of the edge
    EXPECT_EQ(movedOffsetForRange(900, 50, visible, 1010), 0);   // mouse inside
    EXPECT_EQ(movedOffsetForRange(1700, 200, visible, 1900), 100);
    EXPECT_EQ(movedOffsetForRange(1500, 100, visible, 1900), 0); // region wholly visible
}

TEST(RegionRangeRules, ResizedOffsetBringsTheEndIntoView) {
    const ui::Rect visible = ui::makeRect(1000, 0, 800, 16);
    EXPECT_EQ(resizedOffsetForRange(1500, 400, visible, 20, 10), 100);
    EXPECT_EQ(resizedOffsetForRange(1500, 100, visible, 20, 10), 0);
    EXPECT_EQ(resizedOffsetForRange(800, 100, visible, 20, 10), -100);
    EXPECT_EQ(resizedOffsetForRange(900, 100, visible, 20, 10), -40); // end at the edge, spacing ≥ width
    EXPECT_EQ(resizedOffsetForRange(900, 100, visible, 5, 10), 0);
}

} // namespace
} // namespace orvo::lanes
