// The layer-drawn marker flags: the document's four marker lists (generic,
// chorus, verse and bridge markers, plain frame numbers) as small flags
// along the lower edge of a container layer, one controller per list over
// the same container. A host view offers each press to the controllers
// until one takes it (a flag of another list is declined). A quick click
// moves the playhead to the flag's frame, Shift-click extends the loop to
// it; a drag moves the flag (the list follows on every step); dropping it
// below the lane removes its frame, with a short fade at the pointer.
// Escape puts the flag back and the list as it was at the press. Every list
// change is written back to the marker manager as a whole new array.
//
// MarkerDrawingDelegate draws a flag: its picture (normal or pressed),
// top-aligned, and the list's letter over it.
//
// The song view's marker flags lane (OrvoMarkerFlagsLane) hosts them; the
// pins of the storage's marker entries are OrvoMarkerViewController's.
//
// Threads: main thread only. Ownership: the host view owns its
// controllers; the marker manager, playback roles and loop manager (the
// document) are held weakly; a controller's flags are its entry layers.
#pragma once

#include "ui/roles/MarkerRoles.h"
#include "platform/ui/drawing/Text.h"
#include "platform/ui/tracking/CursorZones.h"
#include "platform/ui/tracking/DragSession.h"
#include "ui/lanes/entries/OrvoEntryLayerController.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo::lanes {

// A flag: its frame is the entry value; the list's marker type and whether
// it is held down are kept with it.
class MarkerLayer final : public EntryLayer {
public:
    int markerType() const { return markerType_; }
    void setMarkerType(int type) { markerType_ = type; }
    bool isPressed() const { return pressed_; }
    void setPressed(bool pressed) { pressed_ = pressed; }
    int64_t markerFrame() const { return entryValue().frame().value_or(0); }

private:
    int markerType_ = 0;
    bool pressed_ = false;
};
using MarkerLayerPtr = std::shared_ptr<MarkerLayer>;

class MarkerDrawingDelegate {
public:
    static constexpr ui::Size kDrawSize{15, 18};

    static const MarkerDrawingDelegate& genericMarkerDrawingDelegate();
    static const MarkerDrawingDelegate& chorusMarkerDrawingDelegate();
    static const MarkerDrawingDelegate& verseMarkerDrawingDelegate();
    static const MarkerDrawingDelegate& bridgeMarkerDrawingDelegate();
    MarkerDrawingDelegate(std::string image, std::string pressedImage)
        : image_(std::move(image)), pressedImage_(std::move(pressedImage)) {}

    // Types 0 to 3 (a precondition).
    static std::string charForMarkerType(int type);
    static ui::TextAttributes textAttributesForMarkerType(int type);
    static ui::TextShadow textShadowForMarkerType(int type);
    // The flag in `bounds` (y up): picture top-aligned, letter 4 points above
    // the bottom.
    void drawLayer(const MarkerLayer& layer, ui::GraphicsContext& ctx, ui::Rect bounds) const;

private:
    std::string image_, pressedImage_;
};

class OrvoMarkerLayerController : public OrvoEntryLayerController {
public:
    OrvoMarkerLayerController(std::weak_ptr<songview::MusicViewportManager> viewport,
                              std::weak_ptr<ui::Layer> containerLayer);
    ~OrvoMarkerLayerController() override;

    void setMarkerManager(std::weak_ptr<OrvoMarkerManager> m) { markerManager_ = std::move(m); }
    void setPlaybackInfoManager(std::weak_ptr<PlaybackInfoManager> i) { playbackInfo_ = std::move(i); }
    void setPlaybackControl(std::weak_ptr<PlaybackControl> c) { playbackControl_ = std::move(c); }
    void setLoopManager(std::weak_ptr<OrvoLoopManager> l) { loopManager_ = std::move(l); }
    // Press points from the host view's coordinates into the container's
    // superlayer's (identity when unset); autoscroll with the last drag
    // (container coordinates).
    std::function<ui::Point(ui::Point)> convertEventPoint;
    std::function<void(ui::Point)> autoscroll;

