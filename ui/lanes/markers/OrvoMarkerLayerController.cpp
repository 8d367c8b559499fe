/*
 * Shows one marker list as small flags on a container layer and turns a press on a flag into a
 * click, a move or a removal. reloadFlags hands the list's frames to the entry layer code,
 * newLayerWithEntryValue builds a flag and a drawing delegate paints it. handleEvent records the
 * press in the Drag state and opens a DragSession whose handlers run follow on drag and periodic
 * events, then finish or cancel. The marker manager holds the list: an edit reads a copy, changes
 * it and writes it back. The Drag state lasts from the press until finish or cancel, which both
 * rely on it.
 */
#include "ui/lanes/markers/OrvoMarkerLayerController.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Precondition.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/drawing/Images.h"
#include "platform/ui/tracking/CursorZones.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace orvo::lanes {

// ------------------------------------------------------------------ drawing

namespace {

// The letter of one marker list, its text colour in parts from 0 to 255, and the alpha of the
// white shadow behind the letter.
struct MarkerKind {
    const char* letter;
    int red, green, blue;
    double shadowAlpha;
};
// Indexed by marker type, so the order must match the types the controllers report: 0 generic, 1
// chorus, 2 verse, 3 bridge.
constexpr MarkerKind kKinds[4] = {
    {"M", 63, 72, 84, 0.29}, {"C", 74, 51, 117, 0.24}, {"V", 29, 70, 104, 0.29}, {"B", 38, 87, 85, 0.29}};

const MarkerKind& kindOf(int type) {
    // Checked before the table is indexed: a type of 4 would read past its end.
    ORVO_PRECONDITION(type >= 0 && type < 4);
    return kKinds[type];
}

const QFont& letterFont() {
    // Looked up once and kept for the life of the program. Where the named face is missing, the
    // bold system font made italic stands in at the same size.
    static const QFont font = [] {
        if (auto f = ui::fontWithName("HelveticaNeue-BoldItalic", 10)) return *f;
        QFont f = ui::boldSystemFontOfSize(10);
        f.setItalic(true);
        return f;
    }();
    return font;
}

} // namespace

const MarkerDrawingDelegate& MarkerDrawingDelegate::genericMarkerDrawingDelegate() {
    // A function-local static, built on first use and never moved, so a flag's draw handler can
    // keep a plain pointer to it. The other three delegates work the same way.
    static const MarkerDrawingDelegate d("GenericMarkerN", "GenericMarkerP");
    return d;
}
const MarkerDrawingDelegate& MarkerDrawingDelegate::chorusMarkerDrawingDelegate() {
    static const MarkerDrawingDelegate d("ChorusMarkerN", "ChorusMarkerP");
    return d;
}
const MarkerDrawingDelegate& MarkerDrawingDelegate::verseMarkerDrawingDelegate() {
    static const MarkerDrawingDelegate d("VerseMarkerN", "VerseMarkerP");
    return d;
}
const MarkerDrawingDelegate& MarkerDrawingDelegate::bridgeMarkerDrawingDelegate() {
    static const MarkerDrawingDelegate d("BridgeMarkerN", "BridgeMarkerP");
    return d;
}

std::string MarkerDrawingDelegate::charForMarkerType(int type) { return kindOf(type).letter; }

ui::TextShadow MarkerDrawingDelegate::textShadowForMarkerType(int type) {
    return ui::TextShadow{{0, -1}, 1, ui::Color::white(1.0, kindOf(type).shadowAlpha)};
}

ui::TextAttributes MarkerDrawingDelegate::textAttributesForMarkerType(int type) {
    const MarkerKind& k = kindOf(type);
    ui::TextAttributes a;
    a.font = letterFont();
    // The table counts to 255 and the colour takes 0 to 1, so a red of 63 becomes about 0.247.
    a.color = ui::Color::rgb(k.red / 255.0, k.green / 255.0, k.blue / 255.0);
    a.shadow = textShadowForMarkerType(type);
    return a;
}

