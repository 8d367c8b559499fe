/*
 * Keeps one pin view per marker entry of the note entry storage and handles their selection,
 * dragging and deletion. A change of the storage's entries runs rebuildMarkerViews, which reuses
 * the views in order, places them and restores selection and focus. User actions go the other way:
 * a pan edits a copy and hands it to the storage when it ends, and a delete asks the storage to
 * remove the entry. Selection follows first responder, except during a rebuild, when rebuilding_
 * holds back the seek and the deselection. The container masks itself and its scroll view to the
 * pins, so the mask is renewed after every layout.
 */
#include "ui/lanes/markers/OrvoMarkerViewController.h"

#include "ui/lanes/markers/OrvoMarkerFlagsLane.h"

#include "platform/ui/responder/Window.h"
#include "platform/ui/scroll/ScrollView.h"
#include "ui/songview/LaneSupport.h"

#include <QPointer>
#include <QRegion>

#include <algorithm>
#include <cmath>

namespace orvo::lanes {

namespace {

// The nearest scroll view above the widget, or null when there is none.
ui::ScrollView* enclosingScrollView(const QWidget* view) {
    for (QWidget* p = view->parentWidget(); p; p = p->parentWidget())
        if (auto* s = dynamic_cast<ui::ScrollView*>(p)) return s;
    return nullptr;
}

// A region that takes no presses (an empty one would mean "no mask").
QRegion nothingRegion() { return QRegion(-2, -2, 1, 1); }

} // namespace

// ---------------------------------------------------------------- container

OrvoMarkerContainerView::OrvoMarkerContainerView(ui::View* superview) : SongViewLane(ui::Rect{}, superview) {
    controller_ = std::make_shared<OrvoMarkerViewController>();
    controller_->setView(this);
    updateMask();
}

OrvoMarkerContainerView::~OrvoMarkerContainerView() {
    // Bindings go first, while the controller still has its view. The view is then cleared because
    // the controller is shared and could outlive this widget.
    unbindAll();
    controller_->setView(nullptr);
}

std::set<std::string> OrvoMarkerContainerView::exposedBindings() const {
    return songview::SongViewLaneFactory::bindingNames(songview::LaneKind::markerView);
}

void OrvoMarkerContainerView::observedValueChangedForBinding(const std::string& name, const AnyValue& value) {
    using songview::roleFromValue;
    if (name == "musicViewportManager")
        controller_->setMusicViewportManager(roleFromValue<songview::MusicViewportManager>(value));
    else if (name == "noteEntryStorage") controller_->setNoteEntryStorage(roleFromValue<OrvoNoteEntryStorage>(value));
    else if (name == "playbackControl") controller_->setPlaybackControl(roleFromValue<PlaybackControl>(value));
}

void OrvoMarkerContainerView::frameDidChange() { controller_->layoutMarkerViews(); }

OrvoMarkerView* OrvoMarkerContainerView::hitTest(ui::Point p) const {
    const auto& views = controller_->markerViews();
    // Searched from the last view back, so where pins overlap the later one in the list wins.
    for (auto it = views.rbegin(); it != views.rend(); ++it) {
        const ui::Rect f = (*it)->frame();
        // Left and top edges belong to the pin, right and bottom do not: a pin from 10 to 19 takes
        // x 10 but not x 19.
        if (p.x >= f.minX() && p.x < f.maxX() && p.y >= f.minY() && p.y < f.maxY()) return *it;
    }
    return nullptr;
}

void OrvoMarkerContainerView::updateMask() {
    QRegion mine, scrolled;
    ui::ScrollView* scroll = enclosingScrollView(this);
    for (OrvoMarkerView* v : controller_->markerViews()) {
        const QRect g = v->geometry();
        // Pins outside the container's own area add nothing to either mask.
        if (!g.intersects(rect())) continue;
        mine += g;
        // The same pin in the scroll view's coordinates. This part changes with every scroll,
        // which is why the mask is renewed when the bounds change.
        if (scroll) scrolled += QRect(v->mapTo(scroll, QPoint(0, 0)), g.size());
    }
    setMask(mine.isEmpty() ? nothingRegion() : mine);
    if (!scroll) return;
    // The scroll view lies over the ruler and the waveform: it takes presses
    // on the markers only.
    scroll->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    scroll->setMask(scrolled.isEmpty() ? nothingRegion() : scrolled);
    // The property records that the scroll callback is installed. Without it each call would add
    // another, and every scroll would run them all.
    if (property("orvoMaskFollowsScroll").toBool()) return;
    setProperty("orvoMaskFollowsScroll", true);
    // The callback is stored with the scroll view and can outlive this container; the QPointer
    // then reads null and the callback does nothing.
    QPointer<OrvoMarkerContainerView> self = this;
    scroll->onBoundsChanged([self](ui::Rect) {
        if (self) self->updateMask();
    });
}

// --------------------------------------------------------------- controller

OrvoMarkerViewController::OrvoMarkerViewController() {
    addActionHandler("fastForward:", [this](ui::ActionSender*) { selectNextMarker(); });
    addActionHandler("rewind:", [this](ui::ActionSender*) { selectPreviousMarker(); });
    addActionHandler("cancelOperation:", [this](ui::ActionSender*) { cancelOperation(); });
}

OrvoMarkerViewController::~OrvoMarkerViewController() {
    scaleToken_.remove();
    // The pins are child widgets of the container and can outlive the controller, so their plain
    // delegate pointers are cleared here.
    for (OrvoMarkerView* v : markerViews_) v->setDelegate(nullptr);
}

OrvoMarkerContainerView* OrvoMarkerViewController::container() const {
    // The cast holds because the container passes itself to setView. The result is null once the
    // container has detached.
    return static_cast<OrvoMarkerContainerView*>(const_cast<OrvoMarkerViewController*>(this)->view());
}

void OrvoMarkerViewController::setMusicViewportManager(const std::shared_ptr<songview::MusicViewportManager>& viewport) {
    viewport_ = viewport;
    scaleToken_ = songview::observeViewportScale(viewport, [this] { layoutMarkerViews(); });
    // Placed at once, since the pins' positions depend on the new viewport and no change of scale
    // need follow.
    layoutMarkerViews();
}

void OrvoMarkerViewController::setNoteEntryStorage(const std::shared_ptr<OrvoNoteEntryStorage>& storage) {
    // Binding the same storage again keeps the running observation. A null storage always goes on,
    // so the pins are cleared.
    if (storage == storage_.lock() && storage) return;
    storage_ = storage;
    // The old observation ends before the next begins, so a storage that has been replaced can no
    // longer trigger a rebuild.
    markerToken_ = {};
    if (!storage) {
        rebuildMarkerViews();
        return;
    }
    // The current markers at once, then every change.
    markerToken_ = storage->observe("markerEntries", ObservingOptions::Initial | ObservingOptions::New,
                                    [this](const ObservedChange&) { rebuildMarkerViews(); });
}

AnyValue OrvoMarkerViewController::valueForKey(const std::string& key) const {
    if (key == kSelectedMarkerEntryKey) return selected_ ? AnyValue(selected_) : AnyValue();
    return ViewController::valueForKey(key);
}

void OrvoMarkerViewController::setSelectedMarkerEntry(OrvoMarkerEntryPtr entry) {
    // The notifications enclose the change of selected_ itself, so an observer reading the key
    // sees the old entry before and the new one after.
    willChangeValueForKey(kSelectedMarkerEntryKey);
    selected_ = std::move(entry);
    didChangeValueForKey(kSelectedMarkerEntryKey);
    OrvoMarkerView* shown = selected_ ? markerViewForEntry(*selected_) : nullptr;
    // Every pin is set, so at most one looks selected. With a null entry, or one that no pin
    // shows, none does. Focus does not move here.
    for (OrvoMarkerView* v : markerViews_) v->setSelected(v == shown);
}

OrvoMarkerView* OrvoMarkerViewController::markerViewForEntry(const OrvoUserEntry& entry) const {
    for (OrvoMarkerView* v : markerViews_)
        if (v->markerEntry() && v->markerEntry()->isEqual(entry)) return v;
    return nullptr;
}

// ---- Views ----

void OrvoMarkerViewController::rebuildMarkerViews() {
    OrvoMarkerContainerView* box = container();
    ui::Window* window = ui::windowOf(box);
    Responder* focused = window ? window->firstResponder() : nullptr;
    // Noted before any pin is hidden or given another entry, because that can change who has the
    // focus.
    const bool hadFocus =
        std::any_of(markerViews_.begin(), markerViews_.end(), [&](OrvoMarkerView* v) { return v == focused; });

    // From here to the end, focus changes come from the rebuild and not from the user:
    // markerViewDidSelect does not seek and markerViewDidDeselect does not clear the selection.
    rebuilding_ = true;
    std::vector<OrvoMarkerEntryPtr> entries;
    if (auto storage = storage_.lock()) entries = storage->markerEntries();
    // The views are kept and shown the new entries in order; only the count
    // changes. Views left over may be inside their own event (a pan's end,
    // a key): they go when the event loop comes back.
    std::vector<OrvoMarkerView*> views = std::move(markerViews_);
    // With five pins and three entries the last two are retired. The delegate is cleared first, so
    // a retired pin cannot call back before it is deleted.
    for (size_t i = entries.size(); i < views.size(); ++i) {
        views[i]->setDelegate(nullptr);
        views[i]->hide();
        views[i]->deleteLater();
    }
    // Drops the retired pins, or adds empty slots that the loop below fills with new views.
    views.resize(entries.size(), nullptr);
    // Ends a pan in progress: its pin may now show another entry, and markerViewDidPan ignores
    // movement of a view that is not draggingView_.
    draggingView_ = nullptr;
    const double height = box->bounds().height();
    for (size_t i = 0; i < entries.size(); ++i) {
        OrvoMarkerView*& v = views[i];
        if (!v) {
            v = new OrvoMarkerView(ui::makeRect(0, 0, 9, height), box);
            v->setDelegate(this);
            auto* pan = new ui::PanGestureRecognizer(v, /*flipped=*/true);
            pan->setHandler(
                [this](ui::GestureRecognizer& g) { markerViewDidPan(static_cast<ui::PanGestureRecognizer&>(g)); });
            v->show();
        }
        v->setMarkerEntry(entries[i]);
        v->setSelected(false);
    }
    markerViews_ = std::move(views);
    layoutMarkerViews();

    // The selection stays on its marker when it is still there (a marker
    // moved by undo keeps its selection and focus).
    OrvoMarkerView* selectedView = selected_ ? markerViewForEntry(*selected_) : nullptr;
    if (selected_ && !selectedView) setSelectedMarkerEntry(nullptr);
    else if (selectedView) selectedView->setSelected(true);
    // Focus goes to the selected marker's pin, which may be a different view from before, or to
    // the window's first choice. If no pin had the focus, it is left where it is.
    if (hadFocus && window) window->makeFirstResponder(selectedView ? selectedView : window->initialFirstResponder());
    rebuilding_ = false;
}

void OrvoMarkerViewController::placeMarkerView(OrvoMarkerView& view, int64_t location) const {
    auto viewport = viewport_.lock();
    const double w = view.intrinsicWidth();
    // The pin is 9 wide, so it starts floor(4.5) = 4 points left of the marker's point: a location
    // at x 200 gives 196.
    const double x = viewport ? viewport->pointFromSample(location) - std::floor(w * 0.5) : 0;
    view.setFrame(ui::makeRect(x, 0, w, const_cast<OrvoMarkerViewController*>(this)->view()->bounds().height()));
}

void OrvoMarkerViewController::layoutMarkerViews() {
    // Viewport or scale changes can come while no view is attached, and the steps below need one.
    if (!isViewLoaded()) return;
    for (OrvoMarkerView* v : markerViews_)
        if (v->markerEntry()) placeMarkerView(*v, v->markerEntry()->location());
    container()->updateMask();
}

// ---- Dragging ----

void OrvoMarkerViewController::markerViewDidPan(ui::PanGestureRecognizer& gesture) {
    auto* v = dynamic_cast<OrvoMarkerView*>(gesture.view());
    if (!v) return;
    auto storage = storage_.lock();
    using State = ui::GestureRecognizer::State;
    switch (gesture.state()) {
    case State::Began:
        if (!storage || !v->markerEntry()) return;
        dragging_ = v->markerEntry();
        // The drag moves a copy and leaves the stored entry as it was, so the storage sees a
        // single replacement at the end and a cancel only has to show the original again.
        created_ = storage->copyOfMarkerEntry(*dragging_);
        v->setMarkerEntry(created_);
        draggingView_ = v;
        return;
    case State::Changed: {
        // Skips pans that never began properly, for example without a storage, and those a rebuild
        // has ended.
        if (v != draggingView_ || !created_) return;
        auto viewport = viewport_.lock();
        if (!viewport) return;
        // Taken in the container's coordinates, since the pin itself moves during the drag.
        const double x = v->convertPointToView(gesture.locationInView(), container()).x;
        // Inside the song: from its first frame to its last.
        int64_t frame = std::max<int64_t>(0, viewport->sampleFromPoint(x));
        // With 480000 frames in total, 500000 becomes 480000. A total of 0 sets no upper limit.
        if (const int64_t total = viewport->totalFrames(); total > 0) frame = std::min(frame, total);
        created_->setLocation(frame);
        placeMarkerView(*v, frame);
        container()->updateMask();
        return;
    }
    case State::Ended:
        if (v == draggingView_ && dragging_ && created_) {
            const OrvoMarkerEntryPtr stored = dragging_, moved = created_;
            // The selection follows the marker to its new place, so next and
            // previous go on from there.
            if (selected_ && selected_->isEqual(*stored)) setSelectedMarkerEntry(moved);
            // The drag state is cleared before the storage is touched, because the replacement can
            // run a rebuild inside the call. The local copies keep both entries alive through it.
            dragging_ = nullptr;
            draggingView_ = nullptr;
            if (storage) storage->replaceMarkerEntry(stored, moved);
        }
        break;
    case State::Cancelled:
        // The pin gets the stored entry back, and the layout at the end returns it to that entry's
        // location.
        if (v == draggingView_ && dragging_) v->setMarkerEntry(dragging_);
        break;
    default:
        return;
    }
    draggingView_ = nullptr;
    dragging_ = nullptr;
    layoutMarkerViews();
}

// ---- Selection ----

void OrvoMarkerViewController::markerViewDidSelect(OrvoMarkerView& view) {
    if (!view.markerEntry()) return;
    // Selecting a marker moves the playhead to it, but a rebuild that restores the focus must not.
    if (!rebuilding_)
        if (auto control = playbackControl_.lock()) control->seekToFrame(view.markerEntry()->location());
    setSelectedMarkerEntry(view.markerEntry());
}

void OrvoMarkerViewController::markerViewDidDeselect(OrvoMarkerView&) {
    if (!rebuilding_) setSelectedMarkerEntry(nullptr);
}

void OrvoMarkerViewController::selectNeighbour(int step) {
    auto storage = storage_.lock();
    // Stepping needs a selected marker to start from; without one nothing happens.
    if (!selected_ || !storage) return;
    const std::vector<OrvoMarkerEntryPtr> entries = storage->markerEntries();
    auto it = std::find_if(entries.begin(), entries.end(), [&](const OrvoMarkerEntryPtr& e) { return e->isEqual(*selected_); });
    if (it == entries.end()) return;
    const auto index = std::distance(entries.begin(), it) + step;
    // No wrapping round: with three markers, a step of 1 from index 2 gives 3 and is ignored.
    if (index < 0 || index >= std::ptrdiff_t(entries.size())) return;
    const OrvoMarkerEntryPtr next = entries[size_t(index)];
    setSelectedMarkerEntry(next);
    // Taking first responder brings the pin through markerViewDidSelect, which also moves the
    // playhead.
    if (OrvoMarkerView* v = markerViewForEntry(*next))
        if (ui::Window* window = ui::windowOf(v)) window->makeFirstResponder(v);
}

void OrvoMarkerViewController::cancelOperation() {
    // Taking the focus from a selected pin clears the selection through markerViewDidDeselect.
    if (ui::Window* window = ui::windowOf(container())) window->makeFirstResponder(window->initialFirstResponder());
}

void OrvoMarkerViewController::markerViewReceivedDeleteCommand(OrvoMarkerView& view) {
    // Entry and window are fetched before the removal, which can run a rebuild that retires this
    // view or gives it another entry. The view is not used after that.
    OrvoMarkerEntryPtr entry = view.markerEntry();
    ui::Window* window = ui::windowOf(&view);
    if (auto storage = storage_.lock(); storage && entry) storage->removeMarkerEntry(entry);
    if (window) window->makeFirstResponder(window->initialFirstResponder());
}

// -------------------------------------------------------------- registration

void registerMarkerLane(songview::SongViewLaneFactory& factory) {
    // This kind gets the pins of the storage's entries; markerContainer below gets the flags of
    // the document's marker lists.
    factory.registerLane(songview::LaneKind::markerView,
                         [](ui::View* superview) -> songview::SongViewLane* { return new OrvoMarkerContainerView(superview); });
    factory.registerLane(songview::LaneKind::markerContainer,
                         [](ui::View* superview) -> songview::SongViewLane* { return new OrvoMarkerFlagsLane(superview); });
}

} // namespace orvo::lanes
