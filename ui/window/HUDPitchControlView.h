// The pitch slider of the heads-up display: a slot from −12 to +12
// semitones with tick marks at both ends and in the middle, a knob at the
// current transposition and a bubble showing the value with its sign.
//
// Whole semitones unless Shift is held. Exposes the bindings
// "pitchAdjustment" (written back after every user change) and "dirty"
// (written back after every change of the shown value). Draws in drawRect
// in y-up coordinates. Main thread only.
#pragma once

#include "ui/toolkit/BindingView.h"
#include "ui/toolkit/ClockedFade.h"

#include "ui/window/HUDLayers.h"

#include <QPointer>

#include <functional>
#include <optional>

namespace orvo::window {

inline constexpr double kPitchRange = 12;
inline constexpr int kPitchTickCount = 3;

// "+#.##" / "0" / "-#.##".
std::string formatPitch(double semitones);

class HUDPitchControlView : public toolkit::VBindingView {
public:
    explicit HUDPitchControlView(ui::Rect frame = {0, 0, 176, 60}, ui::View* superview = nullptr);
    ~HUDPitchControlView() override;

    std::set<std::string> exposedBindings() const override { return {"pitchAdjustment", "dirty"}; }

    double pitchAdjustment() const { return mPitchAdjustment; }
    // Stores, redraws and writes "dirty" back.
    void setPitchAdjustment(double semitones);
    bool dirty() const { return mPitchAdjustment != 0; }

    ui::Rect sliderSlotRect() const;
    ui::Rect sliderKnobRect() const;
    double pitchPositionForValue(double v) const;
    double pitchAdjustmentForPosition(double x, bool snap) const;
    // Tick index 0 (−12), 1 (0), 2 (+12) under `p`, or none.
    std::optional<int> pointInPitchTick(ui::Point p) const;
    static double pitchAdjustmentForTickIndex(int tick);
    void movePitchScrollKnobToPoint(ui::Point p, bool snap);

    // The bubble: a view raised over the window's outermost view (made on
    // first show; none while the control has no superview), shown only
    // while "attached".
    void buildCalloutWindow();
    ui::Point calloutWindowPoint() const;
    ui::View* bubbleView() const { return bubble_.data(); }
    void showCalloutLayer();
    void hideCalloutLayer();
    void delayedHideCalloutLayer();
    // Attached: shown, or fading out (0.25 s) after a hide.
    bool calloutShown() const { return calloutShown_; }
    bool calloutFading() const { return fade_ && fade_->isRunning(); }
    std::string calloutText() const { return formatPitch(mPitchAdjustment); }
    // The value drawn above the slot while the song is transposed
    // ("−2 semitones", "+1 semitone", "+0.5 semitones"); empty at 0.
    std::string valueText() const;
    ui::DelayedAction& hideTimer() { return hideTimer_; }

    // Input in the view's own (y-up) coordinates; the Qt events call these.
    void pressAt(ui::Point p);
    void dragTo(ui::Point p, bool shift);
    void releaseAt(ui::Point p, bool shift);
    void scrollWheel(ui::Point p, double deltaY, bool shift);
    bool isTracking() const { return tracking_; }

    void setNilValueForKey(const std::string& key);

    // Observers of the shown value (old, new), told after every change from
    // any source; and of a knob drag's start (true) and end (false).
    std::function<void(double, double)> pitchObserver;
    std::function<void(bool)> trackingObserver;
    void drawRect(ui::Rect dirtyRect) override;

protected:
    void observableObjectChangedKeyPathForBinding(const std::shared_ptr<Observable>& object,
                                                  const std::string& keyPath, const std::string& binding) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void userChangedPitch(double semitones);
    void updateCalloutLayer();
    ui::View* bubbleHost() const;
    ui::Rect tickRect(int tick) const;
    ui::Point fromQt(const QPointF& p) const;
    double slotWidth() const { return bounds().size.width - 16; }

    double mPitchAdjustment = 0;
    QImage slotLeft_, slotMiddle_, slotRight_, knob_, tick_;
    ui::DelayedAction hideTimer_{500, [this] { hideCalloutLayer(); }};
    bool calloutShown_ = false;
    QPointer<ui::View> bubble_;
    std::shared_ptr<ui::ClockedFade> fade_; // the bubble's fade
    std::shared_ptr<OrvoHUDCalloutLayer> pitchCalloutLayer_;
    bool tracking_ = false;
};

} // namespace orvo::window
