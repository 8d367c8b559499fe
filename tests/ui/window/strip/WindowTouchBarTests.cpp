/*
 * Tests the window's touch bar against a fake window controller that logs the commands it
 * receives. The maker builds a bar, and the bar's items hold buttons or a waveform scrubber as
 * views. State flows from the fake document's playback, region, cursor and effects objects into
 * the buttons and the scrubber, while seeks and pans flow back through the maker to the
 * controller's log. Other tests place the bar in a window's strip, where items of deeper
 * responders join it and the user's chosen set is saved and shared between windows. That choice
 * lives in the standard user defaults, so the tests which save one also remove it.
 */
#include "ui/window/strip/WindowTouchBar.h"

#include "tests/ui/window/strip/ScrubberFakes.h"
#include "tests/ui/window/strip/StripFakes.h"
#include "tests/ui/window/strip/TouchBarFakes.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controls/Controls.h"
#include "platform/ui/drawing/Images.h"
#include "platform/ui/responder/Window.h"
#include "platform/ui/views/View.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::window;
using namespace orvo::window::test;

namespace {

// The initialisers run in order of declaration: the maker refers to the controller, and the bar is
// made by the maker. Reordering these members would break that.
struct TouchBarFixture : ::testing::Test {
    FakeWindowController controller;
    WindowTouchBar maker{controller};
    std::shared_ptr<ui::TouchBar> bar = maker.makeTouchBar();

    std::shared_ptr<ui::TouchBarItem> item(const char* identifier) { return bar->itemForIdentifier(identifier); }
    // The item returned here is a temporary, so the raw button pointer stays good only because the
    // bar keeps the items it has made.
    ui::Button* button(const char* identifier) { return dynamic_cast<ui::Button*>(item(identifier)->view()); }
    WaveformScrubberViewController* scrubber() {
        return dynamic_cast<WaveformScrubberViewController*>(item(kTouchBarItemWaveformIdentifier)->view());
    }
    static QImage image(const char* name) { return ui::ImageCatalog::named(name).bitmap; }
    // A null QImage has cache key 0 and equals another null one. Without the first test, a button
    // without an image would match a name that the catalogue does not have.
    bool shows(ui::Button* b, const char* name) { return b->image().cacheKey() == 0 ? false : b->image() == image(name); }
};

// A deeper responder offering its own items, as a region view does.
class RegionItemsView final : public ui::View, public ui::Responder, public ui::TouchBarProvider, public ui::TouchBarDelegate {
public:
    bool acceptsFirstResponder() const override { return true; }

protected:
    std::shared_ptr<ui::TouchBar> makeTouchBar() override {
        auto bar = std::make_shared<ui::TouchBar>();
        // The view is the bar's delegate, so the bar comes back to makeItemForIdentifier below for
        // the identifier listed next.
        bar->setDelegate(this);
        bar->setDefaultItemIdentifiers({"region.remove"});
        return bar;
    }
    std::shared_ptr<ui::TouchBarItem> makeItemForIdentifier(ui::TouchBar&, const std::string& id) override {
        return std::make_shared<ui::CustomTouchBarItem>(id, new QLabel("Remove Region"));
    }
};

// Puts the window's bar into a responder chain. It owns the maker, which has to live as long as
// the bars it makes, and the fake passed in must outlive both.
class TouchBarController final : public ui::Responder, public ui::TouchBarProvider {
public:
    explicit TouchBarController(FakeWindowController& fake) : maker_(fake) {}

protected:
    std::shared_ptr<ui::TouchBar> makeTouchBar() override { return maker_.makeTouchBar(); }

private:
    WindowTouchBar maker_;
};

} // namespace

