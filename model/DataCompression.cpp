/*
 * Runs zlib over one whole block in memory, in either direction, with an output buffer that grows
 * as the stream needs it. The stream's total_out marks the write position across resizes, and
 * non-empty input gives a result only once zlib has reported the end of the stream.
 */
#include "model/DataCompression.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace orvo {

std::optional<std::vector<uint8_t>> compressedData(const std::vector<uint8_t>& data) {
    if (data.empty()) return data;
    if (data.size() > std::numeric_limits<uInt>::max()) return std::nullopt;
    z_stream stream{};
    // Window bits 31 are 15, the largest window, plus 16 for the gzip wrapper.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    constexpr std::size_t kStep = 16384;
    std::vector<uint8_t> out(kStep);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    // A full output buffer means deflate may have more to write, so the loop goes round again with
    // another 16384 bytes.
    do {
        if (stream.total_out >= out.size()) out.resize(out.size() + kStep);
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
        status = deflate(&stream, Z_FINISH);
    } while (stream.avail_out == 0 && status != Z_STREAM_ERROR);
    const bool finished = status == Z_STREAM_END;
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (!finished) return std::nullopt;
    return out;
}

std::optional<std::vector<uint8_t>> decompressedData(const std::vector<uint8_t>& data, std::size_t maxSize) {
    if (data.empty()) return data;
    if (data.size() > std::numeric_limits<uInt>::max()) return std::nullopt;
    // At least one byte, so that the buffer can grow even for 1-byte input. Under the default cap,
    // 1000 bytes start with a buffer of 1500, then 2000.
    const std::size_t half = std::max<std::size_t>(data.size() / 2, 1);
    std::vector<uint8_t> out(std::min(data.size() + data.size() / 2, maxSize));
    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    if (inflateInit2(&stream, 47) != Z_OK) return std::nullopt;
    int status = Z_OK;
    // On truncated input inflate runs out of progress and returns Z_BUF_ERROR, which ends the loop
    // without Z_STREAM_END.
    while (status == Z_OK) {
        if (stream.total_out >= out.size()) {
            if (out.size() >= maxSize) break; // would expand beyond the cap
            out.resize(std::min(out.size() + half, maxSize));
        }
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
        status = inflate(&stream, Z_SYNC_FLUSH);
    }
    const std::size_t total = stream.total_out;
    if (status == Z_STREAM_END && inflateEnd(&stream) == Z_OK) {
        out.resize(total);
        return out;
    }
    inflateEnd(&stream);
    return std::nullopt;
}

} // namespace orvo
