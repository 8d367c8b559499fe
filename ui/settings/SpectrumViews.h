// The views behind the isolation band: OrvoSpectrumEffectView draws the live
// isolated spectrum over a light tint with a hairline border on a
// logarithmic axis of 20 Hz … 20 kHz across its width; its subclass
// OrvoVocalRemovalSettingsView is the band editor (a low and a high edge in
// Hz, shown by a FrequencyRangeView) whose edges the user drags, whose band
// the user shifts, or which the user sweeps out anew. Every edge change made
// by the mouse runs the editor's action and is pushed to the "lowFrequency" /
// "highFrequency" bindings; a bound value that changes elsewhere moves the
// edge over 0.2 s (20 progress marks on the Animator clock).
//
// Main thread only; the reactive targets (bindEnabled, bindSpectrumData,
// bindFrequencyRange) hop to the main thread and end with the view. The
// editor owns its band view, drag session and feeder; the delegate is not
// owned.
#pragma once

#include "playback/isolation/OrvoSpectrumData.h"
#include "platform/reactive/Property.h"
#include "platform/ui/tracking/CursorZones.h"
#include "platform/ui/tracking/DragSession.h"
#include "ui/songview/Mapping.h"
#include "ui/toolkit/BindingView.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <set>
#include <utility>

namespace orvo::ui {

class OrvoSpectrumEffectView : public toolkit::VBindingView {
public:
    static constexpr double kMinimumFrequency = 20;    // Hz
    static constexpr double kMaximumFrequency = 20000; // Hz
    static constexpr const char* kEnabledBinding = "enabled";

    explicit OrvoSpectrumEffectView(Rect frame = {}, View* superview = nullptr);
    ~OrvoSpectrumEffectView() override;

    bool enabled() const { return mEnabled; }
    void setEnabled(bool enabled);
    const OrvoSpectrumData::Pointer& spectrumData() const { return spectrumData_; }
    void setSpectrumData(OrvoSpectrumData::Pointer data);
    // Point range: the bounds' minX … minX + width (0 … 0 before a frame).
    const songview::VELKLogarithmicMapping& frequencyMapping() const { return *mFrequencyMapping; }
    // x of `hz` (single precision, as the mapping gives it).
    double xForFrequency(double hz) const;

    // Reactive targets: each value is applied on the main thread while the
    // view lives. The returned disposable ends the binding earlier.
    reactive::DisposablePtr bindEnabled(const reactive::SignalProducer<bool>& values);
    reactive::DisposablePtr bindSpectrumData(const reactive::SignalProducer<OrvoSpectrumData::Pointer>& values);

    std::set<std::string> exposedBindings() const override;
    void drawRect(Rect dirty) override;

    static Color tintColor();
    static Color spectrumColor();
    static Color borderColor();

protected:
    void frameDidChange() override;
    void observableObjectChangedKeyPathForBinding(const std::shared_ptr<Observable>& object, const std::string& keyPath,
                                                  const std::string& binding) override;
    // Applies `apply(value)` on the main thread while the view lives.
    template <class T>
    reactive::DisposablePtr bindOnMain(const reactive::SignalProducer<T>& values, std::function<void(const T&)> apply);

private:
    void refreshMappings();

    std::shared_ptr<songview::VELKLogarithmicMapping> mFrequencyMapping;
    bool mEnabled = false;
    OrvoSpectrumData::Pointer spectrumData_;
    std::shared_ptr<reactive::CompositeDisposable> targets_;
};

// The band: a frame whose sides are two handles (handleWidth wide) with two
// grip lines each, over a translucent fill. Takes no mouse events.
class FrequencyRangeView : public View {
public:
    static constexpr double handleWidth = 10;
    explicit FrequencyRangeView(Rect frame = {}, View* superview = nullptr);
    void drawRect(Rect dirty) override;
    // Draws the band into `b` of `ctx`.
    static void drawBand(GraphicsContext& ctx, Rect b);
    static Color frameColor();
    static Color fillColor();
    static Color gripColor();
};

class OrvoVocalRemovalSettingsView;

class OrvoEffectViewDelegate {
public:
    virtual ~OrvoEffectViewDelegate() = default;
    virtual void effectViewDidBeginEditing(OrvoVocalRemovalSettingsView&) {}
    virtual void effectViewDidEndEditing(OrvoVocalRemovalSettingsView&) {}
};

class OrvoVocalRemovalSettingsView : public OrvoSpectrumEffectView {
public:
    static constexpr double kMinimumRangeSize = 2 * FrequencyRangeView::handleWidth; // points
    static constexpr double kAnimationDuration = 0.2;                                // s
    static constexpr int kAnimationProgressMarks = 20;
    static constexpr const char* kLowFrequencyBinding = "lowFrequency";
    static constexpr const char* kHighFrequencyBinding = "highFrequency";
    enum class Gesture { None, DragLow, DragHigh, Shift, Create };

