/*
 * Checks string tunings and the instrument descriptions that own one, built from explicit pitches,
 * from a JSON dictionary or from an archived record. The three routes fail differently: a bad
 * direct call throws PreconditionFailure, a malformed dictionary yields null with a logged error,
 * and a corrupt record decodes to null. A bad string order transform is milder, being dropped
 * while the tuning survives. Two helpers supply a known fingering and a valid dictionary, and the
 * rejection tests damage fresh copies so that each refusal can be traced to one change. Sounding
 * pitches are compared as MIDI numbers, highest string first.
 */
#include <gtest/gtest.h>

#include "MemoryCoder.h"
#include "model/VStringedInstrumentDescription.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

using namespace orvo;
using orvo::test::MemoryCoder;
using nlohmann::json;

namespace {

// Comparing note numbers sidesteps both pointer identity and spelling: Db3 and C#3 each become 49.
// Input order is kept, and entries are dereferenced, so none may be null.
std::vector<int> midi(const std::vector<VPitchPtr>& pitches) {
    std::vector<int> out;
    for (const auto& p : pitches) out.push_back(p->midiNote());
    return out;
}

// Pitches from (note, octave) pairs, highest string first.
std::vector<VPitchPtr> pitches(std::vector<std::pair<const char*, int>> strings) {
    // Order is preserved, so the caller's first pair becomes string 0 of a tuning.
    std::vector<VPitchPtr> out;
    for (auto [note, octave] : strings) out.push_back(VPitch::pitchWithNote(VNote::noteWithString(note), octave));
    return out;
}

// The C major fingering x32010: muted 5, fret 3 on 4, fret 2 on 3, open 2, fret 1 on 1, open 0.
VELKChordShapePtr cMajorShape() {
    // String numbers count from the highest string, so in standard tuning 0 is the high E and 5
    // the low E. addIndicatorForFret takes the fret before the string; swapping (3, 4) would put
    // fret 4 on string 3.
    auto s = std::make_shared<VELKChordShape>();
    s->addMutedIndicatorForString(5);
    s->addIndicatorForFret(3, 4);
    s->addIndicatorForFret(2, 3);
    s->addOpenIndicatorForString(2);
    s->addIndicatorForFret(1, 1);
    s->addOpenIndicatorForString(0);
    return s;
}

// Every call parses a new value, so a test may alter its result without touching another's. The
// notes run from the highest string down, while noteString runs from the lowest up. Lower case
// "bb" and the leading space in " Gb" are spellings the reader has to accept.
json guitarDictionary() {
    return json::parse(R"({
        "name": "Guitar", "frets": 22, "orvo": 2,
        "tuning": {"name": "Half step down", "noteString": "EbAbDbGbBbEb",
                   "notes": [{"note": "Eb", "octave": 4}, {"note": "bb", "octave": 3}, {"note": " Gb", "octave": 3},
                             {"note": "Db", "octave": 3}, {"note": "Ab", "octave": 2}, {"note": "Eb", "octave": 2}],
                   "stringOrderTransform": [5, 4, 3, 2, 1, 0]}})");
}

} // namespace

TEST(VStringedInstrumentTuning, StandardTuning) {
    auto standard = VStringedInstrumentTuning::stringedInstrumentTuning();
    EXPECT_EQ(standard->stringCount(), 6);
    // Octave 4 starts at MIDI 60, so the E above it is 64; the low E two octaves down is 40. This
    // list is high to low, the reverse of the note strings checked below.
    EXPECT_EQ(midi(standard->stringPitches()), (std::vector<int>{64, 59, 55, 50, 45, 40}));
    EXPECT_EQ(standard->fretCount(), 22);
    EXPECT_EQ(standard->orvo(), 0);
    EXPECT_EQ(standard->name(), "Standard");
    EXPECT_EQ(standard->noteString(), "EADGBE");
    EXPECT_EQ(standard->asciiNoteString(), "eadgbe");
    EXPECT_FALSE(standard->stringOrderTransform());
    auto guitar = VStringedInstrumentDescription::stringedInstrumentDescription();
    EXPECT_EQ(guitar->instrumentName(), "Guitar");
    EXPECT_EQ(guitar->tuning()->asciiNoteString(), "eadgbe");
    EXPECT_NE(VStringedInstrumentTuning::stringedInstrumentTuning(), standard); // identity, not value
}

