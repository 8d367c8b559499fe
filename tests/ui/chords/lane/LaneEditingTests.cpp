// Editing on the offscreen lane with scripted events: click, drag, Escape,
// the move rule, selection, delete, the picker, the silent-chord sheet and
// pinches, with the document's undo of the storage writes.
#include "LaneTestSupport.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controllers/Sheets.h"
#include "platform/ui/responder/Window.h"
#include "platform/ui/scroll/ScrollView.h"
#include "ui/chords/picker/ChordPickerInstall.h"
#include "ui/chords/picker/OrvoChordSelectionController.h"
#include "ui/songview/VELKSpectrogramViewController.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvo::ui::test {
namespace {

// Equal within a few levels of antialiasing per channel.
bool samePixels(const QImage& a, const QImage& b) {
    // Both images are brought to one format without premultiplied alpha, so that the channels can
    // be compared directly.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    // Checked first, because the loops below read both images with the bounds of the first.
    if (x.size() != y.size()) return false;
    // A difference of 8 still passes: 100 and 108 count as equal, 100 and 109 do not.
    auto near = [](int p, int q) { return std::abs(p - q) <= 8; };
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            if (!near(qAlpha(p), qAlpha(q)) || !near(qRed(p), qRed(q)) || !near(qGreen(p), qGreen(q)) ||
                !near(qBlue(p), qBlue(q))) {
                // Reports the first differing pixel and stops there, so a shifted picture gives
                // one message instead of thousands.
                ADD_FAILURE() << "differs at " << col << "," << row << std::hex << " " << p << " " << q;
                return false;
            }
        }
    return true;
}

// A lane with three chords and a recorder of undo steps on the same storage. At 100 samples a
// point the chords are centred on 200, 500 and 800, far enough apart for a drag of 100 points to
// meet no neighbour. Most tests work on the middle one.
struct EditFixture : LaneFixture {
    ChordUndo undo{storage};
    OrvoChordEntryPtr a, b, c;
    explicit EditFixture(bool boxes = true) : LaneFixture(boxes) {
        window->show();
        a = add(20000, "c");
        b = add(50000, "g");
        c = add(80000, "am");
        // Adding the three chords was recorded too. Without this, canUndo would be true from the
        // start and the undo counts would be off.
        undo.undo.removeAllActions(); // the song as opened
    }
    // Goes by position in the storage, not by identity, so index 1 finds the middle chord even
    // after a replacement has taken its place.
    int64_t storedLocationOf(uint64_t chordIndex) const { return storage->chordEntries().at(chordIndex)->location(); }
};

TEST(ChordLaneEditing, ClickPlaysTheShapeAndSelectsWithoutWriting) {
    EditFixture f;
    // A shape of its own for this chord, so that playing the manager's default instead would be
    // noticed.
    f.manager->shapesByEntry[f.b->eventId()] = fBarreShape();
    auto lb = f.layerOf(f.b);
    const Rect frame = lb->frame();
    auto d = f.press(LaneFixture::centre(lb), 1.0);
    // The source is used right after this, and a press that starts no session may have none.
    ASSERT_TRUE(d.session);
    d.source->release(LaneFixture::centre(lb), 1.05);
    ASSERT_EQ(f.manager->played.size(), 1u);
    EXPECT_EQ(f.manager->played[0], f.manager->shapesByEntry[f.b->eventId()]);
    EXPECT_TRUE(lb->isSelected());
    EXPECT_EQ(f.lane->selectedLayers().size(), 1u);
    EXPECT_FALSE(f.undo.undo.canUndo());
    EXPECT_EQ(lb->frame(), frame);
}

