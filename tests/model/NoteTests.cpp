/*
 * Checks the note and pitch value types through their factories, arithmetic, comparison and
 * archiving. A note is a value from 0 to 11 plus a flat flag that selects its spelling, while a
 * pitch is an 8-bit MIDI number from which octave, name and frequency are derived. One spelling
 * table drives both the parsing test and the note archive test, so its rows must stay in the order
 * that the library lists its names. Archive tests encode into an in-memory record, alter its
 * values and decode again to see which damage is tolerated. Tests share no mutable state and can
 * run in any order.
 */
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "MemoryCoder.h"
#include "model/VPitch.h"
#include "platform/foundation/Precondition.h"

using namespace orvo;
using orvo::test::MemoryCoder;

namespace {

// One expected spelling: the lowercase ASCII form used for parsing, the form with real accidental
// signs used for display, the semitone above C, and the flag that separates enharmonic pairs such
// as c# and db, both 1.
struct SpellingCase {
    const char* string;
    const char* display;
    int value;
    bool flat;
};

// Five black keys appear twice, sharp before flat, and seven naturals once, giving 5 × 2 + 7 = 17
// rows. Naturals carry a false flag because parsing them yields one.
const SpellingCase kSpellings[] = {
    {"c", "C", 0, false},    {"c#", "C♯", 1, false}, {"db", "D♭", 1, true},  {"d", "D", 2, false},
    {"d#", "D♯", 3, false},  {"eb", "E♭", 3, true},  {"e", "E", 4, false},   {"f", "F", 5, false},
    {"f#", "F♯", 6, false},  {"gb", "G♭", 6, true},  {"g", "G", 7, false},   {"g#", "G♯", 8, false},
    {"ab", "A♭", 8, true},   {"a", "A", 9, false},   {"a#", "A♯", 10, false}, {"bb", "B♭", 10, true},
    {"b", "B", 11, false},
};

} // namespace

TEST(VNote, SeventeenSpellingsInTableOrder) {
    const auto& names = VNote::allNoteNames();
    // Fatal on mismatch, since the loop below indexes both sequences up to 16.
    ASSERT_EQ(names.size(), 17u);
    for (std::size_t i = 0; i < 17; ++i) {
        const SpellingCase& c = kSpellings[i];
        SCOPED_TRACE(c.string);
        EXPECT_EQ(names[i], c.string);
        VNotePtr note = VNote::noteWithString(c.string);
        ASSERT_TRUE(note);
        EXPECT_EQ(note->noteValue(), c.value);
        EXPECT_EQ(note->isFlat(), c.flat);
        EXPECT_EQ(note->string(), c.string);
        EXPECT_EQ(note->displayString(), c.display);
        EXPECT_EQ(note->description(), c.display);
        // Building from value and flag gives the same spelling.
        EXPECT_EQ(VNote::noteWithValueFlat(c.value, c.flat)->string(), c.string);
    }
}

// Case is folded and surrounding spaces or tabs are dropped, after which the text must match one
// of the table spellings exactly.
TEST(VNote, ParsingAcceptsCaseAndOuterWhitespaceOnly) {
    const std::pair<const char*, const char*> accepted[] = {
        {"C#", "c#"}, {"c#", "c#"}, {"  Db", "db"}, {" Db\t", "db"}, {"BB", "bb"}, {"EB", "eb"}, {"Eb", "eb"}};
    for (auto [text, spelling] : accepted) {
        VNotePtr note = VNote::noteWithString(text);
        ASSERT_TRUE(note) << text;
        EXPECT_EQ(note->string(), spelling) << text;
    }
    // Enharmonic names outside the table, such as cb for b, are refused, as is whitespace inside a
    // name. Display strings such as C♯ are refused too, so displayString() output can't be fed
    // back into the parser.
    for (const char* text : {"", " ", "H", "cb", "fb", "e#", "b#", "C♯", "E♭", "do", "c #", "c##", "1"}) {
        EXPECT_FALSE(VNote::noteWithString(text)) << text;
    }
}

