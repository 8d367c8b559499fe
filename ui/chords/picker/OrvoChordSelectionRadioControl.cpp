/*
 * Draws a row of chord names as one strip and turns a click on a name into a selection and an
 * action. A shown chord has two labels at the same place: a dark one in the lower bar and a white
 * one in the dark bar that covers it. The covering bar is masked with a single hole, so a new
 * selection only moves the mask and redraws no label. Inserting or removing a chord goes through
 * rebuildControl, because a label's place is fixed by its index when it is made.
 */
#include "ui/chords/picker/OrvoChordSelectionRadioControl.h"

#include "ui/chords/ChordName.h"
#include "ui/chords/picker/PickerGeometry.h"

#include <QFontMetricsF>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvo::ui {
namespace {

// Wide enough to reach past the bar on both sides of the hole, since a part of the bar outside the
// mask would not be drawn.
constexpr double kMaskWidth = 720;
constexpr const char* kLabelFontName = "Helvetica-Regular";

// Results are matched by chord name alone, so two with different scores but the same name are one
// chord to the strip.
std::string nameOf(const analysis::VELKChordDetectionResult& result) {
    return result.chord() ? result.chord()->stringValue() : std::string();
}

// A name is set at the large size when it fits its cell there, else at the
// small one, else as large as fits (the longest names: F♯13(♯11)/C♯): never
// wider than the cell less a margin inside the hole's rounded ends.
constexpr double kLargeTextSize = 14, kSmallTextSize = 10, kTextSizeStep = 0.5, kSmallestTextSize = 6;
constexpr double kLabelTextWidth = OrvoChordSelectionRadioControl::kCellWidth - 8;

AttributedText labelText(const VChord& chord, double size, Color color) {
    return chordname::attributedStringDescription(chord, size, color, kLabelFontName);
}

double fittingTextSize(const VChord& chord) {
    const auto fits = [&](double size) {
        return labelText(chord, size, Color::white(1.0)).lineMetrics().width <= kLabelTextWidth;
    };
    if (fits(kLargeTextSize)) return kLargeTextSize;
    // Sizes between 14 and 10 are not tried. From 10 it goes down by halves, which are exact in
    // binary, so it can land on 6 exactly and stops there whether or not the name fits.
    double size = kSmallTextSize;
    while (size > kSmallestTextSize && !fits(size)) size -= kTextSizeStep;
    return size;
}

} // namespace

OrvoChordSelectionRadioControl::OrvoChordSelectionRadioControl(Rect frame, View* superview)
    : Control(frame, superview) {
    // A click on the strip does not take the keyboard focus; the controller decides where that
    // goes.
    setFocusPolicy(Qt::NoFocus);
    setupLayers();
}

Color OrvoChordSelectionRadioControl::unselectedBackgroundColor() {
    static const Color color = *colorWithSRGBHexString("303841", 1.0);
    return color;
}

void OrvoChordSelectionRadioControl::setupLayers() {
    // The layers are built once and then kept; rebuildControl only empties and refills them.
    if (selectedChordLabelBackground_) return;
    const Rect r = makeRect(0, 0, 20, kHeight);
    root_ = Layer::layer();
    root_->setBackgroundColor(Color::clear());
    root_->setBorderWidth(0);
    setLayer(root_);

    unselectedChordLabelBackground_ = Layer::layer();
    unselectedChordLabelBackground_->setFrame(makeRect(0, kHeight - kBarHeight, r.width(), kBarHeight));
    unselectedChordLabelBackground_->setCornerRadius(kBarHeight / 2);
    unselectedChordLabelBackground_->setBackgroundColor(unselectedBackgroundColor());

    selectedChordLabelBackground_ = Layer::layer();
    selectedChordLabelBackground_->setFrame(makeRect(0, 0, r.width(), kBarHeight));

    // The order matters: the bar added second lies on top, and its hole lets the dark labels of
    // the first show through.
    root_->addSublayer(selectedChordLabelBackground_);
    root_->addSublayer(unselectedChordLabelBackground_);

    // The hole is fixed within the mask and the mask moves. With a cell 60 points wide the hole
    // spans 330 to 390 and its middle is 360, half of the mask's width, which updateSelectionMask
    // relies on.
    selectionFrame_ = makeRect(330, 2, kCellWidth, kBarHeight - 4);
    Path path;
    path.addRect(makeRect(0, 0, kMaskWidth, kBarHeight));
    // Under the even-odd rule a point inside both shapes is counted twice and left empty, which
    // turns the second shape into the hole.
    path.addRoundedRect(selectionFrame_, selectionFrame_.height() / 2, selectionFrame_.height() / 2);
    selectionMask_ = ShapeLayer::layer();
    // With the anchor in the corner the mask's position is its origin, so moving it needs no half
    // widths.
    selectionMask_->setAnchorPoint({0, 0});
    selectionMask_->setBounds(makeRect(0, 0, kMaskWidth, kBarHeight));
    selectionMask_->setPath(path);
    selectionMask_->setFillRule(FillRule::evenOdd);
    selectionMask_->setFillColor(Color::black());
    unselectedChordLabelBackground_->setMask(selectionMask_);
}

