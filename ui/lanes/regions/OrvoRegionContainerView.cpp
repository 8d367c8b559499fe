/*
 * Keeps one child view for each region entry in the storage and turns clicks, keys, menu choices
 * and renames into storage calls. Data runs one way: an edit goes to the storage, its notification
 * calls buildRegionViews, and layoutRegionViews then frames the views from the viewport's scale
 * and places them over the visible stretch. Selection and the looped region are held as entries,
 * not views, so they outlive a rebuild and are matched to views again by isEqual. Scrolling
 * repeats only the placement, while scale changes and resizes repeat the whole layout. Roles are
 * weak and are locked again at each use, so a role that has gone turns the operation into a no-op
 * or an empty bar.
 */
#include "ui/lanes/regions/OrvoRegionContainerView.h"

#include "platform/foundation/Localization.h"
#include "platform/reactive/Scheduler.h"
#include "platform/ui/drawing/Text.h"
#include "platform/ui/responder/Window.h"
#include "platform/ui/scroll/ScrollView.h"
#include "ui/songview/LaneSupport.h"

#include <QContextMenuEvent>
#include <QIcon>
#include <QMenu>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace orvo::lanes {

namespace {
// How far beyond the visible stretch region views are placed (points).
constexpr double kPlacementMargin = 8;
} // namespace

OrvoRegionContainerView::OrvoRegionContainerView(ui::View* superview) : songview::SongViewLane({}, superview) {
    setFocusPolicy(Qt::ClickFocus);
    // Qt reports mouse moves without a pressed button only while tracking is on, and the cursor
    // zones need those moves.
    setMouseTracking(true);
    cursorZones_ = new ui::CursorZones(this);
    cursorZones_->setRebuild([this](ui::CursorZones& zones) { rebuildCursorZones(zones); });
    registerActions();
}

// The region views are child widgets, which Qt deletes in the base destructor after this body has
// run. Their delegate is cleared here so that none of them calls back into a bar whose members are
// already gone.
OrvoRegionContainerView::~OrvoRegionContainerView() {
    if (storageSubscription_) storageSubscription_->dispose();
    // The scroll view's observer holds the bar weakly: it is not removed
    // here, as the scroll view may be half destroyed (deleting its children).
    for (OrvoRegionView* v : regionViews_) v->setDelegate(nullptr);
    // A rename still running (its window closing under it) ends without us.
    if (fieldWindow_) {
        fieldWindow_->editor()->setDelegate(nullptr);
        fieldWindow_->hide();
        fieldWindow_->deleteLater();
    }
}

std::set<std::string> OrvoRegionContainerView::exposedBindings() const {
    return songview::SongViewLaneFactory::bindingNames(songview::LaneKind::regionBar);
}

void OrvoRegionContainerView::observedValueChangedForBinding(const std::string& name, const AnyValue& value) {
    using songview::roleFromValue;
    if (name == "musicViewportManager") setMusicViewportManager(roleFromValue<songview::MusicViewportManager>(value));
    else if (name == "beatManager") setBeatManager(roleFromValue<OrvoBeatManager>(value));
    else if (name == "noteEntryStorage") setNoteEntryStorage(roleFromValue<OrvoNoteEntryStorage>(value));
    else if (name == "playbackInfoManager") setPlaybackInfoManager(roleFromValue<PlaybackInfoManager>(value));
    else if (name == "regionInfoManager") setRegionInfoManager(roleFromValue<RegionInfoManager>(value));
    else if (name == "activeRegion") setActiveRegion(value.object<OrvoRegionEntry>());
}

void OrvoRegionContainerView::setMusicViewportManager(std::shared_ptr<songview::MusicViewportManager> viewport) {
    viewport_ = viewport;
    QPointer<OrvoRegionContainerView> self = this;
    // Storing the new token replaces the observation of the earlier viewport. A burst of scale
    // changes costs one layout, since setNeedsLayout queues nothing more while a layout is
    // pending.
    scaleObservation_ = songview::observeViewportScale(viewport, [self] {
        if (self) self->setNeedsLayout();
    });
    setNeedsLayout();
}

