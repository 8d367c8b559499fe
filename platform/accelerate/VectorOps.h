// Element-wise vector operations, reductions and windows over raw arrays
// (float or double): the one set of vector operations in the tree. The math
// vectors (`orvo::math::RealVector`), the engine kit (`ostrel::vec`), the
// isolation effects and the analysis call these.
//
// Arithmetic is plain IEEE (no fast-math, no fused multiply-add), so a result
// does not depend on whether a loop ran scalar, in SSE or in AVX registers;
// functions marked "lanes" run eight single-precision lanes, picked for AVX or
// the baseline processor at load time (ORVO_VECTOR_CLONES). Sums keep the
// order and precision each function states.
//
// Threads: none allocates, locks or waits except `allocAlignedFloat`, so all
// others are safe on the render thread. Output arrays may alias inputs of the
// same index unless a function says otherwise.
#pragma once

#include "platform/accelerate/SplitComplex.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace orvo::accelerate {

// ---- Element-wise ----

// c[i] = a[i] * b[i]
template <typename T> inline void vmul(const T* a, const T* b, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = a[i] * b[i];
}
// The single-precision product in lanes (same values as the loop above).
void vmul(const float* a, const float* b, float* c, std::size_t n);
// c[i] = a[i] / b[i]
template <typename T> inline void vdiv(const T* a, const T* b, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = a[i] / b[i];
}
// c[i] = a[i] + b[i]
template <typename T> inline void vadd(const T* a, const T* b, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = a[i] + b[i];
}
// c[i] = a[i] - b[i]
template <typename T> inline void vsub(const T* a, const T* b, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = a[i] - b[i];
}
// d[i] = a[i] * b[i] + c[i] (product rounded, then the sum)
template <typename T> inline void vma(const T* a, const T* b, const T* c, T* d, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) d[i] = a[i] * b[i] + c[i];
}
// d[i] = a[i] * s + c[i] (product rounded, then the sum)
template <typename T> inline void vsma(const T* a, T s, const T* c, T* d, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) d[i] = a[i] * s + c[i];
}
// c[i] = a[i] * s
template <typename T> inline void vsmul(const T* a, T s, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = a[i] * s;
}
// c[i] = a[i] / s (a true division, not a product with 1 / s)
template <typename T> inline void vsdiv(const T* a, T s, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = a[i] / s;
}
// c[i] = a[i] + s
template <typename T> inline void vsadd(const T* a, T s, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = a[i] + s;
}
// c[i] = a[i] * a[i]
template <typename T> inline void vsq(const T* a, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = a[i] * a[i];
}
// c[i] = |a[i]|
template <typename T> inline void vabs(const T* a, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = std::fabs(a[i]);
}
// c[i] = sqrt(a[i])
template <typename T> inline void vsqrt(const T* a, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = std::sqrt(a[i]);
}
// c[i] = a[i] where a[i] >= t, else 0.
template <typename T> inline void vthres(const T* a, T t, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = a[i] >= t ? a[i] : T(0);
}
// c[i] = floor where a[i] < floor, else a[i].
template <typename T> inline void vclipBelow(const T* a, T floor, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = a[i] < floor ? floor : a[i];
}
// c[i] = log(min(max(a[i], lo), hi)) (natural logarithm).
template <typename T> inline void vclampLog(const T* a, T lo, T hi, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = std::log(std::min(std::max(a[i], lo), hi));
}
template <typename T> inline void vclear(T* c, std::size_t n) {
    if (n) std::memset(c, 0, sizeof(T) * n);
}
template <typename T> inline void vfill(T value, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = value;
}
// c[i] = start + i * step
template <typename T> inline void vramp(T start, T step, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = start + static_cast<T>(i) * step;
}

// ---- Reductions ----

// Sum of all elements, one running sum of T in index order.
template <typename T> inline T sve(const T* a, std::size_t n) {
    T s = 0;
    for (std::size_t i = 0; i < n; ++i) s += a[i];
    return s;
}
// Dot product, one running sum of T in index order.
template <typename T> inline T dotpr(const T* a, const T* b, std::size_t n) {
    T s = 0;
    for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}
