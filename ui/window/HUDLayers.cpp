/*
 * Builds the layers of the heads-up display's small parts and keeps their look in step with their
 * state. Two helpers make image and text layers anchored at their lower left corner, so the
 * positions given to them are corners in y-up points. The switch stores a state or dirty flag
 * first and then passes it to its layers; a click goes through the same setter before the action
 * is sent. The callout bubble and the button face get their sublayers only in their static
 * factories, and their accessors use those sublayers unchecked, so make_shared alone does not give
 * a usable one.
 */
#include "ui/window/HUDLayers.h"

#include "ui/toolkit/Cells.h"
#include "ui/toolkit/Colors.h"

#include "platform/ui/drawing/AttributedText.h"

#include <QFontMetricsF>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace orvo::window {

namespace {

// An index outside 0 to 2 gives an empty name rather than a null pointer, which std::string could
// not be built from.
std::string partName(int part, const char* left, const char* middle, const char* right) {
    switch (part) {
    case 0: return left;
    case 1: return middle;
    case 2: return right;
    default: return {};
    }
}

ui::LayerPtr imageLayer(const QImage& image, ui::Point position) {
    auto layer = ui::Layer::layer();
    layer->setAnchorPoint({0, 0});
    layer->setContents(image);
    const ui::Size s = toolkit::imageSize(image);
    // The bounds come from this first image alone. Code that later swaps a dot's picture sets only
    // the contents, so it counts on the pictures of one dot having the same size.
    layer->setBounds(ui::makeRect(0, 0, s.width, s.height));
    layer->setPosition(position);
    return layer;
}

std::shared_ptr<ui::TextLayer> switchTextLayer(const char* text, double kerning, ui::Point position) {
    QFont font = ui::fontWithName("HelveticaNeue-Medium", 9).value_or(ui::systemFontOfSize(9));
    // The spacing has to be in the font before the run copies it: string.size() below measures the
    // run, and the bounds would not fit the spaced text otherwise. A negative value draws the
    // letters together (−0.3 for SPEED), a positive one spreads them (0.4 for PITCH).
    font.setLetterSpacing(QFont::AbsoluteSpacing, kerning);
    ui::TextRun run;
    run.text = text;
    run.font = font;
    ui::AttributedText string;
    string.append(run);
    auto layer = ui::TextLayer::layer();
    layer->setAnchorPoint({0, 0});
    // Keeps the words above the thumb, which is given no depth of its own and slides beneath them.
    layer->setZPosition(20);
    layer->setAttributedString(string);
    const ui::Size s = string.size();
    layer->setBounds(ui::makeRect(0, 0, s.width, s.height));
    layer->setPosition(position);
    return layer;
}

} // namespace

std::string OrvoHUDScrollBackgroundLayer::defaultImageNameForPart(int part) const {
    return partName(part, "HUDSliderL", "HUDSliderM", "HUDSliderR");
}

std::string OrvoHUDPitchScrollBackgroundLayer::defaultImageNameForPart(int part) const {
    return partName(part, "PitchSliderTrackLeft", "PitchSliderTrackFill", "PitchSliderTrackRight");
}

// ---- Bubble ---------------------------------------------------------------

std::shared_ptr<OrvoHUDCalloutLayer> OrvoHUDCalloutLayer::speedCalloutLayer() {
    // Loaded at the first call and kept, so later bubbles reuse the picture.
    static const QImage image = toolkit::namedImage("SpeedArrow");
    return layerWithImage(image);
}

std::shared_ptr<OrvoHUDCalloutLayer> OrvoHUDCalloutLayer::pitchCalloutLayer() {
    static const QImage image = toolkit::namedImage("PitchArrow");
    return layerWithImage(image);
}

