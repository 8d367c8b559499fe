/*
 * Builds the song view's tree of lanes and keeps zoom, scrolling, bindings and repaints in step
 * with the represented document. create() makes the controller and its weak self_, loadView()
 * builds the views, their constraints and the shared scrolling, and viewDidLoad() starts the
 * observations that follow the document; these steps run in that order. Changes to zoom, size or
 * spectrogram go through geometry_ and recalculateViewBounds(), which resizes the scrolled
 * documents and announces the new scale. The zoom and the first view of a song are settled late,
 * by methods that are tried again until the views and data they need exist.
 */
#include "ui/songview/VELKSpectrogramViewController.h"

#include "platform/foundation/Log.h"
#include "ui/songview/LaneSupport.h"
#include "ui/songview/SpectrogramGeometry.h"
#include "ui/toolkit/StyledViews.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvo::songview {

using toolkit::LayoutAttribute;
using toolkit::LayoutConstraint;
using toolkit::LayoutConstraintPtr;
using toolkit::LayoutRelation;

namespace {

// Fixes the multiplier at 1, so a constraint made here relates the two attributes by the constant
// alone.
LayoutConstraintPtr constraint(ui::View* a, LayoutAttribute attrA, LayoutRelation rel, ui::View* b,
                               LayoutAttribute attrB, double constant,
                               toolkit::LayoutPriority priority = toolkit::kLayoutPriorityRequired) {
    return LayoutConstraint::make(a, attrA, rel, b, attrB, 1, constant, priority);
}
LayoutConstraintPtr equal(ui::View* a, LayoutAttribute attrA, ui::View* b, LayoutAttribute attrB, double constant = 0,
                          toolkit::LayoutPriority priority = toolkit::kLayoutPriorityRequired) {
    return constraint(a, attrA, LayoutRelation::equal, b, attrB, constant, priority);
}
// With no second view the constant is the height itself, in points.
LayoutConstraintPtr height(ui::View* a, LayoutRelation rel, double constant,
                           toolkit::LayoutPriority priority = toolkit::kLayoutPriorityRequired) {
    return constraint(a, LayoutAttribute::height, rel, nullptr, LayoutAttribute::notAnAttribute, constant, priority);
}

} // namespace

// The controller's own view: reports its frame changes.
class VELKSpectrogramViewController::FrameWatcher final : public ui::View {
public:
    explicit FrameWatcher(std::function<void()> changed) : changed_(std::move(changed)) {}
    bool isFlipped() const override { return true; }
    // The controller is going: later frame changes report to no one.
    void forget() { changed_ = nullptr; }

protected:
    void frameDidChange() override {
        // forget() leaves the function empty, and calling an empty std::function throws, hence the
        // test.
        if (changed_) changed_();
    }

private:
    std::function<void()> changed_;
};

// The controller is made in two steps because self_ can be set only once a shared pointer exists.
// The key path root, the observers and the delegate hand-over all start from self_; a controller
// without it would bind its lanes to a null root.
std::shared_ptr<VELKSpectrogramViewController> VELKSpectrogramViewController::create(SongViewLaneFactory factory) {
    registerSongViewDocumentTypes();
    auto controller = std::make_shared<VELKSpectrogramViewController>(Private{}, std::move(factory));
    controller->self_ = controller;
    // The observer holds the controller weakly: a strong pointer kept in the controller's own
    // observation would keep it alive for good.
    std::weak_ptr<VELKSpectrogramViewController> weak = controller;
    controller->representedObjectToken_ = controller->ui::ViewController::observe(
        "representedObject", ObservingOptions::New, [weak](const ObservedChange&) {
            if (auto self = weak.lock()) self->representedObjectChanged();
        });
    return controller;
}

// The geometry reads its inputs through these functions at the time it needs them, because the
// document can be exchanged and the views do not exist before loadView. Until then the widths are
// 0 and the visible rect is absent. They capture a plain this, which holds as geometry_ is a
// member of the same object.
VELKSpectrogramViewController::VELKSpectrogramViewController(Private, SongViewLaneFactory factory)
    : factory_(std::move(factory)),
      geometry_(SongViewGeometrySources{
          [this] { auto d = document(); return d ? d->spectrogram() : nullptr; },
          [this] { return playbackInfoManager(); },
          [this] { auto d = document(); return d ? d->noteEntryStorage() : nullptr; },
          [this] { auto d = document(); return d ? d->beatLocator() : nullptr; },
          [this] { return noteScroll_ ? noteScroll_->frame().width() : 0.0; },
          [this]() -> std::optional<ui::Rect> {
              if (!noteScroll_) return std::nullopt;
              return noteScroll_->documentVisibleRect();
          },
          [this] { return rootView_ ? rootView_->frame().width() : 0.0; },
          {}}) {}

// self_ no longer locks once the destructor runs, so callbacks that lock a weak pointer do nothing
// from here on. The frame watcher, the magnify handlers and the note lane's bounds handler capture
// a plain this instead, and have to be cut off by hand before the views can outlive the
// controller.
VELKSpectrogramViewController::~VELKSpectrogramViewController() {
    magnifyToken_.remove();
    beatToken_.remove();
    keyToken_.remove();
    representedObjectToken_.remove();
    storageToken_.remove();
    spectrogramToken_.remove();
    chains_.clear();
    // These scroll views are held by guarded pointers that turn null when a view dies, so this
    // loop does not depend on the root view being alive.
    for (auto& [scroll, id] : magnifyObservers_)
        if (scroll) scroll->removeObserver(id);
    // The views are children of the root view: when the window destroyed
    // that tree before this controller, they are gone and are not touched.
    const bool viewsAlive = viewIfLoaded() != nullptr;
    // A window that outlives this controller keeps the view tree for a
    // while: nothing in it may call back here.
    if (viewsAlive) {
        // The cast holds because loadView passes a FrameWatcher to setView.
        static_cast<FrameWatcher*>(viewIfLoaded())->forget();
        if (SongViewLane* bar = lane(LaneKind::regionBar)) bar->setRegionDelegate(nullptr);
    }
    // An observer id of 0 means that the bounds handler was not registered.
    if (viewsAlive && noteScroll_ && noteBoundsObserver_) noteScroll_->removeObserver(noteBoundsObserver_);
    if (viewsAlive && timeline_) teardownBindings();
    // A root view with a parent widget is deleted by that parent, as Qt parents delete their
    // children. Without one the controller deletes it here, after undoing the bindings in the
    // tree.
    if (ui::View* root = viewIfLoaded(); root && !root->parentWidget()) {
        ui::unbindAllBindingsInViewTree(root);
        delete root;
    }
}

// The conversion goes by way of ui::ViewController to pick that base's Observable; the controller
// also has notification methods through its MusicViewportManager role. Gives null when self_ does
// not lock.
std::shared_ptr<Observable> VELKSpectrogramViewController::keyPathRoot() {
    auto self = self_.lock();
    if (!self) return nullptr;
    return std::shared_ptr<Observable>(std::static_pointer_cast<ui::ViewController>(self));
}

// Sends each change through both the view controller and the MusicViewportManager role, so
// observers registered with either side hear of it. The did-change calls mirror the will-change
// calls in reverse order, and the change runs between them. The function may be empty for values
// that are computed on demand and have already changed, such as visibleStartFrame.
void VELKSpectrogramViewController::announce(const std::string& key, const std::function<void()>& change) {
    MusicViewportManager& role = *this;
    ui::ViewController::willChangeValueForKey(key);
    role.willChangeValueForKey(key);
    if (change) change();
    role.didChangeValueForKey(key);
    ui::ViewController::didChangeValueForKey(key);
}

