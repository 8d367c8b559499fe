/*
 * Keeps the bars of the note entries placed by the viewport's geometry and runs the three gestures
 * on them: editing pressed bars, drawing a new note and selecting with a rubber band. Each gesture
 * method fills a fresh Gesture and returns a DragSession whose handlers share that state through
 * gesture_, so one gesture runs at a time. During an edit the bars show working copies while the
 * stored entries stay untouched; commit sends the result to the storage once, at the end, and a
 * cancel puts the stored entries back. Event points pass through pointOf into container
 * coordinates before any geometry is done.
 */
#include "ui/lanes/notes/OrvoNoteEntryLayerController.h"

#include "commands/CommandTable.h"

#include "platform/ui/tracking/Clock.h"
#include "platform/ui/tracking/CursorZones.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace orvo::lanes {

using ui::DragSession;
using ui::TrackingEvent;

// State of the running gesture, replaced whenever a new one starts. The kind begins as Fret and
// stays so when a bar press leaves nothing to drag; the update handler then ignores movement and a
// cancel restores nothing.
struct OrvoNoteEntryLayerController::Gesture {
    enum class Kind { Fret, Left, Right, Body, Create, Band };
    Kind kind = Kind::Fret;
    Finished finished;
    OrvoNoteBarLayerPtr bar;               // the pressed or the new bar
    std::vector<OrvoNoteBarLayerPtr> bars; // the bars edited
    OrvoNoteEntryPtr original;             // the pressed bar's stored entry
    ui::Rect pressedFrame;
    ui::Point p0;
    // Distance from the bar's left edge to the press point. moveBody subtracts it so that the bar
    // does not jump to put its edge under the pointer.
    double grab = 0;
    // The MIDI note heard last; moveBody plays a new preview only when the pitch differs from it.
    int lastPitch = 0;
    // When the creation began; the time since then decides whether the press was a mere click.
    double t0 = 0;
    // Empty until the pointer first moves, so periodic events after a still press do not scroll
    // the lane.
    std::optional<ui::Point> lastDrag; // event coordinates
    int64_t earliest = 0;         // the earliest location of the edited notes
    int lowest = 0, highest = 0;  // their lowest and highest MIDI note
    // Pairs a push on the cursor stack with one pop, done by the gesture's end or, if that does
    // not come, by the controller's destructor.
    bool cursorPushed = false;
};

namespace {
// An entry without a pitch counts as note 0. It is placed on that row and, in an edit, holds the
// lowest note of the group at 0.
int midiOf(const OrvoNoteEntry& e) { return e.pitch() ? int(e.pitch()->midiNote()) : 0; }

} // namespace

OrvoNoteEntryLayerController::OrvoNoteEntryLayerController(std::weak_ptr<songview::MusicViewportManager> viewport,
                                                           std::weak_ptr<ui::Layer> containerLayer)
    : OrvoEntryLayerController(std::move(viewport), std::move(containerLayer)) {}

OrvoNoteEntryLayerController::~OrvoNoteEntryLayerController() {
    // The controller can be replaced in the middle of a drag, with neither ended nor cancelled
    // called, and the pushed cursor would otherwise stay.
    if (gesture_ && gesture_->cursorPushed) ui::CursorStack::pop();
    if (selectionLayer_) selectionLayer_->removeFromSuperlayer();
}

void OrvoNoteEntryLayerController::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    ui::Transaction transaction;
    transaction.setDisableActions(true);
    const double opacity = active ? 1.0 : double(kInactiveOpacity);
    for (const auto& layer : layers()) layer->setOpacity(opacity);
}

// ---- Layers ----

namespace {
// The controller only makes bars of note entries.
const OrvoNoteEntry* noteOf(const EntryLayer& layer) {
    return static_cast<const OrvoNoteEntry*>(layer.entryValue().entryPointer());
}
ui::Rect barFrame(songview::MusicViewportManager& viewport, const OrvoNoteEntry& entry) {
    // Rounds the width to whole points and then applies the minimum: 3.2 points becomes 3 and is
    // widened to 5, while 12.5 becomes 12, since rintf by default rounds halves to even. The
    // location is not rounded.
    const float width = std::rintf(float(viewport.pointFromSample(int64_t(entry.length()))));
    return ui::makeRect(viewport.pointFromSample(entry.location()), viewport.pointFromNote(midiOf(entry)),
                        std::max(double(width), OrvoNoteBarLayer::preferredMinimumWidth),
                        OrvoNoteBarLayer::preferredHeight);
}
} // namespace

ui::Point OrvoNoteEntryLayerController::positionForLayer(const EntryLayer& layer) {
    auto viewport = this->viewport();
    const OrvoNoteEntry* entry = noteOf(layer);
    if (!viewport || !entry) return {};
    return barFrame(*viewport, *entry).origin;
}

