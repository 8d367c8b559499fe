// Fakes for the song view's lanes: observable playback info, playback
// control and transcription cursor, a scrubbing delegate that records, a
// viewport with a fixed scale, the geometry behind the viewport role, and a
// waveform cache file written straight from values.
#pragma once

#include "analysis/Waveform.h"
#include "playback/PlaybackRoles.h"
#include "tests/support/PlaybackRoleStubs.h"
#include "tests/ui/songview/SongViewFakes.h"
#include "ui/songview/MusicViewportManager.h"
#include "ui/songview/PlayheadScrubbingDelegate.h"
#include "ui/songview/SongViewGeometry.h"

#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo::songview::test {

// Playback info whose frame and states announce their changes.
class ObservablePlaybackInfo final : public orvo::test::QuietPlaybackInfo {
public:
    // Rate and length are plain members: tests assign them directly, and no observer hears of it.
    int64_t rate = 44100;
    int64_t frames = 0;

    // The setters go through setValueForKey, which stores the value and tells observers. Writing
    // frame_ directly would leave a lane under test unaware of the move.
    void setFrame(int64_t f) { setValueForKey(kCurrentFrameKey, frame_, f); }
    void setPlaying(bool on) { setValueForKey(kPlayingKey, playing_, on); }
    void setLooping(bool on) { setValueForKey(kLoopingKey, looping_, on); }

    // Only the four keys that can change with an announcement are answered. Another key, such as
    // one for the rate, gets an empty value.
    AnyValue valueForKey(const std::string& key) const override {
        if (key == kCurrentFrameKey) return frame_;
        if (key == kScrubbingKey) return scrubbing_;
        if (key == kPlayingKey) return playing_;
        if (key == kLoopingKey) return looping_;
        return {};
    }

    bool isPlaying() const override { return playing_; }
    bool isScrubbing() const override { return scrubbing_; }
    // Scrubbing is announced like the other states, so RecordingScrubDelegate can start it here
    // and the observers follow.
    void setScrubbing(bool on) override { setValueForKey(kScrubbingKey, scrubbing_, on); }
    bool isLooping() const override { return looping_; }
    // Looping and loop enabled share one flag, so a test cannot set them apart. The cursor frame
    // likewise follows the current frame.
    bool isLoopEnabled() const override { return looping_; }
    int64_t sampleRate() const override { return rate; }
    int64_t totalFrames() const override { return frames; }
    int64_t currentFrame() const override { return frame_; }
    int64_t cursorFrame() const override { return frame_; }

private:
    int64_t frame_ = 0;
    bool playing_ = false, looping_ = false, scrubbing_ = false;
};


// Records seeks.
class FakePlaybackControl final : public orvo::test::QuietPlaybackControl {
public:
    // Both ways of moving the playhead append here in call order, so a test sees where playback
    // was sent but not through which method.
    std::vector<int64_t> seeks;

    void seekToFrame(int64_t frame) override { seeks.push_back(frame); }
    // The last frame asked for counts as reached at once; before the first seek it is 0.
    int64_t currentFrame() const override { return seeks.empty() ? 0 : seeks.back(); }
    void setCurrentFrame(int64_t frame) override { seeks.push_back(frame); }
};

// A cursor whose enabled flag and frame can be observed separately. It starts disabled at frame 0,
// and moving the frame does not enable it.
class FakeCursorInfo final : public TranscriptionCursorInfo {
public:
    void setEnabled(bool on) { setValueForKey(kTranscriptionCursorEnabledKey, enabled_, on); }
    void setFrame(int64_t f) { setValueForKey(kTranscriptionCursorFrameKey, frame_, f); }
    bool isTranscriptionCursorEnabled() const override { return enabled_; }
    int64_t transcriptionCursorFrame() const override { return frame_; }
    AnyValue valueForKey(const std::string& key) const override {
        if (key == kTranscriptionCursorEnabledKey) return enabled_;
        if (key == kTranscriptionCursorFrameKey) return frame_;
        return {};
    }

private:
    bool enabled_ = false;
    int64_t frame_ = 0;
};

// Records the messages; `canScrub` decides; `engine`, when set, starts
// scrubbing once asked to begin (as the window does through the engine).
class RecordingScrubDelegate final : public PlayheadScrubbingDelegate {
public:
    std::function<bool(int64_t)> canScrub = [](int64_t) { return true; };
    // While this is null, begins are only counted and scrubbing never starts, as when a request is
    // not granted.
    std::shared_ptr<ObservablePlaybackInfo> engine;
    int begins = 0, scrubs = 0;
    std::vector<int64_t> ends;
    // The number of the begin message from which the engine responds. With 3, the first two are
    // counted without effect and the third sets scrubbing.
    int beginsBeforeEngineScrubs = 1;

    bool playheadCanScrubToFrame(int64_t frame) override { return canScrub(frame); }
    void playheadDidBeginScrubbing() override {
        // The count goes up before the comparison, so the default of 1 lets the very first begin
        // start the scrubbing.
        ++begins;
        if (engine && begins >= beginsBeforeEngineScrubs) engine->setScrubbing(true);
    }
    void playheadDidScrub() override { ++scrubs; }
    void playheadDidEndScrubbing(int64_t frame) override { ends.push_back(frame); }
};

// A viewport at a fixed number of frames per point, with a given label step
// and beats.
class FakeViewport final : public MusicViewportManager {
public:
    // At 44,100 Hz this makes 100 points a second, and the default step of 4410 frames is 10
    // points, so expected positions are round numbers.
    double framesPerPoint = 441;
    int64_t step = 4410;
    int64_t rate = 44100;
    std::vector<OrvoBeatEntryPtr> beats;
    // Holds the ranges asked for, from beat and downbeat queries alike, so a test can check what a
    // lane requested as well as what it drew.
    std::vector<PixelRange> beatQueries;