// Serves the lanes' key paths from the controller's own state and leaves other keys to the base
// class. Objects held weakly, like the scrubbing delegate, come out as an empty value once they
// are gone.
AnyValue VELKSpectrogramViewController::valueForKey(const std::string& key) const {
    auto self = self_.lock();
    // Both keys give the same object in its MusicViewportManager role; the marker view is bound
    // through "self", the other lanes through the longer key.
    if (key == "musicViewportManager" || key == "self")
        return self ? AnyValue(std::shared_ptr<MusicViewportManager>(self)) : AnyValue{};
    if (key == "loopingRegion") return loopingRegion_ ? AnyValue(loopingRegion_) : AnyValue{};
    if (key == "regionInfoManager") {
        auto r = regionInfo_.lock();
        return r ? AnyValue(r) : AnyValue{};
    }
    if (key == "playheadScrubbingDelegate") {
        auto d = scrubbingDelegate_.lock();
        return d ? AnyValue(d) : AnyValue{};
    }
    if (key == "zoomLevel") return geometry_.zoomLevel();
    if (key == kFramesPerPointKey) return geometry_.fractionalSampleFromPoint(1.0);
    if (key == "spectrogramVerticalPosition") return verticalPosition_;
    // The methods that compute the visible range are not const, though they only read scroll
    // positions.
    auto* me = const_cast<VELKSpectrogramViewController*>(this);
    // Before loadView the value is empty rather than 0, so an observer can tell "no view yet" from
    // the start of the song.
    if (key == "visibleStartFrame") return me->noteScroll_ ? AnyValue(me->visibleStartFrame()) : AnyValue{};
    if (key == "visibleEndFrame") return me->noteScroll_ ? AnyValue(me->visibleEndFrame()) : AnyValue{};
    if (key == "visibleFrameRange") {
        if (!me->noteScroll_) return {};
        auto r = me->visibleFrameRange();
        return AnyValue(r);
    }
    return ui::ViewController::valueForKey(key);
}

// Lets noteLaneBoundsChanged announce visibleStartFrame alone: the end frame and the range are
// declared to depend on it.
const KeyDependencies& VELKSpectrogramViewController::keyDependencies() const {
    static const KeyDependencies deps{{"visibleEndFrame", {"visibleStartFrame"}},
                                      {"visibleFrameRange", {"visibleStartFrame", "visibleEndFrame"}}};
    return deps;
}

// Looked up on each call, so the result follows a change of the represented object. Callers test
// it for null, as there may be no document.
std::shared_ptr<SongViewDocument> VELKSpectrogramViewController::document() const {
    return representedObject().object<SongViewDocument>();
}

std::shared_ptr<PlaybackInfoManager> VELKSpectrogramViewController::playbackInfoManager() const {
    auto d = document();
    return d ? d->playbackInfoManager() : nullptr;
}

std::shared_ptr<PlaybackControl> VELKSpectrogramViewController::playbackControl() const {
    auto d = document();
    return d ? d->playbackControl() : nullptr;
}

// The delegate is held weakly, so its owner must keep it alive. The change is announced because
// the timeline is bound to this key.
void VELKSpectrogramViewController::setPlayheadScrubbingDelegate(
    const std::shared_ptr<PlayheadScrubbingDelegate>& delegate) {
    announce("playheadScrubbingDelegate", [&] { scrubbingDelegate_ = delegate; });
}

// Null until loadView has made the lane. Several methods below use the result without a test and
// so need loaded views.
SongViewLane* VELKSpectrogramViewController::lane(LaneKind kind) const {
    auto it = lanes_.find(kind);
    return it == lanes_.end() ? nullptr : it->second;
}

// The two background lanes sit directly in the root view and have no entry here, so this gives
// null for them.
ui::ScrollView* VELKSpectrogramViewController::scrollViewOf(LaneKind kind) const {
    auto it = laneScrolls_.find(kind);
    return it == laneScrolls_.end() ? nullptr : it->second;
}

std::vector<ui::ScrollView*> VELKSpectrogramViewController::scrollViews() const {
    return {noteScroll_, playheadScroll_, chordScroll_, timelineScroll_};
}

// ---- View loading ----

ui::ScrollView* VELKSpectrogramViewController::makeScroll(ui::View* root, ui::View* document) {
    // The root is the parent of the scroll view. Both scrollers are hidden because songScroll_
    // carries the one horizontal scroller the user sees.
    auto* scroll = new VELKSynchronizedScrollView({}, root);
    scroll->setDocumentView(document);
    makeInvisibleScroller(*scroll, Qt::Horizontal);
    makeInvisibleScroller(*scroll, Qt::Vertical);
    return scroll;
}

