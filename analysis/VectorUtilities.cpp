/*
 * Changes and derives float vectors for signal analysis: tapering by windows, decibel conversion,
 * averaging of matrix rows, smoothing of spectra by fractions of an octave and filling by a
 * callback. The window functions with fixed parameters pass on to the underscore ones, which hold
 * the formulas. smoothedPointsWithFraction picks spectrum values at the frequencies of
 * tableForSmoothedPointsWithFraction, while smoothWithOctaveFraction averages in place with the
 * help of prefix sums. Nothing is kept between calls.
 */
#include "analysis/VectorUtilities.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvo::analysis {

// ---- Windowing ----

void _applyHWindow(VELKMutableRealVector& v, float alpha) {
    const std::size_t n = v.length();
    if (n == 0) return;
    float* x = v.mutableComponents();
    if (n == 1) return; // the one-point window is 1
    // Dividing by n - 1 puts the first and last elements on the window's ends. Five elements with
    // alpha 0.5 get the weights 0, 0.5, 1, 0.5, 0; with alpha 0.54 the ends get 0.08.
    const float denominator = static_cast<float>(n - 1);
    for (std::size_t i = 0; i < n; ++i)
        x[i] *= alpha - (1.0f - alpha) * std::cos(kTwoPi * static_cast<float>(i) / denominator);
}

void _applyHalfHWindow(VELKMutableRealVector& v, float alpha) {
    const std::size_t n = v.length();
    if (n == 0) return;
    float* x = v.mutableComponents();
    // The elements take positions n to 2n - 1 of the long window: four elements with alpha 0.5 are
    // weighted from about 0.95 down to 0. A single element gets 2 alpha - 1, whereas _applyHWindow
    // leaves it alone.
    const float denominator = static_cast<float>(2 * n - 1);
    for (std::size_t i = 0; i < n; ++i)
        x[i] *= alpha - (1.0f - alpha) * std::cos(kTwoPi * static_cast<float>(n + i) / denominator);
}

void _applyBinghamWindow(VELKMutableRealVector& v, float p) {
    const std::size_t n = v.length();
    const float lf = std::floor(0.5f * p * static_cast<float>(n));
    // The negated test also stops on NaN, before the cast to an integer. The cap at n / 2 below
    // keeps the two tapers from overlapping when p is above 1.
    if (!(lf > 0.0f)) return;
    const std::size_t l = std::min(static_cast<std::size_t>(lf), n / 2);
    const float b = static_cast<float>(n + 1) * p;
    float* x = v.mutableComponents();
    for (std::size_t i = 0; i < l; ++i) x[i] *= 0.5f * (1.0f - std::cos(kTwoPi * static_cast<float>(i + 1) / b));
    for (std::size_t m = 1; m <= l; ++m) x[n - m] *= 0.5f * (1.0f - std::cos(kTwoPi * static_cast<float>(m) / b));
}

void _applyHalfBinghamWindow(VELKMutableRealVector& v, float p) {
    const std::size_t n = v.length();
    const float lf = std::floor(p * static_cast<float>(n));
    if (!(lf >= 1.0f)) return;
    const std::size_t l = std::min(static_cast<std::size_t>(lf), n);
    // Length, divisor and weights equal those of the end taper that _applyBinghamWindow gives 2n
    // elements. Ten elements with p = 0.2 have l = 2 and b = 4.2: the last is multiplied by about
    // 0.46, the one before it by about 0.99.
    const float b = static_cast<float>(2 * n + 1) * p;
    float* x = v.mutableComponents();
    for (std::size_t m = 1; m <= l; ++m) x[n - m] *= 0.5f * (1.0f - std::cos(kTwoPi * static_cast<float>(m) / b));
}

void applyHammingWindow(VELKMutableRealVector& v) { _applyHWindow(v, 0.54f); }
void applyHanningWindow(VELKMutableRealVector& v) { _applyHWindow(v, 0.5f); }
void applyHalfHammingWindow(VELKMutableRealVector& v) { _applyHalfHWindow(v, 0.54f); }
void applyHalfHanningWindow(VELKMutableRealVector& v) { _applyHalfHWindow(v, 0.5f); }
void applyBinghamWindow(VELKMutableRealVector& v) { _applyBinghamWindow(v, 0.2f); }
void applyHalfBinghamWindow(VELKMutableRealVector& v) { _applyHalfBinghamWindow(v, 0.2f); }

// ---- Decibels ----

void convertAbsToMagnitude(VELKMutableRealVector& v) {
    float* x = v.mutableComponents();
    // 1 becomes 0 dB and 0.5 about -6.02 dB; next to such values the floor is lost in rounding.
    // Values are expected to be 0 or more, as the logarithm of a negative number is NaN.
    for (std::size_t i = 0; i < v.length(); ++i) x[i] = 20.0f * std::log10(x[i] + kDecibelFloor);
}
void convertAbsToPower(VELKMutableRealVector& v) {
    float* x = v.mutableComponents();
    for (std::size_t i = 0; i < v.length(); ++i) x[i] = 10.0f * std::log10(x[i] + kDecibelFloor);
}
void convertMagnitudeToAbs(VELKMutableRealVector& v) {
    float* x = v.mutableComponents();
    for (std::size_t i = 0; i < v.length(); ++i) x[i] = std::pow(10.0f, x[i] / 20.0f);
}
void convertPowerToAbs(VELKMutableRealVector& v) {
    float* x = v.mutableComponents();
    for (std::size_t i = 0; i < v.length(); ++i) x[i] = std::pow(10.0f, x[i] / 10.0f);
}

// ---- Row averaging ----