ui::Size OrvoNoteEntryLayerController::sizeForLayer(const EntryLayer& layer) {
    auto viewport = this->viewport();
    const OrvoNoteEntry* entry = noteOf(layer);
    if (!viewport || !entry) return {OrvoNoteBarLayer::preferredMinimumWidth, OrvoNoteBarLayer::preferredHeight};
    return barFrame(*viewport, *entry).size;
}

void OrvoNoteEntryLayerController::updatePositions() {
    auto viewport = this->viewport();
    if (!viewport) return;
    // During an edit a bar's entry is its working copy, so a change of scale in the middle of a
    // drag places the bar by the edited values.
    for (const auto& layer : layers())
        if (const OrvoNoteEntry* entry = noteOf(*layer)) layer->setFrame(barFrame(*viewport, *entry));
}

EntryLayerPtr OrvoNoteEntryLayerController::newLayerWithEntryValue(const EntryValue& value) {
    // Refusing values that are not note entries is what lets the other methods cast the layers to
    // OrvoNoteBarLayer without a check.
    if (!value.entryAs<OrvoNoteEntry>()) return nullptr;
    auto bar = OrvoNoteBarLayer::make();
    bar->setEntryValue(value);
    if (auto container = containerLayer()) bar->setContentsScale(container->contentsScale());
    // setActive changes only the bars that exist at that moment, so a bar made while the lane is
    // inactive has to start out dimmed.
    if (!active_) bar->setOpacity(kInactiveOpacity);
    return bar;
}

void OrvoNoteEntryLayerController::updateWithNoteEntries(const std::vector<OrvoNoteEntryPtr>& entries) {
    std::vector<EntryValue> values;
    values.reserve(entries.size());
    for (const auto& e : entries) values.emplace_back(OrvoUserEntryPtr(e));
    updateLayersWithValuesInArray(values);
}

OrvoNoteBarLayerPtr OrvoNoteEntryLayerController::barShowing(const OrvoNoteEntryPtr& entry) const {
    return std::static_pointer_cast<OrvoNoteBarLayer>(layerWithEntryValue(EntryValue(OrvoUserEntryPtr(entry))));
}

// Starts an edit or a new note without a Finished callback. Shift is not looked at here, so the
// rubber band is not reached this way.
bool OrvoNoteEntryLayerController::handleEvent(const TrackingEvent& press, ui::View&) {
    const ui::Point p = pointOf(press);
    if (auto hit = hitNoteEntryLayer(p)) return handleNoteEntryClickedEvent(press, hit) != nullptr;
    return handleNoteEntryEvent(press) != nullptr;
}

// ---- Selection ----

std::vector<OrvoNoteBarLayerPtr> OrvoNoteEntryLayerController::selectedNoteEntryLayers() const {
    std::vector<OrvoNoteBarLayerPtr> out;
    for (const auto& layer : layers()) {
        auto bar = std::static_pointer_cast<OrvoNoteBarLayer>(layer);
        if (bar->isSelected()) out.push_back(std::move(bar));
    }
    return out;
}

std::vector<OrvoNoteEntryPtr> OrvoNoteEntryLayerController::selectedNoteEntries() const {
    std::vector<OrvoNoteEntryPtr> out;
    for (const auto& bar : selectedNoteEntryLayers())
        if (auto e = bar->noteEntry()) out.push_back(std::move(e));
    return out;
}

void OrvoNoteEntryLayerController::setSelectedNoteEntries(const std::vector<OrvoNoteEntryPtr>& entries) {
    // A set makes the test for each bar one lookup instead of a search through the list.
    std::unordered_set<EntryValue, EntryValueHash> wanted;
    for (const auto& e : entries) wanted.insert(EntryValue(OrvoUserEntryPtr(e)));
    ui::Transaction transaction;
    transaction.setDisableActions(true);
    // Every bar gets its flag written, so the list replaces the selection instead of adding to it.
    for (const auto& layer : layers())
        static_cast<OrvoNoteBarLayer&>(*layer).setSelected(wanted.contains(layer->entryValue()));
}

// Adds to the selection: bars not in the list keep their flag, and a caller that wants a fresh
// selection deselects first.
void OrvoNoteEntryLayerController::selectNoteEntryLayers(const std::vector<OrvoNoteBarLayerPtr>& bars) {
    ui::Transaction transaction;
    transaction.setDisableActions(true);
    for (const auto& bar : bars) bar->setSelected(true);
}

void OrvoNoteEntryLayerController::deselectAllNoteEntryLayers() {
    ui::Transaction transaction;
    transaction.setDisableActions(true);
    for (const auto& layer : layers()) static_cast<OrvoNoteBarLayer&>(*layer).setSelected(false);
}