void VELKSpectrogramViewController::loadView() {
    // Until timeline_ is set there are no lanes to measure, and frame changes are ignored; the
    // setFrame call below comes that early. Afterwards the layout must precede the recalculation,
    // since geometry_ reads the width of the note lane's scroll view.
    auto* root = new FrameWatcher([this] {
        if (!timeline_) return;
        toolkit::layoutSubtreeIfNeeded(*rootView_);
        recalculateViewBounds();
    });
    rootView_ = root;
    root->setFrame(ui::makeRect(0, 0, 1000, 400));

    // The lane is made without a parent and becomes the document view of a new scroll view; both
    // are entered under the same kind, so lane() and scrollViewOf() find the pair.
    auto makeLaneIn = [&](LaneKind kind) {
        SongViewLane* l = factory_.makeLane(kind, nullptr);
        lanes_[kind] = l;
        ui::ScrollView* s = makeScroll(root, l);
        laneScrolls_[kind] = s;
        return s;
    };
    // Backgrounds first (backmost).
    auto* chordBackground = factory_.makeLane(LaneKind::chordLaneBackground, root);
    lanes_[LaneKind::chordLaneBackground] = chordBackground;
    auto* notationBackground = factory_.makeLane(LaneKind::notationBackground, root);
    lanes_[LaneKind::notationBackground] = notationBackground;

    // The order in which the children of the root are made is also their stacking order: in Qt a
    // later sibling lies above an earlier one. Moving a block below changes what covers what.
    timeline_ = new OrvoTimelineView();
    timelineScroll_ = makeScroll(root, timeline_);
    ui::ScrollView* markerScroll = makeLaneIn(LaneKind::markerContainer);
    ui::ScrollView* regionScroll = makeLaneIn(LaneKind::regionBar);
    chordScroll_ = makeLaneIn(LaneKind::chordLane);
    notationScroll_ = makeLaneIn(LaneKind::tabLane);
    noteScroll_ = makeLaneIn(LaneKind::noteLane);
    makeInvisibleScroller(*noteScroll_, Qt::Vertical);
    waveform_ = new OrvoWaveformView();
    waveformScroll_ = makeScroll(root, waveform_);


    // 1. The spectrogram view behind the note lane, filling its scroll view.
    spectrogramView_ = factory_.makeSpectrogramView(nullptr);
    // The note lane's scroll view already exists, so appending the spectrogram would put it on top
    // of the notes. It is placed below that view explicitly.
    root->addSubviewPositioned(spectrogramView_, false, noteScroll_);
    spectrogramView_->setControllingView(noteScroll_);
    LayoutConstraint::activateConstraints({
        equal(spectrogramView_, LayoutAttribute::left, noteScroll_, LayoutAttribute::left),
        equal(spectrogramView_, LayoutAttribute::right, noteScroll_, LayoutAttribute::right),
        equal(spectrogramView_, LayoutAttribute::top, noteScroll_, LayoutAttribute::top),
        equal(spectrogramView_, LayoutAttribute::bottom, noteScroll_, LayoutAttribute::bottom),
    });

    // 3. The marker view: 18 points below the ruler's top to 1 point above
    // the waveform's bottom, over the lanes.
    ui::ScrollView* markerViewScroll = makeLaneIn(LaneKind::markerView);
    // This view stretches over nearly all lanes, so mouse events have to pass through it to the
    // lanes beneath.
    markerViewScroll->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The playheads over everything.
    playheads_ = new OrvoPlayheadContainerView();
    // Made by hand rather than with makeScroll, because the playheads need their own class of
    // scroll view.
    auto* playheadScroll = new OrvoPlayheadContainerScrollView({}, root);
    playheadScroll->setDocumentView(playheads_);
    makeInvisibleScroller(*playheadScroll, Qt::Horizontal);
    makeInvisibleScroller(*playheadScroll, Qt::Vertical);
    playheadScroll_ = playheadScroll;
    // The song's horizontal scroller (frozen while playing), a strip of its
    // own below the lanes and always shown, whichever lanes are visible.
    songScroll_ = new VELKSynchronizedScrollView({}, root);
    // An empty view that serves as the scroller's document: it is there to be given the width of
    // the song, so that the scroller has a range to move in.
    auto* strip = new ui::View();
    strip->setAttribute(Qt::WA_TransparentForMouseEvents);
    songScroll_->setDocumentView(strip);
    makeInvisibleScroller(*songScroll_, Qt::Vertical);
    songScroll_->setAutohidesScrollers(false);
    horizontalScroller_ = toolkit::VELKScroller::installOnHorizontalBar(*songScroll_);

    toolkit::LayoutConstraints fixed;
    // The list states its element type because the entries have different pointer types, from
    // which none could be deduced. The spectrogram view is absent: it is already pinned to the
    // note lane's scroll view.
    for (ui::View* v : std::initializer_list<ui::View*>{timelineScroll_, markerScroll, regionScroll, chordScroll_,
                                                        notationScroll_, noteScroll_, waveformScroll_,
                                                        markerViewScroll, playheadScroll_, chordBackground,
                                                        notationBackground, songScroll_}) {
        fixed.push_back(equal(v, LayoutAttribute::left, root, LayoutAttribute::left));
        fixed.push_back(equal(v, LayoutAttribute::right, root, LayoutAttribute::right));
    }
    using A = LayoutAttribute;
    using R = LayoutRelation;
    // Above the waveform's preferred height, below the styles' sets.
    constexpr auto low = toolkit::kLayoutPriorityDefaultHigh;
    // Stacks the lanes from the timeline down to the song scroller. The note lane and the waveform
    // get no height here; they share what is left as the two view modes in viewDidLoad decide. The
    // chord and notation heights have a lower priority, so a required height from a display style
    // wins: with chord boxes, 98 beats the 32 given here.
    fixed.insert(fixed.end(), {
        equal(timelineScroll_, A::top, root, A::top),
        height(timelineScroll_, R::equal, kTimelineHeight),
        equal(markerScroll, A::top, timelineScroll_, A::bottom),
        height(markerScroll, R::equal, kRegionBarHeight),
        equal(regionScroll, A::top, markerScroll, A::bottom),
        height(regionScroll, R::equal, kRegionBarHeight),
        equal(chordScroll_, A::top, regionScroll, A::bottom),
        // What the layout keeps when no chord or notation style applies.
        height(chordScroll_, R::equal, 32, low),
        equal(notationScroll_, A::top, chordScroll_, A::bottom, kChordLaneGap, low),
        height(notationScroll_, R::equal, 94, low),
        equal(noteScroll_, A::top, notationScroll_, A::bottom),
        equal(waveformScroll_, A::top, noteScroll_, A::bottom),
        equal(waveformScroll_, A::bottom, songScroll_, A::top),
        height(songScroll_, R::equal, kSongScrollerHeight),
        equal(songScroll_, A::bottom, root, A::bottom),
        equal(markerViewScroll, A::top, timelineScroll_, A::top, kMarkerTopInset),
        equal(markerViewScroll, A::bottom, waveformScroll_, A::bottom, -kMarkerBottomInset),
        equal(playheadScroll_, A::top, timelineScroll_, A::top),
        equal(playheadScroll_, A::bottom, waveformScroll_, A::bottom),
        equal(chordBackground, A::top, chordScroll_, A::top),
        equal(chordBackground, A::bottom, chordScroll_, A::bottom),
        equal(notationBackground, A::top, notationScroll_, A::top),
        equal(notationBackground, A::bottom, notationScroll_, A::bottom),
    });
    LayoutConstraint::activateConstraints(fixed);

    // Handing over the root also makes viewIfLoaded() return it, which the destructor relies on.
    setView(root);
    // 5. Laid out once.
    toolkit::layoutSubtreeIfNeeded(*root);

    // 7. Every scroll of the note lane announces the visible start frame and
    // mirrors its vertical position.
    noteBoundsObserver_ = noteScroll_->onBoundsChanged([this](ui::Rect visible) { noteLaneBoundsChanged(visible); });

    // 8. The scroll views move together.
    synchronizer_.addScrollView(timelineScroll_, kHorizontalAxis);
    synchronizer_.addScrollView(chordScroll_, kHorizontalAxis);
    synchronizer_.addScrollView(playheadScroll_, kHorizontalAxis);
    // The note lane is the one view synchronized on both axes. The others follow it sideways and
    // keep their own vertical position.
    synchronizer_.addScrollView(noteScroll_, kBothAxes);
    for (ui::ScrollView* s :
         {markerScroll, regionScroll, notationScroll_, waveformScroll_, markerViewScroll, songScroll_})
        synchronizer_.addScrollView(s, kHorizontalAxis);

    // Pinches and Ctrl+wheel on a lane become magnify notices.
    std::vector<ui::ScrollView*> pinchable{timelineScroll_, chordScroll_, notationScroll_, noteScroll_,
                                           waveformScroll_, regionScroll, markerScroll, playheadScroll_};
    // Each handler is removed again in the destructor through the id stored with its scroll view.
    for (ui::ScrollView* s : pinchable) {
        QPointer<ui::ScrollView> guarded = s;
        int id = s->onMagnify([this, guarded](const ui::MagnifyEvent& event) {
            if (!guarded) return;
            ui::View* lane = guarded->documentView();
            if (!lane) lane = guarded;
            // The event's position is in window coordinates. Converted into the document view it
            // includes the scroll offset, so x maps straight to a song frame.
            ui::Point p = lane->convertPointFromView(event.locationInWindow, nullptr);
            postMagnify(lane, sampleFromPoint(p.x), event.magnification);
        });
        magnifyObservers_.push_back({guarded, id});
    }
    // 9. Acts on the notices of its own lanes.
    std::weak_ptr<VELKSpectrogramViewController> weak = self_;
    // Registered without a sender, so notices from the lanes of other song views arrive too;
    // spectrogramChildViewDidMagnify sorts them out by looking for the sender in its own view
    // tree.
    magnifyToken_ = NotificationCenter::defaultCenter().addObserver(
        OrvoSpectrogramChildViewDidMagnifyNotification, nullptr, [weak](const Notification& n) {
            if (auto self = weak.lock()) self->spectrogramChildViewDidMagnify(n);
        });
    // 10.
    setupBindings();
}

// The notice carries the magnification as a factor: an event value of 0.1 is sent as 1.1, and the
// receiver subtracts the 1 again.
void VELKSpectrogramViewController::postMagnify(ui::View* lane, int64_t cursorFrame, double magnification) {
    UserInfo info{{"cursorFrame", AnyValue(cursorFrame)}, {"magnification", AnyValue(magnification + 1)}};
    NotificationCenter::defaultCenter().post(OrvoSpectrogramChildViewDidMagnifyNotification,
                                             identityOf(static_cast<const ui::View*>(lane)), std::move(info));
}

// Key paths start at the controller and not at the document, so the bindings hold when the
// represented object is exchanged.
void VELKSpectrogramViewController::bindLane(Bindable& lane, const std::string& name, const std::string& keyPath) {
    lane.bind(name, keyPathRoot(), keyPath);
}

