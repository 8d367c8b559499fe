/*
 * Shows one content widget as an overlay child of a view's window and takes it down again. Showing
 * converts the rectangle to window pixels, picks an edge, clamps the result and, for a transient
 * popover, filters the application's events, so that a press outside leads to performClose. Both
 * the flag and the filter are dropped before closing runs its observers.
 */
#include "platform/ui/controllers/Popover.h"

#include <QApplication>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace orvo::ui {

Popover::Popover() = default;

// The content may already have died with its parent window; the guarded pointer is then null and
// the delete does nothing.
Popover::~Popover() {
    qApp->removeEventFilter(this);
    delete content_.data();
}

void Popover::setContentView(QWidget* view) {
    if (content_ && content_ != view) delete content_.data();
    content_ = view;
    if (view) view->hide();
}

void Popover::setContentSize(Size size) {
    size_ = size;
    if (content_) content_->resize(int(std::lround(size.width)), int(std::lround(size.height)));
}

bool Popover::isShown() const { return shown_ && content_ && content_->isVisible(); }

void Popover::showRelativeToRect(Rect rect, View* view, Edge preferred) {
    if (!content_ || !view) return;
    QWidget* window = view->window();
    // The rectangle in the window's y-down pixels.
    const double top = view->isFlipped() ? rect.minY() - view->bounds().minY()
                                         : view->height() - (rect.maxY() - view->bounds().minY());
    // In an unflipped view 100 high with bounds starting at 0, a rect from y 20 to 50 has its top
    // at 100 - 50 = 50.
    const QPoint origin = view->mapTo(window, QPoint(int(std::lround(rect.minX() - view->bounds().minX())),
                                                     int(std::lround(top))));
    const QRect r(origin, QSize(int(std::lround(rect.width())), int(std::lround(rect.height()))));
    const int w = int(std::lround(size_.width)), h = int(std::lround(size_.height));
    const int W = window->width(), H = window->height();

    auto place = [&](Edge e) -> QRect {
        switch (e) {
        case Edge::Above: return QRect(r.left() + (r.width() - w) / 2, r.top() - kGap - h, w, h);
        // QRect::bottom() is the last row inside, hence the + 1: a rect at 50 with height 30 has
        // bottom 79, so the popover starts at 86.
        case Edge::Below: return QRect(r.left() + (r.width() - w) / 2, r.bottom() + 1 + kGap, w, h);
        case Edge::Left: return QRect(r.left() - kGap - w, r.top() + (r.height() - h) / 2, w, h);
        case Edge::Right: return QRect(r.right() + 1 + kGap, r.top() + (r.height() - h) / 2, w, h);
        }
        return {};
    };
    // Room along the edge's axis (the other axis is clamped afterwards).
    auto fits = [&](Edge e) {
        const QRect g = place(e);
        return e == Edge::Above || e == Edge::Below ? g.top() >= 0 && g.bottom() < H : g.left() >= 0 && g.right() < W;
    };
    auto opposite = [](Edge e) {
        switch (e) {
        case Edge::Above: return Edge::Below;
        case Edge::Below: return Edge::Above;
        case Edge::Left: return Edge::Right;
        case Edge::Right: return Edge::Left;
        }
        return e;
    };
    edge_ = preferred;
    // With room on neither side the preferred edge stays, and the clamp may push the popover over
    // the rectangle.
    if (!fits(preferred) && fits(opposite(preferred))) edge_ = opposite(preferred);
    QRect g = place(edge_);
    // The inner max keeps the upper limit from falling below 0, which std::clamp does not allow;
    // an oversized popover starts at 0.
    g.moveLeft(std::clamp(g.left(), 0, std::max(0, W - w)));
    g.moveTop(std::clamp(g.top(), 0, std::max(0, H - h)));

    // Reparenting hides a widget, so show has to come after it.
    content_->setParent(window);
    content_->setGeometry(g);
    content_->show();
    content_->raise();
    shown_ = true;
    // Also drops a filter left by an earlier transient showing if the behavior has changed since.
    qApp->removeEventFilter(this);
    if (behavior_ == Behavior::Transient) qApp->installEventFilter(this);
}

void Popover::performClose() {
    if (!shown_) return;
    // Cleared first, so an observer that calls performClose again returns at once. Observers run
    // from a copy and may register more meanwhile.
    shown_ = false;
    qApp->removeEventFilter(this);
    auto will = willClose_;
    for (auto& [id, fn] : will) fn();
    if (content_) content_->hide();
    auto did = didClose_;
    for (auto& [id, fn] : did) fn();
}

int Popover::onWillClose(std::function<void()> fn) {
    const int id = nextId_++;
    willClose_[id] = std::move(fn);
    return id;
}
int Popover::onDidClose(std::function<void()> fn) {
    const int id = nextId_++;
    didClose_[id] = std::move(fn);
    return id;
}

bool Popover::eventFilter(QObject* watched, QEvent* event) {
    // Judged by where the press is, not by who receives it (a press the
    // content ignores travels on to its parents).
    if (event->type() == QEvent::MouseButtonPress && shown_ && content_ && watched->isWidgetType()) {
        const QPointF global = static_cast<QMouseEvent*>(event)->globalPosition();
        if (!content_->rect().contains(content_->mapFromGlobal(global).toPoint())) performClose();
    }
    // The base returns false, so the press still reaches its receiver.
    return QObject::eventFilter(watched, event);
}

} // namespace orvo::ui