void OrvoNoteEntryLayerController::selectNoteEntryLayersInRect(ui::Rect rect) {
    // Bars outside the rectangle are deselected too, so a band that shrinks releases what it had
    // caught. The caller opens the transaction.
    for (const auto& layer : layers())
        static_cast<OrvoNoteBarLayer&>(*layer).setSelected(ui::rectsIntersect(layer->frame(), rect));
}

// Accepts the corners in either order: (30, 10) and (10, 40) give the origin (10, 10) and the size
// 20 by 30.
ui::Rect OrvoNoteEntryLayerController::selectionRectForStartPoint(ui::Point a, ui::Point b) {
    return ui::makeRect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y));
}

ui::Color OrvoNoteEntryLayerController::selectionLayerBackgroundColor() {
    return *ui::colorWithSRGBHexString("E45778", 0.05);
}
ui::Color OrvoNoteEntryLayerController::selectionLayerBorderColor() {
    return *ui::colorWithSRGBHexString("E45778", 0.5);
}

// ---- Hit zones ----

OrvoNoteBarLayerPtr OrvoNoteEntryLayerController::hitNoteEntryLayer(ui::Point p) const {
    // Bars are unrotated with anchor (0, 0): the frame is position + size.
    for (const auto& layer : layers()) {
        const ui::Point o = layer->position();
        const ui::Rect b = layer->bounds();
        // The margins match the edge zones, which reach 2 points sideways and 1 point up and down
        // beyond the bar: a bar from x 100 to 120 is hit from 98 to 122. Where bars overlap, the
        // first in layers() wins.
        if (p.x >= o.x - 2 && p.x <= o.x + b.width() + 2 && p.y >= o.y - 1 && p.y <= o.y + b.height() + 1)
            return std::static_pointer_cast<OrvoNoteBarLayer>(layer);
    }
    return nullptr;
}

namespace {
// Each edge zone is 4 points wide and centred on its edge. For a bar from 100 to 120 the left zone
// is 98–102, the right one 118–122 and the body 102–118. A bar of the minimum width of 5 still has
// a body 1 point wide.
ui::Rect leftZone(ui::Rect f) { return ui::makeRect(f.minX() - 2, f.minY() - 1, 4, f.height() + 2); }
ui::Rect rightZone(ui::Rect f) { return ui::makeRect(f.maxX() - 2, f.minY() - 1, 4, f.height() + 2); }
ui::Rect bodyZone(ui::Rect f) { return ui::makeRect(f.minX() + 2, f.minY() - 1, f.width() - 4, f.height() + 2); }
// Minimum edges inclusive, maximum edges exclusive.
bool zoneHolds(ui::Rect r, ui::Point p) {
    return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}
} // namespace

std::vector<ui::Rect> OrvoNoteEntryLayerController::layerResizeCursorFrames() const {
    std::vector<ui::Rect> out;
    out.reserve(layers().size() * 2);
    for (const auto& layer : layers()) {
        const ui::Rect f = layer->frame();
        out.push_back(leftZone(f));
        out.push_back(rightZone(f));
    }
    return out;
}

std::vector<ui::Rect> OrvoNoteEntryLayerController::layerMoveCursorFrames() const {
    std::vector<ui::Rect> out;
    out.reserve(layers().size());
    for (const auto& layer : layers()) out.push_back(bodyZone(layer->frame()));
    return out;
}

// ---- Edit support ----

void OrvoNoteEntryLayerController::backupNoteEntriesForLayers(const std::vector<OrvoNoteBarLayerPtr>& bars) {
    auto storage = noteEntryStorage();
    for (const auto& bar : bars) {
        auto entry = bar->noteEntry();
        if (!entry || !storage) continue;
        // The stored entry and frame go into the backup before the bar receives its copy. The drag
        // then changes only the copy, and both commit and restore depend on the backup. Without a
        // storage there is no backup, and the edit methods skip the bar.
        bar->setBackup(bar->frame(), entry);
        bar->setEntryValue(EntryValue(OrvoUserEntryPtr(storage->copyOfNoteEntry(*entry))));
    }
}

void OrvoNoteEntryLayerController::restoreNoteEntriesForLayers(const std::vector<OrvoNoteBarLayerPtr>& bars) {
    ui::Transaction transaction;
    transaction.setDisableActions(true);
    for (const auto& bar : bars) {
        // A bar without a complete backup is left as it is. The backup stays set here; clearing it
        // is a separate step.
        if (!bar->oldEntry() || !bar->oldFrame()) continue;
        bar->setEntryValue(EntryValue(OrvoUserEntryPtr(bar->oldEntry())));
        bar->setFrame(*bar->oldFrame());
        bar->setNeedsDisplay();
    }
}

void OrvoNoteEntryLayerController::clearBackedUpEntriesForLayers(const std::vector<OrvoNoteBarLayerPtr>& bars) {
    for (const auto& bar : bars) bar->clearBackup();
}