// Connects the lanes to the controller and the document, and needs all lanes from loadView. The
// spectrogram itself is not bound here: spectrogramChanged does that once the geometry and the
// document sizes fit the new one.
void VELKSpectrogramViewController::setupBindings() {
    // The cast passes over scroll views that take no bindings, and over a null entry.
    for (ui::ScrollView* s : {noteScroll_, playheadScroll_, chordScroll_, timelineScroll_, waveformScroll_,
                              notationScroll_, scrollViewOf(LaneKind::regionBar), songScroll_})
        if (auto* b = dynamic_cast<Bindable*>(s)) bindLane(*b, "playbackInfoManager", "representedObject.playbackInfoManager");

    SongViewLane& tab = *lane(LaneKind::tabLane);
    SongViewLane& chord = *lane(LaneKind::chordLane);
    SongViewLane& markers = *lane(LaneKind::markerContainer);
    SongViewLane& region = *lane(LaneKind::regionBar);
    SongViewLane& note = *lane(LaneKind::noteLane);
    SongViewLane& markerView = *lane(LaneKind::markerView);
    const std::string mvm = "musicViewportManager";
    const std::string info = "representedObject.playbackInfoManager";
    const std::string pitch = "representedObject.playbackInfoManager.pitchAdjustment";
    const std::string storage = "representedObject.noteEntryStorage";
    const std::string doc = "representedObject";

    bindLane(*spectrogramView_, mvm, mvm);
    bindLane(*timeline_, mvm, mvm);
    bindLane(*waveform_, mvm, mvm);
    // The tab lane and the playheads know this binding as "viewportManager"; the value is the same
    // as for the other lanes.
    bindLane(tab, "viewportManager", mvm);
    bindLane(*playheads_, "viewportManager", mvm);
    bindLane(chord, mvm, mvm);
    bindLane(markers, mvm, mvm);
    bindLane(region, mvm, mvm);
    bindLane(note, mvm, mvm);
    bindLane(*spectrogramView_, "intensity", "representedObject.intensity");
    bindLane(*spectrogramView_, "pitchAdjustment", pitch);
    bindLane(*timeline_, "playbackInfoManager", info);
    bindLane(*timeline_, "displayBeats", "representedObject.displayBeatsInTimeline");
    // Follows the controller's own key, which setPlayheadScrubbingDelegate announces.
    bindLane(*timeline_, "playheadScrubbingDelegate", "playheadScrubbingDelegate");
    bindLane(*waveform_, "waveform", "representedObject.waveform");
    bindLane(tab, "noteEntryStorage", storage);
    bindLane(tab, "playbackInfoManager", info);
    bindLane(tab, "pitchAdjustment", pitch);
    bindLane(chord, "noteEntryStorage", storage);
    bindLane(chord, "playbackInfoManager", info);
    bindLane(chord, "pitchAdjustment", pitch);
    // The document itself is handed over in the manager roles here and below, so these paths stop
    // at the represented object.
    bindLane(chord, "chordManager", doc);
    for (const char* list : {"genericMarkers", "chorusMarkers", "verseMarkers", "bridgeMarkers"})
        bindLane(markers, list, std::string("representedObject.") + list);
    bindLane(markers, "markerManager", doc);
    bindLane(markers, "loopManager", doc);
    bindLane(markers, "playbackInfoManager", info);
    bindLane(region, "beatManager", doc);
    bindLane(region, "noteEntryStorage", storage);
    bindLane(region, "playbackInfoManager", info);
    // Bound to loopingRegion, not to the region the user selected: it has a value between the
    // start and the stop of looped playback.
    bindLane(region, "activeRegion", "loopingRegion");
    // This is the controller's weakly held copy, which an observation in viewDidLoad keeps up to
    // date.
    bindLane(region, "regionInfoManager", "regionInfoManager");
    bindLane(note, "playbackInfoManager", info);
    bindLane(note, "noteEntryStorageOwner", doc);
    bindLane(note, "noteEntryStorage", storage);
    bindLane(note, "selectedNoteEntries", "representedObject.selectedNoteEntries");
    bindLane(note, "pitchAdjustment", pitch);
    // The marker view controller's bindings.
    bindLane(markerView, mvm, "self");
    bindLane(markerView, "noteEntryStorage", storage);
    bindLane(markerView, "playbackControl", "representedObject.playbackControl");
}

// Uses the timeline and the waveform without a test; the destructor calls it only while the view
// tree is alive and loadView has set timeline_.
void VELKSpectrogramViewController::teardownBindings() {
    timeline_->unbind("musicViewportManager");
    timeline_->unbind("playbackInfoManager");
    waveform_->unbind("musicViewportManager");
    waveform_->unbind("waveform");
}

void VELKSpectrogramViewController::viewDidLoad() {
    // 1.
    lane(LaneKind::regionBar)->setRegionDelegate(this);
    // 2., 5., 6., 8. Reactive assignments following the document.
    auto root = keyPathRoot();
    std::weak_ptr<VELKSpectrogramViewController> weak = self_;
    // Adds an observation owned by chains_, which the destructor clears. The weak pointer keeps
    // the observation from holding its own controller alive.
    auto follow = [&](const std::string& path, std::function<void(VELKSpectrogramViewController&, const AnyValue&)> f) {
        chains_.push_back(std::make_unique<KeyPathObservation>(
            root, path,
            [weak, f = std::move(f)](const AnyValue& v) {
                if (auto self = weak.lock()) f(*self, v);
            },
            true));
    };
    // The same object is asked for a second role: if it also controls MIDI playback, the note lane
    // gets its output, otherwise null.
    follow("representedObject.playbackControl", [](VELKSpectrogramViewController& c, const AnyValue& v) {
        c.timeline_->setPlaybackControl(roleFromValue<PlaybackControl>(v));
        // The note lane previews through the controller's note sampler.
        auto midi = roleFromValue<MIDIPlaybackControl>(v);
        c.lane(LaneKind::noteLane)->setMidiOutput(midi ? midi->midiOutput() : nullptr);
    });
    follow("representedObject.transcriptionCursorControl", [](VELKSpectrogramViewController& c, const AnyValue& v) {
        c.playheads_->setTranscriptionCursorInfo(roleFromValue<TranscriptionCursorInfo>(v));
    });
    // The geometry takes up the new objects before the sizes are computed from them. The zoom is
    // tried again here because restoreZoomOnce gives up while the playback info is absent.
    follow("representedObject.playbackInfoManager", [](VELKSpectrogramViewController& c, const AnyValue& v) {
        c.playheads_->setPlaybackInfoManager(roleFromValue<PlaybackInfoManager>(v));
        c.geometry_.refreshDocumentObjects();
        c.recalculateViewBounds(); // another song length
        c.restoreZoomOnce();
    });
    follow("representedObject.playbackInfoManager.pitchAdjustment",
           [](VELKSpectrogramViewController& c, const AnyValue&) { c.updateCurrentKey(); });
    // Stored through announce so that the region bar, bound to "regionInfoManager", gets the new
    // manager.
    follow("representedObject.regionInfoManager", [](VELKSpectrogramViewController& c, const AnyValue& v) {
        auto r = roleFromValue<RegionInfoManager>(v);
        c.announce("regionInfoManager", [&] { c.regionInfo_ = r; });
    });
    // A region chosen in the region bar comes back through this path: it is shown as selected,
    // scrolled into view if none of it is visible, and the cursor is moved into it.
    follow("representedObject.regionInfoManager.activeRegion", [](VELKSpectrogramViewController& c, const AnyValue& v) {
        auto region = v.object<OrvoRegionEntry>();
        c.lane(LaneKind::regionBar)->setSelectedRegion(region);
        if (region) c.reflectCurrentRange(region->range());
    });
    // A value that is not an integer leaves the present layout as it is; the chords display below
    // does the same.
    follow("representedObject.notationDisplay", [](VELKSpectrogramViewController& c, const AnyValue& v) {
        if (auto n = v.integer()) c.updateNotationDisplay(*n);
    });
    follow("representedObject.chordsDisplay", [](VELKSpectrogramViewController& c, const AnyValue& v) {
        if (auto n = v.integer()) c.updateChordsDisplay(*n);
    });
    // Each song view draws its own song's hand.
    follow(std::string("representedObject.") + SongViewDocument::kLeftHandedChordsKey,
           [](VELKSpectrogramViewController& c, const AnyValue& v) {
               c.lane(LaneKind::chordLane)->setDrawsLeftHandedChords(v.boolean().value_or(false));
           });

    // 7. The two layouts, made but not active.
    using A = LayoutAttribute;
    using R = LayoutRelation;
    // In the listening layout the note lane has no height and the waveform takes the space. In the
    // transcribing layout the waveform prefers its minimum, at the weak priority 490, and the note
    // lane is limited to its content height. With a minimum of 60 and content of 400, 300 points
    // are split into 240 for notes and 60 for the waveform; of 600 points the notes get 400 and
    // the waveform 200.
    listenConstraints_ = {height(noteScroll_, R::equal, 0)};
    // Kept in a member because recalculateViewBounds moves the limit whenever the content height
    // is computed anew.
    noteHeightLimit_ = height(noteScroll_, R::lessThanOrEqual, contentSize_.height);
    transcribeConstraints_ = {noteHeightLimit_, height(waveformScroll_, R::equal, kWaveformMinimumHeight, 490),
                              height(waveformScroll_, R::greaterThanOrEqual, kWaveformMinimumHeight)};
    (void)A::top;
    // 9.
    displayListenViewMode();
}

