/*
 * Writes property list values in the binary and XML forms, reads them back and compares values,
 * detected format and error records. everyKind() supplies the value behind the two-format round
 * trip, the truncated input and both corruption loops, while referenceBomb() assembles bytes by
 * hand that a normal writer would not produce. Fixture files add input from another writer, and
 * libplist serves as a second reader for damaged binary lists. The random tests use fixed seeds,
 * so a failing round comes back with the same number on the next run.
 */
#include "platform/foundation/PropertyList.h"

// GCC 12 reports false "maybe uninitialized" warnings for nested std::variant initialisers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>

using namespace orvo;

namespace {

std::string plistFixturePath(const std::string& name) {
    // Without the variable the path starts at the current directory, so the tests then have to run
    // from the top of the source tree.
    const char* root = std::getenv("ORVO_SOURCE_DIR");
    return std::string(root ? root : ".") + "/tests/platform/foundation/fixtures/" + name;
}

std::vector<uint8_t> readFixture(const std::string& name) {
    // A file that cannot be opened gives an empty vector instead of an exception. The caller then
    // sees it as a failed read, since empty input is refused as corrupt.
    std::ifstream in(plistFixturePath(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

PlistValue everyKind() {
    PlistValue::Bytes bytes(300);
    // The cast wraps at 256: index 37 gives 259, stored as 3. As 7 is odd, the first 256 bytes
    // take on each byte value once, so zero and high bytes are covered.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    // Null and UIDs stay out: the writer refuses null, and UIDs have their own binary test. The
    // string literal is split before the "e" because a hex escape swallows all hex digits that
    // follow it, which would turn \x9F into \x9Fe.
    return PlistValue::Dictionary{
        {"string", std::string("Gr\xC3\xBC\xC3\x9F" "e \xE2\x99\xAB")},
        {"empty", std::string()},
        {"int", 300},
        {"negative", -9'000'000'000LL},
        {"uint64", 18'446'744'073'709'551'615ULL},
        {"real", 0.1},
        {"true", true},
        {"false", false},
        {"data", bytes},
        {"date", PlistDate{636527167.0}}, // XML dates have whole seconds
        {"array", PlistValue::Array{1, "two", 3.5, PlistValue::Array{}}},
        {"dict", PlistValue::Dictionary{{"nested", PlistValue::Dictionary{{"k", "v"}}}}},
    };
}

// Binary property list with `levels` arrays, each holding the previous one
// twice: tiny on disk, 2^levels nodes once references are expanded.
std::vector<uint8_t> referenceBomb(int levels) {
    // The header takes 8 bytes, so object 0 starts at offset 8 and array i at 10 + 3 * (i - 1).
    // With 40 levels the offset table starts at 130 and the whole list is 130 + 82 + 32 = 244
    // bytes.
    std::vector<uint8_t> b = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint64_t> offsets;
    offsets.push_back(b.size());
    b.push_back(0x10); // integer 0
    b.push_back(0x00);
    for (int i = 1; i <= levels; ++i) {
        offsets.push_back(b.size());
        // 0xA2 marks an array of two elements, and both one-byte references name the object before
        // it. Counts and indexes are stored in single bytes, so levels must not exceed 254: the
        // trailer holds levels + 1 as the object count.
        b.push_back(0xA2);
        b.push_back(static_cast<uint8_t>(i - 1));
        b.push_back(static_cast<uint8_t>(i - 1));
    }
    const uint64_t table = b.size();
    // Offsets are big-endian and two bytes wide, matching the offset size set in the trailer. The
    // last array of 40 levels, at 127, becomes 0x00 0x7F.
    for (uint64_t o : offsets) {
        b.push_back(static_cast<uint8_t>(o >> 8));
        b.push_back(static_cast<uint8_t>(o));
    }
    // The object count, root index and table offset are 8-byte big-endian fields ending at bytes
    // 15, 23 and 31. Only their low bytes are filled in; the zeroed array supplies the rest.
    uint8_t trailer[32] = {};
    trailer[6] = 2; // offset size
    trailer[7] = 1; // reference size
    trailer[15] = static_cast<uint8_t>(offsets.size());
    // The root is the last array. Were it object 0, the list would read as a plain integer and
    // nothing would expand.
    trailer[23] = static_cast<uint8_t>(levels);
    trailer[30] = static_cast<uint8_t>(table >> 8);
    trailer[31] = static_cast<uint8_t>(table);
    b.insert(b.end(), trailer, trailer + 32);
    return b;
}

} // namespace

TEST(PropertyList, EveryKindRoundTripsInBothFormats) {
    const PlistValue value = everyKind();
    for (PlistFormat format : {PlistFormat::Binary, PlistFormat::XML}) {
        Error error;
        auto bytes = writePropertyList(value, format, &error);
        ASSERT_TRUE(bytes) << error.description();
        PlistFormat read{};
        auto back = readPropertyList(*bytes, &error, &read);
        ASSERT_TRUE(back) << error.description();
        EXPECT_EQ(read, format);
        EXPECT_EQ(*back, value) << back->debugDescription();
        // These two are also read by type because they lie outside the narrower ranges: the first
        // is above INT64_MAX, the second below INT32_MIN. A narrowing on the way out or in would
        // show here.
        EXPECT_EQ(back->find("uint64")->uint64Value(), 18'446'744'073'709'551'615ULL);
        EXPECT_EQ(back->find("negative")->int64Value(), -9'000'000'000LL);
    }
}

TEST(PropertyList, UIDsAndFractionalDatesRoundTripInBinary) {
    Error error;
    // 70000 does not fit in two bytes, so the UID needs a wider encoding than small ones. 0.25 is
    // exact in a double, so a lost fraction cannot be mistaken for rounding.
    auto bytes = writePropertyList(PlistValue::Array{PlistUID{0}, PlistUID{70000}, PlistDate{0.25}}, PlistFormat::Binary, &error);
    ASSERT_TRUE(bytes);
    auto back = readPropertyList(*bytes, &error);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back->array())[1].uid()->value, 70000u);
    EXPECT_DOUBLE_EQ((*back->array())[2].date()->secondsSinceReferenceDate, 0.25);
}

TEST(PropertyList, LargeContainersRoundTripInBinary) {
    // Past 65,536 objects references take 4 bytes; long strings and arrays
    // carry their length in an extra integer.
    PlistValue::Array items;
    // The elements differ from one another, so the object count stays above 65,536 even when a
    // writer stores equal objects once. Multiples of 3 become integers, up to 69,999,000, which
    // still fits an int.
    for (int i = 0; i < 70'000; ++i) items.push_back(i % 3 ? PlistValue("item " + std::to_string(i)) : PlistValue(i * 1000));
    items.push_back(std::string(100'000, 'x'));
    // The first character takes four bytes in UTF-8 and a surrogate pair in UTF-16, the encoding
    // binary lists use for text outside ASCII.
    items.push_back(std::string("\xF0\x9F\x8E\xB8 and \xC3\xA9"));
    // "same" repeats the string made at i = 1, so one value occurs both in the array and in the
    // dictionary around it.
    const PlistValue value = PlistValue::Dictionary{{"items", items}, {"same", "item 1"}};
    Error error;
    auto bytes = writePropertyList(value, PlistFormat::Binary, &error);
    ASSERT_TRUE(bytes) << error.description();
    auto back = readPropertyList(*bytes, &error);
    ASSERT_TRUE(back) << error.description();
    EXPECT_EQ(*back, value);
}

TEST(PropertyList, NumberCoercions) {
    // Fractions are cut toward zero, out-of-range values clamp and NaN becomes 0. A bare C++ cast
    // would be undefined for the last two.
    EXPECT_EQ(PlistValue(3.99).int64Value(), 3);
    EXPECT_EQ(PlistValue(-3.99).int64Value(), -3);
    EXPECT_EQ(PlistValue(1e300).int64Value(), INT64_MAX);
    EXPECT_EQ(PlistValue(std::nan("")).int64Value(), 0);
    EXPECT_EQ(PlistValue(true).int64Value(), 1);
    EXPECT_DOUBLE_EQ(PlistValue(7).doubleValue(), 7.0);
    // Read as signed, this bit pattern would be -1.0, so the conversion has to know that the
    // number is unsigned.
    EXPECT_DOUBLE_EQ(PlistValue(18'446'744'073'709'551'615ULL).doubleValue(), 18446744073709551615.0);
    EXPECT_TRUE(PlistValue(0.5).boolValue());
    EXPECT_FALSE(PlistValue(std::string("1")).boolValue());
    // Here the bits are kept instead of clamped, so -1 turns into the largest unsigned value.
    EXPECT_EQ(PlistValue(-1).uint64Value(), UINT64_MAX);
}

TEST(PropertyList, ReadsWhatPlistlibWrote) {
    for (const char* name : {"values.bplist", "values.xml"}) {
        SCOPED_TRACE(name);
        Error error;
        auto v = readPropertyList(readFixture(name), &error);
        ASSERT_TRUE(v) << error.description();
        EXPECT_EQ(*v->find("string")->string(), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x99\xAB");
        EXPECT_EQ(v->find("integer")->int64Value(), 300);
        EXPECT_EQ(v->find("negative")->int64Value(), -42);
        EXPECT_EQ(v->find("uint64max")->uint64Value(), UINT64_MAX);
        EXPECT_DOUBLE_EQ(v->find("real")->doubleValue(), 0.25);
        // boolValue() alone would not tell a boolean from a number, as 0.5 also counts as true.
        // The type check does.
        EXPECT_EQ(v->find("true")->type(), PlistValue::Type::Boolean);
        EXPECT_TRUE(v->find("true")->boolValue());
        EXPECT_FALSE(v->find("false")->boolValue());
        const auto& data = **v->find("data")->data();
        ASSERT_EQ(data.size(), 256u);
        EXPECT_EQ(data[255], 255);
        EXPECT_DOUBLE_EQ(v->find("date")->date()->secondsSinceReferenceDate, 636527167.0);
        const auto& array = *v->find("array")->array();
        ASSERT_EQ(array.size(), 4u);
        EXPECT_EQ(*array[1].string(), "two");
        EXPECT_EQ(*v->find("dict")->find("nested")->find("deeper")->string(), "yes");
    }
}

TEST(PropertyList, NullCannotBeWritten) {
    Error error;
    // The null sits inside an array, so the writer has to check nested values and not just the
    // root.
    EXPECT_FALSE(writePropertyList(PlistValue::Array{PlistValue()}, PlistFormat::Binary, &error));
    EXPECT_EQ(error.domain, kPropertyListErrorDomain);
}

TEST(PropertyList, HostileBytesFailWithAnErrorRecord) {
    auto valid = *writePropertyList(everyKind(), PlistFormat::Binary, nullptr);
    std::string deepXml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    // A reader that recursed once per level without a limit could run out of stack here, so the
    // nesting must be refused by depth.
    for (int i = 0; i < 100000; ++i) deepXml += "<array>";
    for (int i = 0; i < 100000; ++i) deepXml += "</array>";
    deepXml += "</plist>";
    // An array that contains itself.
    std::vector<uint8_t> cycle = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xA1, 0x00, 8};
    // The array at offset 8 holds one reference, 0, which is its own index. Byte 10 is the
    // one-entry offset table, holding 8, and the trailer points to it; the root index stays 0.
    uint8_t trailer[32] = {};
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = 1;
    trailer[31] = 10;
    cycle.insert(cycle.end(), trailer, trailer + 32);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        long code;
    };
    // The codes separate malformed input from input that is well formed but too large or deep once
    // expanded. The bomb would unfold into 2^41 - 1 nodes, so it must be refused without building
    // them.
    const std::vector<Case> cases = {
        {"empty", {}, kPropertyListReadCorruptError},
        {"text", {'h', 'e', 'l', 'l', 'o'}, kPropertyListReadCorruptError},
        {"truncated binary", std::vector<uint8_t>(valid.begin(), valid.begin() + valid.size() / 2),
         kPropertyListReadCorruptError},
        {"header only", {'b', 'p', 'l', 'i', 's', 't', '0', '0'}, kPropertyListReadCorruptError},
        {"reference bomb", referenceBomb(40), kPropertyListTooComplexError},
        {"self-containing array", cycle, kPropertyListReadCorruptError},
        {"deep XML", std::vector<uint8_t>(deepXml.begin(), deepXml.end()), kPropertyListTooComplexError},
        {"broken XML", {'<', 'p', 'l', 'i', 's', 't', '>', '<', 'd', 'i', 'c', 't', '>'}, kPropertyListReadCorruptError},
        {"NUL inside an XML string", {'<', 'p', 'l', 'i', 's', 't', '>', '<', 's', 't', 'r', 'i', 'n', 'g', '>', 'a', 0, 'b',
                                      '<', '/', 's', 't', 'r', 'i', 'n', 'g', '>', '<', '/', 'p', 'l', 'i', 's', 't', '>'},
         kPropertyListReadCorruptError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_FALSE(readPropertyList(c.bytes, &error));
        EXPECT_EQ(error.domain, kPropertyListErrorDomain);
        EXPECT_EQ(error.code, c.code) << error.description();
    }
    // A moderate shared structure is still fine.
    Error error;
    // Ten levels take 94 bytes and expand to 2^11 - 1 = 2047 nodes, so shared references by
    // themselves are no reason to refuse a list.
    auto small = readPropertyList(referenceBomb(10), &error);
    ASSERT_TRUE(small) << error.description();
}

// Binary property lists are read without libplist; what they read as must
// not change. For damaged copies of a valid list, libplist's reading of each
// (written back out by libplist) must read as the same value, and a list
// libplist refuses must be refused.
TEST(PropertyList, BinaryReadingAgreesWithLibplist) {
    PlistValue archive = PlistValue::Dictionary{
        {"$objects", PlistValue::Array{"$null", PlistValue::Dictionary{{"$class", PlistUID{2}}, {"x", 1.5f}},
                                       PlistValue::Dictionary{{"$classname", "Thing"}}}},
        {"$top", PlistValue::Dictionary{{"root", PlistUID{1}}}},
        {"kinds", everyKind()}};
    const auto valid = *writePropertyList(archive, PlistFormat::Binary, nullptr);
    auto viaLibplist = [](const std::vector<uint8_t>& bytes) -> std::optional<std::vector<uint8_t>> {
        plist_t root = nullptr;
        plist_from_bin(reinterpret_cast<const char*>(bytes.data()), uint32_t(bytes.size()), &root);
        if (!root) return std::nullopt;
        char* out = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &out, &length);
        // Freed before the output is checked, so both exits below release the tree. The output
        // buffer belongs to libplist and is copied before it is handed back.
        plist_free(root);
        if (!out) return std::nullopt;
        std::vector<uint8_t> rewritten(out, out + length);
        plist_to_bin_free(out);
        return rewritten;
    };
    // libplist writes a string that is not UTF-8 cut short, so those
    // cannot be compared through its writer.
    auto isUtf8 = [](const std::string& text) {
        // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so n is 2 and the next byte
        // must start with the bits 10. A stray continuation byte matches no pattern and gives 0.
        for (size_t i = 0; i < text.size();) {
            const auto c = static_cast<uint8_t>(text[i]);
            const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
            if (n == 0 || i + n > text.size()) return false;
            for (size_t k = 1; k < n; ++k)
                if ((static_cast<uint8_t>(text[i + k]) >> 6) != 0x2) return false;
            i += n;
        }
        return true;
    };
    // A std::function because the check calls itself for nested containers, which a lambda held in
    // an auto variable cannot do by name. Dictionary keys are checked as well as values.
    std::function<bool(const PlistValue&)> allUtf8 = [&](const PlistValue& v) {
        if (auto text = v.string()) return isUtf8(*text);
        if (auto a = v.array()) return std::all_of(a->begin(), a->end(), allUtf8);
        if (auto d = v.dictionary())
            return std::all_of(d->begin(), d->end(), [&](const auto& kv) { return isUtf8(kv.first) && allUtf8(kv.second); });
        return true;
    };
    std::mt19937 rng(99);
    int compared = 0;
    for (int i = 0; i < 4000; ++i) {
        auto bytes = valid;
        // One to three bytes are overwritten in place, so the length never changes and the trailer
        // stays at the same position.
        for (int e = 1 + int(rng() % 3); e > 0; --e) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
        SCOPED_TRACE(i);
        Error error;
        const auto ours = readPropertyList(bytes, &error);
        const auto reference = viaLibplist(bytes);
        if (!reference) {
            EXPECT_FALSE(ours) << ours->debugDescription();
            continue;
        }
        if (!ours) continue; // refused before reading: a reference bomb, a cycle, a NUL in a string
        if (!allUtf8(*ours)) continue;
        // Both sides are decoded before comparing, since two writers may order or share objects
        // differently and still mean the same value.
        const auto expected = readPropertyList(*reference, &error);
        ASSERT_TRUE(expected) << error.description();
        // (A NaN is unequal to itself: then the descriptions must agree.)
        if (!(*ours == *expected)) EXPECT_EQ(ours->debugDescription(), expected->debugDescription());
        ++compared;
    }
    // Three paths above skip the comparison, so a reader that refused all damaged lists would
    // otherwise pass unnoticed.
    EXPECT_GT(compared, 500);
}

TEST(PropertyList, RandomCorruptionNeverCrashes) {
    // Byte changes, deletions and insertions in both forms; each read either
    // succeeds or fails with a record (damage inside strings and data still reads).
    for (PlistFormat format : {PlistFormat::Binary, PlistFormat::XML}) {
        const auto valid = *writePropertyList(everyKind(), format, nullptr);
        std::mt19937 rng(1234);
        int readable = 0;
        for (int i = 0; i < 3000; ++i) {
            auto bytes = valid;
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                // At most four bytes can be deleted from a list with 300 bytes of data alone, so
                // the size never reaches 0 and the modulo is defined.
                const size_t pos = rng() % bytes.size();
                switch (rng() % 3) {
                case 0: bytes[pos] = static_cast<uint8_t>(rng()); break;
                case 1: bytes.erase(bytes.begin() + static_cast<long>(pos)); break;
                default: bytes.insert(bytes.begin() + static_cast<long>(pos), static_cast<uint8_t>(rng())); break;
                }
            }
            // A fresh record each round, so a domain left by an earlier failure cannot satisfy the
            // check.
            Error error;
            if (readPropertyList(bytes, &error)) ++readable;
            else EXPECT_EQ(error.domain, kPropertyListErrorDomain);
        }
        EXPECT_GT(readable, 0);
    }
}