double OrvoChordSelectionRadioControl::contentWidth() const {
    // The extra 4 points are 2 at each end; newLabel starts the first cell at 2.
    return kCellWidth * double(selectedChordLabels_.size()) + 4;
}

// Does more than test: a chord that is not yet in the list is appended before false is returned.
bool OrvoChordSelectionRadioControl::isDuplicateChord(const analysis::VELKChordDetectionResultPtr& result) {
    if (indexOfChordResult(*result) != kNotFound) return true;
    chords_.push_back(result);
    return false;
}

std::size_t OrvoChordSelectionRadioControl::indexOfChordResult(const analysis::VELKChordDetectionResult& result) const {
    const std::string name = nameOf(result);
    for (std::size_t i = 0; i < chords_.size(); ++i)
        if (nameOf(*chords_[i]) == name) return i;
    return kNotFound;
}

std::shared_ptr<TextLayer> OrvoChordSelectionRadioControl::newLabel(std::size_t index, double textSize,
                                                                   const VChord& chord, Color color) const {
    auto label = TextLayer::layer();
    AttributedText text = labelText(chord, textSize, color);
    // The name's capitals centred in the cell's height (the hole's, 21
    // points from y 2 of the bar); the layer draws its line from the top, so
    // its top lies the line's ascent above that baseline (a raised sign
    // included).
    const double capHeight = QFontMetricsF(text.runs().front().font).capHeight();
    // With the hole from 2 to 23 its middle is 12.5, so capitals 10 high get their baseline at
    // 7.5. An ascent of 11 then puts the line's top at 18.5 and the frame's origin at 18.5 - 21 =
    // -2.5.
    const double baseline = selectionFrame_.minY() + selectionFrame_.height() / 2 - capHeight / 2;
    const double height = kBarHeight - 4;
    label->setFrame(makeRect(std::floor(kCellWidth * double(index) + 2), baseline + text.lineMetrics().ascent - height,
                             kCellWidth, height));
    label->setContentsScale(devicePixelRatioF());
    label->setRasterizationScale(devicePixelRatioF());
    label->setShouldRasterize(true);
    label->setAlignmentMode(TextAlignment::center);
    label->setAttributedString(std::move(text));
    return label;
}

void OrvoChordSelectionRadioControl::addChord(const analysis::VELKChordDetectionResultPtr& result) {
    if (!result || !result->chord() || isDuplicateChord(result)) return;
    // The chord has already been appended, hence the strict comparison. Past the limit it stays in
    // chords_ but gets no label, so chords_ can be longer than the label lists.
    if (chords_.size() > kMaxLabels) return;
    VChordPtr shown = result->chord();
    if (auto manager = chordManager_.lock())
        if (VChordPtr display = manager->transposedChordForDisplay(shown)) shown = display;
    // Measured on the name as displayed, which can be longer or shorter than the stored one.
    const double size = fittingTextSize(*shown);

    const std::size_t index = selectedChordLabels_.size();
    auto dark = newLabel(index, size, *shown, unselectedBackgroundColor());
    selectedChordLabels_.push_back(dark);
    selectedChordLabelBackground_->addSublayer(dark);
    auto white = newLabel(index, size, *shown, Color::white(1.0));
    unselectedChordLabels_.push_back(white);
    unselectedChordLabelBackground_->addSublayer(white);

    // Adding the last expected chord finishes the layout, so the caller need not, unless dropped
    // duplicates keep the count from being reached.
    if (chords_.size() >= choiceCount_ || chords_.size() == kMaxLabels) finishLayout();
}

