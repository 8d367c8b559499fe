/*
 * Covers the value types under the cache: the hash, the fret indicators, the shape built from them
 * and their archived forms. A shape is built from one indicator per string and merges strings at
 * the base fret into a barre when the rules allow; base string, reach and hash follow from the
 * resulting list. The layout helper prints that list in its stored order, so one string shows
 * kinds, sorting and barres, with a barre last even if it starts at string 0. MemoryCoder keeps
 * archives as in-memory records, whose keys the tests read, and alter before decoding.
 */
#include <gtest/gtest.h>

#include "MemoryCoder.h"
#include "model/MurmurHash2.h"
#include "model/VELKChordShape.h"
#include "model/VNote.h"

using namespace orvo;
using orvo::test::MemoryCoder;

namespace {

// One indicator per string, string i at frets[i].
VELKChordShapePtr shape(std::vector<int> frets, uint8_t baseFret) {
    std::vector<VELKFretIndicatorPtr> indicators;
    for (std::size_t i = 0; i < frets.size(); ++i)
        indicators.push_back(VELKFretIndicator::indicatorAtFret(static_cast<int8_t>(frets[i]), static_cast<uint8_t>(i)));
    return VELKChordShape::shapeFromIndicatorArray(indicators, baseFret);
}

// "p<string>:<fret>", "m<string>", "o<string>", "b<start>-<end>:<fret>".
std::string layout(const VELKChordShape& s) {
    std::string out;
    for (const auto& i : s.indicators()) {
        if (!out.empty()) out += " ";
        switch (i->kind()) {
        case VELKFretIndicatorKind::Fretted: out += "p" + std::to_string(i->string()) + ":" + std::to_string(i->fret()); break;
        case VELKFretIndicatorKind::Muted: out += "m" + std::to_string(i->string()); break;
        case VELKFretIndicatorKind::Open: out += "o" + std::to_string(i->string()); break;
        case VELKFretIndicatorKind::Barre:
            out += "b" + std::to_string(i->string()) + "-" +
                   std::to_string(static_cast<const VELKBarreIndicator&>(*i).endString()) + ":" + std::to_string(i->fret());
            break;
        }
    }
    return out;
}

} // namespace

TEST(MurmurHash2, PublishedAlgorithmWithTheFixedSeed) {
    // The inputs take different paths: abc is shorter than a four-byte block and goes through the
    // tail alone, the empty input only through the seed and final mixing, and the eight bytes
    // through two full blocks. Both VELKHash factories must agree with the plain function.
    EXPECT_EQ(murmurHash2("abc", 3), 0x7c86c233u);
    EXPECT_EQ(murmurHash2("", 0), 0xee226b27u);
    const uint8_t fourFour[] = {4, 0, 0, 0, 4, 0, 0, 0};
    EXPECT_EQ(murmurHash2(fourFour, 8), 0x2d5bb521u);
    EXPECT_EQ(VELKHash::hashWithData({'a', 'b', 'c'}).hashValue(), 0x7c86c233u);
    EXPECT_EQ(VELKHash::hashWithBytes("abc", 3).hashValue(), 0x7c86c233u);
}

TEST(VELKFretIndicator, HashCompareAndDescription) {
    // The expected values fit 1 shifted left by five times the string, plus the fret: 1 + 2 = 3
    // for string 0, 32 - 1 = 31 for string 1, and 2^30 - 1 for string 6.
    EXPECT_EQ(VELKFretIndicator(2, 0).hash(), 3u);
    EXPECT_EQ(VELKFretIndicator(-1, 1).hash(), 31u);
    EXPECT_EQ(VELKMutedFretIndicator(6).hash(), 1073741823u);
    // 5 × 19 mod 32 = 31: the shifted word is negative and sign-extended.
    EXPECT_EQ(VELKFretIndicator(2, 19).hash(), 0xFFFFFFFF80000002ull);

    const uint8_t barreBytes[12] = {1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0};
    EXPECT_EQ(VELKBarreIndicator(1, 0, 5).hash(), murmurHash2(barreBytes, 12));

    // The string decides first: fret 5 on string 0 comes before fret 0 on string 1. The fret only
    // breaks ties, with muted as -1 below open.
    EXPECT_LT(VELKFretIndicator(5, 0).compare(VELKFretIndicator(0, 1)), 0);
    EXPECT_LT(VELKFretIndicator(-1, 2).compare(VELKFretIndicator(0, 2)), 0);
    EXPECT_EQ(VELKFretIndicator(3, 2).compare(VELKFretIndicator(3, 2)), 0);

    EXPECT_EQ(VELKFretIndicator(3, 2).description(), "string: 2, fret 3");
    EXPECT_EQ(VELKMutedFretIndicator(4).description(), "string: 4, muted");
    EXPECT_EQ(VELKOpenFretIndicator(1).description(), "string: 1, open");
    EXPECT_EQ(VELKBarreIndicator(0, 0, 5).description(), "Barre fret:0 start:0 end:5");
}

