// The model's values through the real keyed archiver (binary property list,
// UID references, class records), next to the in-memory coder tests.
#include <gtest/gtest.h>

#include "model/VChord.h"
#include "model/VELKChordShape.h"
#include "model/VKey.h"
#include "model/VNote.h"
#include "model/VPitch.h"
#include "model/VStringedInstrumentDescription.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"

using namespace orvo;

namespace {

// Archives the object as the root, then unarchives it with className as the sole permitted class.
// The result is null when archiving fails, when nothing is decoded, or when the decoded object is
// not a T, so callers assert on it before they dereference it.
template <class T> std::shared_ptr<T> viaArchive(const ConstCodingPtr& object, const std::string& className) {
    Error error;
    auto bytes = KeyedArchiver::archivedDataWithRootObject(object, &error);
    // The fatal ASSERT form returns void and cannot be used in a function with a result, so the
    // failure is recorded here and the next line leaves by hand before bytes is dereferenced.
    EXPECT_TRUE(bytes) << error.description();
    if (!bytes) return nullptr;
    return std::dynamic_pointer_cast<T>(KeyedUnarchiver::unarchivedObjectOfClasses(*bytes, {className}, &error));
}

VStringedInstrumentTuningPtr dropDTuning(std::optional<std::vector<unsigned>> transform) {
    std::vector<VPitchPtr> pitches;
    // The pitches run from the highest string to the lowest. The last one is 38, two semitones
    // below the 40 of a standard low E, which is what lets a test recognise this tuning by its
    // final string.
    for (int midi : {64, 59, 55, 50, 45, 38}) pitches.push_back(VPitch::pitchWithMIDINote(static_cast<uint8_t>(midi)));
    return VStringedInstrumentTuning::tuningWithPitches(pitches, 24, 3, "Drop D", "DADGBE", std::move(transform));
}

} // namespace

TEST(ModelKeyedArchive, NotesKeepValueAndFlag) {
    for (const char* spelling : {"c", "c#", "db", "eb", "f#", "bb", "b"}) {
        auto note = VNote::noteWithString(spelling);
        auto back = viaArchive<VNote>(note, VNote::kCodingClassName);
        ASSERT_TRUE(back) << spelling;
        EXPECT_EQ(back->noteValue(), note->noteValue()) << spelling;
        // The value alone cannot tell c# from db, since both are 1, so the flag and the spelled
        // name are compared as well.
        EXPECT_EQ(back->isFlat(), note->isFlat()) << spelling;
        EXPECT_EQ(back->string(), note->string()) << spelling;
    }
}

TEST(ModelKeyedArchive, PitchesKeepTheMIDINoteAndComeBackSharp) {
    // The list takes in both ends of the byte, 0 and 255, so values above the MIDI limit of 127
    // must survive too.
    for (int midi : {0, 11, 60, 61, 127, 255}) {
        auto back = viaArchive<VPitch>(VPitch::pitchWithMIDINote(static_cast<uint8_t>(midi)), VPitch::kCodingClassName);
        ASSERT_TRUE(back) << midi;
        EXPECT_EQ(back->midiNote(), midi);
    }
    // The archive does not carry the flat spelling of a pitch: D flat 4 goes in and the same
    // sounding note comes back as C sharp 4.
    auto flat = viaArchive<VPitch>(VPitch::pitchWithNote(VNote::noteWithString("db"), 4), VPitch::kCodingClassName);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->description(), "C\u266F4");
}

TEST(ModelKeyedArchive, ChordsWithAndWithoutBassAndKeysThroughTheirTonicChord) {
    for (const char* name : {"C", "Bbm7/Ab", "F#m7(b5)", "Cmaj9", "E/G#", "C7(#5)"}) {
        auto chord = VChord::chordWithString(name);
        ASSERT_TRUE(chord) << name;
        auto back = viaArchive<VChord>(chord, VChord::kCodingClassName);
        ASSERT_TRUE(back) << name;
        EXPECT_TRUE(back->isEqualToChord(chord)) << name;
        EXPECT_EQ(back->stringValue(), chord->stringValue()) << name;
    }
    // A key is stored through its tonic chord and rebuilt from it.
    for (const char* tonic : {"Eb", "c#m", "Gb", "am"}) {
        auto key = VKey::keyWithTonicChord(VChord::chordWithString(tonic));
        auto chord = viaArchive<VChord>(key->tonicChord(), VChord::kCodingClassName);
        ASSERT_TRUE(chord) << tonic;
        EXPECT_EQ(VKey::keyWithTonicChord(chord)->fifths(), key->fifths()) << tonic;
    }
}

TEST(ModelKeyedArchive, TuningsAndDescriptionsKeepEveryField) {
    auto description = VStringedInstrumentDescription::descriptionWithTuning(
        dropDTuning(std::vector<unsigned>{5, 4, 3, 2, 1, 0}), "Baritone");
    auto back = viaArchive<VStringedInstrumentDescription>(description, VStringedInstrumentDescription::kCodingClassName);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->instrumentName(), "Baritone");
    const auto& tuning = *back->tuning();
    // This must be fatal, because the next check indexes the sixth pitch directly.
    ASSERT_EQ(tuning.stringCount(), 6);
    EXPECT_EQ(tuning.stringPitches()[5]->midiNote(), 38);
    EXPECT_EQ(tuning.fretCount(), 24);
    EXPECT_EQ(tuning.orvo(), 3);
    EXPECT_EQ(tuning.name(), "Drop D");
    EXPECT_EQ(tuning.noteString(), "DADGBE");
    EXPECT_EQ(tuning.stringOrderTransform(), (std::vector<unsigned>{5, 4, 3, 2, 1, 0}));

    auto natural = viaArchive<VStringedInstrumentTuning>(dropDTuning(std::nullopt), VStringedInstrumentTuning::kCodingClassName);
    ASSERT_TRUE(natural);
    EXPECT_FALSE(natural->stringOrderTransform());
}

