// The pan slider: a horizontal slider for a stereo pan value with an "L" and
// an "R" button at its ends that send it to its minimum or maximum, drawn
// from the "EffectsMonoSlider…" images, whose knob snaps to the centre
// within 0.05 of it, and whose scroll wheel moves the knob by the wheel's
// points (a notch is 10).
//
// Main thread only. The slider owns its cell; the end buttons are children
// of its superview that the slider deletes with itself. The button images
// are made once per process and shared.
#pragma once

#include "ui/toolkit/StyledSliders.h"

namespace orvo::ui {

class OrvoPanSliderCell : public toolkit::VStyledSliderCell {
public:
    static constexpr double kCentreSnap = 0.05;

    QImage knobNImage() const override;
    QImage knobPImage() const override;
    QImage knobImageInactive() const override;
    QImage trackLeftImage() const override;
    QImage trackFillImage() const override;
    QImage trackRightImage() const override;
    QImage trackLeftImageInactive() const override;
    QImage trackFillImageInactive() const override;
    QImage trackRightImageInactive() const override;

    // Centred on the knob rectangle (rounded), one point up in the slider's
    // flipped space.
    void drawKnob(GraphicsContext& ctx, Rect knobRect) override;
    // After the pointer moved the value: within kCentreSnap of the centre it
    // becomes the centre.
    void continueTracking();
};

class OrvoPanSlider : public toolkit::VStyledSlider {
public:
    static constexpr double kButtonWidth = 22;
    static constexpr double kButtonImageSide = 15;

    explicit OrvoPanSlider(Rect frame = {}, View* superview = nullptr);
    OrvoPanSliderCell& panCell() const { return static_cast<OrvoPanSliderCell&>(cell()); }

    QImage leftButtonImage() const override;
    QImage leftButtonImageP() const override;
    QImage rightButtonImage() const override;
    QImage rightButtonImageP() const override;
    // 15 × 15 images of the localized "L" / "R".
    static QImage makeLeftButtonImagePressed(bool pressed);
    static QImage makeRightButtonImagePressed(bool pressed);

    // Frees kButtonWidth at each end of the slider's frame for the buttons.
    void awakeFromNib() override;

    // Wheel deltas in points: the knob moves by deltaY and against deltaX;
    // the value stays in range, and the action is sent. Nothing with a zero
    // range or length.
    void scrollWheel(double deltaX, double deltaY);

    // While the knob is dragged, the centre snap applies before the action.
    bool sendAction() override;

protected:
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace orvo::ui
