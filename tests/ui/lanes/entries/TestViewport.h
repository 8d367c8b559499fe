// A song geometry for lane tests: a fixed number of frames per point, note
// rows 8 points high from `startNote` to `endNote`, shifted by a settable
// playback pitch (rounded to whole semitones as the song view does).
#pragma once

#include "ui/songview/LaneSupport.h"
#include "ui/songview/MusicViewportManager.h"

#include <algorithm>
#include <cmath>

namespace orvo::test {

class TestViewport final : public songview::MusicViewportManager {
public:
    double framesPerPoint = 100;
    double noteHeight = 8;
    int lowNote = 12;
    int highNote = 108;
    double pitchShift = 0;
    // 10,584,000 frames: four minutes at sampleRate(), or 105,840 points at the default scale.
    int64_t total = 44100 * 240;

    double height() const { return noteHeight * (highNote - lowNote); }
    // In the default rounding mode nearbyintf takes halves to the even neighbour, so a pitchShift
    // of 0.5 gives 0 and 1.5 gives 2.
    float shift(bool transposed) const { return transposed ? std::nearbyintf(float(pitchShift)) : 0.0f; }

    int64_t sampleRate() const override { return 44100; }
    double fractionalSampleFromPoint(double x) override { return std::max(0.0, x * framesPerPoint); }
    double pointFromFractionalSample(double frame) override { return frame / framesPerPoint; }
    // Rounds up where pointFromSample rounds down, and holds a negative x at frame 0. At 100
    // frames per point, x 160.5 gives frame 16050, which maps back to x 160.
    int64_t sampleFromPoint(double x) override { return std::max<int64_t>(0, int64_t(std::ceil(x * framesPerPoint))); }
    double pointFromSample(int64_t frame) override { return std::floor(double(frame) / framesPerPoint); }
    // Takes the pitch unrounded, unlike shift(): 0.4 gives 3.2 points here while the note rows do
    // not move.
    double pointFromPitchAdjustment() const override { return noteHeight * pitchShift; }
    double pointFromNote(int32_t n) const override { return pointFromNote(n, true); }
    int32_t noteFromPoint(double y) const override { return noteFromPoint(y, true); }
    double pointFromNote(int32_t n, bool t) const override {
        // With lowNote 12, note 60 lies at 8 * 48 = 384, and at 400 under a shift of 2.
        return noteHeight * (double(n) - (double(lowNote) - shift(t)));
    }
    int32_t noteFromPoint(double y, bool t) const override {
        // The row is clamped before the shift is taken off, so under a shift of 2 the results run
        // from 10 to 106. The upper bound is inclusive: a y at or beyond height() gives highNote
        // when there is no shift.
        const double row = std::clamp(std::floor(y / noteHeight), 0.0, double(highNote - lowNote));
        return int32_t(row + lowNote - shift(t));
    }
    int64_t idealSampleStep() override { return 44100; }
    uint64_t barIndexOfSample(int64_t) const override { return 0; }
    std::vector<OrvoBeatEntryPtr> visibleBeatEntriesForPixelRange(songview::PixelRange) override { return {}; }
    std::vector<OrvoBeatEntryPtr> visibleDownbeatEntriesForPixelRange(songview::PixelRange) override { return {}; }
    int64_t startFrame() const override { return 0; }
    void setStartFrame(int64_t) override {}
    int64_t currentFrame() const override { return 0; }
    void setCurrentFrame(int64_t) override {}
    int64_t totalFrames() const override { return total; }
    double zoomLevel() const override { return 1; }
    void setZoomLevel(double) override {}
    double maximumZoomLevel() const override { return 1; }
    uint8_t startNote() const override { return uint8_t(lowNote); }
    uint8_t endNote() const override { return uint8_t(highNote); }
    ui::Rect viewportRect() const override { return {}; }
    uint32_t downbeatLabelInterval() const override { return 1; }
    const ui::TextAttributes& timeTextAttributes() const override { return labelAttributes_; }
    double beatIndicatorSpacing() const override { return 0; }

private:
    // A member because timeTextAttributes() hands out a reference to it.
    ui::TextAttributes labelAttributes_;
};

} // namespace orvo::test
