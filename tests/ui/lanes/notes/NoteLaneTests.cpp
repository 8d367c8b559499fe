// The note lane view: presses, the context menu, keys through the window,
// focus, the label column, the silent-notes alert, geometry changes, and a
// rendering of a transcription.
#include "NoteLaneRig.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controllers/Sheets.h"
#include "platform/ui/responder/Menu.h"
#include "platform/ui/responder/Window.h"
#include "ui/songview/SongViewLanes.h"
#include "TestOutput.h"

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;
using ui::Point;

namespace {

// Checks the note lane as a view: what clicks, keys, menus, focus and a changed geometry do to its
// selection, bars, labels and drawn pixels. Input comes by the rig's scripted gestures, by Qt
// events sent to the lane, or by keys dispatched through a window. A lane shown in a window
// belongs to that window through its scroll view, so those tests clear the rig's pointers before
// the rig is destroyed. The main menu, key window, alert presenter and defaults are shared by the
// whole process and are reset when a test is done with them.
std::string textOf(const ui::AttributedText& t) { return t.string(); }

TEST(NoteLane, ShiftPressOnEmptySpaceStartsARubberBandAPlainPressDeselects) {
    NoteLaneRig rig;
    auto a = rig.addNote(1000, 2000, 20);
    rig.lane->setSelectedNoteEntries({a});
    auto g = rig.press({300, 100}, ui::kShiftKeyMask);
    g.drag({310, 120});
    // The band's layer exists only while the drag is running.
    EXPECT_NE(rig.controller().selectionLayer(), nullptr);
    g.release({310, 120});
    // The band met no bar, so the note is selected again for the plain press to clear.
    rig.lane->setSelectedNoteEntries({a});
    auto quick = rig.press({300, 100});
    EXPECT_FALSE(rig.controller().barShowing(a)->isSelected()) << "deselected at the press";
    // 0.05 seconds is too short to create a note, so the storage still holds one.
    quick.release({300, 100}, 0.05);
    EXPECT_TRUE(rig.lane->selectedNoteEntries().empty());
    EXPECT_EQ(rig.storage->noteEntries().size(), 1u);
}

TEST(NoteLane, RightClickSelectsTheBarAndShowsTheNotesMenu) {
    NoteLaneRig rig;
    auto notes = std::make_shared<ui::Menu>("Notes");
    notes->addItem("Increase Fret", "increaseSelectedNotesFretSelection:");
    auto main = std::make_shared<ui::Menu>();
    main->addItem("Notes", "")->setSubmenu(notes);
    ui::MainMenu::set(main);
    auto a = rig.addNote(1000, 2000, 20);
    auto b = rig.addNote(8000, 2000, 22);
    rig.lane->setSelectedNoteEntries({a});

    // Empty space gives no menu and leaves the selection as it was.
    EXPECT_EQ(rig.lane->menuForPoint(rig.widget({350, 250}), 0), nullptr);
    EXPECT_EQ(rig.lane->selectedNoteEntries(), (std::vector<OrvoNoteEntryPtr>{a}));

    auto menu = rig.lane->menuForPoint(rig.widget(rig.pointOfNote(8500, 22)), 0);
    // The lane hands out the main menu's own Notes submenu, not a copy, which is why its context
    // responder matters to other windows.
    EXPECT_EQ(menu, notes);
    EXPECT_EQ(menu->contextResponder(), nullptr) << "only a pop-up makes the lane the shared menu's context";
    // Clicking a bar outside the selection makes it the whole selection, and the owner is told
    // too, since the menu's commands work on the owner's notes.
    EXPECT_EQ(rig.lane->selectedNoteEntries(), (std::vector<OrvoNoteEntryPtr>{b}));
    EXPECT_EQ(rig.owner->selection, (std::vector<OrvoNoteEntryPtr>{b}));

    // With Shift the clicked bar joins the selection instead of replacing it.
    rig.lane->menuForPoint(rig.widget(rig.pointOfNote(1500, 20)), ui::kShiftKeyMask);
    EXPECT_EQ(rig.lane->selectedNoteEntries(), (std::vector<OrvoNoteEntryPtr>{a, b}));
    ui::MainMenu::set(nullptr);
}

namespace {
// A press, move or release of `button` at a widget point (y up) of the lane.
void sendMouse(lanes::OrvoNoteEntryContainerView& lane, QEvent::Type type, Point at, Qt::MouseButton button) {
    // The point has y growing upwards and Qt's grows downwards: in a lane 300 high, y 10 becomes
    // 290.
    const QPointF local(at.x, lane.height() - at.y);
    // Qt reports the buttons still down after the event, so a release has none; a move has a held
    // button but no button of its own.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, local, lane.mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : button, held, {});
    QApplication::sendEvent(&lane, &event);
}
} // namespace

// Two songs, each lane in its own window, share the main menu's Notes menu.
TEST(NoteLane, TheSharedNotesMenuFollowsTheKeyWindowOnceTheContextMenuHasClosed) {
    auto notes = std::make_shared<ui::Menu>("Notes");
    auto del = notes->addItem("Delete Selected Note", "delete:", "k");
    auto main = std::make_shared<ui::Menu>();
    main->addItem("Notes", "")->setSubmenu(notes);
    ui::MainMenu::set(main);
    NoteLaneRig songA, songB;
    // On the heap because this window is closed halfway through the test, while the other lives to
    // the end.
    auto* windowA = new ui::Window({400, 300});
    ui::Window windowB({400, 300});
    windowA->setContentView(songA.scroll);
    windowB.setContentView(songB.scroll);
    songA.addNote(8000, 2000, 22);
    auto noteB = songB.addNote(8000, 2000, 22);

    // Right-click a's note, then Escape.
    ui::Application::setKeyWindowOverride(windowA);
    sendMouse(*songA.lane, QEvent::MouseButtonPress, songA.widget(songA.pointOfNote(8500, 22)), Qt::RightButton);
    // The pop-up must not block, or sendMouse would not have returned while the menu is still
    // open.
    ASSERT_TRUE(notes->qMenu()->isVisible());
    EXPECT_EQ(notes->contextResponder(), songA.lane);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(notes->qMenu(), &escape);
    // Runs what the closing menu may have put on the main queue before the menu is used from the
    // other window.
    mainQueue().runUntilIdle();

    // In b, b's note selected: Notes ▸ Delete Selected Note deletes it.
    ui::Application::setKeyWindowOverride(&windowB);
    ASSERT_TRUE(windowB.makeFirstResponder(songB.lane));
    songB.lane->setSelectedNoteEntries({noteB});
    // The action must follow the key window's first responder. A context left over from the first
    // song would delete the wrong note or none.
    EXPECT_TRUE(del->trigger());
    EXPECT_EQ(songA.storage->noteEntries().size(), 1u) << "a's note stays";
    EXPECT_TRUE(songB.storage->noteEntries().empty());

    // Close a; a shortcut in b validates the menu without reaching a's lane.
    songA.display->lane = nullptr;
    // The window deletes the scroll view and the lane inside it, so the rig must not delete them
    // again or forward storage changes to a lane that is gone.
    songA.scroll = nullptr;
    songA.lane = nullptr;
    delete windowA;
    songB.lane->setSelectedNoteEntries({songB.addNote(12000, 2000, 24)});
    notes->update();
    EXPECT_TRUE(del->isEnabled());
    // A responder left here would point into the window just deleted.
    EXPECT_EQ(notes->contextResponder(), nullptr);

    ui::Application::setKeyWindowOverride(nullptr);
    ui::MainMenu::set(nullptr);
    // windowB is declared after the rigs and so is destroyed first, taking the scroll view with
    // it.
    songB.scroll = nullptr; // the window owns it
    songB.lane = nullptr;
}

// Edit ▸ Delete while the lane has the keyboard: enabled only with notes selected.
TEST(NoteLane, EditDeleteIsEnabledOnlyWithSelectedNotes) {
    NoteLaneRig rig;
    ui::Window window({400, 300});
    window.setContentView(rig.scroll);
    auto a = rig.addNote(1000, 2000, 20);
    rig.addNote(8000, 2000, 22);
    ui::Menu edit("Edit");
    auto del = edit.addItem("Delete", "delete:");
    ui::Application::setKeyWindowOverride(&window);
    ASSERT_TRUE(window.makeFirstResponder(rig.lane));
    // The enabled state comes from the last validation, so update() is repeated after each change
    // before it is read.
    edit.update();
    EXPECT_FALSE(del->isEnabled()) << "nothing selected";
    // The trigger reports failure when nothing can act on it, and the notes stay.
    EXPECT_FALSE(del->trigger());
    EXPECT_EQ(rig.storage->noteEntries().size(), 2u);

    rig.lane->setSelectedNoteEntries({a});
    edit.update();
    EXPECT_TRUE(del->isEnabled());
    EXPECT_TRUE(del->trigger());
    EXPECT_EQ(rig.storage->noteEntries().size(), 1u);
    edit.update();
    EXPECT_FALSE(del->isEnabled()) << "the deleted note was the selection";

    ui::Application::setKeyWindowOverride(nullptr);
    // The window is destroyed before the rig, so the display must stop pointing at the lane it
    // forwards to.
    rig.display->lane = nullptr;
    rig.scroll = nullptr; // the window owns it
    rig.lane = nullptr;
}

TEST(NoteLane, ADragEndsWhenANewGeometryReplacesTheController) {
    NoteLaneRig rig;
    auto a = rig.addNote(1000, 2000, 20);
    const Point at = rig.widget(rig.pointOfNote(1500, 20));
    // Sent as a Qt event instead of through the rig, so that the lane itself has to find the drag
    // for the moves that follow.
    sendMouse(*rig.lane, QEvent::MouseButtonPress, at, Qt::LeftButton);
    ASSERT_NE(rig.controller().session(), nullptr);
    // A new song geometry while the mouse is still down: the old
    // controller and its drag go.
    auto geometry = std::make_shared<TestViewport>();
    // Replaces the controller that owns the running drag. The move and release that follow must
    // not reach the old session.
    rig.lane->setMusicViewportManager(geometry);
    sendMouse(*rig.lane, QEvent::MouseMove, {at.x + 60, at.y}, Qt::LeftButton);
    sendMouse(*rig.lane, QEvent::MouseButtonRelease, {at.x + 60, at.y}, Qt::LeftButton);
    // A drag still alive would have moved the note by 60 points, to frame 7,000.
    EXPECT_EQ(a->location(), 1000);
    EXPECT_EQ(rig.storage->noteEntries().size(), 1u);
}

TEST(NoteLane, DeleteRemovesTheSelectionInOneStepButALearnedKeyNeverDeletes) {
    NoteLaneRig rig;
    ui::Window window;
    window.setContentView(rig.scroll);
    auto a = rig.addNote(1000, 2000, 20);
    auto b = rig.addNote(8000, 2000, 22);
    auto c = rig.addNote(9000, 2000, 22);
    ASSERT_TRUE(window.makeFirstResponder(rig.lane));
    // The two chosen notes stand on either side of b, so the deletion has to pick single entries
    // and not a run.
    rig.lane->setSelectedNoteEntries({a, c});
    ui::KeyEvent del;
    del.keyCode = ui::kKeyCodeDelete;

    int learned = 0;
    // Returning true tells the window that the key has been used, so the lane does not get to see
    // it.
    ui::Application::setKeyEventHook([&](const ui::KeyEvent&) { return ++learned, true; });
    window.dispatchKeyEvent(del);
    ui::Application::setKeyEventHook({});
    EXPECT_EQ(learned, 1);
    EXPECT_EQ(rig.storage->noteEntries().size(), 3u);

    const int writes = rig.display->calls;
    window.dispatchKeyEvent(del);
    // No gesture closes the undo group here, so the test does it, as the event loop would.
    rig.endEvent();
    EXPECT_EQ(rig.storage->noteEntries(), (std::vector<OrvoNoteEntryPtr>{b}));
    // One display call for two notes means one write, and that is why a single undo brings both
    // back.
    EXPECT_EQ(rig.display->calls, writes + 1);
    rig.undo.undo();
    EXPECT_EQ(rig.storage->noteEntries().size(), 3u);
    rig.scroll = nullptr; // the window owns it now
    rig.lane = nullptr;
}

TEST(NoteLane, LosingFocusClearsTheShownSelectionAndDimsTheBars) {
    NoteLaneRig rig;
    auto a = rig.addNote(1000, 2000, 20);
    rig.lane->becomeFirstResponder();
    rig.lane->setSelectedNoteEntries({a});
    // Set by hand, so the later check does not depend on whether the lane passed its selection on.
    rig.owner->selection = {a};
    rig.lane->resignFirstResponder();
    EXPECT_TRUE(rig.lane->selectedNoteEntries().empty());
    EXPECT_EQ(rig.owner->selection, (std::vector<OrvoNoteEntryPtr>{a})) << "display only";
    // Compared exactly, so the expected value takes the same route through float: 0.88f widened to
    // double is not equal to 0.88.
    EXPECT_EQ(rig.controller().layers()[0]->opacity(), double(0.88f));
    // A note added while the lane has no focus must come up dimmed like the others.
    rig.addNote(5000, 2000, 20);
    EXPECT_EQ(rig.controller().layers()[1]->opacity(), double(0.88f));
    rig.lane->becomeFirstResponder();
    EXPECT_EQ(rig.controller().layers()[0]->opacity(), 1.0);
}

TEST(NoteLane, TheLabelColumnStaysAtTheVisibleLeftEdge) {
    NoteLaneRig rig;
    rig.scroll->scrollToPoint({1234, 40});
    // The column lives in document coordinates, so it has to be moved to the scroll offset to look
    // fixed.
    EXPECT_EQ(rig.lane->keyboardLayer()->position().x, 1234);
    // It is as tall as the whole document, not just the visible part, so scrolling up or down
    // needs no move.
    EXPECT_EQ(rig.lane->keyboardLayer()->bounds().height(), rig.viewport->height());
    rig.scroll->scrollToPoint({10, 40});
    EXPECT_EQ(rig.lane->keyboardLayer()->position().x, 10);
}

TEST(NoteLane, LabelsNameEveryCAtItsHeightUnmovedByThePitchShift) {
    NoteLaneRig rig;
    auto& keyboard = *rig.lane->keyboardLayer();
    auto labels = keyboard.labels();
    ASSERT_EQ(labels.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(textOf(labels[i].text), "C" + std::to_string(i));
        // MIDI 12 is C0, so C number i is note 12 × (i + 1): C3 is 48. The label sits one point
        // below that note's position.
        EXPECT_EQ(labels[i].at.y, rig.viewport->pointFromNote(12 * (i + 1), false) - 1);
        // Labels are right-aligned: start plus text width gives the column's width. The tolerance
        // absorbs floating-point error in the sum.
        EXPECT_NEAR(labels[i].at.x + labels[i].text.size().width, lanes::OrvoKeyboardLayer::preferredSize().width, 1e-9);
    }
    rig.viewport->pitchShift = 3;
    auto shifted = keyboard.labels();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(shifted[i].at, labels[i].at);
    rig.viewport->pitchShift = 0;

    // The hovered pitch takes the place of the label it covers.
    rig.lane->updateNoteHelperDisplayWithPoint({50, rig.viewport->pointFromNote(24, false) + 3});
    ASSERT_NE(keyboard.displayedPitch(), nullptr);
    EXPECT_EQ(keyboard.displayedPitch()->midiNote(), 24);
    auto hovered = keyboard.labels();
    // Still eight: the hovered C1 replaces its ordinary label and is added last, in a colour of
    // its own.
    ASSERT_EQ(hovered.size(), 8u);
    EXPECT_EQ(textOf(hovered.back().text), "C1");
    EXPECT_EQ(hovered.back().text.runs()[0].color, ui::Color::black(0.7));
    // A neighbour of a C covers its label too; labels further off stay.
    rig.lane->updateNoteHelperDisplayWithPoint({50, rig.viewport->pointFromNote(25, false) + 3});
    auto neighbour = keyboard.labels();
    // C♯1 is one row above C1, so it takes that label's place, and the plain list goes from C0
    // straight to C2.
    ASSERT_EQ(neighbour.size(), 8u);
    EXPECT_EQ(textOf(neighbour.back().text), "C♯1");
    EXPECT_EQ(textOf(neighbour[0].text), "C0");
    EXPECT_EQ(textOf(neighbour[1].text), "C2");
    // The accidental makes the text wider, and it still must not stick out of the column on the
    // left.
    EXPECT_GE(neighbour.back().at.x, 0);
    rig.lane->mouseExitedLane();
    EXPECT_EQ(keyboard.displayedPitch(), nullptr);
}

TEST(NoteLane, HoveredSharpIsSpelledForTheKey) {
    auto flatKey = VKey::keyWithTonicChord(VKey::majorTonicChords().at(5)); // F major: one flat
    // The rest means nothing unless this chord gives a key with flats, so the test stops here if
    // it does not.
    ASSERT_LT(flatKey->fifths(), 0);
    auto cSharp = VPitch::pitchWithMIDINote(61);
    auto flat = lanes::OrvoKeyboardLayer::displayTextForPitch(*cSharp, flatKey.get());
    EXPECT_EQ(flat.string(), "D♭4");
    // Letter, accidental and octave are separate runs, so the accidental alone can be raised by
    // two points.
    ASSERT_EQ(flat.runs().size(), 3u);
    EXPECT_EQ(flat.runs()[1].text, "♭");
    EXPECT_EQ(flat.runs()[1].baselineOffset, 2.0);
    // Without a key the same pitch is spelled as a sharp; a natural such as D keeps its name in
    // any case.
    EXPECT_EQ(lanes::OrvoKeyboardLayer::displayTextForPitch(*cSharp, nullptr).string(), "C♯4");
    EXPECT_EQ(lanes::OrvoKeyboardLayer::displayTextForPitch(*VPitch::pitchWithMIDINote(62), flatKey.get()).string(),
              "D4");
}

// Swaps in defaults held in memory and a presenter that records alerts without showing them. A
// remembered answer therefore touches neither real settings nor the next test.
struct SilentNotes : ::testing::Test {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    ui::RecordingAlertPresenter alerts;
    void SetUp() override {
        UserDefaults::setStandardUserDefaults(defaults);
        ui::AlertPresenter::setShared(&alerts);
    }
    void TearDown() override {
        // The presenter is a member of the fixture, so the shared pointer to it must go before the
        // fixture does.
        ui::AlertPresenter::setShared(nullptr);
        UserDefaults::setStandardUserDefaults(nullptr);
    }
};

TEST_F(SilentNotes, APressAtVolumeZeroWarnsUntilTheAnswerIsRemembered) {
    NoteLaneRig rig;
    rig.addNote(1000, 2000, 20);
    const Point p = rig.pointOfNote(1500, 20);
    rig.info->noteVolume = 0;
    rig.press(p).release(p);
    ASSERT_EQ(alerts.requests.size(), 1u);
    // A reference into the request list, so it is read before respond(), which removes the
    // request.
    const ui::Alert& alert = alerts.requests[0].alert;
    EXPECT_EQ(alert.messageText, "Silent Notes");
    EXPECT_EQ(alert.informativeText, "Your current note entry volume setting will not allow you to hear the notes.");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Increase Volume", "Leave Silent"}));
    EXPECT_TRUE(alert.showsSuppressionButton);
    // Leaves the notes silent without remembering the answer, so the next press has to ask again.
    alerts.respond(ui::kAlertSecondButtonReturn, false);
    EXPECT_EQ(rig.info->noteVolume, 0);
    EXPECT_FALSE(defaults->boolForKey(lanes::kSilentNoteDefaultBehaviorForcesVolumeKey));

    rig.press(p).release(p);
    ASSERT_EQ(alerts.requests.size(), 1u) << "the answered request is gone";
    // Raises the volume and remembers the choice; from here on a silent press raises it without
    // asking.
    alerts.respond(ui::kAlertFirstButtonReturn, true);
    EXPECT_EQ(rig.info->noteVolume, 1);
    EXPECT_TRUE(defaults->boolForKey(lanes::kSilentNoteWarningSuppressionKey));

    rig.info->noteVolume = 0;
    rig.press(p).release(p);
    EXPECT_TRUE(alerts.requests.empty());
    EXPECT_EQ(rig.info->noteVolume, 1) << "the remembered answer raises the volume silently";

    // A quick click on empty space makes no note and asks nothing.
    rig.info->noteVolume = 0;
    // The remembered answer would lift the volume to 1 if this click counted as a note. Staying at
    // 0 shows that the check was not reached.
    rig.press({350, 290}).release({350, 290}, 0.05);
    EXPECT_TRUE(alerts.requests.empty());
    EXPECT_EQ(rig.info->noteVolume, 0);
}

TEST(NoteLane, ANewGeometrysControllerTakesOverBarsStorageOutputAndSelection) {
    NoteLaneRig rig;
    auto a = rig.addNote(1000, 2000, 20);
    rig.addNote(8000, 2000, 22);
    rig.lane->setSelectedNoteEntries({a});
    auto* old = rig.lane->noteEntryLayerController();
    // Holding the old bars keeps them alive after their controller is gone, so they can still be
    // asked for their parent layer.
    auto oldBars = old->layers();
    auto second = std::make_shared<TestViewport>();
    // Half the rig's frames per point, so frame 1,000 lands at x 20 where the old geometry had it
    // at 10.
    second->framesPerPoint = 50;
    rig.lane->setMusicViewportManager(second);
    auto& now = rig.controller();
    ASSERT_NE(&now, nullptr);
    for (const auto& bar : oldBars) EXPECT_EQ(bar->superlayer(), nullptr);
    EXPECT_EQ(now.layers().size(), 2u);
    EXPECT_EQ(now.midiOutput(), &rig.midi);
    EXPECT_EQ(now.noteEntryStorage(), rig.storage);
    EXPECT_EQ(now.selectedNoteEntries(), (std::vector<OrvoNoteEntryPtr>{a}));
    EXPECT_EQ(now.layerFrames()[0].minX(), 20); // placed by the new geometry
    int barsInBacking = 0;
    for (const auto& l : rig.lane->layer()->sublayers())
        if (std::dynamic_pointer_cast<lanes::OrvoNoteBarLayer>(l)) ++barsInBacking;
    // Two and not four: the old controller's bars have left the lane's layer.
    EXPECT_EQ(barsInBacking, 2);
}

TEST(NoteLane, RegisteredInTheSongViewsLaneFactory) {
    songview::SongViewLaneFactory factory;
    lanes::registerNoteLane(factory);
    std::unique_ptr<songview::SongViewLane> lane(factory.makeLane(songview::LaneKind::noteLane, nullptr));
    EXPECT_NE(dynamic_cast<lanes::OrvoNoteEntryContainerView*>(lane.get()), nullptr);
    // The lane must offer exactly the binding names that the factory lists for its kind.
    EXPECT_EQ(lane->exposedBindings(), songview::SongViewLaneFactory::bindingNames(songview::LaneKind::noteLane));
}

// A transcription as a musician sees it: bars, a selection, a dimmed lane.
TEST(NoteLane, RendersBarsAndLabels) {
    NoteLaneRig rig({400, 300});
    // The pixel lookup below takes document points as image points, which holds only at scroll
    // offset zero.
    rig.scroll->scrollToPoint({0, 0});
    auto plain = rig.addNote(2000, 4000, 30);
    auto chosen = rig.addNote(9000, 6000, 33);
    rig.lane->becomeFirstResponder();
    // Selected after taking focus, because giving up focus clears the shown selection and dims the
    // bars.
    rig.lane->setSelectedNoteEntries({chosen});
    QImage image = rig.lane->renderToImage(1.0);
    image.save(orvo::test::outputPath("notelane-solid.png").c_str());
    // Image rows count from the top and document points from the bottom. At scale 1.0 one point is
    // one pixel.
    auto pixelAt = [&](Point doc) { return image.pixelColor(int(doc.x), image.height() - 1 - int(doc.y)); };
    // The plain bar spans x 20 to 60 and the chosen one 90 to 150, so both samples lie inside,
    // half-way up an 8-point bar.
    const Point inPlain{40, rig.viewport->pointFromNote(30) + 4};
    const Point inChosen{120, rig.viewport->pointFromNote(33) + 4};
    EXPECT_EQ(pixelAt(inPlain), QColor(0, 0, 255));
    EXPECT_EQ(pixelAt(inChosen), QColor(255, 0, 0));
    EXPECT_NE(pixelAt({40, rig.viewport->pointFromNote(30) + 12}), QColor(0, 0, 255)) << "8 points high";
    rig.lane->resignFirstResponder();
    QImage dim = rig.lane->renderToImage(1.0);
    const QColor dimmed = dim.pixelColor(int(inPlain.x), dim.height() - 1 - int(inPlain.y));
    EXPECT_NEAR(dimmed.alphaF(), 0.88, 0.01); // over the transparent image
}

// The bundled images with a creation in progress, a selection, a hovered
// pitch in a flat key: looked at as notelane-editing@2x.png in the build folder.
TEST(NoteLane, RendersAnEditInProgressWithTheBundledImages) {
    NoteLaneRig rig({640, 260}, false);
    ui::ImageCatalog::clearCache();
    rig.viewport->framesPerPoint = 200;
    // The rig sized the document with its first scale, so the size is worked out again for 200
    // frames a point.
    rig.scroll->setDocumentSize({rig.viewport->pointFromSample(rig.viewport->total), rig.viewport->height()});
    rig.scroll->scrollToPoint({300, 120});
    rig.lane->becomeFirstResponder();
    std::vector<OrvoNoteEntryPtr> chosen;
    for (int i = 0; i < 40; ++i) {
        // The pitches step by 7 modulo 17, which spreads the notes over rows 28 to 44, and the
        // lengths cycle through five values from 4,410 to 13,230.
        auto n = rig.addNote(60000 + int64_t(i) * 11025, 4410 + 2205 * (i % 5), 28 + (i * 7) % 17);
        if (i >= 10 && i < 14) chosen.push_back(n);
    }
    rig.lane->setSelectedNoteEntries(chosen);
    rig.lane->setCurrentKey(VKey::keyWithTonicChord(VKey::majorTonicChords().at(5)));
    // x 560 is frame 112,000. The first note in row 33 starts at 148,200, so the press falls on
    // empty space and the drag to x 640 stays clear of it.
    const ui::Point p0{560, rig.viewport->pointFromNote(33) + 3};
    auto creating = rig.press(p0);
    // 0.3 seconds is long enough to start a creation, so the picture taken before the release
    // shows the unfinished bar.
    creating.drag({640, p0.y}, 0.3);
    rig.lane->updateNoteHelperDisplayWithPoint({640, p0.y});
    QImage image = rig.lane->renderToImage(2.0);
    image.save(orvo::test::outputPath("notelane-editing@2x.png").c_str());
    creating.release({640, p0.y});
    // The forty added notes and the one just drawn.
    EXPECT_EQ(rig.storage->noteEntries().size(), 41u);
    ASSERT_FALSE(image.isNull());
}

TEST(NoteLane, CursorZonesGiveEdgesTheResizeCursorAndBodiesTheOpenHand) {
    NoteLaneRig rig;
    rig.addNote(10000, 5000, 20); // x 100 … 150
    const double y = rig.pointOfNote(0, 20).y;
    struct Case {
        double x;
        ui::CursorKind kind;
    };
    // x 99 is outside the bar and still gets the resize cursor, so an edge can be caught from both
    // sides. At 160, ten points past the end, the zone is over.
    for (const Case& c : {Case{99, ui::CursorKind::ResizeLeftRight}, Case{101, ui::CursorKind::ResizeLeftRight},
                          Case{125, ui::CursorKind::OpenHand}, Case{149, ui::CursorKind::ResizeLeftRight},
                          Case{160, ui::CursorKind::Arrow}})
        EXPECT_EQ(rig.lane->cursorZones().cursorAt(rig.widget({c.x, y})), c.kind) << c.x;
    // After scrolling by 60 the same document point is at widget x 65, and zones computed earlier
    // would answer for the old place.
    rig.scroll->scrollToPoint({60, 0});
    rig.lane->cursorZones().invalidate();
    EXPECT_EQ(rig.lane->cursorZones().cursorAt(rig.widget({125, y})), ui::CursorKind::OpenHand);
}

TEST(NoteLane, AReplacedNoteRedrawsToTheSamePictureAsRedrawingAll) {
    NoteLaneRig rig;
    rig.lane->becomeFirstResponder();
    std::vector<OrvoNoteEntryPtr> notes;
    // Notes start 1,200 frames apart and last up to 1,800, so some overlap in time.
    for (int i = 0; i < 30; ++i) notes.push_back(rig.addNote(1000 + int64_t(i) * 1200, 900 + 300 * (i % 4), 14 + i % 20));
    rig.lane->setSelectedNoteEntries({notes[3]});
    // Draws everything once, so the next rendering only has to bring the replaced note up to date.
    rig.lane->renderToImage(1.0);
    auto copy = rig.storage->copyOfNoteEntry(*notes[5]);
    // The length goes from 1,200 to 4,000 on a copy; the stored note changes only when the copy
    // replaces it.
    copy->setLength(4000);
    const auto kept = rig.controller().layers()[6];
    rig.storage->replaceNoteEntry(notes[5], copy);
    EXPECT_EQ(rig.controller().layers().size(), 30u);
    EXPECT_EQ(rig.controller().barShowing(notes[6]), kept) << "other bars are kept";
    const QImage updated = rig.lane->renderToImage(1.0);
    rig.controller().setLayersNeedDisplay();
    // Redrawing every bar gives the same pixels, so the partial update left nothing stale behind.
    EXPECT_EQ(rig.lane->renderToImage(1.0), updated);
}

TEST(NoteLane, ThePointerNamesItsPitchWhileTheWindowIsKey) {
    NoteLaneRig rig;
    ui::Window window({400, 300});
    window.setContentView(rig.scroll);
    rig.scroll->setFrame(ui::makeRect(0, 0, 400, 300));
    rig.scroll->scrollToPoint({50, 100});
    ui::Application::setKeyWindowOverride(&window);
    QWidget* w = rig.lane;
    const double y = rig.viewport->pointFromNote(40, false) + 3; // document y of MIDI 40
    // Takes the scroll offset off the document y, then flips it for Qt, whose y starts at the top.
    const QPointF at(30, rig.lane->height() - (y - rig.lane->bounds().minY()));
    QEnterEvent enter(at, w->mapTo(w->window(), at), w->mapToGlobal(at));
    QApplication::sendEvent(w, &enter);
    QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    // Stops the test on null, since the next line reads the pitch through this pointer.
    ASSERT_NE(rig.lane->keyboardLayer()->displayedPitch(), nullptr);
    EXPECT_EQ(rig.lane->keyboardLayer()->displayedPitch()->midiNote(), 40);
    QEvent leave(QEvent::Leave);
    // Leaving clears the named pitch, so the column goes back to its plain labels.
    QApplication::sendEvent(w, &leave);
    EXPECT_EQ(rig.lane->keyboardLayer()->displayedPitch(), nullptr);
    ui::Application::setKeyWindowOverride(nullptr);
    rig.scroll = nullptr; // the window owns it now
    rig.lane = nullptr;
}

} // namespace
