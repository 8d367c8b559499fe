// murmurHash2: the published 32-bit MurmurHash2 with the fixed seed
// 0x346762db. Shape, barre and time-signature identity rest on it, so the
// routine, the seed and the callers' byte layouts never change.
#pragma once

#include <cstdint>
#include <vector>

namespace orvo {

inline constexpr uint32_t kMurmurHash2Seed = 0x346762db;

uint32_t murmurHash2(const void* bytes, int32_t length);

// A hash value of a byte block (the 32-bit murmurHash2 widened to 64 bits).
class VELKHash {
public:
    static VELKHash hashWithBytes(const void* bytes, int32_t byteCount) { return VELKHash(murmurHash2(bytes, byteCount)); }
    static VELKHash hashWithData(const std::vector<uint8_t>& data) {
        return hashWithBytes(data.data(), static_cast<int32_t>(data.size()));
    }
    uint64_t hashValue() const { return hashValue_; }

private:
    explicit VELKHash(uint64_t value) : hashValue_(value) {}
    uint64_t hashValue_;
};

} // namespace orvo
