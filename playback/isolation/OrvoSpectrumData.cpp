/*
 * Keeps one left and one right linear spectrum and picks from them the values of semitone-spaced
 * bands, through a bin table worked out once in the constructor. The setters copy a channel in and
 * refresh its bands. Writing straight into the linear buffers leaves the bands stale until a
 * setter or getSmoothedSpectrumWithLength runs. The drawing calls go from the linear buffers
 * through decibelPath to a SpectrumCanvas, using temporary bands, so they neither read nor change
 * the stored ones.
 */
#include "playback/isolation/OrvoSpectrumData.h"

#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

constexpr float kBandCentreHz = 1000.0f;
constexpr float kLowestBandHz = 10.0f;
// Serves twice: curve values are clamped up to it, and mixedSpectrumPath adds its negative so that
// the floor lands on y = 0.
constexpr float kFloorDecibels = -60.0f;
constexpr double kDecibelSpan = 80.0; // the view's height in dB

void toDecibels(float* values, unsigned count) {
    for (unsigned i = 0; i < count; ++i) values[i] = 20.0f * std::log10(values[i] / 1.0f);
}

} // namespace

OrvoSpectrumData::Pointer OrvoSpectrumData::initWithLength(unsigned length, unsigned sampleRate, Error* error) {
    // Refused before construction: a length of 0 would wrap mLength - 1 round to the largest
    // unsigned value, and a rate of 0 would divide by zero.
    if (length == 0 || sampleRate == 0) {
        fail(error, ORVO_ERROR_HERE(kSpectrumDataErrorDomain, 1,
                                    "A spectrum needs at least one frequency bin and a sample rate above 0 Hz."));
        return nullptr;
    }
    return std::make_shared<OrvoSpectrumData>(length, sampleRate);
}

OrvoSpectrumData::OrvoSpectrumData(unsigned length, unsigned sampleRate) : mLength(length), mSampleRate(sampleRate) {
    ORVO_PRECONDITION(length > 0 && sampleRate > 0);
    const float x = static_cast<float>(mSmoothingFraction);
    const float nyquist = static_cast<float>(sampleRate) * 0.5f;
    // p ends as the first semitone step at or above Nyquist, and at least 1. At 44,100 Hz that is
    // 54, since 1000 x 2^(54/12) is about 22,627 Hz and step 53 is still below 22,050.
    int p = 1;
    while (nyquist > kBandCentreHz * std::pow(2.0f, static_cast<float>(p) * x)) ++p;
    // m ends at 80, the first step down that reaches 10 Hz or less. That step gets no band itself:
    // the table starts at step 1 - m = -79, about 10.4 Hz, and ends at step p, which makes p + m
    // bands (134 at 44,100 Hz).
    int m = 1;
    while (kBandCentreHz * std::pow(2.0f, -static_cast<float>(m) * x) > kLowestBandHz) ++m;
    mPosCount = p;
    mNegCount = m;
    mSmoothedLength = static_cast<unsigned>(p + m);

    mLeft.assign(mLength, 0.0f);
    mRight.assign(mLength, 0.0f);
    mSmoothedLeft.assign(mSmoothedLength, 0.0f);
    mSmoothedRight.assign(mSmoothedLength, 0.0f);
    mSmoothedFrequencyTable.resize(mSmoothedLength);
    mBandBins.resize(mSmoothedLength);
    const float binsPerHz = static_cast<float>(static_cast<double>(mLength) / (static_cast<double>(mSampleRate) * 0.5));
    const float lastBin = static_cast<float>(mLength - 1);
    for (unsigned j = 0; j < mSmoothedLength; ++j) {
        const float f = kBandCentreHz * std::pow(2.0f, static_cast<float>(static_cast<int>(j) - m + 1) * x);
        mSmoothedFrequencyTable[j] = f;
        // With 1024 bins at 44,100 Hz there are about 0.0464 bins per Hz, so the 1000 Hz band
        // takes bin 46.
        const float bin = std::rint(f * binsPerHz); // half to even
        // The top band lies at or above Nyquist, so its bin can fall past the end (about 1051 of
        // 1024 here) and is clamped to the last one. This keeps the lookups in resample within the
        // buffer.
        mBandBins[j] = bin >= lastBin ? mLength - 1 : static_cast<unsigned>(bin);
    }
}

