// The heads-up display panel: position readout (bar/beat or time digits),
// the speed/pitch switch and the control area with the speed and pitch
// controls, tied to the playback controller of the represented document.
//
// The playback controller comes from the represented object's
// "playbackControl" and the readouts from its "beatsInfoManager"
// ("barBeatIndex", "currentTime"), of the latest represented object and the
// latest beat information only: an earlier object or beat manager is no
// longer observed, and a nil represented object (the window closing) ends
// every observation. Every
// change of a slider's value (from a drag, a click, the wheel, the document
// or undo itself) registers its reverse with the undo manager, aimed at the
// playback controller held weakly; a drag is bracketed in one group. The
// undo manager is held weakly too.
// Main thread only. The controller owns its view tree.
#pragma once

#include "ui/window/DigitDisplays.h"
#include "ui/window/HUDLayers.h"
#include "ui/window/HUDPitchControlView.h"
#include "ui/window/HUDSpeedControlView.h"

#include "platform/foundation/Observable.h"
#include "platform/foundation/UndoManager.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace orvo::ui {
class ClockedFade;
}

namespace orvo::window {

inline constexpr const char* kChangePlaybackSpeedActionName = "Change Playback Speed";
inline constexpr const char* kChangePlaybackPitchActionName = "Change Playback Pitch";

class OrvoHUDViewController {
public:
    // `undoManager` is the document's, held weakly: once it is gone (or
    // cleared) no change registers.
    explicit OrvoHUDViewController(std::weak_ptr<UndoManager> undoManager);
    void setUndoManager(std::weak_ptr<UndoManager> undoManager) { undoManager_ = std::move(undoManager); }
    ~OrvoHUDViewController();

    ui::View* view() const { return view_.data(); }
    HUDSwitchControlView* switchControlView() const { return switch_; }
    ui::View* controlView() const { return controlView_; }
    HUDSpeedControlView* speedControlView() const { return speed_; }
    HUDPitchControlView* pitchControlView() const { return pitch_; }
    BarBeatDisplayViewController& barBeatDisplayViewController() { return barBeat_; }
    TimeDisplayViewController& timeDisplayViewController() { return time_; }
    ui::View* barBeatView() const { return barBeatView_; }
    ui::View* timeView() const { return timeView_; }

    std::shared_ptr<Observable> representedObject() const { return representedObject_; }
    // Replaces the observed object; nil observes nothing.
    void setRepresentedObject(std::shared_ptr<Observable> object);
    // The beat information the readouts follow (null when none).
    std::shared_ptr<Observable> beatsInfo() const { return beatsInfo_.lock(); }
    // Whether the panel observes anything (false once given nil).
    bool isObserving() const { return !representedTokens_.empty() || !beatsTokens_.empty(); }
    std::shared_ptr<Observable> playbackControl() const { return playbackControl_.lock(); }

    // Shows the control the switch selects (0 speed, 1 pitch), crossfading
    // in 0.3 s; the control fading out takes no mouse events.
    void controlSwitchChanged();
    void crossfadeFromView(ui::View* out, ui::View* in, std::function<void()> completion = {});
    bool controlFadeRunning() const;

    long displayType() const { return displayType_; }
    // Crossfades the readouts (the outgoing fades out while the incoming
    // fades in, 0.25 s); dropped while a crossfade runs or for the type
    // already shown.
    void setDisplayType(long type);
    bool displayAnimationRunning() const;
    void setCurrentTime(double milliseconds) { time_.setLocation(milliseconds); }
    void setBarBeatIndex(std::vector<std::int64_t> index) { barBeat_.setLocation(std::move(index)); }
    // A click that no subview takes switches the readout.
    void panelClicked() { setDisplayType(displayType_ == 0 ? 1 : 0); }

    // Removes every binding of the pitch and the speed control's trees.
    void unbindEverythingInViewTree();

private:
    void playbackControlChanged(const std::shared_ptr<Observable>& control);
    void beatsInfoChanged(const std::shared_ptr<Observable>& beats);
    void registerUndo(const char* key, const char* actionName, double oldValue);

    std::weak_ptr<UndoManager> undoManager_;
    QPointer<ui::View> view_;
    std::shared_ptr<ui::ClockedFade> controlFade_;
    std::shared_ptr<ui::ClockedFade> readoutFade_;
    HUDSwitchControlView* switch_ = nullptr;
    ui::View* controlView_ = nullptr;
    HUDSpeedControlView* speed_ = nullptr;
    HUDPitchControlView* pitch_ = nullptr;
    ui::View* barBeatView_ = nullptr;
    ui::View* timeView_ = nullptr;
    BarBeatDisplayViewController barBeat_;
    TimeDisplayViewController time_;
    std::shared_ptr<Observable> representedObject_;
    std::weak_ptr<Observable> playbackControl_;
    std::vector<ObservationToken> representedTokens_; // of the current object
    std::vector<ObservationToken> beatsTokens_;       // of the current beat information
    std::weak_ptr<Observable> beatsInfo_;
    std::shared_ptr<Observable> switchShim_;
    long displayType_ = 1;
    bool registering_ = false; // true while the first binding pushes its values
    bool firstBinding_ = true;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo::window