TEST_F(TouchBarFixture, TheBarListsItsItemsAndMakesOnlyItsOwn) {
    // The identifiers are spelled out here instead of using the constants, so that changing a
    // constant's text fails the test.
    EXPECT_EQ(bar->customizationIdentifier(), "com.Velkmoor.Orvo.windowTouchBar");
    EXPECT_EQ(bar->defaultItemIdentifiers(),
              (std::vector<std::string>{"com.Velkmoor.Orvo.TouchBarItem.play",
                                        "com.Velkmoor.Orvo.TouchBarItem.transcriptionPlayhead",
                                        "com.Velkmoor.Orvo.TouchBarItem.waveform", ui::kTouchBarOtherItemsProxyIdentifier}));
    // The metronome and the settings can be chosen but are not in the default set. The proxy for
    // other items is in the default set but not among the choices.
    EXPECT_EQ(bar->customizationAllowedItemIdentifiers(),
              (std::vector<std::string>{"com.Velkmoor.Orvo.TouchBarItem.play",
                                        "com.Velkmoor.Orvo.TouchBarItem.transcriptionPlayhead",
                                        "com.Velkmoor.Orvo.TouchBarItem.metronome",
                                        "com.Velkmoor.Orvo.TouchBarItem.waveform",
                                        "com.Velkmoor.Orvo.TouchBarItem.settings"}));
    EXPECT_EQ(maker.makeItemForIdentifier(*bar, "com.Velkmoor.Orvo.TouchBarItem.nothing"), nullptr);
    struct Case { const char* id; const char* label; };
    for (const Case& c : {Case{kTouchBarItemPlayIdentifier, "Play"}, Case{kTouchBarItemMetronomeIdentifier, "Toggle Metronome"},
                          Case{kTouchBarItemTranscriptionPlayheadIdentifier, "Toggle Transcription Playhead"},
                          Case{kTouchBarItemSettingsIdentifier, "Settings"},
                          Case{kTouchBarItemWaveformIdentifier, "Waveform Scrubber"}}) {
        ASSERT_TRUE(item(c.id)) << c.id;
        EXPECT_EQ(item(c.id)->customizationLabel(), c.label);
        EXPECT_TRUE(item(c.id)->view()) << c.id;
    }
    EXPECT_EQ(button(kTouchBarItemPlayIdentifier)->target(), &controller.documentResponder);
    EXPECT_EQ(button(kTouchBarItemMetronomeIdentifier)->target(), nullptr);
    EXPECT_EQ(button(kTouchBarItemSettingsIdentifier)->target(), &controller);
    EXPECT_EQ(button(kTouchBarItemSettingsIdentifier)->buttonType(), ui::Button::Type::Toggle);
}

TEST(WindowTouchBarStrip, ShowsTheWindowItemsThenThoseOfDeeperResponders) {
    FakeWindowController fake;
    TouchBarController controller(fake);
    ui::Window window;
    window.setWindowController(&controller);
    auto* regionView = new RegionItemsView;
    window.setContentView(regionView);
    auto* strip = new ui::TouchBarStrip(&window);
    ASSERT_TRUE(window.makeFirstResponder(regionView));
    // The default set ends in the proxy for other items, and in the shown list the region view's
    // item stands in its place.
    EXPECT_EQ(strip->shownIdentifiers(),
              (std::vector<std::string>{kTouchBarItemPlayIdentifier, kTouchBarItemTranscriptionPlayheadIdentifier,
                                        kTouchBarItemWaveformIdentifier, "region.remove"}));
}

TEST_F(TouchBarFixture, ThePlayImageFollowsPlayingAndTheActiveRegion) {
    ui::Button* play = button(kTouchBarItemPlayIdentifier);
    auto& doc = *controller.document;
    EXPECT_TRUE(shows(play, WindowTouchBar::kPlayTemplateImage));
    doc.regions->setHasActiveRegion(true);
    EXPECT_TRUE(shows(play, WindowTouchBar::kPlayLoopImage));
    doc.info->setPlaying(true);
    // The active region is still set, so playing takes precedence over the loop image.
    EXPECT_TRUE(shows(play, WindowTouchBar::kPauseTemplateImage));
    doc.info->setPlaying(false);
    doc.regions->setHasActiveRegion(false);
    EXPECT_TRUE(shows(play, WindowTouchBar::kPlayTemplateImage));

    // A replaced manager is followed; while there is none the image stays.
    auto next = std::make_shared<FakeInfo>();
    // Set before the manager is installed: the pause image can then come only from reading the new
    // manager's state, not from a change it reports.
    next->setPlaying(true);
    doc.setInfo(next);
    EXPECT_TRUE(shows(play, WindowTouchBar::kPauseTemplateImage));
    doc.setInfo(nullptr);
    EXPECT_TRUE(shows(play, WindowTouchBar::kPauseTemplateImage));
    // The manager has been replaced by none, so a change in it must no longer reach the button.
    next->setPlaying(false);
    EXPECT_TRUE(shows(play, WindowTouchBar::kPauseTemplateImage));
}

