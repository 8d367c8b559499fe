// zlib helpers for the chord-shape cache files.
//
// compressedData: deflate, level 9, gzip wrapper. decompressedData: inflate
// of a zlib or gzip stream (detected). An empty block is answered as it is;
// a damaged or truncated stream, or one that would expand beyond
// kMaxDecompressedSize, gives no block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

inline constexpr std::size_t kMaxDecompressedSize = 64u * 1024u * 1024u; // bytes

std::optional<std::vector<uint8_t>> compressedData(const std::vector<uint8_t>& data);
std::optional<std::vector<uint8_t>> decompressedData(const std::vector<uint8_t>& data,
                                                     std::size_t maxSize = kMaxDecompressedSize);

} // namespace orvo
