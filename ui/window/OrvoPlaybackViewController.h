// The transport bar of the document window: play/pause, rewind,
// fast-forward, the two loop buttons, mark and chord mark, the audio
// freezer, share, a three-segment switch (transcription cursor, metronome,
// song settings), a volume slider and a zoom slider. While Alt is held the
// zoom slider drives the spectrogram intensity and the volume slider the
// note volume. Everything it shows follows its six roles through streams of
// their keys; replacing a role re-attaches the streams to the new object.
// It warns once (a sheet on its window) when the metronome is on while the
// note volume is silent.
//
// Threads: main thread only. Ownership: the roles are held weakly, so the
// bar never keeps the document or the playback controller alive; the
// controller owns its view and its subscriptions.
#pragma once

#include "playback/PlaybackControllerRoles.h"
#include "playback/PlaybackRoles.h"
#include "platform/reactive/Property.h"
#include "platform/reactive/SignalProducer.h"
#include "platform/ui/controllers/Controllers.h"
#include "platform/ui/controls/Controls.h"
#include "ui/roles/WindowRoles.h"

#include <memory>
#include <string>
#include <vector>

namespace orvo::ui {

class OrvoPlaybackViewController : public ViewController {
public:
    static constexpr const char* kSilentMetronomeWarningSuppressionKey = "OrvoSilentMetronomeWarningSuppression";
    static constexpr const char* kSilentMetronomeForcesVolumeKey = "OrvoSilentMetronomeForcesVolume";
    // Slider indicators (end images).
    static constexpr int kIndicatorMusicVolume = 1, kIndicatorZoom = 2, kIndicatorIntensity = 3,
                         kIndicatorNoteVolume = 4;

    OrvoPlaybackViewController();
    ~OrvoPlaybackViewController() override;

    // Roles (weak).
    void setViewportControl(std::weak_ptr<OrvoViewportControl> role) { viewportControl_.set(std::move(role)); }
    void setPlaybackControl(std::weak_ptr<PlaybackControl> role) { playbackControl_.set(std::move(role)); }
    void setPlaybackControlStatus(std::weak_ptr<OrvoControlStatus> role) { playbackControlStatus_.set(std::move(role)); }
    void setRegionInfoManager(std::weak_ptr<RegionInfoManager> role) { regionInfoManager_.set(std::move(role)); }
    void setTranscriptionCursorInfo(std::weak_ptr<TranscriptionCursorInfo> role) {
        transcriptionCursorInfo_.set(std::move(role));
    }
    void setDocumentWindowControl(std::weak_ptr<OrvoDocumentWindowControl> role) {
        documentWindowControl_.set(std::move(role));
    }

    // Outlets (valid once the view is loaded).
    Button* playPauseButton = nullptr;
    Button* rewindButton = nullptr;
    Button* fastForwardButton = nullptr;
    Button* loopPlaybackButton = nullptr;
    Button* loopToggleButton = nullptr;
    Button* markButton = nullptr;
    Button* chordMarkButton = nullptr;
    Button* audioFreezerButton = nullptr;
    Button* shareButton = nullptr;
    SegmentedControl* playbackStateSegmentedControl = nullptr;
    TexturedSlider* volumeSlider = nullptr;
    TexturedSlider* zoomSlider = nullptr;

    // The name of the image the play button shows ("btnPlay", "btnPause",
    // "btnPlayLoop").
    const std::string& playButtonImageName() const { return playImageName_; }
    // How many times a control was refreshed (for measurements).
    std::size_t refreshCount() const { return refreshCount_; }

    // Actions of the sliders and the segmented control.
    void zoomSliderChanged(Slider& slider);
    void volumeSliderChanged(Slider& slider);
    void playbackStateSegmentClicked(SegmentedControl& control);

    // Streams of the roles' keys: the current value, then every change,
    // following the object bound at the time (silent while none is).
    reactive::SignalProducer<bool> metronomeEnabledSignal() const;
    reactive::SignalProducer<double> playbackVolumeSignal() const;
    reactive::SignalProducer<bool> isPlayingSignal() const;
    reactive::SignalProducer<bool> audioFreezerSignal() const;
    reactive::SignalProducer<bool> displayAlternateControlsSignal() const;
    reactive::SignalProducer<double> zoomLevelSignal() const;
    reactive::SignalProducer<double> intensitySignal() const;
    reactive::SignalProducer<bool> effectsVisibleSignal() const;
    reactive::SignalProducer<bool> hasActiveRegionSignal() const;
    reactive::SignalProducer<bool> transcriptionCursorEnabledSignal() const;

    // Refreshers: each reads the current values of the roles.
    static void refreshEnabledState(bool state, int segment, SegmentedControl& control,
                                    const std::string& enableTooltip, const std::string& disableTooltip);
    void refreshTranscriptionCursorEnabled();
    void refreshMetronomeEnabled();
    void refreshEffectsToggle();
    void refreshAudioFreezerEnabled();
    void refreshZoomContrastSliderState();
    void refreshVolumeSliderState();

    // The silent-metronome check, run on every metronome value. Before the
    // bar is in a shown window the check waits until it is.
    void performMetronomeMuteCheck();
    bool isSilentMetronomeSheetOpen() const { return sheetOpen_; }

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    class BarView;
    bool displayAlternateControls() const;
    void establishStreamBindings();
    void viewDidShowInWindow();
    void setPlayImage(bool playing, bool hasActiveRegion);

    reactive::MutableProperty<std::weak_ptr<OrvoViewportControl>> viewportControl_;
    reactive::MutableProperty<std::weak_ptr<PlaybackControl>> playbackControl_;
    reactive::MutableProperty<std::weak_ptr<OrvoControlStatus>> playbackControlStatus_;
    reactive::MutableProperty<std::weak_ptr<RegionInfoManager>> regionInfoManager_;
    reactive::MutableProperty<std::weak_ptr<TranscriptionCursorInfo>> transcriptionCursorInfo_;
    reactive::MutableProperty<std::weak_ptr<OrvoDocumentWindowControl>> documentWindowControl_;

    std::vector<reactive::DisposablePtr> subscriptions_;
    std::string playImageName_;
    std::size_t refreshCount_ = 0;
    bool muteCheckPending_ = false;
    bool sheetOpen_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo::ui
