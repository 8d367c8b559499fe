// The render-thread event lists: what a rebuild puts in them and what a
// window query takes out.
#include "playback/OrvoNoteEntryPlaybackStorage.h"

#include "model/VPitch.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace orvo;

namespace {

// Checks the time-ordered event lists that a rebuild makes from a note entry storage, and the
// window queries over them. Tests fill a storage through addNote and addBeat, rebuild an
// OrvoNoteEntryPlaybackStorage from it, and read the result through query, which wraps the copy
// functions and their in-out count. Accent and instrument settings are made before the rebuild
// that uses them. Notes and beats are separate lists, and either can be rebuilt alone.
OrvoNoteEntryPtr addNote(OrvoNoteEntryStorage& s, int64_t location, uint64_t length, std::optional<uint8_t> midi,
                         uint8_t channel = 0) {
    auto note = s.newNoteEntry();
    note->setLocation(location);
    note->setLength(length);
    if (midi) note->setPitch(VPitch::pitchWithMIDINote(*midi));
    note->setChannel(channel);
    s.addNoteEntry(note);
    return note;
}

OrvoBeatEntryPtr addBeat(OrvoNoteEntryStorage& s, int64_t location, bool downbeat) {
    auto beat = s.newBeatEntry();
    beat->setLocation(location);
    beat->setDownbeat(downbeat);
    s.addBeatEntry(beat);
    return beat;
}

std::vector<OrvoPlaybackEvent> query(bool (*fn)(OrvoNoteEntryPlaybackStorage*, int64_t, uint64_t, uint64_t*,
                                                OrvoPlaybackEvent*),
                                     OrvoNoteEntryPlaybackStorage& p, int64_t start, uint64_t length,
                                     uint64_t capacity = 128) {
    std::vector<OrvoPlaybackEvent> out(capacity);
    // The count goes in as the room in the buffer and comes back as the number of events copied,
    // which then trims the vector.
    uint64_t count = capacity;
    EXPECT_TRUE(fn(&p, start, length, &count, out.data()));
    out.resize(count);
    return out;
}

std::vector<int64_t> locations(const std::vector<OrvoPlaybackEvent>& events) {
    std::vector<int64_t> l;
    for (const auto& e : events) l.push_back(e.location);
    return l;
}

} // namespace

TEST(MetronomeInstrument, BuiltInTableAndUnknownIdentifiers) {
    const char* names[] = {"Metronome", "Rim Click", "Cowbell", "Square Click", "Wood Block"};
    for (int id = 0; id < 5; ++id) {
        auto i = OrvoMetronomeInstrument::instrumentWithIdentifier(id);
        ASSERT_TRUE(i);
        EXPECT_EQ(i->name(), names[id]);
        // Keys follow the identifier, so id 4 gives 24 + 4 = 28. The accented click keeps the same
        // key and differs in velocity alone, 127 against 64.
        EXPECT_EQ(i->midiNote(), 24 + id);
        EXPECT_EQ(i->accentedMidiNote(), 24 + id);
        EXPECT_EQ(i->velocity(), 64);
        EXPECT_EQ(i->accentedVelocity(), 127);
    }
    // The identifiers just outside 0 to 4 give no instrument.
    EXPECT_FALSE(OrvoMetronomeInstrument::instrumentWithIdentifier(5));
    EXPECT_FALSE(OrvoMetronomeInstrument::instrumentWithIdentifier(-1));
}

TEST(PlaybackEventLists, NotesAreSortedCarryTheirFieldsAndSkipEntriesWithoutPitch) {
    auto s = OrvoNoteEntryStorage::create();
    // The later note is added first, so insertion order can't pass for time order.
    auto late = addNote(*s, 9000, 100, 64, 3);
    addNote(*s, 500, 50, std::nullopt); // no pitch: nothing to strike
    auto early = addNote(*s, 1000, 200, 60, 1);
    OrvoNoteEntryPlaybackStorage p;
    p.updatePlaybackStorage(s.get());
    const auto events = query(OrvoPlaybackStorageCopyNoteOnsets, p, 0, 100000);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].location, 1000);
    EXPECT_EQ(events[0].length, 200u);
    EXPECT_EQ(events[0].eventId, early->eventId());
    EXPECT_EQ(events[0].midiNote, 60);
    // addNote sets no velocity, so this is the value a plain note gets.
    EXPECT_EQ(events[0].velocity, 127);
    EXPECT_EQ(events[0].channel, 1);
    EXPECT_EQ(events[1].eventId, late->eventId());
    EXPECT_EQ(events[1].channel, 3);
}

