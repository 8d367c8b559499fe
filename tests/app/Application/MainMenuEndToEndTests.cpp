// The main menu of the running program, walked item by item: `orvo
// song.wav` is started in-process on an X server with the null audio
// device; once the song is analysed, every item of every menu is validated
// in the song window and, when enabled, chosen as a user would (its Qt
// action is triggered), and the step checks what changed: the playhead,
// the speed, a file written, a sheet shown, a switch flipped. A disabled
// item must be disabled for its command's reason. An item the walk has no
// step for fails the test, and so does a row of the command table that no
// responder of the program answers. Runs on a private session bus, where a
// script from another program drives the song too.
#include "tests/support/Patience.h"
#include "tests/app/Application/ProgramEndToEnd.h"
#include "commands/CommandTable.h"
#include "app/commands/DocumentCommandHandlers.h"
#include "app/commands/PlaybackCommandEditor.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/script/ScriptBridge.h"
#include "platform/ui/controllers/Sheets.h"
#include "platform/ui/responder/Window.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSignals.h"
#include "tests/support/WavWriter.h"
#include "ui/lanes/notes/OrvoNoteEntryContainerView.h"
#include "ui/songview/VELKSpectrogramViewController.h"
#include "ui/window/OrvoDocumentWindowController.h"
#include "ui/window/OrvoHUDViewController.h"
#include "ui/window/commands/WindowCommands.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <set>

namespace orvo {
namespace {

using ui::OrvoDocumentWindowController;

using test::shownDocumentWindow;

// Every item with an action in the menu and its submenus.
void collectItems(const ui::Menu& menu, std::vector<std::shared_ptr<ui::MenuItem>>& items) {
    // Depth first, in menu order: an item that has both an action and a submenu, such as the share
    // item, is listed itself and then its submenu is searched. The list holds shared pointers, so
    // the items stay valid after a menu is rebuilt.
    for (const auto& item : menu.items()) {
        if (item->isSeparatorItem()) continue;
        // An item without an action is a mere heading for its submenu. It is left out, and the
        // closing check that no item was missed does not ask for a step for it.
        if (!item->action().empty()) items.push_back(item);
        if (item->submenu()) collectItems(*item->submenu(), items);
    }
}

// Searches the whole tree below `parent`, not just its direct children. Hidden widgets are
// skipped, because a sheet that was closed may still exist as a child and would otherwise be taken
// for the new one. Null means nothing is shown yet, which lets callers poll this inside qWaitFor.
template <class T> T* visibleChild(QWidget* parent) {
    for (T* child : parent->findChildren<T*>())
        if (child->isVisible()) return child;
    return nullptr;
}

// The learned-commands editor's outline in `window`, if it has one. The
// outline is a tree view without meta-object of its own, so findChild would
// take any window's tree view for it: found by its C++ type.
OrvoPlaybackCommandEditorOutlineView* editorOutline(QWidget* window) {
    // Hidden outlines count too. The caller checks visibility where it matters, and the count of
    // editors later relies on hidden ones being found.
    for (QTreeView* view : window->findChildren<QTreeView*>())
        if (auto* outline = dynamic_cast<OrvoPlaybackCommandEditorOutlineView*>(view)) return outline;
    return nullptr;
}

// The counterpart of visibleChild for dialogs that are windows of their own. qobject_cast needs a
// type with a meta-object, so this does not serve for the outline type above.
template <class T> T* visibleTopLevel() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(widget); t && t->isVisible()) return t;
    return nullptr;
}

// One song window, its document and the presenters the walk answers.
struct Walk {
    // The first four members are given when the walk is made and the rest start empty. The
    // presenters are installed by address as the shared ones, so a Walk must stay where it is and
    // outlive their use.
    OrvoApplication& application;
    OrvoDocumentWindowController& c;
    std::shared_ptr<OrvoDocument> document;
    std::filesystem::path home;
    // These three stand in for save panels, alerts and opened addresses: requests are recorded,
    // and the step answers them with respond(), so no real panel has to be operated.
    ui::RecordingSavePanelPresenter saves;
    ui::RecordingAlertPresenter alerts;
    ui::RecordingUrlOpener urls;
    // The item of the current step. The main loop sets it before setUp runs, and the helpers below
    // read it for triggering and for their failure messages.
    ui::MenuItem* item = nullptr;

    PlaybackControl& control() const { return *document->playbackControl(); }
    PlaybackInfoManager& info() const { return *document->playbackInfoManager(); }
    OrvoNoteEntryStorage& storage() const { return *document->noteEntryStorage(); }
    int64_t total() const { return info().totalFrames(); }
    // Integer division, and the same result at each call, so a step can seek here and later
    // compare the frame for exact equality.
    int64_t middle() const { return total() / 2; }

    // Validation also brings the item's title and check mark up to date. A step that reads either
    // of them after triggering must validate again first, as the Play/Pause and Count-In steps do.
    bool validate(ui::MenuItem& menuItem) const { return menuItem.menu()->validateItem(menuItem); }
    // Chooses the item as a click on it would.
    void trigger() const { item->qAction()->trigger(); }
    void stop() const {
        // Does nothing when the song is already still, so steps may call it freely. Playback ends
        // asynchronously, hence the wait. A failed ASSERT leaves this function, not the step that
        // called it.
        if (info().isPlaying()) document->stopPlayback();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !info().isPlaying(); }, orvo::test::kHangGuardMs));
    }
    void seek(int64_t frame) const {
        // The playhead must not be running when it is placed: playback would carry it on, and a
        // check such as "the frame is now past the middle" could pass without the command having
        // done anything.
        stop();
        control().setCurrentFrame(frame);
    }
    // Answers the save sheet the item opened with `name` in the test's home.
    std::filesystem::path answerSave(const std::string& name) {
        // EXPECT and not ASSERT, since ASSERT returns without a value and this function has one to
        // return. Without a request the path comes back empty and the caller's own check of the
        // file fails.
        EXPECT_EQ(saves.requests.size(), 1u) << item->title() << " opens one save sheet";
        if (saves.requests.empty()) return {};
        const auto path = home / name;
        saves.respond(ui::kModalResponseOK, path.string());
        // Emptied after each answer so that the next save step can again expect exactly one
        // request.
        saves.requests.clear();
        return path;
    }
    // One flag per beat, in stored order, so two snapshots can be compared as a whole. With four
    // beats to a bar, 1000 1000 becomes 0001 0001 when the downbeats move one beat to the left.
    std::vector<bool> downbeats() const {
        std::vector<bool> flags;
        for (const auto& beat : storage().beatEntries()) flags.push_back(beat->isDownbeat());
        return flags;
    }
    // Sums over all notes, so a step can tell that the selected notes moved up or down without
    // knowing which of them had another string to move to.
    int fretSum() const {
        int sum = 0;
        for (const auto& note : storage().noteEntries()) sum += note->fretSelection();
        return sum;
    }
};

// One entry of the walk. The loop in the test runs setUp, then asks `enabled`, then validates the
// item, and then calls chooseAndCheck if the item is enabled. An empty function means there is
// nothing to do or, for `enabled`, yes.
struct Step {
    // The command is turned into its action string to find the menu item. A negative tag accepts
    // any item with that action; a tag of 0 or more must match as well.
    Command command;
    long tag = -1; // the Count-In items
    // Whether the item is enabled now (default: yes); `why` names the
    // command's reason when it is not.
    std::function<bool(Walk&)> enabled;
    const char* why = "";
    // Runs before `enabled` is asked and before validation, so it can create the very state that
    // the item's enabling depends on.
    std::function<void(Walk&)> setUp;
    // Left empty for an item that is expected to be disabled, as there is nothing to choose.
    std::function<void(Walk&)> chooseAndCheck;
};

