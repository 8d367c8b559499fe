/*
 * Keeps several scroll views at one position and restrains wheel scrolling during playback. A
 * view's bounds change reaches contentViewDidChangeBounds through the observer set in
 * addScrollView, and the new origin goes to the other views on the axes both sides share. Those
 * moves raise bounds changes of their own, which propagating_ silences. Resizing the documents
 * uses the same flag to hold back syncing until all views are sized.
 */
#include "ui/songview/ScrollSynchronizer.h"

#include "ui/songview/LaneSupport.h"

#include <cmath>
#include <utility>

namespace orvo::songview {

VELKScrollViewSynchronizer::~VELKScrollViewSynchronizer() {
    // The observers capture this object, so they have to be removed before it goes away.
    for (Entry& e : entries_)
        if (e.scrollView) e.scrollView->removeObserver(e.observer);
}

void VELKScrollViewSynchronizer::addScrollView(ui::ScrollView* scrollView, unsigned axesMask) {
    if (!scrollView) return;
    Entry entry{scrollView, axesMask, 0};
    // Registering does not move the view; it takes up the common position when another view next
    // reports a move.
    entry.observer = scrollView->onBoundsChanged([this, scrollView](ui::Rect) { contentViewDidChangeBounds(scrollView); });
    entries_.push_back(entry);
}

void VELKScrollViewSynchronizer::setScrollViewDocumentSizes(ui::Size size, unsigned axesMask) {
    // A smaller document moves a view's position back into range. Every view
    // is sized before a moved position is passed on: passed to a view that
    // still has its old document, it would be cut to that one's range.
    const bool nested = propagating_;
    propagating_ = true;
    ui::ScrollView* moved = nullptr;
    for (Entry& e : entries_) {
        if (!e.scrollView) continue;
        const unsigned flags = e.axesMask & axesMask;
        ui::Size document = e.scrollView->documentSize();
        if (flags & kHorizontalAxis) document.width = size.width;
        if (flags & kVerticalAxis) document.height = size.height;
        if (document == e.scrollView->documentSize()) continue;
        const ui::Point before = e.scrollView->scrollPosition();
        e.scrollView->setDocumentSize(document);
        // Example: a view 500 wide at x 3000 is cut to 1500 when its document shrinks to 2000. The
        // first view moved this way is remembered, and its position is passed to the others after
        // the loop.
        if (!moved && e.scrollView->scrollPosition() != before) moved = e.scrollView;
        if (ui::View* view = e.scrollView->documentView()) view->setNeedsDisplay();
    }
    propagating_ = nested;
    if (moved && !nested) contentViewDidChangeBounds(moved);
}

void VELKScrollViewSynchronizer::updateScrollView(ui::ScrollView* scrollView, ui::Point origin, unsigned axesMask) {
    if (!scrollView) return;
    const ui::Point current = scrollView->scrollPosition();
    if (origin == current) return;
    // An axis missing from the mask keeps its current coordinate, so a view synchronized only
    // sideways stays at its own height.
    ui::Point target = current;
    if (axesMask & kHorizontalAxis) target.x = origin.x;
    if (axesMask & kVerticalAxis) target.y = origin.y;
    scrollView->scrollToPoint(target); // the scroll bars follow
}

void VELKScrollViewSynchronizer::contentViewDidChangeBounds(ui::ScrollView* source) {
    if (propagating_) return; // a move made by this propagation
    const Entry* from = nullptr;
    for (const Entry& e : entries_)
        if (e.scrollView == source) from = &e;
    if (!from) return;
    const unsigned sourceMask = from->axesMask;
    const ui::Point origin = source->documentVisibleRect().origin;
    propagating_ = true;
    // Both masks must contain an axis for it to be followed: a source moving on both axes shifts a
    // horizontal-only view in x alone.
    for (Entry& e : entries_)
        if (e.scrollView && e.scrollView != source) updateScrollView(e.scrollView, origin, e.axesMask & sourceMask);
    propagating_ = false;
}

VELKSynchronizedScrollView::VELKSynchronizedScrollView(ui::Rect frame, ui::View* superview)
    : ui::ScrollView(frame, superview) {
    setScrollerStyle(ScrollerStyle::Overlay); // the content runs under the scroll bars
}

VELKSynchronizedScrollView::~VELKSynchronizedScrollView() { unbindAll(); }

bool VELKSynchronizedScrollView::isPlaying() const {
    auto info = playbackInfo_.lock();
    return info && info->isPlaying();
}

bool VELKSynchronizedScrollView::scrollWheel(const ui::ScrollWheelEvent& original) {
    ui::ScrollWheelEvent event = original;
    // Shift turns a plain wheel sideways: it moves the song.
    if ((event.modifierFlags & ui::kShiftKeyMask) && event.deltaX == 0) std::swap(event.deltaX, event.deltaY);
    // Checked after the swap, so a Shift-turned wheel counts as sideways too. Returning true
    // reports the event as handled although nothing moved.
    if (isPlaying() && std::abs(event.deltaX) > kPlayingHorizontalWheelLimit) return true; // dropped
    // Set only around the base call, which lets scrollClipViewToPoint tell wheel moves from other
    // scrolling.
    scrollWheelActive_ = true;
    const bool handled = ui::ScrollView::scrollWheel(event);
    scrollWheelActive_ = false;
    return handled;
}

void VELKSynchronizedScrollView::scrollClipViewToPoint(ui::Point p) {
    // Sideways deltas small enough to pass the limit in scrollWheel are held here: during playback
    // x stays put and only the vertical part of the wheel move applies.
    if (scrollWheelActive_ && isPlaying()) p.x = scrollPosition().x;
    scrollToPoint(p);
}

void VELKSynchronizedScrollView::observedValueChangedForBinding(const std::string& name, const AnyValue& value) {
    if (name == "playbackInfoManager") setPlaybackInfoManager(roleFromValue<PlaybackInfoManager>(value));
    else ui::Bindable::observedValueChangedForBinding(name, value);
}

void makeInvisibleScroller(ui::ScrollView& scrollView, Qt::Orientation axis) {
    if (axis == Qt::Horizontal) scrollView.setHasHorizontalScroller(false);
    else scrollView.setHasVerticalScroller(false);
}

OrvoSpectrogramBackgroundView::OrvoSpectrogramBackgroundView(ui::Rect frame, ui::View* superview)
    : ui::View(frame, superview) {
    // An opaque view has to cover all it is asked to paint; drawRect does so by filling the whole
    // dirty rectangle.
    setOpaqueView(true);
}

void OrvoSpectrogramBackgroundView::drawRect(ui::Rect dirtyRect) {
    if (auto* ctx = ui::GraphicsContext::current()) {
        ctx->setFillColor(ui::Color::white(1));
        ctx->fillRect(dirtyRect);
    }
}

} // namespace orvo::songview