std::shared_ptr<OrvoHUDCalloutLayer> OrvoHUDCalloutLayer::layerWithImage(const QImage& image) {
    auto bubble = std::make_shared<OrvoHUDCalloutLayer>();
    const ui::Size s = toolkit::imageSize(image);
    bubble->setBounds(ui::makeRect(0, 0, s.width, s.height));
    bubble->setContents(image);
    auto label = std::make_shared<OrvoPitchCalloutLabelLayer>();
    label->setString("0");
    label->setFont(ui::fontWithName("HelveticaNeue", 12).value_or(ui::systemFontOfSize(12)));
    label->setAlignmentMode(ui::TextAlignment::center);
    label->setForegroundColor(ui::Color::white(1.0));
    label->setImplicitAnimations(false);
    // 12 points high, or the font's line where it is taller (else the
    // text is cut at the top).
    label->setBounds(ui::makeRect(0, 0, s.width, std::max(12.0, std::ceil(QFontMetricsF(label->font()).height()))));
    // Measured from the image's centre, 6 points make up for the arrow below the body and 1 more
    // lifts the text: in an image 40 points high the label goes to 20 + 6 + 1 = 27.
    label->setPosition({s.width / 2, s.height / 2 + calloutImageInset + 1});
    bubble->addSublayer(label);
    bubble->labelLayer = label;
    return bubble;
}

// ---- Switch ---------------------------------------------------------------

ui::Color HUDSwitchControlView::activeTextColor() {
    return ui::Color::white(1.0);
}

ui::Color HUDSwitchControlView::inactiveTextColor() {
    // Dereferenced without a check, which relies on the literal being a well-formed colour string.
    return *toolkit::colorWithSRGBHexString("828F9F", 1.0);
}

HUDSwitchControlView::HUDSwitchControlView(ui::Rect frame, ui::View* superview) : View(frame, superview) {
    auto root = ui::Layer::layer();
    root->setContents(toolkit::namedImage("HUDSwitchBackground"));
    setLayer(root);
    thumbLayer = imageLayer(toolkit::namedImage("HUDSwitchThumb"), {1, 15});
    // Lets the thumb slide when updateSwitchState moves it. The call at the end of this
    // constructor gives it the position it already has.
    thumbLayer->setImplicitAnimations(true);
    speedTextLayer = switchTextLayer("SPEED", -0.3, {12, 15});
    pitchTextLayer = switchTextLayer("PITCH", 0.4, {12, 0});
    const QImage clean = toolkit::namedImage("HUDSwitchStateClean");
    speedDotLayer = imageLayer(clean, {4, 22});
    pitchDotLayer = imageLayer(clean, {4, 7});
    for (const ui::LayerPtr& l : {thumbLayer, ui::LayerPtr(speedTextLayer), ui::LayerPtr(pitchTextLayer),
                                  speedDotLayer, pitchDotLayer})
        root->addSublayer(l);
    // The fields still hold their defaults here (speed, both clean). This call also gives the two
    // words their first colours, which switchTextLayer leaves unset.
    updateSwitchState();
    updateDirtyDot(speedDotLayer, speedDirty_);
    updateDirtyDot(pitchDotLayer, pitchDirty_);
}

// Does not send the action, so an owner can bring the switch in line with its own state without
// being called back.
void HUDSwitchControlView::setSwitchState(long state) {
    switchState_ = state;
    updateSwitchState();
}

void HUDSwitchControlView::setSpeedDirty(bool dirty) {
    speedDirty_ = dirty;
    updateDirtyDot(speedDotLayer, dirty);
}

void HUDSwitchControlView::setPitchDirty(bool dirty) {
    pitchDirty_ = dirty;
    updateDirtyDot(pitchDotLayer, dirty);
}

void HUDSwitchControlView::updateSwitchState() {
    // Any state but 0 is shown as pitch. With y pointing up, 15 puts the thumb in the upper half
    // of a 30-point view (speed) and 0 in the lower half.
    const bool pitch = switchState_ != 0;
    thumbLayer->setPosition({1, pitch ? 0.0 : 15.0});
    speedTextLayer->setForegroundColor(pitch ? inactiveTextColor() : activeTextColor());
    pitchTextLayer->setForegroundColor(pitch ? activeTextColor() : inactiveTextColor());
}

void HUDSwitchControlView::updateDirtyDot(const ui::LayerPtr& dot, bool dirty) {
    // Both pictures are loaded once and shared by the two dots of every switch.
    static const QImage dirtyImage = toolkit::namedImage("HUDSwitchStateDirty");
    static const QImage cleanImage = toolkit::namedImage("HUDSwitchStateClean");
    dot->setContents(dirty ? dirtyImage : cleanImage);
}