// Time decides here, not distance: 100 points would be 10000 samples, but the button is up again
// after 0.1 s. The drag test below moves only 40 points, holds for 0.5 s and does write.
TEST(ChordLaneEditing, QuickReleaseWritesNothingHoweverFarItMoved) {
    EditFixture f;
    auto lb = f.layerOf(f.b);
    const Rect frame = lb->frame();
    const Point p = LaneFixture::centre(lb);
    auto d = f.press(p, 0);
    d.source->drag({p.x + 100, p.y}, 0.05);
    EXPECT_NE(lb->frame().minX(), frame.minX()); // it moved while held
    d.source->release({p.x + 100, p.y}, 0.1);
    EXPECT_EQ(f.storedLocationOf(1), 50000);
    // The layer is looked up again through the entry, so this holds whether the lane kept the
    // layer or made a new one.
    EXPECT_EQ(f.layerOf(f.b)->frame(), frame);
    EXPECT_FALSE(f.undo.undo.canUndo());
    // Held a second without moving: nothing either.
    auto held = f.press(p, 2);
    held.source->release(p, 3);
    EXPECT_FALSE(f.undo.undo.canUndo());
    // The very same entry, not an equal copy put in its place.
    EXPECT_EQ(f.storage->chordEntries().at(1), f.b);
}

TEST(ChordLaneEditing, DragWritesOneReplacementThatUndoesAndRedoes) {
    EditFixture f;
    // Taken before the press, with nothing selected. The comparison after the undo therefore also
    // requires the restored chord to be drawn unselected.
    const QImage before = f.lane->renderToImage();
    auto lb = f.layerOf(f.b);
    const double startX = lb->frame().minX();
    const Point p = LaneFixture::centre(lb);
    auto d = f.press(p, 0);
    d.source->drag({p.x + 20, p.y}, 0.3);
    // Both moves are measured from the press, so the chord ends 40 points away and not 60.
    d.source->drag({p.x + 40, p.y}, 0.4);
    EXPECT_EQ(f.b->location(), 50000) << "the stored entry is never written in place";
    d.source->release({p.x + 40, p.y}, 0.5);
    // Closes the undo group of this event. Taking out the old entry and adding the new one then
    // count as the single step checked next.
    f.undo.endEvent();

    ASSERT_EQ(f.undo.undo.undoCount(), 1u);
    EXPECT_FALSE(f.storage->containsChordEntry(*f.b));
    auto moved = f.storage->chordEntries().at(1);
    // A move replaces the entry with one that has a new event id, so code holding the old entry
    // has to look the chord up again.
    EXPECT_NE(moved->eventId(), f.b->eventId());
    // The new location comes from the layer's centre, rounded up to a whole point. A layer 60 wide
    // that starts at 470 has its centre at 540 after the drag, which is sample 54000.
    EXPECT_EQ(moved->location(), f.viewport->sampleFromPoint(std::ceil(startX + 40 + 0.5 * lb->frame().width())));
    auto lm = f.layerOf(moved);
    ASSERT_TRUE(lm);
    EXPECT_TRUE(lm->isSelected());
    EXPECT_EQ(f.lane->selectedLayers().size(), 1u);
    // One point of tolerance, because the centre is rounded up when the location is written and
    // the left edge is rounded again when the layer is laid out.
    EXPECT_NEAR(lm->frame().minX(), startX + 40, 1.0);

    f.undo.undo.undo();
    EXPECT_TRUE(f.storage->containsChordEntry(*f.b));
    EXPECT_EQ(f.storedLocationOf(1), 50000);
    // The undo only changes the storage and marks the lane; frames and picture are current after
    // the layout pass.
    f.lane->layoutIfNeeded();
    EXPECT_EQ(f.layerOf(f.b)->frame().minX(), startX);
    const QImage after = f.lane->renderToImage();
    EXPECT_TRUE(samePixels(after, before));

    f.undo.undo.redo();
    f.lane->layoutIfNeeded();
    EXPECT_EQ(f.storedLocationOf(1), moved->location());
    EXPECT_NEAR(f.layerOf(moved)->frame().minX(), startX + 40, 1.0);
}