TEST(VNote, ValueAndFlagConstruction) {
    EXPECT_FALSE(VNote::noteWithValue(12));
    EXPECT_FALSE(VNote::noteWithValueFlat(12, true));
    EXPECT_FALSE(VNote::noteWithValue(255));
    // The flag is kept even where it has no effect on the spelling: 11 reads "b" either way, yet
    // isFlat() stays true. Parsing "b" gives false, so a string alone doesn't preserve the flag.
    VNotePtr flaggedB = VNote::noteWithValueFlat(11, true);
    ASSERT_TRUE(flaggedB);
    EXPECT_EQ(flaggedB->string(), "b");
    EXPECT_TRUE(flaggedB->isFlat());
    EXPECT_EQ(VNote::noteWithValue(10)->string(), "a#");
}

// The result is (value + offset) mod 12, brought into 0 to 11 for negative sums, with the flag
// copied from the source note. For c and -13 that is -13 + 24 = 11, or b; for c and -128 it is
// -128 + 132 = 4, or e. The offsets 127 and -128 are the limits of int8_t.
TEST(VNote, OffsetsWrapAndKeepTheFlag) {
    struct Case {
        const char* from;
        int offset;
        const char* to;
        bool flat;
    } cases[] = {
        {"eb", 2, "f", true},  {"eb", 4, "g", true},  {"eb", -1, "d", true}, {"c#", 1, "d", false},
        {"db", 1, "d", true},  {"c", -13, "b", false}, {"c", 127, "g", false}, {"c", -128, "e", false},
        {"db", 2, "eb", true}, {"b", 1, "c", false},
    };
    for (const Case& c : cases) {
        VNotePtr note = VNote::noteWithString(c.from)->noteWithOffset(static_cast<int8_t>(c.offset));
        EXPECT_EQ(note->string(), c.to) << c.from << " + " << c.offset;
        EXPECT_EQ(note->isFlat(), c.flat) << c.from << " + " << c.offset;
    }
    auto n = [](const char* s) { return VNote::noteWithString(s); };
    // Distances between notes are upward and never negative: from a (9) to c (0) is (0 - 9) mod 12
    // = 3, and from c to a is 9. offsetFromNote is the same measure with receiver and argument
    // swapped.
    EXPECT_EQ(n("a")->offsetToNote(*n("c")), 3);
    EXPECT_EQ(n("c")->offsetFromNote(*n("a")), 3);
    EXPECT_EQ(n("a")->offsetFromNote(*n("c")), 9);
    EXPECT_EQ(n("f#")->offsetToNote(*n("gb")), 0);
}

// The flat flag takes no part in equality, so the hash must ignore it as well; otherwise equal
// notes could land in different hash buckets. A null argument compares unequal.
TEST(VNote, EqualityIsByValue) {
    VNotePtr cs = VNote::noteWithString("c#"), db = VNote::noteWithString("db");
    EXPECT_TRUE(cs->isEqualToNote(db));
    EXPECT_EQ(cs->hash(), db->hash());
    EXPECT_NE(cs->string(), db->string());
    EXPECT_FALSE(cs->isEqualToNote(VNotePtr()));
    EXPECT_FALSE(cs->isEqualToNote(VNote::noteWithString("d")));
}

