// Annotation entries and the time-signature value.
#include <gtest/gtest.h>

#include <functional>

#include "MemoryCoder.h"
#include "model/MurmurHash2.h"
#include "model/OrvoTimeSignature.h"
#include "model/OrvoUserEntry.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Precondition.h"

using namespace orvo;
using orvo::test::MemoryCoder;

namespace {

VChordPtr chord(const char* name) { return VChord::chordWithString(name); }

// Sends an entry through real archive bytes. Null can mean that encoding failed, that decoding was
// refused, or that the result is not a T. The allowed list names just the base class, yet derived
// entries come back through it.
template <class T> std::shared_ptr<T> viaKeyedArchive(const ConstCodingPtr& entry) {
    auto bytes = KeyedArchiver::archivedDataWithRootObject(entry);
    if (!bytes) return nullptr;
    return std::dynamic_pointer_cast<T>(
        KeyedUnarchiver::unarchivedObjectOfClasses(*bytes, {"OrvoUserEntry"}));
}

// One entry of every class with every field away from its default.
std::vector<OrvoUserEntryPtr> populatedEntries() {
    // Tests pick entries by position, so the order is fixed: the entry at index i has event id i +
    // 1. Add new entries at the end.
    std::vector<OrvoUserEntryPtr> all;
    auto beat = std::make_shared<OrvoBeatEntry>(1);
    beat->setDownbeat(true);
    all.push_back(beat);
    auto signature = std::make_shared<OrvoTimeSignatureEntry>(2);
    signature->setNumerator(6);
    signature->setDenominator(8);
    all.push_back(signature);
    auto tempo = std::make_shared<OrvoTempoEntry>(3);
    // 121.5 is exact in binary, as is 438.25 below, so neither storage nor printing rounds them.
    tempo->setTempo(121.5f);
    all.push_back(tempo);
    auto chordEntry = std::make_shared<OrvoChordEntry>(4);
    chordEntry->setChord(chord("Bbm7/Ab"));
    all.push_back(chordEntry);
    auto note = std::make_shared<OrvoNoteEntry>(5);
    note->setPitch(VPitch::pitchWithMIDINote(61));
    note->setLength(480);
    note->setFretSelection(2);
    note->setChannel(9);
    all.push_back(note);
    auto key = std::make_shared<OrvoKeyEntry>(6);
    key->setTonicChord(chord("c#m"));
    all.push_back(key);
    auto standard = std::make_shared<OrvoStandardPitchEntry>(7);
    standard->setPitch(VPitch::pitchWithMIDINote(57));
    standard->setFrequency(438.25);
    all.push_back(standard);
    auto marker = std::make_shared<OrvoMarkerEntry>(8);
    marker->setName("Solo");
    all.push_back(marker);
    auto region = std::make_shared<OrvoRegionEntry>(9);
    // The location set here is not zero, so the loop at the end leaves this entry alone.
    region->setRange({1000, 500});
    region->setName("Intro");
    all.push_back(region);
    auto verse = std::make_shared<OrvoVerseRegionEntry>(10);
    verse->setLength(7);
    all.push_back(verse);
    auto chorus = std::make_shared<OrvoChorusRegionEntry>(11);
    chorus->setName("Last chorus");
    all.push_back(chorus);
    all.push_back(std::make_shared<OrvoBridgeRegionEntry>(12));
    all.push_back(std::make_shared<OrvoMarkerRegionEntry>(13));
    // Locations become 995, 1995 and so on. The addition happens just when an entry is assigned,
    // so the region at 1000 does not use up a step: the marker gets 7995 and the verse after the
    // region 8995.
    int64_t location = -5;
    for (auto& entry : all)
        if (!std::dynamic_pointer_cast<OrvoRegionEntry>(entry) || entry->location() == 0) entry->setLocation(location += 1000);
    return all;
}

} // namespace

TEST(OrvoTimeSignature, EqualityAndHash) {
    using TS = OrvoTimeSignature;
    // The two fields are hashed as 32-bit little-endian numbers, eight bytes in all. Both are 4
    // here, so this case does not fix their order.
    const uint8_t bytes[] = {4, 0, 0, 0, 4, 0, 0, 0};
    EXPECT_EQ(TS::timeSignatureWithNumerator(4, 4).hash(), murmurHash2(bytes, 8));
    // The literal catches a change inside murmurHash2 itself, which the comparison above would
    // miss because both sides would move together.
    EXPECT_EQ(TS::timeSignatureWithNumerator(4, 4).hash(), 0x2d5bb521u);
    EXPECT_TRUE(TS::timeSignatureWithNumerator(3, 4) == TS::timeSignatureWithNumerator(3, 4));
    EXPECT_FALSE(TS::timeSignatureWithNumerator(3, 4) == TS::timeSignatureWithNumerator(6, 8));
    const TS partial = TS::timeSignatureWithNumerator(std::nullopt, 4);
    // A missing field makes equality false, even against the same object, so such a value cannot
    // be found again as a key in a hashed container.
    EXPECT_FALSE(partial == partial);
    EXPECT_FALSE(TS::timeSignatureWithNumerator(4, 4) == partial);
    // For hashing, a missing field counts as 0. Sharing a hash is allowed for values that are not
    // equal.
    EXPECT_EQ(partial.hash(), TS::timeSignatureWithNumerator(0, 4).hash());
    TS copy = TS::timeSignatureWithNumerator(7, 8);
    // Copies are independent values, so changing one must leave the other at 7.
    TS other = copy;
    other.setNumerator(5);
    EXPECT_EQ(copy.numerator(), 7);
}

