/*
 * Draws one chord diagram as a widget, and a chord entry that combines a name with such a diagram.
 * Setting a diagram's shape drops its grid and raises a layout flag, and the paint event rebuilds
 * the layers before the base view paints. The entry view asks its chord manager for a shape as
 * soon as the entry, manager, tuning or pitch changes, but leaves frame colours, name and
 * placement to flags that the next paint works off. Placement needs the diagram built first,
 * because the base-fret marker's width is read from the finished marker layer.
 */
#include "ui/chords/ChordViews.h"

#include "ui/chords/ChordName.h"
#include "ui/toolkit/Colors.h"

#include <cmath>

namespace orvo::ui {

namespace {
// Fixed look of the chord view's marks and marker.
constexpr double kGridX = 10, kGridY = 10;
constexpr double kMutedSize = 7, kDotSize = 8, kBarreHeight = 6;
constexpr double kMarkerHeight = 11, kMarkerSpacing = 5, kMarkerOpacity = 0.4;
constexpr double kNumberBox = 11, kNumberFontSize = 10.5;
constexpr const char* kNumberFontFace = "HelveticaNeue-CondensedBold";
constexpr double kViewWidthWithoutMarker = 71, kViewHeight = 79;
} // namespace

// ---- VChordView -------------------------------------------------------------

VChordView::VChordView(Rect frame, View* superview) : View(frame, superview) { setLayer(Layer::layer()); }

// One immutable scheme, built on first use and then shared by the views that don't override this
// method. setupShapeLayers takes the grid, crosses and rings from it, while dots, bars and the
// marker use the constants above.
VELKChordDrawingSchemePtr VChordView::sharedScheme() const {
    static const VELKChordDrawingSchemePtr scheme = std::make_shared<const VELKChordDrawingScheme>();
    return scheme;
}

void VChordView::setShape(VELKChordShapePtr shape) {
    willChangeValueForKey(kShapeKey);
    shape_ = std::move(shape);
    didChangeValueForKey(kShapeKey);
    // A null grid is what makes layout() rebuild. The old marks and marker stay in the layer tree
    // until then, so fretMarkerBounds() reports the previous marker's width until a layout has
    // run.
    if (grid_) grid_->removeFromSuperlayer();
    grid_ = nullptr;
    needsLayout_ = true;
    update();
}

AnyValue VChordView::valueForKey(const std::string& key) const {
    if (key == kShapeKey) return shape_;
    return Observable::valueForKey(key);
}

bool VChordView::drawsLeftHanded() const {
    // The walk begins at this view and stops at the first widget that has the property at all, so
    // an explicit false on a near widget overrides a true further up.
    for (const QWidget* w = this; w; w = w->parentWidget())
        if (const QVariant hand = w->property(kLeftHandedChordsProperty); hand.isValid()) return hand.toBool();
    return false;
}

// The width follows the marker that is currently built: 71 with none, 82 for base fret 5 and 86
// for base fret 12. Callers run layoutIfNeeded() first so that the marker matches the shape.
Size VChordView::intrinsicContentSize() const {
    return {kViewWidthWithoutMarker + fretMarkerBounds().width(), kViewHeight};
}

void VChordView::layout() {
    needsLayout_ = false;
    if (!grid_) setupShapeLayers();
}

void VChordView::paintEvent(QPaintEvent* event) {
    layoutIfNeeded();
    View::paintEvent(event);
}

void VChordView::setBackingScale(double scale) {
    // setupShapeLayers copies the root's contents scale to the layers it creates, so a scale set
    // before the first layout, or between two shapes, carries over to the new diagram.
    layer()->setContentsScale(scale);
    for (const auto& sub : layer()->sublayers()) {
        sub->setRasterizationScale(scale);
        sub->setNeedsDisplay();
    }
}

void VChordView::setupShapeLayers() {
    const LayerPtr& root = layer();
    const double scale = root->contentsScale();
    // Clears the marks, marker and number of the previous shape, of which setShape removed only
    // the grid. Resetting marker_ lets a shape without a marker report zero marker bounds.
    root->setSublayers({});
    marker_ = nullptr;
    auto add = [&](const LayerPtr& l) {
        l->setContentsScale(scale);
        root->addSublayer(l);
    };

    // The grid gets its hand, frame and shape before any mark is made, because the loop below asks
    // it for barre widths and mark positions.
    grid_ = VELKChordGridLayer::layerWithScheme(sharedScheme());
    grid_->setDrawsLeftHanded(drawsLeftHanded());
    const VELKChordDrawingScheme& s = *grid_->scheme();
    grid_->setFrame(makeRect(kGridX, kGridY, s.fretBoxWidth(), s.fretBoxHeight()));
    grid_->setShape(shape_);
    add(grid_);
    grid_->setNeedsDisplay();
    if (!shape_) return;

    for (const auto& indicator : shape_->indicators()) {
        LayerPtr mark;
        Size size{kDotSize, kDotSize};
        double radius = kDotSize / 2;
        if (indicator->isMuted()) {
            mark = VELKMutedIndicatorLayer::layerWithScheme(sharedScheme());
            size = {kMutedSize, kMutedSize};
            radius = 0;
        } else if (indicator->isOpen()) {
            mark = VELKOpenIndicatorLayer::layerWithScheme(sharedScheme());
        } else {
            mark = Layer::layer();
            mark->setBackgroundColor(Color::black());
            if (indicator->isBarre()) {
                // The extra 6 points make room for the two round ends of radius 3, so a barre
                // width of 30 gives a bar of 36. The cast relies on isBarre() being true only for
                // VELKBarreIndicator objects.
                size = {grid_->widthForBarre(static_cast<const VELKBarreIndicator&>(*indicator)) + kBarreHeight,
                        kBarreHeight};
                radius = kBarreHeight / 2;
            }
        }
        mark->setBounds(makeRect(0, 0, size.width, size.height));
        mark->setCornerRadius(radius);
        // The grid's answer is used unchanged as a position in the root layer; the grid's own
        // offset of 10 points is not added here.
        mark->setPosition(grid_->positionForIndicator(*indicator));
        add(mark);
        mark->setNeedsDisplay();
    }

    const uint8_t baseFret = shape_->baseFret();
    // Base frets 0 and 1 need no marker, so marker_ stays null and the view keeps its narrow
    // width.
    if (baseFret < 2) return;
    // Two-digit frets, from 10 up, get a marker 15 points wide instead of 11, and their number is
    // moved half a point to the left.
    const bool stretched = baseFret > 9;
    const double w = stretched ? 15 : 11, dx = stretched ? -0.5 : 0;
    const Rect gridFrame = grid_->frame();
    marker_ = Layer::layer();
    marker_->setBounds(makeRect(0, 0, w, kMarkerHeight));
    // Positions are centres, so half the size is added or taken off. The marker's near edge is 5
    // points from the grid at either width: its centre is 10.5 points past maxX for width 11 and
    // 12.5 for width 15. Vertically it ends 1 point inside the grid's maxY edge.
    marker_->setPosition({gridFrame.maxX() + kMarkerSpacing + w / 2, gridFrame.maxY() - kMarkerHeight / 2 - 1});
    marker_->setBackgroundColor(Color::black());
    marker_->setOpacity(kMarkerOpacity);
    marker_->setCornerRadius(kMarkerHeight / 2);
    add(marker_);

    // The number is added beside the marker, not inside it, because a layer's opacity also applies
    // to its sublayers and would fade the digits to 0.4.
    auto number = TextLayer::layer();
    // As wide as the marker: two digits of the installed condensed face are
    // wider than 11 points.
    number->setBounds(makeRect(0, 0, w, kNumberBox));
    number->setFont(fretMarkerFont(kNumberFontFace, kNumberFontSize));
    number->setString(std::to_string(int(baseFret)));
    number->setAlignmentMode(TextAlignment::center);
    number->setPosition({marker_->position().x + dx, marker_->position().y + 1});
    number->setForegroundColor(Color::white(1));
    add(number);
}

// ---- OrvoChordEntryView -----------------------------------------------------

namespace {
constexpr double kCornerRadius = 4, kBorderWidth = 1;
constexpr double kNameOnlyLeft = 8, kNameOnlyBottom = 4, kBoxLeft = 1;
} // namespace

OrvoChordEntryView::OrvoChordEntryView(Rect frame, View* superview) : View(frame, superview) {
    setLayer(Layer::layer());
}

OrvoChordEntryView::~OrvoChordEntryView() {
    // Until addSubview runs, the box has no parent widget to delete it. If it was never made, the
    // pointer is null and delete does nothing.
    if (!boxAdded_) delete chordBoxView_; // once added, the view owns it as a child
}

Color OrvoChordEntryView::normalBorderColor() {
    static const Color c = toolkit::colorWith8BitRed(0, 0, 0, 0.1);
    return c;
}
Color OrvoChordEntryView::normalBackgroundColor() {
    static const Color c = toolkit::colorWith8BitRed(0, 0, 0, 0.031);
    return c;
}
Color OrvoChordEntryView::selectedBorderColor() {
    static const Color c = toolkit::colorWith8BitRed(55, 109, 140, 0.2);
    return c;
}
Color OrvoChordEntryView::selectedBackgroundColor() {
    static const Color c = toolkit::colorWith8BitRed(0, 123, 193, 0.05);
    return c;
}

const std::shared_ptr<TextLayer>& OrvoChordEntryView::chordTextField() {
    if (!chordTextField_) {
        chordTextField_ = TextLayer::layer();
        chordTextField_->setAttributedString(AttributedText{});
        layer()->addSublayer(chordTextField_);
        needsUpdateLayer_ = true;
    }
    return chordTextField_;
}

VChordView* OrvoChordEntryView::chordBoxView() {
    if (!chordBoxView_) {
        chordBoxView_ = new VChordView(Rect{}, nullptr); // no superview until shown
        // Runs after the pointer is stored, since refreshChordBox returns early while
        // chordBoxView_ is null.
        refreshChordBox();
    }
    return chordBoxView_;
}

void OrvoChordEntryView::markNeedsDisplay() {
    needsUpdateLayer_ = true;
    setNeedsDisplay();
}

void OrvoChordEntryView::refreshChordBox() {
    // Without an entry the box keeps its last shape. With an entry but no living manager it gets a
    // null shape, which leaves the bare grid. The new shape may have another marker width, hence
    // the layout flag below.
    if (!chordEntry_ || !chordBoxView_) return;
    auto manager = chordManager_.lock();
    chordBoxView_->setShape(manager ? manager->shapeForChordEntry(chordEntry_) : nullptr);
    updateBoxVisibility();
    needsLayout_ = true;
    chordBoxView_->setNeedsDisplay();
}

void OrvoChordEntryView::updateBoxVisibility() {
    if (!boxAdded_) return;
    chordBoxView_->setHiddenView(!(showChordBox_ && hasManagerAndEntry()));
}

void OrvoChordEntryView::setChordEntry(OrvoChordEntryPtr entry) {
    chordEntry_ = std::move(entry);
    if (showChordBox_ && !boxAdded_) {
        addSubview(chordBoxView());
        boxAdded_ = true;
    }
    refreshChordBox();
    // Not redundant: refreshChordBox returns early for a null entry, so this call is what hides
    // the box when the entry is cleared.
    updateBoxVisibility();
    needsLayout_ = true;
    markNeedsDisplay();
}

void OrvoChordEntryView::setChordManager(const std::shared_ptr<OrvoChordManager>& manager) {
    chordManager_ = manager;
    refreshChordBox();
    updateBoxVisibility();
    markNeedsDisplay();
}

void OrvoChordEntryView::setTuning(VStringedInstrumentTuningPtr tuning) {
    tuning_ = std::move(tuning);
    refreshChordBox();
    markNeedsDisplay(); // the clamp fret re-spells the name
}

void OrvoChordEntryView::setPitchAdjustment(double semitones) {
    pitchAdjustment_ = semitones;
    refreshChordBox();
    markNeedsDisplay();
}

void OrvoChordEntryView::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    markNeedsDisplay();
}