TEST(VELKFretIndicator, EqualityIsOneSidedAcrossKinds) {
    VELKFretIndicator plain(0, 2);
    VELKOpenFretIndicator open(2);
    // The receiver sets the rule: a plain indicator accepts an open one with the same fret and
    // string, while an open or barre receiver turns down a plain one. Swapping the operands can
    // change the answer.
    EXPECT_TRUE(plain.isEqual(&open));
    EXPECT_FALSE(open.isEqual(&plain));
    EXPECT_FALSE(plain.isEqual(nullptr));
    VELKBarreIndicator barre(0, 0, 5), sameBarre(0, 0, 5), shorterBarre(0, 0, 4);
    EXPECT_TRUE(barre.isEqual(&sameBarre));
    EXPECT_FALSE(barre.isEqual(&shorterBarre));
    EXPECT_FALSE(barre.isEqual(&plain));
}

TEST(VELKChordShape, AddIndicatorChoosesTheKind) {
    VELKChordShape nut;
    nut.addIndicatorForFret(-1, 0);
    // The value -7 becomes a muted string and is stored as -1; the number itself is lost.
    nut.addIndicatorForFret(-7, 1);
    nut.addIndicatorForFret(0, 2);
    nut.addIndicatorForFret(3, 3);
    EXPECT_EQ(layout(nut), "m0 m1 o2 p3:3");
    EXPECT_EQ(nut.indicators()[1]->fret(), -1);
    VELKChordShape up;
    // The base fret must be set before frets are added: 0 means an open string at the nut, but a
    // fretted one, level with the base fret, once that is 5.
    up.setBaseFret(5);
    up.addIndicatorForFret(0, 2);
    EXPECT_EQ(layout(up), "p2:0");
}

TEST(VELKChordShape, BuildingBarresBassAndReach) {
    // The base string is the highest-numbered one that is not muted, or 0 when all are. Reach is
    // the highest fret minus the lowest plus 1 over the fretted strings: 3 - 2 + 1 = 2 at the nut,
    // where 0 is open, but 3 - 0 + 1 = 4 at base fret 2, where 0 is fretted.
    struct Case {
        std::vector<int> frets;
        int baseFret;
        const char* layout;
        int baseString;
        int reach;
    } cases[] = {
        {{2, 3, 2, 0, -1, -1}, 0, "p0:2 p1:3 p2:2 o3 m4 m5", 3, 2},
        {{2, 3, 2, 0, -1, -1}, 2, "p0:2 p1:3 p2:2 p3:0 m4 m5", 3, 4},
        {{0, 2, 2, 2, 0, -1}, 2, "p1:2 p2:2 p3:2 m5 b0-4:0", 4, 3},
        {{0, 0, 1, 2, 2, 0}, 1, "p2:1 p3:2 p4:2 b0-5:0", 5, 3},
        {{0, 0, -1, 2, 2, 0}, 3, "p0:0 p1:0 m2 p3:2 p4:2 p5:0", 5, 3},
        {{1, 0, 2, 2, 1, -1}, 4, "p0:1 p1:0 p2:2 p3:2 p4:1 m5", 4, 3}, // one base-fret string: no barre
        {{0, 0, 0, -1, -1, -1}, 0, "o0 o1 o2 m3 m4 m5", 2, 2},          // nothing fretted: reach 2
        {{-1, -1, -1, -1, -1, -1}, 0, "m0 m1 m2 m3 m4 m5", 0, 2},
        {{1, 1, 1, 1}, 0, "p0:1 p1:1 p2:1 p3:1", 3, 1}, // no barre at the nut
    };
    // In these cases a barre needs a base fret above 0, two or more strings at relative fret 0,
    // and no muted string between the outermost of them. In 0, 0, 1, 2, 2, 0 strings 0, 1 and 5
    // give way to b0-5, while 2 to 4 keep their own indicators.
    for (const Case& c : cases) {
        VELKChordShapePtr s = shape(c.frets, static_cast<uint8_t>(c.baseFret));
        EXPECT_EQ(layout(*s), c.layout) << c.layout;
        EXPECT_EQ(s->baseString(), c.baseString) << c.layout;
        EXPECT_EQ(s->reach(), c.reach) << c.layout;
        EXPECT_EQ(s->baseFret(), c.baseFret);
    }
    // Indicators given out of order are sorted; an open string between two
    // base-fret strings cancels the barre.
    VELKChordShape unordered;
    unordered.setBaseFret(2);
    unordered.addIndicatorForFret(0, 5);
    unordered.addOpenIndicatorForString(3);
    unordered.addIndicatorForFret(0, 0);
    // A shape filled by hand needs this call; it sorts the list even when no barre results.
    unordered.addBarresAsNecessary();
    EXPECT_EQ(layout(unordered), "p0:0 o3 p5:0");
}

