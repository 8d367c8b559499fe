/*
 * Builds a small panel with a speed/pitch switch, two sliders that share one area and two position
 * readouts that share another, and keeps them tied to a represented object. setRepresentedObject
 * observes two keys of that object: one leads to playbackControlChanged, which rebinds the
 * sliders, the other to beatsInfoChanged, which feeds the readouts. Slider changes travel back
 * through the bindings, and the observers set in the constructor turn them into undo steps. Two
 * independent timed crossfades swap the controls and the readouts.
 */
#include "ui/window/OrvoHUDViewController.h"

#include "ui/toolkit/ClockedFade.h"

#include "model/OrvoBeatLocator.h"

#include "platform/ui/bindings/KeyValue.h"
#include "platform/ui/layers/Layer.h"

#include <QMouseEvent>

#include <cstdint>
#include <functional>

namespace orvo::window {

namespace {

// The readouts' vertical position: 100 less a margin of 8 gives 92, less the height of a digit.
constexpr double kPanelWidth = 284, kPanelHeight = 100, kReadoutBottom = kPanelHeight - 8 - kReadoutDigitHeight;
constexpr int kReadoutFadeMs = 250; // the default animation duration
constexpr int kControlFadeMs = 300;

// The switch's "speedDirty" and "pitchDirty" as key-value coding, for the
// sliders' "dirty" bindings.
class SwitchKeys : public Observable, public ui::KeyValueCoding {
public:
    explicit SwitchKeys(HUDSwitchControlView* view) : view_(view) {}
    AnyValue valueForKey(const std::string& key) const override {
        // The controller's destructor deletes the panel before its shim member is released, so the
        // view can be gone while this object still exists; the QPointer then reads as null.
        if (!view_) return {};
        if (key == "speedDirty") return view_->speedDirty();
        if (key == "pitchDirty") return view_->pitchDirty();
        return {};
    }
    bool setValue(const AnyValue& value, const std::string& key) override {
        if (!view_) return false;
        // A value that holds no number counts as off; 1 and 0.5 both count as on.
        const bool on = value.number().value_or(0) != 0;
        if (key == "speedDirty") view_->setSpeedDirty(on);
        else if (key == "pitchDirty") view_->setPitchDirty(on);
        else return false;
        return true;
    }

private:
    QPointer<HUDSwitchControlView> view_;
};

// The panel: a click that no subview takes goes to the controller.
class PanelView : public ui::View {
public:
    PanelView(ui::Rect frame, std::function<void()> clicked) : View(frame), clicked_(std::move(clicked)) {}

protected:
    // QWidget's default handler ignores a press and passes it to the parent. Accepting it makes
    // this view the mouse grabber, so the matching release arrives below.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && clicked_) clicked_();
    }

private:
    std::function<void()> clicked_;
};

// Accepts the two shapes a position can arrive in: bar 3, beat 2 becomes {3, 2}, and a ready-made
// path is passed on as it is. Other values, an empty one included, give an empty path.
std::vector<std::int64_t> indexPath(const AnyValue& value) {
    if (const auto* index = value.get<OrvoBarBeatIndex>())
        return {std::int64_t(index->bar), std::int64_t(index->beat)}; // beyond INT64_MAX reads negative
    if (const auto* path = value.get<std::vector<std::int64_t>>()) return *path;
    return {};
}

} // namespace

OrvoHUDViewController::OrvoHUDViewController(std::weak_ptr<UndoManager> undoManager) : undoManager_(std::move(undoManager)) {
    // The panel comes first because the other views are created inside it and are destroyed with
    // it; the raw view pointers of this class are valid just as long as view_ is.
    view_ = new PanelView(ui::makeRect(0, 0, kPanelWidth, kPanelHeight), [this] { panelClicked(); });
    auto panelLayer = ui::Layer::layer();
    view_->setLayer(panelLayer); // the speed bubble lies in it, above the controls
    switch_ = new HUDSwitchControlView(ui::makeRect(8, 14, 60, 30), view_);
    controlView_ = new ui::View(ui::makeRect(76, 0, 200, 60), view_);
    controlView_->setLayer(ui::Layer::layer());
    // Both sliders fill the same 200 by 60 area, so one has to be hidden or fading whenever the
    // other shows.
    speed_ = new HUDSpeedControlView(ui::makeRect(0, 0, 200, 60), controlView_);
    pitch_ = new HUDPitchControlView(ui::makeRect(0, 0, 200, 60), controlView_);
    timeView_ = makeTimeReadout(view_, kPanelWidth / 2, kReadoutBottom, time_);
    barBeatView_ = makeBarBeatReadout(view_, kPanelWidth / 2, kReadoutBottom, barBeat_);

    // 1. The sliders' dots.
    switchShim_ = std::make_shared<SwitchKeys>(switch_);
    pitch_->bind("dirty", switchShim_, "pitchDirty");
    speed_->bind("dirty", switchShim_, "speedDirty");
    // The weak pointer expires when the controller's members are destroyed, so a late call of the
    // action does not reach a dead `this`.
    switch_->setAction([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) controlSwitchChanged();
    });

    // Undo: every change of a slider's value, after the first binding.
    speed_->speedObserver = [this](double old, double) {
        registerUndo("playbackSpeed", kChangePlaybackSpeedActionName, old);
    };
    pitch_->pitchObserver = [this](double old, double) {
        registerUndo("pitchAdjustment", kChangePlaybackPitchActionName, old);
    };
    // Called with true when tracking begins and false when it ends, so the many values of one drag
    // undo as a single step.
    auto bracket = [this](bool began) {
        auto undo = undoManager_.lock();
        if (!undo) return;
        if (began) undo->beginUndoGrouping();
        else undo->endUndoGrouping();
    };
    speed_->trackingObserver = bracket;
    pitch_->trackingObserver = bracket;

    // The panel opens showing the bar/beat readout and the speed control.
    displayType_ = 1;
    barBeatView_->setHiddenView(true);
    setDisplayType(0);
    // With the pitch control hidden beforehand, crossfadeFromView finds its outgoing view hidden
    // and takes its early return.
    pitch_->setHiddenView(true); // the speed control shows at once, without a fade
    controlSwitchChanged();
}

