/*
 * Shows a playback speed as a knob between five labelled marks and turns drags, label clicks and
 * wheel turns into speeds. The label centres tie positions to speeds, and the stretch between two
 * neighbours is interpolated on its own, so the scale is piecewise linear. Drags and wheel turns
 * place the knob first and read the speed from it; setPlaybackSpeed then places the knob again,
 * recolours the labels, updates the callout and reports. User changes are also written back to
 * "playbackSpeed". The callout layer may hang in an overlay two views up, so it is attached anew
 * when the parent changes.
 */
#include "ui/window/HUDSpeedControlView.h"

#include "ui/toolkit/Cells.h"
#include "ui/toolkit/Colors.h"
#include "ui/window/HUDGeometry.h"
#include "ui/window/HUDLayers.h"

#include "platform/ui/drawing/AttributedText.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>
#include <cstdio>

namespace orvo::window {

namespace {

// left and bottom are the origin of the label's frame with y pointing up. The speed belongs to the
// centre of the finished label, not to left; see markPoint.
struct Mark {
    const char* layerName;
    const char* text;
    double fontSize, left, bottom, speed;
};
// The rows must rise in speed and run from left to right, since speedForPoint and markAbove walk
// neighbouring rows. All five speeds are exact in binary, which lets the code below compare them
// with ==.
constexpr Mark kMarks[kSpeedMarkCount] = {
    {"quarterSpeedLayer", "¼", 24, 9, 12, 0.25},      {"halfSpeedLayer", "½", 24, 44, 12, 0.5},
    {"threeQuarterSpeedLayer", "¾", 24, 80, 12, 0.75}, {"fullSpeedLayer", "1x", 20, 114, 14, 1.0},
    {"threeHalvesSpeedLayer", "1.5", 20, 146, 14, 1.5},
};

QFont labelFont(double size) {
    return ui::fontWithName("HelveticaNeue-Light", size).value_or(ui::systemFontOfSize(size));
}

ui::TextRun run(const char* text, double size) {
    ui::TextRun r;
    r.text = text;
    r.font = labelFont(size);
    return r;
}

ui::AttributedText labelText(int index) {
    ui::AttributedText text;
    const Mark& m = kMarks[index];
    // The two runs form one label, so its frame, and with it the right end of the track, follows
    // from their joint width.
    if (index == 4) { // "1.5" with its "5" smaller
        text.append(run("1.", 20));
        text.append(run("5", 17));
    } else {
        text.append(run(m.text, m.fontSize));
    }
    return text;
}

// f = 0 gives a and f = 1 gives b, alpha included; f is not clamped.
ui::Color blend(ui::Color a, ui::Color b, double f) {
    return {a.red + (b.red - a.red) * f, a.green + (b.green - a.green) * f, a.blue + (b.blue - a.blue) * f,
            a.alpha + (b.alpha - a.alpha) * f};
}

} // namespace

ui::Color HUDSpeedControlView::restColor() {
    return *toolkit::colorWithSRGBHexString("828F9F", 1.0);
}

double HUDSpeedControlView::markSpeed(int index) {
    return kMarks[index].speed;
}

HUDSpeedControlView::HUDSpeedControlView(ui::Rect frame, ui::View* superview) : VBindingView(frame, superview) {
    indicatorImage_ = toolkit::namedImage("HUDSliderIndicator");
    knobImage_ = toolkit::namedImage("HUDSliderKnob");
    auto root = ui::Layer::layer();
    root->setMasksToBounds(false);
    // The root layer must be in place before setupSpeedControlLayer, which adds its layers to it,
    // and those layers must exist before the first refresh.
    setLayer(root);
    setupSpeedControlLayer();
    setMouseTracking(false);
    // Focus on click lets the view receive key events, so that Escape can cancel a drag.
    setFocusPolicy(Qt::ClickFocus);
    refreshCurrentSpeedDisplay();
    updateTrackingAreas();
}

HUDSpeedControlView::~HUDSpeedControlView() {
    // The feeder was built on a reference to the session, so it goes first.
    dragFeeder_.reset();
    dragSession_.reset();
    // The callout may hang in the overlay, which is a child of the panel and not of this view.
    // Both are therefore removed by hand; the overlay pointer is null if the panel has already
    // deleted it.
    mCalloutLayer->removeFromSuperlayer();
    delete calloutOverlay_.data();
}

void HUDSpeedControlView::setupSpeedControlLayer() {
    mSpeedControlLayer = ui::Layer::layer();
    mSpeedControlLayer->setAnchorPoint({0, 0});
    mSpeedControlLayer->setFrame(ui::makeRect(0, 0, bounds().size.width, bounds().size.height));
    for (int i = 0; i < kSpeedMarkCount; ++i) {
        auto label = ui::TextLayer::layer();
        label->name = kMarks[i].layerName;
        const ui::AttributedText text = labelText(i);
        const ui::Size size = text.size();
        label->setAnchorPoint({0, 0});
        // The measured text size is rounded up so that a fraction of a point does not cut off the
        // glyphs.
        label->setFrame(ui::makeRect(kMarks[i].left, kMarks[i].bottom, std::ceil(size.width), std::ceil(size.height)));
        label->setAttributedString(text);
        label->setAlignmentMode(ui::TextAlignment::left);
        label->setForegroundColor(restColor());
        // Colours change while the knob moves; without this each change could start an animation
        // of its own.
        label->setImplicitAnimations(false);
        mSpeedTextLayer[std::size_t(i)] = label;
        mSpeedControlLayer->addSublayer(label);
    }
    auto track = toolkit::VThreePartImageLayer::make<OrvoHUDScrollBackgroundLayer>();
    track->setAnchorPoint({0, 0});
    const ui::Rect box = speedBoundingBox();
    // The track runs from the centre of the first label to the centre of the last, so its ends
    // stand for exactly 0.25 and 1.5.
    track->setBounds(ui::makeRect(0, 0, markPoint(4) - markPoint(0), track->bounds().size.height));
    // The lowest label starts at y = 12, which puts the track at y = 7.
    track->setPosition({markPoint(0), box.origin.y - 5});
    track->setNeedsDisplay();
    // The track is not added to the layer tree here; setPointerInside does that while the pointer
    // is over the view. Its frame is needed from the start for hit tests and as the knob's limits.
    mScrollBackgroundLayer = track;

    mScrollKnobLayer = ui::Layer::layer();
    mScrollKnobLayer->setContents(indicatorImage_);
    // The track is added later than the knob, so the knob needs a higher z position to stay in
    // front.
    mScrollKnobLayer->setZPosition(10);
    const ui::Size knobSize = toolkit::imageSize(indicatorImage_);
    mScrollKnobLayer->setBounds(ui::makeRect(0, 0, knobSize.width, knobSize.height));
    const ui::Rect tf = track->frame();
    // Later moves change x and keep y, so the height set here lasts. The centre lies on a half
    // point, as it does in the later moves.
    mScrollKnobLayer->setPosition({std::floor(tf.origin.x + tf.size.width / 2) + 0.5,
                                   std::floor(tf.origin.y + tf.size.height / 2) + 0.5});
    mSpeedControlLayer->addSublayer(mScrollKnobLayer);
    layer()->addSublayer(mSpeedControlLayer);

    mCalloutLayer = OrvoHUDCalloutLayer::speedCalloutLayer();
    mCalloutLayer->setAnchorPoint({0, 0});
    // Zero opacity is the hidden state; calloutShown reads it back.
    mCalloutLayer->setOpacity(0);
    mCalloutLayer->setZPosition(20);
    attachCallout();
}

// More than a lookup: it may create the overlay, replace it after a move to another panel, and it
// raises the overlay on each call.
ui::View* HUDSpeedControlView::calloutHost() {
    // Over the panel two levels up, so the bubble is neither clipped by the
    // control nor covered by it: a see-through view raised above the
    // panel's subviews. The control itself while it stands alone.
    auto* parent = dynamic_cast<ui::View*>(parentWidget());
    auto* panel = parent ? dynamic_cast<ui::View*>(parent->parentWidget()) : nullptr;
    if (!panel) return this;
    if (!calloutOverlay_ || calloutOverlay_->parentWidget() != panel) {
        delete calloutOverlay_.data();
        calloutOverlay_ = new ui::View(ui::makeRect(0, 0, panel->frame().size.width, panel->frame().size.height), panel);
        // The overlay covers the whole panel and would otherwise swallow the clicks meant for the
        // views below it.
        calloutOverlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
        calloutOverlay_->setLayer(ui::Layer::layer());
    }
    calloutOverlay_->raise();
    return calloutOverlay_;
}

// The layer is moved only when its host has changed. The position is computed afterwards in either
// case, because it is expressed in the host's coordinates.
void HUDSpeedControlView::attachCallout() {
    ui::View* host = calloutHost();
    if (mCalloutLayer->superlayer() != host->layer().get()) {
        mCalloutLayer->removeFromSuperlayer();
        host->layer()->addSublayer(mCalloutLayer);
    }
    updateCalloutLayer();
}

void HUDSpeedControlView::changeEvent(QEvent* event) {
    // A new parent can mean another panel, and so another host for the callout.
    if (event->type() == QEvent::ParentChange) attachCallout();
    VBindingView::changeEvent(event);
}

// The centre of the label is the x at which its speed lies. The container starts at the view's
// origin, so this is also a view coordinate.
double HUDSpeedControlView::markPoint(int index) const {
    const ui::Rect f = mSpeedTextLayer[std::size_t(index)]->frame();
    return f.origin.x + f.size.width / 2;
}

ui::Rect HUDSpeedControlView::speedBoundingBox() const {
    ui::Rect box = mSpeedTextLayer[0]->frame();
    for (int i = 1; i < kSpeedMarkCount; ++i) box = ui::rectUnion(box, mSpeedTextLayer[std::size_t(i)]->frame());
    return box;
}

// Serves as the hit area for presses and wheel turns. It works from the frames, so it covers the
// track even while that is out of the layer tree.
ui::Rect HUDSpeedControlView::scrollerBoundingBox() const {
    return ui::rectUnion(mScrollBackgroundLayer->frame(), mScrollKnobLayer->frame());
}

// Interpolates within the stretch that holds x: with marks at 20 (0.25) and 55 (0.5), x = 34 gives
// 0.25 + 0.25 * 14 / 35 = 0.35. Snapping only pulls x onto a mark closer than kSpeedSnapDistance;
// elsewhere the result is the same as without it.
double HUDSpeedControlView::speedForPoint(double x, bool snap) const {
    for (int i = 0; i + 1 < kSpeedMarkCount; ++i) {
        const double l = markPoint(i), r = markPoint(i + 1);
        const double sl = kMarks[i].speed, sr = kMarks[i + 1].speed;
        if (snap) {
            if (std::fabs(r - x) < kSpeedSnapDistance) return sr;
            if (std::fabs(x - l) < kSpeedSnapDistance) return sl;
        }
        // The right end is excluded, so a mark belongs to the stretch that starts there. The last
        // mark starts none and, unless it snaps, is handled after the loop.
        if (l <= x && x < r) return sl + (sr - sl) * (x - l) / (r - l);
    }
    const ui::Rect box = scrollerBoundingBox();
    // x lies outside all stretches here. The half of the box it falls in picks the end: the
    // fastest mark on the right, the slowest on the left.
    return x > box.origin.x + box.size.width / 2 ? kMarks[4].speed : kMarks[0].speed;
}

// Index of the first mark faster than v: 0.6 gives 2 and 0.25 gives 1. At or above the fastest
// mark there is none, so 1.5 and 2 give -1. Callers take a result of 0 or less as no pair to
// interpolate between.
int HUDSpeedControlView::markAbove(double v) const {
    // Below the slowest mark there is no left neighbour: the knob stays
    // (also for negative speeds and speeds that are not a number).
    if (!(v >= kMarks[0].speed)) return -1;
    for (int i = 0; i < kSpeedMarkCount; ++i)
        if (kMarks[i].speed > v) return i;
    return -1;
}

// Inverse of speedForPoint, with x set on a half point. A speed that equals a mark goes straight
// to its centre, which also covers 1.5, for which markAbove finds nothing.
void HUDSpeedControlView::refreshSpeedScrollerPosition() {
    const double v = mPlaybackSpeed;
    ui::Point p = mScrollKnobLayer->position();
    for (int i = 0; i < kSpeedMarkCount; ++i) {
        if (kMarks[i].speed == v) {
            p.x = std::floor(markPoint(i)) + 0.5;
            mScrollKnobLayer->setPosition(p);
            return;
        }
    }
    const int a = markAbove(v);
    // A speed outside the marks leaves the knob where it was.
    if (a <= 0) return;
    const double xb = markPoint(a), xc = markPoint(a - 1);
    const double sb = kMarks[a].speed, sc = kMarks[a - 1].speed;
    // With marks at 55 (0.5) and 90 (0.75), a speed of 0.6 gives 55 + 35 * 0.1 / 0.25 = 69, so the
    // knob goes to 69.5.
    p.x = std::floor(xc + (xb - xc) * (v - sc) / (sb - sc)) + 0.5;
    mScrollKnobLayer->setPosition(p);
}

void HUDSpeedControlView::refreshCurrentSpeedDisplay() {
    ui::Transaction transaction;
    // Knob, callout and colours change at once; with animations on, the knob would trail behind
    // the pointer.
    transaction.setDisableActions(true);
    // The knob has to be placed before the colours are worked out, since the blend below is read
    // from its position.
    refreshSpeedScrollerPosition();
    updateCalloutLayer();
    const ui::Color rest = restColor(), lit = ui::Color::white(1.0);
    // All labels go back to the rest colour first, otherwise the marks lit for the previous speed
    // would stay lit.
    for (auto& label : mSpeedTextLayer) label->setForegroundColor(rest);
    const double v = mPlaybackSpeed;
    for (int i = 0; i < kSpeedMarkCount; ++i) {
        if (kMarks[i].speed == v) {
            mSpeedTextLayer[std::size_t(i)]->setForegroundColor(lit);
            return;
        }
    }
    const int a = markAbove(v);
    if (a <= 0) return;
    const double xb = markPoint(a), xc = markPoint(a - 1);
    // The share of the way from the left mark to the right one. With marks at 55 and 90 and the
    // knob at 69.5 it is 0.41, so the right label is lit by 41 percent and the left by 59.
    const double f = (mScrollKnobLayer->position().x - xc) / (xb - xc);
    mSpeedTextLayer[std::size_t(a)]->setForegroundColor(blend(rest, lit, f));
    mSpeedTextLayer[std::size_t(a - 1)]->setForegroundColor(blend(rest, lit, 1 - f));
}

// Stores the speed without limiting it. The observer is called last, after the display and "dirty"
// have been updated.
void HUDSpeedControlView::setPlaybackSpeed(double speed) {
    const double old = mPlaybackSpeed;
    mPlaybackSpeed = speed;
    refreshCurrentSpeedDisplay();
    updateObservableObjectForBindingName("dirty", dirty());
    // NaN differs from itself, so the extra test keeps a repeated NaN from counting as a change.
    if (speedObserver && !(old == speed || (std::isnan(old) && std::isnan(speed)))) speedObserver(old, speed);
}

// A nil from the binding side means normal speed; other keys are ignored.
void HUDSpeedControlView::setNilValueForKey(const std::string& key) {
    if (key == "playbackSpeed") setPlaybackSpeed(1.0);
}

void HUDSpeedControlView::userChangedSpeed(double speed) {
    setPlaybackSpeed(speed);
    updateObservableObjectForBindingName("playbackSpeed", mPlaybackSpeed);
}

void HUDSpeedControlView::moveScrollKnobToPoint(ui::Point p, bool snap) {
    const ui::Rect tf = mScrollBackgroundLayer->frame();
    // Holds the knob on the track when the pointer is dragged past either end.
    const double x = std::clamp(p.x, tf.origin.x, tf.origin.x + tf.size.width);
    ui::Point k = mScrollKnobLayer->position();
    k.x = std::floor(x) + 0.5;
    mScrollKnobLayer->setPosition(k);
    // The refresh inside places the knob once more from the resulting speed, so a snapped value
    // pulls it onto the centre of its mark.
    userChangedSpeed(speedForPoint(k.x, snap));
}

// ---- Callout --------------------------------------------------------------

std::string HUDSpeedControlView::calloutText() const {
    return mCalloutLayer->text();
}

bool HUDSpeedControlView::calloutShown() const {
    return mCalloutLayer->opacity() > 0;
}

void HUDSpeedControlView::updateCalloutLayer() {
    if (!mCalloutLayer) return;
    char text[32] = "";
    // 0.75 reads "75%"; a speed that is not finite leaves the text empty.
    if (std::isfinite(mPlaybackSpeed)) std::snprintf(text, sizeof text, "%.0f%%", mPlaybackSpeed * 100);
    mCalloutLayer->setText(text);
    ui::View* host = calloutHost();
    ui::Point p = mScrollKnobLayer->position(); // the container lies at the view's origin
    if (host != this) p = convertPointToView(p, host);
    p = {std::ceil(p.x), std::ceil(p.y)};
    // Taking off half the width centres the callout on the knob; the floor keeps x whole when the
    // width is odd.
    mCalloutLayer->setPosition({std::floor(p.x - mCalloutLayer->bounds().size.width / 2), p.y});
}

ui::Point HUDSpeedControlView::calloutLayerPoint() const {
    return mCalloutLayer->position();
}

void HUDSpeedControlView::showCalloutLayer() {
    if (isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide)) return; // hidden by the user of the view
    // A hide still pending from an earlier change would take the callout away too soon.
    hideTimer_.stop();
    calloutHost(); // raised above views added since
    updateCalloutLayer();
    mCalloutLayer->setOpacity(1);
}

