/*
 * Paints one thin horizontal line across the lane, at a height that depends on whether diagrams
 * are shown. The setters store state and ask for a redraw; drawRect then works the rectangle out
 * again from the scheme and the current width, so there is no stored geometry to keep in step.
 */
#include "ui/chords/lane/OrvoChordEntryBackgroundView.h"

namespace orvo::ui {

OrvoChordEntryBackgroundView::OrvoChordEntryBackgroundView(Rect frame, View* superview)
    : SongViewLane(frame, superview), scheme_(std::make_shared<const VELKChordDrawingScheme>()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

Color OrvoChordEntryBackgroundView::midlineColor() {
    static const Color color = *colorWithSRGBHexString("e5e5e5", 1.0);
    return color;
}

void OrvoChordEntryBackgroundView::setChordBoxesVisible(bool visible) {
    chordBoxesVisible_ = visible;
    refreshMidline();
}

void OrvoChordEntryBackgroundView::setChordDrawingScheme(VELKChordDrawingSchemePtr scheme) {
    // A null scheme is ignored, because the midline geometry dereferences scheme_ without a check.
    if (!scheme) return;
    scheme_ = std::move(scheme);
    refreshMidline();
}

double OrvoChordEntryBackgroundView::midlineYValue() const {
    return chordBoxesVisible_ ? scheme_->midlineY() : scheme_->midlineYCollapsed();
}

Rect OrvoChordEntryBackgroundView::midlineRect() const {
    const double thickness = scheme_->midlineThickness();
    // The Y value is the line's centre: at 28 with a thickness of 2 it covers 27 to 29.
    return makeRect(0, midlineYValue() - 0.5 * thickness, frame().width(), thickness);
}

void OrvoChordEntryBackgroundView::refreshMidline() { setNeedsDisplay(); }

void OrvoChordEntryBackgroundView::drawRect(Rect dirtyRect) {
    auto* ctx = GraphicsContext::current();
    if (!ctx) return;
    const Rect line = rectIntersection(midlineRect(), dirtyRect);
    if (isEmptyRect(line)) return;
    ctx->saveGState();
    ctx->setFillColor(midlineColor());
    ctx->fillRect(line);
    ctx->restoreGState();
}

} // namespace orvo::ui
