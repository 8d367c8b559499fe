/*
 * Opens a HUD controller on a fake document and fake playback, then checks that sliders, readouts,
 * undo and fades stay in step. Changes enter from two sides: the fakes push new values, or a test
 * presses, drags and scrolls the views, and the result is read on the opposite side. open() has to
 * come first, since the controller does not exist before it. Calls to endGroupingForEvent() mark
 * where one user event stops, which decides how changes fall into undo steps. The last test swaps
 * in a manual clock and runs the main queue by hand.
 */
#include "ui/window/OrvoHUDViewController.h"

#include "HUDTestSupport.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/bindings/Bindings.h"
#include "platform/ui/tracking/Clock.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::window;
using test::FakeDocument;
using test::FakePlayback;

namespace {

class HUDController : public ::testing::Test {
protected:
    std::shared_ptr<UndoManager> undoOwner = std::make_shared<UndoManager>();
    UndoManager& undo = *undoOwner;
    std::shared_ptr<FakePlayback> playback = std::make_shared<FakePlayback>();
    std::shared_ptr<FakeDocument> document = std::make_shared<FakeDocument>(playback);
    std::unique_ptr<OrvoHUDViewController> hud;

    // The speed is set before the controller exists, so the panel has to read it when the document
    // is attached instead of hearing of a change. Closing the undo group at the end separates
    // whatever opening recorded from the steps a test makes next.
    void open(double speed = 1.0) {
        playback->speed = speed;
        hud = std::make_unique<OrvoHUDViewController>(undoOwner);
        hud->setRepresentedObject(document);
        undo.endGroupingForEvent();
    }
    // Both helpers go through hud, so they need open() first. knob() is read afresh at each call,
    // because the layer moves with the speed.
    HUDSpeedControlView& speed() { return *hud->speedControlView(); }
    ui::Point knob() { return speed().scrollKnobLayer()->position(); }
};

} // namespace

TEST_F(HUDController, OpeningAtHalfSpeedShowsItAndRecordsNothing) {
    open(0.5);
    EXPECT_DOUBLE_EQ(speed().playbackSpeed(), 0.5);
    EXPECT_FALSE(undo.canUndo());
    // 0.5 differs from the normal speed of 1.0, so the switch marks speed as changed, while the
    // untouched pitch stays unmarked.
    EXPECT_TRUE(hud->switchControlView()->speedDirty());
    EXPECT_FALSE(hud->switchControlView()->pitchDirty());
}

TEST_F(HUDController, DragIsOneUndoStep) {
    open();
    // Kept from before the press, so the whole gesture moves sideways only.
    const double y = knob().y;
    speed().pressAt(knob());
    undo.endGroupingForEvent();
    for (int i : {0, 1}) {
        // One past the mark, so these drags do not land exactly on it.
        speed().dragTo({speed().markPoint(i) + 1, y}, false);
        undo.endGroupingForEvent(); // each drag step is its own event
    }
    // Mark 2 stands for 0.75. The release ends the gesture, and its value is the one that redo
    // brings back below.
    speed().releaseAt({speed().markPoint(2), y}, false);
    undo.endGroupingForEvent();
    EXPECT_DOUBLE_EQ(playback->speed, 0.75);
    ASSERT_TRUE(undo.canUndo());
    EXPECT_EQ(undo.undoActionName(), kChangePlaybackSpeedActionName);
    undo.undo();
    EXPECT_DOUBLE_EQ(playback->speed, 1.0);
    EXPECT_DOUBLE_EQ(speed().playbackSpeed(), 1.0);
    // The group was closed four times during the gesture, yet one undo went from 0.75 straight to
    // 1.0 and left nothing behind. A step recorded per drag would still be waiting here.
    EXPECT_FALSE(undo.canUndo());
    undo.redo();
    EXPECT_DOUBLE_EQ(playback->speed, 0.75);
}

TEST_F(HUDController, ControllerChangesAndPitchAreUndoable) {
    open();
    // No slider is touched here: the change starts at the playback, and the controller still has
    // to record it under the speed action's name.
    playback->pushSpeed(1.25); // the document's speed command
    undo.endGroupingForEvent();
    EXPECT_EQ(undo.undoActionName(), kChangePlaybackSpeedActionName);
    // This one wheel call takes the pitch from 0 to 1.
    hud->pitchControlView()->scrollWheel({50, 30}, 2, false);
    undo.endGroupingForEvent();
    EXPECT_DOUBLE_EQ(playback->pitch, 1);
    EXPECT_EQ(undo.undoActionName(), kChangePlaybackPitchActionName);
    // Steps come back in reverse order, pitch first and then speed. They are separate because each
    // change was followed by its own endGroupingForEvent().
    undo.undo();
    EXPECT_DOUBLE_EQ(playback->pitch, 0);
    undo.undo();
    EXPECT_DOUBLE_EQ(playback->speed, 1.0);
}