VELKMutableRealMatrix::Pointer rowAveragedMatrixWithReductionAmount(const VELKRealMatrix& m, std::size_t a) {
    ORVO_PRECONDITION(a >= 1);
    // Rounds up, so the last group may be short but is not empty: 10 rows with a = 4 average rows
    // 0-3, 4-7 and 8-9.
    const std::size_t rows = m.rows() / a + (m.rows() % a ? 1 : 0);
    auto out = VELKMutableRealMatrix::matrixWithRows(rows, m.columns());
    for (std::size_t i = 0; i < rows; ++i) {
        std::vector<VELKRealVector::Pointer> group;
        for (std::size_t r = a * i; r < std::min(a * i + a, m.rows()); ++r) group.push_back(m.rowVector(r));
        const auto mean = VELKRealVector::averageOfVectors(group);
        std::copy(mean->components(), mean->components() + m.columns(), out->mutableRowComponents(i));
    }
    return out;
}

// ---- Smoothing ----

VELKRealVector::Pointer tableForSmoothedPointsWithFraction(float x, float sampleRate) {
    // x <= 0 (or not a number) would never reach 10 Hz or fs / 2.
    ORVO_PRECONDITION(x > 0.0f && std::isfinite(x));
    ORVO_PRECONDITION(sampleRate > 0.0f && std::isfinite(sampleRate));
    const float nyquist = sampleRate / 2.0f;
    // `up` counts the steps above 1000 Hz that stay below fs / 2, and `down` is the first step at
    // or below 10 Hz. With x = 1 and fs = 48000, up is 4 (16000 Hz) and down is 7 (7.8 Hz), which
    // gives 12 values from 15.625 to 32000 Hz.
    long up = 0;
    while (1000.0f * std::exp2(static_cast<float>(up + 1) * x) < nyquist) ++up;
    long down = 1;
    while (!(1000.0f * std::exp2(-static_cast<float>(down) * x) <= 10.0f)) ++down;
    auto table = VELKRealVector::realVectorWithLength(static_cast<std::size_t>(down + up + 1));
    float* t = table->mutableComponents();
    std::size_t k = 0;
    for (long m = -(down - 1); m <= up + 1; ++m) t[k++] = 1000.0f * std::exp2(static_cast<float>(m) * x);
    return table;
}

VELKRealVector::Pointer smoothedPointsWithFraction(const VELKRealVector& v, float x, float sampleRate) {
    auto table = tableForSmoothedPointsWithFraction(x, sampleRate);
    auto out = VELKRealVector::realVectorWithLength(table->length());
    const std::size_t n = v.length();
    if (n == 0) return out;
    const float nyquist = sampleRate / 2.0f;
    for (std::size_t k = 0; k < table->length(); ++k) {
        const float index = std::rint((*table)[k] * static_cast<float>(n) / nyquist);
        // The table ends at or above fs / 2, so the index needs a limit, applied before the cast
        // because converting an out-of-range float is undefined. With n = 1024 and fs = 48000,
        // 1000 Hz reads element 43 and 32000 Hz element 1023.
        const std::size_t i = index >= static_cast<float>(n - 1) ? n - 1 : static_cast<std::size_t>(std::max(index, 0.0f));
        (*out)[k] = v[i];
    }
    return out;
}

void smoothWithOctaveFraction(VELKMutableRealVector& v, float x) {
    const std::size_t n = v.length();
    if (n < 2) return;
    float* data = v.mutableComponents();
    // Prefix sums of the values as they were (double, so long windows stay exact enough).
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + data[i];
    const float below = std::exp2(-x), above = std::exp2(x);
    auto clampIndex = [n](float value) {
        // Windows start at element 1, so element 0 enters no mean; its own two bounds both become
        // 1, and it receives the old element 1.
        if (!(value >= 1.0f)) return std::size_t(1); // also NaN
        if (value >= static_cast<float>(n - 1)) return n - 1;
        return static_cast<std::size_t>(value);
    };
    for (std::size_t j = 0; j < n; ++j) {
        std::size_t lo = clampIndex(std::floor(static_cast<float>(j) * below));
        std::size_t hi = clampIndex(std::floor(static_cast<float>(j) * above));
        if (hi < lo) std::swap(lo, hi); // a negative fraction swaps the bounds
        // The sum from lo to hi is a difference of two prefix sums, so wide windows cost no more
        // and overwritten values are not read again. In a long vector, j = 8 with x = 1 averages
        // elements 4 to 16, 13 of them.
        data[j] = static_cast<float>((prefix[hi + 1] - prefix[lo]) / static_cast<double>(hi - lo + 1));
    }
}

// ---- Blocks ----

void setValuesUsingBlock(VELKMutableRealVector& v, const VectorValueBlock& block) {
    float* x = v.mutableComponents();
    const std::size_t n = v.length();
    for (std::size_t i = 0; i < n; ++i) x[i] = block(i, n, x[i]);
}

} // namespace orvo::analysis

float VELKGaussianWindowValue(long i, long n, float s) {
    // With n = 1 the half width, a divisor below, would be 0. For n = 5 and s = 0.5 the centre i =
    // 2 gives 1 and the two ends give exp(-2), about 0.135.
    ORVO_PRECONDITION(n >= 2);
    const float half = static_cast<float>(n - 1) / 2.0f;
    const float g = (static_cast<float>(i) - half) / (s * half);
    return std::exp(-0.5f * g * g);
}

double VELKGaussianWindowValueDouble(long i, long n, double s) {
    ORVO_PRECONDITION(n >= 2);
    const double half = static_cast<double>(n - 1) / 2.0;
    const double g = (static_cast<double>(i) - half) / (s * half);
    return std::exp(-0.5 * g * g);
}