// A step whose command moves the playhead from the middle of the song.
Step moves(Command command, int direction) {
    // Each of these steps starts from the middle again, so they do not depend on one another.
    // Direction -1 expects an earlier frame and +1 a later one; how far the playhead went is not
    // checked.
    return {command, -1, {}, "", [](Walk& w) { w.seek(w.middle()); },
            [direction](Walk& w) {
                w.trigger();
                const int64_t frame = w.control().currentFrame();
                if (direction < 0) EXPECT_LT(frame, w.middle()) << w.item->title();
                else EXPECT_GT(frame, w.middle()) << w.item->title();
            }};
}

// A step whose command changes a number the document or playback keeps.
Step changes(Command command, std::function<double(Walk&)> read, double expected) {
    // There is no setUp, so the step starts from whatever the previous ones left. Pairs in the
    // walk rely on that: zoomIn ends at 0.45 and zoomOut is then expected to reach 0.4. Counts and
    // modes are read as doubles to share this one form.
    return {command, -1, {}, "", {}, [read, expected](Walk& w) {
                w.trigger();
                EXPECT_NEAR(read(w), expected, 1e-6) << w.item->title();
            }};
}

// A step whose command flips a switch.
Step flips(Command command, std::function<bool(Walk&)> read) {
    // Compares before and after and does not assume a starting value. The switch is not put back,
    // so later steps run with it flipped.
    return {command, -1, {}, "", {}, [read](Walk& w) {
                const bool before = read(w);
                w.trigger();
                EXPECT_NE(read(w), before) << w.item->title();
            }};
}

Step disabled(Command command, const char* why, std::function<bool(Walk&)> enabled = {}) {
    // An empty `enabled` would mean "enabled" to the loop, so it is replaced here by a function
    // that answers no. chooseAndCheck stays empty.
    return {command, -1, enabled ? std::move(enabled) : [](Walk&) { return false; }, why, {}, {}};
}

// The metronome and the count-in click at the note level: switching either
// on while the notes are silent asks once ("Silent Metronome"); the walk
// answers "Leave Silent". Otherwise nothing is asked.
void answerSilentMetronome(Walk& w) {
    // Count-in mode 0 means no count-in. Either kind of click is enough for the question, and the
    // notes count as silent at volume 0.
    const bool clicks = w.info().isMetronomeEnabled() || w.document->metronomeInfoManager()->countInMode() != 0;
    const bool silent = w.info().noteEntryPlaybackVolume() <= 0;
    // Checks both ways: a missing warning fails, and so does a warning when the notes can be heard
    // or nothing clicks.
    ASSERT_EQ(w.alerts.requests.size(), clicks && silent ? 1u : 0u) << "the silent-metronome warning";
    if (w.alerts.requests.empty()) return;
    EXPECT_EQ(w.alerts.requests[0].alert.messageText, "Silent Metronome");
    // The second button is the one that leaves the notes silent, which the volume check below
    // confirms.
    w.alerts.respond(ui::kAlertSecondButtonReturn);
    EXPECT_LE(w.info().noteEntryPlaybackVolume(), 0) << "left silent";
}

// A Count-In item: the count-in mode becomes its tag, and it is checked.
Step countIn(long mode) {
    // The Count-In items share one action and are told apart by tag, so the mode serves both as
    // the tag to look for and as the value expected afterwards.
    return {Command::setCountInMode, mode, {}, "", {}, [mode](Walk& w) {
                w.trigger();
                EXPECT_EQ(w.document->metronomeInfoManager()->countInMode(), mode);
                answerSilentMetronome(w);
                // Choosing the item changes the mode; its check mark follows on the next
                // validation.
                w.validate(*w.item);
                EXPECT_EQ(w.item->state(), ui::ControlStateValue::On);
            }};
}

// Opens a go-to sheet, types `text` and confirms.
void answerGoToSheet(Walk& w, const QString& text) {
    w.trigger();
    QDialog* sheet = nullptr;
    // The wait itself stores the sheet it finds. The sheet may appear only after trigger() has
    // returned, so looking once would not be enough.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = visibleChild<QDialog>(w.c.window())) != nullptr; }, orvo::test::kHangGuardMs))
        << w.item->title() << " shows its sheet";
    auto* field = sheet->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    field->setText(text);
    // Clicks the default button rather than one with a given label, as pressing Return in the
    // sheet would.
    for (auto* button : sheet->findChildren<QPushButton*>())
        if (button->isDefault()) QTest::mouseClick(button, Qt::LeftButton);
    // The sheet has to be gone before the next step, because visibleChild would otherwise find
    // this one again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }, orvo::test::kHangGuardMs));
}