// The old set is taken out before the new one goes in, so the rules of the two modes are not in
// force together. The forced layout makes the new frames available at once.
void VELKSpectrogramViewController::displayListenViewMode() {
    LayoutConstraint::deactivateConstraints(transcribeConstraints_);
    LayoutConstraint::activateConstraints(listenConstraints_);
    toolkit::layoutSubtreeIfNeeded(*rootView_);
}

void VELKSpectrogramViewController::displayTranscribeViewMode() {
    LayoutConstraint::deactivateConstraints(listenConstraints_);
    LayoutConstraint::activateConstraints(transcribeConstraints_);
    // This layout gives the note lane its height; showSongEnergyOnce returns without doing
    // anything while that height is 0.
    toolkit::layoutSubtreeIfNeeded(*rootView_);
    showSongEnergyOnce(); // the note lane has its height now
}

// Replaces the constraints of the previous style. A value that matches no style leaves the set
// empty, and the chord lane falls back to the lower-priority height and gap from loadView.
void VELKSpectrogramViewController::updateChordsDisplay(int64_t display) {
    LayoutConstraint::deactivateConstraints(chordsConstraints_);
    chordsConstraints_.clear();
    SongViewLane* chord = lane(LaneKind::chordLane);
    using A = LayoutAttribute;
    using R = LayoutRelation;
    if (display == OrvoChordsDisplayNone) {
        // With the lane closed the gap goes too: the chord lane's bottom meets the notation's top
        // directly.
        chordsConstraints_ = {height(chordScroll_, R::equal, 0),
                              equal(chordScroll_, A::bottom, notationScroll_, A::top)};
    } else if (display == OrvoChordsDisplayNames || display == OrvoChordsDisplayBoxes) {
        bool boxes = display == OrvoChordsDisplayBoxes;
        // The gap is negative because the constraint is written from the chord lane's side: its
        // bottom lies kChordLaneGap above the notation's top.
        chordsConstraints_ = {height(chordScroll_, R::equal, boxes ? 98 : 32),
                              equal(chordScroll_, A::bottom, notationScroll_, A::top, -kChordLaneGap)};
        chord->setShowChordBoxes(boxes);
        lane(LaneKind::chordLaneBackground)->setChordBoxesVisible(boxes);
    }
    LayoutConstraint::activateConstraints(chordsConstraints_);
    if (display == OrvoChordsDisplayNames || display == OrvoChordsDisplayBoxes) chord->setNeedsLayout();
    toolkit::layoutSubtreeIfNeeded(*rootView_);
}

// Works like updateChordsDisplay: for a value other than these two the set stays empty and the
// height of 94 from loadView applies.
void VELKSpectrogramViewController::updateNotationDisplay(int64_t display) {
    LayoutConstraint::deactivateConstraints(notationConstraints_);
    notationConstraints_.clear();
    if (display == OrvoNotationDisplayNone)
        notationConstraints_ = {height(notationScroll_, LayoutRelation::equal, 0)};
    else if (display == OrvoNotationDisplayTablature)
        notationConstraints_ = {height(notationScroll_, LayoutRelation::equal, 94)};
    LayoutConstraint::activateConstraints(notationConstraints_);
    toolkit::layoutSubtreeIfNeeded(*rootView_);
}

// Has no effect before loadView, when there is no scroller.
void VELKSpectrogramViewController::enableHorizontalScrolling(bool enabled) {
    if (horizontalScroller_) horizontalScroller_->setIgnoresInteraction(!enabled);
}

// Passes a new content size on to everything that depends on it: the note lane's height limit, the
// scrolled documents and the spectrogram. When the geometry gives no size, the earlier sizes stay,
// but the scale is still checked.
void VELKSpectrogramViewController::recalculateViewBounds() {
    if (auto size = geometry_.recalculateViewBounds()) {
        contentSize_ = *size;
        if (noteHeightLimit_) noteHeightLimit_->setConstant(size->height);
        synchronizer_.setScrollViewDocumentSizes({size->width, size->height}, kBothAxes);
        if (spectrogramView_) spectrogramView_->invalidateRect(spectrogramView_->visibleRect());
    }
    announceScaleIfChanged();
}

void VELKSpectrogramViewController::announceScaleIfChanged() {
    // Every path that changes the mapping (zoom, a resize of the lanes, a
    // new spectrogram or song length) ends in recalculateViewBounds: the
    // lanes hear of it here, after the document sizes follow.
    const double framesPerPoint = geometry_.fractionalSampleFromPoint(1.0);
    // Repeated calls with an unchanged mapping, such as a resize in height alone, end here and
    // cause no notices or repaints.
    if (framesPerPoint == announcedFramesPerPoint_) return;
    // Observers that ask for the value get it fresh from the geometry; the member just remembers
    // what was announced last.
    announce(kFramesPerPointKey, [&] { announcedFramesPerPoint_ = framesPerPoint; });
    // The ruler and the waveform draw from the mapping as they paint.
    if (timeline_) redisplay(timeline_);
    if (waveform_) redisplay(waveform_);
}

// ---- Represented object ----

void VELKSpectrogramViewController::representedObjectChanged() {
    // The observations of the previous document end first, so its later changes no longer reach
    // this controller.
    storageToken_.remove();
    spectrogramToken_.remove();
    auto doc = document();
    observedDocument_ = doc;
    // Lets restoreZoomOnce run again, once, for the new document.
    zoomRestored_ = false;
    geometry_.refreshDocumentObjects();
    // Without a document no observation is set up to report the first state, so both handlers are
    // called by hand to clear the key and the sizes.
    if (!doc) {
        storageChanged();
        if (spectrogramView_) spectrogramChanged();
        return;
    }
    std::weak_ptr<VELKSpectrogramViewController> weak = self_;
    // The Initial option delivers the present value as well, so storageChanged and, below,
    // spectrogramChanged run for a new document without being called here.
    storageToken_ = doc->observe(SongViewDocument::kNoteEntryStorageKey, ObservingOptions::New | ObservingOptions::Initial,
                                 [weak](const ObservedChange&) {
                                     if (auto self = weak.lock()) self->storageChanged();
                                 });
    spectrogramToken_ = doc->observe(SongViewDocument::kSpectrogramKey,
                                     ObservingOptions::New | ObservingOptions::Old | ObservingOptions::Initial,
                                     [weak](const ObservedChange&) {
                                         if (auto self = weak.lock()) self->spectrogramChanged();
                                     });
    // Does nothing if the views or the playback info do not exist yet; the observation of the
    // playback info in viewDidLoad tries again.
    restoreZoomOnce();
}