    // ---- The list ----
    virtual int markerType() const = 0;
    virtual const MarkerDrawingDelegate& markerDrawingDelegate() const = 0;
    std::vector<int64_t> markerArray() const;
    void setMarkerArray(std::vector<int64_t> frames);
    // Shows the list as flags.
    void reloadFlags();
    bool containsMarkerLayerValue(const MarkerLayer& layer) const;
    // Appends `frame`; the flag holding it, if any.
    MarkerLayerPtr addMarkerLayerWithValue(int64_t frame);
    // The flag takes `frame`; every occurrence of its old frame leaves the
    // list and the new one is appended.
    void updateMarkerLayer(MarkerLayer& layer, int64_t frame);
    // Every occurrence of the flag's frame leaves the list (the flag stays
    // until the next reload).
    void deleteMarkerLayer(MarkerLayer& layer);

    // ---- OrvoEntryLayerController ----
    ui::Point positionForLayer(const EntryLayer& layer) override;
    ui::Size sizeForLayer(const EntryLayer& layer) override;
    EntryLayerPtr newLayerWithEntryValue(const EntryValue& value) override;
    // Takes a press on one of its own flags; the session to feed (starting
    // with the press) is then session(). A finished session stays until the
    // next press replaces it (a host's feeder may still hold it).
    bool handleEvent(const ui::TrackingEvent& press, ui::View& view) override;
    ui::DragSession* session() const { return session_.get(); }
    // The last fade shown where a flag was dropped (tests).
    const std::optional<ui::Point>& lastPoofLocation() const { return lastPoof_; }

protected:
    virtual std::vector<int64_t> readMarkers(OrvoMarkerManager& manager) const = 0;
    virtual void writeMarkers(OrvoMarkerManager& manager, std::vector<int64_t> frames) const = 0;

private:
    struct Drag;
    ui::Point toContainer(ui::Point viewPoint) const;
    double lowerEdge() const;
    int64_t frameAtFlagCentre(const MarkerLayer& layer) const;
    void follow(const ui::TrackingEvent& e);
    void finish(const ui::TrackingEvent& e);
    void cancel();
    void showPoof(ui::Point at);
    void setCursor(ui::CursorKind kind);

    std::weak_ptr<OrvoMarkerManager> markerManager_;
    std::weak_ptr<PlaybackInfoManager> playbackInfo_;
    std::weak_ptr<PlaybackControl> playbackControl_;
    std::weak_ptr<OrvoLoopManager> loopManager_;
    std::unique_ptr<ui::DragSession> session_;
    std::unique_ptr<Drag> drag_;
    std::optional<ui::Point> lastPoof_;
};

// The four lists.
#define ORVO_MARKER_LAYER_CONTROLLER(Name, type, list, Setter, delegateName)                                  \
    class Name final : public OrvoMarkerLayerController {                                                  \
    public:                                                                                                \
        using OrvoMarkerLayerController::OrvoMarkerLayerController;                                        \
        int markerType() const override { return type; }                                                   \
        const MarkerDrawingDelegate& markerDrawingDelegate() const override {                              \
            return MarkerDrawingDelegate::delegateName();                                                   \
        }                                                                                                  \
                                                                                                           \
    protected:                                                                                             \
        std::vector<int64_t> readMarkers(OrvoMarkerManager& m) const override { return m.list(); }          \
        void writeMarkers(OrvoMarkerManager& m, std::vector<int64_t> f) const override { m.Setter(std::move(f)); } \
    };
ORVO_MARKER_LAYER_CONTROLLER(OrvoGenericMarkerLayerController, 0, genericMarkers, setGenericMarkers,
                             genericMarkerDrawingDelegate)
ORVO_MARKER_LAYER_CONTROLLER(OrvoChorusMarkerLayerController, 1, chorusMarkers, setChorusMarkers,
                             chorusMarkerDrawingDelegate)
ORVO_MARKER_LAYER_CONTROLLER(OrvoVerseMarkerLayerController, 2, verseMarkers, setVerseMarkers,
                             verseMarkerDrawingDelegate)
ORVO_MARKER_LAYER_CONTROLLER(OrvoBridgeMarkerLayerController, 3, bridgeMarkers, setBridgeMarkers,
                             bridgeMarkerDrawingDelegate)
#undef ORVO_MARKER_LAYER_CONTROLLER

} // namespace orvo::lanes
