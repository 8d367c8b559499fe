// Damaged files: sizes, types and lengths changed at random in hand-built
// files. Every read and edit must end with a value or a clean failure, never
// a crash, a hang or a runaway file; a reported success must read back.
#include <gtest/gtest.h>

#include "MP4Fixtures.h"
#include "formats/mp4/MP4Tags.h"
#include "platform/foundation/Log.h"

namespace orvo {
namespace {

using namespace test;

struct Random {
    uint64_t state;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    uint64_t below(uint64_t n) { return next() % n; }
};

// Offsets of every atom header reachable by a clean recursive walk.
void headers(const MP4Bytes& b, uint64_t start, uint64_t end, std::vector<uint64_t>& out) {
    for (uint64_t p = start; p + 8 <= end;) {
        uint32_t size = be32At(b, p);
        if (size < 8 || p + size > end) return;
        out.push_back(p);
        std::string type(b.begin() + long(p) + 4, b.begin() + long(p) + 8);
        uint64_t children = type == "meta" ? 12 : 8;
        for (const char* container : {"moov", "trak", "mdia", "minf", "stbl", "udta", "meta", "ilst", "\xA9nam"})
            if (type == container) headers(b, p + children, p + size, out);
        p += size;
    }
}

MP4Bytes mutate(MP4Bytes b, Random& rng) {
    std::vector<uint64_t> atoms;
    headers(b, 0, b.size(), atoms);
    if (atoms.empty()) return b;
    const uint64_t at = atoms[rng.below(atoms.size())];
    switch (rng.below(5)) {
    case 0: { // a hostile size
        static const uint32_t sizes[] = {0, 1, 3, 7, 8, 9, 0x7FFFFFFF, 0xFFFFFFFF};
        uint32_t size = rng.below(2) ? sizes[rng.below(8)] : uint32_t(be32At(b, at) + rng.below(17) - 8);
        auto v = be32Bytes(size);
        std::copy(v.begin(), v.end(), b.begin() + long(at));
        break;
    }
    case 1: // a type renamed
        b[at + 4 + rng.below(4)] ^= uint8_t(1 + rng.below(255));
        break;
    case 2: // the file cut short
        b.resize(rng.below(b.size()));
        break;
    case 3: // a 'data' atom or table payload cut (size lowered, bytes kept)
    case 4: {
        uint32_t size = be32At(b, at);
        auto v = be32Bytes(size > 8 ? uint32_t(8 + rng.below(size - 8)) : size);
        std::copy(v.begin(), v.end(), b.begin() + long(at));
        break;
    }
    }
    return b;
}

TEST(MP4Tags, DamagedFilesFailCleanly) {
    // Seeds: tagged and untagged files, both atom orders, stco and co64.
    std::vector<MP4Bytes> seeds;
    for (bool moovFirst : {false, true}) {
        auto f = buildFixture({.moovFirst = moovFirst, .trackTables64 = {false, true}});
        seeds.push_back(f.bytes);
        TempFile file;
        file.write(f.bytes);
        auto tags = MP4Tags::initWithMP4File(file.path());
        ASSERT_TRUE(tags->setTitle("Seed") && tags->setArtist("Someone"));
        seeds.push_back(file.read());
    }
    LogCapture quiet;
    Random rng{0x9E3779B97F4A7C15ull};
    int succeeded = 0, refused = 0;
    for (int i = 0; i < 3000; ++i) {
        MP4Bytes damaged = mutate(seeds[size_t(i) % seeds.size()], rng);
        if (rng.below(3) == 0) damaged = mutate(damaged, rng);
        TempFile file;
        file.write(damaged);
        auto tags = MP4Tags::initWithMP4File(file.path());
        ASSERT_TRUE(tags);
        (void)tags->title();
        (void)tags->artist();
        (void)tags->coverArt();
        (void)tags->readUUIDAtom({});
        Error error;
        if (tags->setTitle("Fuzzed title", &error)) {
            ++succeeded;
            EXPECT_EQ(tags->title(), "Fuzzed title") << "case " << i;
            EXPECT_LE(file.read().size(), damaged.size() + 91 + 7) << "case " << i;
        } else {
            ++refused;
            EXPECT_EQ(error.domain, kMP4ErrorDomain) << "case " << i;
        }
    }
    // Both roads are taken: harmless damage (a renamed 'mvhd', a cut 'mdat')
    // still allows tagging.
    EXPECT_GT(succeeded, 100);
    EXPECT_GT(refused, 100);
}

} // namespace
} // namespace orvo