TEST(ChordLaneEditing, EscapePutsTheChordBack) {
    EditFixture f;
    auto lb = f.layerOf(f.b);
    const Rect frame = lb->frame();
    const Point p = LaneFixture::centre(lb);
    auto d = f.press(p, 0);
    d.source->drag({p.x + 60, p.y}, 0.5);
    // By now the chord has been held long enough and moved far enough for a release to write, so
    // only the cancelling can keep the storage as it was.
    d.source->keyUp(kKeyCodeEscape, 0.6);
    EXPECT_EQ(d.session->state(), DragSession::State::Cancelled);
    EXPECT_EQ(lb->frame(), frame);
    // The layer carries a location of its own during a drag, and cancelling has to set that back
    // as well as the frame.
    EXPECT_EQ(lb->displayLocation(), 50000);
    EXPECT_FALSE(f.undo.undo.canUndo());
}

TEST(ChordLaneEditing, DragStopsAtTheNeighbour) {
    EditFixture f;
    auto lb = f.layerOf(f.b), lc = f.layerOf(f.c);
    const Point p = LaneFixture::centre(lb);
    auto d = f.press(p, 0);
    // The centres are 300 points apart, so the last of these 30 steps would lie over the
    // neighbour. Steps of 10 matter: a refused step leaves the chord at the last accepted place,
    // which is then less than 10 points from the neighbour.
    for (int step = 1; step <= 30; ++step) d.source->drag({p.x + 10.0 * step, p.y}, 0.2 + 0.01 * step);
    EXPECT_LE(lb->frame().maxX(), lc->frame().minX());
    EXPECT_GT(lb->frame().maxX(), lc->frame().minX() - 10);
    const double lastAccepted = lb->frame().minX();
    // The pointer is let go at a refused place. What is written is the last accepted one, not the
    // one under the pointer.
    d.source->release({p.x + 300, p.y}, 1.0);
    auto moved = f.storage->chordEntries().at(1);
    EXPECT_NE(moved->eventId(), f.b->eventId());
    EXPECT_NEAR(f.layerOf(moved)->frame().minX(), lastAccepted, 1.0);
}

TEST(ChordLaneEditing, MoveRuleRefusesOutsideTheLaneAndHoldsTheRightEdge) {
    LaneFixture f;
    auto e = f.add(80000, "c");
    auto l = f.layerOf(e);
    const Rect frame = l->frame();
    const double right = f.lane->laneWidth();
    EXPECT_FALSE(f.lane->moveChordEntryLayer(l, frame.minX(), -1));
    EXPECT_FALSE(f.lane->moveChordEntryLayer(l, frame.minX(), right + 1));
    // A refused move leaves no trace, neither in the frame nor in the dragged mark.
    EXPECT_EQ(l->frame(), frame);
    EXPECT_FALSE(l->isDragged());
    // Accepted, but held at the edge. In a lane 1600 wide, a layer 60 wide that is asked to start
    // at 1570 ends up covering 1540 to 1600.
    EXPECT_TRUE(f.lane->moveChordEntryLayer(l, frame.minX(), right - 0.5 * frame.width()));
    EXPECT_EQ(l->frame().maxX(), right);
    EXPECT_TRUE(f.lane->moveChordEntryLayer(l, frame.minX(), 0));
    EXPECT_EQ(l->frame().minX(), 0);
    // Moving a layer never touches its entry; the location is written at the end of a drag.
    EXPECT_EQ(e->location(), 80000);
}

TEST(ChordLaneEditing, NamesOnlyDropLandsWhereDropped) {
    EditFixture f(false);
    // With diagrams shown, this shape would shift the layer by 5 points. Names alone have no such
    // offset, and the tolerance of 1 below is tight enough to catch one.
    f.manager->shapesByEntry[f.b->eventId()] = dAtFifthShape(); // base fret 5
    auto lb = f.layerOf(f.b);
    // The layer was made with the default shape while the fixture was built, so the new one has to
    // be fetched.
    lb->reloadShape();
    const double startX = lb->frame().minX();
    const Point p = LaneFixture::centre(lb);
    auto d = f.press(p, 0);
    d.source->drag({p.x + 50, p.y}, 0.5);
    d.source->release({p.x + 50, p.y}, 0.6);
    auto moved = f.storage->chordEntries().at(1);
    ASSERT_NE(moved->eventId(), f.b->eventId());
    EXPECT_NEAR(f.layerOf(moved)->frame().minX(), startX + 50, 1.0);
}

