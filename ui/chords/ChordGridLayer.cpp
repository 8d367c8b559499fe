/*
 * Turns a chord shape into fretboard measurements, used both for drawing and for placing the marks
 * around it. setShape() finds the string count and derives both spacings from the bounds; drawing
 * and the position methods only read them. So the frame comes first, then the shape, and a resize
 * needs setShape() again. Positions start from frame(), since the marks are siblings of the grid;
 * drawing starts from bounds().
 */
#include "ui/chords/ChordGridLayer.h"

#include "platform/foundation/Log.h"

namespace orvo::ui {

VELKChordGridLayer::VELKChordGridLayer(VELKChordDrawingSchemePtr scheme)
    : scheme_(scheme ? std::move(scheme) : std::make_shared<const VELKChordDrawingScheme>()),
      drawingStyle_(scheme_->normalStyle()) {}

VELKChordGridLayerPtr VELKChordGridLayer::layerWithScheme(VELKChordDrawingSchemePtr scheme) {
    return std::make_shared<VELKChordGridLayer>(std::move(scheme));
}

void VELKChordGridLayer::setDrawingStyle(VELKChordDrawingStylePtr style) {
    drawingStyle_ = style ? std::move(style) : scheme_->normalStyle();
    setNeedsDisplay();
}

void VELKChordGridLayer::setShape(VELKChordShapePtr shape) {
    shape_ = std::move(shape);
    int highest = 0;
    if (shape_) {
        for (const auto& indicator : shape_->indicators()) {
            int string = indicator->string();
            if (indicator->isBarre()) string = static_cast<const VELKBarreIndicator&>(*indicator).endString();
            if (string > highest) highest = string;
        }
    }
    // A count of one string would make the spacing below divide by zero.
    if (highest == 0) {
        logError(__FILE__, "invalid chord shape encountered: " + (shape_ ? shape_->description() : std::string("(null)")));
        stringCount_ = 6;
    } else {
        stringCount_ = highest + 1;
    }
    const double inset = horizontalEdgeInset(), edge = edgeLineThickness(), strT = stringLineThickness();
    // drawnWidth() reads stringCount_, so the count is settled first. In bounds of 56 by 57 with
    // the default scheme, six strings give (56 - 8 - 8) / 5 = 8 and a fret spacing of 55 / 5 = 11;
    // four strings give (54 - 8 - 4) / 3 = 14.
    stringSpacing_ = (drawnWidth() - 2 * (inset + edge) - strT * (stringCount_ - 2)) / (stringCount_ - 1);
    fretSpacing_ = (bounds().height() - nutLineThickness()) / defaultFretCount();
}

double VELKChordGridLayer::drawnWidth() const {
    return stringCount_ < 6 ? bounds().width() - 2 : bounds().width();
}

double VELKChordGridLayer::yPositionForIndicatorAtFret(uint8_t row) const {
    // With the frame's top at 57, row 1 gives 57 - 11 - 2 + 5.5 + 0.5 = 50, midway between the
    // fret line's top (45) and the nut's underside (55).
    return frame().maxY() - fretSpacing_ * row - nutLineThickness() + fretSpacing_ / 2 + fretLineThickness() / 2;
}

double VELKChordGridLayer::widthForBarre(const VELKBarreIndicator& barre) const {
    return (stringSpacing_ + stringLineThickness()) * (int(barre.endString()) - int(barre.string()));
}

Point VELKChordGridLayer::positionForIndicator(const VELKFretIndicator& indicator) const {
    // A barre starts from the column of string() and moves half its length towards endString():
    // left, or right when mirrored. Strings 0 to 5 in a frame at x 10 give 63 - 25 = 38.
    double c = indicator.isBarre() ? widthForBarre(static_cast<const VELKBarreIndicator&>(indicator)) / 2 : 0;
    int column;
    if (drawsLeftHanded()) {
        column = indicator.string();
        c = -c;
    } else {
        column = stringCount_ - 1 - indicator.string();
    }
    const Rect f = frame();
    const double x = f.minX() - c + horizontalEdgeInset() + edgeLineThickness() / 2 +
                     column * (stringLineThickness() + stringSpacing_);
    if (indicator.isOpen() || indicator.isMuted()) return {x, f.maxY() + openStringIndicatorOffset()};
    // With a base fret, frets count from it, so fret 0 lands in row 1; without one, the fret is
    // the row.
    const uint8_t row = static_cast<uint8_t>(baseFret() != 0 ? indicator.fret() + 1 : indicator.fret());
    return {x, yPositionForIndicatorAtFret(row)};
}

void VELKChordGridLayer::drawInContext(GraphicsContext& context) {
    const Rect b = bounds();
    const double X = b.minX(), Y = b.minY(), W = b.width(), H = b.height(), Wd = drawnWidth();
    const double inset = horizontalEdgeInset(), edge = edgeLineThickness(), nut = nutLineThickness();
    const double fretT = fretLineThickness(), strT = stringLineThickness();
    const bool hasNut = baseFret() <= 1;

    context.saveGState();
    if (scheme_->drawBackground()) {
        context.setFillColor(drawingStyle_->fretboardColor());
        context.fillRect(makeRect(X + inset - 2, Y, (X + W - inset) - (X + inset - 2), H));
    }
    Path outer;
    if (hasNut) outer.addRect(makeRect(X, Y + H - nut, Wd, nut));
    outer.addRect(makeRect(X + inset, Y, edge, H));
    outer.addRect(makeRect(X + Wd - inset - edge, Y, edge, H));
    context.setFillColor(drawingStyle_->outerLineColor());
    context.fillPath(outer);

    Path inner;
    // Above base fret 1 an extra fret line stands in for the nut, and the inner strings run the
    // full height.
    const int fretLines = defaultFretCount() + (baseFret() > 1 ? 1 : 0);
    for (int i = 0; i < fretLines; ++i)
        inner.addRect(makeRect(X + inset + edge, Y + i * fretSpacing_, Wd - 2 * inset - 2 * edge, fretT));
    for (int k = 1; k <= stringCount_ - 2; ++k)
        inner.addRect(makeRect(X + inset + k * (stringSpacing_ + strT), Y, strT, hasNut ? H - nut : H));
    context.setFillColor(drawingStyle_->innerLineColor());
    context.fillPath(inner);
    context.restoreGState();
}

} // namespace orvo::ui