// Takes a single bin per band and averages nothing: low bands may share a bin, while high bands
// skip the bins between them. `linear` must hold mLength values, because the table points as far
// as mLength - 1.
void OrvoSpectrumData::resample(const float* linear, float* bands) const {
    for (unsigned j = 0; j < mSmoothedLength; ++j) bands[j] = linear[mBandBins[j]];
}

void OrvoSpectrumData::setLeftSpectrum(const float* spectrum, unsigned inLength) {
    ORVO_PRECONDITION(inLength == mLength);
    std::copy_n(spectrum, mLength, mLeft.begin());
    resample(mLeft.data(), mSmoothedLeft.data());
}

void OrvoSpectrumData::setRightSpectrum(const float* spectrum, unsigned inLength) {
    ORVO_PRECONDITION(inLength == mLength);
    std::copy_n(spectrum, mLength, mRight.begin());
    resample(mRight.data(), mSmoothedRight.data());
}

void OrvoSpectrumData::getLeftSpectrum(float* destination, unsigned inLength) const {
    ORVO_PRECONDITION(inLength == mLength);
    std::copy_n(mLeft.begin(), mLength, destination);
}

void OrvoSpectrumData::getRightSpectrum(float* destination, unsigned inLength) const {
    ORVO_PRECONDITION(inLength == mLength);
    std::copy_n(mRight.begin(), mLength, destination);
}

void OrvoSpectrumData::getMixedSpectrum(float* destination, unsigned inLength) const {
    ORVO_PRECONDITION(inLength == mLength);
    for (unsigned i = 0; i < mLength; ++i) destination[i] = (mLeft[i] + mRight[i]) * 0.5f;
}

void OrvoSpectrumData::getSmoothedLeftSpectrum(float* destination, unsigned inLength) const {
    ORVO_PRECONDITION(inLength == mSmoothedLength);
    std::copy_n(mSmoothedLeft.begin(), mSmoothedLength, destination);
}

void OrvoSpectrumData::getSmoothedRightSpectrum(float* destination, unsigned inLength) const {
    ORVO_PRECONDITION(inLength == mSmoothedLength);
    std::copy_n(mSmoothedRight.begin(), mSmoothedLength, destination);
}

// Averages whatever the band buffers hold, which is decibels after getSmoothedSpectrumWithLength
// and linear values after a setter. A stride of 2 fills elements 0, 2, 4 and leaves the odd ones
// untouched, so `destination` needs (length - 1) x stride + 1 floats.
void OrvoSpectrumData::getSmoothedMixedSpectrum(float* destination, unsigned stride, unsigned length) const {
    const unsigned inLength = length;
    ORVO_PRECONDITION(inLength == mSmoothedLength);
    for (unsigned j = 0; j < length; ++j) {
        // Widened before multiplying so that a large stride cannot wrap in 32 bits.
        float& out = destination[std::size_t(j) * stride];
        out = 0.0f;
        out += mSmoothedLeft[j];
        out += mSmoothedRight[j];
        out *= 0.5f;
    }
}

void OrvoSpectrumData::getSmoothedSpectrumWithLength(unsigned length, const SmoothedBlock& block) {
    const unsigned inLength = length;
    ORVO_PRECONDITION(inLength == mSmoothedLength);
    // Resampling first matters: the bands may still hold decibels from an earlier call, and
    // converting those again would give nonsense.
    resample(mLeft.data(), mSmoothedLeft.data());
    resample(mRight.data(), mSmoothedRight.data());
    if (mDecibelConversion) {
        toDecibels(mSmoothedLeft.data(), mSmoothedLength);
        toDecibels(mSmoothedRight.data(), mSmoothedLength);
    }
    // The block gets pointers to the member buffers, not copies. They keep the decibel values
    // until the next resample.
    if (block) block(mSmoothedLeft.data(), mSmoothedRight.data(), mSmoothedLength);
}