TEST(ChordLaneEditing, ShiftAndCommandClickSelection) {
    EditFixture f;
    auto la = f.layerOf(f.a), lb = f.layerOf(f.b), lc = f.layerOf(f.c);
    // The modifiers go with both press and release. The source is tested because a press that
    // starts no drag leaves nothing to release.
    auto click = [&](const VELKChordEntryLayerPtr& l, unsigned mods) {
        auto d = f.press(LaneFixture::centre(l), 10, mods);
        if (d.source) d.source->release(LaneFixture::centre(l), 10.05, mods);
    };
    auto selected = [&] { return std::vector<bool>{la->isSelected(), lb->isSelected(), lc->isSelected()}; };
    click(la, 0);
    // Shift selects the whole range from the last plain click, so the chord in between is taken
    // along.
    click(lc, kShiftKeyMask);
    EXPECT_EQ(selected(), (std::vector<bool>{true, true, true}));
    // Command turns over one chord and leaves the others as they are; the same click again brings
    // it back.
    click(lb, kCommandKeyMask);
    EXPECT_EQ(selected(), (std::vector<bool>{true, false, true}));
    click(lb, kCommandKeyMask);
    EXPECT_EQ(selected(), (std::vector<bool>{true, true, true}));
    // A plain click drops the rest of the selection and becomes the new anchor.
    click(lc, 0);
    EXPECT_EQ(selected(), (std::vector<bool>{false, false, true}));
    click(la, kShiftKeyMask); // anchor after the click: c … anchor − 1
    EXPECT_EQ(selected(), (std::vector<bool>{true, true, true}));
    // A click on empty lane space deselects every chord.
    auto none = f.press({1200, 10}, 11);
    EXPECT_EQ(none.session, nullptr);
    EXPECT_EQ(selected(), (std::vector<bool>{false, false, false}));
}

TEST(ChordLaneEditing, DeleteOfThreeChordsIsOneUndoStep) {
    EditFixture f;
    EXPECT_FALSE(f.lane->canDelete());
    ASSERT_TRUE(f.lane->performAction("selectAll:", nullptr));
    ASSERT_TRUE(f.lane->canDelete());
    ASSERT_TRUE(f.lane->performAction("deleteBackward:", nullptr));
    // The three removals fall into one event and so into one undo group.
    f.undo.endEvent();
    EXPECT_TRUE(f.storage->chordEntries().empty());
    EXPECT_TRUE(f.lane->chordEntryLayers().empty());
    EXPECT_EQ(f.undo.undo.undoCount(), 1u);
    f.undo.undo.undo();
    EXPECT_EQ(f.storage->chordEntries().size(), 3u);
    // The layers return with the storage's change itself, with no layout pass asked for.
    EXPECT_EQ(f.lane->chordEntryLayers().size(), 3u);
}

TEST(ChordLaneEditing, SelectionOfTheCopyGoesByEventId) {
    LaneFixture f;
    auto k = f.add(50000, "g");
    auto twin = f.add(50000, "c"); // same location
    // Two entries share location 50000, so a search by location could pick the wrong one.
    f.lane->selectEntryLayerWithEntry(twin);
    EXPECT_TRUE(f.layerOf(twin)->isSelected());
    EXPECT_FALSE(f.layerOf(k)->isSelected());
}

// The least a picker has to offer the lane. It is handed over through a unique_ptr and is out of
// the test's reach afterwards, which is why it counts its focus calls in an integer that belongs
// to the test.
struct FakePicker final : ChordPickerContent {
    explicit FakePicker(int* focus) : focus_(focus), widget_(new QWidget) {}
    QWidget* view() override { return widget_; }
    Size preferredContentSize() const override { return {200, 60}; }
    void focusSearchField() override { ++*focus_; }
    int* focus_;
    QWidget* widget_;
};

