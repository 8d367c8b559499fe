/*
 * Checks how MP4 atoms are built in memory, found in a file and edited in place, and how the bytes
 * behind an edit are moved. The file tests write known bytes to a temporary file, open a second
 * descriptor on it, look up an atom through that descriptor and then compare the whole file, or
 * the part that matters, with what the edit should leave. Atom lengths include the 8-byte header
 * of size and type, so a payload of 22 bytes makes an atom of 30. Besides the plain cases the
 * tests cover sizes that lie, edits that do not fit and a descriptor that cannot write.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "MP4Fixtures.h"
#include "formats/mp4/MP4Atom.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

namespace orvo {
namespace {

using test::atomBytes;
using test::be32At;
using test::concat;
using test::TempFile;
using test::cc;

// Owns one open file and closes it at the end of the scope. The atoms are given the bare number
// from get(), so this object has to live as long as they are used. A failed open leaves -1, which
// the destructor skips.
class Descriptor {
public:
    explicit Descriptor(const std::string& path, int flags = O_RDWR) : fd_(::open(path.c_str(), flags)) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Multiplying by 7 alone would repeat every 256 bytes, and a block moved by a multiple of that
// would look right. The second term adds one after each 251 bytes, so byte 0 is 0, byte 256 is 1
// and byte 4096 is 16.
MP4Bytes pattern(size_t n) {
    MP4Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + i / 251);
    return b;
}

TEST(MP4MemoryAtom, SerialisesHeaderPayloadAndChildrenAndReplacesAtTheEnd) {
    auto ilst = MP4Atom::memoryAtomWithType(fourCC("ilst"), std::nullopt);
    auto child = MP4Atom::memoryAtomWithType(fourCC("free"), MP4Bytes(32, 0xAB));
    // Returns the length of the child with its header, 8 + 32 = 40; the parent then has 8 + 40 =
    // 48, the 0x30 in its size field.
    EXPECT_EQ(ilst->addChild(child), 40u);
    EXPECT_EQ(ilst->length(), 48u);
    auto bytes = *ilst->data();
    ASSERT_EQ(bytes.size(), 48u);
    EXPECT_EQ(MP4Bytes(bytes.begin(), bytes.begin() + 8), (MP4Bytes{0, 0, 0, 0x30, 'i', 'l', 's', 't'}));
    EXPECT_EQ(MP4Bytes(bytes.begin() + 8, bytes.end()), *child->data());
    EXPECT_EQ(ilst->description(), "{(48),('ilst')}");

    // Replacing the first of two children moves the replacement to the end.
    ilst->addChild(MP4Atom::memoryAtomWithType(fourCC("skip"), MP4Bytes(2, 0)));
    auto replacement = MP4Atom::memoryAtomWithType(fourCC("free"), MP4Bytes(10, 1));
    // The result is the new length minus the old one: 18 - 40 = -22.
    EXPECT_EQ(*ilst->replaceChildAtomOfType(fourCC("free"), *replacement), -22);
    ASSERT_EQ(ilst->children().size(), 2u);
    EXPECT_EQ(ilst->children()[0]->type(), fourCC("skip"));
    EXPECT_EQ(ilst->children()[1]->type(), fourCC("free"));
    EXPECT_EQ(ilst->children()[1]->length(), 18u);
    EXPECT_EQ(ilst->length(), 8u + 10u + 18u);

    // The offset has a meaning for atoms in a file alone, so asking a memory atom for it throws;
    // reaching FAIL means that it did not.
    try {
        (void)ilst->offset();
        FAIL() << "offset of a memory atom must be refused";
    } catch (const PreconditionFailure& e) {
        EXPECT_STREQ(e.what(), "Looking for offset of memory atom!");
    }
}

TEST(MP4FileAtom, ChildDataStartsAfterMetaVersionAndFlags) {
    TempFile file;
    const MP4Bytes hdlr = atomBytes("hdlr", MP4Bytes(4, 0));
    // meta takes 8 + 4 + 12 = 24 bytes, so udta starts at offset 24. The same child is put in
    // both, and the four extra bytes in meta are the one difference in where it begins.
    file.write(concat({atomBytes("meta", concat({MP4Bytes(4, 0), hdlr})), atomBytes("udta", hdlr)}));
    Descriptor fd(file.path());
    auto meta = MP4Atom::fileAtomWithType(fourCC("meta"), fd.get());
    auto udta = MP4Atom::fileAtomWithType(fourCC("udta"), fd.get());
    ASSERT_TRUE(meta && udta);
    // Counted from the start of the atom: udta gives 8 although it lies at 24. offset(), checked
    // below, counts from the start of the file.
    EXPECT_EQ(meta->childDataOffset(), 12u);
    EXPECT_EQ(udta->childDataOffset(), 8u);
    auto inMeta = meta->childAtomWithType(fourCC("hdlr"));
    auto inUdta = udta->childAtomWithType(fourCC("hdlr"));
    ASSERT_TRUE(inMeta && inUdta);
    EXPECT_EQ(inMeta->offset(), 12u);
    EXPECT_EQ(inUdta->offset(), 24u + 8u);
    EXPECT_EQ(*inUdta->data(), hdlr);
    EXPECT_EQ(udta->description(), "{(20),('udta')}");
}

TEST(MP4Tail, InsertMovesTheTailBackToFrontInPageChunks) {
    TempFile file;
    const MP4Bytes original = pattern(10000);
    file.write(original);
    Descriptor fd(file.path());
    std::vector<std::pair<uint64_t, uint64_t>> chunks;
    // Sets the chunk size and records each move as its start before the move and its size.
    MP4TailMoves moves{4096, [&](uint64_t start, uint64_t size) { chunks.emplace_back(start, size); }};
    const MP4Bytes inserted = pattern(10);
    Error error;
    EXPECT_EQ(velk_insertdata(fd.get(), inserted.data(), inserted.size(), 100, &error, &moves), 10);
    // The tail of 9,900 bytes splits into 4096 + 4096 + 1708, taken from the end: 10,000 - 4096 =
    // 5904, then 1808, then the rest at 100. Going from the front would overwrite bytes that had
    // not yet been moved.
    EXPECT_EQ(chunks, (std::vector<std::pair<uint64_t, uint64_t>>{{5904, 4096}, {1808, 4096}, {100, 1708}}));
    MP4Bytes expected = original;
    expected.insert(expected.begin() + 100, inserted.begin(), inserted.end());
    EXPECT_EQ(file.read(), expected);

    chunks.clear();
    // Inserting nothing returns 0 and moves no chunk, so the size stays at the 10,010 left by the
    // first insert.
    EXPECT_EQ(velk_insertdata(fd.get(), inserted.data(), 0, 100, &error, &moves), 0);
    EXPECT_TRUE(chunks.empty());
    EXPECT_EQ(file.read().size(), 10010u);
}

TEST(MP4Tail, ReduceClosesTheGapAndTruncates) {
    struct Case {
        uint64_t offset, count;
    };
    // {990, 10} and {500, 500} end at the end of the file, so there is no tail to move and the
    // file is just cut. {0, 999} leaves a single byte, and {3, 0} has to change nothing.
    for (Case c : {Case{100, 10}, Case{0, 999}, Case{990, 10}, Case{500, 500}, Case{3, 0}}) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
        TempFile file;
        const MP4Bytes original = pattern(1000);
        file.write(original);
        Descriptor fd(file.path());
        // In the first case 890 bytes lie behind the gap, which is 14 chunks of up to 64 bytes.
        MP4TailMoves moves{64, nullptr}; // several chunks
        Error error;
        ASSERT_TRUE(velk_reducefile(fd.get(), c.offset, c.count, &error, &moves)) << error.description();
        MP4Bytes expected = original;
        expected.erase(expected.begin() + long(c.offset), expected.begin() + long(c.offset + c.count));
        EXPECT_EQ(file.read(), expected);
    }
    TempFile file;
    file.write(pattern(100));
    Descriptor fd(file.path());
    Error error;
    EXPECT_FALSE(velk_reducefile(fd.get(), 0, 101, &error));
    EXPECT_EQ(error.code, kMP4ErrorMalformed);
    // Offset 95 lies inside the file, but 95 + 10 = 105 passes its 100 bytes. Both refusals must
    // come before any byte is moved, as the read below shows.
    EXPECT_FALSE(velk_reducefile(fd.get(), 95, 10, &error)) << "a deletion may not run past the end";
    EXPECT_EQ(file.read(), pattern(100));
}

// A parent holding a 30-byte 'aaaa', a 22-byte 'bbbb' and a trailing 'zzzz'.
struct ReplaceFixture {
    TempFile file;
    // Follows the 72-byte parent in the file, so it has to shift whole whenever the parent grows
    // or shrinks. Tests compare the last 58 bytes with it.
    MP4Bytes tail = atomBytes("tail", pattern(50));
    ReplaceFixture() {
        file.write(concat({atomBytes("prnt", concat({atomBytes("aaaa", pattern(22)), atomBytes("bbbb", pattern(14)),
                                                     atomBytes("zzzz", MP4Bytes(4, 9))})),
                           tail}));
    }
};

TEST(MP4FileAtom, ReplaceChildGrowsOrShrinksFileAndParentByTheDifference) {
    struct Case {
        const char* type;
        size_t newPayload;
        int32_t delta;
    };
    // The change is payload + 8 minus the old length: 22 - 30 = -8, 30 - 30 = 0 and 30 - 22 = 8.
    // 'cccc' is not in the parent, so it is added and the change is its full 10 bytes.
    for (Case c : {Case{"aaaa", 14, -8}, Case{"aaaa", 22, 0}, Case{"bbbb", 22, 8}, Case{"cccc", 2, 10}}) {
        SCOPED_TRACE(std::string(c.type) + " → " + std::to_string(c.newPayload + 8));
        ReplaceFixture f;
        const MP4Bytes before = f.file.read();
        Descriptor fd(f.file.path());
        auto parent = MP4Atom::fileAtomWithType(fourCC("prnt"), fd.get());
        ASSERT_TRUE(parent);
        // Taken before the call, because replacing a child also updates the length held by this
        // parent object.
        const uint32_t parentBefore = parent->length();
        auto replacement = MP4Atom::memoryAtomWithType(cc(c.type),
                                                       MP4Bytes(c.newPayload, 0xEE));
        Error error;
        auto delta = parent->replaceChildAtomOfType(cc(c.type),
                                                    *replacement, &error);
        ASSERT_TRUE(delta) << error.description();
        EXPECT_EQ(*delta, c.delta);
        const MP4Bytes after = f.file.read();
        EXPECT_EQ(int64_t(after.size()) - int64_t(before.size()), c.delta);
        EXPECT_EQ(int64_t(parent->length()) - int64_t(parentBefore), c.delta);
        // Looks the child up again through the parent, which also shows that the sizes of its
        // siblings still lead to it.
        auto placed = parent->childAtomWithType(cc(c.type));
        ASSERT_TRUE(placed);
        EXPECT_EQ(*placed->data(), *replacement->data());
        // The atom after the parent is intact.
        EXPECT_EQ(MP4Bytes(after.end() - long(f.tail.size()), after.end()), f.tail);
    }
}

TEST(MP4FileAtom, SetChildDataMustFitExactly) {
    ReplaceFixture f;
    Descriptor fd(f.file.path());
    auto parent = MP4Atom::fileAtomWithType(fourCC("prnt"), fd.get());
    // setChildData is called on the file atom type, while the lookup returns the general one.
    // Casting a null pointer gives null, so the assertion below still catches a missing child.
    auto a = std::static_pointer_cast<MP4FileAtom>(parent->childAtomWithType(fourCC("aaaa")));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->setChildData(MP4Bytes(22, 0x11)));
    EXPECT_EQ(*a->childData(), MP4Bytes(22, 0x11));
    LogCapture capture;
    try {
        // The payload is 22 bytes. One more would run into the next atom, and this call does not
        // move the tail to make room.
        a->setChildData(MP4Bytes(23, 0x11));
        FAIL() << "one byte too many must be refused";
    } catch (const PreconditionFailure& e) {
        EXPECT_STREQ(e.what(), "Trying to set larger child data on a file atom than what fits");
    }
}

// Walks over hostile sizes: each ends as "not found" without reading outside
// the container (the target lies behind the bad sibling or past the parent).
TEST(MP4FileAtom, WalksTrustNoSize) {
    struct Case {
        const char* name;
        MP4Bytes body; // children of 'prnt'; the wanted type is 'want'
        bool found;
    };
    const MP4Bytes want = atomBytes("want", MP4Bytes(4, 1));
    // Writes the given size into the header whatever the real length is, which is always 8 +
    // payload. That gap is how the cases below claim too little or too much.
    auto sized = [](uint32_t size, const char* type, size_t payload) {
        MP4Bytes b(8 + payload, 0);
        const MP4Bytes sizeBytes = test::be32Bytes(size);
        std::copy(sizeBytes.begin(), sizeBytes.end(), b.begin());
        std::copy(type, type + 4, b.begin() + 4);
        return b;
    };
    // In the 64-bit case the two words after the header hold the size 16, which would lead
    // straight to 'want'; the walk is expected to stop at the marker and not follow it. In the
    // last case the type matches, but an atom of 12 bytes that claims 400 must not be returned.
    const std::vector<Case> cases = {
        {"valid", concat({sized(12, "skip", 4), want}), true},
        {"size 0 ends the walk", concat({sized(0, "skip", 4), want}), false},
        {"size 3 below a header", concat({sized(3, "skip", 4), want}), false},
        {"size 1 is a 64-bit marker", concat({sized(1, "skip", 0), test::be32Bytes(0), test::be32Bytes(16), want}), false},
        {"size past the parent", concat({sized(0x7FFFFFF0, "skip", 4), want}), false},
        {"wanted atom runs past the parent", sized(400, "want", 4), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file;
        // The parent is followed by a valid 'want' outside it, which must not be reached.
        file.write(concat({atomBytes("prnt", c.body), want}));
        Descriptor fd(file.path());
        auto parent = MP4Atom::fileAtomWithType(fourCC("prnt"), fd.get());
        ASSERT_TRUE(parent);
        auto child = parent->childAtomWithType(fourCC("want"));
        EXPECT_EQ(bool(child), c.found);
        if (child) {
            // The parent starts at offset 0, so its length is also the offset where it ends.
            EXPECT_LT(child->offset(), parent->length());
        }
    }
    // A top-level walk over a truncated file: moov claims more than the file holds.
    TempFile file;
    // The file holds 108 bytes and the header claims 5000.
    file.write(concat({test::be32Bytes(5000), MP4Bytes{'m', 'o', 'o', 'v'}, MP4Bytes(100, 0)}));
    Descriptor fd(file.path());
    EXPECT_FALSE(MP4Atom::fileAtomWithType(fourCC("moov"), fd.get()));
}

TEST(MP4FileAtom, ByteScanFindsOnlyHeadersInsideTheContainer) {
    TempFile file;
    // 'want' appears first as payload bytes at the very start of the range
    // (its header would lie outside), then as a real nested atom.
    const MP4Bytes nested = atomBytes("want", MP4Bytes(4, 2));
    file.write(atomBytes("prnt", concat({MP4Bytes{'w', 'a', 'n', 't'}, MP4Bytes(4, 0),
                                         atomBytes("wrap", concat({nested}))})));
    Descriptor fd(file.path());
    auto parent = MP4Atom::fileAtomWithType(fourCC("prnt"), fd.get());
    ASSERT_TRUE(parent);
    // The walk reads the payload bytes 'want' as the size of the first child, about two billion,
    // and stops there. The real atom is also one level further down, inside 'wrap'.
    EXPECT_FALSE(parent->childAtomWithType(fourCC("want")));
    auto found = parent->findChildAtomWithType(fourCC("want"));
    ASSERT_TRUE(found);
    // The headers of prnt and of wrap and the 8 filler bytes come before it, so it starts at 24. A
    // match on the filler would have given offset 4, inside the header of the parent.
    EXPECT_EQ(found->offset(), 8u + 8u + 8u);
    EXPECT_EQ(*found->data(), nested);
    EXPECT_FALSE(parent->findChildAtomWithType(fourCC("none")));
}

TEST(MP4FileAtom, FailedWritesAreReportedAndLeaveTheFileAlone) {
    ReplaceFixture f;
    const MP4Bytes before = f.file.read();
    // Reading still works with this descriptor, so the lookups succeed and each edit fails at its
    // first write.
    Descriptor fd(f.file.path(), O_RDONLY);
    auto parent = MP4Atom::fileAtomWithType(fourCC("prnt"), fd.get());
    ASSERT_TRUE(parent);
    Error error;
    auto bigger = MP4Atom::memoryAtomWithType(fourCC("aaaa"), MP4Bytes(40, 0));
    EXPECT_FALSE(parent->replaceChildAtomOfType(fourCC("aaaa"), *bigger, &error));
    EXPECT_EQ(error.domain, kMP4ErrorDomain);
    // The same length as the atom in place, so no tail has to move and the failure comes from
    // writing the atom itself.
    auto same = MP4Atom::memoryAtomWithType(fourCC("aaaa"), MP4Bytes(22, 0));
    EXPECT_FALSE(parent->replaceChildAtomOfType(fourCC("aaaa"), *same, &error));
    EXPECT_EQ(error.code, kMP4ErrorWrite);
    EXPECT_FALSE(parent->addChild(*same, &error));
    EXPECT_FALSE(parent->setLength(10, &error));
    EXPECT_EQ(f.file.read(), before);
}

} // namespace
} // namespace orvo
