/*
 * Maps song frames and notes to lane points and back at the current zoom, and decides which time
 * labels and beats have room to be drawn. The conversions combine the cached spectrogram with two
 * shared numbers, the zoom level and the maximum zoom, the latter derived from the song length and
 * the note lane's width. Beat drawing builds on them: a bar is measured in points, the result is
 * kept as a spacing, a label interval and a flag, and these then filter the beats of a pixel
 * range. Those kept values go stale after a document, width or zoom change until their update
 * methods run again.
 */
#include "ui/songview/SongViewGeometry.h"

#include "platform/ui/drawing/Text.h"
#include "ui/songview/SpectrogramGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvo::songview {

namespace {
// The largest frame count a time-label candidate may have before the search
// stops at it.
constexpr int64_t kLargestLabelStep = 2147483646;
constexpr double kLeastLabelSpacing = 10; // points
constexpr double kLeastBarBeatSpacing = 6; // points: beats inside a bar are drawn beyond it
constexpr double kLabelPadding = 4;        // points around a bar label

// A negative frame is raised to 0 before the cast, which would otherwise turn it into a huge
// unsigned position. Without a locator the answer is bar 0.
uint64_t barIndexWithLocator(const OrvoBeatLocator* locator, int64_t frame) {
    return locator ? locator->barIndexOfSample(uint64_t(std::max<int64_t>(frame, 0))) : 0;
}
} // namespace

ui::Color timeIndicatorTextColor() { return ui::Color::black(0.85); }

const ui::TextAttributes& timeTextAttributes() {
    static const ui::TextAttributes attributes = [] {
        ui::TextAttributes a;
        a.font = ui::fontWithName("HelveticaNeue", 10).value_or(ui::systemFontOfSize(10));
        a.color = timeIndicatorTextColor();
        a.shadow = ui::TextShadow{ui::Size{0, -1}, 1, ui::Color::white(1)};
        return a;
    }();
    return attributes;
}

SongViewGeometry::SongViewGeometry(SongViewGeometrySources sources) : sources_(std::move(sources)) {
    // updateBeatDrawingInfo calls this accessor without testing it, so it must be filled here. The
    // other accessors may stay empty and are tested where they are used.
    if (!sources_.labelTextWidth)
        sources_.labelTextWidth = [](const std::string& text) { return ui::sizeOfText(text, timeTextAttributes()).width; };
    refreshDocumentObjects();
}

// Swaps the cached pointers only. The maximum zoom still belongs to the previous objects until
// updateMaximumZoomLevel or recalculateViewBounds runs.
void SongViewGeometry::refreshDocumentObjects() {
    spectrogram_ = sources_.spectrogram ? sources_.spectrogram() : nullptr;
    playbackInfo_ = sources_.playbackInfoManager ? sources_.playbackInfoManager() : nullptr;
}

std::shared_ptr<OrvoNoteEntryStorage> SongViewGeometry::storage() const {
    return sources_.noteEntryStorage ? sources_.noteEntryStorage() : nullptr;
}

// ---- Frames and points ----

double SongViewGeometry::fractionalSampleFromPoint(double x) const {
    if (!spectrogram_) return 0;
    const double frame = songview::fractionalSampleFromPoint(*spectrogram_, x, maximumZoomLevel_, zoomLevel_);
    return frame > 0 ? frame : 0; // negative (and not a number) → 0
}

double SongViewGeometry::pointFromFractionalSample(double frame) {
    if (!spectrogram_) return 0;
    // A maximum zoom of 0 means it was never computed. updateMaximumZoomLevel leaves at least 1,
    // so this happens once at most; it is also why the method is not const.
    if (maximumZoomLevel_ == 0) updateMaximumZoomLevel();
    return songview::pointFromFractionalSample(*spectrogram_, frame, maximumZoomLevel_, zoomLevel_);
}

int64_t SongViewGeometry::sampleFromPoint(double x) const {
    if (!spectrogram_) return 0;
    return std::max<int64_t>(0, songview::sampleFromPoint(*spectrogram_, x, maximumZoomLevel_, zoomLevel_));
}