TEST(ChordLaneEditing, DoubleClickOpensThePickerAboveTheChordButNotWhilePlaying) {
    EditFixture f;
    f.window->resize(1600, 400);
    f.lane->setFrameOrigin({0, 200}); // room above the chords
    int focus = 0;
    std::vector<ChordPickerRequest> requests;
    // The factory is global and holds references to locals of this test, so it must be cleared
    // before the test ends.
    setChordPickerFactory([&](const ChordPickerRequest& r) {
        requests.push_back(r);
        return std::make_unique<FakePicker>(&focus);
    });
    auto lb = f.layerOf(f.b);
    f.info->playing = true;
    // The last argument is the click count. During playback a double-click still selects the chord
    // and marks it as being edited, but builds no picker.
    EXPECT_EQ(f.press(LaneFixture::centre(lb), 0, 0, 2).session, nullptr);
    EXPECT_EQ(f.lane->editingChordEntryLayer(), lb);
    EXPECT_TRUE(lb->isSelected());
    EXPECT_EQ(f.lane->chordSelectionPopover(), nullptr);
    EXPECT_TRUE(requests.empty());
    // A click clears the edit mark; stopped, a double-click opens the picker.
    f.lane->handleSelectionForChordEntryLayers({lb}, false);
    f.info->playing = false;
    f.press(LaneFixture::centre(lb), 1, 0, 2);
    ASSERT_NE(f.lane->chordSelectionPopover(), nullptr);
    EXPECT_TRUE(f.lane->chordSelectionPopover()->isShown());
    EXPECT_EQ(f.lane->chordSelectionPopover()->shownEdge(), Popover::Edge::Above);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].entry, f.b);
    EXPECT_EQ(requests[0].chordResultsLocation, 50000);
    EXPECT_EQ(focus, 1);
    EXPECT_FALSE(f.lane->canDelete()); // Delete is off while the picker edits
    // Presses do nothing while it is open; the picker's dismiss closes it.
    EXPECT_EQ(f.press(LaneFixture::centre(f.layerOf(f.a)), 2).session, nullptr);
    // Called on the recorded copy of the request, as a picker would do on closing. Popover and
    // edit mark have to go together, or the lane would go on treating the chord as being edited.
    requests[0].dismiss();
    EXPECT_EQ(f.lane->chordSelectionPopover(), nullptr);
    EXPECT_EQ(f.lane->editingChordEntryLayer(), nullptr);
    setChordPickerFactory({});
}

// The picker as the program installs it: it opens on the chord's entry and
// its Cancel closes the lane's popover.
TEST(ChordLaneEditing, TheInstalledPickerOpensForTheChordAndItsCancelClosesIt) {
    EditFixture f;
    f.window->resize(1600, 400);
    f.lane->setFrameOrigin({0, 200});
    // Installs the real factory in place of the fake one; like the fake, it stays in force until
    // it is cleared at the end.
    installChordPicker();
    f.info->playing = false;
    f.press(LaneFixture::centre(f.layerOf(f.b)), 1, 0, 2);
    ASSERT_NE(f.lane->chordSelectionPopover(), nullptr);
    QWidget* content = f.lane->chordSelectionPopover()->contentView();
    ASSERT_TRUE(dynamic_cast<OrvoChordSelectionView*>(content)) << "the picker's own view";
    OrvoFlatButton* cancel = nullptr;
    // Takes all descendants as plain widgets and narrows them down by cast and title. There is no
    // early exit, so the last match would win.
    for (QWidget* child : content->findChildren<QWidget*>())
        if (auto* button = dynamic_cast<OrvoFlatButton*>(child); button && button->title() == "Cancel") cancel = button;
    ASSERT_TRUE(cancel);
    cancel->performClick();
    EXPECT_EQ(f.lane->chordSelectionPopover(), nullptr);
    EXPECT_EQ(f.lane->editingChordEntryLayer(), nullptr);
    EXPECT_FALSE(f.undo.undo.canUndo()) << "Cancel changes nothing";
    mainQueue().runUntilIdle(); // the closed picker goes on the main queue
    setChordPickerFactory({});
}

