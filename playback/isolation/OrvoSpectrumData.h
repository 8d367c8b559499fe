// OrvoSpectrumData: one left and one right magnitude spectrum of linear
// frequency bins (the isolator's averaged isolated spectrum), resampled onto
// semitone bands from about 10 Hz up to the Nyquist frequency, and the mixed
// spectrum as a decibel curve for the isolation panel's spectrum view.
//
// Drawing is plain numbers: point lists, or calls on a SpectrumCanvas that
// the view implements with its own painter, so this builds without a UI
// toolkit. Not thread-safe: the settings controller refills the linear
// buffers and the view draws on the main thread. Length arguments that differ
// from the expected length fail a precondition ("inLength == mLength",
// "inLength == mSmoothedLength").
#pragma once

#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace orvo {

inline constexpr const char* kSpectrumDataErrorDomain = "OrvoSpectrumDataErrorDomain";

struct SpectrumPoint {
    double x = 0, y = 0;
    bool operator==(const SpectrumPoint&) const = default;
};
using SpectrumPath = std::vector<SpectrumPoint>;

// x' = scaleX * x + translateX, y' = scaleY * y + translateY.
struct SpectrumTransform {
    double scaleX = 1, scaleY = 1, translateX = 0, translateY = 0;
    SpectrumPoint apply(double x, double y) const { return {scaleX * x + translateX, scaleY * y + translateY}; }
};

struct SpectrumColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
};

// What the drawing calls need of a painter (the view's, or a test's).
class SpectrumCanvas {
public:
    virtual ~SpectrumCanvas() = default;
    virtual void fillRect(double x, double y, double width, double height, const SpectrumColor& color) = 0;
    // Strokes the open polyline through `path` with the canvas's line settings.
    virtual void strokePath(const SpectrumPath& path, const SpectrumColor& color) = 0;
};

class OrvoSpectrumData {
public:
    using Pointer = std::shared_ptr<OrvoSpectrumData>;
    // (left band values, right band values, band count)
    using SmoothedBlock = std::function<void(const float* left, const float* right, unsigned length)>;

    // Zeroed spectra of `length` bins at `sampleRate` Hz and the band table.
    // A length or sample rate of 0 is refused: null and *error.
    static Pointer initWithLength(unsigned length, unsigned sampleRate, Error* error = nullptr);
    OrvoSpectrumData(unsigned length, unsigned sampleRate); // both above 0 (precondition)

    unsigned length() const { return mLength; }
    unsigned sampleRate() const { return mSampleRate; }
    unsigned smoothedLength() const { return mSmoothedLength; }
    double panAmount() const { return mPanAmount; }
    void setPanAmount(double pan) { mPanAmount = pan; }

    // The buffers themselves; writers may fill leftData/rightData directly
    // (the band values then stay as they were until recomputed).
    std::vector<float>& leftData() { return mLeft; }
    std::vector<float>& rightData() { return mRight; }
    const std::vector<float>& leftData() const { return mLeft; }
    const std::vector<float>& rightData() const { return mRight; }
    const std::vector<float>& smoothedLeftData() const { return mSmoothedLeft; }
    const std::vector<float>& smoothedRightData() const { return mSmoothedRight; }
    // Band frequencies in Hz, rising in semitones; band mNegCount - 1 is 1000 Hz.
    const std::vector<float>& smoothedFrequencyTable() const { return mSmoothedFrequencyTable; }
    // The linear bin each band takes.
    unsigned binOfBand(unsigned band) const { return mBandBins.at(band); }

    // Copy in (and recompute that channel's bands) / copy out, mLength values.
    void setLeftSpectrum(const float* spectrum, unsigned inLength);
    void setRightSpectrum(const float* spectrum, unsigned inLength);
    void getLeftSpectrum(float* destination, unsigned inLength) const;
    void getRightSpectrum(float* destination, unsigned inLength) const;
    // (left + right) / 2 per bin.
    void getMixedSpectrum(float* destination, unsigned inLength) const;
    // mSmoothedLength band values as they are.
    void getSmoothedLeftSpectrum(float* destination, unsigned inLength) const;
    void getSmoothedRightSpectrum(float* destination, unsigned inLength) const;
    // (left + right) / 2 of the band values into destination[0], [stride], ...
    void getSmoothedMixedSpectrum(float* destination, unsigned stride, unsigned length) const;
    // Recomputes both channels' bands from the linear buffers, converts them
    // in place to decibels, and hands them to `block`.
    void getSmoothedSpectrumWithLength(unsigned length, const SmoothedBlock& block);

    // Move to (0, max(minimum, values[0])), lines to (i, max(minimum,
    // values[i])), every point through `transform`.
    static SpectrumPath createPathWithValues(const float* values, unsigned length, const SpectrumTransform& transform,
                                             float minimumValue);

    // The mixed spectrum's decibel curve in a width x height box: -60 dB on
    // the bottom edge (y = 0), +20 dB on the top (y = height). `flipped`
    // mirrors it for a y axis that points down.
    SpectrumPath mixedSpectrumPath(double width, double height, bool flipped = false) const;
    // The left and right curves of the two-channel drawing: at pan 0.5 both
    // span -40 .. +40 dB; towards one side the other side's curve sinks.
    std::pair<SpectrumPath, SpectrumPath> spectrumPaths(double width, double height, double panAmount,
                                                         bool flipped = false) const;
    // Fills the box with the background (when its alpha is above 0), then
    // strokes the curve(s).
    void drawMixedSpectrumInContext(SpectrumCanvas& context, double width, double height,
                                    const SpectrumColor& foreground, const SpectrumColor& background,
                                    bool flipped = false) const;
    void drawSpectrumInContext(SpectrumCanvas& context, double width, double height, const SpectrumColor& foregroundLeft,
                               const SpectrumColor& foregroundRight, const SpectrumColor& background, double panAmount,
                               bool flipped = false) const;

private:
    void resample(const float* linear, float* bands) const;
    SpectrumPath decibelPath(const std::vector<float>& linear, double width, double height, double shiftDecibels,
                             bool flipped) const;

    unsigned mLength;
    unsigned mSampleRate;
    unsigned mSmoothedLength = 0;
    int mPosCount = 0; // bands above 1000 Hz
    int mNegCount = 0; // bands at and below 1000 Hz
    double mSmoothingFraction = 1.0 / 12.0;
    double mPanAmount = 0.5;
    bool mDecibelConversion = true;
    std::vector<float> mLeft, mRight;
    std::vector<float> mSmoothedFrequencyTable;
    std::vector<float> mSmoothedLeft, mSmoothedRight;
    std::vector<unsigned> mBandBins; // nearest linear bin of each band, clamped to mLength - 1
};

} // namespace orvo
