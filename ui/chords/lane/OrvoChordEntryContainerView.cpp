/*
 * Keeps a layer for each chord entry of the bound storage and places the layers along the lane. A
 * storage change is compared with the present layers by event id, which updates layers_ and
 * byEventId_ together and leaves the array sorted by location. Setters flag a new layout, and the
 * next paint carries it out, going from right to left so that a chord gives way to its right-hand
 * neighbour. Diagram reloads run separately, one layer per turn of the main queue, and finish by
 * asking for a layout.
 */
#include "ui/chords/lane/OrvoChordEntryContainerView.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/ui/scroll/ScrollView.h"
#include "ui/chords/ChordGridLayer.h"
#include "ui/chords/ChordName.h"
#include "ui/chords/lane/OrvoChordEntryBackgroundView.h"
#include "ui/songview/LaneSupport.h"
#include "ui/songview/VELKSpectrogramViewController.h"

#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace orvo::ui {

namespace {
constexpr double kContainerEllipsisFontSize = 10.0;
const std::string kEllipsis = "\u2026";

// Compares the trailing bytes, so that the layout can recognise a name it has already marked and
// not append a second ellipsis.
bool endsWithEllipsis(const AttributedText& text) {
    const std::string s = text.string();
    return s.size() >= kEllipsis.size() && s.compare(s.size() - kEllipsis.size(), kEllipsis.size(), kEllipsis) == 0;
}

// Orders by the stored location, not by displayLocation(), so a drag override has no influence on
// the array's order.
bool byLocation(const VELKChordEntryLayerPtr& a, const VELKChordEntryLayerPtr& b) {
    return a->chordEntry()->location() < b->chordEntry()->location();
}
} // namespace

OrvoChordEntryContainerView::OrvoChordEntryContainerView(Rect frame, View* superview)
    : SongViewLane(frame, superview), scheme_(std::make_shared<const VELKChordDrawingScheme>()) {
    lane_ = Layer::layer();
    lane_->name = "chordLane";
    setLayer(lane_);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    cursorZones_ = new CursorZones(this);
    cursorZones_->setRebuild([this](CursorZones& zones) { rebuildCursorZones(zones); });

    auto validDelete = [this](MenuItem&) { return canDelete(); };
    addActionHandler("delete:", [this](ActionSender*) { deleteSelectedChords(); }, validDelete);
    addActionHandler("deleteBackward:", [this](ActionSender*) { deleteSelectedChords(); }, validDelete);
    addActionHandler("deleteForward:", [this](ActionSender*) { deleteSelectedChords(); }, validDelete);
    addActionHandler("selectAll:", [this](ActionSender*) { selectAllChords(); },
                     [this](MenuItem&) { return canSelectAll(); });
}

OrvoChordEntryContainerView::~OrvoChordEntryContainerView() {
    *alive_ = false;
    ++reloadGeneration_;
    feeder_.reset();
    // A cursor this view has pushed would otherwise stay on the stack after the view is gone.
    if (cursorPushed_) CursorStack::pop();
}

// ------------------------------------------------------------ collaborators

void OrvoChordEntryContainerView::setMusicViewportManager(
    const std::shared_ptr<songview::MusicViewportManager>& viewport) {
    // Held weakly. Both layout passes lock it and return without moving a layer when it is gone.
    viewport_ = viewport;
    setNeedsLayout();
}

void OrvoChordEntryContainerView::setNoteEntryStorage(OrvoNoteEntryStoragePtr storage) {
    if (storage == storage_) return;
    storage_ = std::move(storage);
    // A null storage passes an empty list, which takes out all the present layers.
    buildLayersForChordEntriesInArray(storage_ ? storage_->chordEntries() : std::vector<OrvoChordEntryPtr>{});
    observeStorage();
}

void OrvoChordEntryContainerView::observeStorage() {
    // The old observations end first, so a replaced storage is no longer heard and a null one
    // leaves no observer behind.
    chordEntriesObserver_.remove();
    instrumentObserver_.remove();
    if (!storage_) return;
    auto& center = NotificationCenter::defaultCenter();
    chordEntriesObserver_ = center.addObserver(
        OrvoNoteEntryStorageDidChangeChordEntriesNotification, storage_,
        [this](const Notification& note) { handleChordEntriesChanged(note); }, &mainQueue());
    instrumentObserver_ = center.addObserver(
        OrvoNoteEntryStorageDidChangeInstrumentDescriptionNotification, storage_,
        [this](const Notification&) {
            dismissChordSelector();
            deferredReloadShapeLayers();
        },
        &mainQueue());
}

