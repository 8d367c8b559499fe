#pragma once
// Reading a sorted mark list near a position: the strongest value within a
// window. Shared by the tempo choice and the bar choice. Pure; allocates
// nothing.

#include <algorithm>
#include <cstdint>

#include "engines/beat/BeatMarks.h"

namespace orvo {

// Largest value within `tolerance` of x in an ascending list of n entries
// (0 when none); position(j) and value(j) read entry j.
template <typename Position, typename Value>
float ValueNear(int32_t n, Position position, Value value, double x, double tolerance) {
    int32_t lo = 0, hi = n;
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (position(mid) < x - tolerance) lo = mid + 1;
        else hi = mid;
    }
    float best = 0.0f;
    for (int32_t j = lo; j < n && position(j) <= x + tolerance; ++j) best = std::max(best, value(j));
    return best;
}

// Strength of the strongest onset within `tolerance` frames of x (0 when none).
inline float StrengthNear(const COnsetMarks& onsets, double x, double tolerance) {
    return ValueNear(
        onsets.GetCount(), [&](int32_t j) { return static_cast<double>(onsets.GetPosition(j)); },
        [&](int32_t j) { return onsets.GetValue(j); }, x, tolerance);
}

}  // namespace orvo
