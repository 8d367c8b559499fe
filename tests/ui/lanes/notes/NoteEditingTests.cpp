// Note editing on the offscreen lane: presses, edge and body drags,
// creation and the rubber band, fed as scripted events, with a recording
// note sampler and undo of every storage write.
#include "commands/CommandTable.h"
#include "NoteLaneRig.h"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::test;
using ui::Point;

namespace {

// Plays scripted mouse gestures on a note lane and checks what they leave in the storage, the
// bars, the previewed pitches and the undo stack. Each test adds notes through the rig, presses at
// a point worked out from a frame and a MIDI note, drags, and releases, which also closes the undo
// group. At the rig's scale 100 frames make one point and a pitch row is 8 points high, with y
// growing upwards. Edits reach the storage as replaced entries, so tests look notes up again after
// a gesture.
struct NoteEditing : ::testing::Test {
    NoteLaneRig rig;
    // Undoes everything while counting, then redoes the same number of steps, so the notes end
    // where they were. Only closed undo groups give a meaningful count.
    int undoSteps() {
        int n = 0;
        while (rig.undo.canUndo()) {
            rig.undo.undo();
            ++n;
        }
        for (int i = 0; i < n; ++i) rig.undo.redo();
        return n;
    }
};

TEST_F(NoteEditing, PressPreviewsTheNoteRaisedByThePitchShift) {
    struct Case {
        double shift;
        int pressHeard;
        int createHeard;
    };
    // A press rounds the shift (halves to even), a creation truncates it.
    for (const Case& c : {Case{0, 40, 40}, Case{1.5, 42, 41}, Case{2.5, 42, 42}, Case{-1.5, 38, 39}}) {
        // A fresh rig for each shift hides the fixture's own, so no note or recorded call carries
        // over. Shift 1.5 shows both rules: a press rounds to 2 and plays 42, a creation cuts to 1
        // and plays 41.
        NoteLaneRig rig;
        rig.viewport->pitchShift = 0;
        rig.info->shift = c.shift;
        auto note = rig.addNote(44100, 22050, 40);
        rig.press(rig.pointOfNote(44100 + 1000, 40)).release(rig.pointOfNote(44100 + 1000, 40));
        ASSERT_FALSE(rig.midi.calls.empty());
        EXPECT_EQ(rig.midi.calls[0].midi, c.pressHeard) << c.shift;
        // The preview lasts as long as the note: 22,050 frames at 44,100 a second.
        EXPECT_DOUBLE_EQ(rig.midi.calls[0].seconds, 0.5);
        rig.midi.calls.clear();
        // Frame 200,000 lies well past the note's end at 66,150, and 0.3 seconds is long enough to
        // create one.
        rig.press(rig.pointOfNote(200000, 40)).release(rig.pointOfNote(200000, 40), 0.3);
        ASSERT_FALSE(rig.midi.calls.empty());
        EXPECT_EQ(rig.midi.calls[0].midi, c.createHeard) << c.shift;
        EXPECT_EQ(rig.midi.calls.back().midi, -1) << "the preview ends with the gesture";
    }
}

TEST_F(NoteEditing, LeftEdgeStopsAtFivePointsAndKeepsTheEndFrame) {
    auto note = rig.addNote(10000, 5000, 40); // x 100, width 50
    rig.press({100, rig.pointOfNote(0, 40).y}).drag({130, 200}).drag({400, 200}).release({400, 200});
    // The end is at x 150 and the narrowest bar is 5 points, so the left edge stops at 145
    // although the pointer went to 400. The pointer's height is ignored: the bar stays in row 40.
    EXPECT_EQ(rig.barFrames().at(0), ui::makeRect(145, rig.viewport->pointFromNote(40), 5, 8));
    auto stored = rig.storage->noteEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->location() + int64_t(stored[0]->length()), 15000);
    EXPECT_EQ(stored[0]->location(), 14500);
    // The resize swaps in a new entry instead of changing the stored one.
    EXPECT_NE(stored[0]->eventId(), note->eventId());
    EXPECT_EQ(undoSteps(), 2); // the add and the resize
}

