// The region bar's mouse side: clicks, cursors, and the drag loops that
// move, resize and create regions.
#include "ui/lanes/regions/OrvoRegionContainerView.h"

#include "platform/ui/responder/Window.h"
#include "platform/ui/scroll/ScrollView.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>

#include <algorithm>
#include <cmath>

namespace orvo::lanes {

// Seconds between periodic drag events, taken from the platform's key repeat rate: 25 repeats a
// second give 0.04. Without style hints, or with a rate of 0, it falls back to 1/30 and never
// divides by zero.
double OrvoRegionContainerView::periodicEventPeriod() {
    const int rate = QGuiApplication::styleHints() ? QGuiApplication::styleHints()->keyboardAutoRepeatRate() : 0;
    return rate > 0 ? 1.0 / rate : 1.0 / 30;
}

// A snapshot for one drag: stored ranges are copied here once, so the rules keep seeing the
// regions as they were at the press. The viewport is dereferenced unchecked, so callers need it
// alive (mouseDown tests this), and the context keeps a plain reference to it. An expired beat
// manager leaves snapPoints null.
RegionRangeContext OrvoRegionContainerView::rangeContext() const {
    auto viewport = viewport_.lock();
    auto storage = storage_.lock();
    RegionRangeContext c{*viewport, beats_.lock().get(), {}};
    if (storage) c.regions = rangesOfRegions(storage->regionEntries());
    return c;
}

// The strip lies inside the region: a frame from x 100 to 150 gives 147 to 150. A null view gives
// a rect of height 0, which pointInRect never matches.
ui::Rect OrvoRegionContainerView::resizeFrameRightForRegionView(const OrvoRegionView* view) const {
    if (!view) return ui::makeRect(0, 0, 3, 0);
    const ui::Rect f = view->regionFrame();
    return ui::makeRect(f.maxX() - 3, f.minY(), 3, f.height());
}

// The view reports its title in its own coordinates, so the region's origin is added before
// comparing with a point on the bar.
ui::Rect OrvoRegionContainerView::titleFrameInBar(const OrvoRegionView& view) const {
    const ui::Rect t = view.titleFrame();
    return ui::makeRect(t.minX() + view.regionFrame().minX(), t.minY() + view.regionFrame().minY(), t.width(),
                        t.height());
}

ui::Rect OrvoRegionContainerView::resizeFrameLeftForRegionView(const OrvoRegionView* view) const {
    if (!view) return ui::makeRect(0, 0, 3, 0);
    const ui::Rect f = view->regionFrame();
    return ui::makeRect(f.minX(), f.minY(), 3, f.height());
}

void OrvoRegionContainerView::rebuildCursorZones(ui::CursorZones& zones) {
    // Zones in widget coordinates; later zones win where they overlap.
    const ui::Rect visible = bounds();
    // Shifts bar coordinates so that the visible part starts at 0: with bounds starting at x 200,
    // a region at 250 gets its zone at 50. Clipping comes first, in bar coordinates.
    const double dx = -visible.minX(), dy = -visible.minY();
    auto local = [&](ui::Rect r) {
        const ui::Rect clipped = ui::rectIntersection(r, visible);
        return ui::makeRect(clipped.minX() + dx, clipped.minY() + dy, clipped.width(), clipped.height());
    };
    // The crosshair goes in first as the ground for the whole bar; each region's hand then covers
    // it, and the edge strips cover the hand.
    zones.add(local(visible), ui::CursorKind::Crosshair);
    for (OrvoRegionView* v : regionViews_) {
        if (!ui::rectsIntersect(v->regionFrame(), visible)) continue;
        zones.add(local(v->regionFrame()), ui::CursorKind::OpenHand);
        zones.add(local(resizeFrameRightForRegionView(v)), ui::CursorKind::ResizeLeftRight);
        zones.add(local(resizeFrameLeftForRegionView(v)), ui::CursorKind::ResizeLeftRight);
    }
}

// ------------------------------------------------------------ clicks

void OrvoRegionContainerView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return songview::SongViewLane::mousePressEvent(event);
    pressFromQt(*event, 1);
}