    explicit OrvoVocalRemovalSettingsView(Rect frame = {}, View* superview = nullptr);
    ~OrvoVocalRemovalSettingsView() override;

    double lowFrequency() const { return mLowFrequency; }
    double highFrequency() const { return mHighFrequency; }
    // Store as given (no clamping, no action) and lay out the band.
    void setLowFrequency(double hz);
    void setHighFrequency(double hz);

    Rect lowFrequencyRect() const;
    Rect highFrequencyRect() const;
    Rect lowFrequencyHitRect() const;
    Rect highFrequencyHitRect() const;
    Rect midFrequencyHitRect() const;
    FrequencyRangeView* frequencyRangeView() const { return frequencyRangeView_; }

    // One edge from an x in view coordinates: kept kMinimumRangeSize from
    // the other edge, clamped to 20 … 20000 Hz (NaN → 20), then the action
    // runs and the binding is pushed.
    void setLowFrequencyWithPoint(double x);
    void setHighFrequencyWithPoint(double x);

    // A press at `p` (view coordinates, y-up): starts the gesture it hits
    // and returns its session, which the caller (the widget's feeder or a
    // test) feeds until the release; null when the press hits nothing.
    DragSession* mouseDown(Point p);
    Gesture gesture() const { return gesture_; }
    bool isDragging() const { return mDragging; }

    // The action: run after every edge change made by the mouse.
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    void setDelegate(OrvoEffectViewDelegate* delegate) { delegate_ = delegate; }
    OrvoEffectViewDelegate* delegate() const { return delegate_; }

    // Band animation on the Animator clock; tests set the clock and tick.
    bool isAnimating() const { return lowAnimation_.running || highAnimation_.running; }
    void tickAnimation();

    // Reactive extension. frequencyRangeValues: made on first use (the
    // editor then runs valueChanged as its action), starts at the current
    // edges, and applies every value set on it to the editor.
    const std::shared_ptr<reactive::MutableProperty<std::pair<double, double>>>& frequencyRangeValues();
    void valueChanged();
    // The low / high edge of every later change of frequencyRangeValues.
    reactive::Signal<double> lowFrequencyValues();
    reactive::Signal<double> highFrequencyValues();
    // Low edge first, then high edge.
    reactive::DisposablePtr bindFrequencyRange(const reactive::SignalProducer<std::pair<double, double>>& values);

    CursorZones& cursorZones() { return *cursorZones_; }
    std::set<std::string> exposedBindings() const override;

protected:
    void frameDidChange() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void observableObjectChangedKeyPathForBinding(const std::shared_ptr<Observable>& object, const std::string& keyPath,
                                                  const std::string& binding) override;

private:
    struct EdgeAnimation {
        double mStartFrequency = 0, mEndFrequency = 0;
        double startTime = 0;
        bool running = false;
    };
    void layoutFrequencyRange();
    void rebuildCursorZones(CursorZones& zones);
    double frequencyForPoint(double x) const;
    void setEdgeFromBinding(bool low, double hz);
    void step(double x);
    void setEdgesWithPoints(double lowX, double highX);
    void endGesture();

    double mLowFrequency = kMinimumFrequency;
    double mHighFrequency = kMaximumFrequency;
    EdgeAnimation lowAnimation_, highAnimation_;
    bool mDragging = false;
    std::function<void()> action_;
    OrvoEffectViewDelegate* delegate_ = nullptr;
    FrequencyRangeView* frequencyRangeView_ = nullptr;
    CursorZones* cursorZones_ = nullptr;
    QTimer animationTimer_;

    Gesture gesture_ = Gesture::None;
    double pressX_ = 0, pressLowX_ = 0, pressHighX_ = 0;
    std::unique_ptr<DragSession> dragSession_;
    std::unique_ptr<QtDragFeeder> dragFeeder_;
    std::shared_ptr<reactive::MutableProperty<std::pair<double, double>>> frequencyRangeValues_;
};

} // namespace orvo::ui
