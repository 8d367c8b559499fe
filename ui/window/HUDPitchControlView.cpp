/*
 * Keeps one number, the transposition in semitones, and derives the slot, ticks, knob, value text
 * and bubble from it. Mouse and wheel input is turned into y-up points, converted to a value and
 * sent through setPitchAdjustment, which updates the bubble, schedules a redraw, reports "dirty"
 * and tells the observer. User changes are then written back to the "pitchAdjustment" binding,
 * while a value that arrives from the binding is not. The bubble is a separate view on the
 * outermost ancestor, and it hides through hideTimer_ or directly when a drag ends.
 */
#include "ui/window/HUDPitchControlView.h"

#include "ui/toolkit/Cells.h"
#include "ui/window/HUDGeometry.h"

#include "platform/ui/drawing/Images.h"
#include "platform/ui/drawing/Text.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>
#include <cstdio>

namespace orvo::window {

namespace {
constexpr int kBubbleFadeMs = 250; // the default animation duration
// Points in y-up coordinates. slotWidth() in the header subtracts 16, twice kSlotInset, so the two
// have to change together.
constexpr double kSlotInset = 8, kSlotY = 25, kKnobY = 22, kTickHitGrowth = 4, kSlotHitGrowth = 2;
constexpr double kValueTextY = 38; // the value's line box, above the slot

} // namespace

// Prints two decimals with a forced sign and then trims: 2.5 becomes "+2.50" and then "+2.5". A
// value that is not finite gives an empty string, which valueText treats as nothing to draw.
std::string formatPitch(double semitones) {
    if (!std::isfinite(semitones)) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f", semitones);
    std::string s = text;
    // Up to two decimals: drop trailing zeros and a bare point.
    while (!s.empty() && s.back() == '0') s.pop_back();
    // The point stops the loop above, so "+10.00" ends as "+10" and not as "+1".
    if (!s.empty() && s.back() == '.') s.pop_back();
    // Tiny values keep their sign when rounded: -0.001 prints "-0.00", which is trimmed to "-0".
    if (s == "+0" || s == "-0") return "0";
    return s;
}

HUDPitchControlView::HUDPitchControlView(ui::Rect frame, ui::View* superview) : VBindingView(frame, superview) {
    slotLeft_ = toolkit::namedImage("HUDSliderL");
    slotMiddle_ = toolkit::namedImage("HUDSliderM");
    slotRight_ = toolkit::namedImage("HUDSliderR");
    knob_ = toolkit::namedImage("HUDSliderKnob");
    tick_ = toolkit::namedImage("PitchSliderTickMark");
}


// Stores the value as given; pointer and wheel input is limited to ±12 before it gets here. The
// observer runs last, when the bubble and "dirty" already match the new value, and is not told
// when the value stays the same.
void HUDPitchControlView::setPitchAdjustment(double semitones) {
    const double old = mPitchAdjustment;
    mPitchAdjustment = semitones;
    updateCalloutLayer();
    setNeedsDisplay();
    updateObservableObjectForBindingName("dirty", dirty());
    if (pitchObserver && old != semitones) pitchObserver(old, semitones);
}

// A nil from the binding side means no transposition; other keys are ignored.
void HUDPitchControlView::setNilValueForKey(const std::string& key) {
    if (key == "pitchAdjustment") setPitchAdjustment(0);
}

// The write-back follows the store, so the bound object gets the value held here. If that write
// comes back as a change notification, the equality test in
// observableObjectChangedKeyPathForBinding ends the round trip.
void HUDPitchControlView::userChangedPitch(double semitones) {
    setPitchAdjustment(semitones);
    updateObservableObjectForBindingName("pitchAdjustment", mPitchAdjustment);
}

ui::Rect HUDPitchControlView::sliderSlotRect() const {
    return ui::makeRect(kSlotInset, kSlotY, slotWidth(), toolkit::imageSize(slotMiddle_).height);
}

// Rounds to a whole point and adds a half. In a view 176 wide the slot is 160 wide, so 0 lands at
// 88.5, +12 at 168.5, and +1 at 94.67, rounded to 95, plus 0.5.
double HUDPitchControlView::pitchPositionForValue(double v) const {
    const float raw = float((v + kPitchRange) / (2 * kPitchRange) * slotWidth() + kSlotInset);
    return double(std::nearbyintf(raw)) + 0.5; // ties to even in the default rounding mode
}

// Inverse of pitchPositionForValue without its rounding and half point. With a slot 160 wide, x =
// 100 gives 92 / 160 * 24 - 12 = 1.8, or 2 when snapped. x is not clamped here;
// movePitchScrollKnobToPoint does that first.
double HUDPitchControlView::pitchAdjustmentForPosition(double x, bool snap) const {
    const double v = (x - kSlotInset) / slotWidth() * (2 * kPitchRange) - kPitchRange;
    return snap ? std::nearbyint(v) : v;
}

ui::Rect HUDPitchControlView::sliderKnobRect() const {
    const ui::Size s = toolkit::imageSize(knob_);
    return ui::makeRect(std::floor(pitchPositionForValue(mPitchAdjustment) - s.width / 2), kKnobY, s.width, s.height);
}

double HUDPitchControlView::pitchAdjustmentForTickIndex(int tick) {
    return (tick - 1) * kPitchRange;
}

// With y pointing up, the tick's top edge meets the knob's bottom edge at kKnobY, so the ticks
// hang below the knob.
ui::Rect HUDPitchControlView::tickRect(int tick) const {
    const ui::Size s = toolkit::imageSize(tick_);
    return ui::makeRect(std::floor(pitchPositionForValue(pitchAdjustmentForTickIndex(tick)) - s.width / 2),
                        kKnobY - s.height, s.width, s.height);
}

// The hit area is larger than the drawn tick; where two areas overlap, the lower index wins.
std::optional<int> HUDPitchControlView::pointInPitchTick(ui::Point p) const {
    for (int t = 0; t < kPitchTickCount; ++t)
        if (pointInRect(p, grownRect(tickRect(t), kTickHitGrowth))) return t;
    return std::nullopt;
}

// Clamping x before the conversion holds a pointer beyond the slot at -12 or +12.
void HUDPitchControlView::movePitchScrollKnobToPoint(ui::Point p, bool snap) {
    const double x = std::clamp(p.x, kSlotInset, kSlotInset + slotWidth());
    userChangedPitch(pitchAdjustmentForPosition(x, snap));
}

// Paints from back to front, so the knob covers the slot and ticks. An image that failed to load
// leaves out its own part; the slot needs all three of its pieces.
void HUDPitchControlView::drawRect(ui::Rect) {
    ui::GraphicsContext& ctx = *ui::GraphicsContext::current();
    const ui::Rect slot = sliderSlotRect();
    if (!slotLeft_.isNull() && !slotMiddle_.isNull() && !slotRight_.isNull())
        ui::drawThreePartImage(ctx, slot, slotLeft_, slotMiddle_, slotRight_, false, 1.0,
                               slotMiddle_.devicePixelRatio());
    if (!tick_.isNull())
        for (int t = 0; t < kPitchTickCount; ++t) ctx.drawImage(tick_, tickRect(t));
    if (!knob_.isNull()) ctx.drawImage(knob_, sliderKnobRect());
    if (const std::string text = valueText(); !text.empty()) {
        ui::TextAttributes a;
        a.font = ui::fontWithName("HelveticaNeue-Medium", 11).value_or(ui::systemFontOfSize(11));
        a.color = ui::Color::white(0.85);
        const ui::Size size = ui::sizeOfText(text, a);
        ui::drawTextAtPoint(ctx, text, {std::round((bounds().width() - size.width) / 2), kValueTextY}, a);
    }
}

std::string HUDPitchControlView::valueText() const {
    std::string value = formatPitch(mPitchAdjustment);
    if (value.empty() || value == "0") return {};
    // formatPitch puts a one-byte sign first, so dropping one byte removes exactly the hyphen.
    if (value[0] == '-') value = "\u2212" + value.substr(1); // a real minus sign
    return value + (std::fabs(mPitchAdjustment) == 1 ? " semitone" : " semitones");
}

// ---- Bubble ---------------------------------------------------------------

ui::View* HUDPitchControlView::bubbleHost() const {
    // The outermost view of the window: the bubble lies above everything.
    ui::View* host = nullptr;
    // Widgets that are not ui::Views are stepped over, and a later match replaces an earlier one.
    // The result is null if no ancestor is a ui::View.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* v = dynamic_cast<ui::View*>(w)) host = v;
    return host;
}

// Does nothing once a bubble exists. Without a host it leaves bubble_ null, and the next show
// tries again. The host owns the bubble as its Qt parent; if the host deletes it, the QPointer
// turns null and a later show builds a new one.
void HUDPitchControlView::buildCalloutWindow() {
    if (bubble_) return;
    ui::View* host = bubbleHost();
    if (!host) return;
    pitchCalloutLayer_ = OrvoHUDCalloutLayer::pitchCalloutLayer();
    pitchCalloutLayer_->setAnchorPoint({0, 0});
    pitchCalloutLayer_->setPosition({0, 0});
    const ui::Rect b = pitchCalloutLayer_->bounds();
    bubble_ = new ui::View(ui::makeRect(0, 0, b.size.width, b.size.height), host);
    // The bubble lies above other views, so it must let mouse events through to them.
    bubble_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto root = ui::Layer::layer();
    root->addSublayer(pitchCalloutLayer_);
    bubble_->setLayer(root);
    bubble_->hide();
}

// Centres the bubble on the value, at the knob's top edge less the image inset. The point is
// converted to the host's coordinates before half the bubble's width is taken off.
ui::Point HUDPitchControlView::calloutWindowPoint() const {
    const ui::Rect knob = sliderKnobRect();
    ui::Point p{pitchPositionForValue(mPitchAdjustment),
                knob.origin.y + knob.size.height - OrvoHUDCalloutLayer::calloutImageInset};
    if (ui::View* host = bubbleHost()) p = convertPointToView(p, host);
    const double w = pitchCalloutLayer_ ? pitchCalloutLayer_->bounds().size.width : 0;
    return {p.x - std::floor(w / 2), p.y};
}

void HUDPitchControlView::updateCalloutLayer() {
    if (!bubble_) return;
    bubble_->setFrameOrigin(calloutWindowPoint());
    pitchCalloutLayer_->setText(formatPitch(mPitchAdjustment));
}

void HUDPitchControlView::showCalloutLayer() {
    // isHidden() is also true for a widget that has never been shown; the second test limits the
    // exit to one whose visibility was set explicitly.
    if (isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide)) return;
    // A pending hide or a running fade would otherwise take the bubble away again after this show.
    hideTimer_.stop();
    if (fade_) fade_->cancel();
    buildCalloutWindow();
    calloutShown_ = true;
    if (!bubble_) return;
    updateCalloutLayer();
    // A cancelled fade can leave the bubble partly transparent.
    bubble_->setAlphaValue(1);
    bubble_->show();
    bubble_->raise();
}