void OrvoRegionContainerView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return songview::SongViewLane::mouseDoubleClickEvent(event);
    // Qt delivers the second click as a press (which began a move) and then
    // this: that move ends here as the click it was, so the double click
    // reaches the title.
    if (session_ && session_->isTracking()) {
        // Built by hand because the running session must see a mouse-up before mouseDown will
        // accept another press: it refuses while a session is tracking. With the range unchanged,
        // the move's ended handler puts the stored entry back and writes nothing.
        ui::TrackingEvent up;
        up.type = ui::TrackingEvent::Type::MouseUp;
        // Qt measures y downwards from the top, the tracking code upwards from the bottom: in a
        // view 100 high, Qt's y 30 becomes 70.
        up.location = {event->position().x(), height() - event->position().y()};
        up.modifierFlags = ui::modifierFlagsFromQt(event->modifiers());
        up.timestamp = ui::currentTimeInSeconds();
        session_->handle(up);
    }
    // The feeder refers to the first click's session. A double click on a title starts no new
    // session, so startSession can't be relied on to drop it.
    feeder_.reset();
    pressFromQt(*event, 2);
}

// Turns a Qt press into a tracking event and lets mouseDown decide what it means. The event is
// accepted even when no drag follows, and a feeder is made only for a returned session.
void OrvoRegionContainerView::pressFromQt(QMouseEvent& event, int clickCount) {
    ui::TrackingEvent press;
    press.type = ui::TrackingEvent::Type::MouseDown;
    press.location = {event.position().x(), height() - event.position().y()};
    press.modifierFlags = ui::modifierFlagsFromQt(event.modifiers());
    press.clickCount = clickCount;
    press.timestamp = ui::currentTimeInSeconds();
    ui::DragSession* session = mouseDown(press);
    event.accept();
    if (!session) return;
    feeder_ = std::make_unique<ui::QtDragFeeder>(*session, this);
    feeder_->begin(press);
}

// Returns the session that will run the drag, or null when the press was refused or fully dealt
// with here. The order of the tests matters: playback limits come before selection changes, the
// context menu before focus, and the edge strips before the title.
ui::DragSession* OrvoRegionContainerView::mouseDown(const ui::TrackingEvent& press) {
    if (session_ && session_->isTracking()) return nullptr;
    if (viewport_.expired() || storage_.expired()) return nullptr;
    // The bar point in the coordinates of regionFrame(), so the visible part's lower edge is added
    // to y.
    const ui::Point p{barX(press), press.location.y + bounds().minY()};
    OrvoRegionView* target = nullptr;
    for (OrvoRegionView* v : regionViews_)
        if (pointInRect(p, v->regionFrame())) {
            target = v;
            break;
        }
    // While the song plays only the selected region takes clicks, and not
    // on its title.
    auto info = playbackInfo_.lock();
    if (info && info->isPlaying()) {
        if (!target || !selected_ || !target->regionEntry()->isEqual(*selected_)) return nullptr;
        if (pointInRect(p, titleFrameInBar(*target))) return nullptr;
    }
    // A press on empty bar clears the selection and starts drawing a new region; the modifier keys
    // choose its kind, so they are passed on with the press.
    if (!target) {
        setSelectedRegion(nullptr);
        return handleNewRegionEvent(press);
    }
    if (press.modifierFlags & ui::kControlKeyMask) {
        popUpMenu(menuForPoint(p), p);
        return nullptr;
    }
    // focusRegionView may run code that destroys the view. The guarded pointer turns null in that
    // case, and the press ends before target is used again.
    QPointer<OrvoRegionView> guarded = target;
    focusRegionView(target);
    if (!guarded) return nullptr;
    setSelectedRegion(target->regionEntry());
    // Read by adjustClipViewForAdjustedRegionEntry for the view's width while dragging;
    // endAdjusting clears it when a move or resize ends.
    adjustingRegionView_ = target;
    // A pinned view can only be moved: this return comes before the edge and title tests.
    if (target->state() == OrvoRegionView::pinned) return handleMoveRegionEvent(*target);
    if (pointInRect(p, resizeFrameRightForRegionView(target))) return handleResizeRegionEvent(*target, true);
    if (pointInRect(p, resizeFrameLeftForRegionView(target))) return handleResizeRegionEvent(*target, false);
    // Reached only off the edge strips, so a double click on a strip resizes even where the title
    // lies beneath it.
    if (press.clickCount >= 2 && pointInRect(p, titleFrameInBar(*target))) {
        if (handleEditForRegionView(*target)) adjustingRegionView_ = nullptr;
        return nullptr;
    }
    return handleMoveRegionEvent(*target);
}