void OrvoRegionContainerView::setNoteEntryStorage(std::shared_ptr<OrvoNoteEntryStorage> storage) {
    // The old subscription goes first, so a late change of the former storage cannot rebuild the
    // bar. storage_ must be set before buildRegionViews, which reads its entries from there; a
    // null storage empties the bar and leaves it unsubscribed.
    if (storageSubscription_) storageSubscription_->dispose();
    storageSubscription_.reset();
    storage_ = storage;
    buildRegionViews();
    if (!storage) return;
    // Every change of the regions, wherever it comes from (this bar, undo,
    // the document), rebuilds the views on the main thread: at once when the
    // change is made there.
    QPointer<OrvoRegionContainerView> self = this;
    storageSubscription_ = storage->changeSignalForNotification(OrvoNoteEntryStorageDidChangeRegionEntriesNotification)
                               .observeOn(mainQueue())
                               .observeValues([self](const Notification&) {
                                   if (self) self->buildRegionViews();
                               });
}

void OrvoRegionContainerView::setActiveRegion(OrvoRegionEntryPtr region) {
    activeRegion_ = std::move(region);
    markInactiveRegions();
}

// With no looped region every mark is cleared. With one, every other view is marked: if the second
// of three regions loops, the first and third become inactive. When the looped entry has no view,
// the marks stay as they are.
void OrvoRegionContainerView::markInactiveRegions() {
    if (!activeRegion_) {
        for (OrvoRegionView* v : regionViews_) v->setInactive(false);
        return;
    }
    OrvoRegionView* active = regionViewForEntry(*activeRegion_);
    if (!active) return;
    for (OrvoRegionView* v : regionViews_) v->setInactive(v != active);
}

// Returns null when no view shows the entry. The result should not be kept across a storage
// change, because a rebuild may drop the view.
OrvoRegionView* OrvoRegionContainerView::regionViewForEntry(const OrvoRegionEntry& entry) const {
    for (OrvoRegionView* v : regionViews_)
        if (v->regionEntry() && v->regionEntry()->isEqual(entry)) return v;
    return nullptr;
}

// ------------------------------------------------------------ selection

void OrvoRegionContainerView::setSelectedRegion(const OrvoRegionEntryPtr& region) {
    // This compares pointers, not ids: another object with an equal id still passes, so selected_
    // takes the newer object. Selecting the same object again, or null twice, ends here without
    // telling the delegate.
    if (region == selected_) return;
    // Stored before the views are told, so that a view reporting back through the delegate methods
    // below is compared with the new selection and ends there.
    selected_ = region;
    for (OrvoRegionView* v : regionViews_)
        v->setSelected(region && v->regionEntry() && v->regionEntry()->isEqual(*region));
    // While a loop runs it follows the selection, and clearing the selection clears the looped
    // region too. Without a loop, selecting never starts one.
    if (activeRegion_) setActiveRegion(region);
    if (delegate_) delegate_->regionContainerViewDidSelectRegion(*this, region);
}

void OrvoRegionContainerView::regionViewDidSelect(OrvoRegionView& view) {
    const auto& entry = view.regionEntry();
    if (!entry || (selected_ && selected_->isEqual(*entry))) return;
    setSelectedRegion(entry);
}

void OrvoRegionContainerView::regionViewDidDeselect(OrvoRegionView& view) {
    const auto& entry = view.regionEntry();
    // Only the selected region's own view may clear the selection. When the selection moves from A
    // to B, a report from A finds B in selected_ and changes nothing.
    if (entry && selected_ && selected_->isEqual(*entry)) setSelectedRegion(nullptr);
}