// Moves the notices and the current key over to the new storage. observedStorage_ has to be set
// before updateCurrentKey, which reads the storage from there.
void VELKSpectrogramViewController::storageChanged() {
    beatToken_.remove();
    keyToken_.remove();
    auto doc = document();
    auto storage = doc ? doc->noteEntryStorage() : nullptr;
    observedStorage_ = storage;
    updateCurrentKey();
    // Without a storage there is nothing to observe (a null sender would
    // match every storage's notices).
    if (!storage) return;
    std::weak_ptr<VELKSpectrogramViewController> weak = self_;
    beatToken_ = NotificationCenter::defaultCenter().addObserver(
        OrvoNoteEntryStorageDidChangeBeatEntriesNotification, storage, [weak](const Notification&) {
            if (auto self = weak.lock()) self->handleBeatEntriesDidChange();
        });
    keyToken_ = NotificationCenter::defaultCenter().addObserver(
        OrvoNoteEntryStorageDidChangeKeyEntriesNotification, storage, [weak](const Notification&) {
            if (auto self = weak.lock()) self->updateCurrentKey();
        });
    // timeline_ stands for loaded views here: the method called uses the lanes without testing
    // them.
    if (timeline_) noteStorageInvalidateDisplayInRange(*storage, {0, 1});
}

// Takes the key from the first key entry and shifts it by the pitch adjustment. With no storage,
// no entries or no tonic chord the key is null, and that is announced and passed to the note lane
// too.
void VELKSpectrogramViewController::updateCurrentKey() {
    auto storage = observedStorage_.lock();
    auto info = playbackInfoManager();
    VKeyPtr key;
    if (storage) {
        const auto entries = storage->keyEntries();
        if (!entries.empty() && entries.front()->tonicChord()) {
            const float pitch = info ? static_cast<float>(info->pitchAdjustment()) : 0.0f;
            // Rounds to whole semitones: 0.6 gives 1 and -0.4 gives 0. By default nearbyint takes
            // halves to the even neighbour, so 0.5 gives 0 and 1.5 gives 2. NaN and infinity count
            // as 0, because converting them to an integer is undefined.
            const auto offset = static_cast<int8_t>(std::nearbyint(std::isfinite(pitch) ? pitch : 0.0f));
            key = VKey::keyWithTonicChord(entries.front()->tonicChord())->transposedKeyWithOffset(offset);
        }
    }
    announce("currentKey", [&] { currentKey_ = key; });
    if (SongViewLane* note = lane(LaneKind::noteLane)) note->setCurrentKey(currentKey_);
}

void VELKSpectrogramViewController::handleBeatEntriesDidChange() {
    if (spectrogramView_) spectrogramView_->invalidateRect(spectrogramView_->visibleRect());
    if (timeline_) redisplay(timeline_);
    if (waveform_) redisplay(waveform_);
}

// The order matters. The view is unbound first, so it does not draw the new spectrogram with the
// old geometry; it is bound again when the sizes fit. The vertical position comes last, as it
// needs the new document height to scroll in.
void VELKSpectrogramViewController::spectrogramChanged() {
    if (!spectrogramView_) return;
    spectrogramView_->unbind("spectrogram");
    geometry_.refreshDocumentObjects();
    recalculateViewBounds();
    setupSpectrogramDelegation();
    bindLane(*spectrogramView_, "spectrogram", "representedObject.spectrogram");
    restoreVerticalPosition();
}

// Makes the controller the receiver of new segments, the end of processing and invalidated ranges,
// which it passes on to the spectrogram view.
void VELKSpectrogramViewController::setupSpectrogramDelegation() {
    auto doc = document();
    auto spectrogram = doc ? doc->spectrogram() : nullptr;
    if (auto self = self_.lock(); self && spectrogram)
        spectrogram->setDelegate(std::shared_ptr<analysis::SpectrogramDelegate>(self));
}

// Scrolls to the position saved in the document. Where none is saved, or it is not finite, the
// first view is chosen from the song's energy as soon as enough of it is known.
void VELKSpectrogramViewController::restoreVerticalPosition() {
    auto doc = document();
    if (!doc || !noteScroll_) return;
    auto y = doc->spectrogramVerticalPosition().number();
    if (!y || !std::isfinite(*y)) {
        firstViewPending_ = true;
        showSongEnergyOnce();
        return;
    }
    // Set before the scroll because noteLaneBoundsChanged compares the new position with this
    // member: if the scroll lands on it, nothing is announced.
    verticalPosition_ = *y; // without change notices: not written back
    ui::Rect visible = noteScroll_->documentVisibleRect();
    noteScroll_->scrollToPoint({visible.origin.x, *y});
}

// Places the first view of a song that has no saved position, and sets its intensity. It is called
// whenever one of its conditions may have come true, and returns with the request still pending
// until all of them hold.
void VELKSpectrogramViewController::showSongEnergyOnce() {
    auto doc = document();
    auto spectrogram = doc ? doc->spectrogram() : nullptr;
    if (!firstViewPending_ || !spectrogram || !noteScroll_) return;
    // Wait for a few seconds of the song (or all of a shorter one).
    const uint64_t rows = spectrogram->finishedRowCount();
    // With a block length of 1000 rows, a song of 10000 rows needs 4000 finished rows, and one of
    // 2500 rows needs all 2500. A spectrogram reported complete passes with fewer, but not with
    // none.
    const uint64_t enough = std::min<uint64_t>(spectrogram->length(), 4 * spectrogram->blockLength());
    if (rows == 0 || (rows < enough && !spectrogram->isComplete())) return;
    // The note lane has no height in the listening layout: centred there,
    // the first view would keep only its lower edge on the energy once the
    // lane opens. It waits for the lane.
    const ui::Rect visible = noteScroll_->documentVisibleRect();
    if (!(visible.size.height > 0)) return;
    const SongEnergy energy = songEnergy(*spectrogram);
    // The request stays pending, so a later segment can bring the energy that is not found yet.
    if (!energy.found) return;
    // Cleared before scrolling, because the scroll calls noteLaneBoundsChanged, which calls this
    // method again.
    firstViewPending_ = false;
    // Half a note height is added to move from the note's edge to its middle.
    const double centre = geometry_.pointFromNote(int32_t(std::lround(energy.centreNote))) + kNoteHeight / 2;
    // The largest scroll position; the max keeps the bounds of the clamp in order when the content
    // is shorter than the lane. For a content height of 1000 and a lane of 400 it is 600: a centre
    // at 900 asks for 700 and gets 600, one at 100 asks for -100 and gets 0.
    const double top = std::max(0.0, contentSize_.height - visible.size.height);
    noteScroll_->scrollToPoint({visible.origin.x, std::clamp(centre - visible.size.height / 2, 0.0, top)});
    // Written to the document and not to the view: the view's intensity is bound to this key.
    doc->setValue(energy.intensity, "intensity");
}

// Runs on each scroll or resize of the note lane. The start frame is announced without a change
// function, since it is computed from a scroll position that has already moved.
void VELKSpectrogramViewController::noteLaneBoundsChanged(ui::Rect visible) {
    announce("visibleStartFrame", nullptr);
    // Sideways scrolling leaves y alone and so does not write to the document.
    if (visible.origin.y != verticalPosition_) {
        announce("spectrogramVerticalPosition", [&] { verticalPosition_ = visible.origin.y; });
        if (auto doc = document()) doc->setSpectrogramVerticalPosition(visible.origin.y);
    }
    showSongEnergyOnce(); // the note lane may just have got its height
}

// Needs the views, the document and its playback info, which arrive in no fixed order; it is
// therefore called from more than one place and runs through once per represented object.
void VELKSpectrogramViewController::restoreZoomOnce() {
    if (zoomRestored_ || !noteScroll_) return;
    auto doc = document();
    auto info = playbackInfoManager();
    if (!doc || !info) return;
    zoomRestored_ = true;
    // The zoom comes first, because the point at which the current frame is centred depends on it.
    setZoomLevel(doc->zoomLevel());
    reflectCurrentFrame(info->currentFrame());
}

// ---- Display roles ----

void VELKSpectrogramViewController::redisplay(ui::View* view) { view->setNeedsDisplayInRect(view->visibleRect()); }