void HUDSpeedControlView::hideCalloutLayer() {
    mCalloutLayer->setOpacity(0);
}

void HUDSpeedControlView::delayedHideCalloutLayer() {
    hideTimer_.start();
}

// ---- Input ----------------------------------------------------------------

void HUDSpeedControlView::setPointerInside(bool inside) {
    // At rest the view shows the plain indicator; while the pointer is inside, the track appears
    // and the knob image replaces the indicator.
    if (inside) {
        // A repeated enter finds the track attached and does not add it twice.
        if (!mScrollBackgroundLayer->superlayer()) mSpeedControlLayer->addSublayer(mScrollBackgroundLayer);
        if (!knobImage_.isNull()) mScrollKnobLayer->setContents(knobImage_);
    } else {
        mScrollBackgroundLayer->removeFromSuperlayer();
        mScrollKnobLayer->setContents(indicatorImage_);
    }
}

void HUDSpeedControlView::pressAt(ui::Point p) {
    // A press elsewhere starts no drag; it can still count as a label click when the button is
    // released.
    if (!pointInRect(p, scrollerBoundingBox())) return;
    mTracking = true;
    if (trackingObserver) trackingObserver(true);
    // Kept so that Escape can put the knob back. The press itself does not move the knob.
    trackStartKnob_ = mScrollKnobLayer->position();
    showCalloutLayer();
}

