// A scroll view over a virtual document.
//
// The document may be far wider than a widget can be (Qt limits widgets to
// 16 777 215 pixels; a song at high zoom is wider), so the document view is
// never sized to the document: it covers the visible area (the clip) and
// its bounds origin is the scroll position, so its drawRect gets the dirty
// part in document coordinates and paints only that. The document size is a
// pair of doubles; scroll bars map it to their integer range.
//
// Wheel events are offered to the document view's responder chain first
// (which ends here unless a view takes them), so a lane can intercept them.
// Scroll bars lie over the content (overlay style, the default) or beside
// it (legacy), may auto-hide, and may be told to ignore the mouse, each
// axis on its own (a scroller frozen while playing: the knob still shows
// but cannot be dragged). A drag that leaves the visible part scrolls
// towards the pointer (autoscroll), further the further out it is. Bounds changes are reported to observers
// (the ruler and label columns follow them), also when a new document or
// frame size moves the scroll position back into range. Wheel events scroll by their
// point deltas; pinch gestures and Command(Ctrl)+wheel become magnify
// events, offered to the document view's responder chain and then to the
// magnify observers. Main thread only.
#pragma once

#include "platform/ui/responder/Responder.h"
#include "platform/ui/views/View.h"

#include <QPointer>

#include <functional>
#include <map>

class QScrollBar;

namespace orvo::ui {

class ScrollView : public View, public Responder {
public:
    enum class ScrollerStyle { Overlay, Legacy };

    explicit ScrollView(Rect frame = {}, View* superview = nullptr);
    ~ScrollView() override;

    // The scroll view takes the view as a child (owned as a widget child).
    void setDocumentView(View* view);
    View* documentView() const { return document_.data(); }
    void setDocumentSize(Size size);
    Size documentSize() const { return documentSize_; }
    // Whether the document's y runs downwards (top at 0) rather than up.
    void setDocumentFlipped(bool flipped);

    // The visible part of the document, in document coordinates.
    Rect documentVisibleRect() const;
    Size contentSize() const;
    Point scrollPosition() const { return origin_; }
    // Scrolls so the visible rect starts at `p` (clamped to the document).
    void scrollToPoint(Point p);
    void scrollBy(double dx, double dy);
    // Scrolls as little as needed to show `r`.
    void scrollRectToVisible(Rect r);
    // Called on every drag and periodic event of a drag: when `point` (in
    // document coordinates) lies outside the visible part, scrolls towards
    // it by how far outside it is on each axis (so the rate grows with the
    // distance and, at the periodic rate, continues while the pointer stays
    // put). Returns whether the view scrolled; inside, it never does.
    bool autoscroll(Point point);
    // The same for a drag event (its location in the window).
    bool autoscroll(const MouseEvent& dragEvent);

    void setHasHorizontalScroller(bool on);
    void setHasVerticalScroller(bool on);
    bool hasHorizontalScroller() const { return hasH_; }
    bool hasVerticalScroller() const { return hasV_; }
    void setAutohidesScrollers(bool on);
    void setScrollerStyle(ScrollerStyle style);
    ScrollerStyle scrollerStyle() const { return style_; }
    void setScrollersIgnoreInteraction(bool on);
    void setScrollerIgnoresInteraction(Qt::Orientation axis, bool on);
    bool scrollerIgnoresInteraction(Qt::Orientation axis) const;
    QScrollBar* horizontalScrollBar() const { return hBar_; }
    QScrollBar* verticalScrollBar() const { return vBar_; }

    // Re-lays out the clip and the scroll bars.
    void tile();

    using BoundsObserver = std::function<void(Rect documentVisibleRect)>;
    int onBoundsChanged(BoundsObserver observer);
    using MagnifyObserver = std::function<void(const MagnifyEvent&)>;
    int onMagnify(MagnifyObserver observer);
    void removeObserver(int id);

    // User scrolling (wheel, scroll bars) goes through here; a subclass may
    // adjust the point or scroll companions along (synchronised rulers).
    virtual void scrollClipViewToPoint(Point p) { scrollToPoint(p); }

    bool scrollWheel(const ScrollWheelEvent& event) override;
    bool magnify(const MagnifyEvent& event) override;

protected:
    void frameDidChange() override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    void syncBars();
    void applyOrigin(Point p, bool fromBars);
    void reportBoundsChange();
    Point clamped(Point p) const;
    double hUnit() const;
    double vUnit() const;
    QPointer<View> document_;
    Size documentSize_;
    bool documentFlipped_ = false;
    Point origin_;
    bool hasH_ = true, hasV_ = true, autohides_ = true, syncing_ = false;
    ScrollerStyle style_ = ScrollerStyle::Overlay;
    QScrollBar* hBar_;
    QScrollBar* vBar_;
    std::map<int, BoundsObserver> boundsObservers_;
    std::map<int, MagnifyObserver> magnifyObservers_;
    int nextId_ = 1;
};

} // namespace orvo::ui