TEST(VStringedInstrumentTuning, AsciiNoteStringFollowsTheSpelling) {
    // The two tunings match note for note in sound (Eb4 and D#4 are both 63), so a difference in
    // the ASCII strings can come only from spelling. Letters are lower case, with "-" for a flat
    // and "+" for a sharp, lowest string first.
    auto flats = VStringedInstrumentTuning::tuningWithPitches(
        pitches({{"eb", 4}, {"bb", 3}, {"gb", 3}, {"db", 3}, {"ab", 2}, {"eb", 2}}), 22, 0, "Flat", "EbAbDbGbBbEb", {});
    auto sharps = VStringedInstrumentTuning::tuningWithPitches(
        pitches({{"d#", 4}, {"a#", 3}, {"f#", 3}, {"c#", 3}, {"g#", 2}, {"d#", 2}}), 22, 0, "Sharp", "D#G#C#F#A#D#", {});
    EXPECT_EQ(flats->asciiNoteString(), "e-a-d-g-b-e-");
    EXPECT_EQ(sharps->asciiNoteString(), "d+g+c+f+a+d+");
    // Archived pitches come back sharp-spelled.
    EXPECT_EQ(MemoryCoder::roundTrip<VStringedInstrumentTuning>(flats)->asciiNoteString(), "d+g+c+f+a+d+");
}

TEST(VStringedInstrumentTuning, Preconditions) {
    EXPECT_THROW(VStringedInstrumentTuning::tuningWithPitches(pitches({{"e", 4}}), 0, 0, "n", "E", {}), PreconditionFailure);
    // A plain try block is used here because the message itself is compared, word for word. FAIL
    // is reached only when the call returns normally.
    try {
        VStringedInstrumentTuning::tuningWithPitches({}, 22, 0, "n", "", {});
        FAIL() << "no precondition failure";
    } catch (const PreconditionFailure& failure) {
        EXPECT_STREQ(failure.what(), "Invalid parameter not satisfying: pitches && [pitches count] > 0");
    }
    EXPECT_THROW(VStringedInstrumentTuning::tuningWithPitches({nullptr}, 22, 0, "n", "", {}), PreconditionFailure);
}

TEST(VStringedInstrumentTuning, StringOrderTransformMustBeAPermutation) {
    // Capturing starts before the valid call, so its silence can be checked as well as the errors
    // that follow.
    LogCapture log;
    auto good = VStringedInstrumentTuning::tuningWithPitches(pitches({{"e", 4}, {"b", 3}, {"g", 3}}), 22, 0, "n", "GBE",
                                                             std::vector<unsigned>{2, 0, 1});
    ASSERT_TRUE(good->stringOrderTransform());
    EXPECT_EQ(*good->stringOrderTransform(), (std::vector<unsigned>{2, 0, 1}));
    EXPECT_TRUE(log.lines().empty());
    // For three strings the indices must be 0, 1 and 2, once each. The values are in turn too
    // short, out of range, repeating, too long, and present but empty; the last is still reported,
    // unlike a transform that was never given.
    for (std::vector<unsigned> bad : {std::vector<unsigned>{0, 1}, {0, 1, 3}, {0, 0, 1}, {0, 1, 2, 3}, {}}) {
        // Without this, lines from earlier values would add up and the count of one below would
        // fail on the second pass.
        log.clear();
        auto tuning = VStringedInstrumentTuning::tuningWithPitches(pitches({{"e", 4}, {"b", 3}, {"g", 3}}), 22, 0, "n",
                                                                   "GBE", bad);
        EXPECT_FALSE(tuning->stringOrderTransform());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], "(ERROR) VStringedInstrumentTuning.cpp : Ignoring a stringOrderTransform that is not "
                                  "a permutation of the tuning's 3 strings");
    }
}

