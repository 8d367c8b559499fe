// Fakes for the song header: playback info with an observable tempo, key
// info with an observable transposed tonic chord, and an analysis
// controller with a settable progress.
#pragma once

#include "model/VChord.h"
#include "playback/PlaybackControllerRoles.h"
#include "playback/PlaybackRoles.h"
#include "tests/support/PlaybackRoleStubs.h"
#include "ui/roles/WindowRoles.h"

namespace orvo::window::test {

// Overrides only the tempo and the current frame; the rest of the role comes from the quiet stub.
class FakePlaybackInfo final : public orvo::test::QuietPlaybackInfo {
public:
    // Stores the tempo and announces it under its key, which is how a bound header learns of it.
    void setPlaybackTempo(double t) { setValueForKey(kPlaybackTempoKey, tempo_, t); }
    double playbackTempo() const override { return tempo_; }
    AnyValue valueForKey(const std::string& key) const override {
        if (key == kPlaybackTempoKey) return tempo_;
        if (key == kCurrentFrameKey) return frame_;
        return {};
    }
    int64_t currentFrame() const override { return frame_; }
    void setCurrentFrame(int64_t f) { setValueForKey(kCurrentFrameKey, frame_, f); }

private:
    double tempo_ = 0;
    int64_t frame_ = 0;
};

class FakeKeyInfo final : public OrvoKeyInfo {
public:
    static constexpr const char* kChordKey = "transposedSongKeyTonicChord";
    // A null chord is accepted and announced like any other, so a test can take the key away
    // again.
    void setChord(VChordPtr chord) {
        willChangeValueForKey(kChordKey);
        chord_ = std::move(chord);
        didChangeValueForKey(kChordKey);
    }
    VChordPtr transposedSongKeyTonicChord() const override { return chord_; }
    // Both chord getters return the same chord, as if the song were not transposed.
    VChordPtr songKeyTonicChord() const override { return chord_; }
    VKeyPtr transposedSongKey() const override { return nullptr; }
    VKeyPtr songKey() const override { return nullptr; }
    AnyValue valueForKey(const std::string& key) const override {
        // Without a chord the result is an empty value rather than one that holds a null pointer.
        if (key == kChordKey && chord_) return AnyValue(chord_);
        return {};
    }

private:
    VChordPtr chord_;
};

class FakeAnalysis final : public AnalysisProgressSource {
public:
    // A plain field: setting it notifies nobody, and the new value is seen at the next call to
    // progress().
    double fraction = 0;
    double progress() const override { return fraction; }
};

} // namespace orvo::window::test
