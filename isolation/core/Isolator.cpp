/*
 * Isolates or removes what sits at one pan position and inside one frequency band of a stereo
 * signal. For each frame, processFFT derives a pan index per bin from the two spectra, turns it
 * into a weight by its distance from the chosen pan, multiplies in the band window and applies the
 * result to both channels. Running averages are kept beside this for display. writeDisplayExtra
 * lays them out in a frame that the copy methods and getPowerSpread read back, so these must agree
 * on the offsets.
 */
#include "isolation/core/Isolator.h"

#include "platform/accelerate/VectorOps.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace VELKEffect {

namespace acc = orvo::accelerate;

// panIndexes yields values in this same range, so a pan setting can be compared directly with the
// index of a bin.
const float Isolator::MinPan = -1.0f;
const float Isolator::MaxPan = 1.0f;
const float Isolator::MinPanWidth = 0.1f;
const float Isolator::MaxPanWidth = 2.0f;

namespace {
constexpr float kPowerFloor = 1e-6f;
// Floor and range add up to 1, so a bin exactly at the chosen pan keeps its full level.
constexpr float kWindowFloor = 0.001f;
constexpr float kWindowRange = 0.999f;
// ln(10^-6) in single precision: the pan window falls to 10^-6 of its range
// at the distance the width names.
const float kLogMillionth = static_cast<float>(std::log(1e-6));

// Edges at or below 0 Hz, and values that are not numbers, count as 0 Hz.
float sanitizedEdge(float hz) { return hz > 0.0f ? hz : 0.0f; }
} // namespace

// The 3 * h passed to the base matches the three blocks that writeDisplayExtra fills.
// updateBandWindow comes last because it takes its bin count from the size of _bandFactors.
Isolator::Isolator(int sampleRate, int channelCount, int fftSize)
    : SpectralProcessor(sampleRate, channelCount, fftSize, 4, 3 * std::max(fftSize / 2, 0)) {
    const auto h = static_cast<std::size_t>(fftSize / 2);
    for (auto* v : {&_leftPower, &_rightPower, &_ratio, &_panMagnitude, &_leftCross, &_rightCross, &_sideDifference,
                    &_panIndexes, &_panWeights, &_averagedPanIndexes})
        v->assign(h, 0.0f);
    _crossSpectrum = SplitComplex<float>(h);
    _averagedIsolatedMagnitudes.assign(2, std::vector<float>(h, 0.0f));
    _isolatedMagnitudes.assign(2, std::vector<float>(h, 0.0f));
    _bandFactors.assign(h, 0.0f);
    updateBandWindow(startFrequencyHz(), endFrequencyHz());
}

// Multiplies a high-pass at startHz by a low-pass at endHz. At the start edge itself the high-pass
// is 0.707; an octave below it the power is 2^32 and the factor about 0.000015. At the end edge
// the low-pass is 0.293. With start above end no bin has both factors high, so nearly nothing
// passes.
void Isolator::bandWindow(float* factors, int count, int fftSize, int sampleRate, float startHz, float endHz) {
    startHz = sanitizedEdge(startHz);
    endHz = sanitizedEdge(endHz);
    const float n = static_cast<float>(fftSize);
    const float binsPerHz = n / static_cast<float>(sampleRate);
    // Both edges as fractions of the Nyquist frequency.
    const float a = static_cast<float>(2.0 * static_cast<double>(startHz * binsPerHz) / static_cast<double>(fftSize));
    const float b = static_cast<float>(2.0 * static_cast<double>(endHz * binsPerHz) / static_cast<double>(fftSize));
    for (int i = 0; i < count; ++i) {
        float highPass, lowPass;
        // The general formula would compute 0 / 0 here for an edge at 0 Hz and yield NaN.
        if (i == 0) {
            // f = 0 (the packed DC/Nyquist element): the limits of the shapes.
            highPass = a > 0.0f ? 0.0f : 1.0f;
            lowPass = b > 0.0f ? 1.0f : 0.0f;
        } else {
            const float f = 2.0f * static_cast<float>(i) / n;
            highPass = std::sqrt(1.0f / (1.0f + std::pow(a / f, 32.0f)));
            lowPass = 1.0f - std::sqrt(1.0f / (1.0f + std::pow(b / f, 32.0f)));
        }
        factors[i] = lowPass * highPass;
    }
}

// Remembers the sanitized edges, since processFFT compares against them. A stored NaN would never
// compare equal and would force a rebuild on every frame.
void Isolator::updateBandWindow(float startHz, float endHz) {
    startHz = sanitizedEdge(startHz);
    endHz = sanitizedEdge(endHz);
    _bandStartHz = startHz;
    _bandEndHz = endHz;
    bandWindow(_bandFactors.data(), static_cast<int>(_bandFactors.size()), _fftSize, _sampleRate, startHz, endHz);
}