// Takes ownership of the new session and hands back a plain pointer, valid until the next session
// replaces it. The feeder goes first because it refers to the session about to be destroyed.
ui::DragSession* OrvoRegionContainerView::startSession(ui::DragSession::Handler handler) {
    feeder_.reset();
    session_ = std::make_unique<ui::DragSession>(std::move(handler));
    return session_.get();
}

// The shared ending of moves and resizes, finished or cancelled. Only a move pushes a cursor, so
// cursorPushed_ keeps a resize from popping one it never pushed.
void OrvoRegionContainerView::endAdjusting() {
    adjustingRegionView_ = nullptr;
    if (session_) session_->stopPeriodicEvents();
    if (cursorPushed_) {
        ui::CursorStack::pop();
        cursorPushed_ = false;
    }
}

void OrvoRegionContainerView::makeFirstResponderNil() {
    if (ui::Window* w = ui::windowOf(this)) w->makeFirstResponder(nullptr);
}

// ------------------------------------------------------------ following with the song view

void OrvoRegionContainerView::adjustClipViewForAdjustedRegionEntry(const OrvoRegionEntry& entry, bool moving,
                                                                    double mouseX) {
    auto viewport = viewport_.lock();
    ui::ScrollView* scroll = enclosingScrollView();
    if (!viewport || !scroll) return;
    // The entry's range in whole points, cut towards zero and never negative: x from 10.7 to 60.2
    // becomes start 10 and width 49.
    const double x0 = viewport->pointFromSample(entry.location());
    const double x1 = viewport->pointFromSample(entry.location() + static_cast<int64_t>(entry.length()));
    const double start = std::max(0.0, std::trunc(x0));
    const double width = std::max(0.0, std::trunc(x1 - x0));
    const ui::Rect visible = bounds();
    const double adjustingWidth = adjustingRegionView_ ? adjustingRegionView_->regionFrame().width() : 0;
    // A moved region scrolls by how far the mouse has left the visible part, a resized one by
    // where its end lies. Positive offsets scroll right, negative ones left, and 0 leaves the view
    // alone.
    const double offset = moving ? movedOffsetForRange(start, width, visible, mouseX)
                                 : resizedOffsetForRange(start, width, visible, viewport->beatIndicatorSpacing(),
                                                         adjustingWidth);
    if (offset == 0) return;
    // The synchroniser moves the other lanes along.
    const ui::Point origin = scroll->scrollPosition();
    scroll->scrollClipViewToPoint({origin.x + offset, origin.y});
}

// ------------------------------------------------------------ moving

