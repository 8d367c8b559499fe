#include "platform/accelerate/VectorOps.h"

#include <numbers>

namespace orvo::accelerate {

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

} // namespace orvo::accelerate