TEST(OrvoUserEntry, DefaultsIdentityAndRange) {
    EXPECT_EQ(OrvoTimeSignatureEntry(0).numerator(), 4);
    EXPECT_EQ(OrvoTimeSignatureEntry(0).denominator(), 4);
    OrvoStandardPitchEntry standard(0);
    // The default reference is A4: MIDI note 69, note value 9, at 440 Hz.
    EXPECT_EQ(standard.pitch()->midiNote(), 69);
    EXPECT_EQ(standard.pitch()->note()->noteValue(), 9);
    EXPECT_EQ(standard.frequency(), 440.0);
    EXPECT_EQ(OrvoTempoEntry(0).tempo(), 0.0f);
    EXPECT_FALSE(OrvoBeatEntry(0).isDownbeat());
    EXPECT_FALSE(OrvoNoteEntry(0).pitch());
    EXPECT_EQ(OrvoVerseRegionEntry(0).name(), "Verse");
    EXPECT_EQ(OrvoChorusRegionEntry(0).name(), "Chorus");
    EXPECT_EQ(OrvoBridgeRegionEntry(0).name(), "Bridge");
    EXPECT_EQ(OrvoMarkerRegionEntry(0).name(), "Region");
    // The plain region starts without a name, while the verse, chorus, bridge and marker regions
    // each start with one.
    EXPECT_FALSE(OrvoRegionEntry(0).name());

    // Identity is the event id, across kinds.
    auto beat = std::make_shared<OrvoBeatEntry>(42);
    auto chordEntry = std::make_shared<OrvoChordEntry>(42);
    beat->setLocation(10);
    // The kinds and the locations differ, yet the entries are equal because both carry id 42.
    // Equal entries must hash alike too.
    EXPECT_TRUE(beat->isEqual(*chordEntry));
    EXPECT_EQ(beat->hash(), chordEntry->hash());
    EXPECT_FALSE(beat->isEqual(OrvoBeatEntry(43)));

    OrvoRegionEntry region(1);
    // One call fills both the location, which every entry has, and the region's length.
    region.setRange({1000, 500});
    EXPECT_EQ(region.location(), 1000);
    EXPECT_EQ(region.length(), 500u);
    EXPECT_EQ(region.range(), (OrvoEntryRange{1000, 500}));
}

TEST(OrvoUserEntry, Descriptions) {
    const auto all = populatedEntries();
    const std::vector<std::string> expected = {
        "<OrvoBeatEntry: EventID: 1, {995,} isDownbeat>",
        "<OrvoTimeSignatureEntry: EventID: 2, {1995,} time signature=6/8>",
        "<OrvoTempoEntry: EventID: 3, {2995,} tempo=121.500000>",
        "Chord EventID: 4, {3995,}, B\u266Dm7/A\u266D",
        "Note EventID: 5, {4995,480}, C\u266F4",
        "Key EventID: 6, {5995,}, C\u266Fm",
        "Standard Pitch EventID: 7, {6995,}, A3@438.250Hz",
        "<OrvoMarkerEntry: >: EventID: 8, {7995}: Solo",
        "<OrvoRegionEntry: >: EventID: 9, {1000,500}",
        "<OrvoVerseRegionEntry: >: EventID: 10, {8995,7}",
    };
    // Stops at the end of expected, which covers the first ten entries.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(all[i]->description(), expected[i]);
    EXPECT_EQ(OrvoUserEntry(3).description(), "EventID: 3, {0,}");
    // An unset chord prints as (null) instead of failing.
    EXPECT_EQ(OrvoChordEntry(3).description(), "Chord EventID: 3, {0,}, (null)");
}