void OrvoRegionContainerView::selectNextRegion() {
    auto storage = storage_.lock();
    if (!selected_ || !storage) return;
    const auto entries = storage->regionEntries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i]->isEqual(*selected_)) {
            // Stepping stops at the last region and does not wrap round. The search runs over the
            // storage's order, and a selected entry that is no longer stored matches nothing, so
            // the selection stays.
            if (i + 1 < entries.size()) setSelectedRegion(entries[i + 1]);
            return;
        }
}

void OrvoRegionContainerView::selectPreviousRegion() {
    auto storage = storage_.lock();
    if (!selected_ || !storage) return;
    const auto entries = storage->regionEntries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i]->isEqual(*selected_)) {
            // The test keeps the first region selected and also keeps the unsigned index from
            // wrapping below zero.
            if (i > 0) setSelectedRegion(entries[i - 1]);
            return;
        }
}

bool OrvoRegionContainerView::resignFirstResponder() {
    // Going through setSelectedRegion means that the delegate and a running loop learn of it as
    // well. Focus is never refused.
    setSelectedRegion(nullptr);
    return true;
}

// ------------------------------------------------------------ views

void OrvoRegionContainerView::buildRegionViews() {
    auto storage = storage_.lock();
    // An expired storage counts as one without entries, so all the views go.
    const auto entries = storage ? storage->regionEntries() : std::vector<OrvoRegionEntryPtr>{};
    ui::Window* window = ui::windowOf(this);
    OrvoRegionView* focused = nullptr;
    if (window)
        for (OrvoRegionView* v : regionViews_)
            if (window->firstResponder() == v) focused = v;

    // A view showing the very same entry object is what a fresh build would
    // make: it is kept (with its focus); the others go.
    std::vector<OrvoRegionView*> old = regionViews_;
    // Example: the old views show A, B, C and the storage now holds A, C, D. A and C are taken
    // over and their slots in old set to null, D gets a new view, and B is what remains in old to
    // be removed. Matching is by object, so an entry replaced by a copy gets a new view even if
    // nothing visible changed.
    std::vector<OrvoRegionView*> views;
    views.reserve(entries.size());
    for (const auto& entry : entries) {
        const RegionKind kind = regionKindOf(*entry);
        OrvoRegionView* view = nullptr;
        for (auto& candidate : old)
            if (candidate && candidate->regionEntry() == entry && candidate->kind() == kind) {
                view = candidate;
                candidate = nullptr;
                break;
            }
        if (!view) {
            view = makeRegionView(kind, this);
            view->setRegionEntry(entry);
            view->show();
        }
        view->setDelegate(this);
        view->setSelected(selected_ && selected_->isEqual(*entry));
        views.push_back(view);
    }
    for (OrvoRegionView* v : old) {
        if (!v) continue;
        // The last context menu validates its items from its region view
        // at every shortcut: it must not reach a view that is going.
        if (lastMenu_ && lastMenu_->contextResponder() == static_cast<ui::Responder*>(v))
            lastMenu_->setContextResponder(nullptr);
        // Leaving the bar is no deselection.
        v->setDelegate(nullptr);
        v->removeFromSuperview();
        // Deletion waits for the event loop because a rebuild can run inside a call that still
        // uses the view, such as the end of a rename. removeFromSuperview has already taken it out
        // of the bar.
        v->deleteLater();
    }
    regionViews_ = std::move(views);
    setNeedsDisplay(); // the hint shows only while there is no section
    // The marks of the looped region hold across rebuilds.
    markInactiveRegions();
    // Laid out at once instead of queued, so that callers find valid frames when the rebuild
    // returns.
    layoutRegionViews();
    // The selected region's new view keeps the keys (Delete, next, previous).
    const bool focusLost = focused && std::find(regionViews_.begin(), regionViews_.end(), focused) == regionViews_.end();
    // During replaceEntry selected_ still names the old entry at this point, so the lookup gives
    // null and nothing is focused; replaceEntry moves the focus itself afterwards.
    if (focusLost && selected_) focusRegionView(regionViewForEntry(*selected_));
}

