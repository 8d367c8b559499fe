// Small views of the welcome window: a video item's background (a light line
// along the top, a faint dark line along the bottom), the collection's
// translucent background, a multi-line label cell with a light text shadow,
// and the video volume slider with speaker buttons and its own layout.
// Colours, the shadow and the images are made on first use and kept for the
// life of the process. Main thread only.
#pragma once

#include "ui/toolkit/StyledSliders.h"

namespace orvo::toolkit {

class OrvoIntroVideoItemBackgroundView : public ui::View {
  public:
    using ui::View::View;
    static const ui::Color& highlightColor();
    static const ui::Color& lowlightColor();
    void drawRect(ui::Rect dirty) override;
};

class OrvoIntroCollectionBackgroundView : public ui::View {
  public:
    using ui::View::View;
    // Fills the whole bounds, whatever part is dirty.
    void drawRect(ui::Rect dirty) override;
};

class OrvoIntroMultilineTextLabelCell : public TextFieldCell {
  public:
    // One point below the text, white at 0.6, no blur.
    static const ui::TextShadow& textShadow();
    void drawWithFrame(ui::GraphicsContext& ctx, ui::Rect frame, ui::View* controlView) override;
};

// The track and knob never change with the window or the press.
class OrvoIntroVideoVolumeSliderCell : public VStyledSliderCell {
  public:
    QImage knobNImage() const override;
    QImage knobPImage() const override { return knobNImage(); }
    QImage knobImageInactive() const override { return knobNImage(); }
    QImage trackLeftImage() const override;
    QImage trackFillImage() const override;
    QImage trackRightImage() const override;
    QImage trackLeftImageInactive() const override { return trackLeftImage(); }
    QImage trackFillImageInactive() const override { return trackFillImage(); }
    QImage trackRightImageInactive() const override { return trackRightImage(); }
};

class OrvoIntroVideoVolumeSlider : public VStyledSlider {
  public:
    explicit OrvoIntroVideoVolumeSlider(ui::Rect frame = {}, ui::View* superview = nullptr);

    QImage leftButtonImage() const override;
    QImage leftButtonImageP() const override;
    QImage rightButtonImage() const override;
    QImage rightButtonImageP() const override;

    // The minimum button flush with the old left edge, the maximum button
    // ending 6 points inside the old right edge, the track running 6 points
    // under each button.
    void awakeFromNib() override;
};

} // namespace orvo::toolkit
