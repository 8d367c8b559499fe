// The marker flags lane: the song view's strip under the ruler that shows
// the document's four marker lists (generic, chorus, verse and bridge
// markers) as flags along its lower edge, one OrvoMarkerLayerController per
// list over the lane's one layer tree. A press goes to each controller in
// turn until one takes it (a flag of its own list); the drag it starts is
// fed from the live widget. The flags follow every change of a list and
// move with every change of the song's scale (zoom, a resize of the lanes).
//
// Bindings (the song view's names for the marker container):
// "musicViewportManager", "genericMarkers", "chorusMarkers", "verseMarkers",
// "bridgeMarkers", "markerManager", "loopManager" (the document),
// "playbackInfoManager" (the playback controller, which also moves the
// playhead to a clicked flag).
//
// Threads: main thread only. Ownership: the widget tree owns the lane; the
// lane owns its controllers; every role is held weakly.
#pragma once

#include "platform/ui/tracking/DragSession.h"
#include "ui/lanes/markers/OrvoMarkerLayerController.h"
#include "ui/songview/SongViewLanes.h"

#include <memory>
#include <vector>

namespace orvo::lanes {

class OrvoMarkerFlagsLane final : public songview::SongViewLane {
public:
    explicit OrvoMarkerFlagsLane(ui::View* superview = nullptr);
    ~OrvoMarkerFlagsLane() override;

    std::set<std::string> exposedBindings() const override;
    // Generic, chorus, verse and bridge, in that order (empty before the
    // viewport is bound).
    const std::vector<std::unique_ptr<OrvoMarkerLayerController>>& controllers() const { return controllers_; }
    // The frames of the flags shown for a list (0 to 3), left to right.
    std::vector<int64_t> shownFrames(int markerType) const;
    // A press at `location` (y-up, this widget's coordinates): the drag
    // session of the controller that took it, or null.
    ui::DragSession* pressAt(const ui::TrackingEvent& press);

    void setNeedsLayout() override;
    void redisplay() override;

protected:
    void observedValueChangedForBinding(const std::string& name, const AnyValue& value) override;
    void frameDidChange() override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void makeControllers();
    void reload(int markerType);
    void placeFlags();
    ui::Point toDocument(ui::Point widgetPoint) const;

    ui::LayerPtr backing_;
    std::weak_ptr<songview::MusicViewportManager> viewport_;
    std::weak_ptr<OrvoMarkerManager> markers_;
    std::weak_ptr<OrvoLoopManager> loop_;
    std::weak_ptr<PlaybackInfoManager> playbackInfo_;
    std::weak_ptr<PlaybackControl> playbackControl_;
    std::vector<std::unique_ptr<OrvoMarkerLayerController>> controllers_;
    std::unique_ptr<ui::QtDragFeeder> feeder_;
    ObservationToken scaleToken_; // the flags move with the song's scale
};

} // namespace orvo::lanes