void OrvoRegionContainerView::focusRegionView(OrvoRegionView* view) {
    ui::Window* window = ui::windowOf(this);
    if (!window || !view) return;
    window->makeFirstResponder(view);
}

void OrvoRegionContainerView::setNeedsLayout() {
    // The flag stays set until a layout runs, so repeated requests share one queued call. If a
    // direct layout comes first it clears the flag, and the queued call then does nothing.
    if (needsLayout_) return;
    needsLayout_ = true;
    QPointer<OrvoRegionContainerView> self = this;
    mainQueue().async([self] {
        if (self) self->layoutIfNeeded();
    });
}

void OrvoRegionContainerView::layoutIfNeeded() {
    if (needsLayout_) layoutRegionViews();
}

void OrvoRegionContainerView::frameDidChange() { layoutRegionViews(); }

void OrvoRegionContainerView::layoutRegionViews() {
    needsLayout_ = false;
    // Called for its side effect: it finds the scroll view and starts observing it. Each layout
    // tries again until the bar sits inside one.
    enclosingScrollView();
    if (!viewport_.expired())
        for (OrvoRegionView* v : regionViews_) frameRegionView(*v);
    placeRegionViews();
    cursorZones_->invalidate();
}

void OrvoRegionContainerView::layoutRegionView(OrvoRegionView& view) {
    if (viewport_.expired()) return;
    frameRegionView(view);
    const ui::Rect visible = bounds();
    // The views get a stretch a little wider than what shows: with bounds from 100 to 500 the
    // limits are 92 and 508. The viewport's scale is unchanged in a drag, so the other views need
    // no new frames.
    view.placeWithin(visible.minX() - kPlacementMargin, visible.maxX() + kPlacementMargin);
    cursorZones_->invalidate();
}

void OrvoRegionContainerView::frameRegionView(OrvoRegionView& v) {
    auto viewport = viewport_.lock();
    const auto& entry = v.regionEntry();
    if (!viewport || !entry) return;
    const ui::Rect b = bounds();
    // The frame follows the samples but never gets narrower than the view's minimum: a region from
    // 100 to 103 with a minimum of 10 gets a width of 10. It is pinned when the beat spacing
    // exceeds the width by more than one point, so here a spacing of 12 pins it and 11 leaves it
    // full.
    double x0 = viewport->pointFromSample(entry->location());
    const double x1 = viewport->pointFromSample(entry->location() + static_cast<int64_t>(entry->length()));
    const double width = std::max(x1 - x0, v.minimumWidth());
    v.setState(viewport->beatIndicatorSpacing() > width + 1 ? OrvoRegionView::pinned : OrvoRegionView::full);
    // Only a view that stays pinned is shifted by half its pin.
    if (OrvoRegionView::settledState(v.state(), width) == OrvoRegionView::pinned) x0 += v.pinOffset();
    v.setRegionFrame(ui::makeRect(x0, b.minY(), width, b.height()));
}

void OrvoRegionContainerView::placeRegionViews() {
    const ui::Rect visible = bounds();
    const double minX = visible.minX() - kPlacementMargin, maxX = visible.maxX() + kPlacementMargin;
    // Region frames are in bar coordinates, which scrolling does not change, so only the part each
    // view covers is set anew.
    for (OrvoRegionView* v : regionViews_) v->placeWithin(minX, maxX);
}

ui::ScrollView* OrvoRegionContainerView::enclosingScrollView() {
    // The cached pointer also ensures that one scroll view is observed only once. It turns null if
    // the scroll view is deleted, and the next layout then searches the parents again.
    if (scrollView_) return scrollView_;
    for (QWidget* p = parentWidget(); p; p = p->parentWidget())
        if (auto* s = dynamic_cast<ui::ScrollView*>(p)) {
            scrollView_ = s;
            QPointer<OrvoRegionContainerView> self = this;
            scrollObserver_ = s->onBoundsChanged([self](ui::Rect) {
                if (self) {
                    self->placeRegionViews();
                    self->cursorZones_->invalidate();
                }
            });
            return s;
        }
    return nullptr;
}