std::pair<int, int> OrvoNoteEntryLayerController::noteRange() const {
    auto viewport = this->viewport();
    if (!viewport) return {0, 127};
    const ui::Rect b = bounds();
    // Bounds that reach past the MIDI range are cut to it: a top edge at note 140 gives 127.
    // Ordering the two ends on return keeps the pair valid whichever edge has the higher note.
    const int lo = std::clamp(int(viewport->noteFromPoint(b.minY())), 0, 127);
    const int hi = std::clamp(int(viewport->noteFromPoint(b.maxY())), 0, 127);
    return {std::min(lo, hi), std::max(lo, hi)};
}

// ---- Gesture plumbing ----

ui::Point OrvoNoteEntryLayerController::pointOf(const TrackingEvent& e) const {
    return convertEventPoint ? convertEventPoint(e.location) : e.location;
}

ui::Rect OrvoNoteEntryLayerController::bounds() const {
    // The lane supplies its whole document here, which can be larger than the container layer's
    // own bounds.
    if (containerBounds) return containerBounds();
    auto container = containerLayer();
    return container ? container->bounds() : ui::Rect{};
}

DragSession* OrvoNoteEntryLayerController::startSession(DragSession::Handler handler) {
    // The controller owns the session, and storing a new one destroys the last, so whoever still
    // feeds the old one must have let go before this.
    session_ = std::make_unique<DragSession>(std::move(handler));
    return session_.get();
}

void OrvoNoteEntryLayerController::afterUpdate(const TrackingEvent& e) {
    // The last drag event's location is where the pointer is on screen: in
    // the container it moves on as the view scrolls.
    if (e.type == TrackingEvent::Type::MouseDragged) gesture_->lastDrag = e.location;
    // The stored point is converted again each time, so a pointer held still at the edge keeps
    // scrolling. At event x 400 with the view scrolled by 100 it is container x 500; after 20 more
    // points of scrolling it is 520.
    if (gesture_->lastDrag && autoscroll)
        autoscroll(convertEventPoint ? convertEventPoint(*gesture_->lastDrag) : *gesture_->lastDrag);
}

int8_t OrvoNoteEntryLayerController::pitchShiftOffset(bool rounded) const {
    auto info = playbackInfoManager();
    const double shift = info ? info->playbackPitchInSemitones() : 0;
    // A shift of 1.6 semitones gives 2 when rounded and 1 when truncated; 2.5 rounds to 2, as
    // nearbyint by default takes halves to even. The clamp keeps the value within int8_t.
    const double offset = rounded ? std::nearbyint(shift) : std::trunc(shift);
    return int8_t(std::clamp(offset, -128.0, 127.0));
}

void OrvoNoteEntryLayerController::preview(const VPitchPtr& pitch, std::optional<double> seconds, bool rounded) {
    if (!midiOutput_ || !pitch) return;
    VPitchPtr heard = pitch->pitchAtOffset(pitchShiftOffset(rounded));
    // A note with a duration ends by itself. One without sounds until silencePreview, and only
    // that kind sets the flag, so a timed note is not cut off when the gesture ends.
    if (seconds) {
        midiOutput_->playNoteWithDuration(heard, *seconds);
    } else {
        midiOutput_->playNote(heard);
        previewSounding_ = true;
    }
}

void OrvoNoteEntryLayerController::silencePreview() {
    if (!previewSounding_) return;
    previewSounding_ = false;
    if (midiOutput_) midiOutput_->playNote(nullptr);
}

void OrvoNoteEntryLayerController::commit(const std::vector<OrvoNoteBarLayerPtr>& bars) {
    auto storage = noteEntryStorage();
    if (!storage) return;
    std::vector<OrvoNoteEntryPtr> oldEntries, newEntries;
    // Old and new entries are paired by index, so a bar without a backup must be left out of both
    // lists. All pairs go to the storage in one call and not note by note.
    for (const auto& bar : bars) {
        if (!bar->oldEntry()) continue;
        oldEntries.push_back(bar->oldEntry());
        newEntries.push_back(bar->noteEntry());
    }
    if (!oldEntries.empty()) storage->replaceNoteEntriesInArray(std::move(oldEntries), std::move(newEntries));
}

// ---- Bar press: play, fret choice, resize, move ----