// Needs loaded views. The note lane gets the exact range, while the tab lane and the timeline
// repaint in full what is visible.
void VELKSpectrogramViewController::noteStorageInvalidateDisplayInRange(OrvoNoteEntryStorage& storage,
                                                                        OrvoEntryRange range) {
    lane(LaneKind::noteLane)->noteStorageInvalidateDisplayInRange(storage, range);
    lane(LaneKind::tabLane)->redisplay();
    redisplay(timeline_);
}

void VELKSpectrogramViewController::noteStorageDidChangeInstrumentDescription(OrvoNoteEntryStorage& storage) {
    lane(LaneKind::noteLane)->noteStorageDidChangeInstrumentDescription(storage);
    lane(LaneKind::tabLane)->redisplay();
    lane(LaneKind::tabLane)->setNeedsLayout();
    redisplay(timeline_);
}

// Each segment may complete the rows that the first view waits for.
void VELKSpectrogramViewController::spectrogramAddedImageSegmentAtIndex(analysis::Spectrogram& spectrogram,
                                                                        uint64_t index) {
    if (spectrogramView_) spectrogramView_->spectrogramAddedImageSegmentAtIndex(spectrogram, index);
    showSongEnergyOnce();
}

// The size is computed once more at the end, and a short song now counts as complete for the first
// view.
void VELKSpectrogramViewController::spectrogramDidFinishProcessing(analysis::Spectrogram& spectrogram) {
    if (spectrogramView_) spectrogramView_->spectrogramDidFinishProcessing(spectrogram);
    recalculateViewBounds();
    showSongEnergyOnce();
}

void VELKSpectrogramViewController::spectrogramInvalidateDisplayInSampleRange(analysis::Spectrogram& spectrogram,
                                                                              analysis::FrameRange range) {
    if (!spectrogramView_) return;
    // The range counts samples at the spectrogram's processing rate: in song
    // frames first, then in points.
    const double songRate = static_cast<double>(sampleRate());
    const double rate = static_cast<double>(spectrogram.sampleRate());
    if (songRate <= 0 || rate <= 0) return;
    const double scale = songRate / rate;
    // At a song rate of 44100 and a processing rate of 22050 the scale is 2: location 100 and
    // length 50 become the frames 200 to 300. The start is rounded down and the end up, so the
    // edges are covered.
    const auto first = static_cast<int64_t>(std::floor(static_cast<double>(std::max<int64_t>(range.location, 0)) * scale));
    const auto end = static_cast<int64_t>(
        std::ceil((static_cast<double>(std::max<int64_t>(range.location, 0)) + static_cast<double>(range.length)) * scale));
    const double x0 = pointFromSample(first);
    // One more point covers the column that the last frame falls into.
    const double x1 = pointFromSample(end) + 1;
    // The spectrogram view does not scroll; it stays behind the note lane. Document points become
    // view points by subtracting the scroll position.
    const double originX = noteScroll_ ? noteScroll_->documentVisibleRect().origin.x : 0;
    const ui::Rect bounds = spectrogramView_->bounds();
    spectrogramView_->invalidateRect(ui::makeRect(x0 - originX, bounds.origin.y, x1 - x0, bounds.height()));
}

// The range is not used: the whole visible part is repainted. The waveform must exist.
void VELKSpectrogramViewController::invalidateMarkerDisplayInRange(OrvoEntryRange) {
    if (spectrogramView_) spectrogramView_->invalidateRect(spectrogramView_->visibleRect());
    redisplay(waveform_);
}

// Does not touch the region bar itself. The new active region returns through the observation in
// viewDidLoad, which selects it there.
void VELKSpectrogramViewController::regionContainerViewDidSelectRegion(SongViewLane&, const OrvoRegionEntryPtr& region) {
    if (auto r = regionInfoManager()) r->setActiveRegion(region);
}

// ---- Playback ----

void VELKSpectrogramViewController::documentDidBeginPlayingAudio() {
    // Remembered for documentDidStopPlayingAudio, to tell a real end of playback from a stop
    // without a start.
    playbackBegun_ = true;
    enableHorizontalScrolling(false);
    auto info = playbackInfoManager();
    auto regions = regionInfoManager();
    // Stays null unless playback is looping and a region manager exists; the region bar is bound
    // to the announced value.
    OrvoRegionEntryPtr region = info && info->isLooping() && regions ? regions->activeRegion() : nullptr;
    announce("loopingRegion", [&] { loopingRegion_ = region; });
}

void VELKSpectrogramViewController::documentDidStopPlayingAudio() {
    enableHorizontalScrolling(true);
    announce("loopingRegion", [&] { loopingRegion_ = nullptr; });
    // The transport reports a stop also when nothing played (closing the
    // window does so before the song is saved): the position stays as it is.
    const bool ended = std::exchange(playbackBegun_, false);
    auto control = playbackControl();
    if (!ended || !control || !playheads_) return;
    // The middle of the playhead marks the frame: an origin of 99 and a width of 2 stand for point
    // 100.
    const ui::Rect f = playheads_->playheadView()->frame();
    control->setCurrentFrame(sampleFromPoint(f.origin.x + f.width() / 2));
}

// ---- Zoom ----

void VELKSpectrogramViewController::setZoomLevel(double zoomLevel) {
    // Zooms around the current frame, or around the start of the song when there is no playback
    // info.
    auto info = playbackInfoManager();
    setZoomLevelCenteredAtFrame(zoomLevel, info ? info->currentFrame() : 0, false);
}

// Changes the zoom and then scrolls so that the view seems to stay in place. If the frame was
// visible, or ignoreCursorVisible is set, the frame keeps its distance from the left edge;
// otherwise the first visible frame stays first.
void VELKSpectrogramViewController::setZoomLevelCenteredAtFrame(double zoomLevel, int64_t frame,
                                                                bool ignoreCursorVisible) {
    // Before the views exist the level is just stored and announced.
    if (!noteScroll_) {
        announce("zoomLevel", [&] { geometry_.setZoomLevel(zoomLevel); });
        return;
    }
    // Everything up to the lambdas is measured with the old zoom, and has to be read before
    // apply() changes the mapping.
    int64_t start = visibleStartFrame();
    const ui::Rect viewport = viewportRect();
    const double left = viewport.origin.x;
    const double x = pointFromSample(frame);
    // The document sizes are brought up to date before the scroll below, which would otherwise aim
    // at a place in a document of the old width.
    auto apply = [&] {
        announce("zoomLevel", [&] { geometry_.setZoomLevel(zoomLevel); });
        geometry_.updateBeatDrawingInfo();
        recalculateViewBounds();
    };
    // pointFromSample already uses the new zoom here, while x and left are old. A frame at 300
    // with the left edge at 200 lies 100 points in; if it moves to 600, the view must start at
    // point 500.
    auto keepFrame = [&] { start = sampleFromPoint(pointFromSample(frame) - (x - left)); };
    if (ignoreCursorVisible) {
        apply();
        keepFrame();
    } else if (x < viewport.origin.x) {
        apply();
    } else {
        const double right = viewport.origin.x + viewport.width();
        apply();
        // Tests the old right edge, to find whether the frame was visible before the zoom.
        if (right >= x) keepFrame();
    }
    setVisibleStartFrame(start);
    redisplay(waveform_);
}

// Takes the same route as a pinch on a lane, with the position measured in the note lane.
void VELKSpectrogramViewController::magnifyWithEvent(const ui::MagnifyEvent& event) {
    ui::View* note = lane(LaneKind::noteLane);
    if (!note) return;
    ui::Point p = note->convertPointFromView(event.locationInWindow, nullptr);
    postMagnify(note, sampleFromPoint(p.x), event.magnification);
}