void OrvoRegionContainerView::drawRect(ui::Rect dirty) {
    // While the song has no section, a faint hint says what the bar is for.
    // It repeats along the bar, so that it shows wherever the song is scrolled.
    if (!regionViews_.empty()) return;
    ui::GraphicsContext* ctx = ui::GraphicsContext::current();
    if (!ctx) return;
    static const std::string hint = localized("Drag here to make a section");
    ui::TextAttributes a;
    a.font = ui::systemFontOfSize(10);
    a.color = ui::Color::black(0.4);
    const ui::Size size = ui::sizeOfText(hint, a);
    const double step = std::max(480.0, std::ceil(size.width) + 160);
    const double y = std::round((bounds().height() - size.height) / 2);
    // Hints sit on a fixed grid 12 points after each multiple of step, so a partial redraw meets
    // the ones already drawn. Example: with a width of 150, step is 480; for a dirty area starting
    // at 1000, x begins at 492, which ends at 642 and is skipped, and 972 is the first one drawn.
    // Subtracting the width catches a hint that starts left of the area and reaches into it.
    for (double x = std::floor((dirty.minX() - size.width) / step) * step + 12; x < dirty.maxX(); x += step)
        if (x + size.width > dirty.minX()) ui::drawTextAtPoint(*ctx, hint, {x, y}, a);
}

// ------------------------------------------------------------ actions

void OrvoRegionContainerView::registerActions() {
    addActionHandler("fastForward:", [this](ui::ActionSender*) { selectNextRegion(); });
    addActionHandler("rewind:", [this](ui::ActionSender*) { selectPreviousRegion(); });
    // Edit ▸ Delete needs a selected section.
    addActionHandler("delete:", [this](ui::ActionSender*) { deleteSelected(true); },
                     [this](ui::MenuItem&) { return selected_ && !storage_.expired(); });
    addActionHandler("deleteForward:", [this](ui::ActionSender*) { deleteSelected(true); });
    addActionHandler("deleteBackward:", [this](ui::ActionSender*) { deleteSelected(true); });
    addActionHandler("cancelOperation:", [this](ui::ActionSender*) {
        setSelectedRegion(nullptr);
        if (ui::Window* w = ui::windowOf(this)) w->makeFirstResponder(w->initialFirstResponder());
    });
    addActionHandler("removeRegion:", [this](ui::ActionSender* sender) { removeRegion(sender); });
    addActionHandler("renameRegion:", [this](ui::ActionSender* sender) { renameRegion(sender); });
    addActionHandler("setRegionType:", [this](ui::ActionSender* sender) { setRegionType(sender); });
}

void OrvoRegionContainerView::deleteSelected(bool handFirstResponder) {
    auto storage = storage_.lock();
    // The removal rebuilds the bar while selected_ still names the removed entry. That finds no
    // view to focus, and the selection is cleared just after. With nothing selected the storage is
    // left alone, but the focus is still handed on.
    if (selected_ && storage) storage->removeRegionEntry(selected_);
    setSelectedRegion(nullptr);
    if (handFirstResponder)
        if (ui::Window* w = ui::windowOf(this)) w->makeFirstResponder(w->initialFirstResponder());
}

void OrvoRegionContainerView::removeRegion(ui::ActionSender* sender) {
    OrvoRegionEntryPtr entry;
    // A menu item acts on the entry it carries, and any other sender on the selection. An item
    // without an entry does nothing; it does not fall back to the selection.
    if (auto* item = dynamic_cast<ui::MenuItem*>(sender)) entry = item->representedObject().object<OrvoRegionEntry>();
    else entry = selected_;
    auto storage = storage_.lock();
    if (!entry || !storage) return;
    storage->removeRegionEntry(entry);
    setSelectedRegion(nullptr);
}

