/*
 * Draws one chord on a timeline as a layer: a circle on the midline, a name label, and a chord
 * diagram that can be attached or left out. The diagram is built once from the chord manager's
 * shape and kept while detached, so toggling it only inserts or removes a sublayer. State changes
 * recompute the bounds from the label and diagram sizes, layoutSublayers places both inside those
 * bounds, and drawInContext adds the circle and, where the diagram is absent in box mode, a stem
 * towards the label. The label keeps its untinted text apart from the coloured and ellipsized
 * copies derived from it.
 */
#include "ui/chords/lane/ChordEntryLayer.h"

#include "platform/foundation/UserDefaults.h"

#include <cmath>

namespace orvo::ui {

namespace {
constexpr double kEllipsisFontSize = 10.0;
// Layout centres the label in this mode, which leaves 4 points on each side of the name.
constexpr double kHiddenDiagramExtraWidth = 8.0;
} // namespace

// ------------------------------------------------------------------ label

VELKChordEntryLabelLayer::VELKChordEntryLabelLayer() { name = "chordLabel"; }

void VELKChordEntryLabelLayer::setAttributedChordString(const AttributedText& text, std::optional<Size> knownSize) {
    if (text == chordString_) return;
    chordString_ = text;
    // A caller that already knows the text's size saves measuring it here. The size is used as
    // given, so it must belong to this text.
    chordStringSize_ = knownSize ? *knownSize : text.size();
    updateColorAttributes();
    if (ellipsized_) setupEllipsizedString();
    updateBounds();
}

void VELKChordEntryLabelLayer::setForegroundColor(Color color) {
    if (color == foreground_) return;
    foreground_ = color;
    // The order matters: the ellipsized text is copied from the tinted one, so it must be rebuilt
    // after it. Bounds stay as they are, since colour doesn't change the size.
    updateColorAttributes();
    if (ellipsized_) setupEllipsizedString();
    setNeedsDisplay();
}

void VELKChordEntryLabelLayer::setEllipsized(bool ellipsized) {
    if (ellipsized == ellipsized_) return;
    if (ellipsized) {
        ellipsized_ = true;
        setupEllipsizedString();
    } else {
        ellipsized_ = false;
        ellipsizedString_.reset();
    }
    updateBounds();
}

// Rebuilds the coloured copy run by run and leaves chordString_ with its own colours, so that
// setAttributedChordString can still recognise the same text coming in again.
void VELKChordEntryLabelLayer::updateColorAttributes() {
    tinted_ = AttributedText();
    for (TextRun run : chordString_.runs()) {
        run.color = foreground_;
        tinted_.append(std::move(run));
    }
}

void VELKChordEntryLabelLayer::setupEllipsizedString() {
    AttributedText text = tinted_;
    // The dots take the style of the first run, already tinted, with the font size set to 10. A
    // text without runs has no style to borrow, so the dots get a default run in the foreground
    // colour.
    TextRun dots = tinted_.runs().empty() ? TextRun{} : tinted_.runs().front();
    dots.text = "\u2026";
    setFontSize(dots.font, kEllipsisFontSize);
    if (tinted_.runs().empty()) dots.color = foreground_;
    text.append(std::move(dots));
    ellipsizedString_ = std::move(text);
}

void VELKChordEntryLabelLayer::updateBounds() {
    // Whole points: a layer's drawing is kept as a bitmap of whole pixels,
    // which a fractional size would stretch (blurred marks and names).
    const Size size = ellipsized_ ? ellipsizedString_->size() : chordStringSize_;
    // A text of 23.2 by 11.5 points gets bounds of 24 by 12.
    setBounds(makeRect(0, 0, std::ceil(size.width), std::ceil(size.height)));
    setNeedsDisplay();
}

void VELKChordEntryLabelLayer::drawInContext(GraphicsContext& context) {
    const AttributedText& text = currentDisplayString();
    if (text.empty()) return;
    context.saveGState();
    text.drawAtPoint(context, {0, 0}, foreground_);
    context.restoreGState();
}

// ------------------------------------------------------------------ entry

VELKChordEntryLayer::VELKChordEntryLayer(Token, OrvoChordEntryPtr entry, VELKChordDrawingSchemePtr scheme)
    : entry_(std::move(entry)), scheme_(std::move(scheme)) {
    name = "chordEntry";
    label_ = std::make_shared<VELKChordEntryLabelLayer>();
    label_->setAnchorPoint({0.5, 0.5});
    label_->setGeometryFlipped(scheme_->labelGeometryFlipped());
    label_->setForegroundColor(scheme_->normalStyle()->chordLabelColor());
    addSublayer(label_);
}

VELKChordEntryLayerPtr VELKChordEntryLayer::layerWithChordEntry(OrvoChordEntryPtr entry,
                                                                VELKChordDrawingSchemePtr scheme) {
    return std::make_shared<VELKChordEntryLayer>(Token{}, std::move(entry), std::move(scheme));
}

void VELKChordEntryLayer::setChordManager(const std::shared_ptr<OrvoChordManager>& manager) {
    chordManager_ = manager;
    // A null manager leaves an existing diagram in place. A different manager doesn't replace it
    // either, because setupShapeLayer keeps a diagram it finds; reloadShape is the way to fetch a
    // new one.
    if (!manager) return;
    setupShapeLayer();
    updateBounds();
}

// Resizes the label but not this layer, whose own bounds are recomputed only by updateBounds.
void VELKChordEntryLayer::setChordDescription(const AttributedText& text, std::optional<Size> knownSize) {
    if (text == label_->attributedChordString()) return;
    label_->setAttributedChordString(text, knownSize);
}

void VELKChordEntryLayer::setupShapeLayer() {
    auto manager = chordManager_.lock();
    if (shapeLayer_ || !manager) return;
    // The diagram is built even if it won't be shown, because updateBounds needs its size. Scale
    // and selected style are set here since changes made before it existed could not reach it.
    shapeLayer_ = VELKChordShapeLayer::layerWithChordShape(manager->shapeForChordEntry(entry_), scheme_, drawsLeftHanded_);
    shapeLayer_->setAnchorPoint({0, 0});
    shapeLayer_->setContentsScale(contentsScale());
    if (selected_) shapeLayer_->setDrawingStyle(scheme_->selectedStyle());
    if (showChordBoxes_ && chordShapeVisible_) insertSublayer(shapeLayer_, 0);
}

void VELKChordEntryLayer::updateShapeLayerVisibility() {
    if (!shapeLayer_) return;
    const bool wanted = showChordBoxes_ && chordShapeVisible_;
    if (wanted && !shapeLayerAttached()) insertSublayer(shapeLayer_, 0); // beneath the label
    else if (!wanted && shapeLayerAttached()) shapeLayer_->removeFromSuperlayer();
}

void VELKChordEntryLayer::reloadShape() {
    // The old diagram must go first, as setupShapeLayer does nothing while one exists. If the
    // manager is gone, the layer is left without a diagram.
    if (shapeLayer_) shapeLayer_->removeFromSuperlayer();
    shapeLayer_.reset();
    setupShapeLayer();
    setNeedsDisplay();
}

void VELKChordEntryLayer::setChordShapeVisible(bool visible) {
    if (visible == chordShapeVisible_) return;
    chordShapeVisible_ = visible;
    // The flag is already updated at this point, so setupShapeLayer attaches the new diagram
    // itself when boxes are shown.
    if (visible && !shapeLayer_ && !chordManager_.expired()) setupShapeLayer();
    if (shapeLayer_ || !showChordBoxes_) updateBounds();
    if (shapeLayer_) updateShapeLayerVisibility();
}

void VELKChordEntryLayer::setShowChordBoxes(bool show) {
    if (show == showChordBoxes_) return;
    showChordBoxes_ = show;
    setupShapeLayer();
    updateShapeLayerVisibility();
    updateBounds();
    setNeedsDisplay(); // the mark moves to the other midline
}

void VELKChordEntryLayer::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    const VELKChordDrawingStylePtr style = selected ? scheme_->selectedStyle() : scheme_->normalStyle();
    label_->setForegroundColor(style->chordLabelColor());
    if (shapeLayer_) shapeLayer_->setDrawingStyle(style);
    setNeedsDisplay();
}

