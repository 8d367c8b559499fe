/*
 * Builds a view tree on QWidget, with y-up coordinates unless a view is flipped, a movable bounds
 * origin and an optional layer tree. frame_ is kept in the superview's coordinates, and
 * applyGeometry turns it into Qt geometry. That result depends on the parent's height and bounds
 * origin, so relayoutSubviews has to run when either changes. Point and rectangle conversions
 * combine the same two steps, the bounds origin shift and the vertical flip. paintEvent sets up a
 * context in bounds coordinates, calls drawRect and then renders the layer on top.
 */
#include "platform/ui/views/View.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QGraphicsOpacityEffect>
#include <QPaintEvent>
#include <QPointer>

#include <cmath>
#include <map>

namespace orvo::ui {

namespace {
struct WindowState {
    std::optional<bool> isMain, isKey;
};
std::map<const QWidget*, WindowState>& windowOverrides() {
    static std::map<const QWidget*, WindowState> overrides;
    return overrides;
}
} // namespace

View::View(Rect frame, View* superview) : QWidget(superview), frame_(frame) {
    setAttribute(Qt::WA_NoSystemBackground, false);
    applyGeometry();
}

View::~View() {
    if (layer_) layer_->setDamageHandler(nullptr); // the tree may outlive the view
}

View* View::superview() const { return dynamic_cast<View*>(parentWidget()); }

QRect View::qtRectFor(Rect f) const {
    // `this` is the superview: f is in its (bounds) coordinates.
    const double x = f.minX() - boundsOrigin_.x;
    const double yInBounds = f.minY() - boundsOrigin_.y;
    // Qt wants the distance from the top edge: in a y-up view 200 high with a zero bounds origin,
    // a frame at y 30 with height 50 gets top 120.
    const double top = isFlipped() ? yInBounds : double(height()) - (yInBounds + f.height());
    return QRect(int(std::lround(x)), int(std::lround(top)), int(std::lround(f.width())),
                 int(std::lround(f.height())));
}

Rect View::rectFromQt(const QRect& r) const {
    // Reverses qtRectFor apart from the rounding: a Qt y of 120 with height 50 in a view 200 high
    // gives y 30 again.
    const double y = isFlipped() ? r.y() : double(height()) - (r.y() + r.height());
    return makeRect(r.x() + boundsOrigin_.x, y + boundsOrigin_.y, r.width(), r.height());
}

void View::applyGeometry() {
    if (View* sv = superview()) {
        setGeometry(sv->qtRectFor(frame_));
    } else if (QWidget* parent = parentWidget()) {
        // A plain widget parent: y-up within it.
        const double top = parent->height() - (frame_.minY() + frame_.height());
        setGeometry(int(std::lround(frame_.minX())), int(std::lround(top)), int(std::lround(frame_.width())),
                    int(std::lround(frame_.height())));
    } else {
        // Without a parent only the size is applied; the frame's origin does not move the window.
        resize(int(std::lround(frame_.width())), int(std::lround(frame_.height())));
    }
}

// Children of a y-up view hang from its bottom edge, so their Qt position changes with its height:
// a child at y 0 with height 20 has Qt y 180 in a view 200 high and 280 in one 300 high.
void View::relayoutSubviews() {
    for (View* v : subviews()) v->applyGeometry();
}

void View::setFrame(Rect frame) {
    // Compared before frame_ is overwritten; a pure move needs no new layout of subviews or layer.
    const bool resized = frame.size != frame_.size;
    frame_ = frame;
    applyGeometry();
    // Hidden widgets get their resize event late: place the subviews now.
    if (resized) relayoutSubviews();
    if (resized && layer_) {
        layer_->setFrame(makeRect(0, 0, frame.width(), frame.height()));
        layer_->setNeedsLayout();
    }
}
void View::setFrameSize(Size size) { setFrame(Rect{frame_.origin, size}); }
void View::setFrameOrigin(Point origin) { setFrame(Rect{origin, frame_.size}); }

Rect View::bounds() const { return Rect{boundsOrigin_, frame_.size}; }

void View::setBoundsOrigin(Point origin) {
    boundsOrigin_ = origin;
    // Subviews are separate widgets, so a scroll has to move each of them, while update repaints
    // this view's own content at the new origin.
    relayoutSubviews();
    update();
}

Rect View::visibleRect() const {
    const QRect visible = visibleRegion().boundingRect();
    if (visible.isEmpty()) return {};
    // visibleRegion is in widget (y-down) pixels relative to this view.
    const double y = isFlipped() ? visible.y() : double(height()) - (visible.y() + visible.height());
    return makeRect(visible.x() + boundsOrigin_.x, y + boundsOrigin_.y, visible.width(), visible.height());
}

Rect View::flippedRect(Rect r) const {
    // Mirrors the rectangle within the bounds: with bounds origin y 10 and height 100, a rectangle
    // from y 20 to 50 lands at 70 to 100.
    return makeRect(r.minX(), 2 * boundsOrigin_.y + frame_.height() - r.maxY(), r.width(), r.height());
}

// Direct children only, in Qt's child order, which is also the stacking order from back to front.
std::vector<View*> View::subviews() const {
    std::vector<View*> out;
    for (QObject* child : children())
        if (auto* v = dynamic_cast<View*>(child)) out.push_back(v);
    return out;
}

void View::addSubview(View* view) {
    if (!view || view == this) return;
    view->setParent(this);
    // Must follow setParent, since the geometry is computed from the new superview.
    view->applyGeometry();
    view->raise();
    // Qt hides a widget when its parent changes, so it has to be shown again.
    view->show();
}

void View::addSubviewPositioned(View* view, bool above, View* other) {
    addSubview(view);
    if (other && other->parentWidget() == this) {
        // stackUnder can only place a widget below another. Putting view under other and then
        // other under view leaves view directly above other.
        if (above) view->stackUnder(other), other->stackUnder(view);
        else view->stackUnder(other);
    } else if (!above) {
        // addSubview has already raised the view, so only the "below everything" case needs a step
        // here.
        view->lower();
    }
}

// Afterwards no parent widget deletes the view, so the caller has to keep or delete it.
void View::removeFromSuperview() {
    hide();
    setParent(nullptr);
}

bool View::isDescendantOf(const View* view) const {
    for (const QWidget* w = this; w; w = w->parentWidget())
        if (w == view) return true;
    return false;
}

Point View::convertPointToView(Point p, const View* view) const {
    // This view's terms → its y-down widget pixels → the window's → the target's terms.
    const QPointF local(p.x - boundsOrigin_.x,
                        isFlipped() ? p.y - boundsOrigin_.y : height() - (p.y - boundsOrigin_.y));
    const QWidget* win = window();
    const QPointF inWindow = mapTo(win, local);
    if (!view) return {inWindow.x(), double(win->height()) - inWindow.y()};
    // mapFrom needs win to be an ancestor of the target, so both views must be in the same window.
    const QPointF there = view->mapFrom(win, inWindow);
    const double y = view->isFlipped() ? there.y() : view->height() - there.y();
    return {there.x() + view->boundsOrigin_.x, y + view->boundsOrigin_.y};
}

Point View::convertPointFromView(Point p, const View* view) const {
    if (view) return view->convertPointToView(p, this);
    const QWidget* win = window();
    const QPointF local = mapFrom(win, QPointF(p.x, win->height() - p.y));
    const double y = isFlipped() ? local.y() : height() - local.y();
    return {local.x() + boundsOrigin_.x, y + boundsOrigin_.y};
}

Point View::pointFromWidgetPosition(QPointF position) const {
    const Rect b = bounds();
    const double y = isFlipped() ? position.y() : b.height() - position.y();
    return {position.x() + b.minX(), y + b.minY()};
}

Point View::pointFromEvent(const QSinglePointEvent& event) const { return pointFromWidgetPosition(event.position()); }

Rect View::convertRectToView(Rect r, const View* view) const {
    const Point a = convertPointToView(r.origin, view);
    const Point b = convertPointToView({r.maxX(), r.maxY()}, view);
    // If only one of the two views is flipped, the converted corners swap their vertical order;
    // the minimum and absolute difference restore a rectangle with positive size.
    return makeRect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y));
}