double SongViewGeometry::pointFromSample(int64_t frame) {
    if (!spectrogram_) return 0;
    if (maximumZoomLevel_ == 0) updateMaximumZoomLevel();
    // Rounded down to a whole point, so distances between two results, such as the bar width in
    // updateBeatDrawingInfo, are whole numbers too.
    return std::floor(songview::pointFromSample(*spectrogram_, frame, maximumZoomLevel_, zoomLevel_));
}

// ---- Notes and points ----

double SongViewGeometry::pitchShift(bool transposed) const {
    return transposed && playbackInfo_ ? playbackInfo_->playbackPitchInSemitones() : 0.0;
}

double SongViewGeometry::pointFromPitchAdjustment() const {
    if (!spectrogram_) return 0;
    return kNoteHeight * pitchShift(true);
}

double SongViewGeometry::pointFromNote(int32_t note, bool transposed) const {
    if (!spectrogram_) return 0;
    return songview::pointFromNote(*spectrogram_, note, pitchShift(transposed));
}

int32_t SongViewGeometry::noteFromPoint(double y, bool transposed) const {
    if (!spectrogram_) return 0;
    return songview::noteFromPoint(*spectrogram_, y, pitchShift(transposed));
}

// ---- Zoom and content ----

double SongViewGeometry::zoomForZoomLevel(double zoomLevel) const {
    return songview::zoomForZoomLevel(zoomLevel, maximumZoomLevel_);
}

// The maximum zoom is how many times the song, at one skip length of frames per point, fills the
// note lane. With a skip of 500 and a width of 1000, a song of 5,000,000 frames gives 10. A
// shorter song, a zero width or no spectrogram gives 1.
void SongViewGeometry::updateMaximumZoomLevel() {
    const double width = sources_.noteLaneScrollViewWidth ? sources_.noteLaneScrollViewWidth() : 0;
    const double skip = spectrogram_ ? double(spectrogram_->skipLength()) : 0;
    const double span = skip * width;
    maximumZoomLevel_ = span > 0 ? std::max(1.0, double(totalFrames()) / span) : 1.0;
}

std::optional<ContentSize> SongViewGeometry::recalculateViewBounds() {
    if (!spectrogram_) return std::nullopt;
    ContentSize size;
    size.height = kNoteHeight * double(spectrogram_->endNote() - spectrogram_->startNote());
    // Must come before the width: pointFromSample refreshes the maximum zoom only when it is 0 and
    // would otherwise use the old one.
    updateMaximumZoomLevel();
    size.width = pointFromSample(totalFrames());
    const double viewWidth = sources_.viewWidth ? sources_.viewWidth() : 0;
    if (viewWidth > size.width) size.width = viewWidth;
    return size;
}

ui::Rect SongViewGeometry::viewportRect() const {
    auto bounds = sources_.noteLaneClipBounds ? sources_.noteLaneClipBounds() : std::nullopt;
    return bounds.value_or(ui::Rect{});
}

// ---- Labels and beats ----

int64_t SongViewGeometry::idealSampleStep() {
    // Tries steps of 0.1, 1, 2, 6 and 12 seconds and takes the first that is at least 10 points
    // wide. At a rate of 44100 the candidates are 4410, 44100, 88200, 264600 and 529200 frames.
    // Without playback info the rate is 0 and so is the step, which a caller must not advance by
    // in a loop.
    const int64_t rate = sampleRate();
    for (const int64_t step : {rate / 10, rate, 2 * rate, 6 * rate, 12 * rate}) {
        if (step > kLargestLabelStep) return step;
        if (pointFromSample(step) >= kLeastLabelSpacing) return step;
    }
    // Nothing was wide enough, so the longest step is used even though its labels sit closer than
    // 10 points.
    return 12 * rate;
}

uint64_t SongViewGeometry::barIndexOfSample(int64_t frame) const {
    auto locator = sources_.beatLocator ? sources_.beatLocator() : nullptr;
    return barIndexWithLocator(locator.get(), frame);
}