// The buttons show the state of the model, not a count of their own clicks. Each is changed here
// from outside the strip, and the settings button also by a click that passes through the window
// controller to the document and back.
TEST_F(TouchBarFixture, TogglesFollowTheirStateWhereverItChanged) {
    ui::Button* metronome = button(kTouchBarItemMetronomeIdentifier);
    ui::Button* settings = button(kTouchBarItemSettingsIdentifier);
    ui::Button* cursor = button(kTouchBarItemTranscriptionPlayheadIdentifier);
    EXPECT_EQ(metronome->state(), ui::ControlStateValue::Off);
    ASSERT_TRUE(controller.tryToPerform("toggleMetronome:", nullptr)); // from the menu
    EXPECT_EQ(metronome->state(), ui::ControlStateValue::On);
    controller.document->cursor->setTranscriptionCursorEnabled(true);
    EXPECT_EQ(cursor->state(), ui::ControlStateValue::On);
    settings->performClick(); // the strip's own button sends the window's command
    EXPECT_TRUE(controller.document->effectsVisible());
    EXPECT_EQ(settings->state(), ui::ControlStateValue::On);
    controller.document->setEffectsVisible(false);
    EXPECT_EQ(settings->state(), ui::ControlStateValue::Off);
}

TEST_F(TouchBarFixture, DestroyingAButtonEndsItsBinding) {
    auto& info = *controller.document->info;
    const std::size_t before = info.observerCount(PlaybackInfoManager::kMetronomeEnabledKey);
    // Made by the maker directly and not through the bar, so this pointer is the sole owner and
    // reset() below really destroys the item and its button.
    auto made = maker.makeItemForIdentifier(*bar, kTouchBarItemMetronomeIdentifier);
    EXPECT_EQ(info.observerCount(PlaybackInfoManager::kMetronomeEnabledKey), before + 1);
    made.reset(); // the item deletes its button
    // A binding that outlived its button would write to freed memory at the next change of the
    // metronome.
    EXPECT_EQ(info.observerCount(PlaybackInfoManager::kMetronomeEnabledKey), before);
    info.setMetronome(true); // nothing left to reach
}

TEST_F(TouchBarFixture, SeeksAskForTheFractionOfTheSongThenShowThatFrame) {
    struct Case { int64_t frames; double fraction; int64_t expected; };
    auto& doc = *controller.document;
    // Half of 1000001 frames is 500000.5 and comes down to 500000, and 1.7 is clamped to the
    // song's 1000 frames. NaN needs a check of its own, as comparisons with it are false and a
    // clamp lets it through; -1 marks that no command is expected.
    for (const Case& c : {Case{1'000'001, 0.5, 500'000}, Case{1'000'001, 1.0, 1'000'001}, Case{1'000'001, 0.0, 0},
                          Case{1000, 1.7, 1000}, Case{1000, std::nan(""), -1}}) {
        controller.log.clear();
        doc.info->frames = c.frames;
        maker.seekToPosition(c.fraction);
        const std::vector<std::string> expected =
            c.expected < 0 ? std::vector<std::string>{}
                           : std::vector<std::string>{"seek " + std::to_string(c.expected), "reflect " + std::to_string(c.expected)};
        EXPECT_EQ(controller.log, expected) << c.frames << " x " << c.fraction;
    }
    controller.log.clear();
    // The song still has the 1000 frames set by the last case above, so its end is frame 1000.
    maker.didSeekToEndIn(*scrubber());
    maker.didSeekToStartIn(*scrubber());
    EXPECT_EQ(controller.log, (std::vector<std::string>{"seek 1000", "reflect 1000", "seek 0", "reflect 0"}));
}

TEST_F(TouchBarFixture, TheScrubberShowsTheTimesAndThePosition) {
    auto& doc = *controller.document;
    // The times are in milliseconds: the position, then the song's length. 61999 shows as 61 full
    // seconds, and the remaining time is 180 - 61 = 119, so the two labels add up to the length
    // even though 118.001 seconds are left.
    doc.info->setTimes(61'999, 180'000);
    EXPECT_EQ(scrubber()->elapsedTime(), 61);
    EXPECT_EQ(scrubber()->remainingTime(), 119);
    doc.info->setPositionValue(0.25);
    EXPECT_DOUBLE_EQ(scrubber()->position(), 0.25);
}

TEST_F(TouchBarFixture, APanScrubsThroughTheWindowController) {
    auto& doc = *controller.document;
    doc.info->frames = 1000;
    // Differs from the frames the pan seeks to, so the 640 in the final "stop scrubbing" can only
    // be the playback cursor and not the last scrub position.
    doc.info->cursor = 640;
    WaveformScrubberViewController* s = scrubber();
    s->resize(300, 26);
    s->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s));
    const double w = s->waveformView()->width();
    // The press is 10 points left of the middle, far enough for the pan to begin with the first
    // move. The end point w yields two steps, one of them as the pan ends.
    drag(s->waveformView(), {{w / 2 - 10, 10}, {w / 2, 10}, {w, 10}});
    EXPECT_EQ(controller.log,
              (std::vector<std::string>{"start scrubbing", "seek 500", "reflect 500", "hud", "seek 1000", "reflect 1000",
                                        "hud", "seek 1000", "reflect 1000", "hud", "stop scrubbing 640"}));
    controller.log.clear();
    click(s->waveformView(), {w / 4, 10});
    // A tap seeks without the start, stop and hud steps of a pan.
    EXPECT_EQ(controller.log, (std::vector<std::string>{"seek 250", "reflect 250"}));
}