void View::setNeedsDisplay(bool needed) {
    // Passing false does not withdraw a repaint already requested.
    if (needed) update();
}

void View::setNeedsDisplayInRect(Rect r) {
    // Every pixel the rectangle touches, whatever its fractions.
    const double top = isFlipped() ? r.minY() - boundsOrigin_.y : height() - (r.maxY() - boundsOrigin_.y);
    const int left = int(std::floor(r.minX() - boundsOrigin_.x)), right = int(std::ceil(r.maxX() - boundsOrigin_.x));
    // Edges are rounded outwards: a top of 10.4 with height 5 ends at 15.4, so rows 10 up to but
    // not including 16 are repainted.
    const int y0 = int(std::floor(top)), y1 = int(std::ceil(top + r.height()));
    update(QRect(left, y0, right - left, y1 - y0));
}

void View::drawRect(Rect) {}

void View::setAlphaValue(double alpha) {
    alpha_ = alpha;
    if (alpha >= 1.0) {
        setGraphicsEffect(nullptr);
    } else {
        // Looked up each time because Qt owns the effect and deletes it when it is replaced or
        // cleared; a stored pointer could dangle.
        auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(effect);
        }
        effect->setOpacity(alpha);
    }
}

void View::setOpaqueView(bool opaque) {
    opaque_ = opaque;
    // With this attribute Qt does not erase the background first, so an opaque view has to paint
    // every pixel of the dirty area.
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
}

