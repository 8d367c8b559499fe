/*
 * Holds the values a lane can show and keeps a list of layers, one per distinct value, in step
 * with them. An update works as a set difference by value equality: stale layers leave, new ones
 * are made through the subclass, the listed layers are placed, and those outside the container are
 * attached. Equality and hash of EntryValue drive that difference, so the two must agree.
 * Appending or removing a single layer bypasses it, and the next update reconciles the list with
 * the values it is given.
 */
#include "ui/lanes/entries/OrvoEntryLayerController.h"

#include "platform/foundation/UserDefaults.h"

#include <unordered_set>

namespace orvo::lanes {

// ---- EntryValue ----

bool EntryValue::empty() const { return std::holds_alternative<std::monostate>(value_); }

OrvoUserEntryPtr EntryValue::entry() const {
    if (auto p = std::get_if<OrvoUserEntryPtr>(&value_)) return *p;
    return nullptr;
}

const OrvoUserEntry* EntryValue::entryPointer() const {
    if (auto p = std::get_if<OrvoUserEntryPtr>(&value_)) return p->get();
    return nullptr;
}

std::optional<int64_t> EntryValue::frame() const {
    if (auto p = std::get_if<int64_t>(&value_)) return *p;
    return std::nullopt;
}

// Values of different kinds are unequal, so an empty value does not equal a null entry. Entries
// are compared by isEqual rather than by address, so another object for the same entry still
// matches the layer already made.
bool EntryValue::operator==(const EntryValue& other) const {
    if (value_.index() != other.value_.index()) return false;
    if (auto a = std::get_if<OrvoUserEntryPtr>(&value_)) {
        const auto& b = std::get<OrvoUserEntryPtr>(other.value_);
        // isEqual needs an object on both sides; if either is null the pointers are compared,
        // which makes two nulls equal.
        if (!*a || !b) return *a == b;
        return (*a)->isEqual(*b);
    }
    return value_ == other.value_;
}

// Equal values must hash equally, or the sets below miss matches, so an entry's hash has to agree
// with isEqual. A null entry and an empty value both give 0, a harmless collision because
// operator== tells them apart.
std::size_t EntryValue::hash() const {
    if (auto a = std::get_if<OrvoUserEntryPtr>(&value_)) return *a ? (*a)->hash() : 0;
    if (auto f = std::get_if<int64_t>(&value_)) return std::hash<int64_t>{}(*f) ^ 0x9e3779b97f4a7c15ull;
    return 0;
}

// ---- Controller ----

OrvoEntryLayerController::OrvoEntryLayerController(std::weak_ptr<songview::MusicViewportManager> viewport,
                                                   std::weak_ptr<ui::Layer> containerLayer)
    : viewport_(std::move(viewport)), container_(std::move(containerLayer)) {}

OrvoEntryLayerController::~OrvoEntryLayerController() = default;

namespace {
// Sets of values by address: no copies (and no reference counting) of the
// values looked at.
struct ValueAddressHash {
    std::size_t operator()(const EntryValue* v) const { return v->hash(); }
};
struct ValueAddressEqual {
    bool operator()(const EntryValue* a, const EntryValue* b) const { return *a == *b; }
};
using ValueSet = std::unordered_set<const EntryValue*, ValueAddressHash, ValueAddressEqual>;
} // namespace

// Example: with layers for 10 and 20 and the values 20, 30, 30, the layer of 10 goes, that of 20
// stays and one layer for 30 is appended.
void OrvoEntryLayerController::updateLayersWithValuesInArray(const std::vector<EntryValue>& values) {
    ui::Transaction transaction;
    ValueSet wanted(values.size() * 2);
    for (const EntryValue& v : values) wanted.insert(&v);
    // The first layer of each wanted value stays; the others are stale (the
    // list never holds two equal values after an update).
    ValueSet shown(layers_.size() * 2);
    std::vector<EntryLayerPtr> stale;
    for (const auto& layer : layers_) {
        const EntryValue* v = &layer->entryValue();
        // An unwanted value skips the insert and a duplicate fails it, so shown holds addresses
        // only from layers that stay.
        if (!wanted.contains(v) || !shown.insert(v).second) stale.push_back(layer);
    }
    if (!stale.empty()) {
        // The raw pointers stay valid through the erase because stale still owns the layers.
        std::unordered_set<EntryLayer*> gone;
        for (const auto& layer : stale) {
            layer->removeFromSuperlayer();
            gone.insert(layer.get());
        }
        std::erase_if(layers_, [&](const EntryLayerPtr& l) { return gone.contains(l.get()); });
    }
    std::vector<EntryLayerPtr> fresh;
    for (const EntryValue& v : values) {
        if (!shown.insert(&v).second) continue; // shown already, or given twice
        EntryLayerPtr layer = newLayerWithEntryValue(v);
        // After a null result the value remains in shown, so an equal one later in the array is
        // not tried again.
        if (!layer) continue;
        layer->setNeedsDisplay();
        layers_.push_back(std::move(layer));
    }
    // Placing comes before attaching, so a new layer already has its frame when it enters the
    // container.
    updatePositions();
    if (auto container = container_.lock())
        for (const auto& layer : layers_)
            if (layer->superlayer() != container.get()) container->addSublayer(layer);
}

void OrvoEntryLayerController::placeLayer(EntryLayer& layer) {
    const ui::Point origin = positionForLayer(layer);
    const ui::Size size = sizeForLayer(layer);
    layer.setFrame(ui::Rect{origin, size});
}

void OrvoEntryLayerController::updatePositions() {
    for (const auto& layer : layers_) placeLayer(*layer);
}

void OrvoEntryLayerController::setLayersNeedDisplay() {
    for (const auto& layer : layers_) layer->setNeedsDisplay();
}

std::vector<ui::Rect> OrvoEntryLayerController::layerFrames() const {
    std::vector<ui::Rect> frames;
    frames.reserve(layers_.size());
    for (const auto& layer : layers_) frames.push_back(layer->frame());
    return frames;
}

EntryLayerPtr OrvoEntryLayerController::layerWithEntryValue(const EntryValue& value) const {
    for (const auto& layer : layers_)
        if (layer->entryValue() == value) return layer;
    return nullptr;
}

bool OrvoEntryLayerController::addAnimationsToLayer(ui::Layer& layer) {
    return ui::addBounceAnimations(layer, *UserDefaults::standardUserDefaults());
}

// Neither looks for an equal value nor sets a frame; placing the layer is left to the caller.
void OrvoEntryLayerController::appendLayer(const EntryLayerPtr& layer) {
    layers_.push_back(layer);
    if (auto container = container_.lock()) container->addSublayer(layer);
}

void OrvoEntryLayerController::removeLayer(const EntryLayerPtr& layer) {
    layer->removeFromSuperlayer();
    std::erase(layers_, layer);
}

void OrvoEntryLayerController::removeAllLayers() {
    ui::Transaction transaction;
    transaction.setDisableActions(true);
    // The container holds the layers as sublayers too, so clearing the list alone would leave them
    // showing.
    for (const auto& layer : layers_) layer->removeFromSuperlayer();
    layers_.clear();
}

} // namespace orvo::lanes
