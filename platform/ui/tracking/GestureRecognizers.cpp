/*
 * Recognizes clicks and pans from the left-button events of one widget. The base class filters the
 * events, records the press and current locations in view coordinates, and calls pressed, moved,
 * released or escaped on the subclass. The subclass judges distance and position and reports its
 * result through transition. A press opens tracking, and moves and releases outside it are
 * ignored.
 */
#include "platform/ui/tracking/GestureRecognizers.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <cmath>

namespace orvo::ui {

GestureRecognizer::GestureRecognizer(QWidget* view, bool flipped) : QObject(view), view_(view), flipped_(flipped) {
    view->installEventFilter(this);
}

GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::setEnabled(bool on) {
    enabled_ = on;
    // A gesture already reported as begun gets a Cancelled report, so its receiver can close what
    // it opened. One that is still Possible is dropped silently.
    if (!on && tracking_) {
        tracking_ = false;
        if (state_ == State::Began || state_ == State::Changed) transition(State::Cancelled);
        state_ = State::Possible;
    }
}

Point GestureRecognizer::toView(const QMouseEvent& e) const {
    const QPointF p = e.position();
    if (flipped_ || !view_) return {p.x(), p.y()};
    return {p.x(), view_->height() - p.y()};
}

bool GestureRecognizer::isInside(Point p) const {
    return view_ && p.x >= 0 && p.y >= 0 && p.x < view_->width() && p.y < view_->height();
}

void GestureRecognizer::transition(State state) {
    // Stored before anything is called, because the handler and the action's receiver read the
    // state from the recognizer.
    state_ = state;
    if (handler_) handler_(*this);
    if (action_.empty()) return;
    Responder* target = target_.get();
    // A null target has two meanings. If none was set, the action is still sent, with a null
    // target; if one was set and is now gone, nothing is sent.
    if (hasTarget_ && !target) return;
    Application::sendAction(action_, target, this);
}

bool GestureRecognizer::eventFilter(QObject* watched, QEvent* event) {
    if (!enabled_ || watched != view_.data()) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(event);
        if (m->button() != Qt::LeftButton) break;
        tracking_ = true;
        state_ = State::Possible;
        location_ = pressLocation_ = toView(*m);
        pressed(location_);
        break;
    }
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(event);
        if (!tracking_ || !(m->buttons() & Qt::LeftButton)) break;
        location_ = toView(*m);
        moved(location_);
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(event);
        if (!tracking_ || m->button() != Qt::LeftButton) break;
        tracking_ = false;
        location_ = toView(*m);
        released(location_);
        break;
    }
    case QEvent::KeyPress:
        if (tracking_ && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // Ends tracking, so the button release that follows Escape is not reported as well.
            tracking_ = false;
            escaped();
        }
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

void ClickGestureRecognizer::pressed(Point) { failed_ = false; }

void ClickGestureRecognizer::moved(Point p) {
    // The failure lasts until the next press, even if the pointer comes back. An offset of (2, 2)
    // is about 2.83 points and still a click; (3, 0) is not.
    if (std::hypot(p.x - pressLocation().x, p.y - pressLocation().y) >= kPanThreshold) failed_ = true;
}

void ClickGestureRecognizer::released(Point p) {
    if (!failed_ && isInside(p)) transition(State::Ended);
    else transition(State::Failed);
}

Point PanGestureRecognizer::translationInView() const {
    return {locationInView().x - origin_.x, locationInView().y - origin_.y};
}

// Moves the origin instead of storing t: with the pointer at x 50 and t.x 0 the origin becomes 50,
// and a move to 54 then gives a translation of 4.
void PanGestureRecognizer::setTranslation(Point t) { origin_ = {locationInView().x - t.x, locationInView().y - t.y}; }

void PanGestureRecognizer::pressed(Point p) {
    active_ = false;
    origin_ = p;
}

void PanGestureRecognizer::moved(Point p) {
    if (!active_) {
        if (std::hypot(p.x - pressLocation().x, p.y - pressLocation().y) < kPanThreshold) return;
        active_ = true;
        // The move that crosses the threshold reports Began alone; Changed starts with the move
        // after it.
        transition(State::Began);
        return;
    }
    transition(State::Changed);
}

void PanGestureRecognizer::released(Point) {
    if (!active_) {
        transition(State::Failed);
        return;
    }
    active_ = false;
    transition(State::Ended);
}

void PanGestureRecognizer::escaped() {
    if (!active_) return;
    active_ = false;
    transition(State::Cancelled);
}

} // namespace orvo::ui