void View::setLayer(LayerPtr root) {
    // Detached first, because the old tree may live on elsewhere and its handler holds a pointer
    // to this view.
    if (layer_) layer_->setDamageHandler(nullptr);
    layer_ = std::move(root);
    if (layer_) {
        layer_->setAnchorPoint({0, 0});
        layer_->setFrame(makeRect(0, 0, frame_.width(), frame_.height()));
        // The root's superlayer space is this view's bounds space.
        layer_->setDamageHandler([this](Rect r) { setNeedsDisplayInRect(r); });
    }
    update();
}

// Without an override, main and key both come from isActiveWindow, so the two can differ only
// through setWindowStateOverride.
bool View::windowIsMain() const {
    auto& o = windowOverrides();
    if (auto it = o.find(window()); it != o.end() && it->second.isMain) return *it->second.isMain;
    return window()->isActiveWindow();
}

bool View::windowIsKey() const {
    auto& o = windowOverrides();
    if (auto it = o.find(window()); it != o.end() && it->second.isKey) return *it->second.isKey;
    return window()->isActiveWindow();
}

void View::setWindowStateOverride(QWidget* window, std::optional<bool> isMain, std::optional<bool> isKey) {
    // Two empty values remove the entry and bring back the real window state. Otherwise both
    // values are replaced, and an empty one falls back to isActiveWindow.
    if (!isMain && !isKey) windowOverrides().erase(window);
    else windowOverrides()[window] = {isMain, isKey};
}

void View::paintEvent(QPaintEvent* event) {
    GraphicsContext ctx(*this, isFlipped());
    // Shifts the context so that drawRect and the layers draw in bounds coordinates, whatever the
    // scroll position.
    ctx.translateCTM(-boundsOrigin_.x, -boundsOrigin_.y);
    const QRect r = event->rect();
    const double top = r.y(), bottom = r.y() + r.height();
    const Rect dirty = isFlipped()
                           ? makeRect(r.x() + boundsOrigin_.x, top + boundsOrigin_.y, r.width(), r.height())
                           : makeRect(r.x() + boundsOrigin_.x, height() - bottom + boundsOrigin_.y, r.width(), r.height());
    {
        GraphicsContext::CurrentScope scope(&ctx);
        drawRect(dirty);
    }
    if (layer_) {
        lastLayerStats_ = LayerRenderer::render(*layer_, ctx, dirty);
        // Keep repainting while animations run (about 60 frames a second).
        if (layer_->hasAnimationsInTree())
            mainQueue().asyncAfter(std::chrono::milliseconds(16), [view = QPointer<View>(this)] {
                // The view may be deleted during the 16 ms, and the QPointer is then null. Each
                // update leads to a paint that schedules the next one, and a paint that finds no
                // animation ends the chain.
                if (view) view->update();
            });
    }
}

void View::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Also covers sizes that Qt sets without going through setFrame.
    relayoutSubviews();
    frameDidChange();
}

QImage View::renderToImage(double scale) {
    // The size is in device pixels and rounded up, so 101 points at scale 1.5 give 152 pixels and
    // the last partial column is kept.
    QImage image(int(std::ceil(width() * scale)), int(std::ceil(height() * scale)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, so places that nothing paints stay
    // transparent.
    render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

bool viewTreeContains(const View& root, ObjectIdentity identity) {
    if (!identity) return false;
    // The root is cast to QWidget so that its identity is taken from the same pointer type as its
    // descendants'.
    if (identityOf(static_cast<const QWidget*>(&root)) == identity) return true;
    for (const QWidget* widget : root.findChildren<QWidget*>())
        if (identityOf(widget) == identity) return true;
    return false;
}

} // namespace orvo::ui
