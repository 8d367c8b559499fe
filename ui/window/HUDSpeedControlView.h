// The speed slider of the heads-up display: five speed marks (¼ ½ ¾ 1x 1.5)
// as text layers, a knob on a track under them, a percentage bubble.
//
// Speeds between marks are interpolated linearly between the neighbouring
// mark points (the horizontal centres of the laid-out labels); a position
// within 4 points of a mark snaps to it unless Shift is held. Exposes the
// bindings "playbackSpeed" (written back after every user change) and
// "dirty" (written back after every change of the shown speed).
// Main thread only. The view owns its layers.
#pragma once

#include "ui/toolkit/BindingView.h"
#include "ui/toolkit/ClockedFade.h"

#include "platform/ui/tracking/DragSession.h"
#include "platform/ui/tracking/TrackingArea.h"

#include <QPointer>

#include "ui/window/HUDLayers.h"

#include <array>
#include <functional>
#include <memory>

namespace orvo::window {

inline constexpr int kSpeedMarkCount = 5;
inline constexpr double kSpeedSnapDistance = 4;
inline constexpr int kEscapeKeyCode = 53;

class HUDSpeedControlView : public toolkit::VBindingView {
public:
    explicit HUDSpeedControlView(ui::Rect frame = {0, 0, 180, 60}, ui::View* superview = nullptr);
    ~HUDSpeedControlView() override;

    std::set<std::string> exposedBindings() const override { return {"playbackSpeed", "dirty"}; }

    double playbackSpeed() const { return mPlaybackSpeed; }
    // Stores, refreshes the knob and labels and writes "dirty" back.
    void setPlaybackSpeed(double speed);
    bool dirty() const { return mPlaybackSpeed != 1.0; }

    // x in the container's coordinates.
    double speedForPoint(double x, bool snap) const;
    void moveScrollKnobToPoint(ui::Point p, bool snap);
    void refreshSpeedScrollerPosition();
    void refreshCurrentSpeedDisplay();

    // The horizontal centre of mark `index`'s label.
    double markPoint(int index) const;
    static double markSpeed(int index);
    ui::Rect speedBoundingBox() const;
    ui::Rect scrollerBoundingBox() const;

    // Callout.
    void showCalloutLayer();
    void hideCalloutLayer();
    void delayedHideCalloutLayer();
    bool calloutShown() const;
    std::string calloutText() const;
    // The bubble's origin in its host (the panel, or this view alone).
    ui::Point calloutLayerPoint() const;
    const std::shared_ptr<OrvoHUDCalloutLayer>& calloutLayer() const { return mCalloutLayer; }

    // Input, in the view's own (y-up) coordinates; the Qt events call these.
    void pressAt(ui::Point p);
    void dragTo(ui::Point p, bool shift);
    void releaseAt(ui::Point p, bool shift);
    void keyUp(int keyCode);
    void scrollWheel(ui::Point p, double deltaY, bool shift);
    void clickAt(ui::Point p);
    bool isTracking() const { return mTracking; }
    void setPointerInside(bool inside);
    // One area over the bounds, reporting entry and exit while the window
    // is key; rebuilt when the size changes.
    void updateTrackingAreas();
    ui::TrackingArea* trackingArea() const { return mTrackingArea.data(); }

    // nil for "playbackSpeed" stores 1.0.
    void setNilValueForKey(const std::string& key);

    const std::array<std::shared_ptr<ui::TextLayer>, kSpeedMarkCount>& speedTextLayers() const { return mSpeedTextLayer; }
    const ui::LayerPtr& scrollKnobLayer() const { return mScrollKnobLayer; }
    const ui::LayerPtr& scrollBackgroundLayer() const { return mScrollBackgroundLayer; }
    const ui::LayerPtr& speedControlLayer() const { return mSpeedControlLayer; }
    ui::DelayedAction& hideTimer() { return hideTimer_; }

    static ui::Color restColor();

    // Observers of the shown speed (old, new), told after every change from
    // any source; and of a drag's start (true) and end (false).
    std::function<void(double, double)> speedObserver;
    std::function<void(bool)> trackingObserver;

protected:
    void observableObjectChangedKeyPathForBinding(const std::shared_ptr<Observable>& object,
                                                  const std::string& keyPath, const std::string& binding) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupSpeedControlLayer();
    ui::View* calloutHost();
    void attachCallout();
    void userChangedSpeed(double speed);
    void updateCalloutLayer();
    // The first mark whose speed is above v; -1 for none or v not a number.
    int markAbove(double v) const;
    ui::Point fromQt(const QPointF& p) const;

    double mPlaybackSpeed = 1.0;
    std::array<std::shared_ptr<ui::TextLayer>, kSpeedMarkCount> mSpeedTextLayer;
    ui::LayerPtr mSpeedControlLayer;
    ui::LayerPtr mScrollBackgroundLayer;
    ui::LayerPtr mScrollKnobLayer;
    std::shared_ptr<OrvoHUDCalloutLayer> mCalloutLayer;
    QImage indicatorImage_, knobImage_;
    ui::DelayedAction hideTimer_{500, [this] { hideCalloutLayer(); }};
    QPointer<ui::View> calloutOverlay_;
    QPointer<ui::TrackingArea> mTrackingArea;
    std::unique_ptr<ui::DragSession> dragSession_;
    std::unique_ptr<ui::QtDragFeeder> dragFeeder_;
    bool mTracking = false;
    ui::Point trackStartKnob_;
};

} // namespace orvo::window
