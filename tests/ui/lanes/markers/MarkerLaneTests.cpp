// The marker lane with scripted mouse and key events, the storage's marker
// writes undone as the document does it.
#include "MarkerLaneRig.h"

#include <QImage>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// A view that takes first responder (the window's initial first responder).
class FocusSink final : public ui::View, public ui::Responder {
public:
    // Sits at y 100, just past the 100 points of the lane's scroll view, so it does not cover any
    // marker.
    explicit FocusSink(ui::View* superview) : ui::View(ui::makeRect(0, 100, 10, 10), superview) {
        setFocusPolicy(Qt::ClickFocus);
    }
    bool acceptsFirstResponder() const override { return true; }
};

class MarkerLane : public ::testing::Test {
protected:
    // Must stay declared before the three markers, whose initialisers call into it.
    MarkerLaneRig rig;
    OrvoMarkerEntryPtr first = rig.addMarker(10000);  // x 100
    OrvoMarkerEntryPtr second = rig.addMarker(30000); // x 300
    OrvoMarkerEntryPtr third = rig.addMarker(50000);  // x 500
    // Adding the markers registered undo steps through the rig's observer. Clearing them lets a
    // test read canUndo() as whether it has left a step of its own.
    void SetUp() override { rig.undo.removeAllActions(); }

    // The centre pixel of a marker's head, as drawn.
    QColor headColour(const OrvoMarkerEntryPtr& m) {
        // Renders the marker's view by itself. The head is at the view's top left, so half its
        // diameter in both directions is its centre. The entry must have a view, as the pointer is
        // used unchecked.
        lanes::OrvoMarkerView* v = rig.viewOf(m);
        QImage image = v->renderToImage();
        return image.pixelColor(int(v->headDiameter() / 2), int(v->headDiameter() / 2));
    }
};

TEST_F(MarkerLane, AClickSelectsTheMarkerFillsItsHeadAndSeeks) {
    EXPECT_EQ(rig.widgetAt(rig.at(300)), rig.viewOf(second));
    const QColor before = headColour(second);
    EXPECT_LT(before.alpha(), 120); // the light fill

    rig.click(300);
    ASSERT_EQ(rig.controller().selectedMarkerEntry(), second);
    EXPECT_TRUE(rig.viewOf(second)->isSelected());
    EXPECT_EQ(rig.window.firstResponder(), rig.viewOf(second));
    EXPECT_EQ(rig.control->seeks, std::vector<int64_t>{30000});
    const QColor after = headColour(second);
    // Selection turns the light, mostly transparent fill into an opaque one; the unselected first
    // marker checked below keeps the light fill.
    EXPECT_EQ(after.alpha(), 255);
    EXPECT_EQ(after.red(), 0xFF);
    EXPECT_EQ(after.green(), 0x96);
    EXPECT_EQ(after.blue(), 0x00);
    EXPECT_LT(headColour(first).alpha(), 120);

    // Leaving first responder deselects.
    rig.window.makeFirstResponder(nullptr);
    EXPECT_EQ(rig.controller().selectedMarkerEntry(), nullptr);
    EXPECT_FALSE(rig.viewOf(second)->isSelected());
}

TEST_F(MarkerLane, APressWhereNoMarkerIsReachesTheViewUnderneath) {
    EXPECT_EQ(rig.click(200), rig.underneath);
    EXPECT_EQ(rig.underneath->presses, 1);
    rig.click(100); // on a marker: taken by it
    EXPECT_EQ(rig.underneath->presses, 1);

    // The mask follows the markers when the lane scrolls.
    rig.scroll->scrollToPoint({50, 0});
    EXPECT_EQ(rig.widgetAt(rig.at(300)), rig.viewOf(second));
    // After scrolling by 50, document x 350 is at window x 300, where the second marker was
    // before. A mask left at its old position would catch this press instead of letting it
    // through.
    EXPECT_EQ(rig.click(350), rig.underneath);
}