TEST_F(HUDController, UndoAfterThePlaybackControllerIsGoneDoesNothing) {
    open();
    playback->pushSpeed(0.5);
    undo.endGroupingForEvent();
    // The document and the fixture each hold a reference, so both must let go before the playback
    // dies. The recorded step stays on the undo stack without it.
    document->replacePlayback(nullptr);
    playback.reset();
    ASSERT_TRUE(undo.canUndo());
    undo.undo(); // no target: nothing, and no crash
    EXPECT_EQ(hud->playbackControl(), nullptr);
}

TEST_F(HUDController, OnlyTheLatestPlaybackControllerAndDocumentFeedThePanel) {
    open();
    // Joins the digits in display order into one string. Adding to '0' gives a readable character
    // for 0 to 9 only.
    auto readout = [&] {
        std::string shown;
        for (auto& d : hud->timeDisplayViewController().digit) shown += char('0' + d->digit());
        return shown;
    };
    // The document replaces its controller: the sliders and readouts follow
    // the new one, and the old one's beats no longer reach the readouts.
    auto old = playback;
    auto replacement = std::make_shared<FakePlayback>();
    // Set before the document hands the controller over, so the slider has to read 0.75 on
    // attachment and not from a later change.
    replacement->speed = 0.75;
    document->replacePlayback(replacement);
    EXPECT_EQ(hud->playbackControl(), replacement);
    EXPECT_EQ(hud->beatsInfo(), replacement);
    EXPECT_DOUBLE_EQ(speed().playbackSpeed(), 0.75);
    // The time is in milliseconds: 83456.7 is 1 minute, 23 seconds and 456 milliseconds, shown as
    // 01, 23, 456 with the fraction dropped.
    replacement->pushTime(83456.7);
    EXPECT_EQ(readout(), "0123456");
    // Had this beat reached the panel, the readout would be 0001000.
    old->pushTime(1000);
    EXPECT_EQ(readout(), "0123456");

    // Another document: the first one's changes are no longer the panel's.
    auto second = std::make_shared<FakeDocument>(std::make_shared<FakePlayback>());
    hud->setRepresentedObject(second);
    EXPECT_EQ(hud->playbackControl(), second->playback);
    // The first document is still alive and still changing, so this catches an observation left
    // behind when the panel moved to the second one.
    document->replacePlayback(std::make_shared<FakePlayback>());
    EXPECT_EQ(hud->playbackControl(), second->playback);
    // Taken as a baseline: the checks after it need only that the digits do not move, whatever
    // they show.
    const std::string secondShows = readout();
    replacement->pushTime(2000);
    EXPECT_EQ(readout(), secondShows);
    EXPECT_EQ(hud->beatsInfo(), second->playback);

    // Nil, as at close: nothing is observed any more.
    hud->setRepresentedObject(nullptr);
    EXPECT_FALSE(hud->isObserving());
    EXPECT_EQ(hud->beatsInfo(), nullptr);
    second->playback->pushTime(5000);
    // Detaching does not blank the digits; they keep what the second document last showed.
    EXPECT_EQ(readout(), secondShows);
}

TEST_F(HUDController, ReadoutsFollowTheBeatsInfo) {
    open();
    // Bars and beats count from zero but are shown from one: bar 11 becomes 012 and beat 2 becomes
    // 03.
    playback->pushBarBeat({11, 2});
    std::string shown;
    for (auto& d : hud->barBeatDisplayViewController().digit) shown += char('0' + d->digit());
    EXPECT_EQ(shown, "01203");
    // Adding one to the largest 64-bit value would wrap to zero, so such a bar has no number to
    // show.
    playback->pushBarBeat({UINT64_MAX, 0}); // beyond the bar: digits stay
    shown.clear();
    for (auto& d : hud->barBeatDisplayViewController().digit) shown += char('0' + d->digit());
    EXPECT_EQ(shown, "01203");
}

TEST_F(HUDController, CloseLeavesNoBindingAndNoWrites) {
    // The count covers bindings outside this panel too, so it is compared with its value before
    // opening and not with zero.
    const std::size_t before = ui::Bindable::liveBindingCount();
    open();
    EXPECT_GT(ui::Bindable::liveBindingCount(), before);
    hud->setRepresentedObject(nullptr);
    // Dropping the document comes first, then the bindings inside the views; the count is back to
    // its start once both are done.
    hud->unbindEverythingInViewTree();
    EXPECT_EQ(ui::Bindable::liveBindingCount(), before);
    const std::size_t writes = playback->writes.size();
    // Input on the closed panel still reaches the views, but the list of writes to the playback
    // must not grow.
    speed().releaseAt({speed().markPoint(4), 30}, false);
    hud->pitchControlView()->scrollWheel({50, 30}, 2, false);
    EXPECT_EQ(playback->writes.size(), writes);
    // The opposite direction: a change in the playback no longer moves the slider.
    playback->pushSpeed(0.25);
    EXPECT_NE(speed().playbackSpeed(), 0.25);
}

