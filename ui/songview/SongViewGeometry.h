// SongViewGeometry: the arithmetic behind MusicViewportManager, without
// widgets or GL. The song view controller owns one, feeds it through
// accessors and forwards the role's operations to it; it applies the content
// size that recalculateViewBounds computes (constraints, synchroniser,
// redisplay) itself.
//
// Lanes call the conversions thousands of times a frame, so the spectrogram
// and the playback info are cached pointers: the controller calls
// refreshDocumentObjects() when the document's spectrogram or playback info
// changes. Storage, beat locator and the note lane's geometry are read
// through their accessors when needed.
//
// Without a spectrogram every conversion answers 0, startNote/endNote 0 and
// recalculateViewBounds nothing; without playback info totalFrames and
// sampleRate are 0 and the note conversions use no pitch shift.
//
// Threads: main thread only.
#pragma once

#include "analysis/Spectrogram.h"
#include "model/OrvoBeatLocator.h"
#include "model/OrvoNoteEntryStorage.h"
#include "playback/PlaybackRoles.h"
#include "ui/songview/MusicViewportManager.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo::songview {

// The style of time and bar labels: "HelveticaNeue" 10 pt, black at 0.85, a
// white shadow of blur 1 at (0, −1). Built once per process.
const ui::TextAttributes& timeTextAttributes();
// Black at 0.85.
ui::Color timeIndicatorTextColor();

struct SongViewGeometrySources {
    std::function<std::shared_ptr<analysis::Spectrogram>()> spectrogram;
    std::function<std::shared_ptr<PlaybackInfoManager>()> playbackInfoManager;
    std::function<std::shared_ptr<OrvoNoteEntryStorage>()> noteEntryStorage;
    std::function<std::shared_ptr<const OrvoBeatLocator>()> beatLocator;
    // Width of the note lane's scroll view frame (W of the maximum zoom).
    std::function<double()> noteLaneScrollViewWidth;
    // Bounds of the note lane's clip view, when there is one.
    std::function<std::optional<ui::Rect>()> noteLaneClipBounds;
    // Width of the controller's own view frame (the least content width).
    std::function<double()> viewWidth;
    // Width of a bar label's text in timeTextAttributes (tests may replace it).
    std::function<double(const std::string&)> labelTextWidth;
};

struct ContentSize {
    double width = 0;
    double height = 0;
};

class SongViewGeometry {
public:
    static constexpr double kInitialZoomLevel = 0.4;

    explicit SongViewGeometry(SongViewGeometrySources sources);

    // Re-reads the cached spectrogram and playback info.
    void refreshDocumentObjects();
    const std::shared_ptr<analysis::Spectrogram>& spectrogram() const { return spectrogram_; }
    const std::shared_ptr<PlaybackInfoManager>& playbackInfoManager() const { return playbackInfo_; }

    // ---- Frames and points ----
    double fractionalSampleFromPoint(double x) const;
    double pointFromFractionalSample(double frame);
    int64_t sampleFromPoint(double x) const;
    double pointFromSample(int64_t frame);

    // ---- Notes and points ----
    double pointFromPitchAdjustment() const;
    double pointFromNote(int32_t note, bool transposed = true) const;
    int32_t noteFromPoint(double y, bool transposed = true) const;
    uint8_t startNote() const { return spectrogram_ ? spectrogram_->startNote() : 0; }
    uint8_t endNote() const { return spectrogram_ ? spectrogram_->endNote() : 0; }

    // ---- Zoom and content ----
    double zoomLevel() const { return zoomLevel_; }
    // Stores the zoom (the controller does the zooming around the playhead).
    void setZoomLevel(double zoomLevel) { zoomLevel_ = zoomLevel; }
    double maximumZoomLevel() const { return maximumZoomLevel_; }
    // _zoomForZoomLevel:maxZoom: at the current maximum zoom.
    double zoomForZoomLevel(double zoomLevel) const;
    void updateMaximumZoomLevel();
    // The content size (X, H) after updating the maximum zoom; nothing
    // without a spectrogram.
    std::optional<ContentSize> recalculateViewBounds();

    // ---- Playback info ----
    int64_t sampleRate() const { return playbackInfo_ ? playbackInfo_->sampleRate() : 0; }
    int64_t totalFrames() const { return playbackInfo_ ? playbackInfo_->totalFrames() : 0; }
    int64_t startFrame() const { return startFrame_; }
    void setStartFrame(int64_t frame) { startFrame_ = frame; }
    int64_t currentFrame() const { return currentFrame_; }
    void setCurrentFrame(int64_t frame) { currentFrame_ = frame; }
    ui::Rect viewportRect() const;

    // ---- Labels and beats ----
    int64_t idealSampleStep();
    uint64_t barIndexOfSample(int64_t frame) const;
    void updateBeatDrawingInfo();
    std::vector<OrvoBeatEntryPtr> beatEntriesInPixelRange(PixelRange range);
    std::vector<OrvoBeatEntryPtr> visibleBeatEntriesForPixelRange(PixelRange range, bool downbeatsOnly);
    std::vector<OrvoBeatEntryPtr> visibleBeatEntriesForPixelRange(PixelRange range) {
        return visibleBeatEntriesForPixelRange(range, false);
    }
    std::vector<OrvoBeatEntryPtr> visibleDownbeatEntriesForPixelRange(PixelRange range) {
        return visibleBeatEntriesForPixelRange(range, true);
    }
    double beatIndicatorSpacing() const { return beatIndicatorSpacing_; }
    uint32_t downbeatLabelInterval() const { return downbeatLabelInterval_; }
    bool includeBarBeats() const { return includeBarBeats_; }
    const OrvoTimeSignatureEntryPtr& lastKnownTimeSignature() const { return lastKnownTimeSignature_; }

private:
    double pitchShift(bool transposed) const;
    std::shared_ptr<OrvoNoteEntryStorage> storage() const;

    SongViewGeometrySources sources_;
    std::shared_ptr<analysis::Spectrogram> spectrogram_;
    std::shared_ptr<PlaybackInfoManager> playbackInfo_;

    double zoomLevel_ = kInitialZoomLevel;
    double maximumZoomLevel_ = 0;
    double beatIndicatorSpacing_ = 0;
    uint32_t downbeatLabelInterval_ = 0;
    bool includeBarBeats_ = false;
    OrvoTimeSignatureEntryPtr lastKnownTimeSignature_;
    int64_t startFrame_ = 0;
    int64_t currentFrame_ = 0;
};

} // namespace orvo::songview