void MarkerDrawingDelegate::drawLayer(const MarkerLayer& layer, ui::GraphicsContext& ctx, ui::Rect b) const {
    const ui::ImageCatalog::NamedImage image = ui::ImageCatalog::named(layer.isPressed() ? pressedImage_ : image_);
    if (!image.isNull()) {
        const ui::Size s = image.size();
        // Both halves are floored so the picture lands on whole points when the bounds do. In
        // bounds 15 wide from x 0, a picture 11 wide starts at 7 - 5 = 2.
        const double x = std::floor(b.minX() + b.width() / 2) - std::floor(s.width / 2);
        ctx.drawImage(image.bitmap, ui::makeRect(x, b.maxY() - s.height, s.width, s.height));
    }
    // Clamped because the lookups below stop on a type outside 0 to 3.
    const int type = std::clamp(layer.markerType(), 0, 3);
    const std::string letter = charForMarkerType(type);
    const ui::TextAttributes attributes = textAttributesForMarkerType(type);
    const double width = ui::sizeOfText(letter, attributes).width;
    // A letter 8 points wide in a flag 15 wide starts floor(7 / 2) = 3 points from the left.
    ui::drawTextAtPoint(ctx, letter, {b.minX() + std::floor((b.width() - width) / 2), b.minY() + 4}, attributes);
}

// --------------------------------------------------------------- controller

struct OrvoMarkerLayerController::Drag {
    // A strong reference: the flag stays valid for the whole drag, even if a reload lets go of it
    // while its frame is out of the list.
    MarkerLayerPtr flag;
    ui::Point grab;               // the press inside the flag
    ui::Point start;              // the flag's frame origin at the press
    // The whole list, order included, so that cancel can put it back in one write.
    std::vector<int64_t> listAtPress;
    int64_t frameAtPress = 0;
    double pressTime = 0;
    // Empty until the first drag event, so periodic events cannot autoscroll before the pointer
    // has moved.
    std::optional<ui::Point> lastDrag; // view coordinates
    bool cursorPushed = false;
};

OrvoMarkerLayerController::OrvoMarkerLayerController(std::weak_ptr<songview::MusicViewportManager> viewport,
                                                     std::weak_ptr<ui::Layer> containerLayer)
    : OrvoEntryLayerController(std::move(viewport), std::move(containerLayer)) {}

OrvoMarkerLayerController::~OrvoMarkerLayerController() {
    // A controller destroyed in the middle of a drag takes its cursor off the shared stack, where
    // it would otherwise stay.
    if (drag_ && drag_->cursorPushed) ui::CursorStack::pop();
}

// ---- The list ----

std::vector<int64_t> OrvoMarkerLayerController::markerArray() const {
    auto manager = markerManager_.lock();
    // With the manager gone the list reads as empty, and setMarkerArray does nothing.
    return manager ? readMarkers(*manager) : std::vector<int64_t>{};
}

void OrvoMarkerLayerController::setMarkerArray(std::vector<int64_t> frames) {
    if (auto manager = markerManager_.lock()) writeMarkers(*manager, std::move(frames));
}

void OrvoMarkerLayerController::reloadFlags() {
    std::vector<EntryValue> values;
    for (int64_t frame : markerArray()) values.emplace_back(frame);
    updateLayersWithValuesInArray(values);
}

bool OrvoMarkerLayerController::containsMarkerLayerValue(const MarkerLayer& layer) const {
    const std::vector<int64_t> list = markerArray();
    return std::find(list.begin(), list.end(), layer.markerFrame()) != list.end();
}

MarkerLayerPtr OrvoMarkerLayerController::addMarkerLayerWithValue(int64_t frame) {
    std::vector<int64_t> list = markerArray();
    list.push_back(frame);
    setMarkerArray(std::move(list));
    // Looked up after the write, since the flag comes from a reload that follows the list's
    // change. The result is null when no flag holds the frame.
    return std::dynamic_pointer_cast<MarkerLayer>(layerWithEntryValue(EntryValue(frame)));
}