void OrvoChordSelectionRadioControl::finishLayout() {
    choiceCount_ = chords_.size();
    layoutChords();
}

void OrvoChordSelectionRadioControl::layoutChords() {
    setFrameSize({contentWidth(), kHeight}); // the strip's width follows its cells
    setupScoreLayers();
    adjustLayersForLabels();
}

void OrvoChordSelectionRadioControl::clearChords() {
    chords_.clear();
    rebuildControl();
}

void OrvoChordSelectionRadioControl::rebuildControl() {
    selectedChordLabels_.clear();
    unselectedChordLabels_.clear();
    selectedChordLabelBackground_->setSublayers({});
    unselectedChordLabelBackground_->setSublayers({});
    root_->setSublayers({});
    scoreLayers_.clear();
    root_->addSublayer(selectedChordLabelBackground_);
    root_->addSublayer(unselectedChordLabelBackground_);
    // The list is emptied before the chords are added back, since otherwise addChord would find
    // each of them there and reject it as a duplicate.
    auto old = std::move(chords_);
    chords_.clear();
    for (const auto& chord : old) addChord(chord);
    layoutChords();
}

void OrvoChordSelectionRadioControl::updateScoreRange() {
    maxScore_ = 0;
    minScore_ = std::numeric_limits<float>::max();
    for (const auto& chord : chords_) {
        const float score = chord->score();
        // Chords that were not detected carry a negative score and would stretch the range: for
        // -1, 0.25 and 0.75 it is 0.25 to 0.75.
        if (score < 0) continue;
        minScore_ = std::min(minScore_, score);
        maxScore_ = std::max(maxScore_, score);
    }
}

std::optional<float> OrvoChordSelectionRadioControl::relativeScoreForChordResult(
    const analysis::VELKChordDetectionResult& result) const {
    const float score = result.score();
    if (score < 0 || !std::isfinite(score)) return std::nullopt; // not detected: no dots
    if (!(maxScore_ > minScore_)) return 1.0f;                      // equal scores: all are the best
    // Scales the score to between 0 and 1 within the strip: for 0.25, 0.5 and 0.75 the results are
    // 0, 0.5 and 1. The check above has ruled out a division by zero.
    return (score - minScore_) / (maxScore_ - minScore_);
}

int OrvoChordSelectionRadioControl::litDotCount(float relativeScore) {
    // 0 gives one dot, 0.5 gives n = 2 and three dots, and 1 gives n = 4, which the clamp brings
    // down to four. At 0.125 the product 0.5 rounds to 0, so one dot is lit.
    const int n = int(std::nearbyint(relativeScore * 4)); // halves to even
    return std::clamp(n + 1, 1, 4);                       // dot i is lit when i ≤ n
}

LayerPtr OrvoChordSelectionRadioControl::scoreLayerForScore(std::optional<float> relativeScore) const {
    auto layer = Layer::layer();
    // An empty layer stands in for the dots, so the list of score layers still has one entry for
    // this chord.
    if (!relativeScore) return layer;
    layer->setBounds(makeRect(0, 0, kCellWidth, 3));
    const int lit = litDotCount(*relativeScore);
    for (int i = 0; i < 4; ++i) {
        auto dot = Layer::layer();
        dot->setAnchorPoint({0, 0});
        dot->setBounds(makeRect(0, 0, 3, 3));
        // Rounding down puts the four dots at 19, 25, 31 and 37, with 3 points between them.
        dot->setPosition({std::floor(30 - 10.5 + 6 * i), 0});
        dot->setCornerRadius(1.5);
        dot->setBackgroundColor(unselectedBackgroundColor());
        dot->setOpacity(i < lit ? 1.0 : 0.3);
        layer->addSublayer(dot);
    }
    return layer;
}

void OrvoChordSelectionRadioControl::setupScoreLayers() {
    for (const auto& layer : scoreLayers_) layer->removeFromSuperlayer();
    scoreLayers_.clear();
    updateScoreRange();
    // Bounded by both lists because chords past the label limit have no label to be placed under.
    for (std::size_t i = 0; i < chords_.size() && i < unselectedChordLabels_.size(); ++i) {
        LayerPtr layer = scoreLayerForScore(relativeScoreForChordResult(*chords_[i]));
        const Rect label = unselectedChordLabels_[i]->frame();
        layer->setAnchorPoint({0, 0});
        layer->setPosition({std::floor(picker::midX(label) - layer->bounds().width() / 2), 3});
        root_->addSublayer(layer);
        scoreLayers_.push_back(layer);
    }
}

