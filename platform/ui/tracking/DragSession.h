// Modal mouse tracking as a state machine.
//
// The views' drag loops (scrubbing the timeline, moving chords, markers and
// notes) take mouse-dragged, mouse-up, key-up and periodic events after a
// press until the button is released or Escape (key code 53, on key-up)
// cancels. A DragSession receives those events from a feeder (QtDragFeeder
// for a live widget, ScriptedEventSource in tests) and hands each to the
// handler. Periodic events start startPeriodicEvents(delay, period) after
// the call and repeat every period while the session lasts; they are made
// when the clock passes their due time (one per due time, each stamped
// with it), so virtual time drives them exactly.
//
// Click versus drag: a release less than kClickVersusDragThreshold (0.2 s,
// single precision as the views compare it) after the press is a click.
// Main thread only.
#pragma once

#include "platform/ui/drawing/Drawing.h"
#include "platform/ui/responder/Events.h"
#include "platform/ui/tracking/Clock.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QTimer;
class QWidget;

namespace orvo::ui {

inline constexpr float kClickVersusDragThreshold = 0.2f;
inline constexpr double kPeriodicEventDelay = 0.125;
inline constexpr double kPeriodicEventPeriod = 0.125;

// True when a press-to-release time of `seconds` counts as a click.
inline bool isClickDuration(double seconds) { return seconds < double(kClickVersusDragThreshold); }

struct TrackingEvent {
    enum class Type { MouseDown, MouseDragged, MouseUp, KeyDown, KeyUp, Periodic };
    Type type = Type::MouseDown;
    Point location;         // in the tracked view's coordinates (y-up unless it is flipped)
    unsigned modifierFlags = 0;
    unsigned short keyCode = kKeyCodeUnknown;
    int clickCount = 1;
    double timestamp = 0;
};

class DragSession {
public:
    enum class State { Idle, Tracking, Ended, Cancelled };
    enum class Outcome { None, Click, Drag, Cancelled };

    struct Handler {
        std::function<void(const TrackingEvent&)> began;    // the press
        std::function<void(const TrackingEvent&)> dragged;  // mouse moved with the button down
        std::function<void(const TrackingEvent&)> periodic; // a periodic event (last known location)
        std::function<void(const TrackingEvent&)> keyUp;    // other keys released
        std::function<void(const TrackingEvent&, Outcome)> ended; // release: Click or Drag
        std::function<void(const TrackingEvent&)> cancelled;      // Escape
    };

    explicit DragSession(Handler handler, Clock& clock = Clock::shared());

    State state() const { return state_; }
    Outcome outcome() const { return outcome_; }
    double pressTime() const { return pressTime_; }
    Point lastLocation() const { return last_; }
    bool isTracking() const { return state_ == State::Tracking; }

    void startPeriodicEvents(double delay = kPeriodicEventDelay, double period = kPeriodicEventPeriod);
    void stopPeriodicEvents();
    bool periodicEventsRunning() const { return periodic_; }
    // When the next periodic event is due (infinite when none).
    double nextPeriodicTime() const;

    // Delivers periodic events due up to the clock's current time.
    void deliverDuePeriodicEvents();
    // Feeds one event: due periodic events first, then the event.
    void handle(const TrackingEvent& event);

private:
    void finish(State state);
    Handler handler_;
    Clock& clock_;
    State state_ = State::Idle;
    Outcome outcome_ = Outcome::None;
    double pressTime_ = 0;
    Point last_;
    unsigned lastModifiers_ = 0;
    bool periodic_ = false;
    double nextPeriodic_ = 0, period_ = 0;
};

// Plays a list of events into a session with a manual clock: before each
// event the clock moves to its timestamp (periodic events due on the way are
// delivered at their own times).
class ScriptedEventSource {
public:
    ScriptedEventSource(DragSession& session, ManualClock& clock) : session_(session), clock_(clock) {}
    void press(Point p, double t, unsigned modifiers = 0, int clickCount = 1);
    void drag(Point p, double t, unsigned modifiers = 0);
    void release(Point p, double t, unsigned modifiers = 0);
    void keyUp(unsigned short keyCode, double t);
    // Lets time pass (periodic events only).
    void wait(double untilTime);

private:
    void feed(TrackingEvent e);
    DragSession& session_;
    ManualClock& clock_;
};

// Feeds a session from a live widget: mouse moves/releases and key releases
// reaching the widget (or, for keys, its window) while the session tracks,
// and a timer that delivers periodic events on time. Stamps events with the
// session's clock. Locations are in the widget's y-up coordinates unless
// `flipped`. Ends itself when the session ends.
class QtDragFeeder : public QObject {
public:
    QtDragFeeder(DragSession& session, QWidget* widget, bool flipped = false, Clock& clock = Clock::shared());
    ~QtDragFeeder() override;
    // Starts with the press that began the drag.
    void begin(const TrackingEvent& press);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void armTimer();
    Point locationOf(const QPointF& widgetPoint) const;
    DragSession& session_;
    QPointer<QWidget> widget_;
    bool flipped_;
    Clock& clock_;
    QTimer* timer_;
};

} // namespace orvo::ui