SpectrumPath OrvoSpectrumData::createPathWithValues(const float* values, unsigned length,
                                                    const SpectrumTransform& transform, float minimumValue) {
    SpectrumPath path;
    path.reserve(length);
    // The minimum comes first in std::max on purpose: a NaN then compares false and yields the
    // minimum, as minus infinity does. There is no upper limit, so loud values may rise above the
    // box.
    for (unsigned i = 0; i < length; ++i)
        path.push_back(transform.apply(static_cast<double>(i), static_cast<double>(std::max(minimumValue, values[i]))));
    return path;
}

// The curve of `linear` resampled onto the bands in dB: y = (v + offset) x
// height / 80, mirrored (height - y) when flipped.
SpectrumPath OrvoSpectrumData::decibelPath(const std::vector<float>& linear, double width, double height,
                                           double offsetDecibels, bool flipped) const {
    std::vector<float> bands(mSmoothedLength);
    resample(linear.data(), bands.data());
    toDecibels(bands.data(), mSmoothedLength);
    SpectrumTransform transform;
    // Band i sits at i x width / count, so the last point stops one step short of the right edge.
    transform.scaleX = width / static_cast<double>(mSmoothedLength);
    transform.scaleY = height / kDecibelSpan;
    transform.translateY = offsetDecibels * height / kDecibelSpan;
    if (flipped) {
        // For height 160 and offset 60, a value of 0 dB gives y = 120; flipped, it becomes 160 -
        // 120 = 40.
        transform.scaleY = -transform.scaleY;
        transform.translateY = height - transform.translateY;
    }
    return createPathWithValues(bands.data(), mSmoothedLength, transform, kFloorDecibels);
}

SpectrumPath OrvoSpectrumData::mixedSpectrumPath(double width, double height, bool flipped) const {
    std::vector<float> mixed(mLength);
    getMixedSpectrum(mixed.data(), mLength);
    return decibelPath(mixed, width, height, -kFloorDecibels, flipped);
}

std::pair<SpectrumPath, SpectrumPath> OrvoSpectrumData::spectrumPaths(double width, double height, double panAmount,
                                                                      bool flipped) const {
    // Pan 0.5 gives no shift on either side. At 0.75 the left shift is 0.5, so its offset drops
    // from 40 to 0 and the box shows 0 to +80 dB of it; at 1 the offset is -40. The right curve
    // stays put from 0.5 upwards and sinks the same way towards 0.
    const double leftShift = 1.0 - std::min(1.0, 2.0 * (1.0 - panAmount));
    const double rightShift = 1.0 - std::min(1.0, 2.0 * panAmount);
    return {decibelPath(mLeft, width, height, 40.0 - leftShift * kDecibelSpan, flipped),
            decibelPath(mRight, width, height, 40.0 - rightShift * kDecibelSpan, flipped)};
}

void OrvoSpectrumData::drawMixedSpectrumInContext(SpectrumCanvas& context, double width, double height,
                                                  const SpectrumColor& foreground, const SpectrumColor& background,
                                                  bool flipped) const {
    // The fill has to precede the stroke or it would cover the curve. A fully transparent
    // background leaves the canvas as it was.
    if (background.alpha > 0) context.fillRect(0, 0, width, height, background);
    context.strokePath(mixedSpectrumPath(width, height, flipped), foreground);
}

void OrvoSpectrumData::drawSpectrumInContext(SpectrumCanvas& context, double width, double height,
                                             const SpectrumColor& foregroundLeft, const SpectrumColor& foregroundRight,
                                             const SpectrumColor& background, double panAmount, bool flipped) const {
    if (background.alpha > 0) context.fillRect(0, 0, width, height, background);
    auto [left, right] = spectrumPaths(width, height, panAmount, flipped);
    context.strokePath(left, foregroundLeft);
    // Stroked last, so the right curve lies over the left where they cross.
    context.strokePath(right, foregroundRight);
}

} // namespace orvo
