/*
 * Shows four kinds of marker flags in one lane, with one layer controller per kind, all drawing
 * into the same backing layer. Bound values arrive by name, are stored and are passed on to the
 * controllers, which exist only once a viewport has been bound. Scale, layout and frame changes
 * place the flags again, while a changed marker list reloads just its own controller. A left press
 * is offered to the controllers in turn, and the drag session of the one that takes it is then
 * driven by a feeder.
 */
#include "ui/lanes/markers/OrvoMarkerFlagsLane.h"

#include "platform/ui/responder/Events.h"
#include "platform/ui/scroll/ScrollView.h"
#include "platform/ui/tracking/Clock.h"
#include "ui/songview/LaneSupport.h"

#include <QMouseEvent>

#include <algorithm>

namespace orvo::lanes {

namespace {
// The position in this table is the marker type and must match the order in which makeControllers
// adds the controllers: "verseMarkers" is 2, so it reloads the third one, the verse controller.
constexpr const char* kListNames[4] = {"genericMarkers", "chorusMarkers", "verseMarkers", "bridgeMarkers"};
} // namespace

OrvoMarkerFlagsLane::OrvoMarkerFlagsLane(ui::View* superview) : SongViewLane(ui::Rect{}, superview) {
    backing_ = ui::Layer::layer();
    setLayer(backing_);
}

OrvoMarkerFlagsLane::~OrvoMarkerFlagsLane() {
    // The scale observer captures this and the feeder was built on a controller's session, so both
    // are dropped explicitly before the bindings and the members go.
    scaleToken_.remove();
    feeder_.reset();
    unbindAll();
}

std::set<std::string> OrvoMarkerFlagsLane::exposedBindings() const {
    return songview::SongViewLaneFactory::bindingNames(songview::LaneKind::markerContainer);
}

void OrvoMarkerFlagsLane::observedValueChangedForBinding(const std::string& name, const AnyValue& value) {
    using songview::roleFromValue;
    if (name == "musicViewportManager") {
        auto viewport = roleFromValue<songview::MusicViewportManager>(value);
        viewport_ = viewport;
        scaleToken_ = songview::observeViewportScale(viewport, [this] { placeFlags(); });
        // Controllers receive the viewport in their constructor, so a new viewport means building
        // them anew.
        makeControllers();
    } else if (name == "markerManager") {
        // The role is stored as well as passed on, because makeControllers hands the stored roles
        // to new controllers; bindings can therefore arrive in any order.
        markers_ = roleFromValue<OrvoMarkerManager>(value);
        for (auto& c : controllers_) c->setMarkerManager(markers_);
        for (int type = 0; type < 4; ++type) reload(type);
    } else if (name == "loopManager") {
        loop_ = roleFromValue<OrvoLoopManager>(value);
        for (auto& c : controllers_) c->setLoopManager(loop_);
    } else if (name == "playbackInfoManager") {
        // One bound object is asked for both roles.
        playbackInfo_ = roleFromValue<PlaybackInfoManager>(value);
        playbackControl_ = roleFromValue<PlaybackControl>(value);
        for (auto& c : controllers_) {
            c->setPlaybackInfoManager(playbackInfo_);
            c->setPlaybackControl(playbackControl_);
        }
    } else {
        for (int type = 0; type < 4; ++type)
            if (name == kListNames[type]) return reload(type);
    }
}

void OrvoMarkerFlagsLane::makeControllers() {
    // The feeder goes first, since it refers to a session obtained from one of the controllers
    // destroyed below.
    feeder_.reset();
    // An empty list makes every layer stale and so takes it out of backing_, which outlives the
    // controllers and would otherwise keep showing the old flags.
    for (auto& c : controllers_) c->updateLayersWithValuesInArray({});
    controllers_.clear();
    auto viewport = viewport_.lock();
    if (!viewport) return;
    controllers_.push_back(std::make_unique<OrvoGenericMarkerLayerController>(viewport_, backing_));
    controllers_.push_back(std::make_unique<OrvoChorusMarkerLayerController>(viewport_, backing_));
    controllers_.push_back(std::make_unique<OrvoVerseMarkerLayerController>(viewport_, backing_));
    controllers_.push_back(std::make_unique<OrvoBridgeMarkerLayerController>(viewport_, backing_));
    for (auto& c : controllers_) {
        c->setMarkerManager(markers_);
        c->setLoopManager(loop_);
        c->setPlaybackInfoManager(playbackInfo_);
        c->setPlaybackControl(playbackControl_);
        c->convertEventPoint = [this](ui::Point p) { return toDocument(p); };
        // The parent is looked up at each call, and nothing scrolls when it is not a ScrollView.
        c->autoscroll = [this](ui::Point p) {
            if (auto* scroll = dynamic_cast<ui::ScrollView*>(parentWidget())) scroll->autoscroll(p);
        };
    }
    for (int type = 0; type < 4; ++type) reload(type);
}

void OrvoMarkerFlagsLane::reload(int type) {
    // Also covers the time before a viewport is bound, when there are no controllers and every
    // type is out of range.
    if (type < 0 || type >= int(controllers_.size())) return;
    ui::Transaction transaction;
    transaction.setDisableActions(true);
    controllers_[std::size_t(type)]->reloadFlags();
}

std::vector<int64_t> OrvoMarkerFlagsLane::shownFrames(int type) const {
    std::vector<int64_t> frames;
    if (type < 0 || type >= int(controllers_.size())) return frames;
    for (const auto& layer : controllers_[std::size_t(type)]->layers())
        if (layer->superlayer()) frames.push_back(layer->entryValue().frame().value_or(0));
    // Layers are listed in the order they were made, so the frames need sorting.
    std::sort(frames.begin(), frames.end());
    return frames;
}

void OrvoMarkerFlagsLane::placeFlags() {
    auto viewport = viewport_.lock();
    if (!viewport) return;
    ui::Transaction transaction;
    transaction.setDisableActions(true);
    for (auto& c : controllers_) c->updatePositions();
}

void OrvoMarkerFlagsLane::setNeedsLayout() { placeFlags(); }

void OrvoMarkerFlagsLane::redisplay() {
    // Flags are placed before the base class redraws, so the redraw sees their current frames.
    placeFlags();
    SongViewLane::redisplay();
}

void OrvoMarkerFlagsLane::frameDidChange() { placeFlags(); }

// Adds the origin of the visible bounds: with bounds starting at x = 300, a widget point at x = 25
// becomes 325.
ui::Point OrvoMarkerFlagsLane::toDocument(ui::Point widgetPoint) const {
    const ui::Rect b = bounds();
    return {widgetPoint.x + b.minX(), widgetPoint.y + b.minY()};
}

// The first controller that consumes the press wins and later ones are not asked, so the order of
// types decides where flags overlap.
ui::DragSession* OrvoMarkerFlagsLane::pressAt(const ui::TrackingEvent& press) {
    for (auto& c : controllers_)
        if (c->handleEvent(press, *this)) return c->session();
    return nullptr;
}

void OrvoMarkerFlagsLane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return SongViewLane::mousePressEvent(event);
    ui::TrackingEvent press;
    press.type = ui::TrackingEvent::Type::MouseDown;
    // Qt measures y downwards from the top and the press location is measured upwards from the
    // bottom: in a lane 20 high, y = 5 becomes 15.
    press.location = {event->position().x(), height() - event->position().y()};
    press.modifierFlags = ui::modifierFlagsFromQt(event->modifiers());
    press.timestamp = ui::currentTimeInSeconds();
    // Any earlier feeder is released before the controllers handle the new press and possibly
    // change the session it refers to.
    feeder_.reset();
    ui::DragSession* session = pressAt(press);
    // Without a session the press is left to the base class, and no feeder is created.
    if (!session) return SongViewLane::mousePressEvent(event);
    event->accept();
    feeder_ = std::make_unique<ui::QtDragFeeder>(*session, this);
    feeder_->begin(press);
}

} // namespace orvo::lanes