void HUDSpeedControlView::dragTo(ui::Point p, bool shift) {
    if (!mTracking) return;
    ui::Transaction transaction;
    transaction.setDisableActions(true);
    moveScrollKnobToPoint(p, !shift);
}

void HUDSpeedControlView::releaseAt(ui::Point p, bool shift) {
    // A release without a drag is treated as a click on a label.
    if (!mTracking) {
        clickAt(p);
        return;
    }
    // Cleared before the last move, so observers of the final speed already see the drag as over.
    mTracking = false;
    moveScrollKnobToPoint(p, !shift);
    hideCalloutLayer();
    if (trackingObserver) trackingObserver(false);
}

// Escape ends the drag by putting the knob back to its place at the press; other keys, and Escape
// without a drag, are ignored.
void HUDSpeedControlView::keyUp(int keyCode) {
    if (!mTracking || keyCode != kEscapeKeyCode) return;
    mTracking = false;
    {
        ui::Transaction transaction;
        transaction.setDisableActions(true);
        mScrollKnobLayer->setPosition(trackStartKnob_);
        // The speed is read from the restored position with snapping on, so a start close to a
        // mark yields the speed of that mark.
        userChangedSpeed(speedForPoint(trackStartKnob_.x, true));
    }
    // The transaction has ended with its scope, so the disabled actions cover the return of the
    // knob but not the hiding of the callout.
    hideCalloutLayer();
    if (trackingObserver) trackingObserver(false);
}