// Measures the first bar and derives from it how densely beats and bar labels are drawn. Every
// early return leaves the previous results in place, so an interval of 0 means that no measurement
// has succeeded yet.
void SongViewGeometry::updateBeatDrawingInfo() {
    auto notes = storage();
    if (!notes) return;
    // A: first downbeat; C: first other beat after it; D: second downbeat.
    double first = -1, beat = -1, second = -1;
    for (const auto& entry : notes->beatEntriesFilteredByTimeSignature()) {
        if (entry->isDownbeat()) {
            if (first < 0) {
                first = pointFromSample(entry->location());
                continue;
            }
            second = pointFromSample(entry->location());
            // No other beat lies between the two downbeats, so the beat spacing becomes the whole
            // bar.
            if (beat < 0) beat = second;
            break;
        }
        if (first >= 0 && beat < 0) beat = pointFromSample(entry->location());
    }
    // Two downbeats on the same point would give a bar width of 0, and no interval could then make
    // room for a label.
    if (first < 0 || beat < 0 || second < 0 || first == second) return;

    beatIndicatorSpacing_ = beat - first;
    includeBarBeats_ = beatIndicatorSpacing_ > kLeastBarBeatSpacing;

    const auto signatures = notes->timeSignatureEntries();
    uint64_t numerator = signatures.empty() ? 0 : signatures.front()->numerator();
    if (numerator == 0) numerator = 4;
    char label[32];
    // Estimates a high bar number to measure the label with: 400 beats with a numerator of 4 give
    // 400 / 4 + 4 = 104. The numerator was replaced by 4 when missing or 0, which also keeps this
    // division valid.
    std::snprintf(label, sizeof label, "%lu", static_cast<unsigned long>(notes->beatEntries().size() / numerator + numerator));
    const double labelWidth = sources_.labelTextWidth(label) + kLabelPadding;

    // For example, with bars 10 points wide and a label of 26 points including padding, the
    // interval doubles from 1 to 2 (20 points, too narrow) and then to 4 (40 points, enough).
    const double barWidth = second - first;
    uint32_t interval = 1;
    // The bar width is a whole number of points ≥ 1, so this ends; the
    // guard keeps the interval from wrapping all the same.
    while (labelWidth > double(interval) * barWidth && interval < (1u << 31)) {
        interval *= 2;
        includeBarBeats_ = false;
    }
    downbeatLabelInterval_ = interval;
    // Without beats inside the bars, the spacing is the distance between labelled downbeats, 40
    // points in the example above.
    if (!includeBarBeats_) beatIndicatorSpacing_ = barWidth * interval;
}

std::vector<OrvoBeatEntryPtr> SongViewGeometry::beatEntriesInPixelRange(PixelRange range) {
    auto notes = storage();
    if (!notes) return {};
    const auto signatures = notes->timeSignatureEntries();
    if (signatures.empty()) return {};
    // Only a different first time signature triggers a new measurement here. After a zoom change
    // updateBeatDrawingInfo has to be called separately.
    if (signatures.front() != lastKnownTimeSignature_) {
        updateBeatDrawingInfo();
        // Returns before the signature is remembered, so the next call tries the measurement
        // again.
        if (downbeatLabelInterval_ == 0) return {};
        lastKnownTimeSignature_ = signatures.front();
    }
    const int64_t from = sampleFromPoint(double(range.location));
    const int64_t to = sampleFromPoint(double(range.location) + double(range.length));
    // The storage takes a start and a length, not an end. Both ends were clamped to 0, so a range
    // that begins left of the song starts at its first frame.
    return notes->beatEntriesFilteredByTimeSignatureInRange({uint64_t(from), uint64_t(to - from)});
}

std::vector<OrvoBeatEntryPtr> SongViewGeometry::visibleBeatEntriesForPixelRange(PixelRange range, bool downbeatsOnly) {
    // Has to run before the interval is tested, because it may make the first measurement that
    // sets it.
    auto beats = beatEntriesInPixelRange(range);
    if (downbeatLabelInterval_ == 0) return {};
    const auto locator = sources_.beatLocator ? sources_.beatLocator() : nullptr;
    std::vector<OrvoBeatEntryPtr> visible;
    for (auto& entry : beats) {
        if (entry->isDownbeat()) {
            // Counts bars from 1, so an interval of 4 keeps the bars with index 3, 7 and 11. Beats
            // inside a bar pass only at interval 1, since any doubling clears includeBarBeats_.
            if ((barIndexWithLocator(locator.get(), entry->location()) + 1) % downbeatLabelInterval_ == 0)
                visible.push_back(std::move(entry));
        } else if (includeBarBeats_ && !downbeatsOnly) {
            visible.push_back(std::move(entry));
        }
    }
    return visible;
}

} // namespace orvo::songview