TEST(VELKChordShape, EqualityFollowsTheHash) {
    VELKChordShapePtr f1 = shape({0, 0, 1, 2, 2, 0}, 1), f1Again = shape({0, 0, 1, 2, 2, 0}, 1);
    VELKChordShapePtr f3 = shape({0, 0, 1, 2, 2, 0}, 3);
    EXPECT_TRUE(f1->isEqualToShape(*f1Again));
    EXPECT_EQ(f1->hash(), f1Again->hash());
    EXPECT_FALSE(f1->isEqualToShape(*f3));
    EXPECT_FALSE(f1->isEqual(nullptr));
    EXPECT_LE(f1->hash(), 0xFFFFFFFFull);

    VELKChordShape a, b;
    a.addIndicatorForFret(1, 0);
    a.addIndicatorForFret(2, 1);
    b.addIndicatorForFret(2, 1);
    b.addIndicatorForFret(1, 0);
    EXPECT_NE(a.hash(), b.hash()); // array order counts

    // Badness orders shapes but is no part of identity.
    f1Again->setBadness(50);
    EXPECT_TRUE(f1->isEqualToShape(*f1Again));
    EXPECT_LT(f1->compare(*f1Again), 0);
    EXPECT_GT(f1Again->compare(*f1), 0);

    // Adding a muted string after the hash was taken changes it.
    const uint64_t before = a.hash();
    a.addMutedIndicatorForString(2);
    EXPECT_NE(a.hash(), before);
}

TEST(VELKChordShape, SerializationDictionary) {
    // Strings under the barre are written out as 0 again, so the list has one fret per string and
    // no trace of the barre. Rebuilding derives it anew, which is why the fret and the list
    // suffice.
    EXPECT_EQ(shape({0, 0, 1, 2, 2, 0}, 1)->serializationDictionary(),
              nlohmann::json::parse(R"({"fret": 1, "indicators": [0, 0, 1, 2, 2, 0]})"));
    EXPECT_EQ(shape({2, 3, 2, 0, -1, -1}, 0)->serializationDictionary(),
              nlohmann::json::parse(R"({"fret": 0, "indicators": [2, 3, 2, 0, -1, -1]})"));
    EXPECT_EQ(shape({0, 2, 2, 2, 0, -1}, 5)->serializationDictionary(),
              nlohmann::json::parse(R"({"fret": 5, "indicators": [0, 2, 2, 2, 0, -1]})"));
    // Rebuilding from the dictionary gives an equal shape.
    VELKChordShapePtr f = shape({0, 0, 1, 2, 2, 0}, 1);
    auto json = f->serializationDictionary();
    EXPECT_TRUE(shape(json["indicators"].get<std::vector<int>>(), json["fret"].get<uint8_t>())->isEqualToShape(*f));
}

TEST(VELKChordShape, DescriptionFormat) {
    VELKChordShape s;
    s.addIndicatorForFret(2, 0);
    s.setBadness(7);
    EXPECT_EQ(s.description(), "Hash:[" + std::to_string(s.hash()) +
                                   "] Badness:7 BaseString[0] BaseFret[0] Reach[1] Indicators[1]: (\n    string: 0, fret 2\n)");
}

