/*
 * Keeps a scroll position in doubles and mirrors it into the document view's bounds origin and two
 * integer scroll bars. Wheel, scroll bar and autoscroll input goes to scrollClipViewToPoint(),
 * which by default leads to applyOrigin(); that clamps the point, stores it, moves the document,
 * sets the bars and tells the observers last. Changes of size, style or document go through
 * tile(), which lays out the parts and brings the position back into range. syncing_ keeps the
 * bars from answering their own update with another scroll.
 */
#include "platform/ui/scroll/ScrollView.h"

#include <QNativeGestureEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace orvo::ui {

namespace {
// Scroll bars count in ints; beyond this many units one unit stands for
// several points.
constexpr double kMaxScrollUnits = 1 << 30;
constexpr int kScrollerThickness = 11;
double eventSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

ScrollView::ScrollView(Rect frame, View* superview)
    : View(frame, superview), hBar_(new QScrollBar(Qt::Horizontal, this)), vBar_(new QScrollBar(Qt::Vertical, this)) {
    // valueChanged also fires when syncBars() moves the bar. Without the syncing_ test, a position
    // of 10.4 would be shown as 10 and come straight back as a scroll to 10.
    QObject::connect(hBar_, &QScrollBar::valueChanged, this, [this](int v) {
        if (!syncing_) scrollClipViewToPoint({v * hUnit(), origin_.y});
    });
    QObject::connect(vBar_, &QScrollBar::valueChanged, this, [this](int v) {
        if (syncing_) return;
        const double fromTop = v * vUnit();
        // The bar counts from the top, an unflipped document from the bottom. With a document 1000
        // high and 300 visible, bar value 0 gives y 700, the topmost position.
        const double maxY = std::max(0.0, documentSize_.height - contentSize().height);
        scrollClipViewToPoint({origin_.x, documentFlipped_ ? fromTop : maxY - fromTop});
    });
    // Virtual calls made while View is being constructed do not reach this class, so the first
    // layout has to be asked for here.
    tile();
}

ScrollView::~ScrollView() = default;

void ScrollView::setDocumentView(View* view) {
    if (document_ == view) return;
    if (document_) document_->deleteLater();
    document_ = view;
    if (view) {
        view->setParent(this);
        view->show();
        // A new child is stacked above its siblings and would cover the overlay bars.
        hBar_->raise();
        vBar_->raise();
    }
    tile();
}

void ScrollView::setDocumentSize(Size size) {
    documentSize_ = {std::max(0.0, size.width), std::max(0.0, size.height)};
    tile();
}

void ScrollView::setDocumentFlipped(bool flipped) {
    documentFlipped_ = flipped;
    syncBars();
}

Size ScrollView::contentSize() const {
    double w = frame().width(), h = frame().height();
    if (style_ == ScrollerStyle::Legacy) {
        // isHidden() tells the bar's own state. isVisible() would be false for both bars until the
        // window is shown, and a layout made before that would leave them no room.
        if (hasV_ && !vBar_->isHidden()) w -= kScrollerThickness;
        if (hasH_ && !hBar_->isHidden()) h -= kScrollerThickness;
    }
    return {std::max(0.0, w), std::max(0.0, h)};
}

Rect ScrollView::documentVisibleRect() const { return Rect{origin_, contentSize()}; }

Point ScrollView::clamped(Point p) const {
    const Size c = contentSize();
    // The lower limit of 0 keeps the bounds of clamp in order when the document is smaller than
    // the view, and pins the position to 0. A width of 1000 with 300 visible lets x reach 700.
    const double maxX = std::max(0.0, documentSize_.width - c.width);
    const double maxY = std::max(0.0, documentSize_.height - c.height);
    return {std::clamp(p.x, 0.0, maxX), std::clamp(p.y, 0.0, maxY)};
}

// Points per bar unit: 1 up to the limit, while a range of 2^31 points gives 2.
double ScrollView::hUnit() const {
    const double range = std::max(0.0, documentSize_.width - contentSize().width);
    return range > kMaxScrollUnits ? range / kMaxScrollUnits : 1.0;
}
double ScrollView::vUnit() const {
    const double range = std::max(0.0, documentSize_.height - contentSize().height);
    return range > kMaxScrollUnits ? range / kMaxScrollUnits : 1.0;
}

void ScrollView::scrollToPoint(Point p) { applyOrigin(p, false); }
void ScrollView::scrollBy(double dx, double dy) { applyOrigin({origin_.x + dx, origin_.y + dy}, false); }

void ScrollView::scrollRectToVisible(Rect r) {
    const Rect v = documentVisibleRect();
    Point p = origin_;
    // With 0 to 100 visible, a rect from 150 to 180 scrolls to 80, which just shows its right
    // edge. One from 150 to 400 is too wide, and min() picks 150 so that its left edge shows.
    if (r.minX() < v.minX()) p.x = r.minX();
    else if (r.maxX() > v.maxX()) p.x = std::min(r.minX(), r.maxX() - v.width());
    if (r.minY() < v.minY()) p.y = r.minY();
    else if (r.maxY() > v.maxY()) p.y = std::min(r.minY(), r.maxY() - v.height());
    scrollToPoint(p);
}

bool ScrollView::autoscroll(Point point) {
    const Rect v = documentVisibleRect();
    // How far outside the visible part the point lies, signed, per axis.
    auto beyond = [](double x, double lo, double hi) { return x < lo ? x - lo : x > hi ? x - hi : 0.0; };
    const double dx = beyond(point.x, v.minX(), v.maxX()), dy = beyond(point.y, v.minY(), v.maxY());
    if (dx == 0 && dy == 0) return false;
    const Point before = origin_;
    scrollClipViewToPoint({origin_.x + dx, origin_.y + dy});
    // Clamping or an override may cancel the move, so the positions are compared: at the
    // document's edge this returns false.
    return origin_ != before;
}

bool ScrollView::autoscroll(const MouseEvent& dragEvent) {
    if (!document_) return false;
    return autoscroll(document_->convertPointFromView(dragEvent.locationInWindow, nullptr));
}

void ScrollView::applyOrigin(Point p, bool fromBars) {
    const Point c = clamped(p);
    if (c == origin_) {
        // The bar may have moved although the position did not. A range of 100.4 is rounded up to
        // 101 units; a step from 100 to 101 is clamped back to 100.4, and the bar returns to 100.
        if (!fromBars) syncBars();
        return;
    }
    origin_ = c;
    if (document_) document_->setBoundsOrigin(origin_);
    if (!fromBars) syncBars();
    reportBoundsChange();
}

void ScrollView::reportBoundsChange() {
    const Rect visible = documentVisibleRect();
    auto copy = boundsObservers_;
    for (auto& [id, fn] : copy)
        if (boundsObservers_.count(id)) fn(visible);
}

void ScrollView::syncBars() {
    // setRange() can change the value by itself, so the flag must cover the ranges as well as
    // setValue().
    syncing_ = true;
    const Size c = contentSize();
    const double hRange = std::max(0.0, documentSize_.width - c.width);
    const double vRange = std::max(0.0, documentSize_.height - c.height);
    hBar_->setRange(0, int(std::ceil(hRange / hUnit())));
    hBar_->setPageStep(std::max(1, int(c.width / hUnit())));
    hBar_->setSingleStep(std::max(1, int(kScrollPointsPerLine / hUnit())));
    hBar_->setValue(int(std::lround(origin_.x / hUnit())));
    vBar_->setRange(0, int(std::ceil(vRange / vUnit())));
    vBar_->setPageStep(std::max(1, int(c.height / vUnit())));
    vBar_->setSingleStep(std::max(1, int(kScrollPointsPerLine / vUnit())));
    const double fromTop = documentFlipped_ ? origin_.y : vRange - origin_.y;
    vBar_->setValue(int(std::lround(fromTop / vUnit())));
    syncing_ = false;
}

void ScrollView::tile() {
    const Size full{frame().width(), frame().height()};
    // Hiding is judged by the full frame, so the result does not depend on which bars show at the
    // moment.
    const bool showH = hasH_ && !(autohides_ && documentSize_.width <= full.width);
    const bool showV = hasV_ && !(autohides_ && documentSize_.height <= full.height);
    // This must come before contentSize(), which reads whether the bars are hidden.
    hBar_->setVisible(showH);
    vBar_->setVisible(showV);
    const int W = int(std::lround(full.width)), H = int(std::lround(full.height));
    hBar_->setGeometry(0, H - kScrollerThickness, W - (showV ? kScrollerThickness : 0), kScrollerThickness);
    vBar_->setGeometry(W - kScrollerThickness, 0, kScrollerThickness, H - (showH ? kScrollerThickness : 0));
    // In a view 300 high, a legacy horizontal bar leaves 289, so the document's frame starts at y
    // 11, counted from the bottom.
    const Size c = contentSize();
    if (document_) {
        // The document view covers the clip at the top-left of the scroll view.
        document_->setFrame(makeRect(0, full.height - c.height, c.width, c.height));
    }
    // A smaller document or a larger view may leave the old scroll position
    // out of range: the position that is kept is a scroll like any other
    // (what follows the position must hear of it).
    const Point before = origin_;
    origin_ = clamped(origin_);
    // Set even when the position is unchanged, as the document view may be new.
    if (document_) document_->setBoundsOrigin(origin_);
    syncBars();
    if (origin_ != before) reportBoundsChange();
}

void ScrollView::setHasHorizontalScroller(bool on) {
    hasH_ = on;
    tile();
}
void ScrollView::setHasVerticalScroller(bool on) {
    hasV_ = on;
    tile();
}
void ScrollView::setAutohidesScrollers(bool on) {
    autohides_ = on;
    tile();
}
void ScrollView::setScrollerStyle(ScrollerStyle s) {
    style_ = s;
    tile();
}
void ScrollView::setScrollersIgnoreInteraction(bool on) {
    setScrollerIgnoresInteraction(Qt::Horizontal, on);
    setScrollerIgnoresInteraction(Qt::Vertical, on);
}
void ScrollView::setScrollerIgnoresInteraction(Qt::Orientation axis, bool on) {
    (axis == Qt::Horizontal ? hBar_ : vBar_)->setAttribute(Qt::WA_TransparentForMouseEvents, on);
}
bool ScrollView::scrollerIgnoresInteraction(Qt::Orientation axis) const {
    return (axis == Qt::Horizontal ? hBar_ : vBar_)->testAttribute(Qt::WA_TransparentForMouseEvents);
}

int ScrollView::onBoundsChanged(BoundsObserver o) {
    const int id = nextId_++;
    boundsObservers_[id] = std::move(o);
    return id;
}
int ScrollView::onMagnify(MagnifyObserver o) {
    const int id = nextId_++;
    magnifyObservers_[id] = std::move(o);
    return id;
}
void ScrollView::removeObserver(int id) {
    // Both kinds of observer draw their ids from one counter, so an id is in at most one map and
    // the other erase does nothing.
    boundsObservers_.erase(id);
    magnifyObservers_.erase(id);
}

bool ScrollView::scrollWheel(const ScrollWheelEvent& e) {
    // Positive deltaY moves the content down: the view shows what is above.
    const double dy = documentFlipped_ ? -e.deltaY : e.deltaY;
    scrollClipViewToPoint({origin_.x - e.deltaX, origin_.y + dy});
    return true;
}

bool ScrollView::magnify(const MagnifyEvent& e) {
    auto copy = magnifyObservers_;
    for (auto& [id, fn] : copy)
        if (magnifyObservers_.count(id)) fn(e);
    return !copy.empty();
}

void ScrollView::frameDidChange() { tile(); }

void ScrollView::wheelEvent(QWheelEvent* event) {
    const double now = eventSeconds();
    // Tested first, since the same wheel event would otherwise be taken as a plain scroll.
    if (auto m = magnifyEventFromQt(event, height(), now)) {
        auto* docResponder = dynamic_cast<Responder*>(document_.data());
        if (!(docResponder && docResponder->magnify(*m))) magnify(*m);
        event->accept();
        return;
    }
    const ScrollWheelEvent wheel = scrollWheelEventFromQt(*event, height(), now);
    auto* docResponder = dynamic_cast<Responder*>(document_.data());
    // This class's scrollWheel() returns true even at the document's edge, so if the document's
    // chain already ended here, the scroll is not applied twice.
    if (!(docResponder && docResponder->scrollWheel(wheel))) scrollWheel(wheel);
    event->accept();
}

bool ScrollView::event(QEvent* e) {
    // QWidget has no separate handler for native gestures, so they are caught here; those that
    // give no magnify event go on to View.
    if (e->type() == QEvent::NativeGesture) {
        if (auto m = magnifyEventFromQt(e, height(), eventSeconds())) {
            auto* docResponder = dynamic_cast<Responder*>(document_.data());
            if (!(docResponder && docResponder->magnify(*m))) magnify(*m);
            return true;
        }
    }
    return View::event(e);
}

} // namespace orvo::ui
