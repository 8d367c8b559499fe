#pragma once
// Vector arithmetic, aligned memory and correlation of the engines'
// signal-processing kit: the kit's interface over the accelerate layer's
// vector operations (platform/accelerate/VectorOps.h), with the kit's
// arithmetic (no fast-math: results are those of a plain IEEE build).
// All functions are reentrant; nothing here allocates except the
// allocation functions themselves.

#include <cstddef>

namespace ostrel {

// The kit's one-time initialisation of its processor-dependent routine table.
// Engines call it whenever they are created; it writes the same values each
// time and is safe to call from several threads.
void InitKit();

// 32-byte aligned float arrays. AllocFloat answers nullptr when memory is
// short (never throws); FreeFloat accepts nullptr.
float* AllocFloat(size_t count);
float* AllocZeroedFloat(size_t count);
void FreeFloat(float* p);

namespace vec {

void Clear(float* x, size_t n);
float Mean(const float* x, size_t n);                // 0 for n == 0
float StdDev(const float* x, size_t n);              // population deviation; 0 for n == 0
// Largest value and the index of its first occurrence; -1 and 0 for n == 0.
float MaxIndex(const float* x, size_t n, size_t* index);
void Multiply(const float* a, const float* b, float* out, size_t n);           // out = a * b
void MultiplyAdd(const float* a, const float* b, const float* c, float* out,
                 size_t n);                                                    // out = a * b + c
void Scale(const float* x, float s, float* out, size_t n);                     // out = x * s
void AddConstant(const float* x, float c, float* out, size_t n);               // out = x + c
// out = x where x >= t, else 0.
void Threshold(const float* x, float t, float* out, size_t n);
// out = floor where x < floor, else x.
void ReplaceBelow(const float* x, float floor, float* out, size_t n);
// out = log(min(max(x, lo), hi)) (natural logarithm).
void ClampLog(const float* x, float lo, float hi, float* out, size_t n);

// Direct cross-correlation: out[k] = sum_i a[i] * b[i + k] for k = 0 .. lags-1,
// terms beyond n are zero. Sums are kept in double.
void CrossCorrelate(const float* a, const float* b, size_t n, float* out, size_t lags);

}  // namespace vec
}  // namespace ostrel
