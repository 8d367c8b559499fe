// The small drawing pieces of the heads-up display: the speed/pitch switch
// with its two dirty dots, the callout bubble, the track layers and a
// titled button face with an on/off dot (which the window does not use).
// Images come by name from the resources; a missing one leaves its layer
// empty. Main thread only; each view or layer owns its sublayers.
#pragma once

#include "ui/toolkit/StyledSliders.h"

#include "platform/ui/drawing/Text.h"
#include "platform/ui/views/View.h"

#include <functional>
#include <memory>
#include <string>

namespace orvo::window {

class OrvoHUDScrollBackgroundLayer : public toolkit::VThreePartImageLayer {
public:
    std::string defaultImageNameForPart(int part) const override;
};

class OrvoHUDPitchScrollBackgroundLayer : public toolkit::VThreePartImageLayer {
public:
    std::string defaultImageNameForPart(int part) const override;
};

// The bubble's text; none of its changes animate.
class OrvoPitchCalloutLabelLayer : public ui::TextLayer {};

// A bubble around an image ("SpeedArrow", "PitchArrow") with a label 7
// points above its centre, reading "0" until its owner sets a text.
class OrvoHUDCalloutLayer : public ui::Layer {
public:
    static std::shared_ptr<OrvoHUDCalloutLayer> speedCalloutLayer();
    static std::shared_ptr<OrvoHUDCalloutLayer> pitchCalloutLayer();
    static std::shared_ptr<OrvoHUDCalloutLayer> layerWithImage(const QImage& image);

    std::string text() const { return labelLayer->string(); }
    void setText(std::string text) { labelLayer->setString(std::move(text)); }
    // How far the image (its arrow) reaches below the bubble's body.
    static constexpr double calloutImageInset = 6;

    std::shared_ptr<OrvoPitchCalloutLabelLayer> labelLayer;
};

// The two-position switch: 0 = speed (upper), 1 = pitch (lower). A click
// flips it and sends the action.
class HUDSwitchControlView : public ui::View {
public:
    explicit HUDSwitchControlView(ui::Rect frame = {0, 0, 60, 30}, ui::View* superview = nullptr);

    long switchState() const { return switchState_; }
    void setSwitchState(long state);
    bool speedDirty() const { return speedDirty_; }
    void setSpeedDirty(bool dirty);
    bool pitchDirty() const { return pitchDirty_; }
    void setPitchDirty(bool dirty);

    // Sent after every click; the owner captures its target weakly.
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    // A click anywhere flips the switch (1 when it was 0, else 0).
    void click();

    static ui::Color activeTextColor();
    static ui::Color inactiveTextColor();

    ui::LayerPtr thumbLayer, speedDotLayer, pitchDotLayer;
    std::shared_ptr<ui::TextLayer> speedTextLayer, pitchTextLayer;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void updateSwitchState();
    void updateDirtyDot(const ui::LayerPtr& dot, bool dirty);

    long switchState_ = 0;
    bool speedDirty_ = false, pitchDirty_ = false;
    std::function<void()> action_;
};

// The title of a button face, drawn with a shadow; brighter when active.
class OrvoHUDButtonTitleTextLayer : public ui::Layer {
public:
    std::string title;
    bool active() const { return active_; }
    void setActive(bool active);
    // Merged over the base attributes (font only here: a set font wins).
    std::optional<QFont> extraFont;
    ui::TextAttributes attributes() const;
    void drawInContext(ui::GraphicsContext& context) override;

private:
    bool active_ = false;
};

// A button face of a given size with a dot (state 0 "OffIndicator", 1
// "OnIndicator", otherwise none) and a title.
class OrvoHUDButtonTitleLayer : public ui::Layer {
public:
    static std::shared_ptr<OrvoHUDButtonTitleLayer> layerWithContentSize(ui::Size size, std::string title,
                                                                         std::optional<QFont> extraFont = {});
    unsigned dirtyState() const { return dirtyState_; }
    void setDirtyState(unsigned state);
    bool active() const { return titleLayer->active(); }
    void setActive(bool active) { titleLayer->setActive(active); }
    static QImage dotImageForState(unsigned state);
    // Also gives the dot and the title the scale and redraws the title.
    void setFaceContentsScale(double scale);

    ui::LayerPtr dotLayer;
    std::shared_ptr<OrvoHUDButtonTitleTextLayer> titleLayer;

private:
    unsigned dirtyState_ = 0;
};

} // namespace orvo::window