TEST_F(NoteEditing, LeftEdgeStopsAtTheSongsStart) {
    rig.addNote(1000, 5000, 40); // x 10, width 50
    const double y = rig.pointOfNote(0, 40).y;
    rig.press({10, y}).drag({-40, y}).release({-40, y});
    auto stored = rig.storage->noteEntries();
    ASSERT_EQ(stored.size(), 1u);
    // The drag asks for x -40, but the start stops at frame 0. The end stays at 6,000, so the
    // length grows from 5,000 to 6,000.
    EXPECT_EQ(stored[0]->location(), 0);
    EXPECT_EQ(stored[0]->length(), 6000u);
    EXPECT_EQ(rig.barFrames().at(0).minX(), 0);
}

TEST_F(NoteEditing, RightEdgeOfOneOfThreeSelectedNotesChangesEveryLengthByTheSamePoints) {
    auto a = rig.addNote(1000, 2000, 30);
    auto b = rig.addNote(5000, 4000, 34);
    auto c = rig.addNote(12000, 1000, 38);
    rig.lane->setSelectedNoteEntries({a, b, c});
    const double y = rig.pointOfNote(0, 34).y;
    rig.press({90, y}).drag({100, y}).drag({110, y}).release({110, y}); // b's right edge is at x 90
    // Keyed by pitch, which a resize leaves alone, because the entries themselves are replaced.
    std::map<int, uint64_t> lengths;
    std::map<int, int64_t> starts;
    for (const auto& e : rig.storage->noteEntries()) {
        lengths[e->pitch()->midiNote()] = e->length();
        starts[e->pitch()->midiNote()] = e->location();
    }
    // The drag covers 20 points, or 2,000 frames, and each length grows by that amount rather than
    // in proportion: 2,000 becomes 4,000 and 1,000 becomes 3,000.
    EXPECT_EQ(lengths[30], 4000u);
    EXPECT_EQ(lengths[34], 6000u);
    EXPECT_EQ(lengths[38], 3000u);
    EXPECT_EQ(starts[30], 1000);
    EXPECT_EQ(starts[34], 5000);
    EXPECT_EQ(starts[38], 12000);
}

TEST_F(NoteEditing, MovingTwoNotesShiftsBothAlikeWithOnePreviewPerNewPitch) {
    auto a = rig.addNote(10000, 2000, 30);
    auto b = rig.addNote(20000, 2000, 34);
    rig.lane->setSelectedNoteEntries({a, b});
    // Frame 11,000 is the middle of a bar from x 100 to 120, clear of both resize edges.
    const Point p0 = rig.pointOfNote(11000, 30);
    rig.midi.calls.clear();
    rig.press(p0)
        .drag({p0.x + 5, p0.y})      // time only: no preview
        .drag({p0.x + 10, p0.y + 8}) // one row up
        .drag({p0.x + 20, p0.y + 9}) // same row
        .drag({p0.x + 30, p0.y + 16})
        .release({p0.x + 30, p0.y + 16});
    std::vector<int> heard;
    for (const auto& c : rig.midi.calls) heard.push_back(c.midi);
    // The press plays 30, and the pressed note alone is heard; its companion moves from 34 to 36
    // silently. The last -1 is the silence at the release.
    EXPECT_EQ(heard, (std::vector<int>{30, 31, 32, -1}));
    auto stored = rig.storage->noteEntries();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]->location(), 13000);
    EXPECT_EQ(stored[1]->location(), 23000);
    EXPECT_EQ(stored[0]->pitch()->midiNote(), 32);
    EXPECT_EQ(stored[1]->pitch()->midiNote(), 36);
    EXPECT_EQ(stored[0]->length(), 2000u);
    // Two adds and one move: both notes travel in a single undo step.
    EXPECT_EQ(undoSteps(), 3);
}