DragSession* OrvoNoteEntryLayerController::handleNoteEntryClickedEvent(const TrackingEvent& press,
                                                                       const OrvoNoteBarLayerPtr& bar,
                                                                       Finished finished) {
    if (!bar || !bar->noteEntry()) return nullptr;
    gesture_ = std::make_unique<Gesture>();
    Gesture& g = *gesture_;
    g.finished = std::move(finished);
    g.bar = bar;
    // Taken before the backup swaps a copy into the bar: moveBody measures the shift in time and
    // pitch from this stored entry.
    g.original = bar->noteEntry();
    g.p0 = pointOf(press);
    g.kind = Gesture::Kind::Fret;
    previewSounding_ = false;

    DragSession::Handler h;
    h.began = [this](const TrackingEvent& e) {
        Gesture& g = *gesture_;
        {
            ui::Transaction transaction;
            transaction.setDisableActions(true);
            g.bar->setSelected(true);
        }
        auto info = playbackInfoManager();
        const double rate = info ? double(info->sampleRate()) : 0;
        // Plays the note for its own length: 22050 samples at a rate of 44100 last half a second.
        // An unknown rate gives 0 seconds instead of a division by zero.
        preview(g.original->pitch(), rate > 0 ? double(g.original->length()) / rate : 0.0, true);
        auto storage = noteEntryStorage();
        // With the alternate key the press sends a fret command, the decreasing one when Shift is
        // held too, and starts no drag. The kind stays Fret, so later movement is ignored and the
        // release commits nothing.
        if ((e.modifierFlags & ui::kAlternateKeyMask) || !storage) {
            if (!storage && !(e.modifierFlags & ui::kAlternateKeyMask)) return; // nothing to edit: wait for the release
            // The fret command works on the document's selection: hand it over
            // first, so the pressed bar is part of it.
            if (publishSelection) publishSelection();
            ui::Application::sendAction((e.modifierFlags & ui::kShiftKeyMask)
                                            ? actionOf(Command::decreaseSelectedNotesFretSelection)
                                            : actionOf(Command::increaseSelectedNotesFretSelection),
                                        nullptr, this, actionSource);
            return;
        }
        // Collected after the pressed bar was selected, so it is part of the group that is edited
        // together.
        g.bars = selectedNoteEntryLayers();
        backupNoteEntriesForLayers(g.bars);
        g.pressedFrame = g.bar->frame();
        g.grab = g.p0.x - g.bar->position().x;
        g.lastPitch = midiOf(*g.original);
        // The starting values are the opposite extremes, so the first note replaces all three.
        // Notes 60 and 67 give lowest 60 and highest 67, the limits moveBody uses to keep the
        // whole group in range.
        g.earliest = INT64_MAX;
        g.lowest = 127;
        g.highest = 0;
        for (const auto& b : g.bars) {
            const auto& x = b->oldEntry();
            if (!x) continue;
            g.earliest = std::min<int64_t>(g.earliest, x->location());
            g.lowest = std::min(g.lowest, midiOf(*x));
            g.highest = std::max(g.highest, midiOf(*x));
        }
        const ui::Rect f = g.pressedFrame;
        // Periodic events repeat the update while the pointer rests, which keeps the lane
        // scrolling and the bars following at its edge.
        session_->startPeriodicEvents();
        // The left edge is tested first and whatever is in neither edge zone is a move. That
        // includes the outermost hit point: for a bar from 100 to 120, x 122 still hits the bar,
        // but the right zone ends just before it.
        if (zoneHolds(leftZone(f), g.p0)) g.kind = Gesture::Kind::Left;
        else if (zoneHolds(rightZone(f), g.p0)) g.kind = Gesture::Kind::Right;
        else {
            g.kind = Gesture::Kind::Body;
            ui::CursorStack::push(ui::CursorKind::ClosedHand);
            g.cursorPushed = true;
        }
    };
    auto update = [this](const TrackingEvent& e) {
        Gesture& g = *gesture_;
        if (g.kind == Gesture::Kind::Fret) return;
        const ui::Point p = pointOf(e);
        {
            ui::Transaction transaction;
            transaction.setDisableActions(true);
            if (g.kind == Gesture::Kind::Body) moveBody(p);
            else moveEdge(g.kind == Gesture::Kind::Left, p);
        }
        afterUpdate(e);
    };
    h.dragged = update;
    h.periodic = update;
    h.keyUp = [](const TrackingEvent&) {};
    auto end = [this](bool committed) {
        Gesture& g = *gesture_;
        if (g.kind == Gesture::Kind::Body) clearBackedUpEntriesForLayers(g.bars);
        if (g.cursorPushed) {
            ui::CursorStack::pop();
            g.cursorPushed = false;
        }
        if (session_) session_->stopPeriodicEvents();
        silencePreview();
        if (g.finished) g.finished(committed);
    };
    h.ended = [this, end](const TrackingEvent& e, DragSession::Outcome) {
        Gesture& g = *gesture_;
        bool committed = false;
        if (g.kind == Gesture::Kind::Left || g.kind == Gesture::Kind::Right) {
            commit(g.bars);
            committed = true;
        } else if (g.kind == Gesture::Kind::Body) {
            const ui::Point p = pointOf(e);
            const ui::Rect b = bounds();
            // Limited as in moveBody, so movement above or below the lane, which does not move the
            // bars, does not count as distance either.
            const double y = std::clamp(p.y, b.minY(), std::max(b.minY(), b.maxY()));
            // Under one point the press was a click and the copies are dropped: an offset of (0.6,
            // 0.6) is about 0.85 and restores, while (0.8, 0.8) is about 1.13 and commits.
            if (std::hypot(p.x - g.p0.x, y - g.p0.y) >= 1.0) {
                commit(g.bars);
                committed = true;
            } else {
                restoreNoteEntriesForLayers(g.bars);
            }
        }
        // Must follow commit and restore, since for a move it clears the backups both of them
        // read.
        end(committed);
    };
    h.cancelled = [this, end](const TrackingEvent&) {
        Gesture& g = *gesture_;
        // A Fret press made no backups, so there is nothing to put back.
        if (g.kind != Gesture::Kind::Fret) restoreNoteEntriesForLayers(g.bars);
        end(false);
    };
    DragSession* session = startSession(std::move(h));
    return session;
}