void HUDSpeedControlView::clickAt(ui::Point p) {
    // A click counts when the layer hit is one of the labels; on anything else it changes nothing.
    ui::LayerPtr hit = layer()->hitTest(p);
    for (int i = 0; i < kSpeedMarkCount; ++i)
        if (hit == mSpeedTextLayer[std::size_t(i)]) {
            userChangedSpeed(kMarks[i].speed);
            return;
        }
}

void HUDSpeedControlView::scrollWheel(ui::Point p, double deltaY, bool shift) {
    if (!pointInRect(p, scrollerBoundingBox())) return;
    ui::Transaction transaction;
    transaction.setDisableActions(true);
    ui::Point k = mScrollKnobLayer->position();
    // The wheel moves the knob by points, not by speed: from 60.5 a delta of 10 leads to 70.5. One
    // turn therefore changes the speed more where neighbouring marks differ more per point.
    k.x = std::floor(k.x + deltaY) + 0.5;
    mScrollKnobLayer->setPosition(k);
    // A step past either end gives the speed of the end mark, and the refresh then puts the knob
    // back onto that mark.
    userChangedSpeed(speedForPoint(k.x, !shift));
}

void HUDSpeedControlView::observableObjectChangedKeyPathForBinding(const std::shared_ptr<Observable>& object,
                                                                   const std::string& keyPath,
                                                                   const std::string& binding) {
    if (binding != "playbackSpeed") return;
    const std::optional<double> v = ui::valueForKeyPath(*object, keyPath).number();
    // An equal value is ignored, which also stops the echo of a write made by userChangedSpeed.
    if (v && *v == mPlaybackSpeed) return;
    showCalloutLayer();
    // A missing or non-numeric value counts as normal speed. setPlaybackSpeed is called directly,
    // so "playbackSpeed" is not written back to its source.
    setPlaybackSpeed(v.value_or(1.0));
    delayedHideCalloutLayer();
}