TEST_F(MarkerLane, ADragWritesOneReplacementThatUndoAndRedoMove) {
    // Three moves but one write, made as a replacement: the old entry leaves the storage and a new
    // one at 400 * 100 = 40000 takes its place, so `second` is no longer contained.
    rig.drag(300, {310, 350, 400});
    EXPECT_EQ(rig.locations(), (std::vector<int64_t>{10000, 40000, 50000}));
    EXPECT_FALSE(rig.storage->containsMarkerEntry(*second));
    ASSERT_EQ(rig.controller().markerViews().size(), 3u);
    // A marker's view starts 4 points left of its location.
    EXPECT_DOUBLE_EQ(rig.controller().markerViews()[1]->frame().minX(), 400 - 4);

    rig.undo.undo();
    EXPECT_EQ(rig.locations(), (std::vector<int64_t>{10000, 30000, 50000}));
    EXPECT_DOUBLE_EQ(rig.controller().markerViews()[1]->frame().minX(), 300 - 4);
    // A single undo used up everything, so the moves in between left no steps of their own.
    EXPECT_FALSE(rig.undo.canUndo());
    rig.undo.redo();
    EXPECT_EQ(rig.locations(), (std::vector<int64_t>{10000, 40000, 50000}));
}

TEST_F(MarkerLane, AfterADragTheMovedMarkerStaysSelectedSoStepsGoOnFromIt) {
    rig.drag(300, {350, 420});
    // The drag put a new entry in place of `second`, so the selection and the first responder have
    // to pass to the new entry's view.
    const OrvoMarkerEntryPtr moved = rig.controller().selectedMarkerEntry();
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->location(), 42000);
    EXPECT_EQ(rig.window.firstResponder(), rig.viewOf(moved));
    EXPECT_TRUE(rig.viewOf(moved)->isSelected());

    // Steps on from 42000 to the marker at 50000. Had the drag lost the selection, this action
    // would select nothing.
    ui::Application::sendAction("fastForward:", nullptr, nullptr);
    EXPECT_EQ(rig.controller().selectedMarkerEntry(), third);
}

TEST_F(MarkerLane, ADraggedMarkerStaysInsideTheSong) {
    // The moves go straight to the widget that took the press, so points outside the window still
    // reach it. Document x -80 would be a negative frame and is held at 0.
    rig.drag(100, {90, 40, -80});
    EXPECT_EQ(rig.storage->markerEntries().front()->location(), 0);

    const int64_t total = rig.viewport->total;
    const double end = rig.viewport->pointFromSample(total);
    // The press is aimed by looking up the widget at a window point, so the song's end has to be
    // scrolled into view first. With the end at 105,840 the lane shows 105,240 onwards, and the
    // marker added below lies at window x 400.
    rig.scroll->scrollToPoint({end - 600, 0});
    auto last = rig.addMarker(total - 20000); // 200 points before the end
    rig.drag(end - 200, {end - 150, end + 300});
    EXPECT_EQ(rig.storage->markerEntries().back()->location(), total);
    EXPECT_FALSE(rig.storage->containsMarkerEntry(*last));
}

TEST_F(MarkerLane, EscapeDuringADragWritesNothing) {
    // Sends the events one by one because rig.drag() would release before the Escape. The target
    // is kept for the whole gesture, and the release that comes after Escape must not write
    // either.
    QWidget* target = rig.widgetAt(rig.at(300));
    rig.mouse(target, QEvent::MouseButtonPress, rig.at(300));
    rig.mouse(target, QEvent::MouseMove, rig.at(380));
    rig.key(Qt::Key_Escape);
    rig.mouse(target, QEvent::MouseButtonRelease, rig.at(380));
    EXPECT_EQ(rig.locations(), (std::vector<int64_t>{10000, 30000, 50000}));
    EXPECT_FALSE(rig.undo.canUndo());
    EXPECT_DOUBLE_EQ(rig.viewOf(second)->frame().minX(), 300 - 4);
}