void OrvoNoteEntryLayerController::moveEdge(bool left, ui::Point p) {
    Gesture& g = *gesture_;
    auto viewport = this->viewport();
    if (!viewport) return;
    const double minWidth = OrvoNoteBarLayer::preferredMinimumWidth;
    // How far the pointer is from the pressed bar's original edge. Every bar applies this same
    // distance to its own old frame, so repeated updates do not add up.
    const double dx = left ? p.x - g.pressedFrame.minX() : p.x - g.pressedFrame.maxX();
    for (const auto& bar : g.bars) {
        const auto& x = bar->oldEntry();
        auto w = bar->noteEntry();
        if (!x || !w || !bar->oldFrame()) continue;
        const ui::Rect o = *bar->oldFrame();
        const ui::Rect c = bar->frame();
        if (left) {
            // Never shorter than 5 points, never before the song's start; the
            // end frame stays.
            const double newX = std::max(0.0, std::min(o.minX() + dx, c.maxX() - minWidth));
            const double newWidth = std::max(c.maxX() - newX, minWidth);
            const int64_t end = x->location() + int64_t(x->length());
            // The end sample is held fixed and the length follows from it. Stopping at end − 1
            // keeps at least one sample, so the subtraction does not wrap when it becomes
            // unsigned.
            const int64_t location = std::min(viewport->sampleFromPoint(newX), end - 1);
            w->setLocation(std::max<int64_t>(0, location));
            w->setLength(uint64_t(end - w->location()));
            bar->setFrame(ui::makeRect(newX, c.minY(), newWidth, c.height()));
        } else {
            // A bar 20 points wide with a dx of −18 would be 2 wide and is held at 5; the length
            // is then taken from this limited width, so note and bar agree.
            const double newWidth = std::max(o.width() + dx, minWidth);
            w->setLength(uint64_t(viewport->sampleFromPoint(newWidth)));
            bar->setFrame(ui::makeRect(c.minX(), c.minY(), newWidth, c.height()));
        }
        bar->setNeedsDisplay();
    }
}

void OrvoNoteEntryLayerController::moveBody(ui::Point p) {
    Gesture& g = *gesture_;
    auto viewport = this->viewport();
    if (!viewport) return;
    const ui::Rect b = bounds();
    // With the pointer above or below the lane, the group stays at the outermost row instead of
    // taking a note beyond it.
    const double y = std::clamp(p.y, b.minY(), std::max(b.minY(), b.maxY()));
    const int n = viewport->noteFromPoint(y);
    // Hover updates are off while a button is down, so the label column learns the pitch under the
    // pointer from here.
    if (noteHelper_) noteHelper_->updateNoteHelperDisplayWithPoint(convertToViewPoint ? convertToViewPoint(p) : p);
    // The new left edge of the pressed bar: a bar at 100 pressed at 112 has a grab of 12, so a
    // pointer at 150 puts the edge at 138.
    const double newX = std::floor(p.x - g.grab);
    const int64_t f = viewport->sampleFromPoint(newX);
    // One shift in frames and semitones for every note, clamped so none
    // leaves the song's start or the lane's note range.
    const int64_t frames = std::max<int64_t>(f - g.original->location(), -g.earliest);
    const auto [lo, hi] = noteRange();
    // For notes 60 to 67 in a range of 40 to 70, the shift stays between −20 and 3. If the group
    // spans more than the range, the upper limit would fall below the lower one, which std::clamp
    // does not allow, so std::max raises it.
    const int semitones = std::clamp(n - midiOf(*g.original), lo - g.lowest, std::max(lo - g.lowest, hi - g.highest));
    const int pitch = midiOf(*g.original) + semitones;
    // Without this test each drag or periodic event would start the same note again.
    if (pitch != g.lastPitch) {
        preview(VPitch::pitchWithMIDINote(uint8_t(pitch)), std::nullopt, true);
        g.lastPitch = pitch;
    }
    for (const auto& bar : g.bars) {
        const auto& x = bar->oldEntry();
        auto w = bar->noteEntry();
        if (!x || !w) continue;
        // Computed from the stored entry and not from the working copy, so repeated updates do not
        // accumulate and the notes keep their distances.
        w->setLocation(x->location() + frames);
        if (x->pitch()) w->setPitch(x->pitch()->pitchAtOffset(int8_t(semitones)));
        bar->setPosition(positionForLayer(*bar));
    }
}