TEST_F(TouchBarFixture, APickedRegionBecomesTheActiveOne) {
    auto chorus = std::make_shared<OrvoChorusRegionEntry>(3);
    maker.regionScrubberBarItemDidSelectRegion(chorus);
    EXPECT_EQ(controller.document->regions->active, chorus);
}

TEST_F(TouchBarFixture, AfterCloseTheStepsDoNothing) {
    WaveformScrubberViewController* s = scrubber();
    // First stage of closing: the document is still there but its playback objects are gone.
    // Seeking, ending a pan and picking a region then do nothing, and a scrub step comes through
    // just as the hud command.
    controller.document->dropPlayback();
    maker.didSeekToPosition(0.5, *s);
    maker.didScrubToPosition(0.5, *s);
    maker.didEndScrubbingIn(*s);
    maker.regionScrubberBarItemDidSelectRegion(std::make_shared<OrvoVerseRegionEntry>(1));
    EXPECT_EQ(controller.log, std::vector<std::string>{"hud"});

    controller.log.clear();
    // Second stage: without a document even the hud command is left out.
    controller.document.reset();
    maker.didBeginScrubbingIn(*s);
    maker.didScrubToPosition(0.5, *s);
    maker.didEndScrubbingIn(*s);
    EXPECT_TRUE(controller.log.empty());
}

TEST(WindowTouchBarWithoutDocument, ItemsComeWithoutBindingsAndTheScrubberEmpty) {
    FakeWindowController controller;
    // Cleared before the bar is made, so the items have to be built without a document to bind to.
    // The play button, which otherwise targets the document's responder, gets no target.
    controller.document.reset();
    WindowTouchBar maker(controller);
    auto bar = maker.makeTouchBar();
    auto play = bar->itemForIdentifier(kTouchBarItemPlayIdentifier);
    EXPECT_EQ(dynamic_cast<ui::Button*>(play->view())->target(), nullptr);
    auto waveform = bar->itemForIdentifier(kTouchBarItemWaveformIdentifier);
    auto* scrubber = dynamic_cast<WaveformScrubberViewController*>(waveform->view());
    ASSERT_TRUE(scrubber);
    EXPECT_EQ(scrubber->songRenderer(), nullptr);
}

TEST(WindowTouchBarWithoutWaveform, ADocumentWithoutWaveformYetGetsAnEmptyScrubber) {
    FakeWindowController controller;
    WindowTouchBar maker(controller);
    auto bar = maker.makeTouchBar();
    auto* scrubber = dynamic_cast<WaveformScrubberViewController*>(
        bar->itemForIdentifier(kTouchBarItemWaveformIdentifier)->view());
    ASSERT_TRUE(scrubber);
    // The document exists here but has no waveform yet, and the result is the same as without a
    // document: a scrubber without a renderer that can still be painted.
    EXPECT_EQ(scrubber->songRenderer(), nullptr);
    scrubber->resize(200, 26);
    EXPECT_FALSE(scrubber->grab().isNull());
}