// Dot product in lanes: eight running single-precision sums (k mod 8), added
// in double in lane order, then the tail in double.
double dotprLanes(const float* a, const float* b, std::size_t n);
// Mean in four running double sums ((s0 + s1) + (s2 + s3)) / n; 0 for n == 0.
float meanv(const float* a, std::size_t n);
// Population standard deviation around meanv, summed in double; 0 for n == 0.
float stddevv(const float* a, std::size_t n);
// Largest magnitude max(0, |a[i]|...), 0 for n == 0 (NaNs are passed over).
template <typename T> inline T maxmgv(const T* a, std::size_t n) {
    T m = 0;
    for (std::size_t i = 0; i < n; ++i) m = std::max(m, static_cast<T>(std::fabs(a[i])));
    return m;
}
// Largest element and its first index; n must be > 0.
template <typename T> inline T maxvi(const T* a, std::size_t n, std::size_t* index) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (a[i] > a[best]) best = i;
    if (index) *index = best;
    return a[best];
}
// Smallest element and its first index; n must be > 0.
template <typename T> inline T minvi(const T* a, std::size_t n, std::size_t* index) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (a[i] < a[best]) best = i;
    if (index) *index = best;
    return a[best];
}
// True when every element compares equal to 0 (-0 included).
template <typename T> inline bool allZero(const T* a, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != T(0)) return false;
    return true;
}
// Direct cross-correlation: out[k] = sum_i a[i] * b[i + k] for k = 0 ... lags - 1,
// terms beyond n are zero; each sum is kept in double.
void crossCorrelate(const float* a, const float* b, std::size_t n, float* out, std::size_t lags);

// ---- Split complex ----

// Complex magnitudes of a split spectrum: m[k] = sqrt(re^2 + im^2).
inline void zvabs(const OrvoSplitComplex& z, float* m, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) m[k] = std::sqrt(z.realp[k] * z.realp[k] + z.imagp[k] * z.imagp[k]);
}
// Squared magnitudes: m[k] = re^2 + im^2.
inline void zvmags(const OrvoSplitComplex& z, float* m, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) m[k] = z.realp[k] * z.realp[k] + z.imagp[k] * z.imagp[k];
}
// Complex product with a conjugate: c = a * conj(b) (or a * b when conjugate is false).
inline void zvmul(const OrvoSplitComplex& a, const OrvoSplitComplex& b, const OrvoSplitComplex& c, std::size_t n,
                  bool conjugateB) {
    const float sign = conjugateB ? -1.0f : 1.0f;
    for (std::size_t k = 0; k < n; ++k) {
        const float ar = a.realp[k], ai = a.imagp[k];
        const float br = b.realp[k], bi = sign * b.imagp[k];
        c.realp[k] = ar * br - ai * bi;
        c.imagp[k] = ar * bi + ai * br;
    }
}
// Multiplies both parts of every element by w[k]: c = z * w.
inline void zrvmul(const OrvoSplitComplex& z, const float* w, const OrvoSplitComplex& c, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        c.realp[k] = z.realp[k] * w[k];
        c.imagp[k] = z.imagp[k] * w[k];
    }
}
// Polar to rectangular: (m[k], phase[k]) -> (m cos, m sin).
inline void polarToRect(const float* magnitude, const float* phase, const OrvoSplitComplex& c, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        const float m = magnitude[k], p = phase[k];
        c.realp[k] = m * std::cos(p);
        c.imagp[k] = m * std::sin(p);
    }
}

// ---- Rearranging ----

// Circular rotation right by r (0 <= r < n): out[(j + r) mod n] = in[j].
// in and out must not alias.
template <typename T> inline void rotateRight(const T* in, T* out, std::size_t n, std::size_t r) {
    std::memcpy(out + r, in, sizeof(T) * (n - r));
    std::memcpy(out, in + (n - r), sizeof(T) * r);
}
// Circular rotation left by s (0 <= s < n): out[j] = in[(j + s) mod n].
template <typename T> inline void rotateLeft(const T* in, T* out, std::size_t n, std::size_t s) {
    std::memcpy(out, in + s, sizeof(T) * (n - s));
    std::memcpy(out + (n - s), in, sizeof(T) * s);
}

// ---- Windows ----

// Periodic Hann window of length n: w[i] = 0.5 * (1 - cos(2 pi i / n)).
void hannPeriodic(float* w, std::size_t n);
// Square root of the periodic Hann window (analysis and synthesis in one).
void sqrtHannPeriodic(float* w, std::size_t n);
// Normalised Hann form: w[i] = 0.8165 * (1 - cos(2 pi i / n)).
void hannNormalized(float* w, std::size_t n);

// ---- Memory ----

// 32-byte aligned float arrays (at least one element). Answers nullptr when
// memory is short, never throws; freeAligned accepts nullptr.
float* allocAlignedFloat(std::size_t count);
void freeAligned(float* p);

} // namespace orvo::accelerate
