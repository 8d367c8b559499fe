/*
 * Chooses the cursor shown over a widget from a list of rectangles, and keeps an application-wide
 * count of pushed cursors. Mouse moves reach eventFilter, which converts the position to the
 * zones' coordinates, asks cursorAt for the kind and sets the widget's cursor. A stale list is
 * refilled at the next lookup and not at invalidation, so several invalidations cost one rebuild.
 */
#include "platform/ui/tracking/CursorZones.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>

namespace orvo::ui {

Qt::CursorShape qtCursorShape(CursorKind kind) {
    switch (kind) {
    case CursorKind::Arrow: return Qt::ArrowCursor;
    case CursorKind::ResizeLeftRight: return Qt::SizeHorCursor;
    case CursorKind::OpenHand: return Qt::OpenHandCursor;
    case CursorKind::ClosedHand: return Qt::ClosedHandCursor;
    case CursorKind::Crosshair: return Qt::CrossCursor;
    case CursorKind::DisappearingItem: return Qt::ForbiddenCursor;
    case CursorKind::IBeam: return Qt::IBeamCursor;
    case CursorKind::PointingHand: return Qt::PointingHandCursor;
    }
    return Qt::ArrowCursor;
}

CursorZones::CursorZones(QWidget* widget, bool flipped) : QObject(widget), widget_(widget), flipped_(flipped) {
    // Without mouse tracking Qt sends moves only while a button is held, so hovering would not
    // change the cursor.
    widget->setMouseTracking(true);
    widget->installEventFilter(this);
}

void CursorZones::add(Rect rect, CursorKind kind) { zones_.push_back({rect, kind}); }
void CursorZones::removeAll() { zones_.clear(); }

CursorKind CursorZones::cursorAt(Point p) {
    if (stale_ && rebuild_) {
        // Cleared before the callback runs, so a cursorAt call from inside it does not start the
        // rebuild again.
        stale_ = false;
        zones_.clear();
        rebuild_(*this);
    }
    for (auto it = zones_.rbegin(); it != zones_.rend(); ++it) {
        const Rect& r = it->rect;
        // Far edges are excluded: a zone from x 0 to 10 does not hold x = 10, so zones that touch
        // share no point.
        if (p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY()) return it->kind;
    }
    return CursorKind::Arrow;
}

bool CursorZones::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_.data() && event->type() == QEvent::MouseMove) {
        auto* m = static_cast<QMouseEvent*>(event);
        const Point p = flipped_ ? Point{m->position().x(), m->position().y()}
                                 : Point{m->position().x(), widget_->height() - m->position().y()};
        widget_->setCursor(qtCursorShape(cursorAt(p)));
    }
    return QObject::eventFilter(watched, event);
}

namespace {
std::size_t& stackDepth() {
    static std::size_t depth = 0;
    return depth;
}
} // namespace

void CursorStack::push(CursorKind kind) {
    QGuiApplication::setOverrideCursor(QCursor(qtCursorShape(kind)));
    ++stackDepth();
}
void CursorStack::pop() {
    // An extra pop does nothing, so the count cannot wrap below zero.
    if (stackDepth() == 0) return;
    QGuiApplication::restoreOverrideCursor();
    --stackDepth();
}
std::size_t CursorStack::depth() { return stackDepth(); }

} // namespace orvo::ui