// Turns a magnify notice from one of its own lanes into a new zoom around the frame under the
// pointer.
void VELKSpectrogramViewController::spectrogramChildViewDidMagnify(const Notification& notification) {
    ui::View* root = rootView_.data();
    if (!root || !notification.object) return;
    // The notice goes out to all song views, and a sender from another tree is ignored.
    if (!ui::viewTreeContains(*root, notification.object)) return;
    double delta = 0;
    // A missing or non-numeric factor counts as 1, which leaves the zoom unchanged.
    if (auto it = notification.userInfo.find("magnification"); it != notification.userInfo.end())
        delta = it->second.number().value_or(1) - 1;
    int64_t frame = 0;
    // Without a frame in the notice the current playback frame is used, and failing that frame 0.
    if (auto it = notification.userInfo.find("cursorFrame"); it != notification.userInfo.end() && it->second.integer())
        frame = *it->second.integer();
    else if (auto info = playbackInfoManager())
        frame = info->currentFrame();
    // The change is added to the level, which stays within 0 to 1: 0.95 with a factor of 1.1 ends
    // at 1.
    const double zoom = std::clamp(zoomLevel() + delta, 0.0, 1.0);
    setZoomLevelCenteredAtFrame(zoom, frame, true);
    // This zoom did not come from the binding, so the bound object has to be told of it. It is
    // held weakly and may be gone.
    if (auto observer = zoomObserver_.lock()) setValueForKeyPath(*observer, zoomObserverKeyPath_, AnyValue(zoom));
}

// Besides the standard binding it notes the object and the key path for "zoomLevel", so that a
// pinch can write its result back.
void VELKSpectrogramViewController::bind(const std::string& name, const std::shared_ptr<Observable>& object,
                                         const std::string& keyPath, const ui::BindingOptions& options) {
    Bindable::bind(name, object, keyPath, options);
    if (name == "zoomLevel") { // after the standard binding, which unbinds first
        zoomObserver_ = object;
        zoomObserverKeyPath_ = keyPath;
    }
}

// Forgets the target for "zoomLevel"; later pinches still zoom but write nothing back.
void VELKSpectrogramViewController::unbind(const std::string& name) {
    if (name == "zoomLevel") {
        zoomObserver_.reset();
        zoomObserverKeyPath_.clear();
    }
    Bindable::unbind(name);
}

void VELKSpectrogramViewController::observedValueChangedForBinding(const std::string& name, const AnyValue& value) {
    if (name != "zoomLevel") return;
    // NaN has to be refused before the clamp, which would let it through.
    if (auto z = value.number(); z && std::isfinite(*z)) setZoomLevel(std::clamp(*z, 0.0, 1.0));
}

// ---- Scrolling ----

void VELKSpectrogramViewController::reflectCurrentFrame(int64_t frame) {
    // Centres the frame by moving the playheads' scroll view; the synchronizer carries the move to
    // the other lanes. Half the width is rounded down to whole points: 801 gives 400.
    if (!playheadScroll_) return;
    const double x = pointFromSample(frame) - std::floor(0.5 * playheadScroll_->frame().width());
    playheadScroll_->scrollToPoint({x, playheadScroll_->documentVisibleRect().origin.y});
}

// Scrolls only when the range and the visible part share no frame. With 1000 to 5000 visible, a
// range from 4000 to 6000 stays put, while one that starts at 5000 is scrolled to, because the
// ends do not belong to the ranges.
void VELKSpectrogramViewController::reflectCurrentRange(OrvoEntryRange range) {
    const OrvoEntryRange visible = visibleFrameRange();
    const uint64_t lo = std::max(range.location, visible.location);
    const uint64_t hi = std::min(range.location + range.length, visible.location + visible.length);
    if (hi <= lo) reflectCurrentFrame(startFrameForRange(range));
    auto info = playbackInfoManager();
    auto control = playbackControl();
    if (!info || !control) return;
    const int64_t cursor = info->cursorFrame();
    // A cursor already inside the range stays where it is; one before it, or at its end or later,
    // goes to its start.
    if (cursor < static_cast<int64_t>(range.location) || cursor >= static_cast<int64_t>(range.location + range.length))
        control->seekToFrame(static_cast<int64_t>(range.location));
}

// Read from the playheads' scroll view, although setVisibleStartFrame moves the note lane's: the
// two are synchronized horizontally.
int64_t VELKSpectrogramViewController::visibleStartFrame() {
    return playheadScroll_ ? sampleFromPoint(playheadScroll_->documentVisibleRect().origin.x) : 0;
}

int64_t VELKSpectrogramViewController::visibleEndFrame() {
    if (!playheadScroll_) return 0;
    const ui::Rect r = playheadScroll_->documentVisibleRect();
    return sampleFromPoint(r.origin.x + r.width());
}

OrvoEntryRange VELKSpectrogramViewController::visibleFrameRange() {
    const int64_t start = visibleStartFrame();
    const int64_t end = visibleEndFrame();
    // The length is held at 0 before the conversion, since a negative difference would become a
    // huge unsigned number.
    return {static_cast<uint64_t>(start), static_cast<uint64_t>(std::max<int64_t>(end - start, 0))};
}

// Keeps the vertical position and sets the horizontal one alone.
void VELKSpectrogramViewController::setVisibleStartFrame(int64_t frame) {
    if (!noteScroll_) return;
    noteScroll_->scrollToPoint({pointFromSample(frame), noteScroll_->documentVisibleRect().origin.y});
}

// Finds the zoom at which the range fills the root view's width less a margin on both sides. With
// a skip length of 512, a usable width of 800 and a range of 819200 frames, the scale is 0.5.
double VELKSpectrogramViewController::zoomLevelToFitRange(OrvoEntryRange range) {
    auto spectrogram = geometry_.spectrogram();
    const double skip = spectrogram ? spectrogram->skipLength() : 0;
    const double width = (rootView_ ? rootView_->bounds().width() : 0) - 2 * kFitMargin;
    // In floating point: a range of length 0 fits at scale 1.
    double scale = range.length == 0 ? 1 : skip * width / static_cast<double>(range.length);
    // Written as a negation so that NaN ends up at 1 too, together with ranges short enough to fit
    // with room to spare.
    if (!(scale <= 1)) scale = 1;
    const double zoom = geometry_.zoomForZoomLevel(scale);
    // The scale can be 0 without a spectrogram, or negative when the view is narrower than its
    // margins, so a result that is NaN or below 0 becomes 0.
    return std::isnan(zoom) || zoom < 0 ? 0 : zoom;
}

// The margin is measured in points, so the result depends on the zoom in force; set the zoom first
// and ask afterwards.
int64_t VELKSpectrogramViewController::startFrameForRange(OrvoEntryRange range) {
    return sampleFromPoint(pointFromSample(static_cast<int64_t>(range.location)) - kFitMargin);
}

double VELKSpectrogramViewController::loopZoomLevel() {
    auto info = playbackInfoManager();
    return info ? zoomLevelToFitRange(info->loopRange()) : 0;
}

// Like startFrameForRange, on which it rests, it answers for the present zoom.
int64_t VELKSpectrogramViewController::loopVisibleStartFrame() {
    auto info = playbackInfoManager();
    return info ? startFrameForRange(info->loopRange()) : 0;
}

// Works as a switch: looped playback is stopped, and in any other state the selected region starts
// to loop. Without a selected region or a playback control nothing happens.
void VELKSpectrogramViewController::loopRegion() {
    OrvoRegionEntryPtr region = lane(LaneKind::regionBar)->selectedRegion();
    auto control = playbackControl();
    auto info = playbackInfoManager();
    if (!region || !control) return;
    if (info && info->isPlaying() && info->isLooping()) {
        control->setLoopEnabled(false);
        control->stopFilePlaying();
    } else {
        // Whatever is playing is stopped before the loop starts.
        control->stopFilePlaying();
        control->startFileLoopingInRange(region->range());
    }
}

void VELKSpectrogramViewController::stopLoopingRegion(const QObject* sender) {
    // Requests from other senders, and from a null one, are ignored.
    if (!dynamic_cast<const OrvoRegionView*>(sender)) return;
    auto control = playbackControl();
    if (!control) return;
    control->setLoopEnabled(false);
    control->stopFilePlaying();
}

} // namespace orvo::songview
