/*
 * Compares two optional-field signatures and hashes one from an eight-byte buffer, four bytes per
 * field.
 */
#include "model/OrvoTimeSignature.h"

#include "model/MurmurHash2.h"

namespace orvo {

bool OrvoTimeSignature::isEqualToTimeSignature(const OrvoTimeSignature& other) const {
    if (!numerator_ || !denominator_ || !other.numerator_ || !other.denominator_) return false;
    return *numerator_ == *other.numerator_ && *denominator_ == *other.denominator_;
}

std::size_t OrvoTimeSignature::hash() const {
    uint8_t bytes[8];
    const auto put = [&bytes](int offset, uint32_t value) {
        // Shifting fixes the byte order on any host. Only the low 32 bits count, so unequal values
        // can share a hash.
        for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(0, static_cast<uint32_t>(numerator_.value_or(0)));
    put(4, static_cast<uint32_t>(denominator_.value_or(0)));
    return murmurHash2(bytes, sizeof bytes);
}

} // namespace orvo
