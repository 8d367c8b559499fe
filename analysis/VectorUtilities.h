// Signal operations on the vector and matrix types that the analysis needs
// beyond the vector framework itself: window functions, decibel conversions,
// row averaging of matrices, fractional-octave smoothing, element-wise
// filling by a block and the Gaussian window value. (The audio-side
// operations, buffer lists and files, are in VectorAudio.h.)
//
// Each is a free function taking the vector it works on; "in place" ones
// change the receiver's own components. Windows and decibels are computed in
// single precision with 2 pi as the float 6.2831855, so results match the
// chord models fitted to them. All are pure computations: any thread, one
// vector per thread at a time; none is for the render thread (some allocate).
#pragma once

#include "platform/math/RealVector.h"

#include <cstddef>
#include <functional>

namespace orvo::analysis {

inline constexpr float kTwoPi = 6.2831855f;

// ---- Windowing (in place) ----
// Element i (i = 0 ... N - 1) is multiplied by the window value. A
// one-element vector's symmetric window is 1 (the formula divides by N - 1).
void applyHammingWindow(VELKMutableRealVector& v);     // generalised Hamming, alpha 0.54
void applyHanningWindow(VELKMutableRealVector& v);     // alpha 0.5
void applyHalfHammingWindow(VELKMutableRealVector& v); // falling half, alpha 0.54
void applyHalfHanningWindow(VELKMutableRealVector& v); // falling half, alpha 0.5
void applyBinghamWindow(VELKMutableRealVector& v);     // cosine taper, p 0.2
void applyHalfBinghamWindow(VELKMutableRealVector& v); // taper of the end only, p 0.2
// alpha - (1 - alpha) cos(2 pi i / (N - 1)): the symmetric generalised Hamming window.
void _applyHWindow(VELKMutableRealVector& v, float alpha);
// alpha - (1 - alpha) cos(2 pi (N + i) / (2N - 1)): the falling half of the
// symmetric window of length 2N.
void _applyHalfHWindow(VELKMutableRealVector& v, float alpha);
// L = floor(0.5 p N), B = (N + 1) p; the first and last L elements are
// tapered by 0.5 (1 - cos(2 pi m / B)), m = 1 ... L from each edge.
void _applyBinghamWindow(VELKMutableRealVector& v, float p);
// L = floor(p N), B = (2N + 1) p; only the last L elements are tapered.
void _applyHalfBinghamWindow(VELKMutableRealVector& v, float p);

// ---- Decibels (in place) ----
// 2^-126, the smallest normal float: added before the logarithm so 0 gives
// about -758.6 dB (magnitude) instead of minus infinity.
inline constexpr float kDecibelFloor = 1.17549435e-38f;
void convertAbsToMagnitude(VELKMutableRealVector& v); // x <- 20 log10(x + 2^-126)
void convertAbsToPower(VELKMutableRealVector& v);     // x <- 10 log10(x + 2^-126)
void convertMagnitudeToAbs(VELKMutableRealVector& v); // x <- 10^(x / 20)
void convertPowerToAbs(VELKMutableRealVector& v);     // x <- 10^(x / 10)

// ---- Row averaging ----
// ceil(rows / a) rows, the same columns; output row i is the element-wise
// mean of input rows a i ... min(a i + a, rows) - 1. a >= 1 (precondition).
VELKMutableRealMatrix::Pointer rowAveragedMatrixWithReductionAmount(const VELKRealMatrix& m, std::size_t a);

// ---- Fractional-octave smoothing (x: fraction of an octave, > 0) ----
// The frequencies 1000 x 2^(m x), from the lowest step above 10 Hz through
// 1000 Hz to the first step at or above fs / 2, ascending.
VELKRealVector::Pointer tableForSmoothedPointsWithFraction(float x, float sampleRate);
// The receiver is a magnitude spectrum of N bins from 0 to fs / 2; for every
// table frequency F, the element at min(rint(F N / (fs / 2)), N - 1).
VELKRealVector::Pointer smoothedPointsWithFraction(const VELKRealVector& v, float x, float sampleRate);
// In place: element j becomes the mean of the elements lo ... hi as they
// were, lo = clamp(floor(j 2^-x), 1, N - 1), hi = clamp(floor(j 2^x), 1, N - 1).
// Vectors of fewer than 2 elements stay unchanged.
void smoothWithOctaveFraction(VELKMutableRealVector& v, float x);

// ---- Blocks ----
using VectorValueBlock = std::function<float(std::size_t index, std::size_t length, float value)>;
// For i = 0 ... N - 1 in order: element i <- block(i, N, element i).
void setValuesUsingBlock(VELKMutableRealVector& v, const VectorValueBlock& block);

} // namespace orvo::analysis

// Gaussian window value: g = (i - (n - 1) / 2) / (s (n - 1) / 2), result
// exp(-g^2 / 2). n >= 2 (precondition). Single precision; the double twin
// computes the same in double precision.
float VELKGaussianWindowValue(long i, long n, float s);
double VELKGaussianWindowValueDouble(long i, long n, double s);