TEST(VNote, ArchiveKeysAndDamagedRecords) {
    MemoryCoder coder;
    VNote::noteWithString("eb")->encodeWithCoder(coder);
    // The key names and value kinds are the stored format, so renaming either key would stop
    // existing records from decoding as before.
    EXPECT_EQ(std::get<int64_t>(coder.record()->values.at("noteValue")), 3);
    EXPECT_EQ(std::get<bool>(coder.record()->values.at("flatNote")), true);

    for (const SpellingCase& c : kSpellings) {
        VNotePtr back = MemoryCoder::roundTrip<VNote>(VNote::noteWithString(c.string));
        ASSERT_TRUE(back) << c.string;
        EXPECT_EQ(back->string(), c.string);
    }

    auto record = MemoryCoder::archive(VNote::noteWithString("eb"));
    // A missing flag decodes as false, turning eb into its sharp twin d#, whereas a missing
    // noteValue further down makes decoding fail.
    record->values.erase("flatNote");
    EXPECT_EQ(std::dynamic_pointer_cast<VNote>(MemoryCoder::unarchive(record))->string(), "d#");
    // The range check has to look at the full 64-bit value: 259 cut down to 8 bits would be 3 and
    // pass as a valid note.
    for (int64_t bad : {int64_t{12}, int64_t{-1}, int64_t{259}}) {
        record->values["noteValue"] = bad;
        EXPECT_FALSE(MemoryCoder::unarchive(record)) << bad;
    }
    // A value of the wrong kind is reported by the coder.
    record->values["noteValue"] = std::string("3");
    std::optional<Error> error;
    MemoryCoder::unarchive(record, &error);
    EXPECT_TRUE(error);
    record->values.erase("noteValue");
    EXPECT_FALSE(MemoryCoder::unarchive(record));
}

// Octave is midi / 12 - 1 and the note is midi % 12, so 60 gives octave 4 and note 0. Frequency is
// 440 × 2^((midi - 69) / 12), which doubles from 69 to 81.
TEST(VPitch, OctaveNoteAndFrequency) {
    VPitchPtr middleC = VPitch::pitchWithMIDINote(60);
    EXPECT_EQ(middleC->octave(), 4);
    EXPECT_EQ(middleC->noteNumber(), 0);
    EXPECT_EQ(middleC->description(), "C4");
    EXPECT_EQ(VPitch::pitchWithMIDINote(61)->description(), "C♯4");
    EXPECT_NEAR(VPitch::pitchWithMIDINote(69)->frequency(), 440.0, 1e-9);
    EXPECT_NEAR(middleC->frequency(), 261.6255653, 1e-6);
    EXPECT_NEAR(VPitch::pitchWithMIDINote(81)->frequency(), 880.0, 1e-9);
    // Below MIDI 12 the unsigned octave wraps; stored names rely on it.
    EXPECT_EQ(VPitch::pitchWithMIDINote(0)->octave(), 255);
    EXPECT_EQ(VPitch::pitchWithMIDINote(11)->octave(), 255);
    EXPECT_EQ(VPitch::pitchWithMIDINote(0)->description(), "C255");
    EXPECT_EQ(VPitch::pitchWithMIDINote(12)->octave(), 0);
    // The top of the range: 255 / 12 - 1 = 20, with remainder 3.
    EXPECT_EQ(VPitch::pitchWithMIDINote(255)->description(), "D♯20");
}

// A pitch built from a note remembers that note's spelling, but equality and hash use the MIDI
// number alone, so D♭4 and C♯4 are equal while their descriptions differ.
TEST(VPitch, FromNoteKeepsSpellingAndEqualsByMIDINote) {
    VPitchPtr flat = VPitch::pitchWithNote(VNote::noteWithString("db"), 4);
    VPitchPtr sharp = VPitch::pitchWithMIDINote(61);
    EXPECT_EQ(flat->midiNote(), 61);
    EXPECT_EQ(flat->description(), "D♭4");
    EXPECT_EQ(sharp->description(), "C♯4");
    EXPECT_TRUE(flat->isEqualToPitch(sharp));
    EXPECT_EQ(flat->hash(), sharp->hash());
    EXPECT_FALSE(flat->isEqualToPitch(VPitchPtr()));
    // 8-bit wrap of note + 12 × octave + 12.
    EXPECT_EQ(VPitch::pitchWithNote(VNote::noteWithString("c"), 20)->midiNote(), 252);
    // 0 + 12 × 21 + 12 = 264, which wraps to 8; octave 20 is the last that fits for c.
    EXPECT_EQ(VPitch::pitchWithNote(VNote::noteWithString("c"), 21)->midiNote(), 8);
    EXPECT_THROW(VPitch::pitchWithNote(nullptr, 4), PreconditionFailure);
}

