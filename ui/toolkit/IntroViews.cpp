/*
 * Paints the backgrounds of the welcome window and supplies the images and geometry of its video
 * volume slider. The colours and the text shadow are function-local statics handed out by
 * reference, so all views share one instance of each. The slider passes its own cell to the base
 * class in the constructor, the overridden image methods supply the pictures, and awakeFromNib
 * places the parts from the sizes of the speaker images.
 */
#include "ui/toolkit/IntroViews.h"

#include <cmath>

namespace orvo::toolkit {

const ui::Color& OrvoIntroVideoItemBackgroundView::highlightColor() {
    static const ui::Color kColor = ui::Color::white(1.0, 0.75);
    return kColor;
}

const ui::Color& OrvoIntroVideoItemBackgroundView::lowlightColor() {
    static const ui::Color kColor = ui::Color::white(0.0, 0.06);
    return kColor;
}

void OrvoIntroVideoItemBackgroundView::drawRect(ui::Rect) {
    ui::GraphicsContext* ctx = ui::GraphicsContext::current();
    if (!ctx) return;
    const ui::Rect b = bounds();
    ctx->setFillColor(highlightColor());
    // The y axis points up here, so the last point of the height is the top edge: in a height of
    // 40 the light line covers y 39 to 40 and the dark one 0 to 1.
    ctx->fillRect(ui::makeRect(b.minX(), b.minY() + b.height() - 1, b.width(), 1));
    ctx->setFillColor(lowlightColor());
    ctx->fillRect(ui::makeRect(b.minX(), b.minY(), b.width(), 1));
}

void OrvoIntroCollectionBackgroundView::drawRect(ui::Rect) {
    ui::GraphicsContext* ctx = ui::GraphicsContext::current();
    if (!ctx) return;
    ctx->setFillColor(ui::Color::white(0.0, 0.29));
    ctx->fillRect(bounds());
}

const ui::TextShadow& OrvoIntroMultilineTextLabelCell::textShadow() {
    static const ui::TextShadow kShadow{{0, -1}, 0, ui::Color::white(1.0, 0.6)};
    return kShadow;
}

void OrvoIntroMultilineTextLabelCell::drawWithFrame(ui::GraphicsContext& ctx, ui::Rect frame,
                                                    ui::View* view) {
    drawWithTextShadow(ctx, frame, view, textShadow());
}

QImage OrvoIntroVideoVolumeSliderCell::knobNImage() const {
    ORVO_TOOLKIT_KEPT_IMAGE("OrvoIntroVideoVolumeSliderKnobN");
}
QImage OrvoIntroVideoVolumeSliderCell::trackLeftImage() const {
    ORVO_TOOLKIT_KEPT_IMAGE("OrvoIntroVideoVolumeSliderTrackLeft");
}
QImage OrvoIntroVideoVolumeSliderCell::trackFillImage() const {
    ORVO_TOOLKIT_KEPT_IMAGE("OrvoIntroVideoVolumeSliderTrackFill");
}
QImage OrvoIntroVideoVolumeSliderCell::trackRightImage() const {
    ORVO_TOOLKIT_KEPT_IMAGE("OrvoIntroVideoVolumeSliderTrackRight");
}

OrvoIntroVideoVolumeSlider::OrvoIntroVideoVolumeSlider(ui::Rect frame, ui::View* superview)
    : VStyledSlider(frame, superview, std::make_unique<OrvoIntroVideoVolumeSliderCell>()) {}

QImage OrvoIntroVideoVolumeSlider::leftButtonImage() const {
    ORVO_TOOLKIT_KEPT_IMAGE("OrvoIntroVideoVolumeSliderSpeakerQuiet");
}
QImage OrvoIntroVideoVolumeSlider::leftButtonImageP() const {
    ORVO_TOOLKIT_KEPT_IMAGE("OrvoIntroVideoVolumeSliderSpeakerQuietP");
}
QImage OrvoIntroVideoVolumeSlider::rightButtonImage() const {
    ORVO_TOOLKIT_KEPT_IMAGE("OrvoIntroVideoVolumeSliderSpeakerLoud");
}
QImage OrvoIntroVideoVolumeSlider::rightButtonImageP() const {
    ORVO_TOOLKIT_KEPT_IMAGE("OrvoIntroVideoVolumeSliderSpeakerLoudP");
}

// Works from the frame as it is on entry and the unpressed images. For a frame at x 10, 200 wide,
// with images 20 and 24 wide, the left button covers 10 to 30, the right one 180 to 204 and the
// track 24 to 186.
void OrvoIntroVideoVolumeSlider::awakeFromNib() {
    const ui::Rect f = frame();
    const ui::Size l = imageSize(leftButtonImage()), r = imageSize(rightButtonImage());
    // The floor calls below keep the vertical shift whole: a 21-point image beside a 16-point
    // slider moves by 2, not 2.5.
    const double h = f.height();
    placeButtons(
        ui::makeRect(f.minX(), f.minY() - std::floor((l.height - h) / 2), l.width, l.height),
        ui::makeRect(f.maxX() - r.width - 6, f.minY() - std::floor((r.height - h) / 2), r.width, r.height),
        ui::makeRect(f.minX() + l.width - 6, f.minY(), f.width() - l.width - r.width + 6, h));
}

} // namespace orvo::toolkit
