/*
 * Checks the fingering search itself: which shapes come first, how they score, which are playable
 * and what notes they sound. The fixture's cache is built on an empty path, so the first request
 * for a chord runs the search and stores what it finds, and a later one for the same chord is
 * answered from memory. Tests go through generate, which falls back to the standard tuning, or
 * make a generator with a cache of their own when an earlier answer must not interfere.
 */
#include <gtest/gtest.h>

#include "ShapeTestSupport.h"
#include "model/VELKChordShapeGenerator.h"

using namespace orvo;
using orvo::test::neckFrets;
using orvo::test::shapeOf;

namespace {

struct Found {
    std::string frets;
    uint64_t badness;
    int baseFret;
};

class ShapeGeneratorTest : public ::testing::Test {
protected:
    // No resources: every answer comes from the search.
    VELKChordShapeCache cache{std::filesystem::path{}};
    VStringedInstrumentTuningPtr standard = VStringedInstrumentTuning::stringedInstrumentTuning();

    VELKChordShapeGenerator generate(const char* chord, VStringedInstrumentTuningPtr tuning = nullptr) {
        return VELKChordShapeGenerator(VChord::chordWithString(chord), tuning ? tuning : standard, false, cache);
    }
    std::vector<Found> found(const char* chord) {
        std::vector<Found> out;
        auto generator = generate(chord);
        if (!generator.shapes()) return out;
        for (const auto& s : *generator.shapes()) out.push_back({neckFrets(*s), s->badness(), s->baseFret()});
        return out;
    }
    // A barre counts as one finger however many strings it covers. Fretted notes on lastString are
    // left out, as the validity rule does not count them either.
    static int fingers(const VELKChordShape& shape, unsigned lastString) {
        int count = 0;
        for (const auto& i : shape.indicators())
            count += i->isBarre() || (i->isPlainFretted() && i->string() != lastString);
        return count;
    }
};

} // namespace

