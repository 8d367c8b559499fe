// Sliders drawn from images, and the layer that draws a three-part image.
//
// VStyledSliderCell draws an image track (left cap, stretchable middle,
// right cap) and a knob image per state; its subclasses give the images.
// VStyledSlider places a "minimum" and a "maximum" button beside itself in
// its superview when it is placed (awakeFromNib) and deletes them when it
// goes away. PlainSliderCell draws a plain grey capsule bar and the standard
// knob. VThreePartImageLayer draws three images across its bounds.
// Main thread only. A slider owns its cell; the buttons are its superview's
// children, which the slider deletes with itself.
#pragma once

#include "ui/toolkit/Cells.h"

#include "platform/ui/layers/Layer.h"

#include <QPointer>

#include <array>
#include <string>

namespace orvo::toolkit {

class VStyledSliderCell : public SliderCell {
  public:
    // The images; none in this class.
    virtual QImage knobNImage() const { return {}; }
    virtual QImage knobPImage() const { return {}; }
    virtual QImage knobImageInactive() const { return {}; }
    virtual QImage trackLeftImage() const { return {}; }
    virtual QImage trackFillImage() const { return {}; }
    virtual QImage trackRightImage() const { return {}; }
    virtual QImage trackLeftImageInactive() const { return {}; }
    virtual QImage trackFillImageInactive() const { return {}; }
    virtual QImage trackRightImageInactive() const { return {}; }

    // True while the user drags the knob.
    bool isPressed() const { return mIsPressed; }

    double knobHeight() const;
    double knobThickness() const override;
    ui::Rect knobRectFlipped(bool flipped) const override;
    void drawBarInside(ui::GraphicsContext& ctx, ui::Rect rect, bool flipped) override;
    void drawKnob(ui::GraphicsContext& ctx, ui::Rect knobRect) override;
    bool startTrackingAt(ui::Point startPoint, ui::View* controlView) override;
    void stopTracking(ui::Point lastPoint, ui::Point stopPoint, ui::View* controlView,
                      bool mouseIsUp) override;
    // The cell draws its own track.
    bool usesCustomTrackImage() const { return true; }

  private:
    bool windowIsMain() const;
    bool mIsPressed = false;
};

class VStyledSlider : public CellSlider {
  public:
    VStyledSlider(ui::Rect frame, ui::View* superview, std::unique_ptr<VStyledSliderCell> cell);
    ~VStyledSlider() override;

    // The buttons' images; none in this class.
    virtual QImage leftButtonImage() const { return {}; }
    virtual QImage leftButtonImageP() const { return {}; }
    virtual QImage rightButtonImage() const { return {}; }
    virtual QImage rightButtonImageP() const { return {}; }

    // Lays out the slider and its two buttons from the slider's frame in its
    // superview (which it must have). Call once, after placing the slider; a
    // subclass that wants another layout overrides it without calling this.
    virtual void awakeFromNib();

    // The buttons' actions: the value jumps to the end and the slider's own
    // action is sent, as if the user had moved the knob there.
    void setSliderToMinimum();
    void setSliderToMaximum();

    ui::Button* leftButton() const { return mLeftButton.data(); }
    ui::Button* rightButton() const { return mRightButton.data(); }

  protected:
    // Puts the two buttons into the superview with these frames (replacing
    // earlier ones) and gives the slider `sliderFrame`.
    void placeButtons(ui::Rect leftFrame, ui::Rect rightFrame, ui::Rect sliderFrame);

  private:
    ui::Button* makeButton(ui::Rect frame, const QImage& image, const QImage& pressed,
                           const ui::Action& action);
    QPointer<ui::Button> mLeftButton, mRightButton;
};

// A slider cell whose bar is a plain grey capsule; the knob is the standard one.
class PlainSliderCell : public SliderCell {
  public:
    void drawBarInside(ui::GraphicsContext& ctx, ui::Rect rect, bool flipped) override;
};

inline constexpr int kThreePartImagePartCount = 3;

// Make with VThreePartImageLayer::make<Subclass>(), which loads the default
// images of the subclass and sizes the layer.
class VThreePartImageLayer : public ui::Layer {
  public:
    template <class L = VThreePartImageLayer, class... Args> static std::shared_ptr<L> make(Args&&... args) {
        auto layer = std::make_shared<L>(std::forward<Args>(args)...);
        layer->init();
        return layer;
    }

    // The name of the default image of part 0 (left), 1 (middle) or 2
    // (right); none in this class.
    virtual std::string defaultImageNameForPart(int part) const;

    // Parts 0 to 2; another part is a programming error (PreconditionFailure).
    const QImage& imageForPart(int part) const;
    // Does not redisplay the layer.
    void setImage(QImage image, int part);

    // Nothing when any of the three images is missing.
    void drawInContext(ui::GraphicsContext& context) override;

  protected:
    // Loads the default images (parts 0, 1, 2) and sets the bounds to
    // 0 × the left image's height.
    void init();

  private:
    std::array<QImage, kThreePartImagePartCount> mImageParts;
};

} // namespace orvo::toolkit
