/*
 * Drives the window commands by action name, the way menu items and learned commands reach them,
 * against a fake host whose playback, document and settings record what happened. The fixture
 * installs the commands on a plain responder; a test then either sends an action straight to its
 * handler or validates a menu item for it. The two routes are independent, so handlers have to
 * check their own conditions and cannot count on a validation having run first. Alerts, defaults,
 * save panels and the exporter factory are process-wide, so whatever a test puts there has to be
 * replaced or taken out before it dies.
 */
#include "CommandFakes.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controllers/Sheets.h"
#include "platform/ui/responder/Menu.h"
#include "ui/window/commands/GoToSheets.h"
#include "ui/window/commands/WindowCommands.h"

#include <QDialog>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::FakeHost;

// Members are destroyed in reverse order, so the commands go while the responder and the host they
// were made with still exist. Keep `host` first when adding members.
struct CommandsFixture : ::testing::Test {
    FakeHost host;
    ui::Responder windowController;
    std::shared_ptr<WindowCommands> commands = WindowCommands::make(host);
    ui::RecordingAlertPresenter alerts;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();

    // Each test gets a new fixture and with it empty in-memory defaults, so a warning suppressed
    // in one test still appears in the next.
    CommandsFixture() {
        UserDefaults::setStandardUserDefaults(defaults);
        ui::AlertPresenter::setShared(&alerts);
        commands->install(windowController);
        host.windowWidget->show();
    }
    // The shared presenter is a bare pointer to a member of this fixture, so it is cleared here,
    // before `alerts` itself is destroyed.
    ~CommandsFixture() override { ui::AlertPresenter::setShared(nullptr); }

    // Sends the action as a learned command does: straight to the handler.
    void send(const char* action, ui::ActionSender* sender = nullptr) {
        // ASSERT_TRUE leaves this helper but not the calling test, which carries on; the streamed
        // action name tells which send had no handler.
        ASSERT_TRUE(windowController.performAction(action, sender)) << action;
    }
    // Validates a fresh item for the action; returns it.
    std::shared_ptr<ui::MenuItem> validated(const char* action, bool* enabled = nullptr) {
        // The title is a marker: an item that still reads "title" after validation was not
        // renamed. ValidationTable relies on the same word.
        auto item = std::make_shared<ui::MenuItem>("title", action);
        const bool on = windowController.validateMenuItem(*item);
        if (enabled) *enabled = on;
        return item;
    }
    // Runs a full validation on a throwaway item, so it also has whatever side effects validating
    // that action has.
    bool enabled(const char* action) {
        bool on = false;
        validated(action, &on);
        return on;
    }
};

