// OrvoPlaybackController: the transport of one open song, as the document
// and every view see it. It owns the file player (and through it the output
// unit), the scrub freezer, a bar/beat locator, the interactive note sampler
// and the isolation settings controller over the unit's isolator; it turns
// play, loop, stop, seek and scrub requests into player calls, keeps the
// user-level settings (levels, speed, pitch, metronome, count-in,
// transcription cursor), publishes the playhead 120 times a second while
// playing and re-announces bar/beat, key, tempo and time signature when the
// annotations change.
//
// Observation: every setter announces its own key (and so every key derived
// from it, see keyDependencies()) only when the value changes; levels, pitch
// and speed that are not finite numbers are ignored. "playing" is announced
// at each start and stop and "currentFrame" on each tick of the frame
// timer, which hops to the main queue. valueForKey / setValue serve the dotted key paths of the views; the
// controller and its role types are registered with the key-path layer.
//
// Threads: main thread only (the timer's handler only hops to the main
// queue; storage changes are expected on the main thread). Ownership: the
// document owns the controller (always by std::shared_ptr) and hands it out
// under its roles; the controller owns the player, freezer, locator, note
// sampler and timer and keeps the storage; the delegate is held weakly. The
// destructor cancels the frame timer and detaches from the player.
#pragma once

#include "model/OrvoBeatLocator.h"
#include "model/OrvoNoteEntryStorage.h"
#include "playback/AudioFreezer.h"
#include "playback/MIDIOutputUnit.h"
#include "playback/OrvoExtendedAudioFilePlayer.h"
#include "playback/PlaybackControllerRoles.h"
#include "playback/PlaybackRoles.h"
#include "playback/isolation/KeldraSettingsController.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/foundation/Coding.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileWrapper.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/LiveInstances.h"
#include "platform/reactive/Disposable.h"
#include "platform/reactive/KeyPath.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