// A sounding pitch is the open string plus the tuning's orvo, the fret, the shape's base fret and
// the second argument in semitones. Results run from string 0 upward, and a muted string
// contributes no entry, so the list can be shorter than the tuning.
TEST(VStringedInstrumentTuning, PitchesForShape) {
    auto standard = VStringedInstrumentTuning::stringedInstrumentTuning();
    // String 1 is B3 at fret 1, 59 + 1 = 60, and string 4 is A2 at fret 3, 45 + 3 = 48. String 5
    // is muted, which leaves five values.
    EXPECT_EQ(midi(standard->pitchesForShape(*cMajorShape(), 0)), (std::vector<int>{64, 60, 55, 52, 48}));
    // A clamp at fret 2 played two semitones down sounds the same.
    auto clamped = VStringedInstrumentTuning::tuningWithPitches(standard->stringPitches(), 22, 2, "Standard", "EADGBE", {});
    // The orvo of 2 and the shift of -2 cancel: string 0 gives 64 + 2 - 2 = 64.
    EXPECT_EQ(midi(clamped->pitchesForShape(*cMajorShape(), -2)), (std::vector<int>{64, 60, 55, 52, 48}));
    EXPECT_EQ(midi(standard->pitchesForShape(*cMajorShape(), 12)), (std::vector<int>{76, 72, 67, 64, 60}));

    // A fretted string replaces the barre's pitch there, whatever the order.
    auto barre = std::make_shared<VELKChordShape>();
    barre->addIndicatorForFret(3, 4);
    barre->addBarreIndicatorForFret(1, 0, 5);
    // The barre raises each open string by one, which would make string 4 sound 46; its own fret 3
    // wins and gives 45 + 3 = 48. The fretted indicator was added first, so a rule of "last one
    // added wins" would fail here.
    EXPECT_EQ(midi(standard->pitchesForShape(*barre, 0)), (std::vector<int>{65, 60, 56, 51, 48, 41}));

    // The base fret adds to every fret.
    EXPECT_EQ(midi(standard->pitchesForShape(*VELKChordShape::shapeFromIndicatorArray(
                                                 {VELKFretIndicator::indicatorAtFret(0, 0),
                                                  VELKFretIndicator::indicatorAtFret(0, 1),
                                                  VELKFretIndicator::indicatorAtFret(1, 2),
                                                  VELKFretIndicator::indicatorAtFret(2, 3),
                                                  VELKFretIndicator::indicatorAtFret(2, 4),
                                                  VELKFretIndicator::indicatorAtFret(0, 5)},
                                                 1),
                                             0)),
              (std::vector<int>{65, 60, 57, 53, 48, 41}));
}

// Shapes read from files or documents may name strings this tuning lacks.
TEST(VStringedInstrumentTuning, PitchesForShapeIgnoresStringsBeyondTheTuning) {
    auto standard = VStringedInstrumentTuning::stringedInstrumentTuning();
    auto s = std::make_shared<VELKChordShape>();
    // Standard tuning has strings 0 to 5, so this is the one single-string indicator that can
    // sound: 64 + 2 = 66. Strings 6, 200 and 255 have to be skipped without reading past the pitch
    // list.
    s->addIndicatorForFret(2, 0);
    s->addIndicatorForFret(5, 6);
    s->addIndicatorForFret(5, 255);
    s->addMutedIndicatorForString(200);
    // The barre is cut to the strings that exist, 4 and 5, giving 45 + 1 = 46 and 40 + 1 = 41.
    s->addBarreIndicatorForFret(1, 4, 250);
    EXPECT_EQ(midi(standard->pitchesForShape(*s, 0)), (std::vector<int>{66, 46, 41}));
    auto backwards = std::make_shared<VELKChordShape>();
    // A barre whose first string lies above its last covers nothing; the ends are not swapped.
    backwards->addBarreIndicatorForFret(1, 5, 2);
    EXPECT_TRUE(standard->pitchesForShape(*backwards, 0).empty());
}