void OrvoChordEntryView::setShowChordBox(bool show) {
    showChordBox_ = show;
    if (show && !boxAdded_) {
        addSubview(chordBoxView());
        boxAdded_ = true;
        refreshChordBox();
    }
    updateBoxVisibility();
    needsLayout_ = true;
    setNeedsDisplay();
}

// Makes the box if needed but doesn't add it to the view. The shape given here lasts until the
// next refreshChordBox with an entry replaces it with the manager's.
void OrvoChordEntryView::setShape(VELKChordShapePtr shape) {
    chordBoxView()->setShape(std::move(shape));
    needsLayout_ = true;
    setNeedsDisplay();
}

void OrvoChordEntryView::updateLayer() {
    needsUpdateLayer_ = false;
    Layer& root = *layer();
    root.setCornerRadius(kCornerRadius);
    root.setBorderColor(selected_ ? selectedBorderColor() : normalBorderColor());
    root.setBorderWidth(kBorderWidth);
    root.setBackgroundColor(selected_ ? selectedBackgroundColor() : normalBackgroundColor());

    AttributedText name;
    // If the manager, the entry, its chord or the transposed chord is missing, the name stays
    // empty and clears the label.
    auto manager = chordManager_.lock();
    if (manager && chordEntry_ && chordEntry_->chord()) {
        if (VChordPtr shown = manager->transposedChordForDisplay(chordEntry_->chord()))
            name = chordname::attributedStringDescription(*shown);
    }
    const auto& label = chordTextField();
    // Only a changed name asks for a new layout; a selection change alone just recolours the
    // frame.
    if (label->attributedString() != name) {
        label->setAttributedString(name);
        needsLayout_ = true;
    }
}