TEST(ChordLaneEditing, SilentChordSheet) {
    EditFixture f;
    // The presenter is a local behind a global pointer, so the pointer is reset before the test
    // returns.
    RecordingAlertPresenter sheets;
    AlertPresenter::setShared(&sheets);
    auto defaults = UserDefaults::standardUserDefaults();
    // Answers stored by an earlier run would suppress the sheet, so both keys are cleared at the
    // start as well as at the end.
    defaults->removeObjectForKey(kSilentChordWarningSuppressionKey);
    defaults->removeObjectForKey(kSilentChordForcesVolumeKey);
    auto click = [&](double t) {
        auto lb = f.layerOf(f.b);
        auto d = f.press(LaneFixture::centre(lb), t);
        d.source->release(LaneFixture::centre(lb), t + 0.05);
    };
    // The lane's clock is the main queue's: the interval is stepped, not waited.
    auto afterTheDoubleClickInterval = [&] {
        // Qt gives the interval in milliseconds: 400 becomes 0.4 s, plus 0.05 to be past it. The
        // clock moves first, since the queue runs only what is due by then.
        f.clock.advance(QApplication::doubleClickInterval() / 1000.0 + 0.05);
        mainQueue().runUntilIdle();
    };
    f.manager->volume = 0;
    // A double-click opens the picker: the sheet waiting out the interval
    // is taken back (shown at once, window modal, it swallowed the second click).
    {
        auto lb = f.layerOf(f.b);
        auto d = f.press(LaneFixture::centre(lb), 0);
        d.source->release(LaneFixture::centre(lb), 0.05);
        EXPECT_TRUE(f.lane->isSilentChordSheetPending());
        EXPECT_TRUE(sheets.requests.empty());
        f.press(LaneFixture::centre(lb), 0.1, 0, 2);
        EXPECT_FALSE(f.lane->isSilentChordSheetPending());
        // Stepping past the interval shows that the waiting sheet was really dropped and not
        // merely marked as no longer pending.
        afterTheDoubleClickInterval();
        EXPECT_TRUE(sheets.requests.empty());
        // The first click of the pair has played the chord; the counts below start from zero.
        f.manager->played.clear();
    }
    click(0);
    EXPECT_EQ(f.manager->played.size(), 1u);
    EXPECT_TRUE(sheets.requests.empty()) << "not before the double-click interval";
    afterTheDoubleClickInterval();
    ASSERT_EQ(sheets.requests.size(), 1u);
    EXPECT_EQ(sheets.requests[0].alert.messageText, "Silent Chords");
    EXPECT_EQ(sheets.requests[0].alert.buttons, (std::vector<std::string>{"Increase Volume", "Leave Silent"}));
    EXPECT_TRUE(sheets.requests[0].alert.showsSuppressionButton);
    EXPECT_EQ(f.manager->played.size(), 1u) << "the chord plays at once";
    // The button and the checkbox are stored apart: the first button raises the volume and sets
    // the forcing key, the tick sets the suppression key. Both are needed for the silent repair
    // below.
    sheets.respond(kAlertFirstButtonReturn, true);
    EXPECT_EQ(f.manager->volume, 1.0);
    EXPECT_TRUE(defaults->boolForKey(kSilentChordForcesVolumeKey));
    EXPECT_TRUE(defaults->boolForKey(kSilentChordWarningSuppressionKey));
    // Silent again: suppressed and forced, the volume goes up without a sheet.
    f.manager->volume = 0;
    // No interval is stepped here: with the answer stored, the volume rises within the click.
    click(1);
    EXPECT_TRUE(sheets.requests.empty());
    EXPECT_EQ(f.manager->volume, 1.0);
    // Forcing applies to silence only. A volume of 0.5 can be heard and stays as it is.
    f.manager->volume = 0.5;
    click(2);
    EXPECT_EQ(f.manager->volume, 0.5);
    EXPECT_EQ(f.manager->played.size(), 3u);
    AlertPresenter::setShared(nullptr);
    defaults->removeObjectForKey(kSilentChordWarningSuppressionKey);
    defaults->removeObjectForKey(kSilentChordForcesVolumeKey);
}