// ---- Creating a note ----

DragSession* OrvoNoteEntryLayerController::handleNoteEntryEvent(const TrackingEvent& press, Finished finished) {
    const ui::Point p0 = pointOf(press);
    const ui::Rect b = bounds();
    auto viewport = this->viewport();
    auto storage = noteEntryStorage();
    // A press outside the lane, or without geometry or storage, starts nothing. The null return
    // tells the caller that the callback will not run.
    if (!viewport || !storage || p0.x < b.minX() || p0.x > b.maxX() || p0.y < b.minY() || p0.y > b.maxY())
        return nullptr;
    gesture_ = std::make_unique<Gesture>();
    Gesture& g = *gesture_;
    g.kind = Gesture::Kind::Create;
    g.finished = std::move(finished);
    g.p0 = p0;
    previewSounding_ = false;

    DragSession::Handler h;
    h.began = [this](const TrackingEvent&) {
        Gesture& g = *gesture_;
        auto viewport = this->viewport();
        auto storage = noteEntryStorage();
        const int n = viewport->noteFromPoint(g.p0.y);
        const VPitchPtr pitch = VPitch::pitchWithMIDINote(uint8_t(std::clamp(n, 0, 127)));
        // Sounds without a set duration until the gesture ends, and uses the truncated shift where
        // the other previews round it.
        preview(pitch, std::nullopt, false);
        auto entry = storage->newNoteEntry();
        entry->setLocation(viewport->sampleFromPoint(g.p0.x));
        entry->setLength(kMinimumNewNoteLength);
        entry->setPitch(pitch);
        // The new entry has no bar yet, so this deselects all the others; the new bar gets its
        // flag directly below.
        setSelectedNoteEntries({entry});
        auto bar = OrvoNoteBarLayer::make();
        // The bar shows the entry itself and not a copy, because the entry joins the storage only
        // when the gesture ends and the drag can shape it directly.
        bar->setEntryValue(EntryValue(OrvoUserEntryPtr(entry)));
        bar->setSelected(true);
        if (auto container = containerLayer()) bar->setContentsScale(container->contentsScale());
        bar->setBounds(ui::makeRect(0, 0, 0, OrvoNoteBarLayer::preferredHeight));
        bar->setPosition({g.p0.x, viewport->pointFromNote(n)});
        {
            ui::Transaction transaction;
            transaction.setDisableActions(true);
            // The bar has to be among the controller's layers for selection to see it and for
            // discard to remove it.
            appendLayer(bar);
            bar->setNeedsDisplay();
        }
        g.bar = bar;
        g.t0 = ui::currentTimeInSeconds();
        session_->startPeriodicEvents();
    };
    auto update = [this](const TrackingEvent& e) {
        Gesture& g = *gesture_;
        auto viewport = this->viewport();
        auto entry = g.bar ? g.bar->noteEntry() : nullptr;
        if (!viewport || !entry) return;
        const ui::Point p = pointOf(e);
        // Taking the smaller and larger x lets the note be drawn in either direction: pressed at
        // 100 and dragged to 60, it spans 60 to 100.
        const int64_t start = viewport->sampleFromPoint(std::min(p.x, g.p0.x));
        const int64_t end = viewport->sampleFromPoint(std::max(p.x, g.p0.x));
        entry->setLocation(start);
        // A span of up to 440 samples gets the minimum length: 300 becomes kMinimumNewNoteLength,
        // while 441 stays 441. Since end is not below start, the cast to unsigned cannot wrap.
        entry->setLength(end - start > 440 ? uint64_t(end - start) : kMinimumNewNoteLength);
        {
            ui::Transaction transaction;
            transaction.setDisableActions(true);
            g.bar->setPosition({std::floor(viewport->pointFromSample(start)), g.bar->position().y});
            // Each end is rounded before subtracting, so the width is the distance between two
            // whole points: ends at 10.4 and 20.6 give 21 − 10 = 11, where rounding the difference
            // of 10.2 would give 10.
            const double width = double(std::rintf(float(viewport->pointFromSample(end))) -
                                        std::rintf(float(viewport->pointFromSample(start))));
            g.bar->setBounds(ui::makeRect(0, 0, std::max(width, OrvoNoteBarLayer::preferredMinimumWidth),
                                          OrvoNoteBarLayer::preferredHeight));
            g.bar->setNeedsDisplay();
        }
        afterUpdate(e);
    };
    h.dragged = update;
    h.periodic = update;
    h.keyUp = [](const TrackingEvent&) {};
    // The entry was not added to the storage, so clearing the selection and removing the bar
    // undoes the whole creation.
    auto discard = [this] {
        Gesture& g = *gesture_;
        setSelectedNoteEntries({});
        ui::Transaction transaction;
        transaction.setDisableActions(true);
        if (g.bar) removeLayer(g.bar);
    };
    h.ended = [this, discard](const TrackingEvent&, DragSession::Outcome) {
        Gesture& g = *gesture_;
        session_->stopPeriodicEvents();
        silencePreview();
        bool created = false;
        // Time alone decides: a release within a click's duration makes no note, however far the
        // pointer moved.
        if (ui::isClickDuration(ui::currentTimeInSeconds() - g.t0)) {
            discard();
        } else if (auto storage = noteEntryStorage(); storage && g.bar) {
            storage->addNoteEntry(g.bar->noteEntry());
            created = true;
        }
        // Runs after the note is in the storage, so a selection published by the callback refers
        // to a stored note.
        if (g.finished) g.finished(created);
    };
    // Escape is not a key the creation listens to, but a session ends on it:
    // nothing is made.
    h.cancelled = [this, discard](const TrackingEvent&) {
        session_->stopPeriodicEvents();
        silencePreview();
        discard();
        if (gesture_->finished) gesture_->finished(false);
    };
    return startSession(std::move(h));
}