TEST(WindowCommandsVolume, StepsOfOneSixteenth) {
    struct Case {
        double from;
        bool up;
        double to;
    };
    // The results fit rounding to the nearest sixteenth first and stepping afterwards. 0.7 is 11.2
    // sixteenths, so it counts as 11: up gives 12/16 = 0.75, down gives 10/16 = 0.625. 0.03125 is
    // half a sixteenth, rounds up to 1 and steps to 2/16 = 0.125. The ends hold: 1 stays 1 going
    // up, 0 stays 0 going down.
    const Case cases[] = {{1, false, 0.9375},   {0.9375, false, 0.875}, {0.875, false, 0.8125},
                          {0.7, true, 0.75},    {0.7, false, 0.625},    {0.03125, true, 0.125},
                          {1, true, 1},         {0, false, 0},          {0.5, true, 0.5625}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(c.up ? WindowCommands::nextVolumeLevel(c.from) : WindowCommands::previousVolumeLevel(c.from),
                         c.to)
            << c.from << (c.up ? " up" : " down");
}

// The fake host starts at full volume, so three steps give 1 - 3/16 = 0.8125.
TEST_F(CommandsFixture, ThreeDecreasesFromFull) {
    send("decreaseNoteVolume:");
    send("decreaseNoteVolume:");
    send("decreaseNoteVolume:");
    EXPECT_DOUBLE_EQ(host.playback->noteVolume, 0.8125);
}

TEST_F(CommandsFixture, MuteRestoresWhatPlayedAndVolumeUpUnmutes) {
    host.playback->noteVolume = 0.5;
    EXPECT_EQ(validated("toggleMuteNotes:")->title(), "Mute Notes");
    send("toggleMuteNotes:");
    EXPECT_DOUBLE_EQ(host.playback->noteVolume, 0);
    // Muting moves the audible level into the kept level and sets the volume to 0. A kept level
    // above 0 is what marks the notes as muted by command.
    EXPECT_DOUBLE_EQ(commands->muteNoteLevel(), 0.5);
    EXPECT_EQ(validated("toggleMuteNotes:")->title(), "Unmute Notes");
    EXPECT_TRUE(enabled("decreaseNoteVolume:")); // muted, but a level is kept

    // The step starts from the kept 0.5, not from the silent 0, which would have given 0.0625. The
    // kept level then falls back to 0, so the next toggle mutes again.
    send("increaseNoteVolume:");
    EXPECT_DOUBLE_EQ(host.playback->noteVolume, 0.5625);
    EXPECT_DOUBLE_EQ(commands->muteNoteLevel(), 0);
    EXPECT_EQ(validated("toggleMuteNotes:")->title(), "Mute Notes");

    // Mute and unmute from the menu.
    send("toggleMuteNotes:");
    // The returned item is dropped on purpose. Validating between the two sends must leave the
    // kept level alone, or the second toggle could not bring back 0.5625.
    validated("toggleMuteNotes:");
    send("toggleMuteNotes:");
    EXPECT_DOUBLE_EQ(host.playback->noteVolume, 0.5625);
}

// No item is validated here, so the toggle has to work out its direction from the volume and the
// kept level, not from a title set earlier.
TEST_F(CommandsFixture, LearnedMuteBeforeAnyValidationMutes) {
    host.playback->musicVolume = 0.5;
    send("toggleMuteMusic:");
    EXPECT_DOUBLE_EQ(host.playback->musicVolume, 0);
    EXPECT_DOUBLE_EQ(commands->muteMusicLevel(), 0.5);
    send("toggleMuteMusic:");
    EXPECT_DOUBLE_EQ(host.playback->musicVolume, 0.5);
    // Silent from the start: unmuting gives 0.7.
    host.playback->noteVolume = 0;
    // Notes and music keep separate levels, so the music mute above left nothing to restore here.
    // With volume 0 and no kept level the toggle falls back to a fixed audible level.
    send("toggleMuteNotes:");
    EXPECT_DOUBLE_EQ(host.playback->noteVolume, 0.7);
}

TEST_F(CommandsFixture, ValidationTable) {
    struct Case {
        const char* action;
        std::function<void(FakeHost&)> setUp;
        bool enabled;
        const char* title; // null: unchanged
    };
    const auto none = [](FakeHost&) {};
    // Several actions appear once per state that changes the answer. Two rows are easy to misread:
    // exportRegion: stays enabled with an invalid song although exportSong: does not, and a
    // display type other than 0 or 1 leaves the HUD item's title untouched.
    const Case cases[] = {
        {"playFromPreviousMarker:", none, true, nullptr},
        {"playFromPreviousMarker:", [](FakeHost& h) { h.doc.songValid = false; }, false, nullptr},
        {"loop:", [](FakeHost& h) { h.doc.loopValid = false; }, false, nullptr},
        {"loopFromBeginning:", none, true, nullptr},
        {"gotoTime:", [](FakeHost& h) { h.doc.songValid = false; }, false, nullptr},
        {"gotoBeat:", none, true, nullptr},
        {"clearNoteEntrySelection:", none, false, nullptr},
        {"clearNoteEntrySelection:", [](FakeHost& h) { h.doc.selection = true; }, true, nullptr},
        {"zoomToFitLoop:", none, false, nullptr},
        {"zoomToFitLoop:", [](FakeHost& h) { h.doc.activeRegion = true; }, true, nullptr},
        {"exportSong:", [](FakeHost& h) { h.doc.songValid = false; }, false, nullptr},
        {"exportNoteEntries:", none, false, "Export MIDI..."},
        {"exportNoteEntries:", [](FakeHost& h) { h.doc.chords = h.doc.notes = true; }, true,
         "Export Notes and Chords..."},
        {"exportNoteEntries:", [](FakeHost& h) { h.doc.chords = true; }, true, "Export Chords..."},
        {"exportNoteEntries:", [](FakeHost& h) { h.doc.notes = true; }, true, "Export Notes..."},
        {"exportNoteEntries:",
         [](FakeHost& h) {
             // Notes alone would give "Export Notes...", but an invalid song wins: the item is
             // disabled and goes back to the general title.
             h.doc.notes = true;
             h.doc.songValid = false;
         },
         false, "Export MIDI..."},
        {"saveDocument:", none, true, nullptr},
        {"toggleEffects:", none, true, "Show Song Settings"},
        {"toggleEffects:", [](FakeHost& h) { h.doc.effects = true; }, true, "Hide Song Settings"},
        {"toggleHUDTimeDisplay:", none, true, "Show Time"},
        {"toggleHUDTimeDisplay:", [](FakeHost& h) { h.hudDisplayType = 1; }, true, "Show Bars and Beats"},
        {"toggleHUDTimeDisplay:", [](FakeHost& h) { h.hudDisplayType = 5; }, true, "title"},
        {"runPageLayout:", none, false, nullptr},
        {"printDocument:", none, false, nullptr},
        {"shareMenuItemAction:", none, false, nullptr},
        {"shareMenuItemAction:", [](FakeHost& h) { h.doc.sharing = true; }, true, nullptr},
        {"toggleMetronome:", none, true, "Enable Metronome"},
        {"toggleMetronome:", [](FakeHost& h) { h.playback->metronome = true; }, true, "Disable Metronome"},
        {"increaseNoteVolume:", none, false, nullptr},
        {"increaseNoteVolume:", [](FakeHost& h) { h.playback->noteVolume = 0.5; }, true, nullptr},
        {"decreaseMusicVolume:", none, true, nullptr},
        {"toggleLoop:", none, true, "Enable Looping"},
        {"toggleLoop:", [](FakeHost& h) { h.playback->loop = true; }, true, "Disable Looping"},
        {"toggleMuteMusic:", none, true, "Mute Music"},
        {"exportRegion:", [](FakeHost& h) { h.doc.songValid = false; }, true, nullptr},
        {"performChordDetection:", none, true, nullptr},
        {"performChordDetection:", [](FakeHost& h) { h.doc.detector = false; }, false, nullptr},
    };
    for (const auto& c : cases) {
        // Every row gets its own host and commands, so the changes one row makes cannot leak into
        // the next.
        FakeHost fresh;
        auto fresher = WindowCommands::make(fresh);
        // The state changes after the commands were made, so validation must read the host at the
        // time of the call and not a copy taken at creation.
        c.setUp(fresh);
        ui::MenuItem item("title", c.action);
        const std::optional<bool> on = fresher->validateMenuItem(item);
        // An empty result would mean the action is not one of these commands. This has to be an
        // assertion that stops the test, because the next line dereferences the result.
        ASSERT_TRUE(on.has_value()) << c.action;
        EXPECT_EQ(*on, c.enabled) << c.action;
        EXPECT_EQ(item.title(), c.title ? c.title : "title") << c.action;
    }
    // Left-handed diagrams show as the item's state.
    host.settings->leftHanded = true;
    EXPECT_EQ(validated("toggleLeftHandedChordDisplay:")->state(), ui::ControlStateValue::On);
    // A foreign action yields an empty optional, which is different from false: the commands give
    // no verdict on it instead of disabling it.
    ui::MenuItem other("Other", "someoneElsesAction:");
    EXPECT_FALSE(commands->validateMenuItem(other).has_value());
}

TEST_F(CommandsFixture, LearnedKeyShowsOnOwnItemsOnly) {
    host.learned["toggleMetronome:"] = {"m", ui::kCommandKeyMask};
    host.learned["play:"] = {"p", ui::kCommandKeyMask};
    auto item = validated("toggleMetronome:");
    EXPECT_EQ(item->keyEquivalent(), "m");
    EXPECT_EQ(item->keyEquivalentModifierMask(), unsigned(ui::kCommandKeyMask));
    // play: has a learned key as well, but it is not one of the window commands, so validating its
    // item must leave the "x" it was created with.
    ui::MenuItem play("Play", "play:", "x");
    commands->validateMenuItem(play);
    EXPECT_EQ(play.keyEquivalent(), "x");
}

TEST_F(CommandsFixture, ActionsWhoseRuleFailsDoNothing) {
    // Learned commands come without validation.
    host.doc.activeRegion = false;
    send("zoomToFitLoop:");
    // -1 and 0 are the fake's untouched values, so these two checks show that the handler returned
    // before it moved or zoomed anything.
    EXPECT_EQ(host.visibleStart, -1);
    EXPECT_EQ(host.doc.zoom, 0);
    host.doc.detector = false;
    send("performChordDetection:");
    EXPECT_TRUE(host.doc.detections.empty());
    EXPECT_TRUE(alerts.requests.empty());
    host.doc.songValid = false;
    send("gotoTime:");
    // No sheet controller exists at all, so the song check comes before the sheet is made and not
    // when it is confirmed.
    EXPECT_FALSE(commands->gotoWindowController());

    // The same command goes through once its conditions hold, which shows that the earlier silence
    // came from the rule and not from a missing handler. The expected zoom is 1e6 / 4000 = 250.
    host.doc.songValid = true;
    host.doc.activeRegion = true;
    send("zoomToFitLoop:");
    EXPECT_DOUBLE_EQ(host.doc.zoom, 1e6 / 4000);
    EXPECT_EQ(host.visibleStart, 900);
}

TEST_F(CommandsFixture, ChordWarningCancelWithBoxTickedSuppressesIt) {
    host.doc.chordEntries = true;
    send("performChordDetection:");
    // Stops the test if there was no alert, since the next line indexes the list.
    ASSERT_EQ(alerts.requests.size(), 1u);
    // This is a reference into the presenter's list, and the list is empty again later in the
    // test. Read everything needed from the alert before responding to it.
    const ui::Alert& alert = alerts.requests[0].alert;
    EXPECT_EQ(alert.messageText, "Replace existing chords?");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Replace", "Cancel"}));
    EXPECT_TRUE(alert.showsSuppressionButton);
    EXPECT_EQ(alert.style, ui::Alert::Style::Warning);
    // Buttons count in the order they were added, so the second is "Cancel". The ticked box is
    // stored even though the answer refuses the detection.
    alerts.respond(ui::kAlertSecondButtonReturn, /*suppressed*/ true);
    EXPECT_TRUE(defaults->boolForKey(kChordDetectionWarningSuppressionDefaultsKey));
    EXPECT_TRUE(host.doc.detections.empty());

    send("performChordDetection:");
    EXPECT_TRUE(alerts.requests.empty());
    // The braces make a vector of one element, false, and not an empty one: exactly one detection
    // ran, and without a question this time.
    EXPECT_EQ(host.doc.detections, std::vector<bool>{false});
}

TEST_F(CommandsFixture, ChordWarningReplaceAndNoChordsNoAlert) {
    send("performChordDetection:"); // no chord entries: at once
    EXPECT_TRUE(alerts.requests.empty());
    EXPECT_EQ(host.doc.detections.size(), 1u);
    host.doc.chordEntries = true;
    send("performChordDetection:");
    // The first button is "Replace", so the detection count goes from 1 to 2. With the box left
    // unticked the suppression key stays unset.
    alerts.respond(ui::kAlertFirstButtonReturn, false);
    EXPECT_EQ(host.doc.detections.size(), 2u);
    EXPECT_FALSE(defaults->boolForKey(kChordDetectionWarningSuppressionDefaultsKey));
}

TEST_F(CommandsFixture, SwitchesFlip) {
    send("toggleMetronome:");
    send("toggleLoop:");
    send("toggleAudioFreezer:");
    send("toggleTranscriptionCursor:");
    send("toggleEffects:");
    send("toggleHUDTimeDisplay:");
    // The frame is set before the send because the handler takes the playback's frame at that
    // moment; later movement would not reach the cursor.
    host.playback->frame = 777;
    send("setTranscriptionCursorToCurrentFrame:");
    EXPECT_TRUE(host.playback->metronome);
    EXPECT_TRUE(host.playback->loop);
    EXPECT_TRUE(host.playback->freezer);
    EXPECT_TRUE(host.cursor.enabled);
    EXPECT_TRUE(host.doc.effects);
    EXPECT_EQ(host.hudDisplayType, 1);
    EXPECT_EQ(host.cursor.frame, 777);
    // The first toggle took the display type from 0 to 1, so this one checks the way back.
    send("toggleHUDTimeDisplay:");
    EXPECT_EQ(host.hudDisplayType, 0);

    // The starting value is set explicitly, so the two flips below do not depend on the fake's
    // default.
    host.settings->leftHanded = false;
    send("toggleLeftHandedChordDisplay:");
    EXPECT_TRUE(host.settings->leftHanded);
    send("toggleLeftHandedChordDisplay:");
    EXPECT_FALSE(host.settings->leftHanded);
}

TEST_F(CommandsFixture, GoToTimeSetsMillisecondsThenScrolls) {
    host.playback->timeMs = 90000;
    host.playback->frame = 4321;
    send("gotoTime:");
    auto sheet = commands->gotoWindowController();
    ASSERT_TRUE(sheet);
    // 90000 ms is 90 s, shown as one minute, thirty seconds and no milliseconds.
    EXPECT_EQ(sheet->window()->findChild<QLineEdit*>()->text(), "01:30.000");
    sheet->buttonOK();
    // The order matters: the time is set first and the view scrolls afterwards. The fake does not
    // move its frame when the time is set, so the scroll reports the 4321 given above.
    EXPECT_EQ(host.playback->calls, (std::vector<std::string>{"setCurrentTime:90000", "reflectCurrentFrame:4321"}));

    // The call list accumulates, so it is cleared to let the empty check below speak for the
    // cancelled sheet alone.
    host.playback->calls.clear();
    send("gotoTime:");
    commands->gotoWindowController()->buttonCancel();
    EXPECT_TRUE(host.playback->calls.empty());
}

TEST_F(CommandsFixture, GoToBeatSetsTheIndexThenScrolls) {
    host.playback->barBeat = {4, 2};
    send("gotoBeat:");
    auto sheet = commands->gotoWindowController();
    auto* field = sheet->window()->findChild<QLineEdit*>();
    // Bar and beat are zero-based in the playback and one-based in the field: {4, 2} reads as bar
    // 5, beat 3.
    EXPECT_EQ(field->text(), "0005.03");
    field->setText("12.1");
    sheet->buttonOK();
    // The typed "12.1" goes back to the zero-based pair 11, 0. The scroll reports 0 because this
    // test leaves the fake's frame at its default.
    EXPECT_EQ(host.playback->calls, (std::vector<std::string>{"setBarBeatIndex:11,0", "reflectCurrentFrame:0"}));
}

TEST_F(CommandsFixture, GoToWithoutWindowShowsNothing) {
    host.windowWidget.reset();
    send("gotoBeat:");
    // The sheet controller is still created without a host window; what must not happen is that
    // its window becomes visible.
    ASSERT_TRUE(commands->gotoWindowController());
    EXPECT_FALSE(commands->gotoWindowController()->window()->isVisible());
    EXPECT_TRUE(host.playback->calls.empty());
}

TEST_F(CommandsFixture, ShareSubmenuListsTheDocumentsServices) {
    auto reveal = std::make_shared<test::FakeSharingService>("Show in File Manager");
    auto copy = std::make_shared<test::FakeSharingService>("Copy Path");
    host.services = {reveal, copy};
    host.share = std::make_shared<ui::MenuItem>("Share", "shareMenuItemAction:");
    host.share->setSubmenu(std::make_shared<ui::Menu>("Share"));
    // A leftover item from earlier. Validation has to replace the submenu's contents, not append
    // to them, so two items are expected below and not three.
    host.share->submenu()->addItem("stale", "nothing:");
    EXPECT_FALSE(windowController.validateMenuItem(*host.share)); // no file yet
    host.doc.sharing = true;
    // Validating the Share item fills its submenu as a side effect; there is no separate call to
    // build it.
    EXPECT_TRUE(windowController.validateMenuItem(*host.share));
    const auto& submenu = host.share->submenu();
    EXPECT_FALSE(submenu->autoenablesItems());
    ASSERT_EQ(submenu->items().size(), 2u);
    EXPECT_EQ(submenu->items()[0]->title(), "Show in File Manager");
    EXPECT_EQ(submenu->items()[1]->title(), "Copy Path");
    EXPECT_EQ(submenu->items()[1]->target(), &windowController);
    EXPECT_TRUE(submenu->items()[1]->keyEquivalent().empty());
    // Triggering goes through the item's target, the window's responder, and ends at the service
    // for that item; `reveal` must stay untouched.
    EXPECT_TRUE(submenu->items()[1]->trigger());
    ASSERT_EQ(copy->performed.size(), 1u);
    EXPECT_EQ(copy->performed[0], (std::vector<std::string>{"/songs/song.wav", "my song"}));
    EXPECT_TRUE(reveal->performed.empty());
}

TEST_F(CommandsFixture, TheSharedShareSubmenuLosesTheItemsOfAWindowThatCloses) {
    auto copy = std::make_shared<test::FakeSharingService>("Copy Path");
    host.services = {copy};
    host.doc.sharing = true;
    // One Share item for every window, as in the main menu.
    host.share = std::make_shared<ui::MenuItem>("Share", "shareMenuItemAction:");
    host.share->setSubmenu(std::make_shared<ui::Menu>("Share"));
    const auto submenu = host.share->submenu();

    FakeHost other;
    other.services = {copy};
    other.doc.sharing = true;
    other.share = host.share;
    // Held by pointer, as the commands are, so that the second window can be torn down in the
    // middle of the test.
    auto otherController = std::make_unique<ui::Responder>();
    auto otherCommands = WindowCommands::make(other);
    otherCommands->install(*otherController);

    // Each validation replaces the items with those of the window that asked, so the second call
    // leaves one item aimed at the other controller and not two.
    EXPECT_TRUE(windowController.validateMenuItem(*host.share));
    EXPECT_TRUE(otherController->validateMenuItem(*host.share)); // the other window showed the menu last
    ASSERT_EQ(submenu->items().size(), 1u);
    EXPECT_EQ(submenu->items()[0]->target(), otherController.get());

    // The other window closes: none of its items stay behind.
    otherCommands.reset();
    // The commands go before the responder they were installed on, the order the fixture's own
    // members follow. An item left behind would keep a target that no longer exists.
    otherController.reset();
    EXPECT_TRUE(submenu->items().empty());
    // This window fills it again the next time it validates the Share item.
    EXPECT_TRUE(windowController.validateMenuItem(*host.share));
    ASSERT_EQ(submenu->items().size(), 1u);
    EXPECT_TRUE(submenu->items()[0]->trigger());
    // Both windows share this service object, so a count of one shows that the refilled item ran
    // once and nothing from the closed window did.
    ASSERT_EQ(copy->performed.size(), 1u);
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

TEST_F(CommandsFixture, ExportRegionTakesTheRegionFromTheItem) {
    ui::RecordingSavePanelPresenter panels;
    ui::SavePanelPresenter::setShared(&panels);
    ui::MenuItem none("Export Section", "exportRegion:");
    send("exportRegion:", &none); // no region: nothing to export
    EXPECT_TRUE(panels.requests.empty());
    auto region = std::make_shared<OrvoMarkerRegionEntry>(3);
    region->setName("Bridge");
    ui::MenuItem item("Export Section", "exportRegion:");
    // The region travels as a pointer to its base type, yet the export must end up with the very
    // same object, which the comparison with selectedRegion() checks.
    item.setRepresentedObject(std::static_pointer_cast<OrvoUserEntry>(region));
    send("exportRegion:", &item);
    ASSERT_EQ(panels.requests.size(), 1u);
    EXPECT_EQ(panels.requests[0].panel.nameFieldStringValue, "Song ( 100% | +0 Semitones ) - Bridge");
    EXPECT_EQ(commands->songExport().selectedRegion(), region);

    // While an export runs, another one only beeps.
    auto exporter = std::make_shared<test::FakeExporter>();
    // The factory is replaced before the panel is answered, because the answer is what leads to an
    // exporter being made.
    setSongExporterFactory([exporter](const std::string&, Error*) { return exporter; });
    panels.respond(ui::kModalResponseOK, "/tmp/orvo-never-written.m4a");
    // Runs what the answer left on the main queue; the export is expected to be under way only
    // after this.
    DispatchQueue::main()->drain();
    ASSERT_TRUE(commands->songExport().isExporting());
    // A running region export disables the whole-song export too.
    EXPECT_FALSE(enabled("exportSong:"));
    send("exportRegion:", &item);
    EXPECT_TRUE(panels.requests.empty());
    commands->windowWillClose();
    EXPECT_EQ(exporter->cancels, 1);
    // The cancelled exporter ends, as a real one does: its session goes.
    const Error cancelled("OrvoAudioExporterErrorDomain", 2, "Cancelled.");
    exporter->finish(&cancelled);
    // Both hooks are process-wide. They are put back before `panels` goes out of scope, so later
    // tests find neither this exporter nor a dead presenter.
    setSongExporterFactory({});
    ui::SavePanelPresenter::setShared(nullptr);
}

} // namespace
} // namespace orvo