// The transform is stored as an array of number objects, the form the
// instrument dictionaries use; the one-byte-per-entry data of earlier builds
// still reads, and an array of anything else is ignored like a bad permutation.
TEST(ModelKeyedArchive, StringOrderTransformIsAnArrayOfNumbers) {
    KeyedArchiver archiver;
    // The tuning encodes itself straight into the archiver instead of being passed as a root
    // object, so its fields appear by name in the $top dictionary.
    dropDTuning(std::vector<unsigned>{1, 0, 2, 3, 4, 5})->encodeWithCoder(archiver);
    const PlistValue archive = archiver.archiveValue();
    const auto& top = *archive.dictionary()->at("$top").dictionary();
    const auto& objects = *archive.dictionary()->at("$objects").array();
    const PlistValue& reference = top.at("stringOrderTransform");
    ASSERT_EQ(reference.type(), PlistValue::Type::UID);
    // A UID is an index into $objects. Two hops are needed to reach a number: the first finds the
    // array record, and each entry of its NS.objects is again a UID that leads to the number
    // itself.
    const PlistValue& array = objects.at(reference.uid()->value);
    ASSERT_TRUE(array.dictionary());
    const auto& members = *array.dictionary()->at("NS.objects").array();
    ASSERT_EQ(members.size(), 6u);
    EXPECT_EQ(objects.at(members[0].uid()->value).uint64Value(), 1u);
    EXPECT_EQ(objects.at(members[1].uid()->value).uint64Value(), 0u);

    // Writes the smallest tuning these cases need, a fret count and three pitches, and lets the
    // caller store the transform in whatever form it wants to try. With three strings, a usable
    // transform has to be a permutation of 0, 1 and 2.
    const auto decode = [](const std::function<void(KeyedArchiver&)>& transform) {
        KeyedArchiver writer;
        writer.encodeInt32(22, VStringedInstrumentTuning::kFretCountKey);
        std::vector<ConstCodingPtr> pitches;
        for (int midi : {64, 59, 55}) pitches.push_back(VPitch::pitchWithMIDINote(static_cast<uint8_t>(midi)));
        writer.encodeObjectArray(pitches, VStringedInstrumentTuning::kStringPitchesKey);
        transform(writer);
        auto bytes = writer.finishEncoding();
        auto reader = KeyedUnarchiver::create(*bytes);
        return VStringedInstrumentTuning::decodeWithCoder(*reader);
    };
    auto legacy = decode([](KeyedArchiver& w) { w.encodeData({2, 0, 1}, "stringOrderTransform"); });
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->stringOrderTransform(), (std::vector<unsigned>{2, 0, 1}));

    LogCapture log;
    // The array has the right length but the wrong element type. The tuning itself must still
    // decode, with the transform left absent.
    auto strings = decode([](KeyedArchiver& w) { w.encodeStringArray({"a", "b", "c"}, "stringOrderTransform"); });
    ASSERT_TRUE(strings);
    EXPECT_FALSE(strings->stringOrderTransform());
    // A -1 has no place among string indexes, and reading it as unsigned would give a huge one, so
    // the whole transform is dropped rather than just this entry.
    auto negative = decode([](KeyedArchiver& w) {
        w.encodePropertyList(PlistValue(PlistValue::Array{PlistValue(int64_t{-1}), PlistValue(0), PlistValue(1)}),
                             "stringOrderTransform");
    });
    ASSERT_TRUE(negative);
    EXPECT_FALSE(negative->stringOrderTransform());
}

TEST(ModelKeyedArchive, ChordShapesKeepIndicatorsAndHash) {
    auto shape = std::make_shared<VELKChordShape>();
    // The calls go from string 5 down to string 0 and mix muted, fretted and open strings, so each
    // kind of indicator passes through the archive.
    shape->addMutedIndicatorForString(5);
    shape->addIndicatorForFret(3, 4);
    shape->addIndicatorForFret(2, 3);
    shape->addOpenIndicatorForString(2);
    shape->addIndicatorForFret(1, 1);
    shape->addOpenIndicatorForString(0);
    shape->setBadness(171);
    auto back = viaArchive<VELKChordShape>(shape, VELKChordShape::kCodingClassName);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqualToShape(*shape));
    EXPECT_EQ(back->badness(), 171u);
    EXPECT_EQ(back->description(), shape->description());

    auto barre = std::make_shared<VELKChordShape>();
    // The barre spans strings 0 to 5 at fret 1, and three of those strings also carry an indicator
    // at a higher fret, so the archive has to keep both on the same string.
    barre->addBarreIndicatorForFret(1, 0, 5);
    barre->addIndicatorForFret(3, 4);
    barre->addIndicatorForFret(3, 3);
    barre->addIndicatorForFret(2, 2);
    auto barreBack = viaArchive<VELKChordShape>(barre, VELKChordShape::kCodingClassName);
    ASSERT_TRUE(barreBack);
    EXPECT_TRUE(barreBack->isEqualToShape(*barre));
    EXPECT_EQ(barreBack->description(), barre->description());
}