OrvoHUDViewController::~OrvoHUDViewController() {
    *alive_ = false;
    // view_ becomes null if the panel was deleted elsewhere; speed_ and pitch_ would then dangle,
    // so they may be touched only inside this check.
    if (view_) { // (the sliders go with the panel's view)
        // The observers capture `this`. Clearing them before the views are deleted keeps a value
        // change or an ending drag during teardown from calling back.
        speed_->speedObserver = nullptr;
        speed_->trackingObserver = nullptr;
        pitch_->pitchObserver = nullptr;
        pitch_->trackingObserver = nullptr;
    }
    delete view_.data();
}

void OrvoHUDViewController::registerUndo(const char* key, const char* actionName, double oldValue) {
    auto undo = undoManager_.lock();
    // registering_ is set while the first binding pushes its values in; those describe the
    // starting state and are not an edit to undo.
    if (!undo || registering_) return;
    std::shared_ptr<Observable> control = playbackControl_.lock();
    if (!control) return; // no target: the step would do nothing
    std::string k = key;
    // The step carries its own copy of the key and the old value and writes to the playback
    // controller, not to the slider. The slider follows through its binding, so the step needs no
    // view.
    undo->registerUndo<Observable>(control, [k, oldValue](Observable& target) {
        if (auto* coding = dynamic_cast<ui::KeyValueCoding*>(&target)) coding->setValue(oldValue, k);
    });
    undo->setActionName(actionName);
}

void OrvoHUDViewController::setRepresentedObject(std::shared_ptr<Observable> object) {
    // Only the latest object feeds the panel: the observations of an
    // earlier one end here, and a nil object leaves none.
    for (auto& token : representedTokens_) token.remove();
    representedTokens_.clear();
    // Must come before the early return for a null object, and before the new observations, whose
    // initial call installs the new beat information.
    beatsInfoChanged(nullptr);
    representedObject_ = object;
    if (!object) return;
    // The Initial option delivers the current value during this call, so the sliders are bound
    // before setRepresentedObject returns; later replacements arrive by the same handler.
    representedTokens_.push_back(object->observe(
        "playbackControl", ObservingOptions::Initial | ObservingOptions::New,
        [this, alive = std::weak_ptr<bool>(alive_)](const ObservedChange& change) {
            if (alive.lock()) playbackControlChanged(observableFromValue(change.newValue));
        }));
    representedTokens_.push_back(object->observe(
        "beatsInfoManager", ObservingOptions::Initial | ObservingOptions::New,
        [this, alive = std::weak_ptr<bool>(alive_)](const ObservedChange& change) {
            if (alive.lock()) beatsInfoChanged(observableFromValue(change.newValue));
        }));
}

void OrvoHUDViewController::playbackControlChanged(const std::shared_ptr<Observable>& control) {
    // Stored before the bindings below, because the values they push in can reach registerUndo,
    // which aims its step at this controller.
    playbackControl_ = control;
    speed_->unbind("playbackSpeed");
    pitch_->unbind("pitchAdjustment");
    // A null controller leaves the sliders unbound and does not use up firstBinding_, so the first
    // real controller still binds without undo steps.
    if (!control) return;
    // The value pushed in by a first binding registers no undo step; a
    // later controller's does, like any other change.
    registering_ = firstBinding_;
    speed_->bind("playbackSpeed", control, "playbackSpeed");
    pitch_->bind("pitchAdjustment", control, "pitchAdjustment");
    registering_ = false;
    firstBinding_ = false;
}