TEST_F(MarkerLane, NextAndPreviousSelectAndSeekWithoutWrappingAround) {
    // Without a selected marker there is no place to step from, so the action neither selects nor
    // seeks.
    ui::Application::sendAction("fastForward:", nullptr, nullptr); // nothing selected
    EXPECT_TRUE(rig.control->seeks.empty());

    rig.click(100);
    // `seeks` is the running total, counting the one from the click on the first marker. The
    // repeated rows are the ends of the lane: a third fastForward keeps the third marker and the
    // total at 3, with no further seek, and rewind does the same at the first marker.
    struct Step {
        const char* action;
        OrvoMarkerEntryPtr selected;
        size_t seeks;
    } steps[] = {
        {"fastForward:", second, 2}, {"fastForward:", third, 3}, {"fastForward:", third, 3},
        {"rewind:", second, 4},      {"rewind:", first, 5},      {"rewind:", first, 5},
    };
    for (const Step& s : steps) {
        ui::Application::sendAction(s.action, nullptr, nullptr);
        SCOPED_TRACE(s.action);
        EXPECT_EQ(rig.controller().selectedMarkerEntry(), s.selected);
        EXPECT_EQ(rig.window.firstResponder(), rig.viewOf(s.selected));
        ASSERT_EQ(rig.control->seeks.size(), s.seeks);
        EXPECT_EQ(rig.control->seeks.back(), s.selected->location());
    }
}

TEST_F(MarkerLane, BackspaceDeletesInOneUndoStepAndForwardDeleteDoesNot) {
    auto* sink = new FocusSink(rig.content);
    // Both Escape and a deletion hand first responder status to this view, which the test uses to
    // see where the focus went.
    rig.window.setInitialFirstResponder(sink);
    rig.click(300);
    rig.key(Qt::Key_Escape); // cancelOperation: the initial first responder takes over
    EXPECT_EQ(rig.window.firstResponder(), sink);
    EXPECT_EQ(rig.controller().selectedMarkerEntry(), nullptr);
    // Escape cleared the selection and moved the focus, so the marker has to be clicked again
    // before the next keys can reach it.
    rig.click(300);
    // Qt names the forward delete key Key_Delete; the key that removes a marker is Key_Backspace.
    rig.key(Qt::Key_Delete);
    EXPECT_TRUE(rig.storage->containsMarkerEntry(*second));

    rig.key(Qt::Key_Backspace);
    EXPECT_FALSE(rig.storage->containsMarkerEntry(*second));
    EXPECT_EQ(rig.controller().markerViews().size(), 2u);
    EXPECT_EQ(rig.window.firstResponder(), sink);
    EXPECT_EQ(rig.controller().selectedMarkerEntry(), nullptr);

    rig.undo.undo();
    EXPECT_EQ(rig.locations(), (std::vector<int64_t>{10000, 30000, 50000}));
    // The setup cleared the earlier steps, so an empty undo stack after one undo shows that the
    // deletion was a single step.
    EXPECT_FALSE(rig.undo.canUndo());
}

TEST(MarkerLaneFactory, TheSongViewMakesTheMarkerLaneWithItsBindings) {
    songview::SongViewLaneFactory factory;
    lanes::registerMarkerLane(factory);
    // The factory returns the lane through its base type, hence the cast below to see which view
    // it made. The caller takes ownership.
    std::unique_ptr<songview::SongViewLane> lane(factory.makeLane(songview::LaneKind::markerView, nullptr));
    ASSERT_NE(dynamic_cast<lanes::OrvoMarkerContainerView*>(lane.get()), nullptr);
    // Compared as a whole set, so an additional binding fails the test just as a missing one does.
    EXPECT_EQ(lane->exposedBindings(), (std::set<std::string>{"musicViewportManager", "noteEntryStorage", "playbackControl"}));
}

} // namespace
} // namespace orvo::test