TEST_F(NoteEditing, AMoveNeverTakesANoteBeforeTheStartOrOutOfTheLane) {
    auto early = rig.addNote(1000, 500, 14);
    auto late = rig.addNote(30000, 500, 40);
    rig.lane->setSelectedNoteEntries({early, late});
    const Point p0 = rig.pointOfNote(30200, 40);
    // Asks for 20,000 frames to the left and ten rows down, far more than the early note has room
    // for.
    rig.press(p0).drag({p0.x - 200, p0.y - 80}).release({p0.x - 200, p0.y - 80});
    std::map<int, int64_t> at;
    for (const auto& e : rig.storage->noteEntries()) at[e->pitch()->midiNote()] = e->location();
    // Both shifted by −1,000 frames and −2 semitones: the early note stops
    // at frame 0 and the lowest row (12).
    EXPECT_EQ(at.at(12), 0);
    // The late note could have gone further, but the group shares one shift, so the two stay
    // 29,000 frames apart.
    EXPECT_EQ(at.at(38), 29000);
}

TEST_F(NoteEditing, EscapeRestoresAndAMoveUnderOnePointWritesNothing) {
    auto note = rig.addNote(10000, 2000, 30);
    const auto before = rig.barFrames();
    const Point p0 = rig.pointOfNote(11000, 30);
    // The release after Escape must not commit the drag that was called off.
    rig.press(p0).drag({p0.x + 40, p0.y + 24}).escape().release({p0.x + 40, p0.y + 24});
    EXPECT_EQ(rig.barFrames(), before);
    rig.press(p0).drag({p0.x + 0.5, p0.y}).release({p0.x + 0.5, p0.y});
    EXPECT_EQ(rig.barFrames(), before);
    ASSERT_EQ(rig.storage->noteEntries().size(), 1u);
    // The same entry object, so the half-point drag did not even write an equal copy.
    EXPECT_EQ(rig.storage->noteEntries()[0], note);
    EXPECT_EQ(undoSteps(), 1);
}

TEST_F(NoteEditing, HoldingCreatesAQuickClickDoesNot) {
    const Point p0 = rig.pointOfNote(50000, 40);
    // A tenth of a second is too short to count as holding, and the bar shown meanwhile must go as
    // well.
    rig.press(p0).release(p0, 0.1);
    EXPECT_TRUE(rig.storage->noteEntries().empty());
    EXPECT_TRUE(rig.controller().layers().empty());
    EXPECT_TRUE(rig.owner->selection.empty());

    rig.press(p0).release(p0, 0.21);
    auto notes = rig.storage->noteEntries();
    ASSERT_EQ(notes.size(), 1u);
    // Without a drag the new note is 441 frames long, a hundredth of a second at this sample rate.
    EXPECT_EQ(notes[0]->length(), 441u);
    EXPECT_EQ(notes[0]->location(), 50000);
    EXPECT_EQ(notes[0]->pitch()->midiNote(), 40);
    EXPECT_EQ(rig.owner->selection, notes);

    // Dragging left: the note runs from the pointer to the press.
    rig.press(rig.pointOfNote(90000, 44)).drag(rig.pointOfNote(70000, 44), 0.3).release(rig.pointOfNote(70000, 44));
    auto left = rig.storage->noteEntries().back();
    EXPECT_EQ(left->location(), 70000);
    EXPECT_EQ(left->length(), 20000u);
    // One step for each note made; the quick click left none.
    EXPECT_EQ(undoSteps(), 2);
}

TEST_F(NoteEditing, RubberBandSelectsWhatItMeetsAndAFlatOneNothing) {
    auto a = rig.addNote(1000, 2000, 20);
    auto b = rig.addNote(8000, 2000, 22);
    auto c = rig.addNote(20000, 2000, 30);
    rig.lane->setSelectedNoteEntries({c});
    // The band spans x 5 to 100 and rows 19 to 23, so it meets a and b. The selected c starts at x
    // 200 and is dropped, since the band replaces the selection.
    rig.press({5, rig.pointOfNote(0, 19).y}, ui::kShiftKeyMask)
        .drag({100, rig.pointOfNote(0, 23).y})
        .release({100, rig.pointOfNote(0, 23).y});
    EXPECT_EQ(rig.lane->selectedNoteEntries(), (std::vector<OrvoNoteEntryPtr>{a, b}));
    EXPECT_EQ(rig.owner->selection, (std::vector<OrvoNoteEntryPtr>{a, b}));
    EXPECT_EQ(rig.controller().selectionLayer(), nullptr);

    const double y = rig.pointOfNote(0, 20).y;
    // This band runs straight through a's bar but has no height, so it picks nothing and clears
    // what was selected.
    rig.press({5, y}, ui::kShiftKeyMask).drag({300, y}).release({300, y});
    EXPECT_TRUE(rig.lane->selectedNoteEntries().empty());
}