void OrvoRegionContainerView::renameRegion(ui::ActionSender* sender) {
    auto* item = dynamic_cast<ui::MenuItem*>(sender);
    if (!item) return;
    const AnyValue represented = item->representedObject();
    // The item holds a guarded pointer because a rebuild may delete the view between the opening
    // of the menu and the choice.
    const auto* view = represented.get<QPointer<OrvoRegionView>>();
    if (view && *view) handleEditForRegionView(**view);
}

void OrvoRegionContainerView::setRegionType(ui::ActionSender* sender) {
    auto* item = dynamic_cast<ui::MenuItem*>(sender);
    // The item that is on shows the kind the region already has, so choosing it makes no change
    // and no undo step.
    if (!item || item->state() == ui::ControlStateValue::On) return;
    const AnyValue represented = item->representedObject();
    const auto* choice = represented.get<RegionKindChoice>();
    auto storage = storage_.lock();
    if (!choice || !choice->regionView || !storage) return;
    const RegionKind kind = choice->kind;
    // The bar keeps its own reference to the old entry, because the replacement below drops the
    // view that supplied it.
    OrvoRegionEntryPtr old = choice->regionView->regionEntry();
    if (!old) return;
    OrvoRegionEntryPtr fresh;
    switch (kind) {
    case RegionKind::bridge: fresh = storage->newBridgeRegionEntry(); break;
    case RegionKind::chorus: fresh = storage->newChorusRegionEntry(); break;
    case RegionKind::verse: fresh = storage->newVerseRegionEntry(); break;
    // The menu offers no item for a plain region, so none of its items is on for one, and choosing
    // marker gives it a new marker entry.
    case RegionKind::marker:
    case RegionKind::plain: fresh = storage->newMarkerRegionEntry(); break;
    }
    old->copyAttributesToEntry(*fresh);
    replaceEntry(old, fresh);
    setNeedsDisplay();
}

void OrvoRegionContainerView::replaceEntry(const OrvoRegionEntryPtr& old, const OrvoRegionEntryPtr& fresh) {
    auto storage = storage_.lock();
    if (!storage) return;
    // Selection and focus are read before the storage call, since that call rebuilds the views and
    // drops the old one. Afterwards the fresh entry must be selected first and its view focused
    // second.
    const bool wasSelected = selected_ && selected_->isEqual(*old);
    ui::Window* window = ui::windowOf(this);
    OrvoRegionView* oldView = regionViewForEntry(*old);
    const bool hadFocus = window && oldView && window->firstResponder() == oldView;
    storage->replaceRegionEntry(old, fresh);
    // The selected region stays selected under its new id, and its view
    // keeps the keys (Delete, next, previous).
    if (wasSelected) setSelectedRegion(fresh);
    if (hadFocus) focusRegionView(regionViewForEntry(*fresh));
}

// ------------------------------------------------------------ menu