void OrvoChordEntryContainerView::handleChordEntriesChanged(const Notification&) {
    // The whole list, whatever the change was.
    buildLayersForChordEntriesInArray(storage_ ? storage_->chordEntries() : std::vector<OrvoChordEntryPtr>{});
    setNeedsLayout();
}

void OrvoChordEntryContainerView::setPlaybackInfoManager(const std::shared_ptr<PlaybackInfoManager>& info) {
    playbackInfo_ = info;
}

void OrvoChordEntryContainerView::setChordManager(const std::shared_ptr<OrvoChordManager>& manager) {
    chordManager_ = manager;
    shapeObserver_.remove();
    // Without a manager there are no shapes of this song to follow (a null
    // object would hear every song's).
    if (!manager) return;
    shapeObserver_ = NotificationCenter::defaultCenter().addObserver(
        OrvoChordManager::kShapeChangedForEntryNotification, identityOf(manager),
        [this](const Notification& note) {
            // The entry may arrive under either pointer type, so both are tried. A notification
            // without an entry, or for an entry that has no layer here, changes nothing.
            OrvoUserEntryPtr entry;
            if (auto p = note.userInfoValue<OrvoChordEntryPtr>(OrvoChordManager::kEntryKey)) entry = *p;
            else if (auto q = note.userInfoValue<OrvoUserEntryPtr>(OrvoChordManager::kEntryKey)) entry = *q;
            if (!entry) return;
            if (auto it = byEventId_.find(entry->eventId()); it != byEventId_.end()) it->second->reloadShape();
        });
    // Layers made before the manager was bound get it now (their diagrams
    // would otherwise never appear); layers of an older manager reload.
    bool stale = false;
    for (const auto& layer : layers_) {
        auto old = layer->chordManager();
        if (old == manager) continue;
        stale = stale || old != nullptr;
        layer->setChordManager(manager);
    }
    if (stale) deferredReloadShapeLayers();
    setNeedsLayout();
}

void OrvoChordEntryContainerView::setPitchAdjustment(double semitones) {
    // NaN and infinity become 0. A NaN kept in the field would never equal itself in the next
    // test, so each further call with it would start another reload.
    if (!std::isfinite(semitones)) semitones = 0;
    if (semitones == pitchAdjustment_) return;
    pitchAdjustment_ = semitones;
    deferredReloadShapeLayers();
}

void OrvoChordEntryContainerView::setDrawsLeftHandedChords(bool leftHanded) {
    if (leftHanded == drawsLeftHanded_) return;
    drawsLeftHanded_ = leftHanded;
    for (const auto& layer : layers_) layer->setDrawsLeftHanded(leftHanded);
    deferredReloadShapeLayers();
}

void OrvoChordEntryContainerView::setShowChordBoxes(bool show) {
    showChordBoxes_ = show;
    Transaction transaction;
    for (const auto& layer : layers_) {
        // A layer already in the wanted state is passed over, so a repeated call doesn't play the
        // bounce again.
        if (layer->showChordBoxes() == show) continue;
        layer->setShowChordBoxes(show);
        if (show) layer->animateChordShapeVisibility();
    }
}

// ------------------------------------------------------------------ layers

ScrollView* OrvoChordEntryContainerView::enclosingScrollView() const {
    // Accepts a scroll view only if this view is its document. One further out that merely
    // contains the lane is passed by, since its document width says nothing about the lane's.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* scroll = dynamic_cast<ScrollView*>(w); scroll && scroll->documentView() == this) return scroll;
    return nullptr;
}

double OrvoChordEntryContainerView::laneWidth() const {
    // The lane is at least as wide as the right edge of the bounds: a document 600 wide with
    // bounds reaching 800 gives 800.
    if (ScrollView* scroll = enclosingScrollView()) return std::max(scroll->documentSize().width, bounds().maxX());
    return frame().width();
}

