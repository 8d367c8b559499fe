/*
 * Draws a horizontal slider from -1 to 1 with a letter at each end, and pulls the knob to the
 * centre during a drag. The cell supplies the images and the snap; the slider supplies the
 * letters, the layout and the wheel handling. Each action passes through sendAction, which lets
 * the cell adjust the value first while the knob is pressed. Wheel input is turned into a new
 * value by scrollWheel and leaves by the same sendAction.
 */
#include "ui/settings/PanSlider.h"

#include "platform/foundation/Localization.h"
#include "platform/ui/drawing/Text.h"
#include "platform/ui/responder/Events.h"
#include "ui/toolkit/Colors.h"

#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace orvo::ui {

QImage OrvoPanSliderCell::knobNImage() const { return toolkit::namedImage("EffectsMonoSliderKnobN"); }
QImage OrvoPanSliderCell::knobPImage() const { return toolkit::namedImage("EffectsMonoSliderKnobP"); }
QImage OrvoPanSliderCell::knobImageInactive() const { return toolkit::namedImage("EffectsMonoSliderKnobN"); }
QImage OrvoPanSliderCell::trackLeftImage() const { return toolkit::namedImage("EffectsMonoSliderTrackLeft"); }
QImage OrvoPanSliderCell::trackFillImage() const { return toolkit::namedImage("EffectsMonoSliderTrackFill"); }
QImage OrvoPanSliderCell::trackRightImage() const { return toolkit::namedImage("EffectsMonoSliderTrackRight"); }
// The inactive track reuses the active images, so the track looks the same in a window that is not
// main.
QImage OrvoPanSliderCell::trackLeftImageInactive() const { return trackLeftImage(); }
QImage OrvoPanSliderCell::trackFillImageInactive() const { return trackFillImage(); }
QImage OrvoPanSliderCell::trackRightImageInactive() const { return trackRightImage(); }

void OrvoPanSliderCell::drawKnob(GraphicsContext& ctx, Rect k) {
    const bool main = controlView() && controlView()->windowIsMain();
    // Inactive wins over pressed: a knob held in a window that is not main shows the inactive
    // image. A cell without a control view counts as inactive too.
    const QImage image = !main ? knobImageInactive() : isPressed() ? knobPImage() : knobNImage();
    const Size s = toolkit::imageSize(image);
    toolkit::drawImageAt(ctx, image,
                         {k.minX() + std::round((k.width() - s.width) * 0.5),
                          k.minY() + std::round((k.height() - s.height) * 0.5) - 1});
}

void OrvoPanSliderCell::continueTracking() {
    toolkit::CellSlider* slider = controlView();
    if (!slider) return;
    // The centre is taken from the range, not assumed to be 0. For -1 to 1, a value of 0.04
    // becomes 0 and 0.06 stays.
    const double centre = slider->minValue() + (slider->maxValue() - slider->minValue()) * 0.5;
    if (std::abs(slider->doubleValue() - centre) < kCentreSnap) slider->setDoubleValue(centre);
}

OrvoPanSlider::OrvoPanSlider(Rect frame, View* superview)
    : VStyledSlider(frame, superview, std::make_unique<OrvoPanSliderCell>()) {
    setMinValue(-1);
    setMaxValue(1);
}

namespace {

// Draws one letter in the middle of a transparent square. Offsets are rounded down to whole
// pixels: a letter 6 wide in 15 starts at 4, not 4.5. `hex` must be a readable colour, since the
// result is used without a check.
QImage letterImage(const std::string& key, std::string_view hex) {
    const double side = OrvoPanSlider::kButtonImageSide;
    QImage image{int(side), int(side), QImage::Format_ARGB32_Premultiplied};
    image.fill(Qt::transparent);
    GraphicsContext ctx(image);
    TextAttributes attributes;
    attributes.font = systemFontOfSize(kSmallSystemFontSize);
    attributes.color = *toolkit::colorWithSRGBHexString(hex, 1.0);
    const std::string letter = localizedString(key, {}, key);
    const Size size = sizeOfText(letter, attributes);
    drawTextAtPoint(ctx, letter, {std::floor((side - size.width) * 0.5), std::floor((side - size.height) * 0.5)}, attributes);
    return image;
}

} // namespace

// The pressed flag is ignored, so both states show the same letter.
QImage OrvoPanSlider::makeLeftButtonImagePressed(bool) { return letterImage("L", "15D6E4"); }
QImage OrvoPanSlider::makeRightButtonImagePressed(bool) { return letterImage("R", "0076FF"); }

QImage OrvoPanSlider::leftButtonImage() const {
    // Built on the first call and kept for the process, so a later change of language does not
    // alter the letter.
    static const QImage image = makeLeftButtonImagePressed(false);
    return image;
}
QImage OrvoPanSlider::leftButtonImageP() const {
    static const QImage image = makeLeftButtonImagePressed(true);
    return image;
}
QImage OrvoPanSlider::rightButtonImage() const {
    static const QImage image = makeRightButtonImagePressed(false);
    return image;
}
QImage OrvoPanSlider::rightButtonImageP() const {
    static const QImage image = makeRightButtonImagePressed(true);
    return image;
}

void OrvoPanSlider::awakeFromNib() {
    // For a frame of 200 by 21 at the origin, the buttons sit at x 0 and 178 with y 3, and the
    // slider keeps 22 to 178.
    const Rect f = frame();
    const double y = f.minY() + std::floor((f.height() - kButtonImageSide) * 0.5);
    placeButtons(makeRect(f.minX(), y, kButtonWidth, kButtonImageSide),
                 makeRect(f.maxX() - kButtonWidth, y, kButtonWidth, kButtonImageSide),
                 makeRect(f.minX() + kButtonWidth, f.minY(), f.width() - 2 * kButtonWidth, f.height()));
}

void OrvoPanSlider::scrollWheel(double deltaX, double deltaY) {
    const double range = maxValue() - minValue();
    const double length = frame().width(); // the track is always horizontal
    // Guards the divisions below; written as negations so that NaN is turned away too.
    if (!(range > 0) || !(length > 0)) return;
    // Works in points along the track. With a range of 2, a length of 100 and value 0, the knob is
    // at 50; a deltaY of 10 moves it to 60, which is value 0.2.
    const double position = (doubleValue() - minValue()) / range * length + deltaY - deltaX;
    const double value = std::clamp(position / length * range + minValue(), minValue(), maxValue());
    setFloatValue(float(value));
    sendAction();
}

bool OrvoPanSlider::sendAction() {
    // The snap is limited to a pressed knob. Applied to the wheel as well, it would pull small
    // steps away from the centre straight back.
    if (panCell().isPressed()) panCell().continueTracking();
    return VStyledSlider::sendAction();
}

void OrvoPanSlider::wheelEvent(QWheelEvent* event) {
    // The platform's points: a notch is kScrollPointsPerLine, a touchpad
    // gives its pixels.
    const ScrollWheelEvent wheel = scrollWheelEventFromQt(*event, window() ? window()->height() : 0, 0);
    scrollWheel(wheel.deltaX, wheel.deltaY);
    // Accepting keeps the event from also reaching a parent, which might scroll.
    event->accept();
}

} // namespace orvo::ui