TEST_F(ShapeGeneratorTest, FirstShapesOnTheStandardTuning) {
    struct Case {
        const char* chord;
        // Only the head of each list is compared, and ties are pinned too: C has three shapes with
        // badness 9 in a fixed order. Am's 555775 is the open Em form moved up, 4 + 3 + 5 = 12;
        // F's 112331 is the open E form, 4 + 3 + 1 = 8.
        std::vector<Found> first;
    } cases[] = {
        {"Em", {{"000220", 4, 0}}},
        {"G", {{"300023", 1, 0}, {"330023", 5, 0}, {"x30023", 9, 0}}},
        {"Am", {{"01220x", 3, 0}, {"555775", 12, 5}}},
        {"D7", {{"2120xx", 1, 0}}},
        {"F", {{"112331", 8, 1}}},
        {"C", {{"01023x", 9, 0}, {"31023x", 9, 0}, {"35553x", 9, 3}}},
        {"E5", {{"xxxx20", 2, 0}, {"xxx220", 2, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chord);
        std::vector<Found> all = found(c.chord);
        ASSERT_GE(all.size(), c.first.size());
        for (std::size_t i = 0; i < c.first.size(); ++i) {
            EXPECT_EQ(all[i].frets, c.first[i].frets) << i;
            EXPECT_EQ(all[i].badness, c.first[i].badness) << i;
            EXPECT_EQ(all[i].baseFret, c.first[i].baseFret) << i;
        }
    }
}

// Every row of the chord table on two roots: at most 20 shapes, sorted,
// playable with four fingers, each spelling its chord.
TEST_F(ShapeGeneratorTest, EveryChordTypeGivesSortedPlayableShapes) {
    for (const char* root : {"c", "f#"}) {
        for (const VChordIntervals& row : chordIntervalTable) {
            auto chord = VChord::chordWithRootNote(VNote::noteWithString(root), &row, nullptr);
            VELKChordShapeGenerator generator(chord, standard, false, cache);
            SCOPED_TRACE(chord->description());
            // A chord type without a fingering shows as no list at all; a list that exists must
            // not be empty. The triads and sevenths named below are not let off this way.
            if (!generator.shapes()) continue;
            const auto& shapes = *generator.shapes();
            EXPECT_FALSE(shapes.empty());
            EXPECT_LE(shapes.size(), 20u);
            for (std::size_t i = 0; i < shapes.size(); ++i) {
                if (i > 0) {
                    EXPECT_LE(shapes[i - 1]->badness(), shapes[i]->badness());
                }
                EXPECT_LE(fingers(*shapes[i], 5), 4);
                EXPECT_TRUE(generator.isValidChordShape(*shapes[i]));
                EXPECT_EQ(shapes[i]->badness(), VELKChordShapeGenerator::scoreForShape(*shapes[i]));
            }
        }
    }
    // Triads and sevenths always have fingerings on a guitar.
    for (const char* name : {"C", "Cm", "C7", "Cmaj7", "Cm7", "C°", "C+", "Csus4", "Bbm7(b5)"})
        EXPECT_TRUE(generate(name).shapes()) << name;
}

TEST_F(ShapeGeneratorTest, WorkedScores) {
    // open, muted, 2, 2, open, muted at the nut.
    EXPECT_EQ(VELKChordShapeGenerator::scoreForShape(*shapeOf({0, -1, 2, 2, 0, -1}, 0)), 171u);
    // barre 0–2 at fret 0, fret 1 on string 3, strings 4 and 5 muted, base fret 7.
    auto barre = shapeOf({0, 0, 0, 1, -1, -1}, 7);
    // Strings 0 to 2 all lie at the base fret and merge into one barre, which is placed after the
    // other indicators, hence back().
    ASSERT_TRUE(barre->indicators().back()->isBarre());
    EXPECT_EQ(VELKChordShapeGenerator::scoreForShape(*barre), 162u);
    // Standard scores win over the formula.
    EXPECT_EQ(VELKChordShapeGenerator::scoreForShape(*shapeOf({2, 3, 2, 0, -1, -1}, 0)), 5u);
    EXPECT_EQ(VELKChordShapeGenerator::scoreForShape(*shapeOf({2, 3, 2, 0, -1, -1}, 5)), 13u);
}

TEST_F(ShapeGeneratorTest, ValidityCountsFingersAndRequiredNotes) {
    // The first shape frets five strings, none of them string 5, so it needs five fingers. The
    // second also frets five, but one is string 5, which is not counted. The fourth sounds only G
    // and C.
    auto c = generate("C");
    EXPECT_FALSE(c.isValidChordShape(*shapeOf({3, 1, 5, 2, 3, -1}, 0))); // five fingers off the last string
    EXPECT_TRUE(c.isValidChordShape(*shapeOf({3, 1, -1, 2, 3, 3}, 0)));  // one of five on the last string
    EXPECT_TRUE(c.isValidChordShape(*shapeOf({0, 1, 0, 2, 3, -1}, 0)));
    EXPECT_FALSE(c.isValidChordShape(*shapeOf({3, 1, 0, -1, 3, -1}, 0))); // no E
    auto f = generate("F");
    auto barreF = shapeOf({0, 0, 1, 2, 2, 0}, 1);
    EXPECT_TRUE(f.isValidChordShape(*barreF)); // a barre and three fretted notes
    auto c7 = generate("C7");
    // This sounds E, C, B♭, E and C. The fifth may be missing here, but for E5 below the low E
    // alone is refused while B with E passes.
    EXPECT_TRUE(c7.isValidChordShape(*shapeOf({0, 1, 3, 2, 3, -1}, 0))); // no G: allowed
    EXPECT_FALSE(c7.isValidChordShape(*shapeOf({0, 1, 0, 2, 3, -1}, 0))); // no B♭
    auto e5 = generate("E5");
    EXPECT_TRUE(e5.isValidChordShape(*shapeOf({-1, -1, -1, -1, 2, 0}, 0)));
    EXPECT_FALSE(e5.isValidChordShape(*shapeOf({-1, -1, -1, -1, -1, 0}, 0)));
}

TEST_F(ShapeGeneratorTest, NotesForShape) {
    auto c = generate("C");
    auto notes = c.notesForShape(*shapeOf({0, 1, 0, 2, 3, -1}, 0), *standard);
    std::string spelled;
    for (const auto& n : notes) spelled += n->displayString() + " ";
    EXPECT_EQ(spelled, "E C G E C ");
    // Strings under a barre sound at the base fret.
    notes = c.notesForShape(*shapeOf({0, 0, 1, 2, 2, 0}, 1), *standard);
    spelled.clear();
    for (const auto& n : notes) spelled += n->displayString() + " ";
    EXPECT_EQ(spelled, "F C A F C F ");
}

TEST_F(ShapeGeneratorTest, BassNoteChordsUseTheBassOnTheBaseString) {
    auto generator = generate("C/G");
    ASSERT_TRUE(generator.shapes());
    auto g = VNote::noteWithString("g");
    for (const auto& shape : *generator.shapes()) {
        SCOPED_TRACE(neckFrets(*shape));
        auto notes = generator.notesForShape(*shape, *standard);
        // The bass string is the highest-numbered string that sounds.
        const auto json = shape->serializationDictionary();
        // The serialized form is used because it lists a fret for each string, also for those
        // under a barre, which the indicator list does not. Relative fret plus base fret is the
        // neck fret at which the bass string must sound G.
        const auto frets = json["indicators"].get<std::vector<int>>();
        for (std::size_t s = shape->baseString() + 1; s < frets.size(); ++s) EXPECT_EQ(frets[s], -1);
        const int rel = frets[shape->baseString()];
        const int neck = shape->baseFret() + rel;
        EXPECT_TRUE(standard->stringPitches()[shape->baseString()]->note()->noteWithOffset(neck)->isEqualToNote(g));
    }
}

TEST_F(ShapeGeneratorTest, SecondRequestIsAnsweredByTheCache) {
    auto first = generate("Am");
    ASSERT_TRUE(first.shapes());
    EXPECT_FALSE(first.stringList().empty()); // searched
    auto second = generate("Am");
    ASSERT_TRUE(second.shapes());
    EXPECT_TRUE(second.stringList().empty()); // not searched
    // The pointers are equal, not just the shapes: both generators hold the same objects from the
    // cache, so changing the badness of one would show in the other.
    ASSERT_EQ(first.shapes()->size(), second.shapes()->size());
    for (std::size_t i = 0; i < first.shapes()->size(); ++i)
        EXPECT_EQ((*first.shapes())[i], (*second.shapes())[i]);
}

TEST_F(ShapeGeneratorTest, NothingPlayableGivesNoShapesAndStoresNothing) {
    auto one = VStringedInstrumentTuning::tuningWithPitches({VPitch::pitchWithMIDINote(64)}, 22, 0, "One", "E", {});
    EXPECT_FALSE(generate("C", one).shapes());
    // A failed search stores nothing, not even an empty list, so the chord stays unknown to the
    // cache. A stored empty list would read as an answer.
    EXPECT_TRUE(cache.serializationArray().empty());
    // Three frets on two strings cannot sound a C major triad.
    auto shortNeck = VStringedInstrumentTuning::tuningWithPitches(
        {VPitch::pitchWithMIDINote(64), VPitch::pitchWithMIDINote(59)}, 3, 0, "Short", "BE", {});
    EXPECT_FALSE(generate("C", shortNeck).shapes());
    EXPECT_TRUE(cache.serializationArray().empty());
}

TEST_F(ShapeGeneratorTest, StringOrderTransformMapsSearchStringsToTuningStrings) {
    auto identity = VStringedInstrumentTuning::tuningWithPitches(standard->stringPitches(), 22, 0, "Standard", "EADGBE",
                                                                 std::vector<unsigned>{0, 1, 2, 3, 4, 5});
    auto plain = found("G");
    // Keys hold the chord and the note string but not the string order, so a shared cache could
    // hand back shapes found for another order. Each mapping therefore gets its own cache and is
    // really searched.
    VELKChordShapeCache other{std::filesystem::path{}};
    VELKChordShapeGenerator mapped(VChord::chordWithString("G"), identity, false, other);
    ASSERT_TRUE(mapped.shapes());
    ASSERT_EQ(mapped.shapes()->size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(neckFrets(*(*mapped.shapes())[i]), plain[i].frets);

    // Searching from the other end still yields shapes on tuning strings.
    auto reversed = VStringedInstrumentTuning::tuningWithPitches(standard->stringPitches(), 22, 0, "Standard", "EADGBE",
                                                                 std::vector<unsigned>{5, 4, 3, 2, 1, 0});
    VELKChordShapeCache third{std::filesystem::path{}};
    VELKChordShapeGenerator backwards(VChord::chordWithString("G"), reversed, false, third);
    ASSERT_TRUE(backwards.shapes());
    for (const auto& shape : *backwards.shapes()) {
        EXPECT_TRUE(backwards.isValidChordShape(*shape));
        for (const auto& i : shape->indicators()) EXPECT_LT(i->string(), 6);
    }
}