Point OrvoChordEntryContainerView::laneLocation(Point widgetLocation) const {
    // Adds the scrolled origin: with bounds starting at x 300, widget x 20 is lane x 320.
    // rebuildCursorZones does the reverse.
    return {widgetLocation.x + bounds().minX(), widgetLocation.y + bounds().minY()};
}

VChordPtr OrvoChordEntryContainerView::displayChordForEntry(const OrvoChordEntryPtr& entry) const {
    if (!entry || !entry->chord()) return nullptr;
    auto manager = chordManager_.lock();
    // Without a manager the stored chord is shown as it is, untransposed.
    return manager ? manager->transposedChordForDisplay(entry->chord()) : entry->chord();
}

const std::pair<AttributedText, Size>& OrvoChordEntryContainerView::nameForLayer(const VELKChordEntryLayer& layer,
                                                                                double size) {
    // The cache key is built from the chord as displayed, not from the entry: a description of Am
    // at size 12 gives "Am|12.000000". A transposed chord therefore finds its own item and nothing
    // has to be cleared, and entries with the same chord share one measurement. An entry without a
    // chord gets an empty name.
    const VChordPtr chord = displayChordForEntry(layer.chordEntry());
    std::string key = chord ? chord->description() : std::string();
    key += '|';
    key += std::to_string(size);
    auto it = names_.find(key);
    if (it != names_.end()) return it->second;
    AttributedText text = chord ? chordname::attributedStringDescription(*chord, size) : AttributedText();
    // Measured before the emplace below moves the text away; evaluating both inside that call
    // could measure a moved-from string.
    const Size measured = text.size();
    return names_.emplace(std::move(key), std::make_pair(std::move(text), measured)).first->second;
}

VELKChordEntryLayerPtr OrvoChordEntryContainerView::makeEntryLayer(const OrvoChordEntryPtr& entry) {
    auto layer = VELKChordEntryLayer::layerWithChordEntry(entry, scheme_);
    // Must come before the manager: setting the manager makes the diagram, and the hand counts
    // only for diagrams made afterwards.
    layer->setDrawsLeftHanded(drawsLeftHanded_);
    layer->setChordManager(chordManager_.lock());
    const auto& [text, size] = nameForLayer(*layer, chordname::kDefaultFontSize);
    layer->setChordDescription(text, size);
    layer->setShowChordBoxes(showChordBoxes_);
    // Done after the manager is set, so that a diagram made there gets the scale too.
    layer->applyContentsScale(devicePixelRatioF());
    return layer;
}

// Brings the layers into line with the list by event id. With layers for 1, 2 and 3 and a list of
// 2, 3 and 4, layer 1 is dropped, 4 is made, and 2 and 3 keep their layers along with selection
// and drag state. Null entries are skipped.
void OrvoChordEntryContainerView::buildLayersForChordEntriesInArray(const std::vector<OrvoChordEntryPtr>& entries) {
    std::unordered_set<uint64_t> given;
    given.reserve(entries.size() * 2);
    for (const auto& e : entries)
        if (e) given.insert(e->eventId());

    std::vector<VELKChordEntryLayerPtr> removed;
    for (const auto& layer : layers_)
        if (!given.count(layer->chordEntry()->eventId())) removed.push_back(layer);
    std::vector<OrvoChordEntryPtr> added;
    for (const auto& e : entries)
        if (e && !byEventId_.count(e->eventId())) added.push_back(e);

    if (!removed.empty()) {
        for (const auto& layer : removed) {
            layer->removeFromSuperlayer();
            byEventId_.erase(layer->chordEntry()->eventId());
        }
        // Filters by what is left in the map, so the ids must have been erased from it before this
        // runs.
        std::erase_if(layers_, [&](const VELKChordEntryLayerPtr& l) { return !byEventId_.count(l->chordEntry()->eventId()); });
    }
    // The picker changed the edited chord: its new layer takes its place.
    const bool replacement = removed.size() == 1 && removed.front() == editing_ && added.size() == 1;
    // Taken before the loop, which may point editing_ at the new layer. The new entry must also
    // sit at this location to inherit the selection; a replacement elsewhere doesn't count as the
    // edited chord.
    const int64_t editedLocation = replacement ? editing_->chordEntry()->location() : 0;

    for (const auto& entry : added) {
        if (byEventId_.count(entry->eventId())) continue; // listed twice
        auto layer = makeEntryLayer(entry);
        if (replacement && entry->location() == editedLocation) {
            layer->setSelected(true);
            editing_ = layer;
        }
        layer->setNeedsDisplay();
        lane_->addSublayer(layer);
        layers_.push_back(layer);
        byEventId_.emplace(entry->eventId(), layer);
    }
    // Both layout passes walk this array from its end and test a layer only against the last one
    // placed, which works only in ascending order. The stable sort keeps chords at the same
    // location in their existing order.
    if (!added.empty() || !removed.empty()) std::stable_sort(layers_.begin(), layers_.end(), byLocation);
    cursorZones_->invalidate();
}

