// Cursor zones: rectangles of a view with the cursor shown over them,
// recomputed by the view when its layout changes (after invalidation), and a
// push/pop cursor stack for drags (closed hand while dragging). Main thread.
#pragma once

#include "platform/ui/drawing/Drawing.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QWidget;

namespace orvo::ui {

enum class CursorKind { Arrow, ResizeLeftRight, OpenHand, ClosedHand, Crosshair, DisappearingItem, IBeam, PointingHand };
Qt::CursorShape qtCursorShape(CursorKind kind);

// Watches mouse moves over `widget` and sets its cursor from the zones. The
// zones are in the widget's y-up coordinates unless `flipped`. Zones added
// later win over earlier ones where they overlap.
class CursorZones : public QObject {
public:
    explicit CursorZones(QWidget* widget, bool flipped = false);

    void add(Rect rect, CursorKind kind);
    void removeAll();
    // Marks the zones stale; `rebuild` (set by the view) refills them before
    // the next lookup.
    void invalidate() { stale_ = true; }
    void setRebuild(std::function<void(CursorZones&)> rebuild) { rebuild_ = std::move(rebuild); stale_ = true; }

    // The cursor for a point in the widget's coordinates (Arrow outside).
    CursorKind cursorAt(Point p);
    std::size_t count() const { return zones_.size(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Zone {
        Rect rect;
        CursorKind kind;
    };
    QPointer<QWidget> widget_;
    bool flipped_;
    bool stale_ = false;
    std::function<void(CursorZones&)> rebuild_;
    std::vector<Zone> zones_;
};

// The application-wide cursor stack (over QGuiApplication override cursors).
class CursorStack {
public:
    static void push(CursorKind kind);
    static void pop();
    static std::size_t depth();
};

} // namespace orvo::ui