void OrvoMarkerLayerController::updateMarkerLayer(MarkerLayer& layer, int64_t frame) {
    const int64_t old = layer.markerFrame();
    // The old frame is read first, then the flag takes the new one, and the list is written last,
    // so code that reacts to the write finds flag and list in agreement. Moving the flag at 1000
    // to 1200 turns {500, 1000, 2000} into {500, 2000, 1200}: the list is not sorted here.
    layer.setEntryValue(EntryValue(frame));
    std::vector<int64_t> list = markerArray();
    std::erase(list, old);
    list.push_back(frame);
    setMarkerArray(std::move(list));
}

void OrvoMarkerLayerController::deleteMarkerLayer(MarkerLayer& layer) {
    std::vector<int64_t> list = markerArray();
    std::erase(list, layer.markerFrame());
    setMarkerArray(std::move(list));
}

// ---- Layers ----

ui::Point OrvoMarkerLayerController::positionForLayer(const EntryLayer& layer) {
    auto viewport = this->viewport();
    auto container = containerLayer();
    const int64_t frame = layer.entryValue().frame().value_or(0);
    const double x = viewport ? viewport->pointFromSample(frame) : 0;
    // The flag is 15 wide, so its left edge goes floor(7.5) = 7 points left of the frame's point:
    // a frame at x 100 gives 93.
    return {x - std::floor(MarkerDrawingDelegate::kDrawSize.width / 2), container ? container->bounds().minY() : 0};
}

ui::Size OrvoMarkerLayerController::sizeForLayer(const EntryLayer&) { return MarkerDrawingDelegate::kDrawSize; }

EntryLayerPtr OrvoMarkerLayerController::newLayerWithEntryValue(const EntryValue& value) {
    ORVO_PRECONDITION(value.frame().has_value());
    auto flag = std::make_shared<MarkerLayer>();
    flag->setEntryValue(value);
    flag->setMarkerType(markerType());
    // The handler captures the delegate, which outlives the flags, and not the flag, which would
    // then keep itself alive.
    const MarkerDrawingDelegate* drawing = &markerDrawingDelegate();
    flag->setDrawHandler([drawing](ui::Layer& l, ui::GraphicsContext& ctx) {
        drawing->drawLayer(static_cast<MarkerLayer&>(l), ctx, l.bounds());
    });
    flag->setImplicitAnimations(false);
    flag->setNeedsDisplay();
    addAnimationsToLayer(*flag);
    return flag;
}

// ---- Mouse ----

ui::Point OrvoMarkerLayerController::toContainer(ui::Point viewPoint) const {
    // Two steps: from the host view to the container's superlayer, then into the container.
    // Without a converter the point is taken as a superlayer point already.
    const ui::Point p = convertEventPoint ? convertEventPoint(viewPoint) : viewPoint;
    auto container = containerLayer();
    return container ? container->convertPointFromSuperlayer(p) : p;
}

double OrvoMarkerLayerController::lowerEdge() const {
    auto container = containerLayer();
    return container ? container->bounds().minY() : 0;
}

int64_t OrvoMarkerLayerController::frameAtFlagCentre(const MarkerLayer& layer) const {
    auto viewport = this->viewport();
    // Uses the flag's current place, so the flag has to be moved before its frame is asked for.
    const ui::Rect f = layer.frame();
    return viewport ? viewport->sampleFromPoint(std::ceil(f.minX() + f.width() / 2)) : 0;
}

void OrvoMarkerLayerController::setCursor(ui::CursorKind kind) {
    // Pops the drag's earlier cursor before pushing the next, so a drag has at most one entry on
    // the stack and a single pop at its end is enough. Needs a live drag_.
    if (drag_->cursorPushed) ui::CursorStack::pop();
    ui::CursorStack::push(kind);
    drag_->cursorPushed = true;
}