std::shared_ptr<ui::Menu> OrvoRegionContainerView::menuForPoint(ui::Point p) {
    OrvoRegionView* target = nullptr;
    for (OrvoRegionView* v : regionViews_)
        if (pointInRect(p, v->regionFrame())) {
            target = v;
            break;
        }
    if (!target) return nullptr;
    QPointer<OrvoRegionView> guarded = target;
    // Selecting calls the delegate, which may change the regions and so delete the target. The
    // guarded pointer is therefore tested before the target is used again.
    setSelectedRegion(target->regionEntry());
    if (!guarded) return nullptr;
    auto menu = std::make_shared<ui::Menu>(localized("Region"));
    // Renaming edits over the title, which is hidden in every state but full.
    if (target->state() == OrvoRegionView::full) {
        auto rename = menu->addItem(localized("Rename…"), "renameRegion:");
        rename->setRepresentedObject(AnyValue(guarded));
    }
    auto remove = menu->addItem(localized("Delete Region"), "removeRegion:");
    remove->setRepresentedObject(AnyValue(target->regionEntry()));
    menu->addItem(ui::MenuItem::separatorItem());
    const ui::Rect chip = target->titleView()->bounds();
    // A title that has not been laid out has no height, so the chip images take the intrinsic
    // height instead of becoming empty.
    const double chipHeight = chip.height() > 0 ? chip.height() : OrvoRegionTitleView::kIntrinsicHeight;
    for (RegionKind kind : {RegionKind::marker, RegionKind::bridge, RegionKind::chorus, RegionKind::verse}) {
        auto item = menu->addItem(std::string(), "setRegionType:");
        item->setImage(QIcon(QPixmap::fromImage(regionKindChipImage(kind, 72, chipHeight))));
        item->setRepresentedObject(AnyValue(RegionKindChoice{kind, guarded}));
        item->setState(kind == target->kind() ? ui::ControlStateValue::On : ui::ControlStateValue::Off);
    }
    menu->addItem(ui::MenuItem::separatorItem());
    // registerActions adds no handler for this action, so it has to be answered further up the
    // chain.
    auto exportItem = menu->addItem(localized("Export Region…"), "exportRegion:");
    exportItem->setRepresentedObject(AnyValue(target->regionEntry()));
    // Target-less items go up the chain from the region view.
    menu->setContextResponder(target);
    return menu;
}

void OrvoRegionContainerView::popUpMenu(const std::shared_ptr<ui::Menu>& menu, ui::Point barPoint) {
    // Stored before the early return, so lastContextMenu also answers when nothing is shown. It
    // also keeps the menu alive, because popup returns at once while the menu is still open.
    lastMenu_ = menu;
    if (!menu || !isVisible() || qEnvironmentVariable("QT_QPA_PLATFORM") == "offscreen") return;
    menu->update();
    // Bar coordinates are scrolled and y-up, while Qt's are neither. With bounds starting at (500,
    // 0) and a height of 30, the bar point (520, 10) becomes the widget point (20, 20).
    const QPoint local(int(std::lround(barPoint.x - bounds().minX())), int(std::lround(height() - (barPoint.y - bounds().minY()))));
    menu->qMenu()->popup(mapToGlobal(local));
}

void OrvoRegionContainerView::contextMenuEvent(QContextMenuEvent* event) {
    const ui::Point p = pointFromWidgetPosition(event->pos());
    auto menu = menuForPoint(p);
    // An ignored event goes on to the parent widget, so a click beside the regions can still get a
    // menu from there.
    if (!menu) return event->ignore();
    popUpMenu(menu, p);
    event->accept();
}

// ------------------------------------------------------------ rename