void OrvoChordSelectionRadioControl::adjustLayersForLabels() {
    const double width = contentWidth();
    root_->setBounds(makeRect(0, 0, width, kHeight));
    const Rect bar = makeRect(0, kHeight - kBarHeight, width, kBarHeight);
    unselectedChordLabelBackground_->setFrame(bar);
    selectedChordLabelBackground_->setFrame(bar);
    updateSelectionMask();
}

void OrvoChordSelectionRadioControl::updateSelectionMask() {
    if (selectedChordLabels_.empty()) {
        selectionMask_->setPosition({-kMaskWidth, 0}); // no hole over the bar
        return;
    }
    // The selected index may refer to a chord without a label, and the hole then rests on the last
    // label.
    const std::size_t index = std::min(selectedIndex_, selectedChordLabels_.size() - 1);
    // With 60 point cells the second label spans 62 to 122 and its centre is 92; the mask goes to
    // 92 - 360 = -268, and its hole at 330 lands on 62.
    const double centre = picker::midX(selectedChordLabels_[index]->frame());
    selectionMask_->setPosition({std::floor(centre - kMaskWidth / 2), 0});
}

// Sends no action, so the controller can set the selection without being called back.
void OrvoChordSelectionRadioControl::setSelectedIndex(std::size_t index) {
    selectedIndex_ = index;
    updateSelectionMask();
}

analysis::VELKChordDetectionResultPtr OrvoChordSelectionRadioControl::selectedChord() const {
    return selectedIndex_ < chords_.size() ? chords_[selectedIndex_] : nullptr;
}

// Selects a chord by name and adds it if the strip lacks it. A first chord with a negative score
// is a temporary extra: an unknown chord takes its place, and selecting a later chord removes it.
// Clicks bypass this and leave the cells as they are.
void OrvoChordSelectionRadioControl::setSelectedChord(const analysis::VELKChordDetectionResultPtr& result) {
    if (!result || !result->chord()) return;
    // Makes sure that there is a first chord to look at below.
    if (chords_.empty()) addChord(result);
    std::size_t index = indexOfChordResult(*result);
    const bool firstNotDetected = chords_.front()->score() < 0;
    if (index == kNotFound) {
        if (firstNotDetected)
            chords_.front() = result;
        else
            chords_.insert(chords_.begin(), result);
        // Matches the new number of chords, so the rebuild finishes its layout when the last one
        // is added and not earlier.
        choiceCount_ = chords_.size();
        rebuildControl();
        index = 0;
    } else if (index > 0 && firstNotDetected) {
        chords_.erase(chords_.begin());
        choiceCount_ = chords_.size();
        rebuildControl();
        // The removed first chord moved the others down by one: a chord found at 1 is now at 0.
        --index;
    }
    setSelectedIndex(index);
}

std::size_t OrvoChordSelectionRadioControl::labelIndexAtXPos(double x) const {
    for (std::size_t i = 0; i < selectedChordLabels_.size(); ++i) {
        const Rect f = selectedChordLabels_[i]->frame();
        // Both edges count, so a click exactly on the edge shared by two cells goes to the left
        // one. The margins outside the cells give kNotFound.
        if (x >= f.minX() && x <= f.maxX()) return i;
    }
    return kNotFound;
}

void OrvoChordSelectionRadioControl::handleClickAtX(double x) {
    const std::size_t index = labelIndexAtXPos(x);
    // A click on the selected chord sends nothing, so its shapes are not loaded again.
    if (index == kNotFound || index == selectedIndex_) return;
    // Set before the action goes out, because the controller answers it by reading selectedChord.
    setSelectedIndex(index);
    sendAction();
}

// Accepting the press keeps Qt from passing it to the parent widget and makes this one receive the
// release, where the click is handled.
void OrvoChordSelectionRadioControl::mousePressEvent(QMouseEvent* event) { event->accept(); }

void OrvoChordSelectionRadioControl::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // A release outside the strip cancels the click, so the user can still drag away after
    // pressing.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    // The press position in the strip's own coordinates: the strip may sit
    // anywhere inside the popover.
    handleClickAtX(event->position().x());
}

} // namespace orvo::ui