// ---- Rubber band ----

DragSession* OrvoNoteEntryLayerController::handleNoteEntrySelectionEvent(const TrackingEvent& press,
                                                                         Finished finished) {
    gesture_ = std::make_unique<Gesture>();
    Gesture& g = *gesture_;
    g.kind = Gesture::Kind::Band;
    g.finished = std::move(finished);
    g.p0 = pointOf(press);

    DragSession::Handler h;
    h.began = [this](const TrackingEvent&) {
        Gesture& g = *gesture_;
        auto band = ui::Layer::layer();
        band->setBackgroundColor(selectionLayerBackgroundColor());
        band->setBorderColor(selectionLayerBorderColor());
        band->setBorderWidth(1);
        band->setAnchorPoint({0, 0});
        // Below the label column, which the lane puts at 20.
        band->setZPosition(9);
        band->setPosition(g.p0);
        band->setBounds({});
        if (auto container = containerLayer()) {
            band->setContentsScale(container->contentsScale());
            container->addSublayer(band);
        }
        // Kept as a member so that the update and end handlers can reach it, and the destructor
        // can remove it if the drag is cut off.
        selectionLayer_ = band;
        session_->startPeriodicEvents();
    };
    auto update = [this](const TrackingEvent& e) {
        Gesture& g = *gesture_;
        // The start point is fixed in container coordinates while the pointer is converted anew,
        // so the band grows as the view scrolls under a still pointer.
        const ui::Rect r = selectionRectForStartPoint(g.p0, pointOf(e));
        // Outward to whole points; a flat band stays empty.
        ui::Rect integral;
        if (r.width() > 0 && r.height() > 0) {
            // A band from (10.2, 5.5) to (20.7, 8.1) becomes x 10–21 and y 5–9, so any bar the
            // exact rectangle touches is inside the rounded one too.
            const double x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
            integral = ui::makeRect(x0, y0, std::ceil(r.maxX()) - x0, std::ceil(r.maxY()) - y0);
        } else {
            integral = ui::makeRect(std::floor(r.minX()), std::floor(r.minY()), 0, 0);
        }
        {
            ui::Transaction transaction;
            transaction.setDisableActions(true);
            if (selectionLayer_) {
                selectionLayer_->setBounds(ui::makeRect(0, 0, integral.width(), integral.height()));
                selectionLayer_->setPosition(integral.origin);
            }
            // The selection follows the band on each update, so bars light up and go out during
            // the drag.
            selectNoteEntryLayersInRect(integral);
        }
        afterUpdate(e);
    };
    h.dragged = update;
    h.periodic = update;
    h.keyUp = [](const TrackingEvent&) {};
    auto end = [this] {
        session_->stopPeriodicEvents();
        if (selectionLayer_) {
            ui::Transaction transaction;
            transaction.setDisableActions(true);
            selectionLayer_->removeFromSuperlayer();
            selectionLayer_.reset();
        }
        // A band edits no notes, so it reports false whatever was selected.
        if (gesture_->finished) gesture_->finished(false);
    };
    h.ended = [end](const TrackingEvent&, DragSession::Outcome) { end(); };
    // A cancel ends like a release: the band goes and the selection stays as the last update left
    // it.
    h.cancelled = [end](const TrackingEvent&) { end(); };
    return startSession(std::move(h));
}

} // namespace orvo::lanes