TEST(VStringedInstrumentDescription, FromDictionary) {
    LogCapture log;
    auto description = VStringedInstrumentDescription::stringedInstrumentDescriptionWithDictionary(guitarDictionary());
    ASSERT_TRUE(description);
    EXPECT_EQ(description->instrumentName(), "Guitar");
    const auto& tuning = *description->tuning();
    EXPECT_EQ(tuning.fretCount(), 22);
    EXPECT_EQ(tuning.orvo(), 2);
    EXPECT_EQ(tuning.name(), "Half step down");
    EXPECT_EQ(tuning.noteString(), "EbAbDbGbBbEb");
    // The loosely written entries still resolve: "bb" in octave 3 is B flat, 58, and " Gb" is 54.
    EXPECT_EQ(midi(tuning.stringPitches()), (std::vector<int>{63, 58, 54, 49, 44, 39}));
    EXPECT_EQ(tuning.stringPitches()[0]->description(), "E♭4"); // spelling kept
    EXPECT_EQ(tuning.asciiNoteString(), "e-a-d-g-b-e-");
    EXPECT_EQ(*tuning.stringOrderTransform(), (std::vector<unsigned>{5, 4, 3, 2, 1, 0}));
    EXPECT_TRUE(log.lines().empty());

    // The instrument name and orvo are optional: a missing name stays absent and a missing orvo
    // becomes 0. A fret count stored as floating point is accepted when it is whole, as 24.0 is.
    json unnamed = guitarDictionary();
    unnamed.erase("name");
    unnamed.erase("orvo");
    unnamed["frets"] = 24.0;
    auto noName = VStringedInstrumentDescription::stringedInstrumentDescriptionWithDictionary(unnamed);
    ASSERT_TRUE(noName);
    EXPECT_FALSE(noName->instrumentName());
    EXPECT_EQ(noName->tuning()->orvo(), 0);
    EXPECT_EQ(noName->tuning()->fretCount(), 24);
}

// Instrument dictionaries come from user files: each of these is refused
// with a logged line, and none asserts.
TEST(VStringedInstrumentDescription, MalformedDictionariesAreRejected) {
    // Each function edits a valid dictionary in place, leaving the other entries good. The name
    // and orvo entries show that an optional key may be missing but may not hold the wrong type. A
    // fret count of 256 would become 0 if cut to eight bits, so the range has to be checked before
    // any narrowing.
    struct Case {
        const char* what;
        std::function<void(json&)> damage;
    } cases[] = {
        {"no frets", [](json& d) { d.erase("frets"); }},
        {"zero frets", [](json& d) { d["frets"] = 0; }},
        {"frets wrapping to 0", [](json& d) { d["frets"] = 256; }},
        {"frets as text", [](json& d) { d["frets"] = "22"; }},
        {"no tuning", [](json& d) { d.erase("tuning"); }},
        {"tuning not a dictionary", [](json& d) { d["tuning"] = json::array(); }},
        {"no notes", [](json& d) { d["tuning"].erase("notes"); }},
        {"empty notes", [](json& d) { d["tuning"]["notes"] = json::array(); }},
        {"notes not an array", [](json& d) { d["tuning"]["notes"] = "EADGBE"; }},
        {"invalid spelling", [](json& d) { d["tuning"]["notes"][2]["note"] = "H"; }},
        {"Unicode accidental", [](json& d) { d["tuning"]["notes"][0]["note"] = "E♭"; }},
        {"note not a text", [](json& d) { d["tuning"]["notes"][1]["note"] = 3; }},
        {"note entry not a dictionary", [](json& d) { d["tuning"]["notes"][1] = "E"; }},
        {"no octave", [](json& d) { d["tuning"]["notes"][1].erase("octave"); }},
        {"no tuning name", [](json& d) { d["tuning"].erase("name"); }},
        {"no note string", [](json& d) { d["tuning"].erase("noteString"); }},
        {"name not a text", [](json& d) { d["name"] = 5; }},
        {"orvo not a number", [](json& d) { d["orvo"] = "two"; }},
    };
    for (const Case& c : cases) {
        json dictionary = guitarDictionary();
        c.damage(dictionary);
        // A new capture for each case ties the single expected line to that case's damage.
        LogCapture log;
        VStringedInstrumentDescriptionPtr description;
        EXPECT_NO_THROW(description = VStringedInstrumentDescription::stringedInstrumentDescriptionWithDictionary(dictionary))
            << c.what;
        EXPECT_FALSE(description) << c.what;
        ASSERT_EQ(log.lines().size(), 1u) << c.what;
        // Searching backwards from position 0 can match only at the start, so this tests a prefix
        // and leaves the stated cause free to vary.
        EXPECT_EQ(log.lines()[0].rfind("(ERROR) VStringedInstrumentDescription.cpp : Invalid instrument dictionary: ", 0), 0u)
            << log.lines()[0];
    }
    LogCapture log;
    // The top level must itself be a dictionary; an array and a JSON null are both refused.
    EXPECT_FALSE(VStringedInstrumentDescription::stringedInstrumentDescriptionWithDictionary(json::array()));
    EXPECT_FALSE(VStringedInstrumentDescription::stringedInstrumentDescriptionWithDictionary(json()));
}