    void addBeat(int64_t location, bool downbeat) {
        // Beats are numbered from 1 in the order they are added. They are not sorted by location,
        // and queries return them in that same order.
        auto beat = std::make_shared<OrvoBeatEntry>(beats.size() + 1);
        beat->setLocation(location);
        beat->setDownbeat(downbeat);
        beats.push_back(beat);
    }

    int64_t sampleRate() const override { return rate; }
    double fractionalSampleFromPoint(double x) override { return std::max(0.0, x * framesPerPoint); }
    // Unlike the way back, this has no lower limit: a negative frame gives a negative point.
    double pointFromFractionalSample(double frame) override { return frame / framesPerPoint; }
    // Rounding up pairs with the floor in pointFromSample, so a whole point leads back to itself.
    // At 100.5 frames a point, x 1 gives frame 101, which floors to 1; frame 100 would floor to 0.
    int64_t sampleFromPoint(double x) override { return std::max<int64_t>(0, int64_t(std::ceil(x * framesPerPoint))); }
    double pointFromSample(int64_t frame) override { return std::floor(double(frame) / framesPerPoint); }
    double pointFromPitchAdjustment() const override { return 0; }
    double pointFromNote(int32_t) const override { return 0; }
    int32_t noteFromPoint(double) const override { return 0; }
    double pointFromNote(int32_t, bool) const override { return 0; }
    int32_t noteFromPoint(double, bool) const override { return 0; }
    int64_t idealSampleStep() override { return step; }
    // Counts the downbeats at or before the frame, less one. With downbeats at 0 and 44,100, frame
    // 44,099 is in bar 0 and frame 44,100 in bar 1.
    uint64_t barIndexOfSample(int64_t frame) const override {
        uint64_t bar = 0;
        for (const auto& b : beats)
            if (b->isDownbeat() && b->location() <= frame) ++bar;
        // A frame before the first downbeat also gives 0; subtracting from an unsigned 0 would
        // wrap to a huge index.
        return bar == 0 ? 0 : bar - 1;
    }
    std::vector<OrvoBeatEntryPtr> visibleBeatEntriesForPixelRange(PixelRange range) override {
        return inRange(range, false);
    }
    std::vector<OrvoBeatEntryPtr> visibleDownbeatEntriesForPixelRange(PixelRange range) override {
        return inRange(range, true);
    }
    int64_t startFrame() const override { return 0; }
    // Scrolling, moving the playhead and zooming are ignored here, so the scale changes only when
    // a test sets framesPerPoint.
    void setStartFrame(int64_t) override {}
    int64_t currentFrame() const override { return 0; }
    void setCurrentFrame(int64_t) override {}
    int64_t totalFrames() const override { return 0; }
    double zoomLevel() const override { return 1; }
    void setZoomLevel(double) override {}
    double maximumZoomLevel() const override { return 1; }
    uint8_t startNote() const override { return 0; }
    uint8_t endNote() const override { return 0; }
    ui::Rect viewportRect() const override { return {}; }
    uint32_t downbeatLabelInterval() const override { return 1; }
    const ui::TextAttributes& timeTextAttributes() const override { return songview::timeTextAttributes(); }
    double beatIndicatorSpacing() const override { return 0; }

private:
    std::vector<OrvoBeatEntryPtr> inRange(PixelRange range, bool downbeatsOnly) {
        // The range is noted before filtering, so a query that finds no beats is still recorded.
        beatQueries.push_back(range);
        std::vector<OrvoBeatEntryPtr> out;
        for (const auto& b : beats) {
            const double x = double(b->location()) / framesPerPoint;
            // Both ends are included, and the exact position is compared, not the floored one. A
            // beat at frame 44,100 lies at x 100, so it is found by the range from 0 to 100 and
            // again by one starting at 100.
            if (x >= double(range.location) && x <= double(range.location + range.length) &&
                (!downbeatsOnly || b->isDownbeat()))
                out.push_back(b);
        }
        return out;
    }
};


// A complete waveform cache file of `values` in `dir`, opened as a Waveform.
inline std::shared_ptr<analysis::Waveform> waveformWithValues(const QTemporaryDir& dir, const std::vector<float>& values,
                                                              int64_t rate = 44100) {
    // The name is fixed, so a second call with the same directory overwrites the first file. The
    // directory deletes its contents when destroyed, so it should outlive the use of the file.
    const std::string path = dir.filePath("song.waveform").toStdString();
    {
        // The stream lives in its own block so that it is closed, and its data flushed, before the
        // Waveform opens the file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // The sizes are copied into 64-bit variables because the header writes exactly 8 bytes
        // from each address. The header is 28 bytes: 4 for the magic, then 8 each for count,
        // frames per sample and rate.
        const uint64_t count = values.size(), framesPerSample = analysis::kWaveformFramesPerSample;
        out.write(analysis::kWaveformMagic, 4);
        out.write(reinterpret_cast<const char*>(&count), 8);
        out.write(reinterpret_cast<const char*>(&framesPerSample), 8);
        out.write(reinterpret_cast<const char*>(&rate), 8);
        out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
        // One zero byte follows the values, so a file of 3 floats has 28 + 12 + 1 = 41 bytes.
        out.put(0);
    }
    // The song path names a file this helper never creates, so the values have to come from the
    // cache file just written.
    return analysis::Waveform::initWithFileURL(dir.filePath("missing-song.wav").toStdString(), path,
                                               &droppingExecutor());
}

} // namespace orvo::songview::test