// Qt counts y downwards from the top edge, the layers upwards from the bottom.
ui::Point HUDSpeedControlView::fromQt(const QPointF& p) const {
    return {p.x(), bounds().size.height - p.y()};
}

void HUDSpeedControlView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    const ui::Point p = fromQt(event->position());
    pressAt(p);
    if (!mTracking) return; // a label click ends in mouseReleaseEvent
    // The drag runs as a session fed by the widget's events: moves, the
    // release, and Escape (key-up of key code 53) to restore the knob.
    auto shift = [](const ui::TrackingEvent& e) { return (e.modifierFlags & ui::kShiftKeyMask) != 0; };
    // A feeder left from an earlier drag refers to the old session, so it has to go before that
    // session is replaced.
    dragFeeder_.reset();
    // The began handler stays empty because pressAt has already started the drag. A cancelled
    // session takes the same way back as Escape.
    dragSession_ = std::make_unique<ui::DragSession>(ui::DragSession::Handler{
        .began = {},
        .dragged = [this, shift](const ui::TrackingEvent& e) { dragTo(e.location, shift(e)); },
        .periodic = {},
        .keyUp = {},
        .ended = [this, shift](const ui::TrackingEvent& e, ui::DragSession::Outcome) { releaseAt(e.location, shift(e)); },
        .cancelled = [this](const ui::TrackingEvent&) { keyUp(kEscapeKeyCode); },
    });
    dragFeeder_ = std::make_unique<ui::QtDragFeeder>(*dragSession_, this);
    // The press has already been delivered to this handler, so it is passed on by hand to start
    // the session.
    ui::TrackingEvent press;
    press.type = ui::TrackingEvent::Type::MouseDown;
    press.location = p;
    dragFeeder_->begin(press);
}