// Only sets the flag and schedules a paint, where layoutIfNeeded does the work, so several changes
// before one paint cost a single layout.
void OrvoChordEntryContainerView::setNeedsLayout() {
    needsLayout_ = true;
    update();
}

void OrvoChordEntryContainerView::layoutIfNeeded() {
    auto viewport = viewport_.lock();
    const double width = laneWidth();
    // The position of a far-off sample serves as a probe for the zoom. If positions grow in
    // proportion to samples, 0.01 points per sample gives 10,000,000 and 0.0100001 gives
    // 10,000,100, so even a tiny zoom step shows as a difference. Without a viewport the value is
    // 0.
    const double scale = viewport ? viewport->pointFromFractionalSample(1e9) : 0;
    // The zoom changes the document's width, not this view's frame.
    if (width != laidOutWidth_ || scale != laidOutScale_) needsLayout_ = true;
    if (!needsLayout_) return;
    // Cleared before the layout runs, so that a request raised during it is kept for the next
    // paint.
    needsLayout_ = false;
    laidOutWidth_ = width;
    laidOutScale_ = scale;
    layoutChordLayers();
}

void OrvoChordEntryContainerView::layoutChordLayers() {
    if (showChordBoxes_) layoutChordShapeVisibleLayers();
    else layoutChordEntryLabelOnlyLayers();
    // The zones are derived from the layer frames, which have just changed.
    cursorZones_->invalidate();
}

// A shift to the right for chords whose diagram has a base fret: none for 0 or without a shape, 5
// points for fret 3, 7 points for fret 12. It is added after the overlap tests, so a layer is
// tested unshifted against a neighbour that is already shifted.
double OrvoChordEntryContainerView::adjustForChordEntryLayerShape(const VELKChordEntryLayer& layer) const {
    const VELKChordShapePtr shape = layer.shape();
    if (!shape || shape->baseFret() == 0) return 0.0;
    return shape->baseFret() < 10 ? 5.0 : 7.0;
}

