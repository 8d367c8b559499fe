/*
 * Hashes a block in four-byte words, then the up to three bytes left over, and ends with a final
 * mix; a negative length counts as empty.
 */
#include "model/MurmurHash2.h"

namespace orvo {

uint32_t murmurHash2(const void* bytes, int32_t length) {
    constexpr uint32_t m = 0x5bd1e995;
    constexpr int r = 24;
    if (length < 0) length = 0;
    const auto* data = static_cast<const uint8_t*>(bytes);
    uint32_t h = kMurmurHash2Seed ^ static_cast<uint32_t>(length);
    int32_t remaining = length;
    while (remaining >= 4) {
        // Building the word by shifts gives the same hash on any byte order and needs no
        // alignment: bytes 1, 0, 0, 0 give 1.
        uint32_t k = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                     static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        data += 4;
        remaining -= 4;
    }
    switch (remaining) {
    // The cases fall through so that the multiplication happens once, after the last left-over
    // byte.
    case 3: h ^= static_cast<uint32_t>(data[2]) << 16; [[fallthrough]];
    case 2: h ^= static_cast<uint32_t>(data[1]) << 8; [[fallthrough]];
    case 1:
        h ^= data[0];
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

} // namespace orvo