// The steps run in this order on one song and share its state, so many depend on earlier ones:
// Stop needs the playing song that Play leaves, Redo needs Undo, the fret steps need the selected
// notes, Share needs a saved file. Inserting or moving a step can break those that follow it.
std::vector<Step> theWalk() {
    using C = Command;
    const auto speed = [](Walk& w) { return w.info().playbackSpeed(); };
    const auto pitch = [](Walk& w) { return w.info().pitchAdjustment(); };
    std::vector<Step> steps{
        // ---- Orvo
        {C::checkForUpdates, -1, {}, "", {}, [](Walk& w) {
             w.trigger(); // no feed address is configured: the user is told the check failed
             // The box may be a sheet inside the song window or a window of its own, so the search
             // covers all widgets and not just the top-level ones.
             QMessageBox* box = nullptr;
             ASSERT_TRUE(QTest::qWaitFor([&] {
                 for (QWidget* widget : QApplication::allWidgets())
                     if (auto* b = qobject_cast<QMessageBox*>(widget); b && b->isVisible()) box = b;
                 return box != nullptr;
             }, orvo::test::kHangGuardMs));
             box->close();
         }},
        // ---- View
        {C::showTabbingMode, -1, {}, "", {}, [](Walk& w) {
             // View mode 1 is checked here and mode 0 by the practice mode step that follows,
             // which also returns the song to that mode.
             w.trigger();
             EXPECT_EQ(w.document->songViewMode(), 1);
             w.validate(*w.item);
             EXPECT_EQ(w.item->state(), ui::ControlStateValue::On);
         }},
        changes(C::showPracticeMode, [](Walk& w) { return double(w.document->songViewMode()); }, 0),
        {C::zoomIn, -1, {}, "", [](Walk& w) { w.document->setZoomLevel(0.4); }, [](Walk& w) {
             w.trigger();
             EXPECT_NEAR(w.document->zoomLevel(), 0.45, 1e-6);
         }},
        changes(C::zoomOut, [](Walk& w) { return w.document->zoomLevel(); }, 0.4),
        {C::zoomToFitLoop, -1, {}, "", [](Walk& w) { w.document->setZoomLevel(0); }, [](Walk& w) {
             w.trigger();
             EXPECT_GT(w.document->zoomLevel(), 0) << "zoomed to the two-second loop";
         }},
        {C::increaseSpectrogramIntensity, -1, {}, "", [](Walk& w) { w.document->setIntensity(0.5); }, [](Walk& w) {
             w.trigger();
             EXPECT_NEAR(w.document->intensity(), 0.6, 1e-6);
         }},
        changes(C::decreaseSpectrogramIntensity, [](Walk& w) { return w.document->intensity(); }, 0.5),
        flips(C::toggleLeftHandedChordDisplay, [](Walk& w) { return w.document->leftHandedChords(); }),
        flips(C::toggleHUDTimeDisplay, [](Walk& w) { return w.c.hudViewController()->displayType() == 1; }),
        flips(C::toggleEffects, [](Walk& w) { return w.document->effectsVisible(); }),
        {C::toggleTouchBarCustomizationPalette, -1, {}, "", {}, [](Walk& w) {
             w.trigger();
             QDialog* palette = nullptr;
             // The palette opens as a sheet of the song window. It is closed again, so the go-to
             // steps do not mistake it for their own sheet.
             ASSERT_TRUE(QTest::qWaitFor([&] { return (palette = visibleChild<QDialog>(w.c.window())) != nullptr; }, orvo::test::kHangGuardMs));
             palette->close();
         }},
        // ---- Control: transport
        {C::playPause, -1, {}, "", [](Walk& w) { w.seek(w.middle()); }, [](Walk& w) {
             w.trigger();
             EXPECT_TRUE(QTest::qWaitFor([&] { return w.info().isPlaying(); }, orvo::test::kHangGuardMs));
             // Validated a second time because the title depends on whether the song plays now.
             w.validate(*w.item);
             EXPECT_EQ(w.item->title(), "Pause") << "the item names what it will do";
         }},
        {C::stopPlayback, -1, {}, "", {}, [](Walk& w) {
             w.trigger();
             EXPECT_TRUE(QTest::qWaitFor([&] { return !w.info().isPlaying(); }, orvo::test::kHangGuardMs));
         }},
        {C::playFromPreviousMarker, -1, {}, "", [](Walk& w) { w.seek(w.middle()); }, [](Walk& w) {
             w.trigger();
             // The frame is read after playback has begun, so the previous marker must lie far
             // enough before the middle for the playhead not to have passed it by then.
             EXPECT_TRUE(QTest::qWaitFor([&] { return w.info().isPlaying(); }, orvo::test::kHangGuardMs));
             EXPECT_LT(w.control().currentFrame(), w.middle());
             w.stop();
         }},
        // ---- navigation
        {C::jumpToBeginning, -1, {}, "", [](Walk& w) { w.seek(w.middle()); }, [](Walk& w) {
             w.trigger();
             EXPECT_EQ(w.control().currentFrame(), 0);
         }},
        moves(C::jumpToEnd, +1), moves(C::rewind, -1), moves(C::fastForward, +1),
        moves(C::jumpToPreviousMarker, -1), moves(C::jumpToNextMarker, +1),
        moves(C::jumpToPreviousHighLevelMarker, -1), moves(C::jumpToNextHighLevelMarker, +1),
        moves(C::jumpToPreviousRegion, -1), moves(C::jumpToNextRegion, +1),
        moves(C::jumpToPreviousBeat, -1), moves(C::jumpToNextBeat, +1),
        moves(C::moveBackwardFinely, -1), moves(C::moveForwardFinely, +1),
        {C::gotoBeat, -1, {}, "", {}, [](Walk& w) {
             // The text is bar and beat counted from 1, while the bar index counts from 0.
             answerGoToSheet(w, QStringLiteral("3.1"));
             EXPECT_EQ(w.control().barBeatIndex().bar, 2u) << "bar 3 is index 2";
         }},
        {C::gotoTime, -1, {}, "", {}, [](Walk& w) {
             answerGoToSheet(w, QStringLiteral("10"));
             // The sheet takes seconds and currentTime() gives milliseconds: 10 becomes 10000,
             // with 50 ms allowed for rounding to a frame.
             EXPECT_NEAR(w.info().currentTime(), 10000, 50);
         }},
        // ---- loops (a two-second loop is active)
        {C::loop, -1, {}, "", [](Walk& w) { w.seek(0); }, [](Walk& w) {
             w.trigger();
             EXPECT_TRUE(QTest::qWaitFor([&] { return w.info().isPlaying() && w.info().isLooping(); }, orvo::test::kHangGuardMs));
             w.stop();
         }},
        {C::loopFromBeginning, -1, {}, "", [](Walk& w) { w.seek(0); }, [](Walk& w) {
             w.trigger();
             EXPECT_TRUE(QTest::qWaitFor([&] { return w.info().isPlaying() && w.info().isLooping(); }, orvo::test::kHangGuardMs));
             w.stop();
         }},
        {C::loopSong, -1, {}, "", {}, [](Walk& w) {
             w.trigger();
             EXPECT_TRUE(QTest::qWaitFor([&] { return w.info().isPlaying() && w.info().isLooping(); }, orvo::test::kHangGuardMs));
             // Playing and looping would also be true for the two-second loop. The length shows
             // that the loop now spans the whole song.
             EXPECT_EQ(w.info().loopRange().length, w.total());
             w.stop();
         }},
        {C::createLoopBetweenAdjacentMarkers, -1, {}, "", [](Walk& w) {
             w.seek(w.middle());
             // A loop of 1000 frames at frame 1000 that no pair of markers would plausibly give,
             // so any other range afterwards shows that the command set a new one.
             w.info().setLoopRange({1000, 1000});
         }, [](Walk& w) {
             w.trigger();
             EXPECT_NE(w.info().loopRange(), (PlaybackFrameRange{1000, 1000}));
         }},
        {C::extendLoopToPreviousMarker, -1, {}, "", [](Walk& w) { w.info().setLoopRange({static_cast<uint64_t>(w.middle()), 1000}); },
         [](Walk& w) {
             w.trigger();
             // The loop was set to begin at the middle, so an earlier start means that the left
             // edge moved.
             EXPECT_LT(w.info().loopRange().location, w.middle());
         }},
        {C::extendLoopToNextMarker, -1, {}, "", [](Walk& w) { w.info().setLoopRange({static_cast<uint64_t>(w.middle()), 1000}); },
         [](Walk& w) {
             w.trigger();
             // The old end was the middle plus 1000 frames. Location plus length gives the new
             // end, which must lie beyond it.
             EXPECT_GT(w.info().loopRange().location + w.info().loopRange().length, w.middle() + 1000);
         }},
        {C::clearLoop, -1, {}, "", {}, [](Walk& w) {
             w.trigger();
             // No loop is left after this; the toggle step below flips the loop switch, which is a
             // setting separate from the range.
             EXPECT_FALSE(w.document->isLoopValid());
         }},
        flips(C::toggleLoop, [](Walk& w) { return w.info().isLoopEnabled(); }),
        // ---- speed and pitch
        changes(C::increaseSpeed, speed, 1.5), changes(C::decreaseSpeed, speed, 1.0),
        changes(C::increaseSpeedFinely, speed, 1.01), changes(C::decreaseSpeedFinely, speed, 1.0),
        changes(C::increasePitch, pitch, 1), changes(C::decreasePitch, pitch, 0),
        changes(C::increasePitchFinely, pitch, 0.01), changes(C::decreasePitchFinely, pitch, 0),
        changes(C::increasePitchByOneOctave, pitch, 12), changes(C::decreasePitchByOneOctave, pitch, 0),
        {C::resetPitch, -1, {}, "", [](Walk& w) { w.document->increasePitch(); }, [](Walk& w) {
             w.trigger();
             EXPECT_EQ(w.info().pitchAdjustment(), 0);
         }},
        // ---- metronome, count-in, cursor
        {C::toggleMetronome, -1, {}, "", {}, [](Walk& w) {
             const bool before = w.info().isMetronomeEnabled();
             w.trigger();
             EXPECT_NE(w.info().isMetronomeEnabled(), before);
             // Comes after the switch was checked, since whether a question is due depends on the
             // state the metronome has now.
             answerSilentMetronome(w);
         }},
        countIn(2), countIn(1), countIn(0),
        flips(C::toggleAudioFreezer, [](Walk& w) { return w.control().isAudioFreezerEnabled(); }),
        flips(C::toggleTranscriptionCursor,
              [](Walk& w) { return w.document->transcriptionCursorControl()->isTranscriptionCursorEnabled(); }),
        {C::setTranscriptionCursorToCurrentFrame, -1, {}, "", [](Walk& w) { w.seek(w.middle()); }, [](Walk& w) {
             w.trigger();
             // Exact equality works because the song is stopped and both sides use the same
             // integer middle().
             EXPECT_EQ(w.document->transcriptionCursorControl()->transcriptionCursorFrame(), w.middle());
         }},
        // ---- volume (both start at full volume: down first)
        {C::increaseMusicVolume, -1, [](Walk&) { return false; }, "the music plays at full volume",
         [](Walk& w) { w.control().setPlaybackVolume(1); }, {}},
        changes(C::decreaseMusicVolume, [](Walk& w) { return w.info().playbackVolume(); }, 0.9375),
        changes(C::toggleMuteMusic, [](Walk& w) { return w.info().playbackVolume(); }, 0),
        changes(C::increaseMusicVolume, [](Walk& w) { return w.info().playbackVolume(); }, 1.0),
        {C::increaseNoteVolume, -1, [](Walk&) { return false; }, "the notes play at full volume",
         [](Walk& w) { w.control().setNoteEntryPlaybackVolume(1); }, {}},
        changes(C::decreaseNoteVolume, [](Walk& w) { return w.info().noteEntryPlaybackVolume(); }, 0.9375),
        changes(C::toggleMuteNotes, [](Walk& w) { return w.info().noteEntryPlaybackVolume(); }, 0),
        changes(C::toggleMuteNotes, [](Walk& w) { return w.info().noteEntryPlaybackVolume(); }, 0.9375),
        changes(C::increaseNoteVolume, [](Walk& w) { return w.info().noteEntryPlaybackVolume(); }, 1.0),
        // ---- markers, each at its own place
        {C::dropMarker, -1, {}, "", [](Walk& w) { w.seek(w.total() / 5); }, [](Walk& w) {
             w.trigger();
             EXPECT_EQ(w.document->allMarkers(), std::vector<int64_t>{w.total() / 5});
         }},
        changes(C::dropGenericMarker, [](Walk& w) { return double(w.document->genericMarkers().size()); }, 1),
        changes(C::dropVerseMarker, [](Walk& w) { return double(w.document->verseMarkers().size()); }, 1),
        changes(C::dropChorusMarker, [](Walk& w) { return double(w.document->chorusMarkers().size()); }, 1),
        changes(C::dropBridgeMarker, [](Walk& w) { return double(w.document->bridgeMarkers().size()); }, 1),
        {C::dropChordMarker, -1, {}, "", [](Walk& w) { w.seek(w.total() / 3); }, [](Walk& w) {
             w.trigger();
             const auto chords = w.storage().chordEntriesInRange({uint64_t(w.total() / 3), 1});
             EXPECT_FALSE(chords.empty()) << "a chord where the playhead is";
         }},
        // ---- beats and chords
        {C::performChordDetection, -1, {}, "", {}, [](Walk& w) {
             // A copy taken before triggering, to compare with what the detector delivers later.
             const auto before = w.storage().chordEntries();
             w.trigger();
             ASSERT_FALSE(w.alerts.requests.empty()) << "existing chords: the warning";
             ASSERT_EQ(w.alerts.requests.size(), 1u) << "existing chords: the warning";
             EXPECT_EQ(w.alerts.requests[0].alert.messageText, "Replace existing chords?");
             // The first button agrees to the replacement. Detection starts after the answer and
             // runs on, so the result has to be waited for.
             w.alerts.respond(ui::kAlertFirstButtonReturn);
             // Emptied by hand so that a later check of the number of alerts starts from none.
             w.alerts.requests.clear();
             ASSERT_TRUE(QTest::qWaitFor([&] {
                 const auto after = w.storage().chordEntries();
                 // The new result can have as many chords as the old one, so a different first
                 // entry also counts as a change. The list may be empty while detection runs,
                 // which is not yet a result.
                 return !after.empty() && (after.size() != before.size() || after.front() != before.front());
             }, orvo::test::kHangGuardMs)) << "the chords are detected again";
         }},
        {C::shiftDownbeatLeft, -1, {}, "", {}, [](Walk& w) {
             // The whole pattern is compared because a shift can leave the number of downbeats as
             // it was.
             const auto before = w.downbeats();
             w.trigger();
             EXPECT_NE(w.downbeats(), before);
         }},
        {C::shiftDownbeatRight, -1, {}, "", {}, [](Walk& w) {
             const auto before = w.downbeats();
             w.trigger();
             EXPECT_NE(w.downbeats(), before);
         }},
        {C::setDownbeatLocation, -1, {}, "", [](Walk& w) {
             // On a beat that is not a downbeat.
             for (const auto& beat : w.storage().beatEntries())
                 if (!beat->isDownbeat() && beat->location() > 0) return w.seek(int64_t(beat->location()));
         }, [](Walk& w) {
             const auto before = w.downbeats();
             w.trigger();
             EXPECT_NE(w.downbeats(), before);
         }},
        // ---- Notes (after the chords were detected again)
        {C::createChordNoteEntries, -1, {}, "", {}, [](Walk& w) {
             w.trigger(); // the notes are worked out in the background
             EXPECT_TRUE(QTest::qWaitFor([&] { return w.storage().noteEntries().size() > 2; }, orvo::test::kHangGuardMs))
                 << "notes from the chords";
         }},
        {C::selectAllNoteEntries, -1, {}, "", {}, [](Walk& w) {
             // The selection made here is used by the two fret steps that follow and is dropped by
             // the step after them.
             w.trigger();
             EXPECT_EQ(w.document->selectedNoteEntries().size(), w.storage().noteEntries().size());
         }},
        {C::increaseSelectedNotesFretSelection, -1, {}, "", {}, [](Walk& w) {
             // Selected notes with no further string may stay where they are; one that moves is
             // enough to raise the sum.
             const int before = w.fretSum();
             w.trigger();
             EXPECT_GT(w.fretSum(), before) << "a note moved to its next string";
         }},
        {C::decreaseSelectedNotesFretSelection, -1, {}, "", {}, [](Walk& w) {
             const int before = w.fretSum();
             w.trigger();
             EXPECT_LT(w.fretSum(), before);
         }},
        {C::clearNoteEntrySelection, -1, {}, "", {}, [](Walk& w) {
             w.trigger();
             EXPECT_TRUE(w.document->selectedNoteEntries().empty());
         }},
        disabled(C::deleteSelectedNoteEntries, "no note is selected"),
        // ---- Edit
        {C::undo, -1, {}, "", [](Walk& w) {
             // One seventh of the song is a place no earlier step used for a marker, so the drop
             // really adds one.
             w.seek(w.total() / 7); // a marker of its own to take back
             w.document->dropMarker();
         }, [](Walk& w) {
             // rfind from position 0 asks whether the title begins with the word; what follows it
             // names the edit and is not checked.
             EXPECT_EQ(w.item->title().rfind("Undo", 0), 0u);
             const auto markers = w.document->allMarkers().size();
             w.trigger();
             EXPECT_EQ(w.document->allMarkers().size(), markers - 1);
         }},
        {C::redo, -1, {}, "", {}, [](Walk& w) {
             // Needs the Undo step directly before it: a new edit in between would leave nothing
             // to redo.
             EXPECT_EQ(w.item->title().rfind("Redo", 0), 0u);
             const auto markers = w.document->allMarkers().size();
             w.trigger();
             EXPECT_EQ(w.document->allMarkers().size(), markers + 1);
         }},
        disabled(C::deleteSelection, "no lane has the focus (the focused-lane step below deletes)"),
        {C::selectAll, -1, {}, "", {}, [](Walk& w) {
             w.trigger(); // without a focused lane: the whole song becomes the loop
             EXPECT_EQ(w.info().loopRange(), (PlaybackFrameRange{0, static_cast<uint64_t>(w.total())}));
         }},
        // ---- File
        {C::openDocument, -1, {}, "", {}, [](Walk& w) {
             w.trigger(); // the Open dialog comes up over the song window until it is cancelled
             QFileDialog* dialog = nullptr;
             ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = visibleTopLevel<QFileDialog>()) != nullptr; }, orvo::test::kHangGuardMs))
                 << "the Open dialog is shown";
             EXPECT_TRUE(dialog->nameFilters().join(' ').contains(QStringLiteral("*.wav"))) << "it offers songs";
             // A QPointer turns null when its object is deleted, so the wait below shows that the
             // dialog was destroyed and not merely hidden.
             QPointer<QFileDialog> gone = dialog;
             dialog->reject();
             EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, orvo::test::kHangGuardMs)) << "a cancelled dialog goes away";
             EXPECT_EQ(w.application.documentController().documents().size(), 1u) << "nothing opened";
         }},
        {C::clearRecentDocuments, -1, {}, "", {}, [](Walk& w) {
             // Has to come before the save steps. The Open Recent part later expects
             // menu-song.orvo in the list, and clearing after the save would remove it.
             w.trigger();
             EXPECT_TRUE(w.application.documentController().recentDocumentURLs().empty());
         }},
        {C::saveDocument, -1, {}, "", {}, [](Walk& w) {
             w.trigger();
             // The name is given without an extension, so the package is expected at that path
             // with .orvo added.
             const auto path = w.answerSave("menu-song");
             EXPECT_TRUE(std::filesystem::is_directory(path.string() + ".orvo")) << "the package is written";
         }},
        {C::saveDocumentAs, -1, {}, "", {}, [](Walk& w) {
             w.trigger();
             // Here the extension is already in the name and must not be added twice. The document
             // now belongs to menu-copy.orvo, which leaves menu-song.orvo free to be opened as a
             // second document later.
             const auto path = w.answerSave("menu-copy.orvo");
             EXPECT_TRUE(std::filesystem::is_directory(path));
             EXPECT_EQ(w.document->fileURL(), path);
         }},
        {C::exportSong, -1, {}, "", {}, [](Walk& w) {
             w.trigger();
             const auto path = w.answerSave("menu-export.m4a");
             EXPECT_TRUE(QTest::qWaitFor([&] {
                 // Both conditions matter: the file can exist while it is still being written, and
                 // the sheet stays until the work is done.
                 return std::filesystem::exists(path) && !visibleChild<QDialog>(w.c.window());
             }, orvo::test::kHangGuardMs)) << "the song is written and its progress sheet gone";
         }},
        {C::exportRegion, -1, {}, "", [](Walk& w) {
             auto region = w.storage().newMarkerRegionEntry();
             // Starts at a quarter of the song and is one second long, as its length equals the
             // sample rate. Making it active replaces the two-second loop as the active region.
             region->setRange({uint64_t(w.total() / 4), uint64_t(w.info().sampleRate())});
             w.storage().addRegionEntry(region);
             w.document->regionInfoManager()->setActiveRegion(region);
         }, [](Walk& w) {
             w.trigger();
             const auto path = w.answerSave("menu-region.m4a");
             EXPECT_TRUE(QTest::qWaitFor([&] {
                 return std::filesystem::exists(path) && !visibleChild<QDialog>(w.c.window());
             }, orvo::test::kHangGuardMs)) << "the region is written";
         }},
        {C::exportNoteEntries, -1, {}, "", {}, [](Walk& w) {
             // The title names both kinds because the song has notes and chords at this point in
             // the walk.
             EXPECT_EQ(w.item->title(), "Export Notes and Chords...");
             w.trigger();
             const auto path = w.answerSave("menu-notes.mid");
             EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(path); }, orvo::test::kHangGuardMs));
         }},
        {C::shareMenuItemAction, -1, {}, "", {}, [](Walk& w) {
             const auto& services = w.item->submenu()->items();
             // The share item is tested through its submenu: entry 0 shows the folder and entry 1
             // copies the path. Both need a file URL, so the song must have been saved before.
             ASSERT_EQ(services.size(), 2u);
             services[1]->qAction()->trigger();
             EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), w.document->fileURL()->string());
             services[0]->qAction()->trigger(); // the file manager shows the package's folder
             const QString folder = QString::fromStdString(w.document->fileURL()->parent_path().string());
             ASSERT_FALSE(w.urls.opened.empty());
             EXPECT_EQ(w.urls.opened.back(), QUrl::fromLocalFile(folder).toString().toStdString());
         }},
        disabled(C::runPageLayout, "songs are not printed"),
        disabled(C::printDocument, "songs are not printed"),
        // ---- Help (the product's pages may not be known yet)
        {C::openKnowledgeBase, -1, [](Walk& w) { return w.application.appController().productSettings().helpPageURL().has_value(); },
         "the help page's address is not known", {}, [](Walk& w) {
             w.trigger();
             EXPECT_EQ(w.urls.opened.back(), *w.application.appController().productSettings().helpPageURL());
         }},
        {C::openNewsletter, -1, [](Walk& w) { return w.application.appController().productSettings().newsletterPageURL().has_value(); },
         "the newsletter's address is not known", {}, [](Walk& w) {
             w.trigger();
             EXPECT_EQ(w.urls.opened.back(), *w.application.appController().productSettings().newsletterPageURL());
         }},
        {C::sendFeedback, -1, [](Walk& w) { return w.application.appController().productSettings().supportMailbox().has_value(); },
         "the support mailbox is not known", {}, [](Walk& w) {
             w.trigger();
             EXPECT_EQ(w.urls.opened.back().rfind("mailto:", 0), 0u);
         }},
        {C::showIntroWindow, -1, {}, "", {}, [](Walk& w) {
             w.trigger();
             auto* intro = w.application.appController().introWindowController();
             ASSERT_TRUE(intro);
             EXPECT_TRUE(QTest::qWaitFor([&] { return intro->isWindowVisible(); }, orvo::test::kHangGuardMs));
             // Closed again so that it does not stay in front of the song window in the later
             // parts.
             intro->closeWindow();
         }},
    };
    return steps;
}

