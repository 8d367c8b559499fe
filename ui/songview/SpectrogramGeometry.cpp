/*
 * Converts between points, frames and notes for the zoomed display, cuts the matrix into image
 * segments, and estimates where a song's energy lies. The horizontal conversions share one
 * frames-per-point factor, so the two directions undo each other apart from rounding. Segment
 * construction reads the finished-row count once and reads no matrix row beyond it, and row and
 * sample positions that would overflow are held at the 64-bit maximum. songEnergy samples finished
 * rows, then derives the note from a power median and the intensity from a magnitude percentile.
 */
#include "ui/songview/SpectrogramGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace orvo::songview {

namespace {

// Frames per point: skip / L.
double framesPerPoint(const Spectrogram& spectrogram, double maxZoom, double zoom) {
    return double(spectrogram.skipLength()) / zoomLevelForZoom(zoom, maxZoom);
}

// A whole number of frames held at the int64 range; not a number gives 0.
int64_t saturatedFrame(double value) {
    if (std::isnan(value)) return 0;
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    // The largest int64 has no exact double, so the test is against 2^63 itself. −2^63 is exact
    // and passes through to the cast, which would be undefined for anything outside these limits.
    if (value >= kLimit) return std::numeric_limits<int64_t>::max();
    if (value < -kLimit) return std::numeric_limits<int64_t>::min();
    return int64_t(value);
}

int32_t saturatedInt32(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (value < -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

uint64_t saturatedProduct(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

} // namespace

double zoomLevelForZoom(double zoom, double maxZoom) {
    // z³ · (1 − 1/M) + 1/M: in this form zoom 1 gives exactly 1 for every M
    // (the form z³ / (1 / (1 − 1/M)) + 1/M can land a hair below it, and
    // then one point at zoom 1 spans 129 frames instead of 128).
    const double coarsest = 1.0 / maxZoom;
    // For M = 5 and zoom 0.5 this gives 0.125 · 0.8 + 0.2 = 0.3. Zoom 0 gives the coarsest scale,
    // 1/M.
    return zoom * zoom * zoom * (1.0 - coarsest) + coarsest;
}

double zoomForZoomLevel(double zoomLevel, double maxZoom) {
    // Solves the curve above for z, with the cube root split over both factors: M = 5 and scale
    // 0.3 give cbrt(1.25) · cbrt(0.1) = 0.5.
    return std::cbrt(1.0 / (1.0 - 1.0 / maxZoom)) * std::cbrt(zoomLevel - 1.0 / maxZoom);
}

double fractionalSampleFromPoint(const Spectrogram& spectrogram, double x, double maxZoom, double zoom) {
    return x * framesPerPoint(spectrogram, maxZoom, zoom);
}

double pointFromFractionalSample(const Spectrogram& spectrogram, double frame, double maxZoom, double zoom) {
    return frame / framesPerPoint(spectrogram, maxZoom, zoom);
}

int64_t sampleFromPoint(const Spectrogram& spectrogram, double x, double maxZoom, double zoom) {
    // Rounds up to the first whole frame at or after x: at 128 frames per point, x = 1.001 is
    // frame 128.128 and gives 129.
    return saturatedFrame(std::ceil(x * framesPerPoint(spectrogram, maxZoom, zoom)));
}

double pointFromSample(const Spectrogram& spectrogram, int64_t frame, double maxZoom, double zoom) {
    return double(frame) / framesPerPoint(spectrogram, maxZoom, zoom);
}

float roundedPitchShift(double semitones) { return std::nearbyint(float(semitones)); }

double pointFromNote(const Spectrogram& spectrogram, int32_t note, double pitchShift) {
    // A positive shift lowers the note drawn at point 0, so notes move up: with startNote 21 and
    // shift 2 the lowest is 19, and note 21 sits at 16 points.
    const float lowest = float(spectrogram.startNote()) - roundedPitchShift(pitchShift);
    return kNoteHeight * double(float(note) - lowest);
}

int32_t noteFromPoint(const Spectrogram& spectrogram, double y, double pitchShift) {
    const float top = float(spectrogram.endNote() - spectrogram.startNote());
    float row = std::floor(float(y / kNoteHeight));
    // Not a number counts as the bottom row; ±infinity clamps like any value.
    row = std::isnan(row) ? 0.0f : std::clamp(row, 0.0f, top);
    // The clamp acts on the row before the shift is taken off, so the result may lie outside
    // startNote … endNote. With startNote 21 and shift 2, y = 16 is row 2, note 23 unshifted, and
    // 21 is returned, undoing pointFromNote.
    const int32_t unshifted = int32_t(row + float(spectrogram.startNote()));
    return saturatedInt32(std::trunc(float(unshifted) - roundedPitchShift(pitchShift)));
}

uint64_t imageSegmentCount(const Spectrogram& spectrogram) {
    // Integer division, so blockLength must not be 0.
    return spectrogram.length() / spectrogram.blockLength();
}

std::shared_ptr<SpectrogramImageSegment> imageSegmentAtIndex(const Spectrogram& spectrogram, uint32_t index) {
    if (index > imageSegmentCount(spectrogram)) return nullptr;
    return constructImageSegmentAtIndex(spectrogram, index);
}

std::shared_ptr<SpectrogramImageSegment> constructImageSegmentAtIndex(const Spectrogram& spectrogram,
                                                                     uint32_t index) {
    // One snapshot of the matrix and of how far it is filled.
    const auto matrix = spectrogram.matrixRepresentation();
    const uint64_t finished = spectrogram.finishedRowCount();
    const uint64_t totalRows = matrix ? uint64_t(matrix->rows()) : 0;
    const uint64_t columns = spectrogram.frequencyBinCount();
    const uint64_t block = spectrogram.blockLength();

    const uint64_t firstRow = saturatedProduct(index, block);
    // The comparison guards the unsigned subtraction, and also turns an index whose firstRow was
    // held at the maximum into an empty segment. With 2500 rows in blocks of 1000, index 2 gets
    // 500 rows and index 3 none.
    const uint64_t rows = firstRow >= totalRows ? 0 : std::min(block, totalRows - firstRow);

    auto image = std::make_shared<SpectralImage>(ui::Size{double(columns), double(rows)});
    if (rows > 0) {
        // The finished count may lie before this segment, so it is compared before subtracting.
        // The outer min keeps reads inside the segment when later rows are finished too.
        const uint64_t readyRows = finished <= firstRow ? 0 : std::min(rows, finished - firstRow);
        if (readyRows == rows) {
            auto values =
                matrix->underlyingVector()->realVectorInRangeNoCopy({size_t(firstRow * columns), size_t(rows * columns)});
            image->fillImageRows(*values);
        } else if (readyRows > 0) {
            // Rows still being computed stay 0 and are not read.
            image->fillImageRows(matrix->rowComponents(size_t(firstRow)), readyRows);
        }
    }
    const uint64_t skip = spectrogram.skipLength();
    const SampleRange range{saturatedProduct(firstRow, skip), saturatedProduct(rows, skip)};
    return std::make_shared<SpectrogramImageSegment>(range, std::move(image));
}

SongEnergy songEnergy(const Spectrogram& spectrogram) {
    const uint64_t rows = spectrogram.finishedRowCount();
    const uint64_t bins = spectrogram.frequencyBinCount();
    if (rows == 0 || bins == 0 || spectrogram.binsPerNote() == 0) return {};
    constexpr uint64_t kRowsRead = 2000;
    constexpr int kLevels = 1000; // a histogram of magnitudes 0 … 1 (the image clamps above)
    constexpr float kAudible = 1e-3f;
    // For 5000 finished rows the stride is 2 and 2500 rows are read; below 4000 it is 1.
    const uint64_t stride = std::max<uint64_t>(1, rows / kRowsRead);
    std::vector<uint64_t> histogram(kLevels + 1, 0);
    // Power per bin: the partials of what is played outweigh a noise floor
    // spread over many bins (cymbals, hiss), which magnitudes would not.
    std::vector<double> power(bins, 0.0);
    uint64_t audible = 0;
    double total = 0;
    for (uint64_t row = 0; row < rows; row += stride) {
        const float* values = spectrogram.rowComponents(row);
        if (!values) continue;
        for (uint64_t c = 0; c < bins; ++c) {
            const float m = values[c];
            // Written as a negation so that not-a-number is skipped too. An infinite value would
            // make total infinite and spoil the median.
            if (!(m > kAudible) || !std::isfinite(m)) continue;
            power[c] += double(m) * m;
            total += double(m) * m;
            // Clamping to 1 keeps the index at or below kLevels, the histogram's last entry; 0.25
            // counts in entry 250.
            ++histogram[size_t(std::lround(std::min(m, 1.0f) * kLevels))];
            ++audible;
        }
    }
    if (!(total > 0) || audible == 0) return {};
    double below = 0;
    uint64_t middle = 0;
    // Stops at the first bin where the running power reaches half. The last bin is left as the
    // fallback: for powers 1, 2, 5 the sums 1 and 3 miss 4, so middle ends at 2.
    for (; middle + 1 < bins; ++middle) {
        below += power[middle];
        if (below >= 0.5 * total) break;
    }
    uint64_t counted = 0;
    double p99 = 1;
    for (int level = 0; level <= kLevels; ++level) {
        counted += histogram[size_t(level)];
        if (double(counted) >= 0.99 * double(audible)) {
            p99 = std::max(1, level) / double(kLevels);
            break;
        }
    }
    // Bin 1 maps to startNote: with 3 bins per note, bin 7 lies two notes above it. Converting to
    // double before subtracting keeps bin 0 from wrapping around.
    const double note = spectrogram.startNote() + (double(middle) - 1) / spectrogram.binsPerNote();
    // A percentile of 1 gives 0.9; one of 0.5 would give 1.8 and is held to 1.
    return {true, note, std::clamp(0.9 / p99, kMinimumFirstIntensity, 1.0)};
}

} // namespace orvo::songview