TEST(FretIndicatorArchive, PackedKeysAndOlderForms) {
    MemoryCoder muted;
    VELKMutedFretIndicator(3).encodeWithCoder(muted);
    // The fret fills the low byte, with -1 as 255, and the string sits above it: 3 × 256 + 255 =
    // 1023.
    EXPECT_EQ(std::get<int64_t>(muted.record()->values.at("indicator")), 1023);
    MemoryCoder barre;
    VELKBarreIndicator(0, 0, 5).encodeWithCoder(barre);
    // The end string takes the third byte: 5 × 65536 = 327680, with fret and start string both 0.
    EXPECT_EQ(std::get<int64_t>(barre.record()->values.at("barre")), 327680);

    // Kinds survive a round trip as classes.
    for (VELKFretIndicatorPtr indicator :
         {VELKFretIndicator::indicatorAtFret(7, 2), VELKFretIndicatorPtr(std::make_shared<VELKMutedFretIndicator>(3)),
          VELKFretIndicatorPtr(std::make_shared<VELKOpenFretIndicator>(1)),
          VELKFretIndicatorPtr(VELKBarreIndicator::barreForFret(2, 1, 4))}) {
        auto back = MemoryCoder::roundTrip<VELKFretIndicator>(indicator);
        ASSERT_TRUE(back) << indicator->description();
        // Equality alone could hide a changed kind, since a plain indicator accepts an open one.
        EXPECT_EQ(back->kind(), indicator->kind());
        EXPECT_TRUE(indicator->isEqual(back.get())) << indicator->description();
    }

    auto older = std::make_shared<MemoryCoder::Record>();
    older->className = "VELKFretIndicator";
    older->values["fret"] = int64_t{-1};
    older->values["string"] = int64_t{4};
    auto fromOlder = std::dynamic_pointer_cast<VELKFretIndicator>(MemoryCoder::unarchive(older));
    ASSERT_TRUE(fromOlder);
    EXPECT_TRUE(fromOlder->isEqual(VELKFretIndicator::indicatorAtFret(-1, 4).get()));

    auto olderBarre = std::make_shared<MemoryCoder::Record>();
    olderBarre->className = "VELKBarreIndicator";
    // Fret and start string are packed as 1 × 256 + 3 = 259, for string 1 and fret 3, while the
    // end string has a key of its own.
    olderBarre->values["indicator"] = int64_t{(1 << 8) | 3};
    olderBarre->values["endstring"] = int64_t{5};
    auto barreFromOlder = std::dynamic_pointer_cast<VELKBarreIndicator>(MemoryCoder::unarchive(olderBarre));
    ASSERT_TRUE(barreFromOlder);
    EXPECT_TRUE(barreFromOlder->isEqual(VELKBarreIndicator::barreForFret(3, 1, 5).get()));

    auto empty = std::make_shared<MemoryCoder::Record>();
    empty->className = "VELKFretIndicator";
    auto fromEmpty = std::dynamic_pointer_cast<VELKFretIndicator>(MemoryCoder::unarchive(empty));
    ASSERT_TRUE(fromEmpty);
    EXPECT_EQ(fromEmpty->fret(), 0);
    EXPECT_EQ(fromEmpty->string(), 0);
}

TEST(ChordShapeArchive, RoundTripAndDamagedRecords) {
    VELKChordShapePtr f = shape({0, 0, 1, 2, 2, 0}, 1);
    f->setBadness(171);
    MemoryCoder coder;
    f->encodeWithCoder(coder);
    const auto& values = coder.record()->values;
    EXPECT_EQ(std::get<uint64_t>(values.at("badness")), 171u);
    EXPECT_EQ(std::get<int64_t>(values.at("basefret")), 1);
    EXPECT_EQ(std::get<int64_t>(values.at("basestring")), 5);
    EXPECT_EQ(std::get<int64_t>(values.at("reach")), 3);
    const auto& archived = std::get<MemoryCoder::ObjectArray>(values.at("indicators"));
    // Six strings give four indicators: strings 2, 3 and 4, then the barre that stands for 0, 1
    // and 5.
    ASSERT_EQ(archived.size(), 4u);
    EXPECT_EQ(archived[3]->className, "VELKBarreIndicator");

    auto record = MemoryCoder::archive(f);
    record->values["reach"] = int64_t{9}; // not read back: recomputed
    auto back = std::dynamic_pointer_cast<VELKChordShape>(MemoryCoder::unarchive(record));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqualToShape(*f));
    EXPECT_EQ(back->reach(), 3);
    EXPECT_EQ(back->badness(), 171u);
    EXPECT_EQ(layout(*back), layout(*f));

    // Elements that are no indicators are skipped.
    auto& list = std::get<MemoryCoder::ObjectArray>(record->values.at("indicators"));
    // The reference leads into record, so the next unarchive sees these additions: six elements,
    // of which the note and the null drop out and four remain.
    list.push_back(MemoryCoder::archive(VNote::noteWithString("c")));
    list.push_back(nullptr);
    back = std::dynamic_pointer_cast<VELKChordShape>(MemoryCoder::unarchive(record));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->indicators().size(), 4u);

    auto bare = std::make_shared<MemoryCoder::Record>();
    bare->className = "VELKChordShape";
    back = std::dynamic_pointer_cast<VELKChordShape>(MemoryCoder::unarchive(bare));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->indicators().empty());
    EXPECT_EQ(back->badness(), 0u);
}
