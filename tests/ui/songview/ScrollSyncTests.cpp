// Synchronised scrolling: propagation per axis, no feedback, document sizes,
// the wheel rules while playing, the invisible scroller.
#include "tests/ui/songview/LaneFakes.h"
#include "ui/songview/ScrollSynchronizer.h"

#include <QScrollBar>

#include <gtest/gtest.h>

#include <array>

using namespace orvo;
using namespace orvo::songview;
using namespace orvo::songview::test;

namespace {

// Exercises synchronised scrolling with four real scroll views joined by one synchronizer. Each
// view is registered with a mask of the axes it shares: 1 is horizontal, 3 adds vertical, which
// the last view alone has. A scroll of one view goes through the synchronizer to the others, and
// the moves counters record each bounds change, so an echo shows up as an extra count. All views
// share one playback object, which decides what the wheel may do. The bounds callbacks hold this
// object's address, so a Lanes must stay in place.
struct Lanes {
    std::array<VELKSynchronizedScrollView, 4> views; // timeline, chords, playheads, note lane
    std::array<int, 4> moves{};
    VELKScrollViewSynchronizer synchronizer;
    std::shared_ptr<ObservablePlaybackInfo> info = std::make_shared<ObservablePlaybackInfo>();

    Lanes() {
        const unsigned masks[] = {1, 1, 1, 3};
        for (int i = 0; i < 4; ++i) {
            views[i].setFrameSize({400, 100});
            views[i].setDocumentView(new ui::View());
            views[i].setDocumentSize({10000, i == 3 ? 1000.0 : 100.0});
            views[i].setPlaybackInfoManager(info);
            views[i].onBoundsChanged([this, i](ui::Rect) { ++moves[i]; });
            synchronizer.addScrollView(&views[i], masks[i]);
        }
    }
    ui::Point at(int i) const { return views[i].scrollPosition(); }
    void resetMoves() { moves = {}; }
};

TEST(ScrollSync, AHorizontalScrollOfTheTimelineMovesTheOthersOnce) {
    Lanes l;
    // Gives the note lane a y of its own first, so that a horizontal sync that also wrote y would
    // be noticed.
    l.views[3].scrollToPoint({0, 120});
    EXPECT_EQ(l.at(0).y, 0);
    l.resetMoves();
    l.views[0].scrollToPoint({500, 0});
    for (int i = 1; i < 4; ++i) EXPECT_EQ(l.at(i).x, 500) << i;
    EXPECT_EQ(l.at(3).y, 120); // the note lane's y untouched
    // One change for each view, the scrolled one included: the followers' own changes must not
    // travel back as further scrolls.
    EXPECT_EQ(l.moves, (std::array<int, 4>{1, 1, 1, 1}));
    // Already aligned views are left alone.
    l.resetMoves();
    l.synchronizer.contentViewDidChangeBounds(&l.views[0]);
    EXPECT_EQ(l.moves, (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(ScrollSync, TheNoteLanesVerticalScrollMovesNothingElse) {
    Lanes l;
    l.views[3].scrollToPoint({0, 300});
    // The counters were not reset after setup, so this also shows that building the lanes moved no
    // view.
    EXPECT_EQ(l.moves, (std::array<int, 4>{0, 0, 0, 1}));
    l.views[3].scrollToPoint({250, 400}); // diagonal: the others follow in x only
    // The first three documents are exactly as high as their views, and their masks leave out the
    // vertical axis, so y stays 0.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(l.at(i), (ui::Point{250, 0})) << i;
}

TEST(ScrollSync, AnUnregisteredViewIsIgnored) {
    Lanes l;
    VELKSynchronizedScrollView stranger;
    stranger.setFrameSize({400, 100});
    stranger.setDocumentView(new ui::View());
    stranger.setDocumentSize({10000, 100});
    stranger.scrollToPoint({700, 0});
    // The stranger was not added, so its scroll alone would not reach the synchronizer; the call
    // hands it over directly.
    l.synchronizer.contentViewDidChangeBounds(&stranger);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(l.at(i).x, 0);
}

TEST(ScrollSync, DocumentSizesFollowTheAxesMasks) {
    Lanes l;
    // The last argument names the axes to change, and a view takes just those its own mask holds
    // too. The first three therefore get the new width and keep their height of 100.
    l.synchronizer.setScrollViewDocumentSizes({20000, 2000}, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(l.views[i].documentSize(), (ui::Size{20000, 100})) << i;
    EXPECT_EQ(l.views[3].documentSize(), (ui::Size{20000, 2000}));
    l.synchronizer.setScrollViewDocumentSizes({30000, 5000}, 1);
    // Width alone was asked for, so the height of 5000 is ignored even by the view that shares
    // both axes.
    EXPECT_EQ(l.views[3].documentSize(), (ui::Size{30000, 2000}));
}

// Zooming out at the song's end shrinks every document: each view's
// position comes back into range and all stay together (none is cut to a
// neighbour's old, smaller document on the way).
TEST(ScrollSync, AtTheEndASmallerDocumentKeepsTheLanesTogether) {
    Lanes l;
    // The far end: 10000 wide documents in 400 wide views scroll to 9600 at most.
    l.views[0].scrollToPoint({9600, 0});
    l.resetMoves();
    l.synchronizer.setScrollViewDocumentSizes({3000, 1000}, 3);
    // The new limit is 3000 - 400 = 2600. One move each also shows that no view stopped at another
    // position on the way.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(l.at(i).x, 2600) << i;
    EXPECT_EQ(l.moves, (std::array<int, 4>{1, 1, 1, 1}));
    // Wider again: nothing moves.
    l.resetMoves();
    l.synchronizer.setScrollViewDocumentSizes({12000, 1000}, 3);
    EXPECT_EQ(l.moves, (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(ScrollSync, WhilePlayingTheWheelNeverScrollsHorizontally) {
    struct Case {
        bool playing;
        double dx, dy;
        ui::Point expect;
    };
    // A wheel delta is subtracted from x and added to y: stopped, {6, 10} takes {1000, 500} to
    // {994, 510}. While playing, a sideways delta of 6 in either direction drops the whole event,
    // while one of 4 loses just its horizontal part.
    const Case cases[] = {
        {true, 6, 0, {1000, 500}},    // dropped
        {true, -6, 10, {1000, 500}},  // dropped, vertical part too
        {true, 4, 10, {1000, 510}},   // vertical only
        {false, 6, 10, {994, 510}},   // stopped: both
        {false, 4, -10, {996, 490}},
    };
    for (const Case& c : cases) {
        // New lanes for each case, so neither the position nor the playing state carries over.
        Lanes l;
        l.views[3].scrollToPoint({1000, 500});
        l.info->setPlaying(c.playing);
        ui::ScrollWheelEvent wheel;
        wheel.deltaX = c.dx;
        wheel.deltaY = c.dy;
        l.views[3].scrollWheel(wheel);
        EXPECT_EQ(l.at(3), c.expect) << c.playing << " " << c.dx << " " << c.dy;
        EXPECT_FALSE(l.views[3].scrollWheelActive());
        EXPECT_EQ(l.at(0).x, c.expect.x); // the lanes stay together
    }
}

TEST(ScrollSync, AnInvisibleScrollerStillScrollsAndTakesNoRoom) {
    Lanes l;
    makeInvisibleScroller(l.views[0], Qt::Horizontal);
    l.views[0].setScrollerStyle(ui::ScrollView::ScrollerStyle::Legacy);
    EXPECT_TRUE(l.views[0].horizontalScrollBar()->isHidden());
    // The content keeps the view's full height of 100; a scroller that took room would make it
    // smaller.
    EXPECT_EQ(l.views[0].contentSize().height, 100);
    ui::ScrollWheelEvent wheel;
    wheel.deltaX = -40;
    l.views[0].scrollWheel(wheel);
    EXPECT_EQ(l.at(0).x, 40);
    EXPECT_EQ(l.at(2).x, 40);
    // Scrolls another lane, to show that a view with a hidden scroll bar still follows the
    // synchronizer as well as the wheel.
    l.views[1].scrollToPoint({90, 0});
    EXPECT_EQ(l.at(0).x, 90);
}

} // namespace