TEST(WindowTouchBarCustomization, TheUsersChoiceShowsAndIsSavedUnderTheBarsIdentifier) {
    FakeWindowController fake;
    TouchBarController controller(fake);
    ui::Window window;
    window.setWindowController(&controller);
    auto* strip = new ui::TouchBarStrip(&window);
    // The dialog is given both the bar, which it edits, and the strip, which shows the choice once
    // the dialog is accepted.
    auto* dialog = WindowTouchBar::openCustomization(controller.touchBar(), strip, &window);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->labelForIdentifier(kTouchBarItemMetronomeIdentifier), "Toggle Metronome");
    dialog->setChosenIdentifiers({kTouchBarItemMetronomeIdentifier, kTouchBarItemWaveformIdentifier});
    dialog->accept();
    EXPECT_EQ(strip->shownIdentifiers(),
              (std::vector<std::string>{kTouchBarItemMetronomeIdentifier, kTouchBarItemWaveformIdentifier}));
    auto defaults = UserDefaults::standardUserDefaults();
    EXPECT_TRUE(defaults->has(ui::touchBarCustomizationDefaultsKey(kWindowTouchBarIdentifier)));
    // An empty list stands for the default set. Saving it removes the key instead of storing an
    // empty list, which also leaves no saved choice behind for the tests that follow.
    controller.touchBar()->setItemIdentifiers({}); // back to the defaults
    controller.touchBar()->saveCustomization(*defaults);
    EXPECT_FALSE(defaults->has(ui::touchBarCustomizationDefaultsKey(kWindowTouchBarIdentifier)));
    // Without a bar there is nothing to customize, so no dialog opens.
    EXPECT_EQ(WindowTouchBar::openCustomization(nullptr, strip, &window), nullptr);
}

// Customize Strip in one window reaches every open window's strip at once,
// the default set included; a window closed before the next change is left
// out without harm.
TEST(WindowTouchBarCustomization, TheSavedChoiceReachesEveryOpenWindowsStrip) {
    auto defaults = UserDefaults::standardUserDefaults();
    // One open window with all it needs. The window is declared after the controller and so is
    // destroyed before it, and the strip is a plain pointer because the window, its parent,
    // deletes it.
    struct SongWindow {
        FakeWindowController fake;
        TouchBarController controller{fake};
        ui::Window window;
        ui::TouchBarStrip* strip = nullptr;
        SongWindow() {
            window.setWindowController(&controller);
            strip = new ui::TouchBarStrip(&window);
            // Without this call the strip would show the choices made in its own window's dialog
            // but not learn of those saved from another.
            WindowTouchBar::followSavedCustomization(*strip, controller.touchBar());
        }
        void customize(const std::vector<std::string>& ids) {
            auto* dialog = WindowTouchBar::openCustomization(controller.touchBar(), strip, &window);
            // A failed ASSERT leaves just this method, not the test that called it, and it can be
            // used here because the method returns void.
            ASSERT_TRUE(dialog);
            if (ids.empty()) dialog->useDefaultSet();
            else dialog->setChosenIdentifiers(ids);
            dialog->accept();
        }
    };
    auto a = std::make_unique<SongWindow>();
    auto b = std::make_unique<SongWindow>();
    const std::vector<std::string> chosen{kTouchBarItemMetronomeIdentifier, kTouchBarItemSettingsIdentifier};
    // The default set without its proxy, as no deeper responder in these windows offers items.
    const std::vector<std::string> standard{kTouchBarItemPlayIdentifier, kTouchBarItemTranscriptionPlayheadIdentifier,
                                            kTouchBarItemWaveformIdentifier};

    a->customize(chosen);
    EXPECT_EQ(a->strip->shownIdentifiers(), chosen);
    EXPECT_EQ(b->strip->shownIdentifiers(), chosen);
    // An empty list picks the default set, this time from the second window, so the first one has
    // to follow the removal of a saved choice too.
    b->customize({});
    EXPECT_EQ(b->strip->shownIdentifiers(), standard);
    EXPECT_EQ(a->strip->shownIdentifiers(), standard);

    // Its strip is gone before the next save, which must not reach it any more.
    b.reset();
    a->customize(chosen);
    EXPECT_EQ(a->strip->shownIdentifiers(), chosen);
    // The key is removed without any dialog, so the strip has to be following the defaults
    // themselves. It also leaves the shared store without a saved choice after this test.
    defaults->removeObjectForKey(ui::touchBarCustomizationDefaultsKey(kWindowTouchBarIdentifier));
    EXPECT_EQ(a->strip->shownIdentifiers(), standard);
}
