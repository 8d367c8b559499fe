// Element-wise vector operations over raw arrays (float or double), written as
// plain loops the compiler vectorises. None allocates, locks or waits: all are
// safe on the render thread. Output arrays may alias inputs of the same index.
#pragma once

#include "platform/accelerate/SplitComplex.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace orvo::accelerate {

// c[i] = a[i] * b[i]
template <typename T> inline void vmul(const T* a, const T* b, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = a[i] * b[i];
}
// c[i] = a[i] + b[i]
template <typename T> inline void vadd(const T* a, const T* b, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = a[i] + b[i];
}
// c[i] = a[i] - b[i]
template <typename T> inline void vsub(const T* a, const T* b, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = a[i] - b[i];
}
// c[i] = a[i] * s
template <typename T> inline void vsmul(const T* a, T s, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = a[i] * s;
}
// c[i] = a[i] + s
template <typename T> inline void vsadd(const T* a, T s, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = a[i] + s;
}
template <typename T> inline void vclear(T* c, std::size_t n) { std::memset(c, 0, sizeof(T) * n); }
template <typename T> inline void vfill(T value, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = value;
}
// c[i] = sqrt(a[i])
template <typename T> inline void vsqrt(const T* a, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = std::sqrt(a[i]);
}
// c[i] = start + i * step
template <typename T> inline void vramp(T start, T step, T* c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c[i] = start + static_cast<T>(i) * step;
}
// Sum of all elements.
template <typename T> inline T sve(const T* a, std::size_t n) {
    T s = 0;
    for (std::size_t i = 0; i < n; ++i) s += a[i];
    return s;
}
// Largest element and its first index; n must be > 0.
template <typename T> inline T maxvi(const T* a, std::size_t n, std::size_t* index) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (a[i] > a[best]) best = i;
    if (index) *index = best;
    return a[best];
}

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

// Periodic Hann window of length n: w[i] = 0.5 * (1 - cos(2 pi i / n)).
void hannPeriodic(float* w, std::size_t n);
// Square root of the periodic Hann window (analysis and synthesis in one).
void sqrtHannPeriodic(float* w, std::size_t n);
// Normalised Hann form: w[i] = 0.8165 * (1 - cos(2 pi i / n)).
void hannNormalized(float* w, std::size_t n);

} // namespace orvo::accelerate