TEST(ChordLaneEditing, PinchPostsCursorFrameAndMagnification) {
    EditFixture f;
    std::vector<Notification> posted;
    auto token = NotificationCenter::defaultCenter().addObserver(
        songview::OrvoSpectrogramChildViewDidMagnifyNotification, nullptr,
        [&](const Notification& n) { posted.push_back(n); });
    MagnifyEvent pinch;
    pinch.magnification = 0.1;
    // The event carries window coordinates, so the lane's point is converted first. The lane has
    // to turn it back into x 300, which is frame 30000 at 100 samples a point.
    pinch.locationInWindow = f.lane->convertPointToView({300, 10}, nullptr);
    EXPECT_TRUE(f.lane->magnify(pinch));
    ASSERT_EQ(posted.size(), 1u);
    // The sender is identified by its View base. The cast matters, because the pointer to a base
    // can differ from the pointer to the whole object.
    EXPECT_EQ(posted[0].object, identityOf(static_cast<const View*>(f.lane)));
    EXPECT_EQ(*posted[0].userInfoValue<int64_t>("cursorFrame"), 30000);
    // The event holds a change and the notification a factor: 0.1 becomes 1 + 0.1.
    EXPECT_DOUBLE_EQ(*posted[0].userInfoValue<double>("magnification"), 1.1);
}

} // namespace
} // namespace orvo::ui::test

namespace orvo::ui::test {
namespace {

// The widget's own mouse events, fed through the live drag feeder.
TEST(ChordLaneEditing, LiveMouseDragThroughTheWidget) {
    EditFixture f;
    auto lb = f.layerOf(f.b);
    const double startX = lb->frame().minX();
    const Point c = LaneFixture::centre(lb);
    // Qt counts y from the top and the lane from the bottom. In a lane 98 high, y 40 becomes 58.
    const QPoint at(int(c.x), int(f.lane->height() - c.y));
    // Hold times are read from the fixture's clock, so it is set before each event. The press at
    // 10 and the release at 10.5 make a hold of half a second, long enough to write.
    f.clock.set(10);
    QTest::mousePress(f.lane, Qt::LeftButton, {}, at);
    EXPECT_EQ(CursorStack::depth(), 1u) << "the closed hand while pressed";
    EXPECT_TRUE(lb->isSelected());
    f.clock.set(10.3);
    // A move names no changed button, but lists the left one as held; that is what makes it a
    // drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(30, 0)), QPointF(), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(f.lane, &move);
    EXPECT_EQ(lb->frame().minX(), startX + 30);
    f.clock.set(10.5);
    QTest::mouseRelease(f.lane, Qt::LeftButton, {}, at + QPoint(30, 0));
    // The closed hand has to be popped exactly once, or it would stay on after the drag.
    EXPECT_EQ(CursorStack::depth(), 0u);
    auto moved = f.storage->chordEntries().at(1);
    EXPECT_NE(moved->eventId(), f.b->eventId());
    EXPECT_TRUE(f.layerOf(moved)->isSelected());
}

TEST(ChordLaneEditing, OpenHandOverShownChordsOnly) {
    EditFixture f;
    auto hidden = f.add(49900, "d"); // under the G: thinned out
    ASSERT_FALSE(f.lane->isShownInLane(*f.layerOf(hidden)));
    // The zones were built before the fourth chord came, so they are made afresh.
    f.lane->cursorZones().invalidate();
    EXPECT_EQ(f.lane->cursorZones().cursorAt(LaneFixture::centre(f.layerOf(f.a))), CursorKind::OpenHand);
    EXPECT_EQ(f.lane->cursorZones().cursorAt({1300, 40}), CursorKind::Arrow);
    // Four chords but three zones: the hidden one has none, since it cannot be grabbed.
    EXPECT_EQ(f.lane->cursorZones().count(), 3u);
}

} // namespace
} // namespace orvo::ui::test