// Places the chords from right to left, each tested against k. A chord is tried with its diagram
// first, then as a small name alone, and is taken out if that still overlaps. With k starting at x
// 100 and a chord at x 80, a diagram 60 wide would span 50 to 110 and is hidden; a small name 30
// wide spans 65 to 95 and stays.
void OrvoChordEntryContainerView::layoutChordShapeVisibleLayers() {
    auto viewport = viewport_.lock();
    if (!viewport) return;
    const double small = scheme_->smallChordFontSize(), large = scheme_->largeChordFontSize();
    VELKChordEntryLayer* k = nullptr; // the nearest layer to the right left in the lane
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
        VELKChordEntryLayer& l = **it;
        // An earlier pass may have hidden the diagram for lack of room, so each pass starts with
        // it shown and lets the overlap test decide again.
        if (!l.chordShapeVisible()) l.setChordShapeVisible(true);
        const double x = std::floor(viewport->pointFromSample(l.displayLocation()));
        l.updateBounds();
        Size size = l.bounds().size;
        // Centred on the chord but kept inside the lane's start: a chord at x 10 with a width of
        // 40 would begin at -10 and begins at 0 instead.
        Rect f = makeRect(std::max(0.0, std::floor(x - 0.5 * size.width)), 0, size.width, size.height);
        if (k && rectsIntersect(f, k->frame())) {
            l.setChordShapeVisible(false);
            const auto& [text, measured] = nameForLayer(l, small);
            l.setChordDescription(text, measured);
            l.updateBounds();
            size = l.bounds().size;
            f = makeRect(std::floor(x - 0.5 * size.width), 0, size.width, size.height);
        } else {
            const auto& [text, measured] = nameForLayer(l, large);
            if (!(text == l.chordDescription())) {
                // Measured with the name at the size it shows (a first pass
                // measured the default size: the name stuck out of the layer
                // and the next pass drew another picture).
                l.setChordDescription(text, measured);
                l.updateBounds();
                size = l.bounds().size;
                f = makeRect(std::max(0.0, std::floor(x - 0.5 * size.width)), 0, size.width, size.height);
            }
            l.layoutSublayers();
        }
        // Tested again for both branches: the small name may still be too wide, and the large name
        // may have widened the frame since the first test.
        if (k && rectsIntersect(f, k->frame())) {
            // Several chords dropped in a row share the same k, which gets one ellipsis for all of
            // them. The mark lasts until a later pass finds that the name differs from the cached
            // one and sets it again.
            if (!endsWithEllipsis(k->chordDescription())) {
                AttributedText marked = k->chordDescription();
                marked.append(chordname::textAttributes(kContainerEllipsisFontSize)->run(kEllipsis));
                // Passed without a known size, since the cached measurement belongs to the name
                // without its ellipsis.
                k->setChordDescription(marked);
                k->layoutSublayers();
                k->setFrame(Rect{{k->frame().minX(), 0}, k->bounds().size});
            }
            l.removeFromSuperlayer();
            // k stays as it was, so the next chord to the left is tested against the last layer
            // that is really placed.
            continue;
        }
        // A layer dropped by an earlier pass comes back here once there is room for it.
        if (l.superlayer() != lane_.get()) lane_->addSublayer(*it);
        f.origin.x += adjustForChordEntryLayerShape(l);
        l.setFrame(f);
        l.layoutSublayers();
        k = &l;
    }
}

// The pass for names alone. It has no smaller size to fall back on and marks no neighbour: a name
// that overlaps the last one placed is simply taken out until a later pass finds room.
void OrvoChordEntryContainerView::layoutChordEntryLabelOnlyLayers() {
    auto viewport = viewport_.lock();
    if (!viewport) return;
    const double large = scheme_->largeChordFontSize();
    std::optional<Rect> placed;
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
        VELKChordEntryLayer& l = **it;
        const double x = std::floor(viewport->pointFromSample(l.displayLocation()));
        const auto& [text, measured] = nameForLayer(l, large);
        l.setChordDescription(text, measured);
        l.updateBounds();
        const Size size = l.bounds().size;
        // x is already whole and the half width is rounded down, so the left edge falls on a whole
        // point: x 80 with a width of 25 gives 68.
        const Rect f = makeRect(x - std::floor(0.5 * size.width), 0, size.width, size.height);
        if (placed && rectsIntersect(f, *placed)) {
            l.removeFromSuperlayer();
            continue;
        }
        if (l.superlayer() != lane_.get()) lane_->addSublayer(*it);
        l.setFrame(f);
        l.layoutSublayers();
        placed = f;
    }
}

// Reloads one diagram per turn of the main queue, so other main-thread work can run in between on
// a long lane. A new call raises the generation: if it becomes 5, the step still queued for 4
// returns at once and queues no successor.
void OrvoChordEntryContainerView::deferredReloadShapeLayers() {
    const uint64_t generation = ++reloadGeneration_; // ends an older reload
    reloadRunning_ = true;
    // The block captures a bare this, so it holds alive_ weakly and takes the step only while that
    // object still exists.
    std::weak_ptr<bool> alive = alive_;
    mainQueue().async([this, alive, generation] {
        if (alive.lock()) reloadStep(generation, 0);
    });
}

