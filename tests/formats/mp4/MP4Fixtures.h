// Hand-built MP4 files for the atom and tag tests: ftyp, an mdat whose chunks
// start with marker bytes, and a moov with tracks whose chunk-offset tables
// point at those markers.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/mp4/MP4Atom.h"

namespace orvo::test {

// Four-character code of a runtime string.
inline uint32_t cc(const std::string& s) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) | uint8_t(s[3]);
}
inline MP4Bytes be32Bytes(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
inline uint32_t be32At(const MP4Bytes& b, uint64_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | uint32_t(b[at + 3]);
}
inline uint64_t be64At(const MP4Bytes& b, uint64_t at) { return (uint64_t(be32At(b, at)) << 32) | be32At(b, at + 4); }

// Raw atom bytes: size, type, payload.
inline MP4Bytes atomBytes(const char (&type)[5], const MP4Bytes& payload) {
    MP4Bytes out(8 + payload.size());
    const MP4Bytes size = be32Bytes(uint32_t(payload.size() + 8));
    std::copy(size.begin(), size.end(), out.begin());
    std::copy(type, type + 4, out.begin() + 4);
    std::copy(payload.begin(), payload.end(), out.begin() + 8);
    return out;
}
inline MP4Bytes concat(std::initializer_list<MP4Bytes> parts) {
    MP4Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A temporary file that is removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& stem = "mp4") {
        static int counter = 0;
        path_ = (std::filesystem::temp_directory_path() /
                 (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".m4a"))
                    .string();
    }
    ~TempFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }
    void write(const MP4Bytes& bytes) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    MP4Bytes read() const {
        std::ifstream in(path_, std::ios::binary);
        return MP4Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
};

// Where every interesting atom and chunk landed in a built file.
struct MP4Fixture {
    MP4Bytes bytes;
    uint64_t moovOffset = 0;
    uint64_t mdatOffset = 0;
    std::vector<uint64_t> tableOffsets; // header offset of each track's stco/co64 (in the built file)
    std::vector<bool> tableIs64;
    std::vector<std::vector<uint64_t>> chunkOffsets; // per track
    std::vector<std::string> markers;                 // per track
};

struct FixtureOptions {
    bool moovFirst = false;
    std::vector<bool> trackTables64 = {false}; // one entry per track: false stco, true co64
    bool withStco = true;
    int chunksPerTrack = 3;
};

