// The chord lane's input side: press, drag loop, selection, picker, chord
// playback with the silent-chord warning, delete and select all, pinches.
#include "ui/chords/lane/OrvoChordEntryContainerView.h"

#include "ui/chords/ChordViews.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controllers/Sheets.h"
#include "platform/ui/scroll/ScrollView.h"
#include "ui/songview/VELKSpectrogramViewController.h"

#include <QMouseEvent>

#include <algorithm>
#include <cmath>

#include <QApplication>

namespace orvo::ui {

namespace {
// The time comes from the caller's clock, not from the Qt event. The press and the mouse-up made
// in mouseDoubleClickEvent therefore share one clock, and endDrag can subtract their timestamps.
TrackingEvent pressFromQt(const QMouseEvent& event, double height, int clickCount, double now) {
    TrackingEvent press;
    press.type = TrackingEvent::Type::MouseDown;
    // Qt counts y downwards and the lane counts it upwards: in a lane 98 points high, a press at
    // Qt y 20 becomes y 78.
    press.location = {event.position().x(), height - event.position().y()};
    press.modifierFlags = modifierFlagsFromQt(event.modifiers());
    press.clickCount = clickCount;
    press.timestamp = now;
    return press;
}
// The maximum edges are excluded, so a point on an edge shared by two frames belongs to one of
// them: with frames 0–40 and 40–80, x 40 hits the second.
bool rectHoldsPoint(Rect r, Point p) { return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY(); }
} // namespace

int64_t OrvoChordEntryContainerView::entryIndex(const VELKChordEntryLayer& layer) const {
    for (std::size_t i = 0; i < layers_.size(); ++i)
        if (layers_[i].get() == &layer) return int64_t(i);
    // A layer that a rebuild has dropped from the list gives -1; callers must test for it before
    // using the result as an index.
    return -1;
}

VELKChordEntryLayerPtr OrvoChordEntryContainerView::layerAtPoint(Point p) const {
    for (const auto& l : layers_)
        if (isShownInLane(*l) && rectHoldsPoint(l->frame(), p)) return l;
    return nullptr;
}

std::vector<VELKChordEntryLayerPtr> OrvoChordEntryContainerView::selectedLayers() const {
    std::vector<VELKChordEntryLayerPtr> out;
    // Layers thinned out of the lane count as well, so a selected chord that is not shown is still
    // deleted by deleteSelectedChords.
    for (const auto& l : layers_)
        if (l->isSelected()) out.push_back(l);
    return out;
}

// ------------------------------------------------------------------ press

DragSession* OrvoChordEntryContainerView::mouseDownAt(const TrackingEvent& press) {
    // While the picker's popover exists, presses are ignored altogether, so neither the selection
    // nor the edited layer can change under it.
    if (popover_ || press.clickCount > 2) return nullptr;
    if (session_ && session_->isTracking()) return nullptr;
    const Point p = laneLocation(press.location);
    VELKChordEntryLayerPtr hit = layerAtPoint(p);
    if (!hit) {
        // A press on empty lane clears the selection whatever modifiers are held, and starts no
        // drag.
        deselectAllLayersExcept({});
        return nullptr;
    }
    CursorStack::push(CursorKind::ClosedHand);
    if (press.clickCount != 1) {
        // A double click starts no drag, so finishDrag will not run for it; the cursor pushed
        // above has to be popped here.
        CursorStack::pop();
        handleDoubleClickForLayer(hit);
        return nullptr;
    }
    // Records that one cursor is on the stack for this drag; finishDrag pops it once and clears
    // the flag, so running it again pops nothing.
    cursorPushed_ = true;
    playChordForEntryLayer(hit);
    handleSelectionEvent(press.modifierFlags, hit);

    // The old feeder was built on the previous session, so it goes before that session is replaced
    // below.
    feeder_.reset();
    dragLayer_ = hit;
    pressEvent_ = press;
    startLocation_ = hit->displayLocation();
    startX_ = hit->frame().minX();
    // Keeps the grabbed spot under the pointer: with the chord's left edge at 120 and the press at
    // 130 the offset is -10, so a pointer at 150 puts the edge at 140.
    offset_ = startX_ - p.x;
    lastDragLocation_.reset();

    DragSession::Handler handler;
    handler.began = [this](const TrackingEvent&) { session_->startPeriodicEvents(kPeriodicEventDelay, kPeriodicEventPeriod); };
    handler.dragged = [this](const TrackingEvent& e) {
        // Only real pointer moves are remembered; periodic events leave this alone, and dragTo
        // autoscrolls towards the last remembered place.
        lastDragLocation_ = e.location;
        dragTo(e);
    };
    handler.periodic = [this](const TrackingEvent& e) { dragTo(e); };
    handler.keyUp = [](const TrackingEvent&) {};
    handler.ended = [this](const TrackingEvent& e, DragSession::Outcome) { endDrag(e, false); };
    handler.cancelled = [this](const TrackingEvent& e) { endDrag(e, true); };
    session_ = std::make_unique<DragSession>(std::move(handler), *clock_);
    return session_.get();
}

void OrvoChordEntryContainerView::dragTo(const TrackingEvent& event) {
    if (!dragLayer_) return;
    const Point q = laneLocation(event.location);
    const bool inside = rectHoldsPoint(visibleRect(), q);
    const bool periodic = event.type == TrackingEvent::Type::Periodic;
    // Periodic events matter only while the pointer is outside the visible part. The conversion to
    // lane coordinates adds the scroll position, so a resting pointer still moves the chord: at
    // widget x 610, scrolling from 1000 to 1020 takes the lane x from 1610 to 1630.
    if (periodic && inside) return;
    const bool moved = moveChordEntryLayer(dragLayer_, startX_, q.x + offset_);
    // Scrolling follows an accepted move only, so a chord stopped by a neighbour or the lane's end
    // does not scroll the lane on without it.
    if (moved && periodic && !inside && lastDragLocation_)
        if (ScrollView* scroll = enclosingScrollView()) scroll->autoscroll(laneLocation(*lastDragLocation_));
}

void OrvoChordEntryContainerView::endDrag(const TrackingEvent& event, bool cancelled) {
    VELKChordEntryLayerPtr layer = dragLayer_;
    if (layer) {
        const bool click = isClickDuration(event.timestamp - pressEvent_.timestamp);
        // A press short enough to be a click never writes, even if the pointer slipped and moved
        // the chord; neither does a drag that ends at its starting location.
        if (cancelled || click || layer->displayLocation() == startLocation_) {
            // Nothing is written: the chord goes back where it was.
            const bool wasMoved = layer->isDragged();
            layer->setDragLocation(std::nullopt);
            if (wasMoved || cancelled || click) {
                // moveChordEntryLayer set the frame directly, so clearing the drag location is not
                // enough: a layout has to put the frame back, and it runs now rather than at the
                // next paint.
                setNeedsLayout();
                layoutIfNeeded();
            }
        } else {
            commitMove();
        }
    }
    finishDrag();
}

void OrvoChordEntryContainerView::commitMove() {
    VELKChordEntryLayerPtr layer = dragLayer_;
    const OrvoChordEntryPtr entry = layer->chordEntry();
    // Read before the drag location is cleared on the next line, because the dragged location is
    // what has to be stored.
    const int64_t location = layer->displayLocation();
    layer->setDragLocation(std::nullopt);
    // The entry may have left the storage during the drag (an undo).
    if (!storage_ || !storage_->containsChordEntry(*entry)) {
        setNeedsLayout();
        layoutIfNeeded();
        return;
    }
    // The change is made on a copy and handed over as one replacement, so the stored entry is not
    // altered in place during the drag.
    OrvoChordEntryPtr copy = storage_->copyOfChordEntry(*entry);
    copy->setLocation(location);
    storage_->replaceChordEntry(entry, copy);
    // The storage's notice has rebuilt the layers by now (main queue, inline).
    selectEntryLayerWithEntry(copy);
    layoutIfNeeded();
}

void OrvoChordEntryContainerView::finishDrag() {
    if (cursorPushed_) {
        CursorStack::pop();
        cursorPushed_ = false;
    }
    // The session is stopped but not destroyed: this runs inside one of its own handlers, and
    // resetting it would destroy the function being executed. The next press replaces it.
    if (session_) session_->stopPeriodicEvents();
    dragLayer_.reset();
}

// --------------------------------------------------------------- the move

bool OrvoChordEntryContainerView::moveChordEntryLayer(const VELKChordEntryLayerPtr& layer, double, double newX) {
    auto viewport = viewport_.lock();
    if (!layer || !viewport) return false;
    const double right = laneWidth();
    // Written as a negated comparison so that a NaN position is refused too. A refused move leaves
    // the layer at its last accepted place.
    if (!(newX >= 0) || newX > right) return false;
    const int64_t index = entryIndex(*layer);
    if (index < 0) return false;
    // The nearest shown layer on each side limits the move; layers thinned out of the lane are
    // skipped and do not block it. This relies on the list being in location order.
    VELKChordEntryLayer* rightNeighbour = nullptr;
    for (std::size_t i = std::size_t(index) + 1; i < layers_.size() && !rightNeighbour; ++i)
        if (isShownInLane(*layers_[i])) rightNeighbour = layers_[i].get();
    VELKChordEntryLayer* leftNeighbour = nullptr;
    for (int64_t i = index - 1; i >= 0 && !leftNeighbour; --i)
        if (isShownInLane(*layers_[std::size_t(i)])) leftNeighbour = layers_[std::size_t(i)].get();
    const Rect frame = layer->frame();
    const Rect moved{{newX, frame.minY()}, frame.size};
    // The second test catches a fast drag that jumps clear over the neighbour. With a neighbour at
    // 200–240 and a chord 40 wide, 170 is refused for overlapping, and 250 for lying beyond 240
    // although nothing overlaps there.
    if (rightNeighbour && (rectsIntersect(moved, rightNeighbour->frame()) || newX > rightNeighbour->frame().maxX()))
        return false;
    if (leftNeighbour && (rectsIntersect(moved, leftNeighbour->frame()) || leftNeighbour->frame().minX() > newX))
        return false;
    newX = std::min(newX, right - frame.width());
    // The layout adds the base-fret offset only to diagrams; take it off
    // only there.
    const double adjust = showChordBoxes_ ? adjustForChordEntryLayerShape(*layer) : 0.0;
    // The location belongs to the chord's centre, not its left edge: with the edge at 100, a width
    // of 40 and a base-fret offset of 5, the point converted is 120 - 5 = 115.
    layer->setDragLocation(viewport->sampleFromPoint(std::ceil(newX + 0.5 * frame.width()) - adjust));
    layer->setFrame(Rect{{newX, frame.minY()}, frame.size});
    return true;
}

// -------------------------------------------------------------- selection

void OrvoChordEntryContainerView::handleSelectionEvent(unsigned modifierFlags, const VELKChordEntryLayerPtr& layer) {
    const bool command = modifierFlags & kCommandKeyMask;
    // Shift is tested first and so wins over Command. Command alone toggles the clicked layer, and
    // a plain click makes it the whole selection.
    if (modifierFlags & kShiftKeyMask) {
        int64_t anchor = 0;
        for (std::size_t i = 0; i < layers_.size(); ++i)
            if (layers_[i]->isSelected()) {
                anchor = int64_t(i);
                break;
            }
        const int64_t c = entryIndex(*layer);
        if (c < 0 || anchor == c) return;
        std::vector<VELKChordEntryLayerPtr> range;
        // The range runs from the first selected layer to the clicked one and leaves out the
        // anchor, which is already selected: anchor 2 and click 5 add 3 to 5, anchor 4 and click 0
        // add 0 to 3.
        const int64_t from = anchor < c ? anchor + 1 : c, to = anchor < c ? c : anchor - 1;
        for (int64_t i = from; i <= to; ++i) range.push_back(layers_[std::size_t(i)]);
        handleSelectionForChordEntryLayers(range, true);
    } else if (command && layer->isSelected()) {
        layer->setSelected(false);
    } else {
        handleSelectionForChordEntryLayers({layer}, command);
    }
}

void OrvoChordEntryContainerView::handleSelectionForChordEntryLayers(const std::vector<VELKChordEntryLayerPtr>& layers,
                                                                    bool extending) {
    // Every selection made here ends the editing state, so a caller that wants an edited layer
    // must set editing_ afterwards.
    editing_.reset();
    if (!extending) deselectAllLayersExcept(layers);
    for (const auto& l : layers) l->setSelected(true);
    setFocus(Qt::MouseFocusReason);
}

void OrvoChordEntryContainerView::deselectAllLayersExcept(const std::vector<VELKChordEntryLayerPtr>& keep) {
    for (const auto& l : layers_)
        if (l->isSelected() && std::find(keep.begin(), keep.end(), l) == keep.end()) l->setSelected(false);
}

void OrvoChordEntryContainerView::selectEntryLayerWithEntry(const OrvoChordEntryPtr& entry) {
    if (!entry) return;
    auto it = byEventId_.find(entry->eventId());
    if (it != byEventId_.end()) handleSelectionForChordEntryLayers({it->second}, false);
}

// Extending is enough because the list holds every layer, shown or not, and nothing is left to
// deselect.
void OrvoChordEntryContainerView::selectAllChords() { handleSelectionForChordEntryLayers(layers_, true); }

void OrvoChordEntryContainerView::deleteSelectedChords() {
    if (!storage_) return;
    // Each removal rebuilds the list: walk a snapshot.
    const std::vector<VELKChordEntryLayerPtr> selected = selectedLayers();
    // The snapshot shares ownership, so a layer dropped by an earlier removal can still hand over
    // its entry.
    for (const auto& l : selected) storage_->removeChordEntry(l->chordEntry());
}

// ----------------------------------------------------------------- picker

void OrvoChordEntryContainerView::handleDoubleClickForLayer(const VELKChordEntryLayerPtr& layer) {
    silentChordSheetPending_ = 0; // the user edits the chord: no sheet over the picker
    // Selects directly instead of through handleSelectionForChordEntryLayers, which would clear
    // editing_ and defeat the test below.
    if (!layer->isSelected()) layer->setSelected(true);
    deselectAllLayersExcept({layer});
    if (editing_) return;
    const Rect visible = visibleRect();
    // Scrolling comes before the picker opens, because the popover is placed against the chord's
    // frame. With the visible part starting at 500 and a chord at 480, the lane scrolls to 480.
    if (visible.minX() > layer->frame().minX()) {
        // The chord's left part is scrolled out of view: show it first.
        if (ScrollView* scroll = enclosingScrollView()) scroll->scrollToPoint({layer->frame().minX(), visible.minY()});
    }
    handleEditForChordEntryLayer(layer);
}

void OrvoChordEntryContainerView::handleEditForChordEntryLayer(const VELKChordEntryLayerPtr& layer) {
    editing_ = layer;
    auto info = playbackInfo_.lock();
    if (info && info->isPlaying()) return; // no picker while the song plays
    showChordSelection();
}

void OrvoChordEntryContainerView::showChordSelection() {
    if (!editing_ || popover_) return;
    const ChordPickerFactory& factory = chordPickerFactory();
    if (!factory) {
        logInfo("chord picker not available");
        return;
    }
    ChordPickerRequest request;
    request.entry = editing_->chordEntry();
    request.chordManager = chordManager_;
    request.chordResultsLocation = editing_->chordEntry()->location();
    // The callbacks below capture a raw this; the weak token tells them whether the view still
    // exists before they touch it.
    std::weak_ptr<bool> alive = alive_;
    request.dismiss = [this, alive] {
        if (alive.lock()) dismissChordSelector();
    };
    picker_ = factory(request);
    if (!picker_) return;
    // The picker's diagrams take this song's hand.
    if (QWidget* content = picker_->view()) content->setProperty(kLeftHandedChordsProperty, drawsLeftHanded_);
    popover_ = std::make_unique<Popover>();
    // The popover's closing is left to the program: it goes through dismissChordSelector, which
    // the picker reaches by way of the request's dismiss callback.
    popover_->setBehavior(Popover::Behavior::ApplicationDefined);
    popover_->setContentView(picker_->view());
    popover_->setContentSize(picker_->preferredContentSize());
    popover_->onWillClose([this, alive] {
        if (!alive.lock()) return;
        editing_.reset();
        // The popover is closing: let it finish before it goes.
        struct ClosingPicker {
            // Members are destroyed in reverse order, so the content goes before the popover that
            // displays its view.
            std::unique_ptr<Popover> popover;
            std::unique_ptr<ChordPickerContent> content; // goes first
        };
        // The moves leave popover_ and picker_ null at once, so the lane takes presses again,
        // while the objects themselves live until the current event is over.
        releaseAfterCurrentEvent(std::make_shared<ClosingPicker>(ClosingPicker{std::move(popover_), std::move(picker_)}));
    });
    popover_->showRelativeToRect(editing_->frame(), this, Popover::Edge::Above);
    picker_->focusSearchField();
}

void OrvoChordEntryContainerView::dismissChordSelector() {
    // Only asks for the close; the members are cleared by the will-close handler set in
    // showChordSelection.
    if (popover_ && popover_->isShown()) popover_->performClose();
}

// --------------------------------------------------------------- playback

void OrvoChordEntryContainerView::showSilentChordSheet(std::weak_ptr<OrvoChordManager> weak) {
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.messageText = "Silent Chords";
    alert.informativeText = "Your current note entry volume setting will not allow you to hear the chords.";
    alert.buttons = {"Increase Volume", "Leave Silent"};
    alert.showsSuppressionButton = true;
    AlertPresenter::shared().beginSheet(window(), alert, [weak](long response, bool suppressed) {
        auto defaults = UserDefaults::standardUserDefaults();
        // The answer is stored as well as applied: once the warning is suppressed,
        // playChordForEntryLayer reads it to decide between raising the volume and leaving the
        // chord silent.
        if (response == kAlertFirstButtonReturn) {
            defaults->setBool(true, kSilentChordForcesVolumeKey);
            if (auto m = weak.lock()) m->setChordPlaybackVolume(1.0);
        } else if (response == kAlertSecondButtonReturn) {
            defaults->setBool(false, kSilentChordForcesVolumeKey);
        }
        defaults->setBool(suppressed, kSilentChordWarningSuppressionKey);
    });
}

void OrvoChordEntryContainerView::playChordForEntryLayer(const VELKChordEntryLayerPtr& layer) {
    auto manager = chordManager_.lock();
    if (!manager || !layer) return;
    if (manager->chordPlaybackVolume() <= 0) {
        auto defaults = UserDefaults::standardUserDefaults();
        if (!defaults->boolForKey(kSilentChordWarningSuppressionKey)) {
            // The sheet waits out the double-click interval: it is window
            // modal here, and shown at once it would swallow the second
            // click of a double-click (the picker would never open). A
            // double-click meanwhile takes it back.
            std::weak_ptr<OrvoChordManager> weak = manager;
            // Each silent click takes a new number and so retires the timer before it: after
            // clicks 4 and 5, timer 4 finds 5 pending and returns, and timer 5 shows the sheet. A
            // double-click sets the pending number to 0, which matches neither.
            const std::uint64_t generation = ++silentChordSheetGeneration_;
            silentChordSheetPending_ = generation;
            mainQueue().asyncAfter(std::chrono::milliseconds(QApplication::doubleClickInterval()),
                                   [lane = QPointer<OrvoChordEntryContainerView>(this), weak, generation] {
                                       if (!lane || lane->silentChordSheetPending_ != generation) return;
                                       lane->silentChordSheetPending_ = 0;
                                       lane->showSilentChordSheet(weak);
                                   });
        } else if (defaults->boolForKey(kSilentChordForcesVolumeKey)) {
            manager->setChordPlaybackVolume(1.0);
        }
    }
    // At once, whatever the sheet will answer.
    manager->playShape(manager->shapeForChordEntry(layer->chordEntry()));
}

// ------------------------------------------------------------------ input

bool OrvoChordEntryContainerView::magnify(const MagnifyEvent& event) {
    postMagnification(convertPointFromView(event.locationInWindow, nullptr).x, event.magnification);
    return true;
}

void OrvoChordEntryContainerView::postMagnification(double laneX, double magnification) {
    auto viewport = viewport_.lock();
    // Without a viewport manager the pinch is still posted, centred on frame 0.
    const int64_t frame = viewport ? viewport->sampleFromPoint(laneX) : 0;
    // The event carries a change and the notification a factor: a pinch of 0.25 is posted as 1.25,
    // and 0 as 1, no zoom.
    UserInfo info{{"cursorFrame", AnyValue(frame)}, {"magnification", AnyValue(magnification + 1.0)}};
    NotificationCenter::defaultCenter().post(songview::OrvoSpectrogramChildViewDidMagnifyNotification,
                                             identityOf(static_cast<const View*>(this)), std::move(info));
}

void OrvoChordEntryContainerView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return SongViewLane::mousePressEvent(event);
    event->accept();
    // The count is fixed at 1 because Qt reports a double click through its own handler, which
    // passes 2.
    const TrackingEvent press = pressFromQt(*event, height(), 1, clock_->now());
    DragSession* session = mouseDownAt(press);
    if (!session) return;
    feeder_ = std::make_unique<QtDragFeeder>(*session, this, false, *clock_);
    // The session gets the press itself as its first event, as mouseDownAt requires of its caller.
    feeder_->begin(press);
}

void OrvoChordEntryContainerView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return SongViewLane::mouseDoubleClickEvent(event);
    event->accept();
    const TrackingEvent press = pressFromQt(*event, height(), 2, clock_->now());
    // Qt delivers the second click as a press (which began a drag) and then
    // this: that drag ends here as the click it was, so the double click
    // opens the picker.
    if (session_ && session_->isTracking()) {
        // Ending the running drag first is required: mouseDownAt returns early while a session is
        // tracking, and the double click would be lost.
        TrackingEvent up = press;
        up.type = TrackingEvent::Type::MouseUp;
        session_->handle(up);
    }
    feeder_.reset();
    mouseDownAt(press);
}

// Nothing is left to do here, since a drag finishes through the session's ended and cancelled
// handlers.
void OrvoChordEntryContainerView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

} // namespace orvo::ui