bool OrvoMarkerLayerController::handleEvent(const ui::TrackingEvent& press, ui::View&) {
    auto container = containerLayer();
    // A press during a running drag is declined: taking it would replace drag_ and session_ under
    // the handlers still using them.
    if (!container || (session_ && session_->isTracking())) return false;
    const ui::Point inSuper = convertEventPoint ? convertEventPoint(press.location) : press.location;
    // The hit test is given the superlayer's coordinates; the point is converted into the
    // container further down, for the grab offset.
    const ui::LayerPtr hit = container->hitTest(inSuper);
    auto flag = std::dynamic_pointer_cast<MarkerLayer>(hit);
    // Nothing, the container, or another list's flag: not ours.
    if (!flag || flag->markerType() != markerType()) return false;

    drag_ = std::make_unique<Drag>();
    drag_->flag = flag;
    const ui::Point p = container->convertPointFromSuperlayer(inSuper);
    drag_->start = flag->frame().origin;
    // The offset keeps the flag from jumping to the pointer: pressed at x 97 with its left edge at
    // 93, the flag stays 4 points behind the pointer.
    drag_->grab = {p.x - drag_->start.x, p.y - drag_->start.y};
    drag_->listAtPress = markerArray();
    drag_->frameAtPress = flag->markerFrame();
    drag_->pressTime = press.timestamp;
    flag->setPressed(true);
    flag->setNeedsDisplay();
    setCursor(ui::CursorKind::ClosedHand);

    ui::DragSession::Handler h;
    // Periodic events run follow while the pointer rests, so autoscrolling goes on and the flag's
    // frame keeps up with the scrolled view.
    h.began = [this](const ui::TrackingEvent&) { session_->startPeriodicEvents(0.125, 0.125); };
    h.dragged = [this](const ui::TrackingEvent& e) {
        drag_->lastDrag = e.location;
        follow(e);
    };
    h.periodic = [this](const ui::TrackingEvent& e) { follow(e); };
    h.ended = [this](const ui::TrackingEvent& e, ui::DragSession::Outcome) { finish(e); };
    h.cancelled = [this](const ui::TrackingEvent&) { cancel(); };
    session_ = std::make_unique<ui::DragSession>(std::move(h));
    return true;
}

void OrvoMarkerLayerController::follow(const ui::TrackingEvent& e) {
    if (!drag_) return;
    MarkerLayer& flag = *drag_->flag;
    const ui::Point p = toContainer(e.location);
    ui::Transaction transaction;
    // Without this the changes of opacity and frame could animate, and the flag would trail behind
    // the pointer.
    transaction.setDisableActions(true);
    ui::Rect f = flag.frame();
    // y grows upward, so a point on the edge or anywhere above it counts as inside the lane. There
    // the flag only slides sideways, at the height it had at the press.
    if (p.y >= lowerEdge()) {
        flag.setOpacity(1);
        f.origin = {p.x - drag_->grab.x, drag_->start.y};
        flag.setFrame(f);
        const int64_t frame = frameAtFlagCentre(flag);
        if (containsMarkerLayerValue(flag)) {
            updateMarkerLayer(flag, frame);
        } else {
            // Back above the lane after being dragged below it: the frame
            // returns to the list and the flag holds it again.
            flag.setEntryValue(EntryValue(frame));
            std::vector<int64_t> list = markerArray();
            list.push_back(frame);
            setMarkerArray(std::move(list));
        }
        setCursor(ui::CursorKind::ClosedHand);
    } else {
        flag.setOpacity(0.4);
        f.origin = {p.x - drag_->grab.x, p.y - drag_->grab.y};
        flag.setFrame(f);
        // The frame leaves the list on the first step below the edge. Later steps no longer find
        // it and write nothing.
        if (containsMarkerLayerValue(flag)) deleteMarkerLayer(flag);
        setCursor(ui::CursorKind::DisappearingItem);
    }
    // Uses the last drag's location, not the periodic event's, and converts it again because the
    // container may have scrolled since.
    if (drag_->lastDrag && autoscroll) autoscroll(toContainer(*drag_->lastDrag));
}