Size OrvoChordEntryView::intrinsicContentSize() {
    const auto& label = chordTextField();
    Size text = label->bounds().size;
    // Before the first layout the label has no bounds, so the size is measured from the text
    // itself.
    if (text.width == 0) text.width = label->attributedString() ? label->attributedString()->size().width : 0;
    if (text.height == 0) text.height = label->attributedString() ? label->attributedString()->size().height : 0;
    if (showChordBox_) {
        VChordView* box = chordBoxView();
        box->layoutIfNeeded();
        const Size boxSize = box->intrinsicContentSize();
        return {boxSize.width + 2, text.height + boxSize.height};
    }
    // Leaves 8 points at each side of the name and 4 above and below, matching the offsets
    // layout() uses.
    return {text.width + 16, text.height + 8};
}

void OrvoChordEntryView::layout() {
    needsLayout_ = false;
    const auto& label = chordTextField();
    const Size text = label->attributedString() ? label->attributedString()->size() : Size{};
    if (showChordBox_) {
        VChordView* box = chordBoxView();
        box->layoutIfNeeded();
        const Size boxSize = box->intrinsicContentSize();
        box->setFrame(makeRect(kBoxLeft, 0, boxSize.width, boxSize.height));
        // Centred over the grid, not over grid and marker: the marker width
        // of the box's current shape.
        const double centreX = kBoxLeft + boxSize.width / 2 - box->fretMarkerBounds().width() / 2;
        // The centre stays put whatever the marker: base fret 5 gives 1 + 82/2 - 11/2 = 36.5, and
        // base fret 12 gives 1 + 86/2 - 15/2 = 36.5.
        label->setFrame(makeRect(centreX - text.width / 2, boxSize.height, text.width, text.height));
    } else {
        label->setFrame(makeRect(kNameOnlyLeft, kNameOnlyBottom, text.width, text.height));
    }
}

void OrvoChordEntryView::displayIfNeeded() {
    // Must come before the layout check, because updateLayer raises needsLayout_ when the name
    // changes and the label has to be placed at its new size in the same paint.
    if (needsUpdateLayer_) updateLayer();
    if (needsLayout_) layout();
}

void OrvoChordEntryView::paintEvent(QPaintEvent* event) {
    displayIfNeeded();
    View::paintEvent(event);
}

} // namespace orvo::ui