// Moves of a drag reach dragTo through the session; handling them here as well would apply them
// twice.
void HUDSpeedControlView::mouseMoveEvent(QMouseEvent*) {}

void HUDSpeedControlView::mouseReleaseEvent(QMouseEvent* event) {
    // A drag's release went to its session; this is a click outside the knob area.
    if (event->button() != Qt::LeftButton || mTracking) return;
    // A finished or cancelled session is freed here, outside its own callbacks. The release that
    // follows Escape also ends here and is not taken for a label click.
    if (dragSession_ && dragSession_->state() != ui::DragSession::State::Tracking) {
        dragFeeder_.reset();
        dragSession_.reset();
        return; // the release that ended the session
    }
    clickAt(fromQt(event->position()));
}

void HUDSpeedControlView::wheelEvent(QWheelEvent* event) {
    // A mouse notch (120 units) counts as 10 points.
    const double delta = event->angleDelta().y() / 120.0 * 10.0;
    scrollWheel(fromQt(event->position()), delta, event->modifiers() & Qt::ShiftModifier);
}


// Builds a new area from the current bounds, so it has to run again after each resize. Deleting
// the old one first keeps enter and exit from being reported twice.
void HUDSpeedControlView::updateTrackingAreas() {
    delete mTrackingArea.data(); // the old area first
    mTrackingArea = new ui::TrackingArea(this, bounds(),
                                         ui::TrackingArea::kMouseEnteredAndExited |
                                             ui::TrackingArea::kActiveInKeyWindow | ui::TrackingArea::kInVisibleRect);
    mTrackingArea->mouseEntered = [this](const ui::MouseEvent&) { setPointerInside(true); };
    mTrackingArea->mouseExited = [this](const ui::MouseEvent&) { setPointerInside(false); };
}

void HUDSpeedControlView::resizeEvent(QResizeEvent* event) {
    VBindingView::resizeEvent(event);
    updateTrackingAreas();
}

} // namespace orvo::window
