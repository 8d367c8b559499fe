#include "engines/foundation/OstVector.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ostrel {

namespace {
// The routine table: which implementation each kit routine uses. On Linux
// every entry is the portable loop; the table exists so that creation of an
// engine has the same one-time set-up step everywhere.
struct RoutineTable {
    int vectorWidth;
};
std::atomic<int> gTableVectorWidth{0};
constexpr size_t kAlignment = 32;
}  // namespace

void InitKit() {
    RoutineTable table{8};
    gTableVectorWidth.store(table.vectorWidth, std::memory_order_relaxed);
}

float* AllocFloat(size_t count) {
    if (count == 0) count = 1;
    if (count > (SIZE_MAX - kAlignment) / sizeof(float)) return nullptr;
    size_t bytes = (count * sizeof(float) + kAlignment - 1) / kAlignment * kAlignment;
    return static_cast<float*>(std::aligned_alloc(kAlignment, bytes));
}

float* AllocZeroedFloat(size_t count) {
    float* p = AllocFloat(count);
    if (p) std::memset(p, 0, std::max<size_t>(count, 1) * sizeof(float));
    return p;
}

void FreeFloat(float* p) { std::free(p); }

namespace vec {

void Clear(float* x, size_t n) {
    if (n) std::memset(x, 0, n * sizeof(float));
}

float Mean(const float* x, size_t n) {
    if (n == 0) return 0.0f;
    // Four running sums in double: exact for all but extreme spreads of
    // magnitude, and not held up by one addition's latency per value.
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += x[i];
        s1 += x[i + 1];
        s2 += x[i + 2];
        s3 += x[i + 3];
    }
    for (; i < n; ++i) s0 += x[i];
    return static_cast<float>(((s0 + s1) + (s2 + s3)) / static_cast<double>(n));
}

float StdDev(const float* x, size_t n) {
    if (n == 0) return 0.0f;
    double m = Mean(x, n), s = 0.0;
    for (size_t i = 0; i < n; ++i) s += (x[i] - m) * (x[i] - m);
    return static_cast<float>(std::sqrt(s / static_cast<double>(n)));
}

float MaxIndex(const float* x, size_t n, size_t* index) {
    if (n == 0) {
        if (index) *index = 0;
        return -1.0f;
    }
    size_t best = 0;
    for (size_t i = 1; i < n; ++i)
        if (x[i] > x[best]) best = i;
    if (index) *index = best;
    return x[best];
}

void Multiply(const float* a, const float* b, float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

void MultiplyAdd(const float* a, const float* b, const float* c, float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = a[i] * b[i] + c[i];
}

void Scale(const float* x, float s, float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = x[i] * s;
}

void AddConstant(const float* x, float c, float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = x[i] + c;
}

void Threshold(const float* x, float t, float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = x[i] >= t ? x[i] : 0.0f;
}

void ReplaceBelow(const float* x, float floor, float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = x[i] < floor ? floor : x[i];
}

void ClampLog(const float* x, float lo, float hi, float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = std::log(std::min(std::max(x[i], lo), hi));
}

void CrossCorrelate(const float* a, const float* b, size_t n, float* out, size_t lags) {
    for (size_t k = 0; k < lags; ++k) {
        double s = 0.0;
        for (size_t i = 0; i + k < n; ++i) s += static_cast<double>(a[i]) * b[i + k];
        out[k] = static_cast<float>(s);
    }
}

}  // namespace vec
}  // namespace ostrel