// Compares the channel levels per bin: 0 means equal, negative means louder on the left, positive
// louder on the right. For |L| = 1 and |R| = 3, C is 3 and the powers are 1 and 9, so the
// magnitude is 1 - 6/10 = 0.4; 3/1 exceeds 3/9, so the sign is positive. Overwrites the shared
// scratch arrays, which hold h elements, so count must not exceed that.
void Isolator::panIndexes(float* out, const OrvoSplitComplex* left, const OrvoSplitComplex* right, int count) {
    const auto n = static_cast<std::size_t>(count);
    acc::zvmags(*left, _leftPower.data(), n);
    acc::zvmags(*right, _rightPower.data(), n);
    // The floor keeps the divisions below defined when a channel is silent.
    acc::vsadd(_leftPower.data(), kPowerFloor, _leftPower.data(), n);
    acc::vsadd(_rightPower.data(), kPowerFloor, _rightPower.data(), n);
    // |R* L| = |L| |R|
    acc::zvmul(*left, *right, _crossSpectrum.split(), n, true);
    acc::zvabs(_crossSpectrum.split(), _ratio.data(), n); // C
    for (std::size_t k = 0; k < n; ++k) {
        const float c = _ratio[k];
        const float pl = _leftPower[k], pr = _rightPower[k];
        _panMagnitude[k] = 1.0f - 2.0f * c / (pl + pr);
        _leftCross[k] = c / pl;
        _rightCross[k] = c / pr;
        _sideDifference[k] = _leftCross[k] - _rightCross[k];
        const float d = _sideDifference[k];
        out[k] = d > 0.0f ? _panMagnitude[k] : (d < 0.0f ? -_panMagnitude[k] : 0.0f);
    }
    // The first frame is added to zeros and so counts in full; later ones count a quarter: 0.4
    // followed by 0.8 gives 0.5. Only the average is smoothed; out keeps the index of this frame.
    if (_panIndexFrameCount != 0) {
        for (std::size_t k = 0; k < n; ++k) _averagedPanIndexes[k] = (3.0f * _averagedPanIndexes[k] + out[k]) / 4.0f;
    } else {
        acc::vadd(_averagedPanIndexes.data(), out, _averagedPanIndexes.data(), n);
    }
    // Stops at the maximum, because overflowing a signed int is undefined.
    if (_panIndexFrameCount < INT_MAX) ++_panIndexFrameCount;
}

// The weight depends on the fourth power of the distance, which gives a flat top and steep sides.
// At half the width t is about -1.73 and the weight about 0.052; at the full width practically
// only the floor of 0.001 is left. q is negative, but squaring t removes the sign. values and
// weights may be the same array, as in getPanWindow, since each value is read before its slot is
// written.
void Isolator::panTheta(const float* values, float* weights, float pan, float width, int count) {
    const float q = (width * width) / kLogMillionth;
    const double d = 1.0 / (2.0 * static_cast<double>(q));
    for (int i = 0; i < count; ++i) {
        const float x = values[i] - pan;
        float t = x * x;
        t = static_cast<float>(static_cast<double>(t) * d);
        const float e = std::exp(-(t * t));
        float w = static_cast<float>(static_cast<double>(kWindowFloor) + static_cast<double>(kWindowRange) * static_cast<double>(e));
        // A zero width at its own centre (0 x infinity), or a pan that is not
        // a number: the floor, never NaN.
        if (std::isnan(w)) w = kWindowFloor;
        weights[i] = w;
    }
}

void Isolator::processFFT() {
    _bypass = bypass();
    if (_channelCount != 2) return;
    const int h = _fftSize / 2;
    const auto n = static_cast<std::size_t>(h);
    // Settings are read once, so both channels of a frame are treated with the same values.
    const float pan = this->pan(), width = panWidth();
    const float startHz = sanitizedEdge(startFrequencyHz()), endHz = sanitizedEdge(endFrequencyHz());
    const bool mute = this->mute();

    OrvoSplitComplex left = _spectra[0].split(), right = _spectra[1].split();
    panIndexes(_panIndexes.data(), &left, &right, h);
    panTheta(_panIndexes.data(), _panWeights.data(), pan, width, h);
    // Bypass leaves the spectra untouched, but only after the pan indexes were updated, so their
    // average keeps running.
    if (_bypass) return;

    const OrvoSplitComplex work = _workSpectrum.split();
    for (std::size_t c = 0; c < 2; ++c) {
        // Measured with the pan weights alone, so these averages cover the whole spectrum whatever
        // the band. The band factors must therefore not be multiplied in before this loop.
        acc::zrvmul(_spectra[c].split(), _panWeights.data(), work, n);
        auto& current = _isolatedMagnitudes[c];
        auto& average = _averagedIsolatedMagnitudes[c];
        acc::zvabs(work, current.data(), n);
        if (_isolatedFrameCount != 0) {
            for (std::size_t k = 0; k < n; ++k) average[k] = (2.0f * average[k] + current[k]) / 3.0f;
        } else {
            acc::vadd(average.data(), current.data(), average.data(), n);
        }
    }
    if (_isolatedFrameCount < INT_MAX) ++_isolatedFrameCount;

    // Rebuilding takes two powers per bin, so it is done only when an edge has moved.
    if (startHz != _bandStartHz || endHz != _bandEndHz) updateBandWindow(startHz, endHz);
    acc::vmul(_panWeights.data(), _bandFactors.data(), _panWeights.data(), n);

    for (std::size_t c = 0; c < 2; ++c) {
        const OrvoSplitComplex x = _spectra[c].split();
        acc::zrvmul(x, _panWeights.data(), work, n);
        // Muting subtracts the weighted part and leaves x * (1 - weight); otherwise only the
        // weighted part stays.
        if (mute) {
            acc::vsub(x.realp, work.realp, x.realp, n);
            acc::vsub(x.imagp, work.imagp, x.imagp, n);
        } else {
            std::memcpy(x.realp, work.realp, sizeof(float) * n);
            std::memcpy(x.imagp, work.imagp, sizeof(float) * n);
        }
    }
    // Isolated sound is mixed to mono: 2 and 4 both become 3. left and right point into _spectra,
    // so they already see the weighted values of both channels. Muting skips this and keeps the
    // stereo image.
    if (!mute) {
        for (std::size_t k = 0; k < n; ++k) {
            left.realp[k] = (left.realp[k] + right.realp[k]) * 0.5f;
            left.imagp[k] = (left.imagp[k] + right.imagp[k]) * 0.5f;
        }
        std::memcpy(right.realp, left.realp, sizeof(float) * n);
        std::memcpy(right.imagp, left.imagp, sizeof(float) * n);
    }
}

