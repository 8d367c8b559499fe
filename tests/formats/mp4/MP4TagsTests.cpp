/*
 * Exercises reading and writing of tags in MP4 files, checking the bytes on disk as well as the
 * values read back. The usual path is to write a built fixture to a temporary file, open tags on
 * that path, edit, then read the file again and walk it with helpers that do not use the tag code.
 * Growing the movie atom moves media that lies behind it, so a recurring check is that the chunk
 * offsets moved by the same amount. Other tests cover values that do not decode, broken
 * preconditions, damaged trees and edits that must fail and leave the file unchanged.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "MP4Fixtures.h"
#include "formats/mp4/MP4Tags.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

namespace orvo {
namespace {

using namespace test;

// Sizes along moov/udta/meta/ilst as read from the raw bytes (0 when absent).
struct PathSizes {
    uint32_t moov = 0, udta = 0, meta = 0, ilst = 0;
    bool operator==(const PathSizes&) const = default;
};
// Descends one level at a time and returns at the first missing atom, so the sizes of everything
// deeper stay 0. Each search is bounded by the parent's own size.
PathSizes pathSizes(const MP4Bytes& b) {
    PathSizes s;
    uint64_t moov = findAtom(b, "moov", 0, b.size());
    if (moov == ~uint64_t(0)) return s;
    s.moov = be32At(b, moov);
    uint64_t udta = findAtom(b, "udta", moov + 8, moov + s.moov);
    if (udta == ~uint64_t(0)) return s;
    s.udta = be32At(b, udta);
    uint64_t meta = findAtom(b, "meta", udta + 8, udta + s.udta);
    if (meta == ~uint64_t(0)) return s;
    s.meta = be32At(b, meta);
    // The children of meta start 12 bytes in, after the 8-byte header and 4 bytes of version and
    // flags.
    uint64_t ilst = findAtom(b, "ilst", meta + 12, meta + s.meta);
    if (ilst != ~uint64_t(0)) s.ilst = be32At(b, ilst);
    return s;
}

// Every chunk offset of every table still points at its marker.
void expectChunksAtMarkers(const MP4Bytes& b, const MP4Fixture& f) {
    auto tables = chunkTables(b);
    ASSERT_EQ(tables.size(), f.chunkOffsets.size());
    // One index runs across all tables. This works because the fixture lists its markers track by
    // track and chunkTables returns the tables in file order, which is the same order.
    size_t marker = 0;
    for (const auto& table : tables)
        for (uint64_t offset : table) {
            const std::string& m = f.markers[marker++];
            // Must come before the comparison, which would otherwise build iterators past the end
            // of the bytes for a wrong offset.
            ASSERT_LE(offset + m.size(), b.size());
            EXPECT_EQ(std::string(b.begin() + long(offset), b.begin() + long(offset + m.size())), m)
                << "chunk offset " << offset;
        }
}

// Adds a signed distance to each offset, so the same helper can describe a movie that grew or one
// that shrank.
std::vector<std::vector<uint64_t>> shifted(const std::vector<std::vector<uint64_t>>& tables, int64_t by) {
    auto out = tables;
    for (auto& t : out)
        for (auto& o : t) o = uint64_t(int64_t(o) + by);
    return out;
}

TEST(MP4Tags, TitleOnAFileWithoutUserDataGrowsMovieBy91AndLeavesOffsetsWhenMovieFollowsMedia) {
    TempFile file;
    // The default options give one stco track with three chunks and put the movie after the media.
    auto f = buildFixture({});
    file.write(f.bytes);
    auto tags = MP4Tags::initWithMP4File(file.path());
    ASSERT_TRUE(tags);
    EXPECT_FALSE(tags->title());
    Error error;
    ASSERT_TRUE(tags->setTitle("Hello", &error)) << error.description();

    const MP4Bytes after = file.read();
    // 91 is the sum of the new atoms: udta header 8, meta header 12, hdlr 34, ilst header 8 and
    // item 29. The item is its own header 8, the data header 8, type 4, locale 4 and the 5 bytes
    // of "Hello".
    EXPECT_EQ(after.size(), f.bytes.size() + 91);
    const PathSizes sizes = pathSizes(after);
    EXPECT_EQ(sizes, (PathSizes{pathSizes(f.bytes).moov + 91, 91, 12 + 34 + 8 + 29, 8 + 29}));
    // The media lies before the movie and does not move, so the offsets must be exactly the
    // original ones.
    EXPECT_EQ(chunkTables(after), f.chunkOffsets);
    expectChunksAtMarkers(after, f);
    EXPECT_EQ(tags->title(), "Hello");

    // The created handler is exactly the 34 bytes of a metadata handler.
    const uint64_t hdlr = f.moovOffset + pathSizes(f.bytes).moov + 8 + 12;
    const MP4Bytes expectedHdlr = atomBytes("hdlr", concat({MP4Bytes(8, 0), MP4Bytes{'m', 'd', 'i', 'r', 'a', 'p', 'p', 'l'},
                                                            MP4Bytes(10, 0)}));
    // The new udta begins where the old moov ended, and hdlr follows the 8-byte udta header and
    // the 12-byte meta header.
    EXPECT_EQ(MP4Bytes(after.begin() + long(hdlr), after.begin() + long(hdlr + 34)), expectedHdlr);
    // The item: '©nam' holding one 'data' atom of type 1, locale 0, "Hello".
    const uint64_t item = hdlr + 34 + 8;
    const MP4Bytes expectedItem = concat({be32Bytes(29), be32Bytes(kMP4ItemTitle), be32Bytes(21), MP4Bytes{'d', 'a', 't', 'a'},
                                          be32Bytes(1), be32Bytes(0), MP4Bytes{'H', 'e', 'l', 'l', 'o'}});
    EXPECT_EQ(MP4Bytes(after.begin() + long(item), after.begin() + long(item + 29)), expectedItem);
}

TEST(MP4Tags, MovieBeforeMediaShiftsEveryChunkOffsetOfEveryTrack) {
    TempFile file;
    // One 32-bit and one 64-bit table, so both entry widths have to be rewritten in a single edit.
    auto f = buildFixture({.moovFirst = true, .trackTables64 = {false, true}});
    file.write(f.bytes);
    auto tags = MP4Tags::initWithMP4File(file.path());
    ASSERT_TRUE(tags);
    const PathSizes initial = pathSizes(f.bytes);

    struct Step {
        const char* title;
        int64_t totalGrowth; // against the untagged file
    };
    // "Hello You" is 4 bytes longer than "Hello", hence 95. Going back to "Hello" checks that
    // shrinking an item also moves the media and its offsets back.
    for (Step step : {Step{"Hello", 91}, Step{"Hello You", 95}, Step{"Hello", 91}}) {
        SCOPED_TRACE(step.title);
        Error error;
        ASSERT_TRUE(tags->setTitle(step.title, &error)) << error.description();
        const MP4Bytes after = file.read();
        EXPECT_EQ(int64_t(after.size()) - int64_t(f.bytes.size()), step.totalGrowth);
        // How much the item differs from the "Hello" one: 0, 4, then 0. Each enclosing atom must
        // differ by the same number.
        const int64_t item = step.totalGrowth - 91;
        EXPECT_EQ(pathSizes(after),
                  (PathSizes{uint32_t(initial.moov + step.totalGrowth), uint32_t(91 + item), uint32_t(83 + item),
                             uint32_t(37 + item)}));
        // Compared with the offsets of the untagged file and not of the previous step, so a drift
        // left by an earlier edit would show.
        EXPECT_EQ(chunkTables(after), shifted(f.chunkOffsets, step.totalGrowth));
        expectChunksAtMarkers(after, f);
        EXPECT_EQ(tags->title(), step.title);
    }
}

TEST(MP4Tags, ReplacingAnItemKeepsItsNeighboursAndPlace) {
    TempFile file;
    auto f = buildFixture({.moovFirst = true});
    file.write(f.bytes);
    auto tags = MP4Tags::initWithMP4File(file.path());
    ASSERT_TRUE(tags->setTitle("One"));
    ASSERT_TRUE(tags->setArtist("Artist"));
    ASSERT_TRUE(tags->setAlbum("Album"));
    // The artist already has an item with another one behind it, so replacing it has to push the
    // album along without changing the order.
    ASSERT_TRUE(tags->setArtist("A much longer artist name"));
    ASSERT_TRUE(tags->setReleaseDate("0"));
    // An empty text is still stored as an item and must read back as "", not as a missing value.
    ASSERT_TRUE(tags->setLyrics(""));
    ASSERT_TRUE(tags->setComment("naïve ♪"));
    const MP4Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
    ASSERT_TRUE(tags->setCoverArt(png));

    EXPECT_EQ(tags->title(), "One");
    EXPECT_EQ(tags->artist(), "A much longer artist name");
    EXPECT_EQ(tags->album(), "Album");
    EXPECT_EQ(tags->releaseDate(), "0");
    EXPECT_EQ(tags->lyrics(), "");
    EXPECT_EQ(tags->comment(), "naïve ♪");
    EXPECT_EQ(tags->coverArt(), (MP4Image{png, kMP4DataTypePNG}));

    // Item order in ilst is the order of first setting; sizes as built.
    const MP4Bytes b = file.read();
    const uint64_t moov = findAtom(b, "moov", 0, b.size());
    const uint64_t udta = findAtom(b, "udta", moov + 8, moov + be32At(b, moov));
    const uint64_t meta = findAtom(b, "meta", udta + 8, udta + be32At(b, udta));
    const uint64_t ilst = findAtom(b, "ilst", meta + 12, meta + be32At(b, meta));
    std::vector<std::pair<uint32_t, uint32_t>> items;
    // Steps from item to item by the size each one states, collecting type and size.
    for (uint64_t p = ilst + 8; p < ilst + be32At(b, ilst); p += be32At(b, p)) items.emplace_back(be32At(b, p + 4), be32At(b, p));
    // Each item costs 24 bytes besides its value: two 8-byte headers, type and locale. "One" gives
    // 27, empty lyrics give 24, and the comment has 10 bytes because ï takes two and ♪ three in
    // UTF-8.
    EXPECT_EQ(items, (std::vector<std::pair<uint32_t, uint32_t>>{{kMP4ItemTitle, 27},
                                                                 {kMP4ItemArtist, 24 + 25},
                                                                 {kMP4ItemAlbum, 29},
                                                                 {kMP4ItemReleaseDate, 25},
                                                                 {kMP4ItemLyrics, 24},
                                                                 {kMP4ItemComment, 24 + 10},
                                                                 {kMP4ItemCoverArt, 24 + 11}}));
    expectChunksAtMarkers(b, f);
}

TEST(MP4Tags, ValuesDecodeByDataType) {
    struct Case {
        const char* name;
        uint32_t dataType;
        MP4Bytes payload;
        std::optional<MP4Value> expected;
    };
    // An empty expected value means the data is refused: 0xC3 opens a two-byte UTF-8 sequence that
    // never ends, and type 21 has no decoding here. For 0x01000001 the low 24 bits leave type 1,
    // which is text.
    const std::vector<Case> cases = {
        {"text trimmed of NULs", 1, MP4Bytes{0, 'H', 'i', 0, 0}, MP4Value{std::string("Hi")}},
        {"text, flags in the high byte ignored", 0x01000001, MP4Bytes{'x'}, MP4Value{std::string("x")}},
        {"invalid UTF-8", 1, MP4Bytes{'a', 0xC3}, std::nullopt},
        {"JPEG image", 13, MP4Bytes{0xFF, 0xD8}, MP4Value{MP4Image{{0xFF, 0xD8}, 13}}},
        {"PNG image", 14, MP4Bytes{0x89}, MP4Value{MP4Image{{0x89}, 14}}},
        {"raw bytes", 0, MP4Bytes{0, 1, 2}, MP4Value{MP4Bytes{0, 1, 2}}},
        {"unknown type 21", 21, MP4Bytes{1}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MP4Tags::valueForData(c.payload, c.dataType), c.expected);
        // Through a file as the 'covr' item.
        TempFile file;
        file.write(buildFixture({}).bytes);
        auto tags = MP4Tags::initWithMP4File(file.path());
        // Writing succeeds even for payloads that will not decode; the refusal comes on reading.
        ASSERT_TRUE(tags->setDataForAtomOfType(c.payload, kMP4ItemCoverArt, c.dataType));
        EXPECT_EQ(tags->readAtom(kMP4ItemCoverArt), c.expected);
    }
}

TEST(MP4Tags, ShortOrMissingDataReadsAsNothing) {
    // A '©nam' whose 'data' atom has only 4 payload bytes (no locale).
    const MP4Bytes item = atomBytes("\xA9nam", atomBytes("data", be32Bytes(1)));
    const MP4Bytes ilst = atomBytes("ilst", item);
    const MP4Bytes meta = atomBytes("meta", concat({MP4Bytes(4, 0), ilst}));
    TempFile file;
    // The file is nothing but a moov, which is enough for opening and reading.
    file.write(atomBytes("moov", atomBytes("udta", meta)));
    auto tags = MP4Tags::initWithMP4File(file.path());
    ASSERT_TRUE(tags);
    EXPECT_FALSE(tags->title());
    EXPECT_FALSE(tags->artist());

    uint32_t flags = 0;
    // Seven bytes are one short of the 8 that type and locale take.
    MP4MemoryAtom shortData(fourCC("data"), MP4Bytes{0, 0, 0, 1, 0, 0, 0});
    EXPECT_FALSE(MP4Tags::readDataAtom(shortData, &flags));
    EXPECT_THROW(MP4Tags::readDataAtom(shortData, nullptr), PreconditionFailure);
    try {
        // The payload has the full 8 bytes, so the type 'free' is what breaks the precondition,
        // and the message must say so.
        MP4Tags::readDataAtom(MP4MemoryAtom(fourCC("free"), MP4Bytes(8, 0)), &flags);
        FAIL();
    } catch (const PreconditionFailure& e) {
        EXPECT_STREQ(e.what(), "Invalid parameter not satisfying: [atom type] == 'data'");
    }
}

TEST(MP4Tags, UserDataByUUID) {
    TempFile file;
    auto f = buildFixture({.moovFirst = true});
    file.write(f.bytes);
    auto tags = MP4Tags::initWithMP4File(file.path());
    const MP4UUID id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    MP4UUID other = id;
    // Differs from id in the last byte alone, so a comparison that stops early would wrongly
    // match.
    other[15] = 0;
    ASSERT_TRUE(tags->setUserData({'v', '1'}, id, kMP4DataTypeText));
    EXPECT_EQ(tags->readUUIDAtom(id), MP4Value{std::string("v1")});
    EXPECT_FALSE(tags->readUUIDAtom(other));
    ASSERT_TRUE(tags->setUserData({'v', '2', '2'}, id, kMP4DataTypeText));
    EXPECT_EQ(tags->readUUIDAtom(id), MP4Value{std::string("v22")});
    // udta 8 + uuid item 8 + 16 + 16 + 3
    EXPECT_EQ(pathSizes(file.read()).udta, 8u + 43u);
    expectChunksAtMarkers(file.read(), f);

    LogCapture capture;
    // A 'uuid' atom needs an identifier and any other type must come without one; these two calls
    // break one rule each.
    EXPECT_THROW(tags->setDataForAtomOfTypeUuid({}, fourCC("uuid"), 1, nil), PreconditionFailure);
    EXPECT_THROW(tags->setDataForAtomOfTypeUuid({}, kMP4ItemTitle, 1, id), PreconditionFailure);
    EXPECT_TRUE(capture.contains("uuid != nil"));
    EXPECT_TRUE(capture.contains("uuid == nil"));
}

TEST(MP4Tags, FilesWithoutMovieOrChunkTable) {
    {
        TempFile file;
        const MP4Bytes bytes = concat({atomBytes("ftyp", MP4Bytes(8, 0)), atomBytes("mdat", MP4Bytes(16, 1))});
        file.write(bytes);
        auto tags = MP4Tags::initWithMP4File(file.path());
        LogCapture capture;
        Error error;
        EXPECT_FALSE(tags->setTitle("x", &error));
        EXPECT_EQ(error.code, kMP4ErrorNoMovie);
        EXPECT_TRUE(capture.contains("(ERROR) MP4Tags.cpp : No moov atom found in file!"));
        // The refused edit must leave the file byte for byte as it was.
        EXPECT_EQ(file.read(), bytes);
    }
    {
        TempFile file;
        // Without a chunk table there are no offsets to correct. That is logged as an error, but
        // the edit still goes through.
        auto f = buildFixture({.moovFirst = true, .withStco = false});
        file.write(f.bytes);
        auto tags = MP4Tags::initWithMP4File(file.path());
        LogCapture capture;
        EXPECT_TRUE(tags->setTitle("x"));
        EXPECT_TRUE(capture.contains("(ERROR) MP4Tags.cpp : Could not find stco or co64"));
        EXPECT_EQ(tags->title(), "x");
    }
}

TEST(MP4Tags, OpeningNeverCreatesAFile) {
    const std::string missing = (std::filesystem::temp_directory_path() / ("absent-" + std::to_string(::getpid()) + ".m4a")).string();
    Error error;
    EXPECT_FALSE(MP4Tags::initWithMP4File(missing, &error));
    EXPECT_EQ(error.code, kMP4ErrorOpen);
    EXPECT_EQ(error.userInfo["path"], missing);
    // O_CREAT from the caller must not take effect: opening fails and no file appears.
    EXPECT_FALSE(MP4Tags::initWithMP4FileOpenFlags(missing, O_RDWR | O_CREAT));
    EXPECT_FALSE(std::filesystem::exists(missing));

    TempFile file;
    auto f = buildFixture({});
    file.write(f.bytes);
    auto tags = MP4Tags::initWithMP4FileOpenFlags(file.path(), O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_TRUE(tags);
    EXPECT_EQ(file.read(), f.bytes) << "O_TRUNC must not empty the song";
}

TEST(MP4Tags, DamagedTreeIsNotEditedAndFinalMediaOfSizeZeroIsFound) {
    // An ilst whose first child claims 3 bytes: an item appended behind it
    // could never be read, so nothing is written.
    {
        // A size of 3 is below the 8 bytes of an atom header, so a walk cannot step past this
        // child.
        const MP4Bytes ilst = atomBytes("ilst", concat({be32Bytes(3), MP4Bytes{'b', 'a', 'd', '!'}}));
        const MP4Bytes bytes = atomBytes("moov", atomBytes("udta", atomBytes("meta", concat({MP4Bytes(4, 0), ilst}))));
        TempFile file;
        file.write(bytes);
        auto tags = MP4Tags::initWithMP4File(file.path());
        Error error;
        EXPECT_FALSE(tags->setTitle("x", &error));
        EXPECT_EQ(error.code, kMP4ErrorMalformed);
        EXPECT_EQ(file.read(), bytes);
    }
    // moov first, then an mdat whose size field is 0 (runs to the end).
    {
        auto f = buildFixture({.moovFirst = true});
        MP4Bytes bytes = f.bytes;
        // Clears the 4 size bytes and keeps the type. The walk in chunkTables stops at such an
        // atom, but by then it has collected the tables, since the movie comes first.
        std::fill(bytes.begin() + long(f.mdatOffset), bytes.begin() + long(f.mdatOffset + 4), 0);
        TempFile file;
        file.write(bytes);
        auto tags = MP4Tags::initWithMP4File(file.path());
        Error error;
        ASSERT_TRUE(tags->setTitle("Hello", &error)) << error.description();
        // The offsets can only be right if the edit still recognised this mdat as media that moved
        // by 91 bytes.
        EXPECT_EQ(chunkTables(file.read()), shifted(f.chunkOffsets, 91));
        expectChunksAtMarkers(file.read(), f);
    }
}

// The process may grow the file by 4 bytes only: the edit fails at its first
// extension, reports it and leaves the file as it was.
TEST(MP4Tags, AnEditThatCannotGrowTheFileFails) {
    TempFile file;
    auto f = buildFixture({.moovFirst = true});
    file.write(f.bytes);
    auto tags = MP4Tags::initWithMP4File(file.path());
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when a write passes the limit; ignored, it lets the
    // write fail with an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // Lowers just the soft limit, which an unprivileged process may raise again afterwards. The
    // title needs 91 more bytes, so 4 are not enough.
    limited.rlim_cur = f.bytes.size() + 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    Error error;
    // The result is kept in a variable so that the limit and the signal handler, which apply to
    // the whole process, are restored before anything is checked.
    const bool ok = tags->setTitle("Hello", &error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.domain, kMP4ErrorDomain);
    EXPECT_EQ(file.read(), f.bytes);
}

} // namespace
} // namespace orvo
