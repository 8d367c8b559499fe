// MusicViewportManager: the song view's one geometry service. Every lane
// converts song frames to x and back, MIDI notes to y and back, and asks how
// densely beats and labels may be drawn through this role. The song view
// controller implements it (forwarding the arithmetic to SongViewGeometry)
// and hands itself to the lanes, which hold it weakly.
//
// Points are in the lanes' document coordinates: x grows with time from the
// song's start, y with pitch from the lowest note row. Frames are signed
// 64-bit frames of the song's own sample rate. Observable keys: "zoomLevel",
// "startFrame", "currentFrame", "framesPerPoint".
//
// Every lane item stands at pointFromSample of its location. The frame-to-x
// mapping changes with the zoom and also without it (a new width of the
// lanes moves the coarsest scale; a new song length or spectrogram), so a
// lane that places items does not cache a scale and does not wait for its
// own frame to change: it places them again whenever "framesPerPoint" is
// announced (observeViewportScale in LaneSupport.h does the observing).
//
// Threads: main thread only.
#pragma once

#include "model/OrvoUserEntry.h"
#include "platform/foundation/Observable.h"
#include "platform/ui/drawing/Drawing.h"
#include "platform/ui/drawing/Text.h"

#include <cstdint>
#include <vector>

namespace orvo::songview {

// A range of x in points, {location, length}.
struct PixelRange {
    uint64_t location = 0;
    uint64_t length = 0;
};

class MusicViewportManager : public virtual Observable {
public:
    static constexpr const char* kZoomLevelKey = "zoomLevel";
    static constexpr const char* kStartFrameKey = "startFrame";
    static constexpr const char* kCurrentFrameKey = "currentFrame";
    // fractionalSampleFromPoint(1): announced after every change of the
    // frame-to-x mapping, once the lanes' document size follows it.
    static constexpr const char* kFramesPerPointKey = "framesPerPoint";

    ~MusicViewportManager() override = default;

    // The song's sample rate (0 without playback info).
    virtual int64_t sampleRate() const = 0;
    // x · frames per point, at least 0.
    virtual double fractionalSampleFromPoint(double x) = 0;
    // frame / frames per point, fractional.
    virtual double pointFromFractionalSample(double frame) = 0;
    // ceil(x · frames per point), at least 0.
    virtual int64_t sampleFromPoint(double x) = 0;
    // floor(frame / frames per point).
    virtual double pointFromSample(int64_t frame) = 0;
    // noteHeight · the playback pitch in semitones (fractional).
    virtual double pointFromPitchAdjustment() const = 0;
    virtual double pointFromNote(int32_t note) const = 0;
    virtual int32_t noteFromPoint(double y) const = 0;
    virtual double pointFromNote(int32_t note, bool transposed) const = 0;
    virtual int32_t noteFromPoint(double y, bool transposed) const = 0;
    // The step between time labels in frames.
    virtual int64_t idealSampleStep() = 0;
    virtual uint64_t barIndexOfSample(int64_t frame) const = 0;
    // Beats to draw, downbeats thinned to the label interval.
    virtual std::vector<OrvoBeatEntryPtr> visibleBeatEntriesForPixelRange(PixelRange range) = 0;
    // Only the labelled downbeats.
    virtual std::vector<OrvoBeatEntryPtr> visibleDownbeatEntriesForPixelRange(PixelRange range) = 0;
    virtual int64_t startFrame() const = 0;
    virtual void setStartFrame(int64_t frame) = 0;
    virtual int64_t currentFrame() const = 0;
    virtual void setCurrentFrame(int64_t frame) = 0;
    virtual int64_t totalFrames() const = 0;
    // 0 … 1; setting it zooms around the playback position.
    virtual double zoomLevel() const = 0;
    virtual void setZoomLevel(double zoomLevel) = 0;
    virtual double maximumZoomLevel() const = 0;
    virtual uint8_t startNote() const = 0;
    virtual uint8_t endNote() const = 0;
    // The note lane's clip bounds (origin = scroll position); zero without one.
    virtual ui::Rect viewportRect() const = 0;
    virtual uint32_t downbeatLabelInterval() const = 0;
    virtual const ui::TextAttributes& timeTextAttributes() const = 0;
    virtual double beatIndicatorSpacing() const = 0;
};

} // namespace orvo::songview