void OrvoMarkerLayerController::finish(const ui::TrackingEvent& e) {
    MarkerLayer& flag = *drag_->flag;
    flag.setPressed(false);
    flag.setNeedsDisplay();
    const ui::Point p = toContainer(e.location);
    if (p.y >= lowerEdge()) {
        const bool quick = ui::isClickDuration(e.timestamp - drag_->pressTime);
        // Less than one point of sideways travel counts as a click however long the press lasted:
        // from 93 to 93.6 is still, from 93 to 95 is a move unless the press was quick.
        const bool still = std::abs(flag.frame().minX() - drag_->start.x) < 1;
        if (quick || still) {
            const int64_t frame = flag.markerFrame();
            if (e.modifierFlags & ui::kShiftKeyMask) {
                // With Shift held the playhead is left alone, even when there is no loop manager
                // to extend.
                if (auto loop = loopManager_.lock()) loop->extendLoopToNewFrame(frame);
            } else if (auto control = playbackControl_.lock()) {
                control->setCurrentFrame(frame);
            }
        } else {
            updateMarkerLayer(flag, frameAtFlagCentre(flag));
        }
    } else {
        // The release can come below the edge without a drag step there, so the frame is removed
        // here too. If follow has already removed it, there is nothing left to erase.
        deleteMarkerLayer(flag);
        showPoof(p);
    }
    if (drag_->cursorPushed) ui::CursorStack::pop();
    // The flag reference points into the drag state, so the reset comes after its last use.
    drag_.reset();
    // The session is inside its own call, and the host's feeder may still
    // hold it: it stays until the next press replaces it.
    session_->stopPeriodicEvents();
}

void OrvoMarkerLayerController::cancel() {
    MarkerLayer& flag = *drag_->flag;
    flag.setPressed(false);
    flag.setNeedsDisplay();
    {
        ui::Transaction transaction;
        transaction.setDisableActions(true);
        // Takes back the dimming and the place that a step below the edge may have left.
        flag.setOpacity(1);
        ui::Rect f = flag.frame();
        f.origin = drag_->start;
        flag.setFrame(f);
    }
    // The list as it was at the press.
    flag.setEntryValue(EntryValue(drag_->frameAtPress));
    // Skipped when the list already matches, so a cancel does not write a change that is none.
    if (markerArray() != drag_->listAtPress) setMarkerArray(drag_->listAtPress);
    if (drag_->cursorPushed) ui::CursorStack::pop();
    drag_.reset();
    session_->stopPeriodicEvents();
}

void OrvoMarkerLayerController::showPoof(ui::Point at) {
    auto container = containerLayer();
    if (!container) return;
    lastPoof_ = at;
    // A puff that fades where the flag was let go.
    auto puff = ui::Layer::layer();
    // A square of 16 points around the drop: at (100, 40) it starts at (92, 32), and the corner
    // radius of 8 makes it a circle.
    puff->setFrame(ui::makeRect(at.x - 8, at.y - 8, 16, 16));
    puff->setCornerRadius(8);
    puff->setBackgroundColor(ui::Color::white(0.55, 0.6));
    // The layer's own opacity is 0 and the fade from 0.9 runs over it, so the puff does not flash
    // up again when the animation ends.
    puff->setOpacity(0);
    puff->addAnimation(ui::Animation::basic("opacity", 0.9, 0.0, 0.3), "poof");
    container->addSublayer(puff);
    std::weak_ptr<ui::Layer> weak = puff;
    // Runs 50 ms after the end of the 0.3 second fade. The weak pointer lets the puff go earlier,
    // along with its container.
    mainQueue().asyncAfter(std::chrono::milliseconds(350), [weak] {
        if (auto l = weak.lock()) l->removeFromSuperlayer();
    });
}

} // namespace orvo::lanes
