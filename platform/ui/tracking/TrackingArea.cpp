/*
 * Reports when the pointer enters, leaves or moves within an area of a widget. The event filter
 * records the pointer position, and update compares "active and inside" with entered_ and calls a
 * handler only when the two differ. Key-window notifications and setRect go through the same
 * update, so an enter or exit can be reported without any mouse event.
 */
#include "platform/ui/tracking/TrackingArea.h"

#include "platform/ui/responder/Responder.h"
#include "platform/ui/responder/Window.h"
#include "platform/ui/tracking/Clock.h"
#include "platform/ui/views/View.h"

#include <QCursor>
#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>

namespace orvo::ui {

TrackingArea::TrackingArea(QWidget* view, Rect rect, unsigned options)
    : QObject(view), view_(view), rect_(rect), options_(options) {
    view->setMouseTracking(true);
    view->installEventFilter(this);
    // The pointer may already be over the widget, in which case no Enter event need follow. The
    // position is recorded here so that a later update can report the enter.
    if (view->underMouse()) pointer_ = lastPoint_ = view->mapFromGlobal(QPointF(QCursor::pos()));
    auto refresh = [this](const Notification&) { update(); };
    auto& centre = NotificationCenter::defaultCenter();
    becameKey_ = centre.addObserver(kWindowDidBecomeKeyNotification, nullptr, refresh);
    resignedKey_ = centre.addObserver(kWindowDidResignKeyNotification, nullptr, refresh);
}

TrackingArea::~TrackingArea() = default;

void TrackingArea::setRect(Rect rect) {
    rect_ = rect;
    update();
}

bool TrackingArea::isActive() const {
    if (!view_) return false;
    // kActiveAlways wins over the key-window option; with neither set the area stays inactive.
    if (options_ & kActiveAlways) return true;
    if (options_ & kActiveInKeyWindow) return Application::keyWindow() == view_->window();
    return false;
}

bool TrackingArea::containsPointer() const {
    if (!pointer_ || !view_) return false;
    const QPointF p = *pointer_;
    if (options_ & kInVisibleRect) return view_->rect().contains(p.toPoint());
    auto* v = dynamic_cast<View*>(view_.data());
    const bool flipped = v && v->isFlipped();
    const double y = flipped ? p.y() : view_->height() - p.y();
    return p.x() >= rect_.origin.x && p.x() < rect_.origin.x + rect_.size.width && y >= rect_.origin.y &&
           y < rect_.origin.y + rect_.size.height;
}

MouseEvent TrackingArea::eventAt(QPointF widgetPoint) const {
    MouseEvent e;
    e.type = MouseEvent::Type::MouseMoved;
    e.timestamp = currentTimeInSeconds();
    if (view_) {
        QWidget* top = view_->window();
        const QPointF inTop = view_->mapTo(top, widgetPoint);
        e.locationInWindow = {inTop.x(), top->height() - inTop.y()};
    }
    return e;
}

void TrackingArea::update() {
    const bool want = isActive() && containsPointer();
    if (want == entered_) return;
    // Set even when enters and exits are not wanted, because the move reports depend on it.
    entered_ = want;
    if (!(options_ & kMouseEnteredAndExited)) return;
    // On Leave and Hide pointer_ is already empty, so the exit carries the last point seen.
    const MouseEvent e = eventAt(pointer_.value_or(lastPoint_));
    if (want && mouseEntered) mouseEntered(e);
    if (!want && mouseExited) mouseExited(e);
}

bool TrackingArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_.data()) return false;
    switch (event->type()) {
    case QEvent::Enter:
        pointer_ = lastPoint_ = static_cast<QEnterEvent*>(event)->position();
        update();
        break;
    case QEvent::MouseMove: {
        pointer_ = lastPoint_ = static_cast<QMouseEvent*>(event)->position();
        update();
        // Runs after update, so a move that crosses into the area reports the enter before the
        // move.
        if (entered_ && (options_ & kMouseMoved) && mouseMoved) mouseMoved(eventAt(*pointer_));
        break;
    }
    case QEvent::Leave:
    case QEvent::Hide:
        pointer_.reset();
        update();
        break;
    default:
        break;
    }
    return false;
}

} // namespace orvo::ui
