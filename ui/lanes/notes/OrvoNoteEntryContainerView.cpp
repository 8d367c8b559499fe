/*
 * Turns Qt events, bound values and scroll changes into calls on one OrvoNoteEntryLayerController,
 * which fills the backing layer with bars. That controller is made when a viewport arrives, so the
 * methods that use it test for it first, and makeController hands the storage and playback info
 * kept here to the new one. A left press runs from mousePressEvent through pressAt, which picks
 * the gesture, to a QtDragFeeder that feeds the session; the gesture's callback then publishes the
 * selection to the owner. Selection lives as flags on the bars, and points go to the controller in
 * document coordinates.
 */
#include "ui/lanes/notes/OrvoNoteEntryContainerView.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controllers/Sheets.h"
#include "platform/ui/responder/Menu.h"
#include "platform/ui/responder/Window.h"
#include "ui/songview/LaneSupport.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>

namespace orvo::lanes {

OrvoNoteEntryContainerView::OrvoNoteEntryContainerView(ui::View* superview) : SongViewLane(ui::Rect{}, superview) {
    setFocusPolicy(Qt::ClickFocus);
    // The lane draws nothing itself: it hosts a plain layer with the bars and
    // the label column.
    backing_ = ui::Layer::layer();
    setLayer(backing_);
    keyboard_ = OrvoKeyboardLayer::make();
    // With the anchor at the corner, the layer's position is its bottom-left point, so
    // layoutKeyboard can set the visible left edge directly.
    keyboard_->setAnchorPoint({0, 0});
    // Above the rubber band, which the controller puts at z position 9, so the labels stay
    // readable while a band is dragged across them.
    keyboard_->setZPosition(20);
    backing_->addSublayer(keyboard_);
    layoutKeyboard();

    // Hover: the pitch under the pointer while the window is key.
    trackingArea_ = new ui::TrackingArea(this, {}, ui::TrackingArea::kInVisibleRect | ui::TrackingArea::kMouseMoved |
                                                       ui::TrackingArea::kMouseEnteredAndExited |
                                                       ui::TrackingArea::kActiveInKeyWindow);
    // A held button means a drag is running: a moved bar reports its pitch through the note helper
    // itself, and hover updates must not compete with it.
    trackingArea_->mouseMoved = [this](const ui::MouseEvent& e) {
        if (!QGuiApplication::mouseButtons())
            updateNoteHelperDisplayWithPoint(convertPointFromView(e.locationInWindow, nullptr));
    };
    trackingArea_->mouseExited = [this](const ui::MouseEvent&) { mouseExitedLane(); };

    cursorZones_ = new ui::CursorZones(this);
    cursorZones_->setRebuild([this](ui::CursorZones& zones) { rebuildCursorZones(zones); });

    // Edit ▸ Delete needs notes to delete.
    addActionHandler("delete:", [this](ui::ActionSender*) { deleteSelection(); },
                     [this](ui::MenuItem&) { return storage_ && !selectedNoteEntries().empty(); });
    // These two have no enabling test; deleteSelection itself returns when there is no storage or
    // nothing is selected.
    addActionHandler("deleteForward:", [this](ui::ActionSender*) { deleteSelection(); });
    addActionHandler("deleteBackward:", [this](ui::ActionSender*) { deleteSelection(); });
    addActionHandler("selectAll:", [this](ui::ActionSender*) { selectAll(); });
}

OrvoNoteEntryContainerView::~OrvoNoteEntryContainerView() {
    // The scale observation goes first, so that no change of scale can call placeBars while the
    // lane is being taken down. The feeder refers to a session the controller owns and so goes
    // while the controller still exists.
    scaleToken_.remove();
    feeder_.reset();
    // The clip observer stays with the scroll view (which may be tearing
    // down its children now); it holds the lane weakly and does nothing
    // once the lane is gone.
    unbindAll();
}

std::set<std::string> OrvoNoteEntryContainerView::exposedBindings() const {
    return songview::SongViewLaneFactory::bindingNames(songview::LaneKind::noteLane);
}

// Values arrive untyped and are matched by name; a name without a branch here is ignored. The
// setters run in whatever order the bindings deliver, which is why they keep their value when
// there is no controller yet.
void OrvoNoteEntryContainerView::observedValueChangedForBinding(const std::string& name, const AnyValue& value) {
    using songview::roleFromValue;
    if (name == "musicViewportManager") setMusicViewportManager(roleFromValue<songview::MusicViewportManager>(value));
    else if (name == "playbackInfoManager") setPlaybackInfoManager(roleFromValue<PlaybackInfoManager>(value));
    else if (name == "noteEntryStorageOwner") setNoteEntryStorageOwner(roleFromValue<OrvoNoteEntryStorageOwner>(value));
    else if (name == "noteEntryStorage") setNoteEntryStorage(roleFromValue<OrvoNoteEntryStorage>(value));
    else if (name == "selectedNoteEntries") {
        // A value that holds no vector of entries clears the displayed selection.
        const auto* entries = value.get<std::vector<OrvoNoteEntryPtr>>();
        setSelectedNoteEntries(entries ? *entries : std::vector<OrvoNoteEntryPtr>{});
    } else if (name == "pitchAdjustment") setPitchAdjustment(value.number().value_or(0));
}

// ---- Collaborators ----

void OrvoNoteEntryContainerView::makeController() {
    // A new geometry's controller takes over everything the old one had:
    // its bars leave the backing layer, and the storage, playback info, MIDI
    // output, focus and displayed selection move to the new one.
    VMIDIOutput* output = nullptr;
    std::vector<OrvoNoteEntryPtr> selection;
    if (controller_) {
        output = controller_->midiOutput();
        selection = controller_->selectedNoteEntries();
        controller_->removeAllBars();
    }
    // The first controller has no predecessor to ask, so it starts active if the lane already has
    // the focus; a later one takes over the old flag.
    const bool active = controller_ ? controller_->isActive() : hasFocus();
    // A drag of the old controller ends with it: its session goes now.
    feeder_.reset();
    // The assignment destroys the old controller after the new one is built. Its destructor pops a
    // cursor that a cut-off drag had pushed and removes a rubber band still on screen.
    controller_ = std::make_unique<OrvoNoteEntryLayerController>(viewport_, backing_);
    OrvoNoteEntryLayerController& c = *controller_;
    c.setNoteHelperDisplay(this);
    c.setPlaybackInfoManager(playbackInfo_);
    c.setNoteEntryStorage(storage_);
    c.setMidiOutput(output);
    // Set before reloadBars, because a new bar takes its opacity from this flag when it is made.
    c.setActive(active);
    // The callbacks capture the lane without a guard: the lane owns the controller, so they are
    // dropped along with it.
    c.containerBounds = [this] { return laneBounds(); };
    c.convertEventPoint = [this](ui::Point p) { return toDocument(p); };
    c.autoscroll = [this](ui::Point p) {
        if (scroll_) scroll_->autoscroll(p);
    };
    c.publishSelection = [this] { publishSelection(); };
    c.actionSource = this;
    reloadBars();
    // Selection is a flag on a bar, so it can be applied only once reloadBars has made the bars.
    // An entry without a bar is passed over.
    c.setSelectedNoteEntries(selection);
}

void OrvoNoteEntryContainerView::setMusicViewportManager(const std::shared_ptr<songview::MusicViewportManager>& viewport) {
    viewport_ = viewport;
    scaleToken_ = songview::observeViewportScale(viewport, [this] { placeBars(); });
    keyboard_->setMusicViewportManager(viewport);
    makeController();
    layoutKeyboard();
}

void OrvoNoteEntryContainerView::placeBars() {
    if (!controller_) return;
    ui::Transaction transaction;
    // With actions off, the bars take their new frames at once instead of animating after a zoom.
    transaction.setDisableActions(true);
    controller_->updatePositions();
    controller_->setLayersNeedDisplay();
    // The zones are computed from the bars' frames, so they are out of date as soon as the frames
    // change.
    cursorZones_->invalidate();
}

void OrvoNoteEntryContainerView::setPlaybackInfoManager(const std::shared_ptr<PlaybackInfoManager>& info) {
    playbackInfo_ = info;
    if (controller_) controller_->setPlaybackInfoManager(info);
}

void OrvoNoteEntryContainerView::setNoteEntryStorage(const std::shared_ptr<OrvoNoteEntryStorage>& storage) {
    storage_ = storage;
    if (!controller_) return;
    controller_->setNoteEntryStorage(storage);
    reloadBars();
}

// Keeps the number and places the bars again. Their heights come from the viewport's
// pointFromNote; the number itself is not passed to the controller.
void OrvoNoteEntryContainerView::setPitchAdjustment(double semitones) {
    pitchAdjustment_ = semitones;
    if (!controller_) return;
    ui::Transaction transaction;
    transaction.setDisableActions(true);
    controller_->updatePositions();
    cursorZones_->invalidate();
}

// The lane keeps no copy of the output: it lives in the controller, and makeController carries it
// from one controller to the next.
void OrvoNoteEntryContainerView::setMidiOutput(VMIDIOutput* output) {
    if (controller_) controller_->setMidiOutput(output);
}

VMIDIOutput* OrvoNoteEntryContainerView::midiOutput() const { return controller_ ? controller_->midiOutput() : nullptr; }

void OrvoNoteEntryContainerView::setSelectedNoteEntries(const std::vector<OrvoNoteEntryPtr>& entries) {
    if (controller_) controller_->setSelectedNoteEntries(entries);
}

std::vector<OrvoNoteEntryPtr> OrvoNoteEntryContainerView::selectedNoteEntries() const {
    return controller_ ? controller_->selectedNoteEntries() : std::vector<OrvoNoteEntryPtr>{};
}

void OrvoNoteEntryContainerView::reloadBars() {
    if (!controller_) return;
    // Without a storage the list is empty, which takes the old bars away.
    controller_->updateWithNoteEntries(storage_ ? storage_->noteEntries() : std::vector<OrvoNoteEntryPtr>{});
    cursorZones_->invalidate();
}

// Called for changes made in the lane, not from setSelectedNoteEntries, so a selection that comes
// in through the binding is not sent back to the owner.
void OrvoNoteEntryContainerView::publishSelection() {
    if (auto owner = owner_.lock()) owner->setSelectedNoteEntries(selectedNoteEntries());
}

// ---- Storage display ----

void OrvoNoteEntryContainerView::noteStorageInvalidateDisplayInRange(OrvoNoteEntryStorage&, OrvoEntryRange) {
    // The range is not used: the bars follow the whole list (a set
    // difference, so only new and changed notes make new bars).
    reloadBars();
}

void OrvoNoteEntryContainerView::noteStorageDidChangeInstrumentDescription(OrvoNoteEntryStorage&) {
    reloadBars();
    // reloadBars leaves the bars of unchanged notes as they are, so all are marked for drawing as
    // well.
    if (controller_) controller_->setLayersNeedDisplay();
}

void OrvoNoteEntryContainerView::setCurrentKey(const VKeyPtr& key) {
    keyboard_->setCurrentKey(key);
    keyboard_->redisplay();
}

// ---- Geometry ----

ui::Rect OrvoNoteEntryContainerView::laneBounds() const {
    if (scroll_) {
        const ui::Size size = scroll_->documentSize();
        // Takes the larger size on each axis: a document 300 points high in a view of 500 gives
        // 500, so a press above the last row still lies inside the lane.
        return ui::makeRect(0, 0, std::max(size.width, bounds().width()), std::max(size.height, bounds().height()));
    }
    return bounds();
}

// Adds the scroll offset. With the bounds starting at x 400, a press at widget x 25 is document x
// 425.
ui::Point OrvoNoteEntryContainerView::toDocument(ui::Point widgetPoint) const {
    const ui::Rect b = bounds();
    return {widgetPoint.x + b.minX(), widgetPoint.y + b.minY()};
}

void OrvoNoteEntryContainerView::layoutKeyboard() {
    ui::Transaction transaction;
    transaction.setDisableActions(true);
    const double height = laneBounds().height();
    const double x = bounds().minX();
    // A scroll leaves the height alone and only moves the column, so the labels are laid out and
    // drawn again just when the height differs.
    if (keyboard_->bounds().height() != height) {
        keyboard_->setBounds(ui::makeRect(0, 0, OrvoKeyboardLayer::preferredSize().width, height));
        keyboard_->layoutSublayers();
        keyboard_->redisplay();
    }
    keyboard_->setPosition({x, 0});
}

void OrvoNoteEntryContainerView::frameDidChange() {
    layoutKeyboard();
    placeBars();
}

bool OrvoNoteEntryContainerView::event(QEvent* e) {
    // Qt sends ParentChange once the new parent is in place, so the search sees the new chain of
    // parents.
    if (e->type() == QEvent::ParentChange) attachToScrollView();
    return SongViewLane::event(e);
}

void OrvoNoteEntryContainerView::attachToScrollView() {
    ui::ScrollView* found = nullptr;
    // Being inside a scroll view is not enough: the lane must be its document view, so an outer
    // scroll view around the whole song view is passed over.
    for (QObject* p = parent(); p; p = p->parent())
        if (auto* s = dynamic_cast<ui::ScrollView*>(p); s && s->documentView() == this) {
            found = s;
            break;
        }
    // Leaves the existing observer in place when the scroll view is the same; going on would
    // replace it for nothing.
    if (found == scroll_) return;
    if (scroll_ && clipObserver_) scroll_->removeObserver(clipObserver_);
    scroll_ = found;
    clipObserver_ = 0;
    if (!found) return;
    QPointer<OrvoNoteEntryContainerView> self = this;
    clipObserver_ = found->onBoundsChanged([self](ui::Rect visible) {
        if (self) self->clipBoundsChanged(visible);
    });
    layoutKeyboard();
}

void OrvoNoteEntryContainerView::clipBoundsChanged(ui::Rect) {
    // The label column stays at the visible left edge; the hovered pitch is
    // what now lies under the pointer.
    layoutKeyboard();
    cursorZones_->invalidate();
    const QPoint local = mapFromGlobal(QCursor::pos());
    if (rect().contains(local)) updateNoteHelperDisplayWithPoint(toDocument({double(local.x()), height() - double(local.y())}));
}

// ---- Mouse ----

ui::DragSession* OrvoNoteEntryContainerView::pressAt(const ui::TrackingEvent& press) {
    if (!controller_) return nullptr;
    OrvoNoteEntryLayerController& c = *controller_;
    const ui::Point p = toDocument(press.location);
    const bool shift = press.modifierFlags & ui::kShiftKeyMask;
    QPointer<OrvoNoteEntryContainerView> self = this;
    ui::DragSession* session = nullptr;
    // Three cases: a bar is edited, Shift on empty space draws a rubber band, and a plain press on
    // empty space starts a new note.
    if (auto bar = c.hitNoteEntryLayer(p)) {
        // Pressing a bar that is already selected keeps the whole selection, so a group can be
        // dragged together. With Shift the pressed bar joins the others, since the gesture selects
        // it when it begins.
        if (!shift && !bar->isSelected()) {
            c.deselectAllNoteEntryLayers();
            c.selectNoteEntryLayers({bar});
        }
        session = c.handleNoteEntryClickedEvent(press, bar, [self](bool) {
            if (!self) return;
            self->volumeAlertCheck();
            self->publishSelection();
            self->cursorZones_->invalidate();
        });
    } else if (shift) {
        session = c.handleNoteEntrySelectionEvent(press, [self](bool) {
            if (self) self->publishSelection();
        });
    } else {
        c.deselectAllNoteEntryLayers();
        session = c.handleNoteEntryEvent(press, [self](bool created) {
            if (!self) return;
            // A short click on empty space creates nothing, so there is no note the user could
            // fail to hear.
            if (created) self->volumeAlertCheck();
            self->publishSelection();
            self->cursorZones_->invalidate();
        });
    }
    // Without a session no callback will run, so the selection changes made above are published
    // here.
    if (!session) publishSelection();
    return session;
}

std::shared_ptr<ui::Menu> OrvoNoteEntryContainerView::menuForPoint(ui::Point location, unsigned modifierFlags) {
    if (!controller_) return nullptr;
    OrvoNoteEntryLayerController& c = *controller_;
    auto bar = c.hitNoteEntryLayer(toDocument(location));
    if (!bar) return nullptr;
    if (!bar->isSelected()) {
        // Without Shift the clicked bar replaces the selection; with Shift it is added. A bar that
        // is already selected leaves the group whole, so the menu applies to all of it.
        if (!(modifierFlags & ui::kShiftKeyMask) && !c.selectedNoteEntryLayers().empty())
            c.deselectAllNoteEntryLayers();
        c.selectNoteEntryLayers({bar});
        publishSelection();
    }
    return ui::MainMenu::submenuWithTitle(kNotesMenuTitle);
}

void OrvoNoteEntryContainerView::mousePressEvent(QMouseEvent* event) {
    // Qt counts y from the top edge; the lane's points count it from the bottom.
    const ui::Point location{event->position().x(), height() - event->position().y()};
    const unsigned modifiers = ui::modifierFlagsFromQt(event->modifiers());
    if (event->button() == Qt::RightButton) {
        event->accept();
        // The Notes menu is shared by every window: it starts at this lane
        // only while it is open as this lane's context menu.
        if (auto menu = menuForPoint(location, modifiers)) menu->popUpContextMenu(this, event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton) return SongViewLane::mousePressEvent(event);
    event->accept();
    if (auto* w = ui::windowOf(this)) w->makeFirstResponder(this);
    ui::TrackingEvent press;
    press.type = ui::TrackingEvent::Type::MouseDown;
    press.location = location;
    press.modifierFlags = modifiers;
    press.timestamp = ui::currentTimeInSeconds();
    // pressAt can make the controller replace its session, and the old feeder refers to the old
    // one, so the feeder is dropped first.
    feeder_.reset();
    ui::DragSession* session = pressAt(press);
    if (!session) return;
    feeder_ = std::make_unique<ui::QtDragFeeder>(*session, this);
    // pressAt only prepares the gesture; the session has to be fed the press itself before
    // anything happens on screen.
    feeder_->begin(press);
}

void OrvoNoteEntryContainerView::updateNoteHelperDisplayWithPoint(ui::Point p) {
    auto viewport = viewport_.lock();
    const ui::Rect visible = bounds();
    // A drag can take the pointer out of the visible part; the pitch then stays null and the
    // hovered label disappears.
    const bool inside = p.x >= visible.minX() && p.x <= visible.maxX() && p.y >= visible.minY() && p.y <= visible.maxY();
    VPitchPtr pitch;
    if (viewport && inside) {
        const int n = viewport->noteFromPoint(p.y, false);
        // The range is tested before the cast to uint8_t, which would turn −1 into 255.
        if (n >= 0 && n <= 127) pitch = VPitch::pitchWithMIDINote(uint8_t(n));
    }
    const auto& shown = keyboard_->displayedPitch();
    // Nothing is redrawn while the pointer stays in one row: either both pitches are null or both
    // have the same MIDI note.
    if ((shown == nullptr) == (pitch == nullptr) && (!pitch || shown->midiNote() == pitch->midiNote())) return;
    keyboard_->setDisplayedPitch(pitch);
    keyboard_->redisplay();
}

void OrvoNoteEntryContainerView::mouseExitedLane() {
    if (!keyboard_->displayedPitch()) return;
    keyboard_->setDisplayedPitch(nullptr);
    keyboard_->redisplay();
}

void OrvoNoteEntryContainerView::rebuildCursorZones(ui::CursorZones& zones) {
    zones.removeAll();
    if (!controller_) return;
    const ui::Rect visible = bounds();
    auto addClipped = [&](const std::vector<ui::Rect>& rects, ui::CursorKind kind) {
        for (const ui::Rect& r : rects) {
            // The bars are in document coordinates and the zones in widget coordinates. With the
            // view scrolled to x 400, a zone from 398 to 402 is cut to 400–402 and added as 0–2; a
            // zone wholly out of view is skipped.
            const ui::Rect clipped = ui::rectIntersection(r, visible);
            if (clipped.width() <= 0 || clipped.height() <= 0) continue;
            zones.add(ui::makeRect(clipped.minX() - visible.minX(), clipped.minY() - visible.minY(), clipped.width(),
                                   clipped.height()),
                      kind);
        }
    };
    // Resize zones first: they win over the body where they overlap.
    addClipped(controller_->layerResizeCursorFrames(), ui::CursorKind::ResizeLeftRight);
    addClipped(controller_->layerMoveCursorFrames(), ui::CursorKind::OpenHand);
}

// ---- Responder ----

bool OrvoNoteEntryContainerView::becomeFirstResponder() {
    if (controller_) controller_->setActive(true);
    return true;
}

bool OrvoNoteEntryContainerView::resignFirstResponder() {
    if (controller_) {
        // Only the flags on the bars are cleared; the owner is not told.
        controller_->setSelectedNoteEntries({});
        controller_->setActive(false);
    }
    return true;
}

void OrvoNoteEntryContainerView::deleteSelection() {
    const auto selection = selectedNoteEntries();
    if (!storage_ || selection.empty()) return;
    storage_->removeNoteEntriesInArray(selection);
}

void OrvoNoteEntryContainerView::selectAll() {
    if (storage_) setSelectedNoteEntries(storage_->noteEntries());
}

void OrvoNoteEntryContainerView::volumeAlertCheck() {
    auto info = playbackInfo_.lock();
    if (!info || info->noteEntryPlaybackVolume() > 0) return;
    auto defaults = UserDefaults::standardUserDefaults();
    // Once the warning is suppressed, the remembered choice acts in its place: raise the volume to
    // 1.0, or leave the notes silent.
    if (defaults->boolForKey(kSilentNoteWarningSuppressionKey)) {
        if (defaults->boolForKey(kSilentNoteDefaultBehaviorForcesVolumeKey)) info->setNoteEntryPlaybackVolume(1.0);
        return;
    }
    ui::Alert alert;
    alert.style = ui::Alert::Style::Warning;
    alert.messageText = localizedString("Silent Notes");
    alert.informativeText = localizedString("Your current note entry volume setting will not allow you to hear the notes.");
    alert.buttons = {localizedString("Increase Volume"), localizedString("Leave Silent")};
    alert.showsSuppressionButton = true;
    std::weak_ptr<PlaybackInfoManager> weakInfo = info;
    // The answer comes later, when the sheet closes, so the playback info is held weakly and may
    // be gone by then.
    ui::AlertPresenter::shared().beginSheet(window(), alert, [weakInfo, defaults](long response, bool suppressed) {
        if (response == ui::kAlertFirstButtonReturn) {
            defaults->setBool(true, kSilentNoteDefaultBehaviorForcesVolumeKey);
            if (auto info = weakInfo.lock()) info->setNoteEntryPlaybackVolume(1.0);
        } else {
            defaults->setBool(false, kSilentNoteDefaultBehaviorForcesVolumeKey);
        }
        // Both keys are written on every answer, but the remembered choice is read only when this
        // one is true. An answer without the checkbox ticked therefore leads to the same question
        // next time.
        defaults->setBool(suppressed, kSilentNoteWarningSuppressionKey);
    });
}

void registerNoteLane(songview::SongViewLaneFactory& factory) {
    factory.registerLane(songview::LaneKind::noteLane,
                         [](ui::View* superview) { return new OrvoNoteEntryContainerView(superview); });
}

} // namespace orvo::lanes