TEST(PlaybackEventLists, ClickKeysAndVelocitiesFollowAccentsAndInstrument) {
    auto s = OrvoNoteEntryStorage::create();
    addBeat(*s, 0, true);
    addBeat(*s, 100, false);
    // With accents on, the downbeat gets 127 and the other beat 64; with them off both get 127.
    // The key is 24 plus the instrument id, so instrument 2 gives 26. Without an instrument both
    // clicks stay in the list, with key and velocity 0.
    struct Case {
        bool accents;
        int instrument; // -1: none
        uint8_t downKey, downVelocity, beatKey, beatVelocity;
    } cases[] = {
        {true, 0, 24, 127, 24, 64},  {false, 0, 24, 127, 24, 127}, {true, 4, 28, 127, 28, 64},
        {false, 2, 26, 127, 26, 127}, {true, -1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        OrvoNoteEntryPlaybackStorage p;
        // The settings come before the rebuild, so the list under test is built with them.
        p.setAccentsDownbeats(c.accents);
        p.setMetronomeInstrument(c.instrument < 0 ? nullptr : OrvoMetronomeInstrument::instrumentWithIdentifier(c.instrument));
        p.updatePlaybackStorage(s.get());
        const auto clicks = query(OrvoPlaybackStorageCopyBeatOnsets, p, 0, 1000);
        // The checks below index both clicks, so a wrong count has to end the test here.
        ASSERT_EQ(clicks.size(), 2u);
        SCOPED_TRACE(::testing::Message() << "accents " << c.accents << " instrument " << c.instrument);
        EXPECT_EQ(clicks[0].midiNote, c.downKey);
        EXPECT_EQ(clicks[0].velocity, c.downVelocity);
        EXPECT_EQ(clicks[1].midiNote, c.beatKey);
        EXPECT_EQ(clicks[1].velocity, c.beatVelocity);
        for (const auto& e : clicks) {
            EXPECT_EQ(e.length, kOrvoClickLength);
            EXPECT_EQ(e.channel, 0);
        }
    }
}

TEST(PlaybackEventLists, WindowsAreHalfOpenSignedAndContiguous) {
    auto s = OrvoNoteEntryStorage::create();
    // Count-in beats lie before frame 0.
    for (int64_t location : {-22050, -11025, -1, 0, 999, 1000, 1001})
        addBeat(*s, location, false);
    OrvoNoteEntryPlaybackStorage p;
    p.updatePlaybackStorage(s.get());
    // The window runs from -22050 up to but not including -11025, so the beat at -11025 belongs to
    // the next one.
    EXPECT_EQ(locations(query(OrvoPlaybackStorageCopyBeatOnsets, p, -22050, 11025)), (std::vector<int64_t>{-22050}));
    EXPECT_EQ(locations(query(OrvoPlaybackStorageCopyBeatOnsets, p, -11025, 11025)),
              (std::vector<int64_t>{-11025, -1}));
    EXPECT_EQ(locations(query(OrvoPlaybackStorageCopyBeatOnsets, p, 0, 1000)), (std::vector<int64_t>{0, 999}));
    EXPECT_EQ(locations(query(OrvoPlaybackStorageCopyBeatOnsets, p, 1000, 1)), (std::vector<int64_t>{1000}));
    // Ends: location + 11025 in the window.
    EXPECT_EQ(locations(query(OrvoPlaybackStorageCopyBeatEnds, p, -11025, 11025)), (std::vector<int64_t>{-22050}));
    // The click at 0 ends at 0 + 11025, the single frame this window covers, while the one at -1
    // ends at 11024 and is left out. The event still reports its onset as its location.
    EXPECT_EQ(locations(query(OrvoPlaybackStorageCopyBeatEnds, p, 11025, 1)), (std::vector<int64_t>{0}));
    // Contiguous windows of every size see each event exactly once.
    for (uint64_t step : {1u, 7u, 512u, 4096u}) {
        std::vector<int64_t> seen;
        // The step is cast so that the sum stays signed while start is below zero. With a step of
        // 4096 the last window starts at -1328 and ends before 2768, so it still takes in the beat
        // at 1001.
        for (int64_t start = -30000; start < 2000; start += int64_t(step)) {
            const auto got = locations(query(OrvoPlaybackStorageCopyBeatOnsets, p, start, step));
            seen.insert(seen.end(), got.begin(), got.end());
        }
        // A beat missed at a window's edge or reported by two windows would change this list.
        EXPECT_EQ(seen, (std::vector<int64_t>{-22050, -11025, -1, 0, 999, 1000, 1001})) << "step " << step;
    }
}

TEST(PlaybackEventLists, CapacityKeepsTheEarliestAndEmptyListsAreIndependent) {
    auto s = OrvoNoteEntryStorage::create();
    for (int i = 0; i < 200; ++i) addNote(*s, i * 10, 5, 60);
    addBeat(*s, 0, true);
    OrvoNoteEntryPlaybackStorage p;
    p.updatePlaybackStorage(s.get());
    // There are 200 notes ten frames apart and room for 128, so the last one copied is index 127,
    // at 1270.
    const auto first = query(OrvoPlaybackStorageCopyNoteOnsets, p, 0, 100000, 128);
    ASSERT_EQ(first.size(), 128u);
    EXPECT_EQ(first.back().location, 1270);
    // With room for 500 the same window gives all 200, so it was the capacity that cut the list
    // above.
    EXPECT_EQ(query(OrvoPlaybackStorageCopyNoteOnsets, p, 0, 100000, 500).size(), 200u);

    // A null storage empties the note list and leaves the beats as they were.
    p.updateNoteEntriesWithNoteEntryStorage(nullptr);
    EXPECT_TRUE(query(OrvoPlaybackStorageCopyNoteOnsets, p, 0, 100000).empty());
    EXPECT_EQ(query(OrvoPlaybackStorageCopyBeatOnsets, p, 0, 100000).size(), 1u);
    // The full rebuild brings the notes back, so the beats can then be emptied alone.
    p.updatePlaybackStorage(s.get());
    p.updateBeatMarksWithNoteEntryStorage(nullptr);
    EXPECT_EQ(query(OrvoPlaybackStorageCopyNoteOnsets, p, 0, 100000, 500).size(), 200u);
    EXPECT_TRUE(query(OrvoPlaybackStorageCopyBeatOnsets, p, 0, 100000).empty());
}