TEST(OrvoUserEntry, CopyAttributesKeepsTheTargetIdAndChecksTheKind) {
    for (const auto& source : populatedEntries()) {
        SCOPED_TRACE(source->description());
        // Makes an entry of the source's runtime class through the base pointer, with a new id of
        // 100 that copying must not overwrite.
        auto target = source->newEntryOfSameClass(100);
        ASSERT_EQ(target->codingClassName(), source->codingClassName());
        const std::string before = source->description();
        source->copyAttributesToEntry(*target);
        EXPECT_EQ(target->eventId(), 100u);
        EXPECT_EQ(source->description(), before); // the source is unchanged
        // Same fields: the descriptions differ only in the id.
        std::string expected = before;
        // The expected text is the source's own description with the id swapped. If the id were
        // not found, replace would throw, so a changed format cannot slip through.
        const std::string sourceId = "EventID: " + std::to_string(source->eventId()) + ",";
        expected.replace(expected.find(sourceId), sourceId.size(), "EventID: 100,");
        EXPECT_EQ(target->description(), expected);
        // A target of another kind is a programming error in every class.
        OrvoUserEntryPtr wrong = std::dynamic_pointer_cast<OrvoBeatEntry>(source)
                                     ? OrvoUserEntryPtr(std::make_shared<OrvoTempoEntry>(5))
                                     : OrvoUserEntryPtr(std::make_shared<OrvoBeatEntry>(5));
        // A beat gets a tempo entry as its wrong target and every other source gets a beat, so
        // source and target never share a class.
        EXPECT_THROW(source->copyAttributesToEntry(*wrong), PreconditionFailure);
        EXPECT_EQ(wrong->location(), 0); // nothing was written before the check
    }
    // A region kind changes by copying onto a new entry of another kind.
    OrvoChorusRegionEntry chorus(1);
    chorus.setRange({300, 40});
    OrvoVerseRegionEntry verse(2);
    // Between region kinds the copy goes through and overwrites the verse's default name.
    chorus.copyAttributesToEntry(verse);
    EXPECT_EQ(verse.name(), "Chorus");
    EXPECT_EQ(verse.range(), (OrvoEntryRange{300, 40}));
    // A marker also has a name and a location but is not a region, so the copy is refused.
    EXPECT_THROW(OrvoRegionEntry(3).copyAttributesToEntry(*std::make_shared<OrvoMarkerEntry>(4)), PreconditionFailure);
}

TEST(OrvoNoteEntry, FretSelectionSteps) {
    auto tuning = VStringedInstrumentTuning::stringedInstrumentTuning();
    OrvoNoteEntry note(1);
    struct Case {
        uint8_t from;
        bool increase;
        uint8_t to;
    };
    // G3 on three strings E3 D3 C3: frets 3, 5 and 7, three positions.
    std::vector<VPitchPtr> low;
    for (int midi : {52, 50, 48}) low.push_back(VPitch::pitchWithMIDINote(static_cast<uint8_t>(midi)));
    auto lowTuning = VStringedInstrumentTuning::tuningWithPitches(low, 12, 0, "low", "CDE", std::nullopt);
    note.setPitch(VPitch::pitchWithMIDINote(55));
    // A fret is the pitch minus the open string: 55 - 52 = 3, 55 - 50 = 5, 55 - 48 = 7. The cases
    // below rely on exactly three positions, so a mismatch ends the test here.
    ASSERT_EQ(note.pitch()->possibleFretsWithTuning(*lowTuning), (std::vector<int8_t>{3, 5, 7}));
    // Results wrap round the three positions: 2 + 1 gives 0, 0 - 1 gives 2, and 7 - 1 = 6 gives 0.
    // For 255 the sum must be taken beyond a byte, as 256 mod 3 is 1; wrapping to 0 first would
    // give 0.
    for (const Case& c : {Case{2, true, 0}, Case{0, false, 2}, Case{255, true, 1}, Case{1, true, 2}, Case{2, false, 1},
                          Case{7, false, 0}}) {
        note.setFretSelection(c.from);
        if (c.increase)
            note.increaseFretSelectionWithTuning(*lowTuning);
        else
            note.decreaseFretSelectionWithTuning(*lowTuning);
        EXPECT_EQ(note.fretSelection(), c.to) << int(c.from) << (c.increase ? " +1" : " -1");
    }
    // No playable position, or no pitch: nothing changes.
    note.setPitch(VPitch::pitchWithMIDINote(20));
    // MIDI 20 lies below the open strings, so there are no positions to wrap round, and the
    // selection has to stay as it was.
    note.setFretSelection(4);
    note.increaseFretSelectionWithTuning(*tuning);
    note.decreaseFretSelectionWithTuning(*tuning);
    EXPECT_EQ(note.fretSelection(), 4);
    OrvoNoteEntry silent(2);
    silent.setFretSelection(1);
    silent.increaseFretSelectionWithTuning(*tuning);
    EXPECT_EQ(silent.fretSelection(), 1);
}