// The fades run on the main queue's clock: stepped here, never waited for.
TEST_F(HUDController, SwitchAndReadoutCrossfades) {
    // Put in place before open(), so the fades that opening starts are already timed by it.
    ui::ManualClock clock{10};
    // The clock moves before the queue runs, because queued animation work looks at the time when
    // it is run.
    auto step = [&](double seconds) {
        clock.advance(seconds);
        mainQueue().runUntilIdle();
    };
    open();
    EXPECT_TRUE(hud->displayAnimationRunning()); // opening fades to bar/beat
    EXPECT_FALSE(hud->controlFadeRunning());      // but shows the speed control at once
    EXPECT_TRUE(hud->pitchControlView()->isHiddenView());
    EXPECT_EQ(hud->displayType(), 0);
    hud->panelClicked(); // dropped: the crossfade runs
    EXPECT_EQ(hud->displayType(), 0);
    // 0.1 s falls inside the fade and 0.3 s beyond it. The half-way check at 0.125 s further down
    // puts its length at 0.25 s.
    step(0.1);
    EXPECT_TRUE(hud->displayAnimationRunning());
    step(0.2);
    ASSERT_FALSE(hud->displayAnimationRunning());
    EXPECT_FALSE(hud->barBeatView()->isHiddenView());
    EXPECT_TRUE(hud->timeView()->isHiddenView());
    hud->setDisplayType(0); // same type: nothing starts
    EXPECT_FALSE(hud->displayAnimationRunning());
    const QPointF empty(3, 3); // the top-left corner: no subview there
    QMouseEvent press(QEvent::MouseButtonPress, empty, hud->view()->mapToGlobal(empty), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, empty, hud->view()->mapToGlobal(empty), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // Press and release are both sent to make a full click, this time through the view's own event
    // handling instead of panelClicked().
    QCoreApplication::sendEvent(hud->view(), &press);
    QCoreApplication::sendEvent(hud->view(), &release);
    EXPECT_EQ(hud->displayType(), 1);
    // A crossfade: midway both readouts show, one fading out as the other fades in.
    step(0.125);
    ASSERT_TRUE(hud->displayAnimationRunning());
    EXPECT_FALSE(hud->barBeatView()->isHiddenView());
    EXPECT_NEAR(hud->timeView()->alphaValue(), 0.5, 1e-6);
    // The two alphas add up to one, so one readout gains exactly what the other loses.
    EXPECT_NEAR(hud->barBeatView()->alphaValue() + hud->timeView()->alphaValue(), 1.0, 1e-9);
    step(0.125);
    EXPECT_FALSE(hud->displayAnimationRunning());
    EXPECT_TRUE(hud->barBeatView()->isHiddenView());

    EXPECT_FALSE(speed().isHiddenView());
    EXPECT_TRUE(hud->pitchControlView()->isHiddenView());
    hud->switchControlView()->click();
    EXPECT_TRUE(hud->controlFadeRunning());
    // The incoming control is shown as soon as the fade starts, and the outgoing one stops taking
    // the mouse at once, so a click during the fade cannot change the speed.
    EXPECT_FALSE(hud->pitchControlView()->isHiddenView());
    EXPECT_TRUE(speed().testAttribute(Qt::WA_TransparentForMouseEvents));
    step(0.15);
    EXPECT_TRUE(hud->controlFadeRunning());
    // 0.15 s was still inside this fade; 0.35 s in total is past its end, and only then is the
    // outgoing view hidden.
    step(0.2);
    ASSERT_FALSE(hud->controlFadeRunning());
    EXPECT_TRUE(speed().isHiddenView());
    EXPECT_EQ(hud->pitchControlView()->alphaValue(), 1.0);
    // The first click heads back to the speed control and the second turns round again, so the
    // pair ends where it began, with pitch shown and speed hidden.
    hud->switchControlView()->click();
    hud->switchControlView()->click(); // during the fade: the first jumps to its end
    EXPECT_TRUE(speed().testAttribute(Qt::WA_TransparentForMouseEvents));
    step(0.35);
    ASSERT_FALSE(hud->controlFadeRunning());
    EXPECT_FALSE(hud->pitchControlView()->isHiddenView());
    EXPECT_TRUE(speed().isHiddenView());
}
