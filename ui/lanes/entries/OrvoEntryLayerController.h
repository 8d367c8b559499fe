// OrvoEntryLayerController: the base of the lane controllers that show a
// collection of timeline values (note entries, marker frames) as one layer
// each inside a container layer of a lane view. It keeps the layer list in
// step with the current values by a set difference (values compare by
// equality: entries by event id, frames by value), places every layer from
// the song geometry, redraws them on demand and can give a new layer the
// lanes' bounce. What a value looks like, where it sits and how it reacts
// to the mouse is up to the subclasses (pure virtual operations).
//
// Threads: main thread only. Ownership: the lane view owns the controller;
// the geometry and the container layer are held weakly, the entry layers
// strongly (also as sublayers of the container).
#pragma once

#include "model/OrvoUserEntry.h"
#include "platform/ui/layers/Layer.h"
#include "ui/songview/MusicViewportManager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace orvo::ui {
class View;
struct TrackingEvent;
} // namespace orvo::ui

namespace orvo::lanes {

// A displayed value: an annotation entry (equal by event id) or a frame
// number (equal by value). The default value is empty.
class EntryValue {
public:
    EntryValue() = default;
    EntryValue(OrvoUserEntryPtr entry) : value_(std::move(entry)) {}
    EntryValue(int64_t frame) : value_(frame) {}

    bool empty() const;
    // The entry, or null for a frame or an empty value.
    OrvoUserEntryPtr entry() const;
    // The same without taking a reference (valid while this value lives).
    const OrvoUserEntry* entryPointer() const;
    template <class T> std::shared_ptr<T> entryAs() const { return std::dynamic_pointer_cast<T>(entry()); }
    std::optional<int64_t> frame() const;
    // True when both hold the very same object (or the same frame).
    bool isIdenticalTo(const EntryValue& other) const { return value_ == other.value_; }

    bool operator==(const EntryValue& other) const;
    std::size_t hash() const;

private:
    std::variant<std::monostate, OrvoUserEntryPtr, int64_t> value_;
};

struct EntryValueHash {
    std::size_t operator()(const EntryValue& v) const { return v.hash(); }
};

// A layer that shows one value (the "com_velk_orvo_entryValue" of the
// lanes: kept as a member).
class EntryLayer : public ui::Layer {
public:
    const EntryValue& entryValue() const { return entryValue_; }
    void setEntryValue(EntryValue value) { entryValue_ = std::move(value); }

private:
    EntryValue entryValue_;
};
using EntryLayerPtr = std::shared_ptr<EntryLayer>;

class OrvoEntryLayerController {
public:
    OrvoEntryLayerController(std::weak_ptr<songview::MusicViewportManager> viewport,
                             std::weak_ptr<ui::Layer> containerLayer);
    virtual ~OrvoEntryLayerController();
    OrvoEntryLayerController(const OrvoEntryLayerController&) = delete;
    OrvoEntryLayerController& operator=(const OrvoEntryLayerController&) = delete;

    std::shared_ptr<songview::MusicViewportManager> viewport() const { return viewport_.lock(); }
    std::shared_ptr<ui::Layer> containerLayer() const { return container_.lock(); }
    // One layer per displayed value, in the order they were made.
    const std::vector<EntryLayerPtr>& layers() const { return layers_; }

    // Brings the layers in step with `values` in one transaction: layers
    // whose value is gone leave the container and the list, new values get
    // a new layer (marked for display, appended), every layer is placed
    // again, and a listed layer that left the container returns to it. A
    // layer whose value still has an equal member keeps its own stored
    // value object. Equal values given twice make one layer.
    void updateLayersWithValuesInArray(const std::vector<EntryValue>& values);
    // Frame of every layer from positionForLayer / sizeForLayer.
    virtual void updatePositions();
    void setLayersNeedDisplay();
    std::vector<ui::Rect> layerFrames() const;
    // The first layer whose value equals `value`, or null.
    EntryLayerPtr layerWithEntryValue(const EntryValue& value) const;
    // The lanes' bounce (ui::addBounceAnimations with the standard user
    // defaults); returns whether it was added.
    bool addAnimationsToLayer(ui::Layer& layer);

    // ---- For subclasses ----
    // A press in the lane (`press.location` in the view's coordinates);
    // true when consumed.
    virtual bool handleEvent(const ui::TrackingEvent& press, ui::View& view) = 0;
    // The origin (not the centre) of the layer's frame in container
    // coordinates.
    virtual ui::Point positionForLayer(const EntryLayer& layer) = 0;
    virtual ui::Size sizeForLayer(const EntryLayer& layer) = 0;
    // A new, configured layer already storing `value`.
    virtual EntryLayerPtr newLayerWithEntryValue(const EntryValue& value) = 0;

protected:
    // For interactive creation and removal by subclasses.
    void appendLayer(const EntryLayerPtr& layer);
    void removeLayer(const EntryLayerPtr& layer);
    // Places one layer from positionForLayer / sizeForLayer.
    void placeLayer(EntryLayer& layer);
    // Removes every layer of this controller from the container and the list
    // (a controller being replaced takes its bars with it).
    void removeAllLayers();

private:
    std::weak_ptr<songview::MusicViewportManager> viewport_;
    std::weak_ptr<ui::Layer> container_;
    std::vector<EntryLayerPtr> layers_;
};

} // namespace orvo::lanes