void OrvoHUDViewController::beatsInfoChanged(const std::shared_ptr<Observable>& beats) {
    // The readouts follow the latest beat information only.
    for (auto& token : beatsTokens_) token.remove();
    beatsTokens_.clear();
    beatsInfo_ = beats;
    // Without beat information nothing is written to the readouts, so they keep the position they
    // last showed.
    if (!beats) return;
    beatsTokens_.push_back(beats->observe("barBeatIndex", ObservingOptions::Initial | ObservingOptions::New,
                                          [this, alive = std::weak_ptr<bool>(alive_)](const ObservedChange& c) {
                                              if (alive.lock()) setBarBeatIndex(indexPath(c.newValue));
                                          }));
    beatsTokens_.push_back(beats->observe("currentTime", ObservingOptions::Initial | ObservingOptions::New,
                                          [this, alive = std::weak_ptr<bool>(alive_)](const ObservedChange& c) {
                                              if (!alive.lock()) return;
                                              // A missing time is passed on as nil rather than as
                                              // 0, which would be a real position; a value that is
                                              // present but not a number does become 0.
                                              if (c.newValue.hasValue()) setCurrentTime(c.newValue.number().value_or(0));
                                              else time_.setNilValueForKey("location");
                                          }));
}

void OrvoHUDViewController::controlSwitchChanged() {
    const long state = switch_->switchState();
    // A switch state other than 0 or 1 leaves the shown control as it is.
    if (state != 0 && state != 1) return;
    ui::View* in = state == 0 ? static_cast<ui::View*>(speed_) : pitch_;
    ui::View* out = state == 0 ? static_cast<ui::View*>(pitch_) : speed_;
    // The incoming control is fitted to the control area's present size, so a resize made while it
    // was hidden is caught up with here.
    in->setFrame(ui::makeRect(0, 0, controlView_->frame().size.width, controlView_->frame().size.height));
    // The bubble of the control going away goes with it.
    if (state == 0) pitch_->hideCalloutLayer();
    else speed_->hideCalloutLayer();
    // Choosing the control already shown is harmless: the other one is hidden, so no fade starts.
    crossfadeFromView(out, in);
}

void OrvoHUDViewController::crossfadeFromView(ui::View* out, ui::View* in, std::function<void()> completion) {
    // Must come first. When the switch is flipped back during a fade, the view that was going out
    // is now coming in; ending the old fade later would hide it again.
    if (controlFade_) controlFade_->finish(); // a fade still running jumps to its end
    in->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    out->setAttribute(Qt::WA_TransparentForMouseEvents, true); // fading out: no clicks
    in->setHiddenView(false);
    // With nothing visible to fade out, the new view shows at full opacity and completion runs
    // before this method returns.
    if (out->isHiddenView()) {
        in->setAlphaValue(1);
        if (completion) completion();
        return;
    }
    // The callbacks hold guarded pointers and not `this`, so they tolerate views deleted during
    // the fade.
    QPointer<ui::View> inView = in, outView = out;
    controlFade_ = ui::ClockedFade::start(
        kControlFadeMs / 1000.0,
        [inView, outView](double f) {
            // The two opacities add up to 1: at f = 0.25 the incoming view is at 0.25 and the
            // outgoing one at 0.75.
            if (inView) inView->setAlphaValue(f);
            if (outView) outView->setAlphaValue(1 - f);
        },
        [inView, outView, completion] {
            if (outView) {
                outView->setHiddenView(true);
                // Opacity is restored once the view is hidden, so its next showing does not start
                // out invisible.
                outView->setAlphaValue(1);
            }
            if (completion) completion();
        });
}

// A finished fade stays in the pointer, so its presence alone does not mean that it runs.
bool OrvoHUDViewController::controlFadeRunning() const { return controlFade_ && controlFade_->isRunning(); }

bool OrvoHUDViewController::displayAnimationRunning() const { return readoutFade_ && readoutFade_->isRunning(); }

void OrvoHUDViewController::setDisplayType(long type) {
    if (displayAnimationRunning() || type == displayType_) return;
    // Changed at the start of the fade, so displayType() names the readout coming in, not the one
    // fading out.
    displayType_ = type;
    // 0 shows bar and beat; other values show the time.
    ui::View* out = type != 0 ? barBeatView_ : timeView_;
    ui::View* in = type != 0 ? timeView_ : barBeatView_;
    // Made transparent before it is unhidden, so it does not flash at full opacity.
    in->setAlphaValue(0);
    in->setHiddenView(false);
    // A crossfade: the outgoing readout fades out as the incoming one fades in.
    QPointer<ui::View> inView = in, outView = out;
    readoutFade_ = ui::ClockedFade::start(
        kReadoutFadeMs / 1000.0,
        [inView, outView](double f) {
            if (inView) inView->setAlphaValue(f);
            if (outView) outView->setAlphaValue(1 - f);
        },
        [inView, outView] {
            if (inView) inView->setHiddenView(false);
            if (outView) {
                outView->setHiddenView(true);
                outView->setAlphaValue(1);
            }
        });
}

void OrvoHUDViewController::unbindEverythingInViewTree() {
    // The sliders' own value bindings go too. The switch and the readouts lie outside these two
    // trees and are not touched.
    ui::unbindAllBindingsInViewTree(pitch_);
    ui::unbindAllBindingsInViewTree(speed_);
}

} // namespace orvo::window
