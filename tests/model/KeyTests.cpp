/*
 * Builds keys, chords and notes from spelled names and checks a key's signed count of fifths, the
 * two fixed tonic lists, transposition through those lists, and the respelling of notes and chords
 * to suit a key. The small helpers turn text into model objects, so the case tables can be written
 * as plain names. The last test asks a chord, not a key, for its signature value, and the two
 * answers differ for some of the same names.
 */
#include <gtest/gtest.h>

#include "model/VKey.h"
#include "platform/foundation/Precondition.h"

using namespace orvo;

namespace {
VChordPtr chordNamed(const char* name) { return VChord::chordWithString(name); }
VNotePtr noteNamed(const char* name) { return VNote::noteWithString(name); }
VKey key(const char* tonic) { return VKey(chordNamed(tonic)); }
} // namespace

TEST(VKey, FifthsFromTheSignatureTables) {
    // Sharps count up and flats count down, and the count may pass seven: Dbm expects -8 and G#
    // expects 8. A seventh or a bass note does not change it (E/G# gives 4), while Csus4 gives -3,
    // the value of C minor rather than the 0 of C.
    const std::pair<const char*, int> cases[] = {
        {"Eb", -3}, {"Gb", -6}, {"F#", 6}, {"C#", 7}, {"A", 3},  {"Am", 0},    {"C#m", 4},  {"Dbm", -8},
        {"Ebm", -6}, {"Gbm", 3}, {"Csus4", -3}, {"D#", 6}, {"A#", 7}, {"C", 0}, {"Ab", -4}, {"G#", 8},
        {"Bbm7", -5}, {"E/G#", 4},
    };
    for (auto [tonic, fifths] : cases) EXPECT_EQ(key(tonic).fifths(), fifths) << tonic;
    // A natural root carrying the flat flag uses the flat table.
    EXPECT_EQ(VKey(VChord::majorChordWithRootNote(VNote::noteWithValueFlat(11, true))).fifths(), 5);
    EXPECT_EQ(VKey(VChord::minorChordWithRootNote(VNote::noteWithValueFlat(0, true))).fifths(), -3);
    EXPECT_THROW(VKey(nullptr), PreconditionFailure);
}

TEST(VKey, TonicListsHaveFixedSpellings) {
    auto majors = VKey::majorTonicChords(), minors = VKey::minorTonicChords();
    ASSERT_EQ(majors.size(), 12u);
    ASSERT_EQ(minors.size(), 12u);
    std::string majorNames, minorNames;
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(majors[i] && minors[i]);
        EXPECT_EQ(majors[i]->root()->noteValue(), i);
        EXPECT_EQ(minors[i]->root()->noteValue(), i);
        majorNames += majors[i]->stringValue() + " ";
        minorNames += minors[i]->stringValue() + " ";
    }
    EXPECT_EQ(majorNames, "c db d eb e f gb g ab a bb b ");
    EXPECT_EQ(minorNames, "cm c#m dm ebm em fm f#m gm g#m am bbm bm ");
}

TEST(VKey, Transposition) {
    struct Case {
        const char* tonic;
        int offset;
        const char* to;
        int fifths;
    } cases[] = {
        {"E", 1, "f", -1},    {"Am", 3, "cm", -3}, {"C", -1, "b", 5},   {"C#m", 1, "dm", -1},
        {"Db", 0, "db", -5},  {"C#", 0, "db", -5}, {"C#", 12, "db", -5}, {"C#", -12, "db", -5},
        {"E/G#", 2, "gb", -6}, {"Cm7", 1, "c#m", 4}, {"Csus4", 2, "d", 2}, {"Bbm", 127, "fm", -4},
        {"G", -128, "b", 5},
    };
    for (const Case& c : cases) {
        // The sum wraps around twelve semitones in both directions: Bb is 10, 10 + 127 = 137, and
        // 137 mod 12 is 5, so F minor. G with -128 gives -121, which wraps to 11, B.
        VKeyPtr moved = key(c.tonic).transposedKeyWithOffset(static_cast<int8_t>(c.offset));
        ASSERT_TRUE(moved) << c.tonic;
        EXPECT_EQ(moved->tonicChord()->stringValue(), c.to) << c.tonic << " + " << c.offset;
        EXPECT_EQ(moved->fifths(), c.fifths) << c.tonic << " + " << c.offset;
    }
    // The key's own tonic keeps its bass; a transposed key's tonic has none.
    EXPECT_EQ(key("E/G#").tonicChord()->stringValue(), "e/g#");
    EXPECT_FALSE(key("E/G#").transposedKeyWithOffset(0)->tonicChord()->addedBase());
}

TEST(VKey, Spelling) {
    VKey eFlat = key("Eb"), e = key("E"), c = key("C"), f = key("F"), a = key("A");
    EXPECT_EQ(eFlat.scaleNormalizedNote(noteNamed("c#"))->string(), "db");
    EXPECT_EQ(eFlat.scaleNormalizedNote(noteNamed("g"))->string(), "g");
    EXPECT_EQ(e.scaleNormalizedNote(noteNamed("db"))->string(), "c#");
    EXPECT_EQ(c.scaleNormalizedNote(noteNamed("db"))->string(), "c#");
    EXPECT_EQ(f.scaleNormalizedNote(noteNamed("a#"))->string(), "bb");
    EXPECT_EQ(eFlat.scaleNormalizedNote(nullptr), nullptr);
    // A natural is returned as it is, flag included.
    VNotePtr flaggedD = VNote::noteWithValueFlat(2, true);
    EXPECT_EQ(e.scaleNormalizedNote(flaggedD), flaggedD);

    EXPECT_EQ(eFlat.noteAtIndex(3)->displayString(), "G♭");
    EXPECT_EQ(a.noteAtIndex(1)->displayString(), "A♯");
    // A is 9, and 9 + 255 = 264 is a multiple of 12, so the index wraps to C.
    EXPECT_EQ(a.noteAtIndex(255)->displayString(), "C");
    EXPECT_EQ(eFlat.noteIndexForNote(*noteNamed("g")), 4);
    // D lies below the tonic, so 2 - 3 = -1 has to wrap to 11.
    EXPECT_EQ(eFlat.noteIndexForNote(*noteNamed("d")), 11);

    VChordPtr respelled = eFlat.scaleNormalizedChord(chordNamed("C#m7/G#"));
    EXPECT_EQ(respelled->chordIntervals().mID, 11u);
    EXPECT_EQ(respelled->description(), "D♭m7/A♭");
    EXPECT_EQ(key("F#").scaleNormalizedChord(chordNamed("Bb7/Ab"))->stringValue(), "a#7/g#");
    EXPECT_EQ(key("F#").scaleNormalizedChord(chordNamed("C"))->stringValue(), "c");
}

TEST(VChordMIDIKey, ValuesForMajorMinorAndOtherChords) {
    const std::pair<const char*, int> cases[] = {
        {"C", 0},  {"Eb", -3}, {"Cm", -3}, {"Ebm", -6}, {"F#m", 3}, {"Gbm", 3},  {"Dbm", 4},
        {"Bbm", -5}, {"C#", 7}, {"Db", -5}, {"Csus4", 0}, {"D#", -3}, {"B", 5}, {"Am", 0},
    };
    for (auto [name, value] : cases) EXPECT_EQ(chordNamed(name)->midiKeyValue(), value) << name;
    // The flat flag counts here: this B expects -7, while the key built from the same chord above
    // expects 5.
    EXPECT_EQ(VChord::majorChordWithRootNote(VNote::noteWithValueFlat(11, true))->midiKeyValue(), -7);
}