ui::DragSession* OrvoRegionContainerView::handleMoveRegionEvent(OrvoRegionView& view) {
    // Shared by the session's handlers, which outlive this call. `old` stays untouched as the
    // stored entry; `copy` takes the changes until the drag ends.
    struct MoveState {
        double startX = 0;
        OrvoRegionEntryPtr old, copy;
        RegionRangeContext context;
        bool periodicStarted = false;
    };
    auto state = std::make_shared<MoveState>(MoveState{0, nullptr, nullptr, rangeContext(), false});
    QPointer<OrvoRegionView> guarded = &view;
    ui::DragSession::Handler h;
    // The view shows the copy from here on, so storage keeps the old entry through the whole drag
    // and a cancel only has to hand it back to the view.
    h.began = [this, state, guarded](const ui::TrackingEvent& press) {
        auto storage = storage_.lock();
        state->startX = barX(press);
        state->old = guarded->regionEntry();
        state->copy = storage->copyOfRegionEntry(*state->old);
        guarded->setRegionEntry(state->copy);
        ui::CursorStack::push(ui::CursorKind::ClosedHand);
        cursorPushed_ = true;
    };
    // One step of the move, run for mouse drags and periodic events alike, so range and scrolling
    // also update between mouse movements.
    auto follow = [this, state, guarded](const ui::TrackingEvent& e) {
        // Periodic events start with the first drag step rather than at the press, so a plain
        // click starts none.
        if (!state->periodicStarted) {
            state->periodicStarted = true;
            session_->startPeriodicEvents(kPeriodicEventDelay, periodicEventPeriod());
        }
        // Each step starts again from the old range and the press position, not from the last
        // step, so rounding and snapping never add up.
        const RegionRange initial{state->old->location(), static_cast<int64_t>(state->old->length())};
        const RegionRange r = movedRange(state->context, state->startX, barX(e), initial, snapOf(e));
        state->copy->setRange({static_cast<uint64_t>(r.location), static_cast<uint64_t>(r.length)});
        adjustClipViewForAdjustedRegionEntry(*state->copy, true, barX(e));
        if (guarded) layoutRegionView(*guarded);
    };
    h.dragged = follow;
    h.periodic = follow;
    h.keyUp = [](const ui::TrackingEvent&) {};
    h.ended = [this, state, guarded](const ui::TrackingEvent&, ui::DragSession::Outcome) {
        auto storage = storage_.lock();
        // A click or a drag back to the old range writes nothing. The view gets the stored entry
        // back, and the selection made in mouseDown still fits.
        if (state->copy->range() == state->old->range() || !storage) {
            if (guarded) guarded->setRegionEntry(state->old);
            layoutRegionViews();
        } else {
            // The copy takes the old entry's place in storage before it becomes the selection, so
            // the selection names the stored entry.
            storage->replaceRegionEntry(state->old, state->copy);
            setSelectedRegion(state->copy);
        }
        endAdjusting();
    };
    h.cancelled = [this, state, guarded](const ui::TrackingEvent&) {
        if (guarded) guarded->setRegionEntry(state->old);
        layoutRegionViews();
        endAdjusting();
    };
    return startSession(std::move(h));
}

// ------------------------------------------------------------ resizing

ui::DragSession* OrvoRegionContainerView::handleResizeRegionEvent(OrvoRegionView& view, bool fromRight) {
    // The same split as in a move: `old` stays as stored, `copy` takes the dragged range.
    struct ResizeState {
        double startX = 0;
        OrvoRegionEntryPtr old, copy;
        RegionRangeContext context;
    };
    auto state = std::make_shared<ResizeState>(ResizeState{0, nullptr, nullptr, rangeContext()});
    QPointer<OrvoRegionView> guarded = &view;
    ui::DragSession::Handler h;
    h.began = [this, state, guarded](const ui::TrackingEvent& press) {
        auto storage = storage_.lock();
        state->startX = barX(press);
        state->old = guarded->regionEntry();
        state->copy = storage->copyOfRegionEntry(*state->old);
        guarded->setRegionEntry(state->copy);
        // regionInfo_ is told of the live resize in three stages: begin with the old entry here,
        // an update with each step, and an end from either the ended or the cancelled handler. A
        // new way out of this loop must send the end too.
        if (auto regions = regionInfo_.lock()) regions->beginLiveResizeWithRegionEntry(state->old);
        // Unlike a move, a resize starts its periodic events at once, without waiting for a drag.
        session_->startPeriodicEvents(kPeriodicEventDelay, periodicEventPeriod());
    };
    auto follow = [this, state, guarded, fromRight](const ui::TrackingEvent& e) {
        const RegionRange initial{state->old->location(), static_cast<int64_t>(state->old->length())};
        const RegionRange r = fromRight ? resizedRangeRight(state->context, state->startX, barX(e), initial, snapOf(e))
                                        : resizedRangeLeft(state->context, state->startX, barX(e), initial, snapOf(e));
        state->copy->setRange({static_cast<uint64_t>(r.location), static_cast<uint64_t>(r.length)});
        // For the left edge the scrolling follows the mouse, as in a move, since the resize rule
        // looks only at the region's right end.
        adjustClipViewForAdjustedRegionEntry(*state->copy, !fromRight, barX(e));
        if (auto regions = regionInfo_.lock()) regions->updateLiveResizeWithRange(state->copy->range());
        if (guarded) layoutRegionView(*guarded);
    };
    h.dragged = follow;
    h.periodic = follow;
    h.keyUp = [](const ui::TrackingEvent&) {};
    h.ended = [this, state](const ui::TrackingEvent&, ui::DragSession::Outcome) {
        // Stored even when unchanged: the loop ends on the stored entry.
        if (auto storage = storage_.lock()) storage->replaceRegionEntry(state->old, state->copy);
        setSelectedRegion(state->copy);
        // The live resize ends with the entry that stays: the copy here, the old one after a
        // cancel.
        if (auto regions = regionInfo_.lock()) regions->endLiveResizeWithNewEntry(state->copy);
        endAdjusting();
        setNeedsLayout();
    };
    h.cancelled = [this, state, guarded](const ui::TrackingEvent&) {
        if (guarded) guarded->setRegionEntry(state->old);
        if (auto regions = regionInfo_.lock()) regions->endLiveResizeWithNewEntry(state->old);
        endAdjusting();
        layoutRegionViews();
    };
    return startSession(std::move(h));
}