TEST(VStringedInstrumentDescription, BadStringOrderTransformIsIgnored) {
    // The values are too short, out of range for six strings, repeating, not an array, negative,
    // and fractional. The last two must be caught before conversion to unsigned, which would turn
    // -5 into a huge index and 5.5 into a valid 5.
    for (json bad : {json::parse("[0, 1, 2]"), json::parse("[0, 1, 2, 3, 4, 9]"), json::parse("[0, 0, 1, 2, 3, 4]"),
                     json::parse("\"543210\""), json::parse("[0, 1, 2, 3, 4, -5]"), json::parse("[0, 1, 2, 3, 4, 5.5]")}) {
        json dictionary = guitarDictionary();
        dictionary["tuning"]["stringOrderTransform"] = bad;
        LogCapture log;
        auto description = VStringedInstrumentDescription::stringedInstrumentDescriptionWithDictionary(dictionary);
        ASSERT_TRUE(description) << bad;
        EXPECT_FALSE(description->tuning()->stringOrderTransform()) << bad;
        // Exactly one line means that the fault is reported once, though both the description and
        // its tuning are built from this dictionary.
        EXPECT_EQ(log.lines().size(), 1u) << bad;
    }
}

TEST(VStringedInstrumentDescription, CopyWithoutOrvo) {
    auto description = VStringedInstrumentDescription::stringedInstrumentDescriptionWithDictionary(guitarDictionary());
    auto copy = description->copyWithoutOrvo();
    EXPECT_EQ(copy->tuning()->orvo(), 0);
    // The source must keep its own value: the copy gets a separate tuning instead of having the
    // shared one changed.
    EXPECT_EQ(description->tuning()->orvo(), 2);
    EXPECT_EQ(copy->instrumentName(), "Guitar");
    // Comparing vectors of pointers compares addresses, so this requires the copy to hold the very
    // same pitch objects, not equal ones.
    EXPECT_EQ(copy->tuning()->stringPitches(), description->tuning()->stringPitches());
    EXPECT_EQ(copy->tuning()->fretCount(), 22);
    EXPECT_EQ(copy->tuning()->name(), "Half step down");
    EXPECT_EQ(copy->tuning()->noteString(), "EbAbDbGbBbEb");
    EXPECT_EQ(copy->tuning()->stringOrderTransform(), description->tuning()->stringOrderTransform());
}

TEST(TuningArchive, KeysRoundTripAndDefaults) {
    auto description = VStringedInstrumentDescription::stringedInstrumentDescriptionWithDictionary(guitarDictionary());
    MemoryCoder coder;
    description->tuning()->encodeWithCoder(coder);
    // A missing key makes at() throw and a wrong stored type makes std::get throw, so the lines
    // below fix the key names and value types as well as the values.
    const auto& values = coder.record()->values;
    EXPECT_EQ(std::get<int64_t>(values.at("fretCount")), 22);
    EXPECT_EQ(std::get<int64_t>(values.at("orvo")), 2);
    EXPECT_EQ(std::get<std::string>(values.at("name")), "Half step down");
    EXPECT_EQ(std::get<std::string>(values.at("noteString")), "EbAbDbGbBbEb");
    EXPECT_EQ(std::get<MemoryCoder::ObjectArray>(values.at("stringPitches")).size(), 6u);
    // The transform is an array of number objects, which only the keyed
    // archiver stores (KeyedArchiveTests.cpp checks it).
    MemoryCoder standard;
    VStringedInstrumentTuning::stringedInstrumentTuning()->encodeWithCoder(standard);
    // A tuning without a transform leaves the key out altogether.
    EXPECT_FALSE(standard.containsValueForKey("stringOrderTransform"));

    auto back = MemoryCoder::roundTrip<VStringedInstrumentDescription>(description);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->instrumentName(), "Guitar");
    // MIDI numbers are compared because spelling is not kept: Eb4 returns as D#4, and both are 63.
    EXPECT_EQ(midi(back->tuning()->stringPitches()), midi(description->tuning()->stringPitches()));
    EXPECT_EQ(back->tuning()->orvo(), 2);
    EXPECT_EQ(back->tuning()->fretCount(), 22);
    EXPECT_EQ(back->tuning()->name(), "Half step down");

    // These keys may be absent from a record, and each has a fallback: empty text, 0 or no
    // transform. Erasing a key that was not stored does nothing.
    auto record = MemoryCoder::archive(description->tuning());
    record->values.erase("name");
    record->values.erase("noteString");
    record->values.erase("orvo");
    record->values.erase("stringOrderTransform");
    auto sparse = std::dynamic_pointer_cast<VStringedInstrumentTuning>(MemoryCoder::unarchive(record));
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->name(), "");
    EXPECT_EQ(sparse->noteString(), "");
    EXPECT_EQ(sparse->orvo(), 0);
    EXPECT_FALSE(sparse->stringOrderTransform());
}

