// The spectrogram's display operations: the zoom curve, frames to points at
// a given zoom, notes to points, and the cutting of the matrix into image
// segments for the renderer. Free functions over the analysis spectrogram,
// which stays free of images and Qt.
//
// Zoom: a slider value z (0 … 1) and the maximum zoom M (≥ 1) give the
// horizontal scale L = z³ · (1 − 1/M) + 1/M; one point spans skipLength / L
// frames. Notes: one note row is 8 points, an octave 96; the pitch shift
// counts in whole semitones (rounded to nearest, ties to even).
//
// Threads: the conversions are pure. The segment functions take one snapshot
// of the matrix and its finished-row count and read only finished rows, so
// they may run while the analysis is still filling the matrix (rows not yet
// finished stay 0 in the image).
#pragma once

#include "analysis/Spectrogram.h"
#include "ui/songview/SpectralImage.h"

#include <cstdint>
#include <memory>

namespace orvo::songview {

using analysis::Spectrogram;

// _zoomLevelForZoom:maxZoom: — the scale L of zoom z.
double zoomLevelForZoom(double zoom, double maxZoom);
// _zoomForZoomLevel:maxZoom: — the zoom of scale L; not a number for M = 1
// (callers treat that case).
double zoomForZoomLevel(double zoomLevel, double maxZoom);

// x · (skip / L).
double fractionalSampleFromPoint(const Spectrogram& spectrogram, double x, double maxZoom, double zoom);
// frame / (skip / L).
double pointFromFractionalSample(const Spectrogram& spectrogram, double frame, double maxZoom, double zoom);
// ceil(x · (skip / L)) as a 64-bit frame, held at the int64 range; not a
// number gives 0.
int64_t sampleFromPoint(const Spectrogram& spectrogram, double x, double maxZoom, double zoom);
// frame / (skip / L), fractional.
double pointFromSample(const Spectrogram& spectrogram, int64_t frame, double maxZoom, double zoom);

inline constexpr double kOctaveHeight = 96;
inline constexpr double kNoteHeight = kOctaveHeight / 12;
inline double octaveHeight(const Spectrogram&) { return kOctaveHeight; }
inline double noteHeight(const Spectrogram&) { return kNoteHeight; }

// The pitch shift in whole semitones, as the note conversions count it:
// single precision, nearest, ties to even.
float roundedPitchShift(double semitones);
// noteHeight · (note − (startNote − r(pitchShift))).
double pointFromNote(const Spectrogram& spectrogram, int32_t note, double pitchShift);
// The note row under y, clamped to startNote … endNote before the shift; a y
// that is not a number counts as the bottom row, ±infinity as the top or
// bottom row.
int32_t noteFromPoint(const Spectrogram& spectrogram, double y, double pitchShift);

// Whole segments of blockLength rows: rows / blockLength.
uint64_t imageSegmentCount(const Spectrogram& spectrogram);
// Null when index > imageSegmentCount; index == count is the trailing
// segment with the rows that do not fill a whole one (possibly none).
std::shared_ptr<SpectrogramImageSegment> imageSegmentAtIndex(const Spectrogram& spectrogram, uint32_t index);
// Segment `index`: rows index · blockLength … (fewer at the end), sample
// range {first row · skip, rows · skip} computed in 64 bits (held at the
// range), and its spectral image filled from the matrix's rows without
// copying.
std::shared_ptr<SpectrogramImageSegment> constructImageSegmentAtIndex(const Spectrogram& spectrogram,
                                                                     uint32_t index);

// Where the song's energy lies and how bright to draw it, from its finished
// rows (at most about 2,000 of them read, evenly spread): the note below
// and above which half of the power lies (the played partials, not a noise
// floor spread over many bins), and the intensity that draws the 99th
// percentile of the audible magnitudes at 90 % opacity, held to
// kMinimumFirstIntensity … 1 (the intensity commands' range). found is false
// while no row holds any energy.
struct SongEnergy {
    bool found = false;
    double centreNote = 0;
    double intensity = 0;
};
inline constexpr double kMinimumFirstIntensity = 0.25;
SongEnergy songEnergy(const Spectrogram& spectrogram);

} // namespace orvo::songview