namespace orvo::ui::test {
namespace {

// Held past the visible part, the periodic events move the chord on and
// scroll the lane towards the pointer.
TEST(ChordLaneEditing, PeriodicEventsAutoscrollWhileHeldOutside) {
    LaneFixture f;
    ScrollView scroll(makeRect(0, 0, 800, 98));
    scroll.setHasHorizontalScroller(false);
    // A widget has one parent at a time, so the lane leaves the fixture's window before it becomes
    // the scroll view's document.
    f.lane->setParent(nullptr);
    scroll.setDocumentView(f.lane);
    // The document is 3000 wide in a view of 800, which leaves 2200 points to scroll.
    scroll.setDocumentSize({3000, 98});
    scroll.show();
    f.add(20000, "c");
    auto g = f.add(50000, "g");
    // Centred on 2000, far enough away not to stop the chord while the lane scrolls.
    f.add(200000, "am");
    auto lg = f.layerOf(g);
    const Point p = LaneFixture::centre(lg);
    auto d = f.press(p, 0);
    d.source->wait(0.3); // periodic events inside: nothing moves
    EXPECT_EQ(scroll.scrollPosition().x, 0);
    // 900 lies beyond the visible 800, and from here on the pointer rests.
    d.source->drag({900, p.y}, 0.3);
    const double afterDrag = lg->frame().minX();
    // No further mouse moves: the scrolling and the chord's advance can only come from the
    // periodic events.
    d.source->wait(1.0);
    EXPECT_GT(scroll.scrollPosition().x, 0);
    EXPECT_GT(lg->frame().minX(), afterDrag);
    EXPECT_EQ(g->location(), 50000);
    d.source->keyUp(kKeyCodeEscape, 1.1);
    f.lane->layoutIfNeeded();
    // Compared in the lane's own coordinates, so it holds however far the view has scrolled.
    EXPECT_EQ(LaneFixture::centre(f.layerOf(g)).x, p.x);
    f.lane->setParent(f.window.get()); // the fixture's window owns it again
}

// Keys reach the lane through the window: the learned-commands hook
// first, then the key bindings (Backspace is "deleteBackward:").
TEST(ChordLaneEditing, BackspaceThroughTheWindowUnlessTheHookTakesIt) {
    LaneFixture f;
    Window window({1600, 200});
    auto* content = new View(makeRect(0, 0, 1600, 200));
    window.setContentView(content);
    f.lane->setParent(content);
    f.add(20000, "c");
    f.add(50000, "g");
    window.show();
    f.lane->selectAllChords();
    // Key bindings act on the first responder, so without this the window would have no lane to
    // send the key to.
    window.makeFirstResponder(f.lane);
    KeyEvent backspace;
    backspace.keyCode = kKeyCodeDelete;
    int hooked = 0;
    // Takes the first key and lets later ones pass: the counter is 1 on the first call and 2 on
    // the second. The hook is global and refers to a local, so it is removed at the end.
    Application::setKeyEventHook([&](const KeyEvent&) { return ++hooked == 1; });
    // Both presses report true, so the storage's size has to tell who handled the key.
    EXPECT_TRUE(window.dispatchKeyEvent(backspace)); // a learned command
    EXPECT_EQ(f.storage->chordEntries().size(), 2u);
    EXPECT_TRUE(window.dispatchKeyEvent(backspace));
    EXPECT_EQ(hooked, 2);
    EXPECT_TRUE(f.storage->chordEntries().empty());
    Application::setKeyEventHook({});
    // The lane goes back before the local window is destroyed, because a parent widget deletes its
    // children.
    f.lane->setParent(f.window.get());
}

} // namespace
} // namespace orvo::ui::test