TEST(EntryArchive, EveryClassRoundTripsThroughBothCoders) {
    for (const auto& entry : populatedEntries()) {
        SCOPED_TRACE(entry->description());
        // The in-memory coder and the keyed archive are separate paths. Checking both shows that
        // an entry does not depend on one coder's behaviour.
        auto memory = std::dynamic_pointer_cast<OrvoUserEntry>(MemoryCoder::unarchive(MemoryCoder::archive(entry)));
        auto keyed = viaKeyedArchive<OrvoUserEntry>(entry);
        for (const auto& back : {memory, keyed}) {
            ASSERT_TRUE(back);
            EXPECT_EQ(back->codingClassName(), entry->codingClassName());
            EXPECT_EQ(back->description(), entry->description());
        }
    }
    // The description leaves out fret selection and channel, so they are read back directly here.
    auto note = std::make_shared<OrvoNoteEntry>(5);
    note->setPitch(VPitch::pitchWithMIDINote(61));
    note->setFretSelection(3);
    note->setChannel(2);
    auto back = viaKeyedArchive<OrvoNoteEntry>(note);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fretSelection(), 3);
    EXPECT_EQ(back->channel(), 2);
    auto standard = viaKeyedArchive<OrvoStandardPitchEntry>(std::make_shared<OrvoStandardPitchEntry>(1));
    ASSERT_TRUE(standard);
    EXPECT_EQ(standard->frequency(), 440.0);
}

TEST(EntryArchive, MissingKeysFallBackOrRefuse) {
    struct Case {
        // The entry is archived afresh for each case, so removing a key affects neither the shared
        // entry nor later cases.
        OrvoUserEntryPtr entry;
        const char* removedKey;
        // null expected when the entry must not decode
        std::function<void(const OrvoUserEntryPtr&)> check;
    };
    const auto all = populatedEntries();
    // An empty function marks a refusal; the loop tells it apart by testing c.check as a bool.
    const auto refused = std::function<void(const OrvoUserEntryPtr&)>();
    const std::vector<Case> cases = {
        {all[0], "eventId", refused},
        {all[0], "location", refused},
        {all[1], "numerator", [](const OrvoUserEntryPtr& e) {
             // Just the removed field falls back. The numerator returns to its default 4 while the
             // stored denominator 8 stays.
             EXPECT_EQ(std::dynamic_pointer_cast<OrvoTimeSignatureEntry>(e)->numerator(), 4);
             EXPECT_EQ(std::dynamic_pointer_cast<OrvoTimeSignatureEntry>(e)->denominator(), 8);
         }},
        {all[1], "denominator", [](const OrvoUserEntryPtr& e) {
             EXPECT_EQ(std::dynamic_pointer_cast<OrvoTimeSignatureEntry>(e)->denominator(), 4);
         }},
        {all[2], "tempo", [](const OrvoUserEntryPtr& e) { EXPECT_EQ(std::dynamic_pointer_cast<OrvoTempoEntry>(e)->tempo(), 0); }},
        {all[3], "chord", refused},
        {all[4], "pitch", refused}, // a note without a pitch is refused like a chord without its chord
        {all[4], "length", [](const OrvoUserEntryPtr& e) { EXPECT_EQ(std::dynamic_pointer_cast<OrvoNoteEntry>(e)->length(), 0u); }},
        {all[5], "tonicChord", refused},
        {all[6], "pitch", refused},
        {all[6], "frequency", refused},
        {all[7], "name", [](const OrvoUserEntryPtr& e) { EXPECT_FALSE(std::dynamic_pointer_cast<OrvoMarkerEntry>(e)->name()); }},
        {all[10], "name", [](const OrvoUserEntryPtr& e) {
             auto chorus = std::dynamic_pointer_cast<OrvoChorusRegionEntry>(e);
             // ASSERT_TRUE returns from the lambda, not from the test, which is enough to guard
             // the dereference below it.
             ASSERT_TRUE(chorus);
             EXPECT_FALSE(chorus->name()); // not the default "Chorus"
         }},
        {all[10], "length", [](const OrvoUserEntryPtr& e) { EXPECT_EQ(std::dynamic_pointer_cast<OrvoRegionEntry>(e)->length(), 0u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry->description() + " without " + c.removedKey);
        auto record = MemoryCoder::archive(c.entry);
        // An erase count of 1 proves that the encoder writes this key. With a misspelled name
        // nothing would be removed and the case would test nothing.
        ASSERT_EQ(record->values.erase(c.removedKey), 1u);
        auto back = std::dynamic_pointer_cast<OrvoUserEntry>(MemoryCoder::unarchive(record));
        if (!c.check) {
            EXPECT_FALSE(back);
            continue;
        }
        ASSERT_TRUE(back);
        EXPECT_EQ(back->eventId(), c.entry->eventId());
        c.check(back);
    }
    // The null reference in a real archive reads like an absent key: a
    // stored note whose pitch was never set does not come back.
    EXPECT_FALSE(viaKeyedArchive<OrvoNoteEntry>(std::make_shared<OrvoNoteEntry>(9)));
}
