/*
 * Checks chord parsing and printing, the interval table behind it, and what a chord yields: notes,
 * pitches, transposed copies and archive records. Small factories build chords and notes from
 * text, and helpers flatten lists of notes or pitches so that one comparison covers both content
 * and order. The table is tested first, because the later tests treat a row's mID as its index.
 * Round-trip tests compare a chord with its own re-parsed or decoded copy, while the others
 * compare against literal values.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "MemoryCoder.h"
#include "model/VChord.h"
#include "platform/foundation/Precondition.h"

using namespace orvo;
using orvo::test::MemoryCoder;

namespace {

// Gives null when the text is not a chord, so callers either pass a name known to parse or assert
// before they dereference the result.
VChordPtr chord(const char* name) { return VChord::chordWithString(name); }
VNotePtr note(const char* name) { return VNote::noteWithString(name); }

// Joins display names with single spaces. The separator is left out while out is still empty, so
// C, E, G becomes "C E G" and an empty list gives an empty string.
std::string spellings(const std::vector<VNotePtr>& notes) {
    std::string out;
    for (const auto& n : notes) out += (out.empty() ? "" : " ") + n->displayString();
    return out;
}

// Keeps the order of the pitches, so the tests that use it also pin which pitch comes first.
std::vector<int> midi(const std::vector<VPitchPtr>& pitches) {
    std::vector<int> out;
    for (const auto& p : pitches) out.push_back(p->midiNote());
    return out;
}

std::string lowered(std::string s) {
    // Modifiers can hold UTF-8 bytes above 127, which are negative where char is signed. Passing
    // such a value to tolower is undefined, hence the cast to unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

TEST(ChordIntervalTable, IdsLookupAndNoteCounts) {
    for (int i = 0; i < kChordIntervalTableCount; ++i) {
        EXPECT_EQ(chordIntervalTable[i].mID, static_cast<uint32_t>(i));
        // Compares addresses: the lookup must return the row inside the table, not a copy of it.
        EXPECT_EQ(chordIntervalsForID(i), &chordIntervalTable[i]);
    }
    // -1 and 40 lie just outside the valid ids 0 to 39 and must give null rather than a
    // neighbouring row.
    EXPECT_EQ(chordIntervalsForID(-1), nullptr);
    EXPECT_EQ(chordIntervalsForID(40), nullptr);
    // The samples run from a two-note row to the seven notes of row 34, the 13(#11) chord. Row 1
    // is the plain major triad.
    EXPECT_EQ(chordIntervalsNoteCount(chordIntervalTable[0]), 2u);
    EXPECT_EQ(chordIntervalsNoteCount(chordIntervalTable[1]), 3u);
    EXPECT_EQ(chordIntervalsNoteCount(chordIntervalTable[17]), 5u);
    EXPECT_EQ(chordIntervalsNoteCount(chordIntervalTable[34]), 7u);
}

TEST(ChordIntervalTable, EveryLowercasedModifierNamesOneRow) {
    // Maps each lowercased modifier to the row that claimed it first. Parsing ignores case, so two
    // rows sharing a text would make a chord name ambiguous.
    std::map<std::string, int> owner;
    for (const VChordIntervals& row : chordIntervalTable) {
        // A set, because an alternate may equal the row's own display text once lowercased. Such a
        // repeat within one row is no conflict and must not be reported as one.
        std::set<std::string> texts = {lowered(row.mDisplayModifier)};
        for (const char* alt : row.mAlternateModifiers)
            if (alt) texts.insert(lowered(alt));
        for (const std::string& text : texts) {
            // emplace leaves an existing entry alone and returns an iterator to it, so on a clash
            // the message can name both the first owner and the current row.
            auto [it, inserted] = owner.emplace(text, row.mID);
            EXPECT_TRUE(inserted) << "'" << text << "' in rows " << it->second << " and " << row.mID;
        }
    }
}

// Every row on every one of the 17 spellings, with and without a bass: the
// ASCII name parses back to an equal chord with the same printed forms.
TEST(VChord, StringValueRoundTripsForEveryRowAndRoot) {
    for (const std::string& rootName : VNote::allNoteNames()) {
        for (const VChordIntervals& row : chordIntervalTable) {
            // The cast gives all list elements the type const char*; a bare nullptr would stop the
            // element type from being deduced. The basses cover no bass, a flat, a sharp and a
            // natural.
            for (const char* bassName : {static_cast<const char*>(nullptr), "ab", "f#", "e"}) {
                VChordPtr original = VChord::chordWithRootNote(note(rootName.c_str()), &row,
                                                               bassName ? note(bassName) : nullptr);
                const std::string text = original->stringValue();
                VChordPtr parsed = chord(text.c_str());
                ASSERT_TRUE(parsed) << text;
                EXPECT_TRUE(parsed->isEqualToChord(original)) << text;
                EXPECT_EQ(parsed->chordIntervals().mID, row.mID) << text;
                EXPECT_EQ(parsed->stringValue(), text);
                EXPECT_EQ(parsed->description(), original->description());
                EXPECT_EQ(parsed->hash(), original->hash());
                // The display name parses too where the root is a natural
                // (accidentals in display names carry Unicode signs).
                if (rootName.size() == 1 && (!bassName || std::string(bassName).size() == 1)) {
                    // A one-character name has no accidental. The modifier may still carry a
                    // Unicode sign, as in m7(♭5), which the parser does accept.
                    VChordPtr fromDisplay = chord(original->description().c_str());
                    ASSERT_TRUE(fromDisplay) << original->description();
                    EXPECT_TRUE(fromDisplay->isEqualToChord(original)) << original->description();
                }
            }
        }
    }
}

TEST(VChord, ParseTable) {
    struct Case {
        // Case is folded before the modifier is looked up, so CM7 lands on the minor seventh, row
        // 11, while CMaj7 gives row 14. Spaces and tabs are skipped: "C maj 7" reads like CMaj7.
        const char* text;
        int id;
        // A bass that is not a note name is dropped and the chord kept, as with E/X and C/H. Of
        // several bass pieces the first counts: C/E/G has the bass e.
        const char* bass; // null: no bass
        // The canonical ASCII form, on which aliases converge: C°7, Cdim7, Co7 and C07 all print
        // as c-7.
        const char* stringValue;
        const char* description;
        // Root number, modifier and bass number run together, with 0 when there is no bass. Bb7
        // gives 10, then 7, then /0, which reads "107/0".
        const char* key;
        // The modifier as typed, lowercased and without whitespace, not the canonical one: Caug7
        // keeps "aug7" although it prints as 7(#5). It is empty, not null, when nothing follows
        // the root.
        const char* modifier;
    } cases[] = {
        {"Bbm7/Ab", 11, "ab", "bbm7/ab", "B♭m7/A♭", "10m7/8", "m7"},
        {"Caug7", 15, nullptr, "c7(#5)", "C7(♯5)", "07(#5)/0", "aug7"},
        {"CM7", 11, nullptr, "cm7", "Cm7", "0m7/0", "m7"},
        {"CMaj7", 14, nullptr, "cmaj7", "CMaj7", "0maj7/0", "maj7"},
        {"C maj 7", 14, nullptr, "cmaj7", "CMaj7", "0maj7/0", "maj7"},
        {"Cma7", 14, nullptr, "cmaj7", "CMaj7", "0maj7/0", "ma7"},
        {"c", 1, nullptr, "c", "C", "0/0", ""},
        {"C", 1, nullptr, "c", "C", "0/0", ""},
        {"Cmaj", 1, nullptr, "c", "C", "0/0", "maj"},
        {"A min", 2, nullptr, "am", "Am", "9m/0", "min"},
        {"C°7", 9, nullptr, "c-7", "C°7", "0-7/0", "°7"},
        {"Cdim7", 9, nullptr, "c-7", "C°7", "0-7/0", "dim7"},
        {"C-7", 9, nullptr, "c-7", "C°7", "0-7/0", "-7"},
        {"Co7", 9, nullptr, "c-7", "C°7", "0-7/0", "o7"},
        {"C07", 9, nullptr, "c-7", "C°7", "0-7/0", "07"},
        {"E/G#", 1, "g#", "e/g#", "E/G♯", "4/8", ""},
        {"E/X", 1, nullptr, "e", "E", "4/0", ""},
        {"G/", 1, nullptr, "g", "G", "7/0", ""},
        {"C/H", 1, nullptr, "c", "C", "0/0", ""},
        {"C/E/G", 1, "e", "c/e", "C/E", "0/4", ""},
        {"C/c", 1, "c", "c/c", "C/C", "0/0", ""},
        {"Dm7(♭5)", 10, nullptr, "dm7(b5)", "Dm7(♭5)", "2m7(b5)/0", "m7(♭5)"},
        {"Bb7", 13, nullptr, "bb7", "B♭7", "107/0", "7"},
        {"Db", 1, nullptr, "db", "D♭", "1/0", ""},
        {"C#m7/G#", 11, "g#", "c#m7/g#", "C♯m7/G♯", "1m7/8", "m7"},
        {"G7/B", 13, "b", "g7/b", "G7/B", "77/11", "7"},
        {"Am", 2, nullptr, "am", "Am", "9m/0", "m"},
        {"Bb+maj7", 16, nullptr, "bb+Maj7", "B♭+Maj7", "10+Maj7/0", "+maj7"},
        {"C\t+ Maj 7", 16, nullptr, "c+Maj7", "C+Maj7", "0+Maj7/0", "+maj7"},
        {"Dbmaj7", 14, nullptr, "dbmaj7", "D♭Maj7", "1maj7/0", "maj7"},
        {"C13(#11)", 34, nullptr, "c13(#11)", "C13(♯11)", "013(#11)/0", "13(#11)"},
        {"Fhalfdiminished7", 10, nullptr, "fm7(b5)", "Fm7(♭5)", "5m7(b5)/0", "halfdiminished7"},
        {"COMAJ7", 39, nullptr, "c-Maj7", "C°Maj7", "0-Maj7/0", "omaj7"},
    };
    for (const Case& c : cases) {
        // Adds the input text to each failure below, which would otherwise show just the two
        // values.
        SCOPED_TRACE(c.text);
        VChordPtr parsed = chord(c.text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->chordIntervals().mID, static_cast<uint32_t>(c.id));
        if (c.bass) {
            ASSERT_TRUE(parsed->addedBase());
            EXPECT_EQ(parsed->addedBase()->string(), c.bass);
        } else {
            EXPECT_FALSE(parsed->addedBase());
        }
        EXPECT_EQ(parsed->stringValue(), c.stringValue);
        EXPECT_EQ(parsed->description(), c.description);
        EXPECT_EQ(parsed->numericNoteStringValue(), c.key);
        // modifier() can be null for chords that were not made from text, so it is asserted before
        // the dereference.
        ASSERT_TRUE(parsed->modifier());
        EXPECT_EQ(*parsed->modifier(), c.modifier);
    }
}

// Names typed by users: none of these is a chord, and none may crash.
TEST(VChord, MalformedNamesGiveNull) {
    // The reasons for refusal differ: roots outside the known spellings (Cb, E#m), modifiers the
    // table lacks (m7b5 without parentheses, sus without a number), a Unicode accidental on the
    // root, an unclosed parenthesis, and broken UTF-8.
    const char* names[] = {"", " ", " \t ", "H", "X7", "Cb", "E#m", "Cm7b5", "Csus", "C♯m", "♯", "/", "/E",
                           "C7/", "Cmaj77", "C7(b5", "Cm7(#5)", "Cadd", "C m 7 b 5", "c#m7/g#/", "\xff\xfe",
                           "C\xe2\x99", "cx", "bb--", "Cmajor7th", "1", "C+++", "Em/7/9", "C(", ")"};
    for (const char* text : names) {
        VChordPtr parsed;
        EXPECT_NO_THROW(parsed = chord(text)) << text;
        // C7/ has an empty bass, Em/7/9 an unreadable one, and c#m7/g#/ an empty piece after a
        // good one. None of these spoils the chord before the slash.
        if (std::string(text) == "c#m7/g#/" || std::string(text) == "Em/7/9" || std::string(text) == "C7/") {
            ASSERT_TRUE(parsed) << text; // trailing pieces are ignored
            continue;
        }
        EXPECT_FALSE(parsed) << text;
    }
    // Very long input is handled like any other.
    EXPECT_FALSE(chord(std::string(100000, 'c').c_str()));
}

TEST(VChord, EqualityAndHashing) {
    VChordPtr cs = chord("C#"), db = chord("Db");
    // Equality goes by sound, so C# and Db are the same chord and must share a hash, while
    // stringValue keeps the spelling apart.
    EXPECT_TRUE(cs->isEqualToChord(db));
    EXPECT_EQ(cs->hash(), db->hash());
    EXPECT_NE(cs->stringValue(), db->stringValue());

    // C over C has the key of plain C but is not the same chord.
    VChordPtr cOverC = chord("C/c"), c = chord("C");
    // Both keys are "0/0", since a missing bass is written as 0, so the key alone cannot decide
    // equality. Comparing in both directions checks that a bass present on just one side counts
    // either way.
    EXPECT_EQ(cOverC->numericNoteStringValue(), c->numericNoteStringValue());
    EXPECT_FALSE(cOverC->isEqualToChord(c));
    EXPECT_FALSE(c->isEqualToChord(cOverC));

    EXPECT_TRUE(chord("E/G#")->isEqualToChord(chord("E/Ab")));
    EXPECT_FALSE(chord("E/G#")->isEqualToChord(chord("E/A")));
    EXPECT_FALSE(chord("C7")->isEqualToChord(chord("Cmaj7")));
    EXPECT_FALSE(chord("C")->isEqualToChord(VChordPtr()));
    // The parsed modifier text is not part of equality.
    EXPECT_TRUE(chord("Cmaj")->isEqualToChord(chord("C")));
    EXPECT_TRUE(*chord("Cmaj7") == *chord("CMaj7"));
}

TEST(VChord, TranspositionAcrossEnharmonicBoundaries) {
    struct Case {
        const char* from;
        // Semitones, wrapped round the octave: C with -13 gives -13 mod 12 = 11, which is b, and
        // F# with 127 gives 133 mod 12 = 1, which is c#. The value must fit the int8_t argument,
        // whose maximum is 127.
        int offset;
        // The result stays on the sharp or flat side of the source: Bb up 3 is db, C# up 2 is d#.
        // Gbm7/Fb has no bass here because Fb is not a known spelling.
        const char* to;
    } cases[] = {
        {"Dbm", 2, "ebm"},     {"C#", 2, "d#"},        {"B7/D#", 1, "c7/e"}, {"Bb", 3, "db"},
        {"C", -1, "b"},        {"C", -13, "b"},        {"Ebmaj7/Bb", 12, "ebmaj7/bb"},
        {"A/C#", 3, "c/e"},    {"Gbm7/Fb", 1, "gm7"}, {"F#", 127, "c#"},
    };
    for (const Case& c : cases) {
        VChordPtr original = chord(c.from);
        ASSERT_TRUE(original) << c.from;
        VChordPtr moved = original->chordWithOffset(static_cast<int8_t>(c.offset));
        EXPECT_EQ(moved->stringValue(), c.to) << c.from << " + " << c.offset;
        // The typed modifier text belongs to the parsed chord and is not carried over to a moved
        // one.
        EXPECT_FALSE(moved->modifier());
    }
    VChordPtr am = chord("Am");
    // Compares pointers: a zero offset returns the same object instead of a copy.
    EXPECT_EQ(am->chordWithOffset(0), am);

    // A new root moves the bass by the same upward offset.
    EXPECT_EQ(chord("C/E")->chordWithNewRoot(note("d"))->stringValue(), "d/f#");
    // From C to F is 5 semitones up, so the bass goes from 3 to 8 and is written ab.
    EXPECT_EQ(chord("Cm/Eb")->chordWithNewRoot(note("f"))->stringValue(), "fm/ab"); // bass keeps its flag
    EXPECT_EQ(chord("C7")->chordWithNewRoot(note("ab"))->stringValue(), "ab7");
    // This variant replaces the bass instead of moving it with the root, so passing null removes
    // the E.
    EXPECT_EQ(chord("C7/E")->chordWithNewRootAddedBase(note("g"), nullptr)->stringValue(), "g7");
}

TEST(VChord, NotesAndRequiredNotes) {
    // Notes start at the root even when another note is in the bass. E is already a chord tone and
    // is not listed twice, while the F of C/F is added at the end. Spelling follows the root: C7
    // gives A♯, Gb7 gives B♭ and D♭.
    EXPECT_EQ(spellings(chord("C7/E")->notes()), "C E G A♯");
    EXPECT_EQ(spellings(chord("Gb7")->notes()), "G♭ B♭ D♭ E");
    EXPECT_EQ(spellings(chord("C/F")->notes()), "C E G F");
    EXPECT_EQ(spellings(chord("C5")->notes()), "C G");
    EXPECT_EQ(spellings(chord("C13")->notes()), "C E G A♯ D F A");
    EXPECT_TRUE(chord("C")->requiredNotes().empty());
    EXPECT_EQ(spellings(chord("C7")->requiredNotes()), "E");
    EXPECT_EQ(spellings(chord("C13(#11)")->requiredNotes()), "A♯ F♯");
    // The list is not reduced to distinct notes, so B may appear twice.
    EXPECT_EQ(spellings(chord("CMaj11")->requiredNotes()), "B B");
}

TEST(VChord, MinorAndMajor) {
    EXPECT_TRUE(chord("Am")->isMinor());
    EXPECT_FALSE(chord("Am")->isMajor());
    EXPECT_TRUE(chord("A")->isMajor());
    EXPECT_TRUE(chord("C°")->isMinor());
    // These chords have no third and are neither minor nor major, so one test is not the negation
    // of the other.
    for (const char* neither : {"C5", "Csus2", "Csus4"}) {
        EXPECT_FALSE(chord(neither)->isMinor()) << neither;
        EXPECT_FALSE(chord(neither)->isMajor()) << neither;
    }
}

TEST(VChord, PitchesAtOctave) {
    // With no bass the triad stays within the given octave, where C3 is 48, so C and E come out
    // below the root A at 57.
    EXPECT_EQ(midi(chord("Am")->pitchesAtOctave(3)), (std::vector<int>{57, 48, 52}));
    // The bass E at 64 leads and is not repeated. C at 60 lies below it and moves to 72, while G
    // at 67 is already above and stays.
    EXPECT_EQ(midi(chord("C/E")->pitchesAtOctave(4)), (std::vector<int>{64, 72, 67}));
    // The ninth keeps its extra octave: D is 74, not 62.
    EXPECT_EQ(midi(chord("Cmaj9")->pitchesAtOctave(4)), (std::vector<int>{60, 64, 67, 71, 74}));
    // A bass above the chord tones lifts each lower tone by an octave.
    EXPECT_EQ(midi(chord("C/B")->pitchesAtOctave(4)), (std::vector<int>{71, 72, 76, 79}));
    // A♭4 is 68, and D♭4 at 61 lies below it, so it is lifted to D♭5. The flat spelling must
    // survive the lift.
    std::vector<VPitchPtr> flats = chord("Db/Ab")->pitchesAtOctave(4);
    EXPECT_EQ(flats[0]->description(), "A♭4");
    EXPECT_EQ(flats[1]->description(), "D♭5");
}

TEST(VChord, ConstructionPreconditions) {
    EXPECT_THROW(VChord::chordWithRootNote(nullptr, &chordIntervalTable[1], nullptr), PreconditionFailure);
    EXPECT_THROW(VChord::chordWithRootNote(note("c"), nullptr, nullptr), PreconditionFailure);
    // A copy of a valid row with nothing but its id changed, so the id check alone can cause the
    // failure.
    VChordIntervals bogus = chordIntervalTable[0];
    bogus.mID = 40;
    EXPECT_THROW(VChord::chordWithRootNote(note("c"), &bogus, nullptr), PreconditionFailure);
    EXPECT_EQ(VChord::majorChordWithRootNote(note("eb"))->stringValue(), "eb");
    EXPECT_EQ(VChord::minorChordWithRootNote(note("f#"))->stringValue(), "f#m");
}

TEST(VChord, ArchiveKeysRoundTripAndDamagedRecords) {
    MemoryCoder coder;
    chord("Bbm7/Ab")->encodeWithCoder(coder);
    // A reference into the coder's record, so the coder has to outlive it. std::get also checks
    // the stored type, as it throws when the variant holds another one.
    const auto& values = coder.record()->values;
    EXPECT_EQ(std::get<int64_t>(values.at("intervalID")), 11);
    const auto& root = std::get<MemoryCoder::RecordPtr>(values.at("root"));
    EXPECT_EQ(root->className, "VNote");
    EXPECT_EQ(std::get<int64_t>(root->values.at("noteValue")), 10);
    EXPECT_EQ(std::get<MemoryCoder::RecordPtr>(values.at("addedBase"))->className, "VNote");

    MemoryCoder plain;
    chord("C")->encodeWithCoder(plain);
    // A chord without a bass writes no key at all, not a null value.
    EXPECT_FALSE(plain.containsValueForKey("addedBase"));

    for (const VChordIntervals& row : chordIntervalTable) {
        for (const char* bass : {static_cast<const char*>(nullptr), "db"}) {
            // A flat root and bass, so that the stringValue comparison would show a spelling lost
            // in the archive.
            VChordPtr original = VChord::chordWithRootNote(note("gb"), &row, bass ? note(bass) : nullptr);
            VChordPtr back = MemoryCoder::roundTrip<VChord>(original);
            ASSERT_TRUE(back) << row.mID;
            EXPECT_TRUE(back->isEqualToChord(original));
            EXPECT_EQ(back->stringValue(), original->stringValue());
            EXPECT_FALSE(back->modifier());
        }
    }

    // One record is damaged step by step. Each part is restored before the next is broken, so
    // every refusal has a single cause.
    auto record = MemoryCoder::archive(chord("Bbm7/Ab"));
    // The last value has its low 32 bits all zero. Narrowed to 32 bits before the range check, it
    // would pass as row 0.
    for (int64_t bad : {int64_t{40}, int64_t{-1}, int64_t{1} << 40}) {
        record->values["intervalID"] = bad;
        EXPECT_FALSE(MemoryCoder::unarchive(record)) << bad;
    }
    record->values["intervalID"] = int64_t{11};
    record->values.erase("root");
    EXPECT_FALSE(MemoryCoder::unarchive(record));
    record->values["root"] = MemoryCoder::RecordPtr(); // "$null"
    EXPECT_FALSE(MemoryCoder::unarchive(record));
    // The key is present but holds a string instead of a record, which must be refused like a
    // missing root.
    record->values["root"] = std::string("bb");
    EXPECT_FALSE(MemoryCoder::unarchive(record));
    record->values["root"] = MemoryCoder::archive(note("bb"));
    record->values.erase("intervalID");
    EXPECT_FALSE(MemoryCoder::unarchive(record));
    // A damaged bass is dropped; the chord survives.
    record->values["intervalID"] = int64_t{11};
    // 99 is no valid note value. The bass is optional, so the chord comes back as bbm7, whereas a
    // bad root refuses the whole record.
    std::get<MemoryCoder::RecordPtr>(record->values.at("addedBase"))->values["noteValue"] = int64_t{99};
    auto back = std::dynamic_pointer_cast<VChord>(MemoryCoder::unarchive(record));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->stringValue(), "bbm7");
}
