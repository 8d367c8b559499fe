// Element-wise helpers over std::vector<float> with size checks, used by the
// spectral effects. Sizes hold by construction; the checks guard refactoring:
// a call whose sizes do not match (or whose rotation is out of range) is
// refused, returns false and changes nothing, so the render-thread caller can
// raise its render fault. Allocation-free, lock-free, never throws.
#pragma once

#include "platform/accelerate/VectorOps.h"

#include <vector>

namespace VELKEffect::Vector {

// c = a * b, element by element.
inline bool vmul(const std::vector<float>& a, const std::vector<float>& b, std::vector<float>& c) noexcept {
    if (a.size() != b.size() || a.size() != c.size()) return false;
    orvo::accelerate::vmul(a.data(), b.data(), c.data(), a.size());
    return true;
}

// Rotates input right by r (0 <= r < size) using temp, in place.
inline bool rotateRight(std::vector<float>& input, std::vector<float>& temp, std::size_t r) noexcept {
    if (input.size() != temp.size() || r >= input.size()) return false;
    orvo::accelerate::rotateRight(input.data(), temp.data(), input.size(), r);
    input.swap(temp);
    return true;
}

// Rotates input left by s (0 <= s < size) using temp, in place.
inline bool rotateLeft(std::vector<float>& input, std::vector<float>& temp, std::size_t s) noexcept {
    if (input.size() != temp.size() || s >= input.size()) return false;
    orvo::accelerate::rotateLeft(input.data(), temp.data(), input.size(), s);
    input.swap(temp);
    return true;
}

} // namespace VELKEffect::Vector