namespace orvo {

inline constexpr const char* VELKOrvoErrorDomain = "VELKOrvoErrorDomain";
// The domain of a playback settings file that cannot be used (code -1).
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr long kPlaybackSettingsUnreadableError = -1;
// The song's member file of playback settings.
inline constexpr const char* kPlaybackSettingsFilename = "playback.json";
// The count-in display frame when no count-in is shown.
inline constexpr int64_t kNoPrerollDisplayFrame = std::numeric_limits<int64_t>::max();
// Speeds reach the player within these magnitudes (the sign plays backwards).
inline constexpr double kMinimumPlaybackSpeed = 0.1;
inline constexpr double kMaximumPlaybackSpeed = 4.0;
// The playhead publisher's period: 120 per second.
inline constexpr DispatchInterval kFrameUpdateInterval{8'333'333};

class OrvoPlaybackController final : public RegionInfoManager,
                                     public MetronomeInfoManager,
                                     public OrvoKeyInfo,
                                     public OrvoBeatsSettingsManager,
                                     public BeatsInfoManager,
                                     public MIDIPlaybackControl,
                                     public TranscriptionCursorControl,
                                     public OrvoExtendedAudioFilePlayerDelegate,
                                     public PlaybackControl,
                                     public PlaybackInfoManager,
                                     public KeyValueCoding,
                                     public std::enable_shared_from_this<OrvoPlaybackController> {
    struct Token {};

public:
    // Keys both transport and display roles name (the same strings).
    using PlaybackInfoManager::kCurrentFrameKey;
    using PlaybackInfoManager::kCurrentTimeKey;
    using PlaybackInfoManager::kLoopEnabledKey;
    using PlaybackInfoManager::kMetronomeEnabledKey;
    using PlaybackInfoManager::kNoteEntryPlaybackVolumeKey;
    using PlaybackInfoManager::kPitchAdjustmentKey;
    using PlaybackInfoManager::kPlaybackSpeedKey;
    using PlaybackInfoManager::kPlaybackVolumeKey;
    using PlaybackInfoManager::kPlayingKey;

    // Opens the song at `url` for playback over `storage`. Null and a "Bad
    // Audio File" error (domain VELKOrvoErrorDomain, code 0) when the file
    // cannot be opened or played; the cause goes to the log. `clock` drives
    // the frame timer (the system clock when null; tests pass a VirtualClock).
    static std::shared_ptr<OrvoPlaybackController>
    initWithAudioFileAtURL(const std::filesystem::path& url, OrvoNoteEntryStoragePtr storage, Error* error,
                           std::shared_ptr<Clock> clock = nullptr);
    OrvoPlaybackController(Token, std::shared_ptr<Clock> clock);
    ~OrvoPlaybackController() override;
    OrvoPlaybackController(const OrvoPlaybackController&) = delete;
    OrvoPlaybackController& operator=(const OrvoPlaybackController&) = delete;

    // Plain accessors.
    std::weak_ptr<OrvoPlaybackControllerDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<OrvoPlaybackControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    const OrvoNoteEntryStoragePtr& noteEntryStorage() const { return noteEntryStorage_; }
    const std::filesystem::path& audioFileURL() const { return audioFileURL_; }
    const std::shared_ptr<OrvoExtendedAudioFilePlayer>& playbackController() const { return playbackController_; }
    AudioFreezer& freezer() const { return *freezer_; }
    const OrvoBeatLocator& beatLocator() const { return beatLocator_; }
    const std::shared_ptr<DispatchTimer>& frameUpdateTimer() const { return frameUpdateTimer_; }
    const std::shared_ptr<KeldraSettingsController>& keldraSettingsController() const { return keldraSettings_; }
    OrvoBeatsSettingsManager& beatsSettingsManager() { return *this; }
    uint32_t channelCount() const { return playbackController_->channelCount(); }

    // Isolation settings in their JSON form.
    bool loadKeldraSettingsFromJSONData(const PlaybackSettingsData& data) override;
    std::optional<PlaybackSettingsData> keldraSettingsJSONData() const override;

    // Transport.
    void startFilePlaying() override;
    void startEntireFileLooping() override;
    void startFileLoopingFromStart(bool fromStart) override;
    void startFileLoopingInRange(PlaybackFrameRange range) override;
    void startFilePlayingWithLoop(bool loop, PlaybackFrameRange range, bool preroll);
    void stopFilePlaying() override;
    void audioFilePlayerDidReachEndOfFile(OrvoExtendedAudioFilePlayer& player) override;
    void seekToFrame(int64_t frame) override;
    int64_t currentFrame() const override;
    void setCurrentFrame(int64_t frame) override;
    double currentTime() const override;
    void setCurrentTime(double milliseconds) override;
    void offsetCurrentFrame(int64_t offset);
    OrvoBarBeatIndex barBeatIndex() const override;
    void setBarBeatIndex(OrvoBarBeatIndex index) override;
    bool playheadCanScrubToFrame(int64_t frame) const override;

    // Scrubbing.
    void startFileScrubbing() override;
    void stopFileScrubbing() override;
    void startFileSeeking();
    void stopFileSeeking();
    void startAudioFreezer();
    void stopAudioFreezer();
    void updateAudioFreezerPosition();
    bool isAudioFreezerEnabled() const override { return audioFreezerEnabled_; }
    void setAudioFreezerEnabled(bool enabled) override;
    bool isScrubbing() const override { return scrubbing_; }
    void setScrubbing(bool scrubbing) override;
    bool isSeeking() const override { return seeking_; }
    void setSeeking(bool seeking) override;
    bool wasPlayingBeforeScrub() const { return wasPlayingBeforeScrub_; }
    void setWasPlayingBeforeScrub(bool was) { wasPlayingBeforeScrub_ = was; }

    // Levels, speed, pitch.
    double playbackVolume() const override { return playbackVolume_; }
    void setPlaybackVolume(double volume) override;
    double noteEntryPlaybackVolume() const override { return noteEntryPlaybackVolume_; }
    void setNoteEntryPlaybackVolume(double volume) override;
    void updateNoteEntryPlaybackLevel();
    double playbackSpeed() const override { return playbackSpeed_; }
    // Zero and non-finite speeds are ignored; the magnitude is clamped to
    // kMinimumPlaybackSpeed … kMaximumPlaybackSpeed (the sign is kept).
    void setPlaybackSpeed(double speed) override;
    double pitchAdjustment() const override { return pitchAdjustment_; }
    void setPitchAdjustment(double semitones) override;
    double playbackPitchInSemitones() const override { return pitchAdjustment_; }
    void setPlaybackPitchInSemitones(double semitones) override { setPitchAdjustment(semitones); }
    double playbackTempo() const override;

    // Metronome and count-in.
    bool isMetronomeEnabled() const override { return metronomeEnabled_; }
    void setMetronomeEnabled(bool enabled) override;
    bool metronomeAccentsDownbeat() const override { return metronomeAccentsDownbeat_; }
    void setMetronomeAccentsDownbeat(bool accents) override;
    int64_t metronomeInstrumentIdentifier() const override { return metronomeInstrumentIdentifier_; }
    void setMetronomeInstrumentIdentifier(int64_t identifier) override;
    int64_t countInMode() const override { return countInMode_; }
    void setCountInMode(int64_t mode) override;
    int64_t countInDuration() const override { return countInDuration_; }
    void setCountInDuration(int64_t duration) override;

    // Annotations seen through the controller.
    OrvoTimeSignature timeSignature() const override;
    void setTimeSignature(const OrvoTimeSignature& timeSignature) override;
    VKeyPtr songKey() const override;
    VKeyPtr transposedSongKey() const override;
    VChordPtr songKeyTonicChord() const override;
    VChordPtr transposedSongKeyTonicChord() const override;

    // Transcription cursor.
    bool isTranscriptionCursorEnabled() const override { return transcriptionCursorEnabled_; }
    void setTranscriptionCursorEnabled(bool enabled) override;
    int64_t transcriptionCursorFrame() const override { return transcriptionCursorFrame_; }
    void setTranscriptionCursorFrame(int64_t frame) override;
    int64_t cursorFrame() const override;

    // The interactive note sampler.
    VMIDIOutput* midiOutput() const override { return MIDIOutputUnit_.get(); }
    void startInteractiveMidiOutput() override { MIDIOutputUnit_->start(); }
    void stopInteractiveMidiOutput() override { MIDIOutputUnit_->stop(); }

    // Loops, regions and the count-in.
    bool isLoopEnabled() const override { return loopEnabled_; }
    void setLoopEnabled(bool enabled) override;
    PlaybackFrameRange loopRange() const override { return loopRange_; }
    void setLoopRange(PlaybackFrameRange range) override;
    bool isLooping() const override { return playbackController_->isLooping(); }
    OrvoRegionEntryPtr activeRegion() const override { return activeRegion_; }
    void setActiveRegion(OrvoRegionEntryPtr region) override;
    bool hasActiveRegion() const override { return activeRegion_ != nullptr; }
    PlaybackFrameRange activeRegionLoopRange() const override;
    OrvoRegionEntryPtr nextActiveRegion() const override;
    void beginLiveResizeWithRegionEntry(const OrvoRegionEntryPtr& region) override;
    void updateLiveResizeWithRange(PlaybackFrameRange range) override;
    void endLiveResizeWithNewEntry(const OrvoRegionEntryPtr& region) override;
    void refreshPlaybackWithRange(PlaybackFrameRange range);
    // Where a count-in before the playhead starts; kNoPrerollDisplayFrame
    // when the song has no beat grid to count in with.
    int64_t prerollStartForCurrentFrame();
    // The beat a count-in ending at `sample` starts on, extending the beat
    // grid backwards when it reaches before the first beat (a detached
    // beat then: the document is not changed); null without a time
    // signature or with fewer than two beats.
    OrvoBeatEntryPtr beatEntryOccurringBeforeSample(int64_t sample);
    // The clicks of a count-in from `prerollStart` that lie before the
    // song's first beat (the grid extended backwards at its mean spacing),
    // in order; empty when it starts on a beat of the song.
    std::vector<int64_t> countInClicksBefore(int64_t prerollStart) const;
    int64_t prerollDisplayFrame() const override { return prerollDisplayFrame_; }
    void setPrerollDisplayFrame(int64_t frame) override;

    // The playback settings files (OrvoPlaybackControllerArchiving.cpp): a
    // JSON object the document keeps as "playback.json" and keys of its root
    // archive. Values are applied through the setters above (with their side
    // effects); only numbers and booleans count, anything else is missing.
    Json settingsDictionary() const;
    // The JSON text (compact) in a regular-file wrapper; null and *error
    // when it cannot be written.
    FileWrapperPtr settingsFileWrapper(Error* error) const;
    // False and *error (the settings unchanged) for a wrapper that is no
    // regular file or has no contents, text that is not JSON, or JSON that
    // is not an object; else applies it.
    bool readSettingsFromFileWrapper(const FileWrapperPtr& fileWrapper, Error* error);
    // Applies the eleven members in order, each missing one as its default.
    // Precondition: `settingsDictionary` is an object.
    void applySettingsFromDictionary(const Json& settingsDictionary);
    // The archive keys; both always succeed (the error is never set).
    bool encodeSettingsToKeyedArchiver(Coder& archiver, Error* error) const;
    bool decodeSettingsFromKeyedUnarchiver(Coder& unarchiver, Error* error);

    // Derived values.
    bool isPlaying() const override { return playbackController_->isPlaying(); }
    int64_t sampleRate() const override { return playbackController_->sampleRate(); }
    int64_t totalFrames() const override { return playbackController_->totalFrames(); }
    double totalTime() const override;
    double remainingTime() const override { return totalTime() - currentTime(); }
    // 0 for an empty song.
    double position() const override;

    // Observation and key-value access.
    AnyValue valueForKey(const std::string& key) const override;
    const KeyDependencies& keyDependencies() const override;
    bool setValue(const AnyValue& value, const std::string& key) override;

    // The frame timer (main thread).
    void beginFrameUpdateTimer();
    void cancelFrameUpdateTimer();

private:
    LiveInstances<OrvoPlaybackController> liveInstances_;
    bool build(const std::filesystem::path& url, OrvoNoteEntryStoragePtr storage);
    void registerObservations();
    void announce(const char* key);
    // Assigns `value` and runs `effects` between will- and did-change of
    // `key`, only when the value differs (NaN differs from everything).
    template <class T, class F> bool change(const char* key, T& field, T value, F&& effects);
    template <class F> void tellDelegate(F&& call);
    void publishFrame(const std::shared_ptr<DispatchTimer>& timer);

    const std::shared_ptr<Clock> clock_;
    std::shared_ptr<DispatchTimer> frameUpdateTimer_;
    int64_t currentFrame_ = 0;
    OrvoRegionEntryPtr activeRegion_;
    std::unique_ptr<MIDIOutputUnit> MIDIOutputUnit_;
    PlaybackFrameRange resizingLoopRange_{};
    bool transcriptionCursorEnabled_ = false;
    std::shared_ptr<OrvoExtendedAudioFilePlayer> playbackController_;
    bool audioFreezerEnabled_ = false;
    bool metronomeEnabled_ = false, metronomeAccentsDownbeat_ = false;
    bool seeking_ = false, scrubbing_ = false;
    bool loopEnabled_ = false;
    bool wasPlayingBeforeScrub_ = false;
    std::unique_ptr<AudioFreezer> freezer_;
    mutable int64_t prerollDisplayFrame_ = 0;
    double playbackSpeed_ = 1.0;
    double playbackVolume_ = 1.0;
    double noteEntryPlaybackVolume_ = 0.0;
    OrvoBeatLocator beatLocator_;
    int64_t countInMode_ = 0;
    int64_t countInDuration_ = 0;
    int64_t metronomeInstrumentIdentifier_ = 0;
    double pitchAdjustment_ = 0.0;
    int64_t transcriptionCursorFrame_ = 0;
    std::weak_ptr<OrvoPlaybackControllerDelegate> delegate_;
    OrvoNoteEntryStoragePtr noteEntryStorage_;
    std::filesystem::path audioFileURL_;
    PlaybackFrameRange loopRange_{};
    std::shared_ptr<KeldraSettingsController> keldraSettings_;
    std::vector<reactive::DisposablePtr> subscriptions_;
    // How playback was last started, and the start a scrub interrupted.
    struct LastStart {
        bool loop = false;
        PlaybackFrameRange range{};
        bool preroll = false;
    };
    LastStart lastStart_, startAfterScrub_;
};

// Registers the controller and its role types with the key-path layer, so
// that paths through any of them are followed. Called by construction.
void registerPlaybackControllerKeyPathTypes();

} // namespace orvo
