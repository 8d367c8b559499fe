/*
 * Runs a drag from press to release or Escape as a state machine, and supplies two feeders for it.
 * Both feeders turn input into TrackingEvents for DragSession::handle, which delivers the periodic
 * events due by the clock before the event itself. ScriptedEventSource moves a manual clock
 * forward, while QtDragFeeder filters application events and re-arms a timer for the next due
 * time. A feeder must use the session's clock, because due times are computed on it, and it holds
 * only references, so session and clock must outlive it.
 */
#include "platform/ui/tracking/DragSession.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <limits>

namespace orvo::ui {

DragSession::DragSession(Handler handler, Clock& clock) : handler_(std::move(handler)), clock_(clock) {}

void DragSession::startPeriodicEvents(double delay, double period) {
    periodic_ = true;
    // A period of zero would keep the delivery loop from ever getting past the current time, so
    // the default replaces zero and negative values.
    period_ = period > 0 ? period : kPeriodicEventPeriod;
    nextPeriodic_ = clock_.now() + std::max(0.0, delay);
}

void DragSession::stopPeriodicEvents() { periodic_ = false; }

double DragSession::nextPeriodicTime() const {
    // Infinity is later than any finite time, so the loops in feed and wait stop without checking
    // separately whether periodic events run.
    return periodic_ && state_ == State::Tracking ? nextPeriodic_ : std::numeric_limits<double>::infinity();
}

void DragSession::deliverDuePeriodicEvents() {
    const double now = clock_.now();
    // The state is tested again on each pass because a handler may stop the periodic events or end
    // the session. With the next event due at 1.0, a period of 0.125 and the clock at 1.3, events
    // go out for 1.0, 1.125 and 1.25, and 1.375 is next.
    while (state_ == State::Tracking && periodic_ && nextPeriodic_ <= now) {
        TrackingEvent e;
        e.type = TrackingEvent::Type::Periodic;
        e.location = last_;
        e.modifierFlags = lastModifiers_;
        e.timestamp = nextPeriodic_;
        // Advanced before the handler runs, so a handler that calls startPeriodicEvents keeps the
        // due time it sets.
        nextPeriodic_ += period_;
        if (handler_.periodic) handler_.periodic(e);
    }
}

// Runs before the ended or cancelled handler is called, so that handler already sees the final
// state with periodic events off.
void DragSession::finish(State state) {
    state_ = state;
    periodic_ = false;
}

void DragSession::handle(const TrackingEvent& e) {
    using T = TrackingEvent::Type;
    if (state_ != State::Tracking) {
        // A session starts with a press; a new press restarts a finished one.
        if (e.type != T::MouseDown) return;
        state_ = State::Tracking;
        outcome_ = Outcome::None;
        pressTime_ = e.timestamp;
        last_ = e.location;
        lastModifiers_ = e.modifierFlags;
        // Reset before the began handler, so periodic events started in that handler stay on.
        periodic_ = false;
        if (handler_.began) handler_.began(e);
        return;
    }
    deliverDuePeriodicEvents();
    // A periodic handler may just have ended the session; the event is then dropped.
    if (state_ != State::Tracking) return;
    switch (e.type) {
    case T::MouseDown: break; // another button; ignored while tracking
    case T::MouseDragged:
        last_ = e.location;
        lastModifiers_ = e.modifierFlags;
        if (handler_.dragged) handler_.dragged(e);
        break;
    case T::Periodic:
        if (handler_.periodic) handler_.periodic(e);
        break;
    case T::KeyDown: break;
    case T::KeyUp:
        if (e.keyCode == kKeyCodeEscape) {
            outcome_ = Outcome::Cancelled;
            finish(State::Cancelled);
            if (handler_.cancelled) handler_.cancelled(e);
        } else if (handler_.keyUp) {
            handler_.keyUp(e);
        }
        break;
    case T::MouseUp: {
        last_ = e.location;
        // Only time decides, not distance: a release 0.15 s after the press is a click however far
        // the pointer went, and one after 0.25 s is a drag.
        outcome_ = isClickDuration(e.timestamp - pressTime_) ? Outcome::Click : Outcome::Drag;
        finish(State::Ended);
        if (handler_.ended) handler_.ended(e, outcome_);
        break;
    }
    }
}

// ------------------------------------------------------ ScriptedEventSource

void ScriptedEventSource::feed(TrackingEvent e) {
    while (session_.nextPeriodicTime() <= e.timestamp) {
        // The clock stops at each due time in turn, so handlers that read it see the time of their
        // own event. The due time is asked for again on each pass because delivery moves it.
        clock_.set(session_.nextPeriodicTime());
        session_.deliverDuePeriodicEvents();
    }
    clock_.set(e.timestamp);
    session_.handle(e);
}

void ScriptedEventSource::press(Point p, double t, unsigned modifiers, int clickCount) {
    feed({TrackingEvent::Type::MouseDown, p, modifiers, kKeyCodeUnknown, clickCount, t});
}
void ScriptedEventSource::drag(Point p, double t, unsigned modifiers) {
    feed({TrackingEvent::Type::MouseDragged, p, modifiers, kKeyCodeUnknown, 1, t});
}
void ScriptedEventSource::release(Point p, double t, unsigned modifiers) {
    feed({TrackingEvent::Type::MouseUp, p, modifiers, kKeyCodeUnknown, 1, t});
}
void ScriptedEventSource::keyUp(unsigned short keyCode, double t) {
    feed({TrackingEvent::Type::KeyUp, session_.lastLocation(), 0, keyCode, 1, t});
}
void ScriptedEventSource::wait(double untilTime) {
    while (session_.nextPeriodicTime() <= untilTime) {
        clock_.set(session_.nextPeriodicTime());
        session_.deliverDuePeriodicEvents();
    }
    clock_.set(untilTime);
}

// ------------------------------------------------------------ QtDragFeeder

QtDragFeeder::QtDragFeeder(DragSession& session, QWidget* widget, bool flipped, Clock& clock)
    : session_(session), widget_(widget), flipped_(flipped), clock_(clock), timer_(new QTimer(this)) {
    // Single shot, because armTimer works out a new interval each time.
    timer_->setSingleShot(true);
    QObject::connect(timer_, &QTimer::timeout, this, [this] {
        session_.deliverDuePeriodicEvents();
        armTimer();
    });
}

QtDragFeeder::~QtDragFeeder() { qApp->removeEventFilter(this); }

void QtDragFeeder::begin(const TrackingEvent& press) {
    // One application-wide filter sees the widget's mouse events and the keys
    // going to the focus widget (or the window).
    qApp->removeEventFilter(this);
    qApp->installEventFilter(this);
    // The press goes first because the began handler may start periodic events, whose due time
    // armTimer then needs.
    session_.handle(press);
    armTimer();
}

void QtDragFeeder::armTimer() {
    const double due = session_.nextPeriodicTime();
    // The due time is infinite both when the session is over and when no periodic events run. Only
    // the second case restarts the timer, every 125 ms; in the first the polling ends.
    if (!session_.isTracking() || std::isinf(due)) {
        // Periodic events may be started later by a handler: look again soon.
        if (session_.isTracking()) timer_->start(int(kPeriodicEventPeriod * 1000));
        return;
    }
    const double wait = std::max(0.0, due - clock_.now());
    // Rounded up so the timer is not set short of the due time: a wait of 0.0304 s becomes 31 ms,
    // not 30.
    timer_->start(int(std::ceil(wait * 1000)));
}

Point QtDragFeeder::locationOf(const QPointF& p) const {
    // In a y-up widget 200 high, a Qt y of 30 becomes 170. Once the widget is gone there is no
    // height to flip with, and the position is returned as it is.
    if (flipped_ || !widget_) return {p.x(), p.y()};
    return {p.x(), widget_->height() - p.y()};
}

bool QtDragFeeder::eventFilter(QObject* watched, QEvent* event) {
    // The filter stays on the application after the session ends; this check keeps it idle until
    // the next press.
    if (!session_.isTracking()) return QObject::eventFilter(watched, event);
    const double now = clock_.now();
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        if (watched != widget_.data()) break;
        auto* m = static_cast<QMouseEvent*>(event);
        TrackingEvent e;
        e.type = event->type() == QEvent::MouseMove ? TrackingEvent::Type::MouseDragged : TrackingEvent::Type::MouseUp;
        if (e.type == TrackingEvent::Type::MouseDragged && !(m->buttons() & Qt::LeftButton)) break;
        if (e.type == TrackingEvent::Type::MouseUp && m->button() != Qt::LeftButton) break;
        e.location = locationOf(m->position());
        e.modifierFlags = modifierFlagsFromQt(m->modifiers());
        e.timestamp = now;
        session_.handle(e);
        armTimer();
        // Returning false lets the widget receive the mouse event too.
        return false;
    }
    case QEvent::KeyRelease: {
        auto* k = static_cast<QKeyEvent*>(event);
        // Seen once: by the widget Qt first delivers it to.
        QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget()
                                                     : (widget_ ? widget_->window() : nullptr);
        if (k->isAutoRepeat() || watched != first) break;
        TrackingEvent e;
        e.type = TrackingEvent::Type::KeyUp;
        e.location = session_.lastLocation();
        e.keyCode = keyCodeFromQtKey(k->key());
        e.modifierFlags = modifierFlagsFromQt(k->modifiers());
        e.timestamp = now;
        session_.handle(e);
        armTimer();
        // The Escape release that cancels the drag is kept from the focus widget, so it does not
        // act there as well. Other keys pass on.
        return e.keyCode == kKeyCodeEscape;
    }
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace orvo::ui