void HUDPitchControlView::hideCalloutLayer() {
    // Nothing without an attached bubble or while it fades already.
    if (!calloutShown_ || calloutFading()) return;
    if (!bubble_) {
        calloutShown_ = false;
        return;
    }
    // The callbacks hold a guarded pointer, so a fade that runs on after the view is destroyed
    // finds null and does nothing.
    QPointer<HUDPitchControlView> self = this;
    fade_ = ui::ClockedFade::start(
        kBubbleFadeMs / 1000.0,
        [self](double f) {
            if (self && self->bubble_) self->bubble_->setAlphaValue(1 - f);
        },
        [self] {
            if (!self) return;
            self->calloutShown_ = false; // detached
            if (self->bubble_) self->bubble_->hide();
        });
}

void HUDPitchControlView::delayedHideCalloutLayer() {
    hideTimer_.start();
}

HUDPitchControlView::~HUDPitchControlView() {
    // The bubble is a child of the host, not of this view, so it would outlive the control. The
    // pointer is null if the host has already deleted it.
    delete bubble_.data();
}

// ---- Input ----------------------------------------------------------------

void HUDPitchControlView::pressAt(ui::Point p) {
    // The knob is tested before the slot, so a press on it starts a drag and leaves the value
    // alone until the pointer moves or is released.
    if (pointInRect(p, sliderKnobRect())) {
        tracking_ = true;
        if (trackingObserver) trackingObserver(true);
        showCalloutLayer();
    } else if (pointInRect(p, grownRect(sliderSlotRect(), kSlotHitGrowth))) {
        movePitchScrollKnobToPoint(p, true); // a click in the slot always snaps
        showCalloutLayer();
        // No drag follows a slot or tick click and releaseAt returns early, so the timer has to
        // hide the bubble.
        delayedHideCalloutLayer();
    } else if (auto tick = pointInPitchTick(p)) {
        setPitchAdjustment(pitchAdjustmentForTickIndex(*tick));
        showCalloutLayer();
        delayedHideCalloutLayer();
        updateObservableObjectForBindingName("pitchAdjustment", mPitchAdjustment);
    }
}

