/*
 * Assembles a chord-box diagram from sublayers: the grid, one mark per indicator and, from base
 * fret 2, a numbered marker beside the grid. layerWithChordShape() is the way in: it stores hand,
 * style and shape, has setupShapeLayers() build the sublayers once, then sizes itself around the
 * result. The grid computes where the marks go; the scheme gives their sizes and the style their
 * colours. Later calls to setDrawingStyle() and setContentsScale() update the existing sublayers
 * and rebuild nothing.
 */
#include "ui/chords/ChordShapeLayer.h"

#include "platform/ui/drawing/Text.h"


#include <cmath>
#include <cstdio>

namespace orvo::ui {

QFont fretMarkerFont(const std::string& face, double size) {
    return fontWithName(face, size).value_or(systemFontOfSize(size));
}

// ---- Indicator layers -------------------------------------------------------

VELKMutedIndicatorLayer::VELKMutedIndicatorLayer(VELKChordDrawingSchemePtr scheme)
    : scheme_(std::move(scheme)), drawingStyle_(scheme_->normalStyle()) {
    setShouldRasterize(true);
}

std::shared_ptr<VELKMutedIndicatorLayer> VELKMutedIndicatorLayer::layerWithScheme(VELKChordDrawingSchemePtr scheme) {
    return std::make_shared<VELKMutedIndicatorLayer>(std::move(scheme));
}

void VELKMutedIndicatorLayer::setDrawingStyle(VELKChordDrawingStylePtr style) {
    // The style must not be null: drawInContext() reads its colour without a fallback.
    drawingStyle_ = std::move(style);
    setNeedsDisplay();
}

void VELKMutedIndicatorLayer::drawInContext(GraphicsContext& context) {
    const double w = bounds().width(), h = bounds().height();
    context.saveGState();
    Path cross;
    // The diagonals start at zero, so the bounds need a zero origin, as setupShapeLayers() gives
    // them.
    cross.moveTo({0, 0});
    cross.lineTo({w, h});
    cross.moveTo({0, h});
    cross.lineTo({w, 0});
    context.setLineWidth(scheme_->mutedStringIndicatorLineThickness());
    context.setStrokeColor(drawingStyle_->nutIndicatorColor());
    context.strokePath(cross);
    context.restoreGState();
}

VELKOpenIndicatorLayer::VELKOpenIndicatorLayer(VELKChordDrawingSchemePtr scheme)
    : scheme_(std::move(scheme)), drawingStyle_(scheme_->normalStyle()) {
    setShouldRasterize(true);
    // The ring has no drawing code: it is this border, made round by the corner radius that
    // setupShapeLayers() sets.
    setBorderWidth(scheme_->openStringIndicatorLineThickness());
    setBorderColor(drawingStyle_->nutIndicatorColor());
}

std::shared_ptr<VELKOpenIndicatorLayer> VELKOpenIndicatorLayer::layerWithScheme(VELKChordDrawingSchemePtr scheme) {
    return std::make_shared<VELKOpenIndicatorLayer>(std::move(scheme));
}

// ---- Shape layer ------------------------------------------------------------

VELKChordShapeLayer::VELKChordShapeLayer(Token, VELKChordDrawingSchemePtr scheme)
    : scheme_(scheme ? std::move(scheme) : std::make_shared<const VELKChordDrawingScheme>()) {}

VELKChordShapeLayerPtr VELKChordShapeLayer::layerWithChordShape(VELKChordShapePtr shape,
                                                                VELKChordDrawingSchemePtr scheme, bool leftHanded) {
    auto layer = std::make_shared<VELKChordShapeLayer>(Token{}, std::move(scheme));
    layer->drawsLeftHanded_ = leftHanded;
    // Hand, style and shape must be in place before setupShapeLayers(), which reads all three.
    layer->drawingStyle_ = layer->drawingStyleNormal();
    layer->setShouldRasterize(true);
    layer->shape_ = std::move(shape);
    layer->setupShapeLayers();
    const VELKChordDrawingScheme& s = *layer->scheme_;
    // The width depends on the marker, so it is taken after the setup. The default scheme gives 10
    // + 56 + 5 = 71 without a marker, 82 with a narrow one and 86 with a wide one; the height is
    // 57 + 7 + 4 + 1 = 69.
    const double width = s.fretBoxLeftMargin() + s.fretBoxWidth() + s.fretMarkerSpacing() +
                         layer->fretMarkerBounds().width();
    const double height = s.fretBoxBottomMargin() + s.fretBoxHeight() + s.openStringIndicatorOffset() +
                          s.fretIndicatorDiameter() / 2 + s.fretBoxTopMargin();
    layer->setBounds(makeRect(0, 0, width, height));
    return layer;
}

VELKChordGridLayerPtr VELKChordShapeLayer::newGrid() const { return VELKChordGridLayer::layerWithScheme(scheme_); }
std::shared_ptr<VELKMutedIndicatorLayer> VELKChordShapeLayer::newMutedIndicatorLayer() const {
    return VELKMutedIndicatorLayer::layerWithScheme(scheme_);
}
std::shared_ptr<VELKOpenIndicatorLayer> VELKChordShapeLayer::newOpenIndicatorLayer() const {
    return std::make_shared<VELKOpenIndicatorLayer>();
}

void VELKChordShapeLayer::setupShapeLayers() {
    // An existing grid means the sublayers are built; a second pass would add them all again.
    if (grid_) return;
    const VELKChordDrawingScheme& s = *scheme_;
    const double scale = contentsScale(), rScale = rasterizationScale();
    // New sublayers copy the current scales here, since setContentsScale() reaches only those
    // already added.
    auto adopt = [&](const LayerPtr& l) {
        l->setContentsScale(scale);
        l->setRasterizationScale(rScale);
    };

    grid_ = newGrid();
    // The order matters: setShape() derives its spacings from this frame, and
    // positionForIndicator() below needs the hand and the spacings.
    grid_->setFrame(makeRect(s.fretBoxLeftMargin(), s.fretBoxBottomMargin(), s.fretBoxWidth(), s.fretBoxHeight()));
    grid_->setDrawsLeftHanded(drawsLeftHanded_);
    grid_->setShape(shape_);
    grid_->setDrawingStyle(drawingStyle_);
    adopt(grid_);
    grid_->setShouldRasterize(true);
    grid_->setNeedsDisplay();
    addSublayer(grid_);

    // Without a shape the diagram is just the empty grid, with no marks or marker.
    if (!shape_) return;
    for (const auto& indicator : shape_->indicators()) {
        const Point position = grid_->positionForIndicator(*indicator);
        if (indicator->isMuted()) {
            auto cross = newMutedIndicatorLayer();
            cross->setDrawingStyle(drawingStyle_);
            adopt(cross);
            cross->setBounds(makeRect(0, 0, s.mutedStringIndicatorWidth(), s.mutedStringIndicatorHeight()));
            cross->setPosition(position);
            addSublayer(cross);
            cross->setNeedsDisplay();
            // A cross draws itself, so it skips the background, border and corner radius of the
            // other marks.
            continue;
        }
        LayerPtr mark;
        if (indicator->isOpen()) {
            mark = newOpenIndicatorLayer();
            // The border is set here from this diagram's scheme and style, whatever the ring was
            // built with.
            mark->setBorderWidth(s.openStringIndicatorLineThickness());
            mark->setBorderColor(drawingStyle_->nutIndicatorColor());
        } else {
            mark = Layer::layer();
            mark->setShouldRasterize(true);
            mark->setBackgroundColor(drawingStyle_->indicatorColor());
        }
        double width = s.fretIndicatorDiameter(), height = s.fretIndicatorDiameter();
        if (indicator->isBarre()) {
            // A barre over strings 0 to 5 is 6 + 50 = 56 long. With a radius of half its height,
            // its round ends reach 3 points past the centres of the outer strings.
            width = s.barreIndicatorDiameter() + grid_->widthForBarre(static_cast<const VELKBarreIndicator&>(*indicator));
            height = s.barreIndicatorDiameter();
        }
        adopt(mark);
        mark->setPosition(position);
        mark->setBounds(makeRect(0, 0, width, height));
        mark->setCornerRadius(height / 2);
        addSublayer(mark);
    }

    const uint8_t baseFret = shape_->baseFret();
    // Must agree with the grid, which draws a nut up to base fret 1: a diagram shows either the
    // nut or the number.
    if (baseFret < 2) return;
    const double w = baseFret < 10 ? s.fretMarkerDiameter() : s.fretMarkerStretchedDiameter();
    marker_ = Layer::layer();
    marker_->setShouldRasterize(true);
    marker_->setRasterizationScale(rScale);
    marker_->setBounds(makeRect(0, 0, w, s.fretMarkerDiameter()));
    const Rect gridFrame = grid_->frame();
    marker_->setPosition({gridFrame.maxX() + s.fretMarkerSpacing() + w / 2, grid_->yPositionForIndicatorAtFret(1)});
    // Moves the marker down to whole points, as a centre at y 50 with a height of 11 would put its
    // lower edge at 44.5; it becomes 44. The number is placed from the marker's position
    // afterwards, so it follows.
    const Rect mf = marker_->frame();
    marker_->setFrame(makeRect(std::floor(mf.minX()), std::floor(mf.minY()), mf.width(), mf.height()));
    // Half the height for both widths: a circle at 11, a pill at 15.
    marker_->setCornerRadius(s.fretMarkerDiameter() / 2);
    marker_->setContentsScale(scale);
    marker_->setBackgroundColor(drawingStyle_->markerBackgroundColor());
    addSublayer(marker_);

    auto number = TextLayer::layer();
    number->setShouldRasterize(true);
    adopt(number);
    number->setBounds(marker_->bounds());
    number->setFont(fretMarkerFont(s.fretMarkerFontFace(), s.fretMarkerFontSize()));
    number->setString(std::to_string(int(baseFret)));
    number->setAlignmentMode(TextAlignment::center);
    const Point offset = s.fretMarkerTextAlignmentOffset();
    number->setPosition({marker_->position().x + offset.x, marker_->position().y + offset.y});
    number->setForegroundColor(s.fretMarkerFontColor());
    // Added after the marker so that it lies on top of it. Its colour comes from the scheme, so a
    // change of style leaves it as it is.
    addSublayer(number);
}

void VELKChordShapeLayer::setDrawingStyle(VELKChordDrawingStylePtr style) {
    // Null goes back to the normal style. Before the sublayers exist the style is only stored, and
    // setupShapeLayers() applies it.
    drawingStyle_ = style ? std::move(style) : drawingStyleNormal();
    if (grid_) grid_->setDrawingStyle(drawingStyle_);
    if (marker_) marker_->setBackgroundColor(drawingStyle_->markerBackgroundColor());
    for (const auto& sub : sublayers()) {
        if (auto* cross = dynamic_cast<VELKMutedIndicatorLayer*>(sub.get())) cross->setDrawingStyle(drawingStyle_);
        else if (auto* ring = dynamic_cast<VELKOpenIndicatorLayer*>(sub.get()))
            ring->setBorderColor(drawingStyle_->nutIndicatorColor());
    }
    if (grid_) grid_->setNeedsDisplay();
    if (marker_) marker_->setNeedsDisplay();
}

Rect VELKChordShapeLayer::fretMarkerBounds() const { return marker_ ? marker_->bounds() : Rect{}; }

// The grid's centre, not the layer's, because the left margin and the marker's room differ: 10 +
// 28 = 38 in a layer 71 wide, whose middle is 35.5.
double VELKChordShapeLayer::gridHCenter() const { if (!grid_) return 0;
    const Rect f = grid_->frame();
    return f.minX() + f.width() / 2; }

void VELKChordShapeLayer::setContentsScale(double scale) {
    Layer::setContentsScale(scale);
    setRasterizationScale(scale);
    // Reaches direct sublayers only, which covers everything setupShapeLayers() adds.
    for (const auto& sub : sublayers()) {
        sub->setContentsScale(scale);
        sub->setRasterizationScale(scale);
        sub->setNeedsDisplay();
    }
}

} // namespace orvo::ui