void OrvoChordEntryContainerView::reloadStep(uint64_t generation, std::size_t index) {
    // An outdated step leaves reloadRunning_ set, because the newer reload is now the one that
    // will clear it.
    if (generation != reloadGeneration_) return;
    // Checked against the present size at each step, since layers may have been removed in
    // between. An empty lane ends here on its first step.
    if (index >= layers_.size()) {
        reloadRunning_ = false;
        // The new shapes may have another base fret, which moves their frames, and the layout also
        // looks the names up again for the chords as now transposed.
        setNeedsLayout();
        return;
    }
    layers_[index]->reloadShape();
    std::weak_ptr<bool> alive = alive_;
    mainQueue().async([this, alive, generation, index] {
        if (alive.lock()) reloadStep(generation, index + 1);
    });
}

void OrvoChordEntryContainerView::updateContentsScale(double scale) {
    // Written as a negation so that NaN is turned away as well; a test for scale <= 0 would let it
    // through.
    if (!(scale > 0)) return;
    lane_->setContentsScale(scale);
    // Includes the layers that the layout has taken out of the lane, so they have the right scale
    // when they return.
    for (const auto& l : layers_) l->applyContentsScale(scale);
}

// ------------------------------------------------------------------ drawing

void OrvoChordEntryContainerView::paintEvent(QPaintEvent* event) {
    // Scale and layout are settled before View::paintEvent, so that the paint shows the frames of
    // this pass and not those of the last.
    if (devicePixelRatioF() != lane_->contentsScale()) updateContentsScale(devicePixelRatioF());
    layoutIfNeeded();
    cursorZones_->invalidate(); // the visible part may have scrolled
    View::paintEvent(event);
}

void OrvoChordEntryContainerView::frameDidChange() { setNeedsLayout(); }

bool OrvoChordEntryContainerView::event(QEvent* event) {
    // The repaint makes paintEvent compare the pixel ratio again after a move to another screen.
    if (event->type() == QEvent::ScreenChangeInternal) update();
    return SongViewLane::event(event);
}

void OrvoChordEntryContainerView::rebuildCursorZones(CursorZones& zones) {
    zones.removeAll();
    const Rect visible = visibleRect();
    for (const auto& l : layers_) {
        if (!isShownInLane(*l)) continue;
        const Rect part = rectIntersection(l->frame(), visible);
        if (isEmptyRect(part)) continue;
        // Zones are in widget coordinates, so the scrolled origin is taken off: with bounds
        // starting at 300, a part at lane x 320 gets its zone at 20.
        zones.add(Rect{{part.minX() - bounds().minX(), part.minY() - bounds().minY()}, part.size}, CursorKind::OpenHand);
    }
}

// ---------------------------------------------------------------- bindings

std::set<std::string> OrvoChordEntryContainerView::exposedBindings() const {
    return songview::SongViewLaneFactory::bindingNames(songview::LaneKind::chordLane);
}

// Passes a bound value to the setter of the same name. Other names are ignored, and a pitch value
// that holds no number counts as 0.
void OrvoChordEntryContainerView::observedValueChangedForBinding(const std::string& name, const AnyValue& value) {
    if (name == "musicViewportManager")
        setMusicViewportManager(songview::roleFromValue<songview::MusicViewportManager>(value));
    else if (name == "noteEntryStorage")
        setNoteEntryStorage(songview::roleFromValue<OrvoNoteEntryStorage>(value));
    else if (name == "playbackInfoManager")
        setPlaybackInfoManager(songview::roleFromValue<PlaybackInfoManager>(value));
    else if (name == "chordManager")
        setChordManager(songview::roleFromValue<OrvoChordManager>(value));
    else if (name == "pitchAdjustment")
        setPitchAdjustment(value.number().value_or(0.0));
}

// ------------------------------------------------------------ registration

void registerChordLanes(songview::SongViewLaneFactory& factory) {
    // Each call makes a new view with an empty frame, so it has no area to draw in until it is
    // given a size.
    factory.registerLane(songview::LaneKind::chordLane, [](View* superview) -> songview::SongViewLane* {
        return new OrvoChordEntryContainerView({}, superview);
    });
    factory.registerLane(songview::LaneKind::chordLaneBackground, [](View* superview) -> songview::SongViewLane* {
        return new OrvoChordEntryBackgroundView({}, superview);
    });
}

} // namespace orvo::ui