// One long test, since the program is started once and its parts build on each other: the walk,
// Open Recent, note strings, the focused lane, learned keys, scripts, pictures, and finally Close
// and Quit. A failed ASSERT ends the lambda, and the guards in it then clean up and end the
// program.
TEST(MainMenuEndToEnd, EveryItemReachesItsCommandInTheSongWindow) {
    test::TempDir home{"orvo-menu"};
    test::useFreshConfiguration(home);
    // Three chords over a steady beat: beats, downbeats and chords to work on.
    const auto band = test::BandPattern(120, 4, 30, 44100);
    const auto song = home.path / "song.wav";
    ASSERT_TRUE(test::WriteWav(song.string(), {band.samples, band.samples}, band.sampleRate));

    // Starts capturing before the program runs, so lines from launch to shutdown can be checked
    // after it has ended.
    LogCapture log(false);
    // Lives outside the lambda because it is read twice: by the guard as the lambda ends, and
    // after the program has returned.
    bool quitFromTheMenu = false;
    const int status = test::runOrvoWithSong(song.string(), [&](OrvoApplication& application) {
        // Declared first and so destroyed last, after the presenters and the key window are
        // restored. If the lambda ends early through an ASSERT, this ends the event loop;
        // otherwise the test would hang.
        struct Quit {
            bool& fromMenu;
            ~Quit() {
                if (!fromMenu) QCoreApplication::quit();
            }
        } quit{quitFromTheMenu};
        OrvoDocumentWindowController* c = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (c = shownDocumentWindow()) != nullptr; }, orvo::test::kHangGuardMs)) << "a window";
        const auto& documents = application.documentController().documents();
        ASSERT_EQ(documents.size(), 1u);
        // The test shares ownership, so the song stays valid here after its window has been
        // closed.
        auto document = std::dynamic_pointer_cast<OrvoDocument>(documents.front());
        ASSERT_TRUE(document);
        // Many steps need chords and beats, and detecting chords again needs the detector. All
        // three arrive in the background after the window is shown.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return document->hasChords() && document->isChordDetectorInitialized() &&
                   !document->noteEntryStorage()->beatEntries().empty();
        }, orvo::test::kHangGuardMs)) << "the song is analysed";
        // Pins the song window as the key window, so commands are looked up there whatever window
        // has the focus on the X server.
        ui::Application::setKeyWindowOverride(c->window());
        struct Unpin {
            ~Unpin() { ui::Application::setKeyWindowOverride(nullptr); }
        } unpin;

        Walk w{application, *c, document, home.path};
        ui::SavePanelPresenter::setShared(&w.saves);
        ui::AlertPresenter::setShared(&w.alerts);
        ui::UrlOpener::setShared(&w.urls);
        // Declared after the walk and so destroyed before it: the shared presenters are reset
        // while the objects they point to still exist.
        struct Restore {
            ~Restore() {
                ui::SavePanelPresenter::setShared(nullptr);
                ui::AlertPresenter::setShared(nullptr);
                ui::UrlOpener::setShared(nullptr);
            }
        } restore;
        // A two-second loop, active.
        {
            auto region = document->noteEntryStorage()->newMarkerRegionEntry();
            // Frames 88200 to 176400, which at 44100 frames a second is from second 2 to second 4.
            region->setRange({uint64_t(2 * 44100), uint64_t(2 * 44100)});
            document->noteEntryStorage()->addRegionEntry(region);
            document->regionInfoManager()->setActiveRegion(region);
        }

        // Every row of the command table has a handler in the program.
        ui::Responder* from = c->window()->firstResponder() ? c->window()->firstResponder() : c->window();
        for (const CommandRow& row : commandTable()) {
            if (row.owner == CommandOwner::focusedView) continue; // the focused-lane step below
            EXPECT_TRUE(ui::Application::targetForAction(std::string(row.action), from))
                << row.action << " has no handler in the song window";
        }

        const auto& menu = application.appController().menu();
        std::vector<std::shared_ptr<ui::MenuItem>> items;
        // Collected once, before any menu opens. Items that a menu builds later, such as recent
        // songs and string positions, are not in the list and need no step of their own.
        collectItems(*menu.mainMenu, items);
        // A set, because several steps may reach the same item: the volume items, for example, are
        // first checked and later chosen.
        std::set<ui::MenuItem*> walked;
        // U+2318 is the sign for the Command key on Mac keyboards and must not show up in a title
        // here.
        for (auto& item : items)
            EXPECT_EQ(item->title().find("\u2318"), std::string::npos) << item->title();
        for (Step& step : theWalk()) {
            const std::string action = actionOf(step.command);
            ui::MenuItem* item = nullptr;
            // The search does not stop at the first hit, so with several matches the last one is
            // used.
            for (auto& candidate : items)
                if (candidate->action() == action && (step.tag < 0 || candidate->tag() == step.tag)) item = candidate.get();
            ASSERT_TRUE(item) << action << " has no item in the main menu";
            SCOPED_TRACE(item->title() + " (" + action + ")");
            walked.insert(item);
            w.item = item;
            // The order matters: setUp changes the state, the expectation is worked out from that
            // state, and the validation is compared with it.
            if (step.setUp) step.setUp(w);
            const bool expected = step.enabled ? step.enabled(w) : true;
            EXPECT_EQ(w.validate(*item), expected) << (expected ? "should be enabled" : step.why);
            // An item that should be enabled but is not has already failed above. It is not
            // chosen, which spares the step's long waits for an effect that cannot come.
            if (expected && item->isEnabled() && step.chooseAndCheck) step.chooseAndCheck(w);
            // The user's event ends: what it changed is one undoable step.
            document->undoManager().endGroupingForEvent();
        }

        // Open Recent lists the packages saved above as it opens; choosing
        // one opens it in a window of its own, and that song closes again.
        {
            const auto& recent = menu.openRecentMenu;
            ASSERT_TRUE(recent);
            // No user opens the menu here, so the signal that fills it is sent by hand.
            Q_EMIT recent->qMenu()->aboutToShow();
            std::shared_ptr<ui::MenuItem> saved;
            for (const auto& item : recent->items())
                if (item->action() == actionOf(Command::openRecentDocument) && item->title() == "menu-song.orvo") saved = item;
            ASSERT_TRUE(saved) << "the song saved as menu-song.orvo is listed";
            ASSERT_TRUE(recent->validateItem(*saved));
            saved->qAction()->trigger();
            OrvoDocumentWindowController* other = nullptr;
            // The song window is passed in to be left out, so the wait ends only when a different
            // one is shown.
            ASSERT_TRUE(QTest::qWaitFor([&] { return (other = shownDocumentWindow(c)) != nullptr; }, orvo::test::kHangGuardMs))
                << "the recent song's window";
            ASSERT_EQ(application.documentController().documents().size(), 2u);
            DocumentPtr opened;
            for (const auto& d : application.documentController().documents())
                if (d != document) opened = d;
            EXPECT_EQ(opened->fileURL(), home.path / "menu-song.orvo");
            // Empty until the callback has run, which tells "not answered yet" from "answered no".
            // The callback refers to this local, so the test waits for it before going on.
            std::optional<bool> closed;
            opened->performClose([&](bool done) { closed = done; });
            EXPECT_TRUE(QTest::qWaitFor([&] { return closed.has_value(); }, orvo::test::kHangGuardMs));
            EXPECT_EQ(closed, true) << "a song merely opened closes without a question";
            ASSERT_EQ(application.documentController().documents().size(), 1u);
        }

        // Alt-click on a note bar moves the note to its next string through
        // the document's fret command.
        {
            auto* lane = dynamic_cast<lanes::OrvoNoteEntryContainerView*>(
                c->spectrogramViewController()->lane(songview::LaneKind::noteLane));
            ASSERT_TRUE(lane);
            auto* bars = lane->noteEntryLayerController();
            ASSERT_TRUE(bars);
            std::optional<std::size_t> pick;
            // Tries the bars one by one. The possible positions are offered for the selected note,
            // so each bar's note is selected in turn and its playable positions are counted.
            for (std::size_t i = 0; i < bars->layers().size() && !pick; ++i) {
                document->setSelectedNoteEntries({bars->bar(i).noteEntry()});
                int playable = 0;
                for (const auto& p : document->stringPositionMenuItems()) playable += p.positionIndex ? 1 : 0;
                // With a single position Alt-click would have nowhere to move the note.
                if (playable >= 2) pick = i;
            }
            ASSERT_TRUE(pick) << "a note bar playable on two strings";
            // The search left a note selected. It is cleared so that the one selected note found
            // after the click comes from the click.
            document->setSelectedNoteEntries({});
            const auto note = bars->bar(*pick).noteEntry();
            const ui::Rect frame = bars->bar(*pick).frame();
            const ui::Rect b = lane->bounds();
            // The lane measures upwards from the bottom and Qt downwards from the top. The bar's
            // centre is made relative to the visible bounds, then y is flipped: in a lane 200 high
            // with bounds starting at 0, a centre at 50 is clicked at y 150.
            const QPoint press(int((frame.minX() + frame.maxX()) / 2 - b.minX()), int(lane->height() - ((frame.minY() + frame.maxY()) / 2 - b.minY())));
            QTest::mouseClick(lane, Qt::LeftButton, Qt::AltModifier, press);
            ASSERT_EQ(document->selectedNoteEntries().size(), 1u);
            const auto changed = document->selectedNoteEntries().front();
            // The note picked before the click is compared with the one selected after it, so this
            // expects the command to put a new entry in place of the old one and to keep its
            // location.
            EXPECT_EQ(changed->location(), note->location());
            EXPECT_NE(changed->fretSelection(), note->fretSelection()) << "Alt-click changed the note's string";
        }

        // The string and fret positions of one selected note, made as the
        // Notes menu opens; a choice sets the note's position.
        {
            OrvoNoteEntryPtr note;
            for (const auto& n : document->noteEntryStorage()->noteEntries()) {
                document->setSelectedNoteEntries({n});
                int playable = 0;
                for (const auto& p : document->stringPositionMenuItems()) playable += p.positionIndex ? 1 : 0;
                if (playable >= 2) {
                    note = n;
                    // Leaving the loop here also leaves this note selected, and the menu opened
                    // below is built for that selection.
                    break;
                }
            }
            ASSERT_TRUE(note) << "a note playable on two strings";
            Q_EMIT menu.notesMenu->qMenu()->aboutToShow();
            const auto& positions = menu.stringPositionMenu->items();
            // Strings on which the note cannot be played are listed too, but without an action,
            // which is why the search below skips items with an empty one.
            ASSERT_EQ(positions.size(), 6u) << "one item per string";
            EXPECT_TRUE(menu.stringPositionMenuItem->isEnabled());
            std::shared_ptr<ui::MenuItem> other;
            for (const auto& p : positions)
                if (!p->action().empty() && p->state() != ui::ControlStateValue::On) other = p;
            ASSERT_TRUE(other);
            const AnyValue represented = other->representedObject(); // a copy: keep it while reading it
            const auto* choice = represented.get<StringPositionChoice>();
            ASSERT_TRUE(choice);
            // Copied out before triggering, because the choice changes the note and the index is
            // needed afterwards to check it.
            const int8_t index = choice->positionIndex;
            EXPECT_TRUE(menu.stringPositionMenu->validateItem(*other));
            other->qAction()->trigger();
            ASSERT_EQ(document->selectedNoteEntries().size(), 1u);
            EXPECT_EQ(document->selectedNoteEntries().front()->fretSelection(), uint8_t(index));
            // Two notes: the title counts them, and the choice deletes both.
            const auto notes = document->noteEntryStorage()->noteEntries();
            document->setSelectedNoteEntries({notes[0], notes[1]});
            Q_EMIT menu.notesMenu->qMenu()->aboutToShow();
            // String positions are offered for a single note, so with two selected the submenu is
            // empty and its parent item disabled.
            EXPECT_TRUE(menu.stringPositionMenu->items().empty());
            EXPECT_FALSE(menu.stringPositionMenuItem->isEnabled());
            for (auto& item : items)
                if (item->action() == actionOf(Command::deleteSelectedNoteEntries)) {
                    walked.insert(item.get());
                    ASSERT_TRUE(item->menu()->validateItem(*item));
                    EXPECT_EQ(item->title(), "Delete Selected Notes");
                    item->qAction()->trigger();
                    // `notes` is a copy from before the deletion, so its size is still the old
                    // count.
                    EXPECT_EQ(document->noteEntryStorage()->noteEntries().size(), notes.size() - 2);
                }
        }

        // The focused note lane takes Select All and Delete.
        {
            auto* lane = dynamic_cast<lanes::OrvoNoteEntryContainerView*>(
                c->spectrogramViewController()->lane(songview::LaneKind::noteLane));
            ASSERT_TRUE(lane);
            // With the lane as first responder, Select All and Delete go to it first, where
            // earlier in the walk they reached the window or found no one.
            ASSERT_TRUE(c->window()->makeFirstResponder(lane));
            ASSERT_FALSE(document->noteEntryStorage()->noteEntries().empty());
            // Starts from an empty selection, so that Delete is first seen disabled and then
            // enabled by Select All.
            lane->setSelectedNoteEntries({});
            for (auto& item : items)
                if (item->action() == actionOf(Command::deleteSelection))
                    EXPECT_FALSE(item->menu()->validateItem(*item)) << "Delete needs a selection in the lane";
            for (auto& item : items) {
                if (item->action() != actionOf(Command::selectAll)) continue;
                ASSERT_TRUE(item->menu()->validateItem(*item));
                item->qAction()->trigger();
            }
            for (auto& item : items) {
                if (item->action() != actionOf(Command::deleteSelection)) continue;
                ASSERT_TRUE(item->menu()->validateItem(*item)) << "the focused lane takes Delete";
                item->qAction()->trigger();
            }
            EXPECT_TRUE(document->noteEntryStorage()->noteEntries().empty()) << "the lane deleted its selection";
            // The focus is given up again so that the commands below are not taken by the lane.
            c->window()->makeFirstResponder(nullptr);
        }

        // The learned-commands editor: one window however often it is asked for.
        QWidget* editor = nullptr;
        for (auto& item : items) {
            if (item->action() != actionOf(Command::showPlaybackCommandEditorWindow)) continue;
            walked.insert(item.get());
            ASSERT_TRUE(item->menu()->validateItem(*item));
            item->qAction()->trigger();
            OrvoPlaybackCommandEditorOutlineView* outline = nullptr;
            ASSERT_TRUE(QTest::qWaitFor([&] {
                // The editor is a window of its own, recognised by the outline inside it. Both the
                // window and the outline are kept for the steps below.
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->isVisible())
                        if (auto* found = editorOutline(top)) {
                            editor = top;
                            outline = found;
                        }
                return outline != nullptr;
            }, orvo::test::kHangGuardMs)) << "the editor opens";
            item->qAction()->trigger();
            int editors = 0;
            // Visibility is not asked for here: a second editor that exists but is hidden would
            // count as well.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (editorOutline(top)) ++editors;
            EXPECT_EQ(editors, 1) << "once per process";

            // Teach Ctrl+Alt+J for Stop; the Control menu shows it and the key stops the song.
            auto* model = dynamic_cast<OrvoPlaybackCommandEditorOutlineViewController*>(outline->model());
            ASSERT_TRUE(model);
            QModelIndex stopCell;
            // The model has two levels: groups, and the commands inside them. Column 0 of a row
            // identifies the command and column 1 is the cell that takes its key.
            for (int g = 0; g < model->rowCount() && !stopCell.isValid(); ++g)
                for (int r = 0; r < model->rowCount(model->index(g, 0)); ++r) {
                    const QModelIndex index = model->index(r, 0, model->index(g, 0));
                    if (auto command = model->commandAt(index); command && command->actionString() == "stopPlayback:")
                        stopCell = model->index(r, 1, model->index(g, 0));
                }
            ASSERT_TRUE(stopCell.isValid());
            outline->setCurrentIndex(stopCell);
            // Editing puts a field into the cell, and it can be fetched only after this call. The
            // field records the next key press as the command's key.
            outline->edit(stopCell);
            QWidget* field = outline->indexWidget(stopCell);
            ASSERT_TRUE(field);
            field->setFocus();
            QTest::keyClick(field, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
            editor->close();
        }
        for (auto& item : menu.controlMenu->items()) {
            if (item->action() != actionOf(Command::stopPlayback)) continue;
            // Refreshes the key shown on the item. Ctrl as Qt reports it corresponds to the
            // Command mask here, and Alt to the Alternate mask.
            item->menu()->validateItem(*item);
            EXPECT_EQ(item->keyEquivalent(), "j");
            EXPECT_EQ(item->keyEquivalentModifierMask(), unsigned(ui::kCommandKeyMask | ui::kAlternateKeyMask));
        }
        // The song must be playing, or the key press would have nothing to stop and the check
        // would prove nothing.
        document->playPause();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.info().isPlaying(); }, orvo::test::kHangGuardMs));
        // Closing the editor need not make the song window active, and a shortcut works only in an
        // active window.
        c->window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(c->window()));
        // Sent to the window and not to a particular widget, so the key is found as a shortcut
        // whatever has the focus inside.
        QTest::keyClick(c->window()->windowHandle(), Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.info().isPlaying(); }, orvo::test::kHangGuardMs)) << "the taught key stops the song";

        // A script sent by another program on the user's session bus plays
        // the key song, reads its transport and may not quit the program.
        {
            ASSERT_TRUE(application.isListeningForScripts()) << "the bridge listens on the session bus";
            // A second connection with its own name, so the calls travel over the bus as they
            // would from another process.
            auto client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("another-program"));
            ASSERT_TRUE(client.isConnected());
            const auto runScript = [&](const QString& text) {
                QDBusMessage call = QDBusMessage::createMethodCall(script::kScriptServiceName, script::kScriptObjectPath,
                                                                   script::kScriptInterface, script::kRunScriptMethod);
                call.setArguments({text});
                // Asynchronous because the program that must answer runs in this same process. A
                // blocking call would stop the event loop the answer depends on, while qWaitFor
                // keeps it running.
                QDBusPendingCall pending = client.asyncCall(call);
                EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, orvo::test::kHangGuardMs));
                EXPECT_EQ(pending.reply().type(), QDBusMessage::ReplyMessage) << pending.reply().errorMessage().toStdString();
            };
            // Puts the transport into a known state. Together with the speed of 1 left by the walk
            // it gives the values the script is expected to report.
            w.seek(0);
            document->resetPitch();
            runScript(QStringLiteral("Orvo.log('ran ' + Orvo.runCommand('playPause'))"));
            EXPECT_TRUE(QTest::qWaitFor([&] { return w.info().isPlaying(); }, orvo::test::kHangGuardMs)) << "the song plays";
            EXPECT_TRUE(log.contains("Script: ran true"));
            // 200 ms of playback, so that the position test of more than 0.1 in the next script is
            // sure to hold.
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.info().currentTime() > 200; }, orvo::test::kHangGuardMs));
            runScript(QStringLiteral("var t = Orvo.transport(); Orvo.log('transport ' + t.playing + ' ' + t.speed + ' ' + "
                                     "(t.position > 0.1) + ' ' + t.pitch)"));
            // In order: playing, speed 1, position past 0.1, pitch 0.
            EXPECT_TRUE(QTest::qWaitFor([&] { return log.contains("Script: transport true 1 true 0"); }, orvo::test::kHangGuardMs));
            runScript(QStringLiteral("Orvo.log('quit ' + Orvo.runCommand('terminate'))"));
            EXPECT_TRUE(QTest::qWaitFor([&] { return log.contains("Script: quit false"); }, orvo::test::kHangGuardMs))
                << "only learnable commands run";
            // The same command as before now pauses, since the song is playing.
            runScript(QStringLiteral("Orvo.runCommand('playPause')"));
            EXPECT_TRUE(QTest::qWaitFor([&] { return !w.info().isPlaying(); }, orvo::test::kHangGuardMs));
            QDBusConnection::disconnectFromBus(QStringLiteral("another-program"));
        }

        // A picture of each menu for a person to look at ("menu-Control.png").
        for (const auto& top : menu.mainMenu->items()) {
            if (!top->submenu()) continue;
            QMenu* shown = top->submenu()->qMenu();
            top->submenu()->update();
            // A menu that was never opened has no proper size yet. It is given the one it asks for
            // and then drawn into a picture without being shown.
            shown->resize(shown->sizeHint());
            shown->grab().save(QStringLiteral(ORVO_TEST_OUTPUT_DIR "/menu-%1.png").arg(QString::fromStdString(top->title())));
        }

        // Closing the window, then quitting, from the menu.
        for (auto& item : items) {
            if (item->action() != actionOf(Command::performClose)) continue;
            walked.insert(item.get());
            ASSERT_TRUE(item->menu()->validateItem(*item));
            item->qAction()->trigger();
            // Closing the last window also closes its document, which may take a few turns of the
            // event loop.
            EXPECT_TRUE(QTest::qWaitFor([&] { return application.documentController().documents().empty(); }, orvo::test::kHangGuardMs));
        }
        // The window just closed must no longer be used to look up commands, so the pin is removed
        // before Quit is validated without a song window.
        ui::Application::setKeyWindowOverride(nullptr);
        for (auto& item : items) {
            if (item->action() != actionOf(Command::terminate)) continue;
            walked.insert(item.get());
            ASSERT_TRUE(item->menu()->validateItem(*item));
            // Set before the item is chosen, so that the guard does not quit a second time when
            // the lambda ends.
            quitFromTheMenu = true;
            item->qAction()->trigger();
        }

        // Comes last because Close and Quit enter themselves above. A new menu item without a step
        // is reported here by title and action.
        for (auto& item : items)
            EXPECT_TRUE(walked.count(item.get())) << "no step for the item " << item->title() << " (" << item->action() << ")";
    });
    EXPECT_EQ(status, 0);
    // The exit status alone would not tell, since the guard's way of quitting can also end with 0.
    EXPECT_TRUE(quitFromTheMenu);
    // The update item near the start of the walk leaves this line, since no check could be made.
    EXPECT_TRUE(log.contains("Update check skipped"));
    test::expectNoErrorsButTheMachines(log);
}

} // namespace
} // namespace orvo

// The program makes its own QApplication.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
