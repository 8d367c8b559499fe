// Mouse gesture recognizers for views that take clicks and pans without
// writing their own mouse handling (the marker lane, the waveform item of
// the touch bar strip).
//
// A recognizer watches one widget's mouse events (an event filter; the
// widget still gets them). It reports through a handler and/or a
// target/action (sent with the recognizer as sender) each time its state
// changes: a click recognizer ends once per click (press and release inside,
// no pan between); a pan recognizer begins once the pointer moved
// kPanThreshold points with the button down, then changes with every move,
// and ends on release (or is cancelled by Escape reaching the widget).
// Locations are in the widget's y-up coordinates unless `flipped`. Main
// thread only.
#pragma once

#include "platform/ui/drawing/Drawing.h"
#include "platform/ui/responder/Responder.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QMouseEvent;
class QWidget;

namespace orvo::ui {

inline constexpr double kPanThreshold = 3.0; // points

class GestureRecognizer : public QObject, public ActionSender {
public:
    enum class State { Possible, Began, Changed, Ended, Cancelled, Failed };

    GestureRecognizer(QWidget* view, bool flipped = false);
    ~GestureRecognizer() override;

    State state() const { return state_; }
    QWidget* view() const { return view_.data(); }
    Point locationInView() const { return location_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on);

    void setHandler(std::function<void(GestureRecognizer&)> handler) { handler_ = std::move(handler); }
    // The target is held weakly: once it is gone nothing is sent.
    void setTarget(Responder* target, Action action) {
        target_.reset(target);
        hasTarget_ = target != nullptr;
        action_ = std::move(action);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    virtual void pressed(Point p) = 0;
    virtual void moved(Point p) = 0;
    virtual void released(Point p) = 0;
    virtual void escaped() {}
    // Moves to `state` and reports it.
    void transition(State state);
    Point pressLocation() const { return pressLocation_; }
    bool isInside(Point p) const;

private:
    Point toView(const QMouseEvent& e) const;
    QPointer<QWidget> view_;
    bool flipped_;
    bool enabled_ = true;
    bool tracking_ = false;
    State state_ = State::Possible;
    Point location_, pressLocation_;
    std::function<void(GestureRecognizer&)> handler_;
    WeakResponder target_;
    bool hasTarget_ = false;
    Action action_;
};

class ClickGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;

protected:
    void pressed(Point p) override;
    void moved(Point p) override;
    void released(Point p) override;

private:
    bool failed_ = false;
};

class PanGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    // Movement since the pan began (from the press point), in points.
    Point translationInView() const;
    // Resets the reference point so the translation becomes `t`.
    void setTranslation(Point t);

protected:
    void pressed(Point p) override;
    void moved(Point p) override;
    void released(Point p) override;
    void escaped() override;

private:
    Point origin_;
    bool active_ = false;
};

} // namespace orvo::ui
