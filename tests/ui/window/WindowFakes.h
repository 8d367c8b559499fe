// Fakes of the roles the window's strips follow: a playback control and a
// region role with observable keys, the Alt-key status, the viewport and
// the document window role.
#pragma once

#include "playback/PlaybackControllerRoles.h"
#include "playback/PlaybackRoles.h"
#include "tests/support/PlaybackRoleStubs.h"
#include "ui/roles/WindowRoles.h"

namespace orvo::window::test {

// Setters go through setValueForKey() with a key and the field behind it, so observers of that key
// are told of the change. A new property needs its setter, its getter and a branch in
// valueForKey(), or an observer would read an empty value for it.
class FakePlaybackControl final : public orvo::test::QuietPlaybackControl {
public:
    // Not an override, unlike the other setters: starting and stopping is something a test does to
    // the fake.
    void setPlaying(bool on) { setValueForKey(kPlayingKey, playing_, on); }
    void setMetronomeEnabled(bool on) override { setValueForKey(kMetronomeEnabledKey, metronome_, on); }
    void setNoteEntryPlaybackVolume(double v) override { setValueForKey(kNoteEntryPlaybackVolumeKey, noteVolume_, v); }
    void setPlaybackVolume(double v) override { setValueForKey(kPlaybackVolumeKey, volume_, v); }
    void setAudioFreezerEnabled(bool on) override { setValueForKey(kAudioFreezerEnabledKey, freezer_, on); }
    bool isPlaying() const override { return playing_; }
    bool isMetronomeEnabled() const override { return metronome_; }
    double noteEntryPlaybackVolume() const override { return noteVolume_; }
    double playbackVolume() const override { return volume_; }
    bool isAudioFreezerEnabled() const override { return freezer_; }
    int64_t currentFrame() const override { return frame_; }
    void setCurrentFrame(int64_t f) override { setValueForKey(kCurrentFrameKey, frame_, f); }
    // Answers for the same keys the setters use, each with its field's own type. An unknown key
    // gives an empty AnyValue.
    AnyValue valueForKey(const std::string& key) const override {
        if (key == kPlayingKey) return playing_;
        if (key == kMetronomeEnabledKey) return metronome_;
        if (key == kNoteEntryPlaybackVolumeKey) return noteVolume_;
        if (key == kPlaybackVolumeKey) return volume_;
        if (key == kAudioFreezerEnabledKey) return freezer_;
        if (key == kCurrentFrameKey) return frame_;
        return {};
    }

private:
    bool playing_ = false, metronome_ = false, freezer_ = false;
    // Both volumes start at full, so the metronome can be heard until a test lowers the note
    // volume.
    double noteVolume_ = 1, volume_ = 1;
    int64_t frame_ = 0;
};

class FakeRegionInfo final : public RegionInfoManager {
public:
    // Declared here, while the other fakes take their keys from the roles. Observers match by this
    // text, so it has to be the name the bar observes.
    static constexpr const char* kHasActiveRegionKey = "hasActiveRegion";
    void setHasActiveRegion(bool on) { setValueForKey(kHasActiveRegionKey, active_, on); }
    bool hasActiveRegion() const override { return active_; }
    AnyValue valueForKey(const std::string& key) const override {
        if (key == kHasActiveRegionKey) return active_;
        return {};
    }
    // The rest of the role does nothing or returns an empty value. The flag stands alone:
    // activeRegion() is null even while hasActiveRegion() is true.
    void beginLiveResizeWithRegionEntry(const OrvoRegionEntryPtr&) override {}
    void updateLiveResizeWithRange(PlaybackFrameRange) override {}
    void endLiveResizeWithNewEntry(const OrvoRegionEntryPtr&) override {}
    PlaybackFrameRange activeRegionLoopRange() const override { return {}; }
    OrvoRegionEntryPtr activeRegion() const override { return nullptr; }
    void setActiveRegion(OrvoRegionEntryPtr) override {}
    OrvoRegionEntryPtr nextActiveRegion() const override { return nullptr; }

private:
    bool active_ = false;
};

class FakeControlStatus final : public OrvoControlStatus {
public:
    // Stands in for pressing and releasing Alt; the role itself offers just the getter.
    void setDisplayAlternateControls(bool on) { setValueForKey(kDisplayAlternateControlsKey, alternate_, on); }
    bool displayAlternateControls() const override { return alternate_; }
    AnyValue valueForKey(const std::string& key) const override {
        if (key == kDisplayAlternateControlsKey) return alternate_;
        return {};
    }

private:
    bool alternate_ = false;
};

// The document: viewport and window roles at once.
class FakeDocument final : public OrvoViewportControl, public OrvoDocumentWindowControl {
public:
    // One object plays both roles, so a test passes the same pointer to setViewportControl() and
    // setDocumentWindowControl().
    double zoomLevel() const override { return zoom_; }
    void setZoomLevel(double v) override { setValueForKey(kZoomLevelKey, zoom_, v); }
    double intensity() const override { return intensity_; }
    void setIntensity(double v) override { setValueForKey(kIntensityKey, intensity_, v); }
    bool effectsVisible() const override { return effects_; }
    // The key is named through OrvoViewportControl both here and in valueForKey(); the two have to
    // agree, or a change would be announced under a key that reads back empty.
    void setEffectsVisible(bool on) { setValueForKey(OrvoViewportControl::kEffectsVisibleKey, effects_, on); }
    AnyValue valueForKey(const std::string& key) const override {
        if (key == kZoomLevelKey) return zoom_;
        if (key == kIntensityKey) return intensity_;
        if (key == OrvoViewportControl::kEffectsVisibleKey) return effects_;
        return {};
    }

private:
    // Different starting values, so a test can tell from a slider's number which of the two it
    // shows.
    double zoom_ = 0.25, intensity_ = 0.75;
    bool effects_ = false;
};

} // namespace orvo::window::test

namespace orvo::window::test {
// Only the enabled flag can be changed and observed. The cursor's frame is fixed at 0, so nothing
// here can test its movement.
class FakeCursor final : public TranscriptionCursorInfo {
public:
    void setEnabled(bool on) { setValueForKey(kTranscriptionCursorEnabledKey, enabled_, on); }
    bool isTranscriptionCursorEnabled() const override { return enabled_; }
    int64_t transcriptionCursorFrame() const override { return 0; }
    AnyValue valueForKey(const std::string& key) const override {
        if (key == kTranscriptionCursorEnabledKey) return enabled_;
        return {};
    }

private:
    // Off at first, the same as the bar shows with no cursor bound, so a test has to enable it to
    // see a difference.
    bool enabled_ = false;
};
} // namespace orvo::window::test
