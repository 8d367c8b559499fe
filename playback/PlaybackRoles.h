// The roles under which the playback controller is handed to the views.
// Nothing outside the playback engine holds the controller by its class: the
// document passes it on as one of these interfaces, and the controller
// implements every one of them.
//
// PlaybackInfoManager: what the views display (the song view and its lanes,
// the heads-up display, the transport bar, the beats panel). Its properties
// are observable by key (the k…Key names below); observers are told on the
// main thread.
//
// PlaybackControl: the transport and the settings the transport bar shows
// (the window, transport bar, song view, marker lane and the document's
// transport actions); it moves the playhead, starts and stops playing,
// looping and scrubbing.
//
// TranscriptionCursorInfo: the transcription cursor's switch and frame, read
// only (the song view's transcription playhead); the window's control role
// that moves it extends it.
//
// Threads: main thread only. Ownership: the document owns the controller;
// views hold the role weakly.
#pragma once

#include "model/OrvoBeatLocator.h"
#include "model/OrvoUserEntry.h"
#include "platform/foundation/Observable.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

// A range of song frames {location, length} (unsigned 64-bit).
using PlaybackFrameRange = OrvoEntryRange;

class PlaybackInfoManager : public virtual Observable {
public:
    // Observable keys.
    static constexpr const char* kPlaybackSpeedKey = "playbackSpeed";
    static constexpr const char* kPlaybackTempoKey = "playbackTempo";
    static constexpr const char* kPlaybackVolumeKey = "playbackVolume";
    static constexpr const char* kPrerollDisplayFrameKey = "prerollDisplayFrame";
    static constexpr const char* kPlaybackPitchInSemitonesKey = "playbackPitchInSemitones";
    static constexpr const char* kPitchAdjustmentKey = "pitchAdjustment";
    static constexpr const char* kPlayingKey = "playing";
    static constexpr const char* kScrubbingKey = "scrubbing";
    static constexpr const char* kSeekingKey = "seeking";
    static constexpr const char* kLoopingKey = "looping";
    static constexpr const char* kLoopEnabledKey = "loopEnabled";
    static constexpr const char* kLoopRangeKey = "loopRange";
    static constexpr const char* kSampleRateKey = "sampleRate";
    static constexpr const char* kTotalFramesKey = "totalFrames";
    static constexpr const char* kNoteEntryPlaybackVolumeKey = "noteEntryPlaybackVolume";
    static constexpr const char* kMetronomeEnabledKey = "metronomeEnabled";
    static constexpr const char* kCurrentFrameKey = "currentFrame";
    static constexpr const char* kCursorFrameKey = "cursorFrame";
    static constexpr const char* kCurrentTimeKey = "currentTime";
    static constexpr const char* kRemainingTimeKey = "remainingTime";
    static constexpr const char* kTotalTimeKey = "totalTime";
    static constexpr const char* kPositionKey = "position";

    ~PlaybackInfoManager() override = default;

    // Speed (1 is normal) and tempo; read-only here (speed changes go
    // through the transport role).
    virtual double playbackSpeed() const = 0;
    virtual double playbackTempo() const = 0;
    // Linear volume, 1 is unity.
    virtual double playbackVolume() const = 0;
    virtual void setPlaybackVolume(double volume) = 0;
    virtual int64_t prerollDisplayFrame() const = 0;
    virtual void setPrerollDisplayFrame(int64_t frame) = 0;
    // Pitch shift in semitones.
    virtual double playbackPitchInSemitones() const = 0;
    virtual void setPlaybackPitchInSemitones(double semitones) = 0;
    virtual double pitchAdjustment() const = 0;
    virtual void setPitchAdjustment(double semitones) = 0;
    virtual bool isPlaying() const = 0;
    virtual bool isScrubbing() const = 0;
    virtual void setScrubbing(bool scrubbing) = 0;
    virtual bool isSeeking() const = 0;
    virtual void setSeeking(bool seeking) = 0;
    virtual bool isLooping() const = 0;
    virtual bool isLoopEnabled() const = 0;
    virtual void setLoopEnabled(bool enabled) = 0;
    virtual PlaybackFrameRange loopRange() const = 0;
    virtual void setLoopRange(PlaybackFrameRange range) = 0;
    // The song's own sample rate and length in frames.
    virtual int64_t sampleRate() const = 0;
    virtual int64_t totalFrames() const = 0;
    virtual double noteEntryPlaybackVolume() const = 0;
    virtual void setNoteEntryPlaybackVolume(double volume) = 0;
    virtual bool isMetronomeEnabled() const = 0;
    virtual int64_t currentFrame() const = 0;
    virtual int64_t cursorFrame() const = 0;
    // Milliseconds.
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double milliseconds) = 0;
    virtual double remainingTime() const = 0;
    virtual double totalTime() const = 0;
    virtual double position() const = 0;
};