TEST(VPitch, OffsetsWrapModulo256) {
    EXPECT_EQ(VPitch::pitchWithMIDINote(250)->pitchAtOffset(10)->midiNote(), 4);
    EXPECT_EQ(VPitch::pitchWithMIDINote(3)->pitchAtOffset(-5)->midiNote(), 254);
    VPitchPtr up = VPitch::pitchWithNote(VNote::noteWithString("eb"), 4)->pitchAtOffset(12);
    EXPECT_EQ(up->description(), "D♯5"); // offset pitches are spelled sharp
    EXPECT_EQ(VPitch::pitchWithMIDINote(64)->offsetFromPitch(*VPitch::pitchWithMIDINote(60)), 4);
    EXPECT_EQ(VPitch::pitchWithMIDINote(60)->offsetFromPitch(*VPitch::pitchWithMIDINote(64)), -4);
    // The difference is returned as a signed 8-bit number, so 200 - 0 becomes 200 - 256 = -56.
    // Distances beyond 127 therefore change sign.
    EXPECT_EQ(VPitch::pitchWithMIDINote(200)->offsetFromPitch(*VPitch::pitchWithMIDINote(0)), -56);
}

// compare() answers ascending when the receiver is the higher pitch, the reverse of numeric order,
// so an ordinary ascending sort lists 72, 64, 60.
TEST(VPitch, CompareSortsHigherFirst) {
    std::vector<VPitchPtr> pitches = {VPitch::pitchWithMIDINote(60), VPitch::pitchWithMIDINote(72),
                                      VPitch::pitchWithMIDINote(64)};
    std::sort(pitches.begin(), pitches.end(),
              [](const VPitchPtr& a, const VPitchPtr& b) { return a->compare(*b) == VOrderedAscending; });
    EXPECT_EQ(pitches[0]->midiNote(), 72);
    EXPECT_EQ(pitches[1]->midiNote(), 64);
    EXPECT_EQ(pitches[2]->midiNote(), 60);
    EXPECT_EQ(pitches[0]->compare(*VPitch::pitchWithMIDINote(72)), VOrderedSame);
    EXPECT_EQ(pitches[2]->compare(*pitches[0]), VOrderedDescending);
}

// Spelling is lost on archiving: D♭4 is stored as 61 and comes back as C♯4, though it still equals
// the original.
TEST(VPitch, ArchiveStoresOnlyTheMIDINote) {
    MemoryCoder coder;
    VPitch::pitchWithNote(VNote::noteWithString("db"), 4)->encodeWithCoder(coder);
    ASSERT_EQ(coder.record()->values.size(), 1u);
    EXPECT_EQ(std::get<int64_t>(coder.record()->values.at("midiNote")), 61);

    VPitchPtr back = MemoryCoder::roundTrip<VPitch>(VPitch::pitchWithNote(VNote::noteWithString("db"), 4));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->description(), "C♯4");
    for (int midi : {0, 11, 127, 255}) {
        EXPECT_EQ(MemoryCoder::roundTrip<VPitch>(VPitch::pitchWithMIDINote(midi))->midiNote(), midi);
    }
    auto record = MemoryCoder::archive(VPitch::pitchWithMIDINote(60));
    // One past the 8-bit range; narrowing before the check would turn it into a valid 0.
    record->values["midiNote"] = int64_t{256};
    EXPECT_FALSE(MemoryCoder::unarchive(record));
    record->values.erase("midiNote");
    EXPECT_FALSE(MemoryCoder::unarchive(record));
}
