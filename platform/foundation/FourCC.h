// Four-character codes: the one constructor of the 32-bit codes that name
// audio formats, properties and MP4 atoms. Header only, any thread.
#pragma once

#include <cstdint>

namespace orvo {

// Four-character code from a 4-byte literal: fourCC("moov") == 0x6D6F6F76.
constexpr uint32_t fourCC(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

} // namespace orvo