// A tuning without a name used to be archived but refused on reading, so the
// user's tuning fell back to the default on reopening.
TEST(TuningArchive, DescriptionWithoutNameKeepsItsTuning) {
    // Only the instrument's own name is removed; the tuning keeps its separate name, which is how
    // the checks below tell the user's tuning from the default.
    json unnamed = guitarDictionary();
    unnamed.erase("name");
    auto description = VStringedInstrumentDescription::stringedInstrumentDescriptionWithDictionary(unnamed);
    auto back = MemoryCoder::roundTrip<VStringedInstrumentDescription>(description);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->instrumentName());
    EXPECT_EQ(back->tuning()->name(), "Half step down");
    EXPECT_EQ(back->tuning()->orvo(), 2);
}

TEST(TuningArchive, CorruptRecordsDecodeAsNull) {
    const auto good = MemoryCoder::archive(VStringedInstrumentTuning::stringedInstrumentTuning());
    // The fret count and the pitches have no fallback, so losing either refuses the record. An
    // orvo may be missing, but one that is present and out of range, such as 300, is refused
    // instead of being replaced by 0.
    struct Case {
        const char* what;
        std::function<void(MemoryCoder::Record&)> damage;
    } cases[] = {
        {"no fretCount", [](MemoryCoder::Record& r) { r.values.erase("fretCount"); }},
        {"fretCount 0", [](MemoryCoder::Record& r) { r.values["fretCount"] = int64_t{0}; }},
        {"fretCount 256", [](MemoryCoder::Record& r) { r.values["fretCount"] = int64_t{256}; }},
        {"orvo 300", [](MemoryCoder::Record& r) { r.values["orvo"] = int64_t{300}; }},
        {"no stringPitches", [](MemoryCoder::Record& r) { r.values.erase("stringPitches"); }},
        {"empty stringPitches", [](MemoryCoder::Record& r) { r.values["stringPitches"] = MemoryCoder::ObjectArray{}; }},
        {"null string pitch",
         [](MemoryCoder::Record& r) { std::get<MemoryCoder::ObjectArray>(r.values["stringPitches"])[2] = nullptr; }},
        {"a note for a pitch",
         [](MemoryCoder::Record& r) {
             // This is a well-formed record of the wrong class, so decoding has to check the type
             // of each element and not just that it is non-null.
             std::get<MemoryCoder::ObjectArray>(r.values["stringPitches"])[0] =
                 MemoryCoder::archive(VNote::noteWithString("e"));
         }},
        {"stringPitches not an array", [](MemoryCoder::Record& r) { r.values["stringPitches"] = std::string("x"); }},
    };
    for (const Case& c : cases) {
        // Copying the record keeps the good one intact for the next case. The cases replace
        // entries and array elements and do not edit nested records, which the copy may share.
        auto record = std::make_shared<MemoryCoder::Record>(*good);
        c.damage(*record);
        CodingPtr decoded;
        EXPECT_NO_THROW(decoded = MemoryCoder::unarchive(record)) << c.what;
        EXPECT_FALSE(decoded) << c.what;
    }
    // A description needs its tuning.
    auto description = MemoryCoder::archive(VStringedInstrumentDescription::stringedInstrumentDescription());
    description->values.erase("tuning");
    EXPECT_FALSE(MemoryCoder::unarchive(description));
}
