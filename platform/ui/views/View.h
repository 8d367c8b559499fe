// View: a rectangle of the window that draws itself and holds ordered
// subviews, over QWidget.
//
// Geometry is in points. A view's frame is given in its superview's
// coordinates, which are y-up (origin bottom-left) unless the superview is
// flipped, as the drawing code of the song view and lanes was written for;
// Qt's y-down widget geometry is derived from it (and re-derived when the
// superview's height changes, so an unflipped view keeps its distance from
// the bottom). drawRect draws in the view's own coordinates (y-up unless
// isFlipped) through GraphicsContext::current(). A view may host a layer
// tree, painted over what drawRect drew.
//
// Main thread only.
#pragma once

#include "platform/foundation/Identity.h"
#include "platform/ui/drawing/Drawing.h"
#include "platform/ui/layers/Layer.h"

#include <QSinglePointEvent>
#include <QWidget>

#include <optional>
#include <vector>

namespace orvo::ui {

class View : public QWidget {
public:
    explicit View(Rect frame = {}, View* superview = nullptr);
    ~View() override;

    // Geometry.
    Rect frame() const { return frame_; }
    void setFrame(Rect frame);
    void setFrameSize(Size size);
    void setFrameOrigin(Point origin);
    // Bounds: origin (the scroll offset of the content) and size = frame size.
    Rect bounds() const;
    void setBoundsOrigin(Point origin);
    virtual bool isFlipped() const { return false; }
    // The part of the bounds not clipped by superviews.
    Rect visibleRect() const;

    // The rectangle in y-down terms for code that needs the other
    // orientation of this view: same rectangle, y measured from the top.
    Rect flippedRect(Rect r) const;

    // Tree.
    View* superview() const;
    std::vector<View*> subviews() const;
    void addSubview(View* view);
    // Puts `view` above (or below) `other`, or at the front (back).
    void addSubviewPositioned(View* view, bool above, View* other = nullptr);
    void removeFromSuperview();
    bool isDescendantOf(const View* view) const;

    // Conversions between this view and another in the same window (or the
    // window's content when `view` is null).
    Point convertPointToView(Point p, const View* view) const;
    Point convertPointFromView(Point p, const View* view) const;
    Rect convertRectToView(Rect r, const View* view) const;
    // The position of a Qt event on this widget (y down from its top edge) in
    // the view's own coordinates: the bounds origin added and y measured up
    // from the bottom unless the view isFlipped. The one place that mapping
    // is written; mouse, wheel and hover handlers use it.
    Point pointFromEvent(const QSinglePointEvent& event) const;
    Point pointFromWidgetPosition(QPointF position) const;

    // Display.
    void setNeedsDisplay(bool needed = true);
    void setNeedsDisplayInRect(Rect r);
    // Draws the part of the view in `dirtyRect` into GraphicsContext::current().
    virtual void drawRect(Rect dirtyRect);
    bool isHiddenView() const { return isHidden(); }
    void setHiddenView(bool hidden) { setVisible(!hidden); }
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha);
    bool isOpaqueView() const { return opaque_; }
    void setOpaqueView(bool opaque);

    // Layer hosting: the tree is laid out over the bounds and painted after
    // drawRect; the root's frame follows the view's bounds. A change in the
    // tree repaints only the part of the view it made stale, and a repaint
    // paints only the layers that meet the part repainted.
    void setLayer(LayerPtr root);
    const LayerPtr& layer() const { return layer_; }
    bool wantsLayer() const { return layer_ != nullptr; }
    // What painting the layer tree did in the last paint event (tests).
    const LayerRenderStats& lastLayerRenderStats() const { return lastLayerStats_; }

    // Window state. Tests may pin "main" and "key" for a window.
    bool windowIsMain() const;
    bool windowIsKey() const;
    static void setWindowStateOverride(QWidget* window, std::optional<bool> isMain, std::optional<bool> isKey);

    // Renders the view (and its subviews) into an image of its frame size.
    QImage renderToImage(double scale = 1.0);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Called after the frame size changed.
    virtual void frameDidChange() {}

private:
    void applyGeometry();
    void relayoutSubviews();
    QRect qtRectFor(Rect frame) const;
    Rect rectFromQt(const QRect& r) const;

    Rect frame_;
    Point boundsOrigin_;
    double alpha_ = 1.0;
    bool opaque_ = false;
    LayerPtr layer_;
    LayerRenderStats lastLayerStats_;
};

// Whether `identity` (identityOf a view) names `root` or a widget below it.
// View subclasses carry no meta-object of their own, so findChildren<View*>
// would hand back every widget as a view; this walks the widgets instead.
bool viewTreeContains(const View& root, ObjectIdentity identity);

} // namespace orvo::ui
