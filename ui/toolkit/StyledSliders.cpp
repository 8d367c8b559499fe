/*
 * Draws sliders from images and adds a pair of end buttons beside them. The styled cell picks
 * track and knob images by window state and by whether the knob is held, and takes its geometry
 * from the normal knob image. The styled slider creates its buttons in its superview and receives
 * their actions by name. A plain cell draws a flat capsule track instead, and a separate layer
 * draws a stretchable image from three parts.
 */
#include "ui/toolkit/StyledSliders.h"

#include "platform/foundation/Precondition.h"
#include "platform/ui/drawing/Images.h"
#include "ui/toolkit/Colors.h"

#include <cmath>

namespace orvo::toolkit {

// ------------------------------------------------------------ styled cell

bool VStyledSliderCell::windowIsMain() const {
    return controlView() && controlView()->windowIsMain();
}

double VStyledSliderCell::knobHeight() const {
    return imageSize(knobNImage()).height;
}

// The knob's extent along the track: a 12 by 20 image gives 12 for a horizontal slider and 20 for
// a vertical one.
double VStyledSliderCell::knobThickness() const {
    const ui::Size s = imageSize(knobNImage());
    return isVertical() ? s.height : s.width;
}

// The base rectangle moves by one point and grows to hold the image, but never shrinks. A 10 by 20
// base with a 14 by 16 image gives 14 by 20. Growth leaves the origin where it is.
ui::Rect VStyledSliderCell::knobRectFlipped(bool flipped) const {
    ui::Rect r = SliderCell::knobRectFlipped(flipped);
    r.origin.y += 1;
    const ui::Size s = imageSize(knobNImage());
    r.size.width = std::max(r.size.width, s.width);
    r.size.height = std::max(r.size.height, s.height);
    return r;
}

// The track is inset by about half a knob at each end. For a bar 200 wide from 0 and a knob 15
// wide, it starts at 7 and is 185 wide, ending at 192. Being disabled changes the drawing only in
// the main window, with 0.5 in place of 1.0.
void VStyledSliderCell::drawBarInside(ui::GraphicsContext& ctx, ui::Rect r, bool) {
    const QImage fill = trackFillImage();
    const double t = imageSize(fill).height;
    const double k = imageSize(knobNImage()).width;
    const ui::Rect track = ui::makeRect(r.minX() + std::floor(k / 2),
                                        r.minY() + std::floor((r.height() - t) / 2), r.width() - k, t);
    if (windowIsMain()) {
        ui::drawThreePartImage(ctx, track, trackLeftImage(), fill, trackRightImage(), false,
                               isEnabled() ? 1.0 : 0.5, fill.isNull() ? 1.0 : fill.devicePixelRatio());
    } else {
        const QImage inactiveFill = trackFillImageInactive();
        ui::drawThreePartImage(ctx, track, trackLeftImageInactive(), inactiveFill, trackRightImageInactive(),
                               false, 1.0, inactiveFill.isNull() ? 1.0 : inactiveFill.devicePixelRatio());
    }
}

// Outside the main window the inactive image is used even while the knob is pressed. The image is
// centred with offsets rounded down: 16 wide in a width of 21 starts 2 in.
void VStyledSliderCell::drawKnob(ui::GraphicsContext& ctx, ui::Rect r) {
    const bool main = windowIsMain();
    const QImage image = main ? (mIsPressed ? knobPImage() : knobNImage()) : knobImageInactive();
    const ui::Size s = imageSize(image);
    drawImageAt(ctx, image,
                {r.minX() + std::floor((r.width() - s.width) / 2),
                 r.minY() + std::floor((r.height() - s.height) / 2)});
}

bool VStyledSliderCell::startTrackingAt(ui::Point startPoint, ui::View* controlView) {
    // Set before the base class starts tracking, so a redraw during that call already shows the
    // pressed knob; stopTracking clears it first for the same reason.
    mIsPressed = true;
    return SliderCell::startTrackingAt(startPoint, controlView);
}

void VStyledSliderCell::stopTracking(ui::Point lastPoint, ui::Point stopPoint, ui::View* controlView,
                                     bool mouseIsUp) {
    mIsPressed = false;
    SliderCell::stopTracking(lastPoint, stopPoint, controlView, mouseIsUp);
}

// ---------------------------------------------------------- styled slider

VStyledSlider::VStyledSlider(ui::Rect frame, ui::View* superview, std::unique_ptr<VStyledSliderCell> cell)
    : CellSlider(frame, superview, cell ? std::move(cell) : std::make_unique<VStyledSliderCell>()) {
    // These names must match the action strings placeButtons gives the buttons, since the slider
    // is their target.
    addActionHandler("setSliderToMinimum", [this](ui::ActionSender*) { setSliderToMinimum(); });
    addActionHandler("setSliderToMaximum", [this](ui::ActionSender*) { setSliderToMaximum(); });
}

VStyledSlider::~VStyledSlider() {
    // The buttons live in the superview but belong with the slider.
    delete mLeftButton.data();
    delete mRightButton.data();
}

// For a frame from 0 to 200, 20 high, and buttons 10 by 24, the buttons start at x 9 and 181, two
// points above the frame's minimum y, and the slider keeps 17 to 183. Each call measures from the
// current frame, so a second call would shrink the slider again.
void VStyledSlider::awakeFromNib() {
    const ui::Rect f = frame();
    const ui::Size l = imageSize(leftButtonImage()), r = imageSize(rightButtonImage());
    const double h = f.height();
    placeButtons(
        ui::makeRect(f.minX() + 9, f.minY() - std::floor((l.height - h) / 2), l.width, l.height),
        ui::makeRect(f.maxX() - 9 - r.width, f.minY() - std::floor((r.height - h) / 2), r.width, r.height),
        ui::makeRect(f.minX() + l.width + 7, f.minY(), f.width() - (l.width + r.width + 14), h));
}

// The slider must already have a superview, because the buttons become its siblings. Deleting the
// earlier pair lets this be called again without leaving duplicates.
void VStyledSlider::placeButtons(ui::Rect leftFrame, ui::Rect rightFrame, ui::Rect sliderFrame) {
    ui::View* container = superview();
    ORVO_PRECONDITION(container != nullptr);
    delete mLeftButton.data();
    delete mRightButton.data();
    mLeftButton = makeButton(leftFrame, leftButtonImage(), leftButtonImageP(), "setSliderToMinimum");
    mRightButton = makeButton(rightFrame, rightButtonImage(), rightButtonImageP(), "setSliderToMaximum");
    setFrame(sliderFrame);
    setNeedsDisplay();
}

ui::Button* VStyledSlider::makeButton(ui::Rect frame, const QImage& image, const QImage& pressed,
                                      const ui::Action& action) {
    auto* button = new ui::Button(frame, superview());
    button->setBordered(false);
    button->setButtonType(ui::Button::Type::MomentaryChange);
    button->setTarget(this);
    button->setAction(action);
    button->setImage(image);
    button->setAlternateImage(pressed);
    // Qt keeps a child hidden when it is added to a parent already on screen, until it is shown.
    button->show();
    return button;
}

// The value is set before the slider's own action is sent, so the target reads the new minimum.
void VStyledSlider::setSliderToMinimum() {
    setDoubleValue(minValue());
    sendAction();
}

void VStyledSlider::setSliderToMaximum() {
    setDoubleValue(maxValue());
    sendAction();
}

// ------------------------------------------------------------ plain cell

void PlainSliderCell::drawBarInside(ui::GraphicsContext& ctx, ui::Rect rect, bool) {
    // Parsed at the first draw and then shared by all plain cells.
    static const ui::Color kBarColor = *colorWithSRGBHexString("c7c7c7", 1.0);
    // One point is left free above and below, and a radius of half the height rounds the ends
    // fully: a rectangle 6 high gives a bar 4 high with radius 2.
    const ui::Rect bar = ui::makeRect(rect.minX(), rect.minY() + 1, rect.width(), rect.height() - 2);
    ui::Path capsule;
    capsule.addRoundedRect(bar, bar.height() / 2, bar.height() / 2);
    ctx.setFillColor(kBarColor);
    ctx.fillPath(capsule);
}

// ------------------------------------------------------- three-part layer

std::string VThreePartImageLayer::defaultImageNameForPart(int) const {
    return {};
}

// A part with an empty name gets a null image. The bounds take their height from the first part
// and a width of 0, so the layer needs a width before it can show anything.
void VThreePartImageLayer::init() {
    for (int part = 0; part < kThreePartImagePartCount; ++part) {
        const std::string name = defaultImageNameForPart(part);
        mImageParts[std::size_t(part)] = name.empty() ? QImage() : namedImage(name);
    }
    setBounds(ui::makeRect(0, 0, 0, imageSize(mImageParts[0]).height));
}

const QImage& VThreePartImageLayer::imageForPart(int part) const {
    ORVO_PRECONDITION(part >= 0 && part < kThreePartImagePartCount);
    return mImageParts[std::size_t(part)];
}

// The part must be a valid index. The bounds keep the height set in init, even when the new image
// is taller.
void VThreePartImageLayer::setImage(QImage image, int part) {
    ORVO_PRECONDITION(part >= 0 && part < kThreePartImagePartCount);
    mImageParts[std::size_t(part)] = std::move(image);
}

// All parts or nothing: one null image stops the drawing before the graphics state is saved, so
// saves and restores stay paired. The middle image's pixel ratio is used for the whole strip.
void VThreePartImageLayer::drawInContext(ui::GraphicsContext& ctx) {
    for (const QImage& image : mImageParts)
        if (image.isNull()) return;
    ctx.saveGState();
    ui::drawThreePartImage(ctx, bounds(), mImageParts[0], mImageParts[1], mImageParts[2], false, 1.0,
                           mImageParts[1].devicePixelRatio());
    ctx.restoreGState();
}

} // namespace orvo::toolkit
