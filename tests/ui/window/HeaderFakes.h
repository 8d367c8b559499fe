// Fakes for the song header: playback info with an observable tempo, key
// info with an observable transposed tonic chord, and an analysis
// controller with a settable progress.
#pragma once

#include "model/VChord.h"
#include "playback/PlaybackControllerRoles.h"
#include "playback/PlaybackRoles.h"
#include "ui/window/WindowRoles.h"

namespace orvo::window::test {

class FakePlaybackInfo final : public PlaybackInfoManager {
public:
    void setPlaybackTempo(double t) { setValueForKey(kPlaybackTempoKey, tempo_, t); }
    double playbackTempo() const override { return tempo_; }
    AnyValue valueForKey(const std::string& key) const override {
        if (key == kPlaybackTempoKey) return tempo_;
        if (key == kCurrentFrameKey) return frame_;
        return {};
    }
    double playbackSpeed() const override { return 1; }
    double playbackVolume() const override { return 1; }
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
    PlaybackFrameRange loopRange() const override { return {}; }
    void setLoopRange(PlaybackFrameRange) override {}
    int64_t sampleRate() const override { return 44100; }
    int64_t totalFrames() const override { return 0; }
    double noteEntryPlaybackVolume() const override { return 1; }
    void setNoteEntryPlaybackVolume(double) override {}
    bool isMetronomeEnabled() const override { return false; }
    int64_t currentFrame() const override { return frame_; }
    void setCurrentFrame(int64_t f) { setValueForKey(kCurrentFrameKey, frame_, f); }
    int64_t cursorFrame() const override { return 0; }
    double currentTime() const override { return 0; }
    void setCurrentTime(double) override {}
    double remainingTime() const override { return 0; }
    double totalTime() const override { return 0; }
    double position() const override { return 0; }

private:
    double tempo_ = 0;
    int64_t frame_ = 0;
};

class FakeKeyInfo final : public OrvoKeyInfo {
public:
    static constexpr const char* kChordKey = "transposedSongKeyTonicChord";
    void setChord(VChordPtr chord) {
        willChangeValueForKey(kChordKey);
        chord_ = std::move(chord);
        didChangeValueForKey(kChordKey);
    }
    VChordPtr transposedSongKeyTonicChord() const override { return chord_; }
    VChordPtr songKeyTonicChord() const override { return chord_; }
    VKeyPtr transposedSongKey() const override { return nullptr; }
    VKeyPtr songKey() const override { return nullptr; }
    AnyValue valueForKey(const std::string& key) const override {
        if (key == kChordKey && chord_) return AnyValue(chord_);
        return {};
    }

private:
    VChordPtr chord_;
};

class FakeAnalysis final : public OrvoMusicInformationRetrievalController {
public:
    double fraction = 0;
    double progress() const override { return fraction; }
};

} // namespace orvo::window::test