class PlaybackControl : public virtual Observable {
public:
    static constexpr const char* kCurrentFrameKey = "currentFrame";
    static constexpr const char* kCurrentTimeKey = "currentTime";
    static constexpr const char* kBarBeatIndexKey = "barBeatIndex";
    static constexpr const char* kLoopEnabledKey = "loopEnabled";
    static constexpr const char* kAudioFreezerEnabledKey = "audioFreezerEnabled";
    static constexpr const char* kPlayingKey = "playing";
    static constexpr const char* kMetronomeEnabledKey = "metronomeEnabled";
    static constexpr const char* kMetronomeInstrumentIdentifierKey = "metronomeInstrumentIdentifier";
    static constexpr const char* kNoteEntryPlaybackVolumeKey = "noteEntryPlaybackVolume";
    static constexpr const char* kPlaybackVolumeKey = "playbackVolume";
    static constexpr const char* kPlaybackSpeedKey = "playbackSpeed";
    static constexpr const char* kPitchAdjustmentKey = "pitchAdjustment";

    ~PlaybackControl() override = default;

    virtual void seekToFrame(int64_t frame) = 0;
    virtual void startFilePlaying() = 0;
    virtual void stopFilePlaying() = 0;
    virtual void startEntireFileLooping() = 0;
    virtual void startFileLoopingFromStart(bool fromStart) = 0;
    virtual void startFileLoopingInRange(PlaybackFrameRange range) = 0;
    // Whether the playhead may be moved to `frame` by scrubbing.
    virtual bool playheadCanScrubToFrame(int64_t frame) const = 0;
    virtual void startFileScrubbing() = 0;
    virtual void stopFileScrubbing() = 0;
    // The isolation settings as "keldra.json" bytes. Loading refuses (false,
    // settings unchanged) what would corrupt audio; the bytes are absent when
    // the settings cannot be encoded.
    virtual bool loadKeldraSettingsFromJSONData(const std::vector<uint8_t>& data) = 0;
    virtual std::optional<std::vector<uint8_t>> keldraSettingsJSONData() const = 0;
    virtual int64_t currentFrame() const = 0;
    virtual void setCurrentFrame(int64_t frame) = 0;
    // Milliseconds.
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double milliseconds) = 0;
    virtual OrvoBarBeatIndex barBeatIndex() const = 0;
    virtual void setBarBeatIndex(OrvoBarBeatIndex index) = 0;
    virtual bool isLoopEnabled() const = 0;
    virtual void setLoopEnabled(bool enabled) = 0;
    virtual bool isAudioFreezerEnabled() const = 0;
    virtual void setAudioFreezerEnabled(bool enabled) = 0;
    virtual bool isPlaying() const = 0;
    virtual bool isMetronomeEnabled() const = 0;
    virtual void setMetronomeEnabled(bool enabled) = 0;
    virtual int64_t metronomeInstrumentIdentifier() const = 0;
    virtual void setMetronomeInstrumentIdentifier(int64_t identifier) = 0;
    virtual double noteEntryPlaybackVolume() const = 0;
    virtual void setNoteEntryPlaybackVolume(double volume) = 0;
    virtual double playbackVolume() const = 0;
    virtual void setPlaybackVolume(double volume) = 0;
    virtual double playbackSpeed() const = 0;
    virtual void setPlaybackSpeed(double speed) = 0;
    virtual double pitchAdjustment() const = 0;
    virtual void setPitchAdjustment(double semitones) = 0;
};

class TranscriptionCursorInfo : public virtual Observable {
public:
    static constexpr const char* kTranscriptionCursorEnabledKey = "transcriptionCursorEnabled";
    static constexpr const char* kTranscriptionCursorFrameKey = "transcriptionCursorFrame";

    ~TranscriptionCursorInfo() override = default;

    virtual bool isTranscriptionCursorEnabled() const = 0;
    virtual int64_t transcriptionCursorFrame() const = 0;
};

} // namespace orvo