// ------------------------------------------------------------ creating

ui::DragSession* OrvoRegionContainerView::handleNewRegionEvent(const ui::TrackingEvent& press) {
    auto storage = storage_.lock();
    OrvoRegionEntryPtr entry;
    const unsigned m = press.modifierFlags;
    // Command with Shift has to be tested before Command alone, which would otherwise catch both.
    if ((m & ui::kCommandKeyMask) && (m & ui::kShiftKeyMask)) entry = storage->newBridgeRegionEntry();
    else if (m & ui::kCommandKeyMask) entry = storage->newVerseRegionEntry();
    else if (m & ui::kAlternateKeyMask) entry = storage->newChorusRegionEntry();
    else entry = storage->newMarkerRegionEntry();
    // Length 0 means nothing has been drawn yet: the ended handler stores the entry only once it
    // has a length.
    entry->setRange({0, 0});
    OrvoRegionView* view = makeRegionView(regionKindOf(*entry), this);
    view->setRegionEntry(entry);
    view->show();
    // The view joins the list although its entry isn't stored yet; `finish` takes it out again if
    // it never is.
    regionViews_.push_back(view);
    QPointer<OrvoRegionView> guarded = view;
    auto startX = std::make_shared<double>(0);
    auto context = std::make_shared<RegionRangeContext>(rangeContext());
    // Runs on both endings. Without a store it removes the temporary view, but only if that view
    // still exists and is still in the list.
    auto finish = [this, guarded, entry](bool stored) {
        // A stored region's view belongs to the rebuild that stored it.
        auto it = std::find(regionViews_.begin(), regionViews_.end(), guarded.data());
        if (!stored && guarded && it != regionViews_.end()) {
            regionViews_.erase(it);
            guarded->setDelegate(nullptr);
            guarded->removeFromSuperview();
            // Deletion waits for the event loop, so the view isn't destroyed in the middle of the
            // handler that removes it.
            guarded->deleteLater();
        }
        layoutRegionViews();
        if (entry->length() == 0) makeFirstResponderNil();
    };
    ui::DragSession::Handler h;
    h.began = [this, startX](const ui::TrackingEvent& e) { *startX = barX(e); };
    // A new region always snaps, so the modifier keys aren't read here. This loop starts no
    // periodic events and doesn't scroll the song view.
    h.dragged = [this, startX, context, entry, guarded](const ui::TrackingEvent& e) {
        const RegionRange r = newRange(*context, *startX, barX(e));
        entry->setRange({static_cast<uint64_t>(r.location), static_cast<uint64_t>(r.length)});
        if (r.length != 0 && guarded) layoutRegionView(*guarded);
    };
    h.keyUp = [](const ui::TrackingEvent&) {};
    h.ended = [this, entry, finish](const ui::TrackingEvent&, ui::DragSession::Outcome) {
        auto storage = storage_.lock();
        // A click without a drag leaves length 0 and stores nothing; finish(false) then discards
        // the view and gives up the first responder.
        const bool store = entry->length() != 0 && storage;
        if (store) storage->addRegionEntry(entry);
        finish(store);
    };
    h.cancelled = [finish](const ui::TrackingEvent&) { finish(false); };
    return startSession(std::move(h));
}

} // namespace orvo::lanes