// The document's fret command, as a responder at the end of the chain.
struct FretCommand : ui::Responder {
    // The owner's selection as it stood when each action arrived, which shows whether the lane
    // handed over the pressed note before sending.
    std::vector<std::vector<OrvoNoteEntryPtr>> seen;
    std::vector<std::string> actions;
    std::shared_ptr<FakeOwner> owner;
    FretCommand() {
        for (Command command : {Command::increaseSelectedNotesFretSelection, Command::decreaseSelectedNotesFretSelection})
            addActionHandler(actionOf(command), [this, a = actionOf(command)](ui::ActionSender*) {
                actions.push_back(a);
                seen.push_back(owner->selection);
            });
    }
};

TEST_F(NoteEditing, OptionClickChangesThePressedBarsFretChoiceAndMovesNothing) {
    auto a = rig.addNote(1000, 2000, 20);
    auto b = rig.addNote(8000, 2000, 22);
    rig.lane->setSelectedNoteEntries({a});
    FretCommand command;
    command.owner = rig.owner;
    // The delegate is a local object, so it is taken out again before the test ends.
    ui::Application::setDelegate(&command);
    const auto before = rig.barFrames();
    const Point p = rig.pointOfNote(8500, 22);
    rig.press(p, ui::kAlternateKeyMask).drag({p.x + 40, p.y + 30}).release({p.x + 40, p.y + 30});
    rig.press(p, ui::kAlternateKeyMask | ui::kShiftKeyMask).release(p);
    ui::Application::setDelegate(nullptr);
    EXPECT_EQ(command.actions, (std::vector<std::string>{"increaseSelectedNotesFretSelection:",
                                                         "decreaseSelectedNotesFretSelection:"}));
    ASSERT_EQ(command.seen.size(), 2u);
    EXPECT_EQ(command.seen[0], (std::vector<OrvoNoteEntryPtr>{b})); // the pressed bar, handed over first
    EXPECT_EQ(rig.barFrames(), before);
    // Neither the Option drag nor the Option-Shift click wrote anything: both entries are the
    // original objects.
    EXPECT_EQ(rig.storage->noteEntries(), (std::vector<OrvoNoteEntryPtr>{a, b}));
}

TEST_F(NoteEditing, UndoAndRedoMoveTheBarsBackAndForth) {
    rig.addNote(10000, 3000, 30);
    const auto start = rig.barFrames();
    const Point p0 = rig.pointOfNote(11000, 30);
    rig.press(p0).drag({p0.x + 50, p0.y + 24}).release({p0.x + 50, p0.y + 24});
    const auto moved = rig.barFrames();
    ASSERT_NE(moved, start);
    // 50 points to the right take the bar from x 100 to 150, and 24 points are three rows.
    EXPECT_EQ(moved.at(0).origin, (Point{150, start[0].minY() + 24}));
    rig.undo.undo();
    EXPECT_EQ(rig.barFrames(), start);
    rig.undo.redo();
    EXPECT_EQ(rig.barFrames(), moved);
    EXPECT_EQ(rig.display->calls, 4); // add, move, undo, redo
}

TEST_F(NoteEditing, ADragPastTheVisibleEdgeKeepsScrollingWhileHeld) {
    rig.addNote(10000, 2000, 30);
    const Point p0 = rig.pointOfNote(11000, 30);
    auto g = rig.press(p0);
    g.drag({450, p0.y}); // 50 points past the right edge of the 400-point view
    // Read after the drag, which has already scrolled once, so the later check shows scrolling
    // that came from holding alone.
    const double first = rig.scroll->documentVisibleRect().minX();
    EXPECT_GT(first, 0);
    g.hold(0.5);
    EXPECT_GT(rig.scroll->documentVisibleRect().minX(), first) << "periodic events keep scrolling";
    g.release({450, p0.y});
}

} // namespace
