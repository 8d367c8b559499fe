/*
 * Provides the vector operations that are compiled once instead of as header templates: products
 * in lanes, statistics and correlation summed in double, Hann windows and aligned buffers. The
 * lane loops take blocks of eight and finish the remainder one element at a time. `stddevv` builds
 * on `meanv` and `sqrtHannPeriodic` on `hannPeriodic`; no state is kept between calls.
 */
#include "platform/accelerate/VectorOps.h"

#include "platform/accelerate/VectorClones.h"

#include <cstdint>
#include <cstdlib>
#include <numbers>

namespace orvo::accelerate {

namespace {
typedef float Lanes __attribute__((vector_size(8 * sizeof(float))));
constexpr std::size_t kAlignment = 32;
} // namespace

// Eight at a time (one AVX register where present, two SSE registers
// otherwise); the products are the same either way. a or b may be c.
ORVO_VECTOR_CLONES void vmul(const float* a, const float* b, float* c, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Lanes x, y;
        // Copying through memcpy lets the arrays have any float alignment, whereas dereferencing a
        // `Lanes` pointer would demand 32 bytes. Both blocks are loaded before the store, which is
        // what permits c to be an input.
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        x *= y;
        std::memcpy(c + i, &x, sizeof x);
    }
    for (; i < n; ++i) c[i] = a[i] * b[i];
}

ORVO_VECTOR_CLONES double dotprLanes(const float* a, const float* b, std::size_t n) {
    Lanes acc = {};
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        Lanes x, y;
        std::memcpy(&x, a + k, sizeof x);
        std::memcpy(&y, b + k, sizeof y);
        acc += x * y;
    }
    // With n = 19, two blocks cover elements 0 to 15 and the tail adds 16 to 18. The lanes round
    // in single precision, so the result can differ from `dotpr`.
    double sum = 0.0;
    for (int l = 0; l < 8; ++l) sum += acc[l];
    for (; k < n; ++k) sum += static_cast<double>(a[k]) * b[k];
    return sum;
}

float meanv(const float* a, std::size_t n) {
    if (n == 0) return 0.0f;
    // Four running sums in double: exact for all but extreme spreads of
    // magnitude, and not held up by one addition's latency per value.
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i];
        s1 += a[i + 1];
        s2 += a[i + 2];
        s3 += a[i + 3];
    }
    for (; i < n; ++i) s0 += a[i];
    return static_cast<float>(((s0 + s1) + (s2 + s3)) / static_cast<double>(n));
}

float stddevv(const float* a, std::size_t n) {
    if (n == 0) return 0.0f;
    // The mean arrives rounded to float, then the deviations are taken in double. For {1, 3} the
    // mean is 2, s is 2 and the result is 1.
    double m = meanv(a, n), s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += (a[i] - m) * (a[i] - m);
    return static_cast<float>(std::sqrt(s / static_cast<double>(n)));
}

void crossCorrelate(const float* a, const float* b, std::size_t n, float* out, std::size_t lags) {
    for (std::size_t k = 0; k < lags; ++k) {
        double s = 0.0;
        // Lags of n or more leave this loop empty and store 0. `out` must not overlap a or b,
        // which are read again for each later lag.
        for (std::size_t i = 0; i + k < n; ++i) s += static_cast<double>(a[i]) * b[i + k];
        out[k] = static_cast<float>(s);
    }
}

// Dividing by n, not n - 1, makes the window periodic: n = 4 gives 0, 0.5, 1, 0.5.
void hannPeriodic(float* w, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        w[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n))));
}

void sqrtHannPeriodic(float* w, std::size_t n) {
    hannPeriodic(w, n);
    vsqrt(w, w, n);
}

void hannNormalized(float* w, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        w[i] = static_cast<float>(0.8165 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n))));
}

float* allocAlignedFloat(std::size_t count) {
    if (count == 0) count = 1;
    // Tested before the multiplication, so neither the byte count nor the rounding below can wrap.
    if (count > (SIZE_MAX - kAlignment) / sizeof(float)) return nullptr;
    // Rounds up to a multiple of the alignment, as `aligned_alloc` expects: 9 floats are 36 bytes
    // and become 64.
    const std::size_t bytes = (count * sizeof(float) + kAlignment - 1) / kAlignment * kAlignment;
    return static_cast<float*>(std::aligned_alloc(kAlignment, bytes));
}

void freeAligned(float* p) { std::free(p); }

} // namespace orvo::accelerate
