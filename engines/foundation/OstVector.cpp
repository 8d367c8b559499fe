// The kit's vector interface over the accelerate layer's vector operations
// (platform/accelerate/VectorOps.h), which keep the kit's arithmetic.
#include "engines/foundation/OstVector.h"

#include <atomic>

#include "platform/accelerate/VectorOps.h"

namespace ostrel {

namespace acc = orvo::accelerate;

namespace {
// The routine table: which implementation each kit routine uses. On Linux
// the load-time selection of the accelerate layer picks the vector width;
// the table exists so that creation of an engine has the same one-time
// set-up step everywhere.
struct RoutineTable {
    int vectorWidth;
};
std::atomic<int> gTableVectorWidth{0};
}  // namespace

void InitKit() {
    RoutineTable table{8};
    gTableVectorWidth.store(table.vectorWidth, std::memory_order_relaxed);
}

float* AllocFloat(size_t count) { return acc::allocAlignedFloat(count); }

float* AllocZeroedFloat(size_t count) {
    float* p = acc::allocAlignedFloat(count);
    if (p) acc::vclear(p, count ? count : 1);
    return p;
}

void FreeFloat(float* p) { acc::freeAligned(p); }

namespace vec {

void Clear(float* x, size_t n) { acc::vclear(x, n); }

float Mean(const float* x, size_t n) { return acc::meanv(x, n); }

float StdDev(const float* x, size_t n) { return acc::stddevv(x, n); }

float MaxIndex(const float* x, size_t n, size_t* index) {
    if (n == 0) {
        if (index) *index = 0;
        return -1.0f;
    }
    return acc::maxvi(x, n, index);
}

void Multiply(const float* a, const float* b, float* out, size_t n) { acc::vmul(a, b, out, n); }

void MultiplyAdd(const float* a, const float* b, const float* c, float* out, size_t n) {
    acc::vma(a, b, c, out, n);
}

void Scale(const float* x, float s, float* out, size_t n) { acc::vsmul(x, s, out, n); }

void AddConstant(const float* x, float c, float* out, size_t n) { acc::vsadd(x, c, out, n); }

void Threshold(const float* x, float t, float* out, size_t n) { acc::vthres(x, t, out, n); }

void ReplaceBelow(const float* x, float floor, float* out, size_t n) { acc::vclipBelow(x, floor, out, n); }

void ClampLog(const float* x, float lo, float hi, float* out, size_t n) { acc::vclampLog(x, lo, hi, out, n); }

void CrossCorrelate(const float* a, const float* b, size_t n, float* out, size_t lags) {
    acc::crossCorrelate(a, b, n, out, lags);
}

}  // namespace vec
}  // namespace ostrel