void HUDSwitchControlView::click() {
    // The state changes before the action runs, so the action can read the new one from
    // switchState(). A state such as 2 goes to 0, not to 1.
    setSwitchState(switchState_ == 0 ? 1 : 0);
    if (action_) action_();
}

void HUDSwitchControlView::mouseReleaseEvent(QMouseEvent* event) {
    // Other buttons do nothing. The position is not looked at, so a release over the word already
    // chosen flips the switch too.
    if (event->button() == Qt::LeftButton) click();
}

// ---- Button face ----------------------------------------------------------

void OrvoHUDButtonTitleTextLayer::setActive(bool active) {
    active_ = active;
    // Colour and shadow are painted into the layer, so a new state shows only after a redraw. The
    // title and extraFont are plain fields: whoever changes them has to ask for the redraw, as the
    // factory below does.
    setNeedsDisplay();
}

ui::TextAttributes OrvoHUDButtonTitleTextLayer::attributes() const {
    ui::TextAttributes a;
    a.font = extraFont.value_or(ui::fontWithName("HelveticaNeue-Bold", 9).value_or(ui::boldSystemFontOfSize(9)));
    if (active_) {
        a.color = ui::Color::rgb(217 / 255.0, 238 / 255.0, 254 / 255.0, 0.8);
        // The shadow's vertical offset changes sign with the state: −1 when active, 1 when not.
        a.shadow = ui::TextShadow{{0, -1}, 0, ui::Color::black(0.75)};
    } else {
        a.color = ui::Color::rgb(117 / 255.0, 138 / 255.0, 154 / 255.0, 1.0);
        a.shadow = ui::TextShadow{{0, 1}, 0, ui::Color::black(0.57)};
    }
    return a;
}

void OrvoHUDButtonTitleTextLayer::drawInContext(ui::GraphicsContext& context) {
    // Keeps whatever the text drawing sets in the context from reaching later drawing.
    context.saveGState();
    ui::drawTextAtPoint(context, title, {0, 0}, attributes());
    context.restoreGState();
}

std::shared_ptr<OrvoHUDButtonTitleLayer> OrvoHUDButtonTitleLayer::layerWithContentSize(ui::Size size,
                                                                                     std::string title,
                                                                                     std::optional<QFont> extraFont) {
    auto face = std::make_shared<OrvoHUDButtonTitleLayer>();
    face->setBounds(ui::makeRect(0, 0, size.width, size.height));
    face->setAnchorPoint({0, 0});
    // State 0 matches the initial dirtyState_. The two must agree, because setDirtyState returns
    // early when asked for the state it already holds.
    face->dotLayer = imageLayer(dotImageForState(0), {2, 6});
    face->addSublayer(face->dotLayer);
    auto text = std::make_shared<OrvoHUDButtonTitleTextLayer>();
    text->title = std::move(title);
    text->extraFont = std::move(extraFont);
    text->setAnchorPoint({0, 0});
    // The first 8 points are left to the dot, and the title takes the rest: a face 60 wide gives
    // it 52, ending at the right edge.
    text->setBounds(ui::makeRect(0, 0, size.width - 8, 12));
    text->setPosition({8, 2});
    text->setNeedsDisplay();
    face->titleLayer = text;
    face->addSublayer(text);
    return face;
}

QImage OrvoHUDButtonTitleLayer::dotImageForState(unsigned state) {
    static const QImage off = toolkit::namedImage("OffIndicator");
    static const QImage on = toolkit::namedImage("OnIndicator");
    // From state 2 on the null image empties the dot's layer.
    return state == 0 ? off : state == 1 ? on : QImage();
}

void OrvoHUDButtonTitleLayer::setDirtyState(unsigned state) {
    if (state == dirtyState_) return;
    dirtyState_ = state;
    dotLayer->setContents(dotImageForState(state));
}

void OrvoHUDButtonTitleLayer::setFaceContentsScale(double scale) {
    setContentsScale(scale);
    titleLayer->setNeedsDisplay();
}

} // namespace orvo::window