// Order is pan indexes, isolated left, isolated right. In a whole frame they follow one block per
// channel: with two channels and h = 1024 they start at 2048, 3072 and 4096.
void Isolator::writeDisplayExtra(float* destination) const noexcept {
    const auto h = static_cast<std::size_t>(_fftSize / 2);
    std::memcpy(destination, _averagedPanIndexes.data(), sizeof(float) * h);
    std::memcpy(destination + h, _averagedIsolatedMagnitudes[0].data(), sizeof(float) * h);
    std::memcpy(destination + 2 * h, _averagedIsolatedMagnitudes[1].data(), sizeof(float) * h);
}

void Isolator::copyAveragedPanIndexes(float* out, int count) const {
    // Entries of out beyond the spectrum length are left as they were.
    count = std::clamp(count, 0, spectrumLength());
    if (!out || count == 0) return;
    const auto h = static_cast<std::size_t>(spectrumLength());
    readDisplay([&](const float* frame) {
        std::memcpy(out, frame + static_cast<std::size_t>(_channelCount) * h, sizeof(float) * static_cast<std::size_t>(count));
    });
}

void Isolator::copyAveragedIsolatedMagnitudes(float* left, float* right, int count) const {
    count = std::clamp(count, 0, spectrumLength());
    if (!left || !right || count == 0) return;
    const auto h = static_cast<std::size_t>(spectrumLength());
    const auto bytes = sizeof(float) * static_cast<std::size_t>(count);
    readDisplay([&](const float* frame) {
        const float* isolated = frame + (static_cast<std::size_t>(_channelCount) + 1) * h;
        std::memcpy(left, isolated, bytes);
        std::memcpy(right, isolated + h, bytes);
    });
}

std::vector<float> Isolator::averagedPanIndexes() const {
    std::vector<float> indexes(static_cast<std::size_t>(spectrumLength()));
    copyAveragedPanIndexes(indexes.data(), spectrumLength());
    return indexes;
}

// Sums the channel averages of the bins by pan position. With 64 slots half is 31, so index -1
// lands in slot 0, 0 in slot 31 and 1 in slot 62.
void Isolator::getPowerSpread(float* out, int count) const {
    if (count < 2 || !out) return;
    std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(count));
    const int half = count / 2 - 1;
    const auto h = static_cast<std::size_t>(_fftSize / 2);
    const float channels = static_cast<float>(_channelCount);
    readDisplay([&](const float* frame) {
        const float* avgLeft = frame;
        const float* avgRight = _channelCount > 1 ? frame + h : nullptr;
        const float* panIndexes = frame + static_cast<std::size_t>(_channelCount) * h;
        for (std::size_t k = 0; k < h; ++k) {
            const float rounded = std::nearbyint(panIndexes[k] * static_cast<float>(half));
            // Must precede the cast, since converting NaN or infinity to long is undefined.
            if (!std::isfinite(rounded)) continue;
            const long slot = static_cast<long>(rounded) + half;
            if (slot < 0 || slot >= count) continue;
            out[slot] += (avgLeft[k] + (avgRight ? avgRight[k] : 0.0f)) / channels;
        }
    });
    const float divisor = 2.0f * static_cast<float>(count);
    for (int s = 0; s < count; ++s) out[s] /= divisor;
}

// Samples the weight curve over the pan range, using out first for the positions: a count of 5
// gives -1, -0.5, 0, 0.5 and 1. Fewer than 2 points are refused because the step divides by count
// - 1.
void Isolator::getPanWindow(float* out, int count) const {
    if (count < 2 || !out) return;
    const float step = 2.0f / static_cast<float>(count - 1);
    for (int i = 0; i < count; ++i) out[i] = static_cast<float>(i) * step + -1.0f;
    panTheta(out, out, pan(), panWidth(), count);
}

} // namespace VELKEffect