void VELKChordEntryLayer::applyContentsScale(double scale) {
    if (scale == contentsScale()) return;
    setContentsScale(scale); // this layer and its attached sublayers
    // A detached diagram isn't among the sublayers and would otherwise come back at the old scale.
    if (shapeLayer_) shapeLayer_->setContentsScale(scale);
    label_->setNeedsDisplay();
    setNeedsDisplay();
}

void VELKChordEntryLayer::animateChordShapeVisibility() {
    if (!shapeLayer_) return;
    addBounceAnimations(*shapeLayer_, *UserDefaults::standardUserDefaults());
}

// The size with the diagram shown, whether or not it is attached now. The label's height counts
// only if there is a chord name.
Size VELKChordEntryLayer::chordShapeVisibleSize() const {
    const Size shapeSize = shapeLayer_ ? shapeLayer_->bounds().size : Size{};
    if (!label_->attributedChordString().empty())
        return {shapeSize.width, shapeSize.height + label_->bounds().height()};
    return shapeSize;
}

// Later cases override earlier ones. With a diagram of 80 by 70 and a label of 24 by 12, the shown
// size is 80 by 82. Hiding the diagram narrows it to 32 by 82, keeping the height for the stem.
// Without chord boxes it is 24 wide and 12 plus the label margin high, whatever the other flag
// says.
void VELKChordEntryLayer::updateBounds() {
    Size size = chordShapeVisibleSize();
    const Size labelSize = label_->bounds().size;
    if (!chordShapeVisible_) size.width = labelSize.width + kHiddenDiagramExtraWidth;
    if (!showChordBoxes_) size = {labelSize.width, labelSize.height + scheme_->chordVerticalLineLabelMargin()};
    setBounds(makeRect(0, 0, size.width, size.height));
}