// Chunk i of track t starts with the 8 marker bytes "T<t>C<i>MARK".
inline MP4Fixture buildFixture(const FixtureOptions& options) {
    const MP4Bytes ftyp = atomBytes("ftyp", concat({MP4Bytes{'M', '4', 'A', ' '}, be32Bytes(0),
                                                    MP4Bytes{'M', '4', 'A', ' ', 'i', 's', 'o', 'm'}}));
    const size_t tracks = options.trackTables64.size();
    constexpr size_t kChunkSize = 40;
    // mdat: chunks of every track one after another, each starting with a marker.
    MP4Bytes mdatPayload;
    std::vector<std::vector<uint64_t>> relative(tracks);
    std::vector<std::string> markers;
    for (size_t t = 0; t < tracks; ++t)
        for (int c = 0; c < options.chunksPerTrack; ++c) {
            relative[t].push_back(mdatPayload.size());
            std::string marker = "T" + std::to_string(t) + "C" + std::to_string(c) + "MARK";
            markers.push_back(marker);
            MP4Bytes chunk(kChunkSize, uint8_t(0x55 + t));
            std::copy(marker.begin(), marker.end(), chunk.begin());
            mdatPayload.insert(mdatPayload.end(), chunk.begin(), chunk.end());
        }
    const MP4Bytes mdat = atomBytes("mdat", mdatPayload);

    auto buildMoov = [&](uint64_t mdatStart, std::vector<uint64_t>* tableRel) {
        MP4Bytes traks;
        const MP4Bytes mvhd = atomBytes("mvhd", MP4Bytes(100, 0));
        uint64_t cursor = 8 + mvhd.size();
        for (size_t t = 0; t < tracks; ++t) {
            MP4Bytes table;
            if (options.withStco) {
                MP4Bytes payload = concat({be32Bytes(0), be32Bytes(uint32_t(options.chunksPerTrack))});
                for (uint64_t r : relative[t]) {
                    uint64_t abs = mdatStart + 8 + r;
                    if (options.trackTables64[t]) {
                        auto hi = be32Bytes(uint32_t(abs >> 32)), lo = be32Bytes(uint32_t(abs));
                        payload.insert(payload.end(), hi.begin(), hi.end());
                        payload.insert(payload.end(), lo.begin(), lo.end());
                    } else {
                        auto v = be32Bytes(uint32_t(abs));
                        payload.insert(payload.end(), v.begin(), v.end());
                    }
                }
                table = options.trackTables64[t] ? atomBytes("co64", payload) : atomBytes("stco", payload);
            }
            const MP4Bytes stsd = atomBytes("stsd", MP4Bytes(16, 0));
            const MP4Bytes stbl = atomBytes("stbl", concat({stsd, table}));
            const MP4Bytes minf = atomBytes("minf", concat({atomBytes("smhd", MP4Bytes(8, 0)), stbl}));
            const MP4Bytes mdia = atomBytes("mdia", concat({atomBytes("mdhd", MP4Bytes(24, 0)), minf}));
            const MP4Bytes tkhd = atomBytes("tkhd", MP4Bytes(84, 0));
            const MP4Bytes trak = atomBytes("trak", concat({tkhd, mdia}));
            // trak header, tkhd, mdia header, mdhd, minf header, smhd, stbl header, stsd
            tableRel->push_back(cursor + 8 + tkhd.size() + 8 + 32 + 8 + 16 + 8 + stsd.size());
            cursor += trak.size();
            traks.insert(traks.end(), trak.begin(), trak.end());
        }
        return atomBytes("moov", concat({mvhd, traks}));
    };

    MP4Fixture f;
    f.markers = markers;
    std::vector<uint64_t> tableRel;
    if (options.moovFirst) {
        const size_t moovSize = buildMoov(0, &tableRel).size();
        tableRel.clear();
        f.moovOffset = ftyp.size();
        f.mdatOffset = ftyp.size() + moovSize;
        f.bytes = concat({ftyp, buildMoov(f.mdatOffset, &tableRel), mdat});
    } else {
        f.mdatOffset = ftyp.size();
        f.moovOffset = ftyp.size() + mdat.size();
        f.bytes = concat({ftyp, mdat, buildMoov(f.mdatOffset, &tableRel)});
    }
    for (size_t t = 0; t < tracks; ++t) {
        f.tableOffsets.push_back(f.moovOffset + tableRel[t]);
        f.tableIs64.push_back(options.trackTables64[t]);
        std::vector<uint64_t> abs;
        for (uint64_t r : relative[t]) abs.push_back(f.mdatOffset + 8 + r);
        f.chunkOffsets.push_back(abs);
    }
    return f;
}

// Chunk offsets of every stco/co64 table found by a plain recursive walk of
// the file bytes (independent of the code under test), in file order.
inline void collectTables(const MP4Bytes& b, uint64_t start, uint64_t end, std::vector<std::vector<uint64_t>>& out) {
    static const std::vector<std::string> containers = {"moov", "trak", "mdia", "minf", "stbl"};
    for (uint64_t p = start; p + 8 <= end;) {
        uint32_t size = be32At(b, p);
        if (size < 8 || p + size > end) return;
        std::string type(b.begin() + long(p) + 4, b.begin() + long(p) + 8);
        if (type == "stco" || type == "co64") {
            const bool wide = type == "co64";
            std::vector<uint64_t> offsets;
            for (uint64_t q = p + 16; q + (wide ? 8 : 4) <= p + size; q += wide ? 8 : 4)
                offsets.push_back(wide ? be64At(b, q) : be32At(b, q));
            out.push_back(offsets);
        } else if (std::find(containers.begin(), containers.end(), type) != containers.end()) {
            collectTables(b, p + 8, p + size, out);
        }
        p += size;
    }
}
inline std::vector<std::vector<uint64_t>> chunkTables(const MP4Bytes& b) {
    std::vector<std::vector<uint64_t>> out;
    collectTables(b, 0, b.size(), out);
    return out;
}

// Offset of the first atom of `type` directly inside [start, end) of the bytes.
inline uint64_t findAtom(const MP4Bytes& b, const char* type, uint64_t start, uint64_t end) {
    for (uint64_t p = start; p + 8 <= end;) {
        uint32_t size = be32At(b, p);
        if (size < 8) break;
        if (std::equal(type, type + 4, b.begin() + long(p) + 4)) return p;
        p += size;
    }
    return ~uint64_t(0);
}

} // namespace orvo::test