void HUDPitchControlView::dragTo(ui::Point p, bool shift) {
    if (tracking_) movePitchScrollKnobToPoint(p, !shift);
}

void HUDPitchControlView::releaseAt(ui::Point p, bool shift) {
    if (!tracking_) return;
    // Cleared before the last move, so observers of that final value already see isTracking() as
    // false. The end of the drag is reported after the value has been written.
    tracking_ = false;
    movePitchScrollKnobToPoint(p, !shift);
    hideCalloutLayer();
    if (trackingObserver) trackingObserver(false);
}

// Without Shift the sum is rounded to a whole semitone: 3.4 with a deltaY of 2 gives 4.4, then 4.
// With Shift the same turn gives 3.44.
void HUDPitchControlView::scrollWheel(ui::Point p, double deltaY, bool shift) {
    if (!pointInRect(p, bounds())) return;
    double v = mPitchAdjustment + deltaY * (shift ? 0.02 : 0.5);
    if (!shift) v = std::nearbyint(v);
    userChangedPitch(std::clamp(v, -kPitchRange, kPitchRange));
}

void HUDPitchControlView::observableObjectChangedKeyPathForBinding(const std::shared_ptr<Observable>& object,
                                                                   const std::string& keyPath,
                                                                   const std::string& binding) {
    if (binding != "pitchAdjustment") return;
    const std::optional<double> v = ui::valueForKeyPath(*object, keyPath).number();
    // A missing or non-numeric value keeps the current one, and an equal value shows no bubble.
    if (!v || *v == mPitchAdjustment) return;
    setPitchAdjustment(*v);
    showCalloutLayer();
    delayedHideCalloutLayer();
}

// Qt counts y downwards from the top: in a view 60 high, y = 10 becomes 50.
ui::Point HUDPitchControlView::fromQt(const QPointF& p) const {
    return {p.x(), bounds().size.height - p.y()};
}

void HUDPitchControlView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressAt(fromQt(event->position()));
}

void HUDPitchControlView::mouseMoveEvent(QMouseEvent* event) {
    dragTo(fromQt(event->position()), event->modifiers() & Qt::ShiftModifier);
}

void HUDPitchControlView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        releaseAt(fromQt(event->position()), event->modifiers() & Qt::ShiftModifier);
}

void HUDPitchControlView::wheelEvent(QWheelEvent* event) {
    // A mouse notch (120 units) counts as 2: one semitone, 0.04 with Shift.
    scrollWheel(fromQt(event->position()), event->angleDelta().y() / 60.0, event->modifiers() & Qt::ShiftModifier);
}

} // namespace orvo::window