void VELKChordEntryLayer::layoutSublayers() {
    const Rect b = bounds();
    const Size labelSize = label_->bounds().size;
    if (showChordBoxes_) {
        const bool shown = shapeLayerAttached();
        if (shapeLayer_) shapeLayer_->setFrame(Rect{{0, 0}, shapeLayer_->bounds().size});
        // gridHCenter can be used directly because the diagram's origin was just set to this
        // layer's origin. The name is thus centred over the grid, not over grid and marker.
        const double cx = shown ? std::floor(shapeLayer_->gridHCenter()) : std::floor(b.minX() + 0.5 * b.width());
        const double d = shown ? 0.0 : 1.0;
        const Rect before = label_->frame();
        // For a bottom edge of 82 and a label 12 high, the centre is at 76 with the diagram, so
        // the label ends at 82; without it the label sits 1 point further on.
        label_->setPosition({cx, std::floor(d + b.maxY() - 0.5 * labelSize.height)});
        const Rect f = label_->frame();
        // An odd size puts the edge on a half point even with a whole centre: a width of 25
        // centred at 16 starts at 3.5, which becomes 3.
        label_->setFrame(Rect{{std::floor(f.minX()), std::floor(f.minY())}, f.size});
        if (!shown && label_->frame() != before) setNeedsDisplay(); // the stem ends under the label
    } else {
        label_->setFrame(makeRect(0, std::floor(b.maxY() + scheme_->midlineYCollapsed() - labelSize.height),
                                  labelSize.width, labelSize.height));
    }
}

Color VELKChordEntryLayer::markColor() const { return Color::white(selected_ ? 0.35 : 0.6, 1.0); }

void VELKChordEntryLayer::drawInContext(GraphicsContext& context) {
    const VELKChordDrawingScheme& s = *scheme_;
    const double m = showChordBoxes_ ? s.midlineY() : s.midlineYCollapsed();
    const double r = s.chordTimelineCircleRadius();
    const double sp = s.chordHorizontalLineMarginSpacing();
    const double t = s.chordVerticalLineThickness();
    const double g = s.chordVerticalLineLabelMargin();
    const double cx = bounds().minX() + 0.5 * bounds().width();
    const Color mark = markColor();
    // Tests for the attached layer, not the visibility flag, so the stem is also drawn when no
    // diagram could be built. It starts at the circle's edge.
    if (showChordBoxes_ && !shapeLayerAttached()) {
        context.saveGState();
        context.setFillColor(mark);
        context.fillRect(makeRect(std::floor(cx - 0.5 * t), m + r, t, std::floor(label_->frame().minY() - g - m)));
        context.restoreGState();
    }
    context.saveGState();
    context.setFillColor(Color::white(1.0));
    // A white square directly left of the circle and centred on the midline. With cx 16, radius 4
    // and spacing 3 it covers 9 to 12, and the circle 12 to 20.
    context.fillRect(makeRect(std::floor(cx - r - sp), m - 0.5 * sp, sp, sp));
    context.setFillColor(mark);
    context.fillEllipseInRect(makeRect(std::floor(cx - r), m - r, 2 * r, 2 * r));
    context.restoreGState();
}

} // namespace orvo::ui