bool OrvoRegionContainerView::handleEditForRegionView(OrvoRegionView& view) {
    auto storage = storage_.lock();
    QWidget* documentWindow = window();
    // True here means only that the bar is alive, not that a rename took place. A rename already
    // running is left alone, as there is one field window at a time.
    if (!storage || !view.regionEntry() || !documentWindow || fieldWindow_) return true;
    editingRegionView_ = &view;
    view.titleView()->setHiddenView(true);
    didCancelFieldEditor_ = false;

    auto* fieldWindow = new ui::FieldEditorWindow(documentWindow);
    fieldWindow_ = fieldWindow;
    ui::FieldEditor* editor = fieldWindow->editor();
    if (auto font = ui::fontWithName("HelveticaNeue", 11)) editor->setFont(*font);
    // The rename area: the title's frame in the window, 3 points lower at the top.
    const ui::Rect t = view.titleFrame();
    // The view covers only the visible part of its region, so the title's frame must be moved from
    // the region's origin to the view's. For a region starting at 100 with a view starting at 292
    // the offset is -192.
    const double offset = view.regionFrame().minX() - view.frame().minX();
    ui::Rect r = view.convertRectToView(ui::makeRect(t.minX() + offset, t.minY(), t.width(), t.height()), nullptr);
    // The height is kept at 12 or more: a title 14 high would leave 11 and gets 12.
    r = ui::makeRect(r.minX(), r.minY() + 3, r.width(), std::max(r.height() - 3, 12.0));
    editingTextFieldBounds_ = r;
    editor->setMinSize({4, r.height()});
    editor->setMaxSize({visibleRect().width(), std::max(r.height(), double(editor->sizeHint().height()))});
    editor->setString(view.regionEntry()->name().value_or(""));
    editor->sizeToFit();
    // Read after sizeToFit, so the centring uses the width the name needs.
    const double fw = editor->width();
    const double windowWidth = documentWindow->width();
    double x = std::floor(r.minX() + r.width() / 2 - fw / 2);
    // Keeps the editor inside the window: a title at 10 with a width of 40 and an editor 100 wide
    // gives -20, which becomes 0. An editor wider than the window also starts at 0.
    x = std::max(0.0, std::min(x, windowWidth - fw));
    // The editor is taller than the chip in this lane: centred on it.
    const double fh = std::max(r.height(), double(editor->height()));
    fieldWindow->setEditorFrame(ui::makeRect(x, std::floor(r.minY() + r.height() / 2 - fh / 2), fw, fh));
    editor->selectAll();
    editor->setDelegate(this);
    QPointer<OrvoRegionContainerView> self = this;
    // Blocks until textDidEndEditing stops the session. The new name is stored in there, so only
    // the field window is left to clear away afterwards.
    fieldWindow->runModal(ui::ModalRunner::shared());
    // Closing the document window during the session deletes the field
    // window with it, and perhaps this bar (whose destructor then let the
    // field window go).
    if (!self) return false;
    if (fieldWindow_) {
        fieldWindow_->editor()->setDelegate(nullptr);
        fieldWindow_->hide();
        fieldWindow_->deleteLater();
        fieldWindow_ = nullptr;
    }
    return true;
}

bool OrvoRegionContainerView::doCommandBySelector(ui::FieldEditor& editor, const ui::Action& command) {
    if (command != "cancelOperation:") return false;
    // Set before the editing ends, because textDidEndEditing reads it to tell a cancel from a
    // commit. Other commands return false and stay with the editor.
    didCancelFieldEditor_ = true;
    editor.endEditing(ui::TextMovement::Cancel);
    return true;
}

void OrvoRegionContainerView::textDidEndEditing(ui::FieldEditor& editor, ui::TextMovement) {
    ui::ModalRunner::shared().stopModal();
    QPointer<OrvoRegionView> view = editingRegionView_;
    // Cleared before the entry is replaced, so isRenaming is already false while the bar rebuilds
    // and the delegate is called.
    editingRegionView_ = nullptr;
    if (!view) return;
    auto storage = storage_.lock();
    if (didCancelFieldEditor_ || !storage || !view->regionEntry()) {
        // Without a replacement this view stays, so its title comes back, except in a state that
        // shows none. After a replacement that is not needed, since the copy gets a new view.
        view->titleView()->setHiddenView(view->state() != OrvoRegionView::full);
        return;
    }
    OrvoRegionEntryPtr old = view->regionEntry();
    OrvoRegionEntryPtr copy = storage->copyOfRegionEntry(*old);
    // The text is stored as typed, and an empty one is stored as an empty name.
    copy->setName(editor.string());
    replaceEntry(old, copy);
}

void registerRegionBar(songview::SongViewLaneFactory& factory) {
    // The lane is returned as a plain pointer: the superview passed in becomes its parent and owns
    // it.
    factory.registerLane(songview::LaneKind::regionBar,
                         [](ui::View* superview) -> songview::SongViewLane* { return new OrvoRegionContainerView(superview); });
}

} // namespace orvo::lanes
