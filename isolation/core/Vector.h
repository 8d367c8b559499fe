// Element-wise helpers over std::vector<float> with size checks, used by the
// spectral effects. Sizes hold by construction; the checks guard refactoring.
// Allocation-free and lock-free (render-thread safe).
#pragma once

#include "platform/accelerate/VectorOps.h"
#include "platform/foundation/Precondition.h"

#include <vector>

namespace VELKEffect::Vector {

// c = a * b, element by element.
inline void vmul(const std::vector<float>& a, const std::vector<float>& b, std::vector<float>& c) {
    ORVO_PRECONDITION(a.size() == b.size() && a.size() == c.size());
    orvo::accelerate::vmul(a.data(), b.data(), c.data(), a.size());
}

// Rotates input right by r (0 <= r < size) using temp, in place.
inline void rotateRight(std::vector<float>& input, std::vector<float>& temp, std::size_t r) {
    ORVO_PRECONDITION(input.size() == temp.size());
    orvo::accelerate::rotateRight(input.data(), temp.data(), input.size(), r);
    input.swap(temp);
}

// Rotates input left by s (0 <= s < size) using temp, in place.
inline void rotateLeft(std::vector<float>& input, std::vector<float>& temp, std::size_t s) {
    ORVO_PRECONDITION(input.size() == temp.size());
    orvo::accelerate::rotateLeft(input.data(), temp.data(), input.size(), s);
    input.swap(temp);
}

} // namespace VELKEffect::Vector
