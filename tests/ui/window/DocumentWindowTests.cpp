// The document window controller with a fake document: the settings area
// and its flag, the heads-up timer, the mode layouts, window placement, the
// Alt key and closing.
#include "DocumentWindowFakes.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/reactive/Signal.h"
#include "platform/ui/bindings/Bindings.h"
#include "platform/ui/tracking/Clock.h"
#include "ui/settings/OrvoModeViewController.h"
#include "ui/settings/NoteSettings.h"
#include "ui/settings/TabbedSettings.h"
#include "ui/songview/VELKSpectrogramViewController.h"
#include "ui/window/OrvoDocumentWindowController.h"
#include "ui/window/OrvoHUDViewController.h"

#include <QApplication>
#include <QSplitterHandle>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace orvo::window::test {
namespace {

using ui::OrvoDocumentWindowController;

// One window with its fake document and a clock moved by hand. The callbacks given to the
// controller capture this fixture, so it must stay in place for as long as the controller can call
// them.
struct WindowFixture {
    std::shared_ptr<FakeWindowDocument> document = FakeWindowDocument::make();
    std::shared_ptr<OrvoDocumentWindowController> controller;
    ui::ManualClock clock;
    std::array<double, 2> nextPoint{}; // the document controller's

    void open(OrvoDocumentWindowController::Options options = {}) {
        // Both next-point callbacks are replaced whatever the caller passed, so the cascade point
        // is always read from and written to the fixture.
        options.nextWindowPoint = [this] { return nextPoint; };
        options.setNextWindowPoint = [this](std::array<double, 2> point) { nextPoint = point; };
        controller = OrvoDocumentWindowController::create(document, std::move(options));
        controller->showWindow();
        // From here on a slide moves only when a test moves the clock, so the state in the middle
        // of a slide can be examined without waiting.
        controller->effectsSplitView()->setAnimationClock(&clock);
    }
    // Moving the clock is not enough: advanceAnimation() makes the split view take up the new
    // time. The step of 1 has to be longer than the slide.
    void finishAnimation() {
        clock.advance(1);
        controller->effectsSplitView()->advanceAnimation();
    }
    // Counts the named timers anywhere below the window. A second timer left running would show
    // here, while isHUDTimerActive() would still just answer true.
    int hudTimers() const {
        return int(controller->window()->findChildren<QTimer*>(QStringLiteral("OrvoHUDTimer")).size());
    }
};

// The flag and the settings area drive one another: a changed flag slides the area, and a click or
// drag on the divider writes the flag back.
TEST(DocumentWindowSettingsArea, FollowsTheFlagAndWritesItFromTheDivider) {
    WindowFixture f;
    // Written directly before the window exists, so the controller has to take it as the starting
    // state; no change is announced.
    f.document->effects = false;
    f.open();
    auto* split = f.controller->effectsSplitView();
    auto* pane = f.controller->tabbedSettingsViewController()->view();
    // Closed at open, at once: the song area takes the width.
    EXPECT_TRUE(split->isPaneCollapsed());
    EXPECT_FALSE(split->isAnimating());
    // The collapsed state, the extent and the hidden pane are separate facts. An extent of 0 with
    // a pane still shown would leave its controls in the window's focus order.
    EXPECT_EQ(split->paneExtent(), 0);
    EXPECT_TRUE(pane->isHidden());

    // The flag opens it with a slide; the pane shows from the start.
    f.document->setEffectsVisible(true);
    EXPECT_TRUE(split->isAnimating());
    EXPECT_FALSE(pane->isHidden());
    f.finishAnimation();
    EXPECT_EQ(split->paneExtent(), f.controller->effectsExpandedWidth());
    EXPECT_EQ(split->paneExtent(), int(ui::OrvoTabbedSettingsHeaderView::kIntrinsicSize.width));

    // A flag that already matches the area starts nothing.
    f.document->announceEffectsVisible(true);
    // Without this rule, a flag written by the divider would come back as a change and start a
    // second slide.
    EXPECT_FALSE(split->isAnimating());

    // A double click on the divider closes the area and writes NO.
    QSplitterHandle* handle = split->handle(1);
    // Handle 1 is the divider between the first two panes. The test stops here if it is missing,
    // since the next lines use the pointer.
    ASSERT_NE(handle, nullptr);
    QTest::mouseDClick(handle, Qt::LeftButton);
    f.finishAnimation();
    EXPECT_FALSE(f.document->effects);
    EXPECT_EQ(split->paneExtent(), 0);
    EXPECT_TRUE(pane->isHidden());

    // Dragging it open again writes YES.
    const QPoint start(handle->width() / 2, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    // The move is built by hand so that it reports the left button as held. It goes 150 to the
    // left, which widens the area on the right, starting from an extent of 0.
    QMouseEvent drag(QEvent::MouseMove, QPointF(start - QPoint(150, 0)), handle->mapToGlobal(QPointF(start - QPoint(150, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &drag);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, start - QPoint(150, 0));
    EXPECT_TRUE(f.document->effects);
    EXPECT_FALSE(pane->isHidden());
}

// Hiding the pane at the start of the slide would make its content vanish before the area has
// closed, so the hiding waits for the end of the animation.
TEST(DocumentWindowSettingsArea, ClosingThenSlidingAgainHidesThePaneOnlyOnceClosed) {
    WindowFixture f;
    f.open();
    auto* pane = f.controller->tabbedSettingsViewController()->view();
    f.document->setEffectsVisible(false);
    EXPECT_FALSE(pane->isHidden()); // still sliding out
    f.finishAnimation();
    EXPECT_TRUE(pane->isHidden());
}

// Begin may be reported twice without a stop between. Both reports are passed on to the settings,
// yet only one timer may exist afterwards.
TEST(DocumentWindowHUD, OneTimerWhilePlayingAndALastRefreshOnStop) {
    WindowFixture f;
    f.open();
    auto settings = f.controller->tabbedSettingsViewController();
    int controllers = 0;
    std::vector<bool> active;
    // Subscribing delivers nothing by itself: the totals below are exactly two, one for each begin
    // call.
    auto a = settings->keldraControllerSubject().observeValues([&](const auto&) { ++controllers; });
    auto b = settings->playbackActiveSubject().observeValues([&](bool v) { active.push_back(v); });

    f.controller->documentDidBeginPlayingAudio();
    f.controller->documentDidBeginPlayingAudio();
    EXPECT_EQ(f.hudTimers(), 1);
    EXPECT_TRUE(f.controller->isHUDTimerActive());
    EXPECT_EQ(controllers, 2);
    EXPECT_EQ(active, (std::vector<bool>{true, true}));

    // The time and the bar change after the last begin call, and the event loop is not run in
    // between, so only the refresh made on stop can bring them to the displays.
    f.document->playback->time = 61234;
    f.document->beats->index = {7, 2};
    f.controller->documentDidStopPlayingAudio();
    EXPECT_EQ(f.hudTimers(), 0);
    EXPECT_FALSE(f.controller->isHUDTimerActive());
    EXPECT_EQ(active.back(), false);
    auto* hud = f.controller->hudViewController();
    EXPECT_EQ(hud->timeDisplayViewController().location(), 61234.0);
    // The bar and beat pair reaches the display as a list of two numbers, bar first: {7, 2}.
    EXPECT_EQ(hud->barBeatDisplayViewController().location(), (std::vector<int64_t>{7, 2}));
}

// The readout takes its time from the playback control. It ends at 2000, the value set before the
// scrub call, and not at the frame 10 given when scrubbing ends.
TEST(DocumentWindowHUD, ScrubbingDrivesScrubPlaybackAndTheReadout) {
    WindowFixture f;
    f.open();
    // A frame before the start of the song is accepted as well; the question is not a range check.
    EXPECT_TRUE(f.controller->playheadCanScrubToFrame(-5));
    f.controller->playheadDidBeginScrubbing();
    f.document->playback->time = 2000;
    f.controller->playheadDidScrub();
    f.controller->playheadDidEndScrubbing(10);
    EXPECT_EQ(f.document->playback->scrubStarts, 1);
    EXPECT_EQ(f.document->playback->scrubStops, 1);
    EXPECT_EQ(f.controller->hudViewController()->timeDisplayViewController().location(), 2000.0);
}

// A mode other than 0 or 1 leaves the layout as it was. After mode 1 both 2 and -1 keep layout 1,
// and after mode 0 the value 7 keeps layout 0.
TEST(DocumentWindowMode, OnlyModesZeroAndOneChangeTheLayout) {
    WindowFixture f;
    f.open();
    struct Case {
        int64_t mode, layout;
    };
    // The cases share one window and their order matters, because the expected layout of an
    // unknown mode is the one left by the case before it.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{-1, 1}, Case{0, 0}, Case{7, 0}}) {
        f.document->setSongViewMode(c.mode);
        EXPECT_EQ(f.controller->songViewLayoutMode(), c.layout) << "mode " << c.mode;
    }
}

// Three sources can give the window its place: the saved frame, the cascade point, or the defaults
// entry used when there is no valid song. Each block has its own fixture, so no window carries
// over to the next.
TEST(DocumentWindowFrame, SavedFrameCascadeOrAutosaveName) {
    {   // No saved size: cascaded from the point, the next point stored.
        // One zero is enough to reject the saved frame: with {10, 10, 0, 500} the origin 10, 10 is
        // ignored too, and the window goes to the cascade point.
        for (const std::array<double, 4> saved : {std::array<double, 4>{}, {10, 10, 0, 500}, {10, 10, 800, 0}}) {
            WindowFixture f;
            f.document->frame = saved;
            f.nextPoint = {140, 90};
            f.open();
            const QRect g = f.controller->window()->geometry();
            EXPECT_EQ(g.topLeft(), QPoint(140, 90));
            // The stored point moves on by 20 in both directions, from 140, 90 to 160, 110, so
            // that the next window does not cover this one.
            EXPECT_EQ(f.nextPoint, (std::array<double, 2>{160, 110}));
        }
    }
    {   // A saved frame is taken exactly.
        WindowFixture f;
        f.document->frame = {50, 60, 900, 640};
        f.open();
        EXPECT_EQ(f.controller->window()->geometry(), QRect(50, 60, 900, 640));
        // A window with a saved frame does not use up a cascade step.
        EXPECT_EQ(f.nextPoint, (std::array<double, 2>{0, 0}));
        // Moves and resizes go back to the document.
        f.controller->window()->setGeometry(QRect(70, 80, 1000, 700));
        EXPECT_EQ(f.document->frame, (std::array<double, 4>{70, 80, 1000, 700}));
    }
    {   // No song: the frame lives under the autosave name.
        // Declared before the fixture so that it outlives the controller, which is given only a
        // raw pointer to it. The four numbers are x, y, width and height.
        auto defaults = UserDefaults::inMemory();
        defaults->setObject(PlistValue(PlistValue::Array{PlistValue(30.0), PlistValue(40.0), PlistValue(820.0),
                                                         PlistValue(610.0)}),
                            OrvoDocumentWindowController::kUntitledFrameAutosaveName);
        WindowFixture f;
        // This must be set before open(), where the choice between the document's frame and the
        // autosave name shows its effect.
        f.document->songValid = false;
        OrvoDocumentWindowController::Options options;
        options.frameDefaults = defaults.get();
        f.open(std::move(options));
        auto* window = f.controller->window();
        EXPECT_EQ(window->frameAutosaveName(), OrvoDocumentWindowController::kUntitledFrameAutosaveName);
        EXPECT_EQ(window->geometry(), QRect(30, 40, 820, 610));
        window->setGeometry(QRect(35, 45, 830, 620));
        const auto stored = defaults->arrayForKey(OrvoDocumentWindowController::kUntitledFrameAutosaveName);
        // Guards the index below; a missing or shorter array ends the test instead of reading past
        // its end.
        ASSERT_TRUE(stored && stored->size() == 4);
        EXPECT_EQ((*stored)[2].doubleValue(), 830);
        // While the autosave name is in use, moving the window must not write a frame into the
        // document.
        EXPECT_EQ(f.document->frame, (std::array<double, 4>{}));
        f.controller->close();
    }
}

// The alternate controls follow the Alt key itself. Other modifiers may be held with it, but
// pressing Ctrl or Shift alone does not bring them up.
TEST(DocumentWindowKeys, AltAloneOrWithOthersShowsTheAlternateControls) {
    WindowFixture f;
    f.open();
    auto* window = f.controller->window();
    struct Case {
        Qt::KeyboardModifiers held;
        int key;
        bool alternate;
    };
    for (const Case c : {Case{Qt::NoModifier, Qt::Key_Alt, true}, Case{Qt::ControlModifier, Qt::Key_Alt, true},
                         Case{Qt::NoModifier, Qt::Key_Control, false}, Case{Qt::NoModifier, Qt::Key_Shift, false}}) {
        QKeyEvent press(QEvent::KeyPress, c.key, c.held);
        QApplication::sendEvent(window, &press);
        EXPECT_EQ(f.controller->displayAlternateControls(), c.alternate) << c.key;
        QKeyEvent release(QEvent::KeyRelease, c.key, c.held);
        QApplication::sendEvent(window, &release);
        // The release is sent in the negative cases too, so no case can leave the state switched
        // on for the next one.
        EXPECT_FALSE(f.controller->displayAlternateControls()) << c.key;
    }
    // Alt released while Ctrl stays down.
    QKeyEvent altDown(QEvent::KeyPress, Qt::Key_Alt, Qt::ControlModifier);
    QApplication::sendEvent(window, &altDown);
    // The release still lists Alt among its modifiers, so a controller that looked only at the
    // modifiers would think the key was down. The key being released has to decide.
    QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
    QApplication::sendEvent(window, &altUp);
    EXPECT_FALSE(f.controller->displayAlternateControls());

    // Held Alt does not outlive the window's activation.
    QApplication::sendEvent(window, &altDown);
    ASSERT_TRUE(f.controller->displayAlternateControls());
    // A window that loses activation may not get the release of Alt, which would leave the
    // alternate controls stuck. The event is sent directly, so the test needs no real change of
    // focus.
    QEvent deactivation(QEvent::ActivationChange);
    QApplication::sendEvent(window, &deactivation);
    EXPECT_FALSE(f.controller->displayAlternateControls());
}

// A key is offered to the application's hook first and goes to the next responder only if the hook
// declines it. Either way keyDown() reports it as handled here, because the next responder takes
// what it gets.
TEST(DocumentWindowKeys, UntakenKeysGoOnAlongTheChain) {
    WindowFixture f;
    f.open();
    struct Next : ui::Responder {
        int keys = 0;
        bool keyDown(const ui::KeyEvent&) override { return ++keys, true; }
    } next;
    // The responder set here stands next in the chain after the window controller.
    f.controller->setDocument(&next);
    int offered = 0;
    bool take = true;
    // The hook is shared by the whole application and captures locals by reference. It must
    // therefore be cleared before the test returns; the checks in between are EXPECTs, so a
    // failure does not skip that.
    ui::Application::setKeyEventHook([&](const ui::KeyEvent&) { return ++offered, take; });
    ui::KeyEvent key;
    key.characters = "k";
    EXPECT_TRUE(f.controller->keyDown(key));
    EXPECT_EQ(next.keys, 0);
    take = false;
    EXPECT_TRUE(f.controller->keyDown(key));
    EXPECT_EQ(next.keys, 1);
    EXPECT_EQ(offered, 2);
    ui::Application::setKeyEventHook({});
}

// Close has to undo the work of open and of playback: stop the sound and the timer, tell the
// document once, and drop delegates, bindings and observers.
TEST(DocumentWindowClose, StopsEverythingItStartedAndLetsTheDocumentGo) {
    // The count covers the whole process, so it is taken before the window exists and compared at
    // the end instead of being expected to reach zero.
    const std::size_t bindingsBefore = ui::Bindable::liveBindingCount();
    WindowFixture f;
    f.open();
    auto controller = f.controller;
    // The callback holds a strong reference to the controller, which keeps it alive during the
    // reported stop. It also means the controller cannot go until onStop is cleared.
    f.document->playback->onStop = [controller] { controller->documentDidStopPlayingAudio(); };
    f.controller->documentDidBeginPlayingAudio();
    // Showing the window again must not add anything that a single close would leave behind.
    f.controller->showWindow();
    f.controller->close();
    EXPECT_EQ(f.document->playback->stops, 1);
    EXPECT_EQ(f.hudTimers(), 0);
    EXPECT_EQ(f.document->closeCalls, 1);
    EXPECT_EQ(f.controller->spectrogramViewController()->playheadScrubbingDelegate(), nullptr);
    EXPECT_EQ(f.controller->modeViewController()->songViewControl(), nullptr);
    // Without a key the count covers the document's observers under whatever key they registered.
    EXPECT_EQ(f.document->observerCount(), 0u);

    // A late flag change or a split resize touches nothing.
    f.document->setEffectsVisible(false);
    f.controller->effectsSplitView()->setSizes({500, 0});
    EXPECT_FALSE(f.document->effects);
    f.controller.reset();
    controller.reset();
    // Drops the last reference the test holds to the controller; checked earlier, its bindings
    // would still be counted.
    f.document->playback->onStop = nullptr;
    EXPECT_EQ(ui::Bindable::liveBindingCount(), bindingsBefore);
}

// The document may exchange its parts while the window is open, so the controller must switch to
// the new ones and leave the old ones alone.
TEST(DocumentWindowParts, EachReplacedPartReachesTheWindowUntilItCloses) {
    WindowFixture f;
    f.open();
    // Fetched before the exchange, which shows that the existing Notes tab is given the new
    // storage and not replaced by a new tab.
    auto notes = f.controller->tabbedSettingsViewController()->notesViewController();
    const auto first = f.document->playback;
    auto second = std::make_shared<ReportingPlaybackControl>();
    auto storage = OrvoNoteEntryStorage::create();
    // Both parts change within one announcement, so the window has to pick up the control and the
    // storage together.
    f.document->replaceParts([&] {
        f.document->playback = second;
        f.document->storage = storage;
    });
    // Scrubbing and the heads-up display use the new controller only; the
    // Notes tab shows the new storage.
    f.controller->playheadDidBeginScrubbing();
    EXPECT_EQ(second->scrubStarts, 1);
    EXPECT_EQ(first->scrubStarts, 0);
    EXPECT_EQ(notes->representedObject().object<OrvoNoteEntryStorage>(), storage);

    // Closing stops the current controller and ends the observation: a
    // later replacement reaches nothing.
    f.controller->close();
    EXPECT_EQ(second->stops, 1);
    EXPECT_EQ(first->stops, 0);
    EXPECT_EQ(f.document->observerCount(OrvoDocumentWindowDocument::kDocumentPartsKey), 0u);
    f.document->replaceParts([&] { f.document->storage = OrvoNoteEntryStorage::create(); });
    // Close has emptied the tab, and the storage set after it must not fill the tab again.
    EXPECT_FALSE(notes->representedObject().hasValue());
}

// Here onStop is empty, so no stop report comes back. Close must end the timer on its own instead
// of counting on documentDidStopPlayingAudio().
TEST(DocumentWindowClose, TheTimerStopsWithoutAStopReport) {
    WindowFixture f;
    f.open();
    f.controller->documentDidBeginPlayingAudio();
    f.controller->close();
    EXPECT_EQ(f.document->playback->stops, 1);
    EXPECT_FALSE(f.controller->isHUDTimerActive());
    EXPECT_EQ(f.hudTimers(), 0);
    // Playback reports after close start nothing.
    f.controller->documentDidBeginPlayingAudio();
    EXPECT_EQ(f.hudTimers(), 0);
}

} // namespace
} // namespace orvo::window::test
