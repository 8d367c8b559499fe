// The display and transport roles of the playback engine answering plain
// defaults and doing nothing, for test fakes to derive from and override only
// what they observe or record. Header only; main thread, as the roles.
#pragma once

#include "playback/PlaybackRoles.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo::test {

// Speed 1, tempo 120, volumes 1, 44,100 Hz, an empty song stopped at frame 0.
class QuietPlaybackInfo : public PlaybackInfoManager {
public:
    // Matches the neutral value of the other role below, which a fake may override separately. The
    // two classes share no state, so a fake that changes a value in one must change it in the
    // other if the test reads both.
    double playbackSpeed() const override { return 1; }
    double playbackTempo() const override { return 120; }
    double playbackVolume() const override { return 1; }
    // The setters discard their argument: after setPlaybackVolume(0.5), playbackVolume() still
    // returns 1. A fake that must remember a value has to override both the setter and the getter.
    void setPlaybackVolume(double) override {}
    int64_t prerollDisplayFrame() const override { return 0; }
    void setPrerollDisplayFrame(int64_t) override {}
    double playbackPitchInSemitones() const override { return 0; }
    void setPlaybackPitchInSemitones(double) override {}
    double pitchAdjustment() const override { return 0; }
    void setPitchAdjustment(double) override {}
    bool isPlaying() const override { return false; }
    bool isScrubbing() const override { return false; }
    void setScrubbing(bool) override {}
    bool isSeeking() const override { return false; }
    void setSeeking(bool) override {}
    bool isLooping() const override { return false; }
    bool isLoopEnabled() const override { return false; }
    void setLoopEnabled(bool) override {}
    // A value-initialised range; setLoopRange does not change it.
    PlaybackFrameRange loopRange() const override { return {}; }
    void setLoopRange(PlaybackFrameRange) override {}
    // Nonzero although the song is empty, so converting frames to seconds stays defined: 22050
    // frames at this rate are 0.5 s.
    int64_t sampleRate() const override { return 44100; }
    // Agrees with the zero times and positions below. A fake that gives the song a length should
    // override totalTime and remainingTime as well, since nothing here derives them from the frame
    // count.
    int64_t totalFrames() const override { return 0; }
    double noteEntryPlaybackVolume() const override { return 1; }
    void setNoteEntryPlaybackVolume(double) override {}
    bool isMetronomeEnabled() const override { return false; }
    int64_t currentFrame() const override { return 0; }
    int64_t cursorFrame() const override { return 0; }
    double currentTime() const override { return 0; }
    void setCurrentTime(double) override {}
    double remainingTime() const override { return 0; }
    double totalTime() const override { return 0; }
    double position() const override { return 0; }
};

// The transport role doing nothing.
class QuietPlaybackControl : public PlaybackControl {
public:
    // Does not move anything: currentFrame() still returns 0 after a seek.
    void seekToFrame(int64_t) override {}
    // Leaves isPlaying() false, so code that waits for playback to begin needs a fake overriding
    // both.
    void startFilePlaying() override {}
    void stopFilePlaying() override {}
    void startEntireFileLooping() override {}
    void startFileLoopingFromStart(bool) override {}
    void startFileLoopingInRange(PlaybackFrameRange) override {}
    // Accepts any frame, even a negative one or one past the end, so callers take their scrubbing
    // path.
    bool playheadCanScrubToFrame(int64_t) const override { return true; }
    void startFileScrubbing() override {}
    void stopFileScrubbing() override {}
    // Reports success without reading the data.
    bool loadKeldraSettingsFromJSONData(const std::vector<uint8_t>&) override { return true; }
    // An empty vector inside a filled optional: the caller sees settings of zero bytes, not the
    // absence of settings that nullopt would mean.
    std::optional<std::vector<uint8_t>> keldraSettingsJSONData() const override { return std::vector<uint8_t>{}; }
    int64_t currentFrame() const override { return 0; }
    void setCurrentFrame(int64_t) override {}
    double currentTime() const override { return 0; }
    void setCurrentTime(double) override {}
    // A value-initialised index, whatever was last set.
    OrvoBarBeatIndex barBeatIndex() const override { return {}; }
    void setBarBeatIndex(OrvoBarBeatIndex) override {}
    bool isLoopEnabled() const override { return false; }
    void setLoopEnabled(bool) override {}
    bool isAudioFreezerEnabled() const override { return false; }
    void setAudioFreezerEnabled(bool) override {}
    bool isPlaying() const override { return false; }
    bool isMetronomeEnabled() const override { return false; }
    void setMetronomeEnabled(bool) override {}
    int64_t metronomeInstrumentIdentifier() const override { return 0; }
    void setMetronomeInstrumentIdentifier(int64_t) override {}
    double noteEntryPlaybackVolume() const override { return 1; }
    void setNoteEntryPlaybackVolume(double) override {}
    double playbackVolume() const override { return 1; }
    void setPlaybackVolume(double) override {}
    double playbackSpeed() const override { return 1; }
    // Unlike the info role above, this one also has a setter for the speed; it too leaves the
    // getter at 1.
    void setPlaybackSpeed(double) override {}
    double pitchAdjustment() const override { return 0; }
    void setPitchAdjustment(double) override {}
};

} // namespace orvo::test
