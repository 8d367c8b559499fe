// Enter / exit / move tracking over a widget, optionally limited to the key
// window (the HUD controls and containers, the lanes' hover marks).
//
// A TrackingArea is a child QObject of the widget it watches (the widget
// owns it); it turns on mouse tracking and filters the widget's enter,
// leave, move and hide events. The area is a rectangle in the widget's own
// coordinates (y-up, or y-down for a flipped View; the bounds origin of a
// scrolled View is not applied), or the whole widget with kInVisibleRect.
//
// With kActiveInKeyWindow the area only reports while the widget's window is
// Application::keyWindow(): when the window resigns key with the pointer
// inside, the area reports an exit; when it becomes key with the pointer
// inside, an enter. Enters and exits always alternate (an exit only follows
// a reported enter). Moves are reported inside the area while active.
// Event locations are y-up window coordinates, stamped with
// currentTimeInSeconds(). Main thread only.
#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/responder/Events.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace orvo::ui {

class TrackingArea : public QObject {
public:
    enum Option : unsigned {
        kMouseEnteredAndExited = 1u << 0,
        kMouseMoved = 1u << 1,
        kActiveInKeyWindow = 1u << 2,
        kActiveAlways = 1u << 3,
        kInVisibleRect = 1u << 4,
    };

    TrackingArea(QWidget* view, Rect rect, unsigned options);
    ~TrackingArea() override;

    using Handler = std::function<void(const MouseEvent&)>;
    Handler mouseEntered, mouseExited, mouseMoved;

    Rect rect() const { return rect_; }
    void setRect(Rect rect);
    unsigned options() const { return options_; }
    // Whether an enter has been reported without its exit.
    bool isMouseInside() const { return entered_; }
    // Whether the area reports now (window state permitting).
    bool isActive() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool containsPointer() const;
    void update();
    MouseEvent eventAt(QPointF widgetPoint) const;

    QPointer<QWidget> view_;
    Rect rect_;
    unsigned options_;
    std::optional<QPointF> pointer_; // in widget (Qt) coordinates while over the widget
    QPointF lastPoint_;              // where the pointer was last seen (exits report it)
    bool entered_ = false;
    NotificationToken becameKey_, resignedKey_;
};

} // namespace orvo::ui
