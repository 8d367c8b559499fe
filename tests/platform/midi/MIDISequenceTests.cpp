/*
 * Builds MIDI sequences in memory, serializes them and checks the result, either byte for byte or
 * by reading the bytes back with SMFReader. Most round trips go from a MIDISequence through
 * parse() to an SMFFile and then through notesOf() to paired notes, so events are added in beats
 * and compared in ticks. The tempo track comes out as the first chunk, so the first track from
 * newTrack() is read back at index 1. Refused values are checked through the returned bool, the
 * Error and an event count still at zero.
 */
#include "platform/midi/MIDISequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

#include "TempDir.h"
#include "platform/foundation/FileWrapper.h"
#include "tests/platform/midi/SMFReader.h"

namespace orvo::midi {
namespace {

using orvo::test::SMFFile;
using orvo::test::SMFNote;
using orvo::test::SMFReader;
using Bytes = std::vector<uint8_t>;

// A fault is recorded with EXPECT because gtest's ASSERT macros need a function returning void.
// The caller then goes on with an empty SMFFile, so it has to check the track count or use at()
// before it relies on a track.
SMFFile parse(const MIDISequence& sequence) {
    std::string fault;
    auto file = SMFReader::parse(sequence.fileData(), &fault);
    EXPECT_TRUE(file.has_value()) << fault;
    return file.value_or(SMFFile{});
}

// A badly paired note gives a recorded failure and an empty list, but a track index past the end
// throws, since notes() looks the track up with at().
std::vector<SMFNote> notesOf(const SMFFile& file, size_t track) {
    std::string fault;
    auto notes = file.notes(track, &fault);
    EXPECT_TRUE(notes.has_value()) << fault;
    return notes.value_or(std::vector<SMFNote>{});
}

TEST(MIDISequence, TempoOnlyFileHasTheExactBytesOfTheFormat) {
    MIDISequence sequence;
    ASSERT_TRUE(sequence.tempoTrack().addTempo(0, 60));
    // The 11 event bytes are 7 for the tempo event with its delta and 4 for the end of track.
    // 60,000,000 µs a minute / 60 beats = 1,000,000 = 0x0F4240 and 480 = 0x01E0, both stored high
    // byte first.
    const Bytes expected = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0x01, 0xE0,  // format 1, one track, 480 ticks a beat
        'M', 'T', 'r', 'k', 0, 0, 0, 11,                          // 11 bytes of events
        0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,                 // tempo 1,000,000 µs a beat
        0x00, 0xFF, 0x2F, 0x00,                                   // end of track
    };
    EXPECT_EQ(sequence.fileData(), expected);
}

TEST(MIDISequence, VariableLengthQuantitiesMatchTheFormatTable) {
    // Seven bits go into each byte, high group first, and the top bit is set on every byte but the
    // last. 0x80 is 1 * 128 + 0, hence 81 00. The rows sit on both sides of each change of length,
    // up to the largest value that four bytes hold.
    const std::vector<std::pair<uint32_t, Bytes>> table = {
        {0x00, {0x00}},
        {0x40, {0x40}},
        {0x7F, {0x7F}},
        {0x80, {0x81, 0x00}},
        {0x2000, {0xC0, 0x00}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
        {0x200000, {0x81, 0x80, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& [value, bytes] : table) {
        Bytes out;
        appendVariableLengthQuantity(out, value);
        EXPECT_EQ(out, bytes) << std::hex << value;
    }
}

TEST(MIDISequence, NotesAreWrittenSortedAsPairsWithTheirTimesAndValues) {
    MIDISequence sequence;
    ASSERT_TRUE(sequence.tempoTrack().addTempo(0, 120));
    // The arguments of addNote() below are beat, channel, key, velocity, release velocity and
    // length in beats.
    MIDITrack& track = sequence.newTrack();
    // Added out of order; one note long enough for a four-byte delta.
    ASSERT_TRUE(track.addNote(3.25, 2, 64, 100, 40, 0.5));
    ASSERT_TRUE(track.addNote(0.0, 0, 60, 127, 0, 1.0));
    ASSERT_TRUE(track.addNote(1.0, 0, 67, 90, 0, 300000.0));
    ASSERT_TRUE(track.addKeySignature(0, -3, true));
    // The tempo track is not counted here, although it makes a second chunk in the file.
    EXPECT_EQ(sequence.trackCount(), 1u);

    const SMFFile file = parse(sequence);
    EXPECT_EQ(file.format, 1);
    EXPECT_EQ(file.division, 480);
    ASSERT_EQ(file.tracks.size(), 2u);
    ASSERT_TRUE(file.tracks[0].events.front().isMeta(0x51));
    EXPECT_EQ(file.tracks[0].events.front().data, (Bytes{0x07, 0xA1, 0x20})); // 500,000 µs

    const auto& events = file.tracks[1].events;
    ASSERT_TRUE(events.front().isMeta(0x59));
    // Three flats are stored as the signed byte -3, which is 256 - 3 = 0xFD; the 1 after it means
    // a minor key.
    EXPECT_EQ(events.front().data, (Bytes{0xFD, 0x01}));
    for (size_t i = 1; i < events.size(); ++i) EXPECT_LE(events[i - 1].tick, events[i].tick);
    ASSERT_TRUE(events.back().isMeta(0x2F));
    // The longest note starts at beat 1 and lasts 300,000 beats, and the end of track falls on the
    // same tick as its note-off. The event before that note-off is at tick 1800, so the delta is
    // 143,998,680, well over the 2,097,151 that three bytes hold.
    EXPECT_EQ(events.back().tick, 300001u * 480u);

    const auto notes = notesOf(file, 1);
    ASSERT_EQ(notes.size(), 3u);
    // Sorted by start, not by the order of adding. Beat 3.25 * 480 = tick 1560, and half a beat
    // adds 240 to give 1800.
    const std::vector<SMFNote> expected = {
        {0, 480, 0, 60, 127, 0},
        {480, 300001u * 480u, 0, 67, 90, 0},
        {1560, 1800, 2, 64, 100, 40},
    };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(notes[i].onTick, expected[i].onTick) << i;
        EXPECT_EQ(notes[i].offTick, expected[i].offTick) << i;
        EXPECT_EQ(notes[i].channel, expected[i].channel) << i;
        EXPECT_EQ(notes[i].key, expected[i].key) << i;
        EXPECT_EQ(notes[i].velocity, expected[i].velocity) << i;
        EXPECT_EQ(notes[i].releaseVelocity, expected[i].releaseVelocity) << i;
    }
}

// At one tick: meta first, then the end of a note that began earlier, then
// new notes, and the end of a zero-length note after its own start.
TEST(MIDISequence, EventsAtOneTickKeepEveryNoteWhole) {
    MIDISequence sequence;
    MIDITrack& track = sequence.newTrack();
    ASSERT_TRUE(track.addNote(1, 0, 60, 127, 0, 1));  // starts where the first one ends
    ASSERT_TRUE(track.addNote(1, 0, 62, 127, 0, 0));  // zero length
    ASSERT_TRUE(track.addNote(1, 0, 64, 127, 0, -2)); // negative counts as zero
    ASSERT_TRUE(track.addNote(0, 0, 60, 127, 0, 1));
    ASSERT_TRUE(track.addKeySignature(1, 2, false));

    const SMFFile file = parse(sequence);
    const auto& events = file.tracks.at(1).events;
    std::vector<std::string> at480;
    for (const auto& e : events) {
        // Tick 480 is beat 1. The second note on key 60 ends at beat 2, so its note-off and the
        // end of track are left out here.
        if (e.tick != 480) continue;
        if (e.status == 0xFF) at480.push_back("meta");
        else at480.push_back(std::string(e.isNoteOn() ? "on" : "off") + std::to_string(e.data[0]));
    }
    // A note-off names only a channel and a key, so an off60 after the on60 could end the new note
    // instead of the old one. For the zero-length notes the order is the reverse, since an off62
    // ahead of its on62 would have nothing to end.
    EXPECT_EQ(at480, (std::vector<std::string>{"meta", "off60", "on60", "on62", "on64", "off62", "off64"}));
    const auto notes = notesOf(file, 1);
    ASSERT_EQ(notes.size(), 4u);
    // The first two notes share key 60 and meet at tick 480; a full beat each shows that neither
    // was cut short by the other.
    EXPECT_EQ(notes[0].offTick - notes[0].onTick, 480u);
    EXPECT_EQ(notes[1].offTick - notes[1].onTick, 480u);
}

TEST(MIDISequence, ValuesTheFormatCannotHoldAreRefusedWithoutChangingTheTrack) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<bool(MIDITrack&, Error*)> add;
    };
    // Each row breaks one limit. A note from beat 1 lasting 600,000 beats ends at 600,001 * 480 =
    // 288,000,480 ticks, beyond the 268,435,455 of a four-byte quantity. Tempo 3.5 needs
    // 60,000,000 / 3.5 = 17,142,857 µs a beat, beyond the 16,777,215 of 24 bits.
    const std::vector<Case> cases = {
        {"negative beat", [](MIDITrack& t, Error* e) { return t.addNote(-0.01, 0, 60, 127, 0, 1, e); }},
        {"NaN beat", [&](MIDITrack& t, Error* e) { return t.addNote(nan, 0, 60, 127, 0, 1, e); }},
        {"NaN duration", [&](MIDITrack& t, Error* e) { return t.addNote(0, 0, 60, 127, 0, nan, e); }},
        {"end past the last tick", [](MIDITrack& t, Error* e) { return t.addNote(1, 0, 60, 127, 0, 600000, e); }},
        {"infinite duration", [&](MIDITrack& t, Error* e) { return t.addNote(1, 0, 60, 127, 0, inf, e); }},
        {"channel 16", [](MIDITrack& t, Error* e) { return t.addNote(0, 16, 60, 127, 0, 1, e); }},
        {"note 128", [](MIDITrack& t, Error* e) { return t.addNote(0, 0, 128, 127, 0, 1, e); }},
        {"velocity 128", [](MIDITrack& t, Error* e) { return t.addNote(0, 0, 60, 128, 0, 1, e); }},
        {"eight sharps", [](MIDITrack& t, Error* e) { return t.addKeySignature(0, 8, false, e); }},
        {"eight flats", [](MIDITrack& t, Error* e) { return t.addKeySignature(0, -8, true, e); }},
        {"tempo 0", [](MIDITrack& t, Error* e) { return t.addTempo(0, 0, e); }},
        {"tempo too slow for 24 bits", [](MIDITrack& t, Error* e) { return t.addTempo(0, 3.5, e); }},
        {"NaN tempo", [&](MIDITrack& t, Error* e) { return t.addTempo(0, nan, e); }},
    };
    // A new track for each case means that a count of zero afterwards proves the refused call left
    // nothing behind, not even half of a note pair.
    for (const Case& c : cases) {
        MIDISequence sequence;
        MIDITrack& track = sequence.newTrack();
        Error error;
        EXPECT_FALSE(c.add(track, &error)) << c.name;
        EXPECT_EQ(error.domain, kMIDIFileErrorDomain) << c.name;
        EXPECT_EQ(error.code, kMIDIFileEventOutOfRangeError) << c.name;
        EXPECT_EQ(track.eventCount(), 0u) << c.name;
    }
    // The edges that still fit.
    MIDISequence sequence;
    MIDITrack& track = sequence.newTrack();
    // 60,000,000 / 3.6 is about 16,666,667, just inside 24 bits.
    EXPECT_TRUE(track.addTempo(0, 3.6));
    EXPECT_TRUE(track.addKeySignature(0, -7, true));
    // Dividing the last tick by 480 gives its beat, so this note ends exactly on kMaxMIDITick with
    // the other values at their maximum.
    EXPECT_TRUE(track.addNote(0, 15, 127, 127, 127, double(kMaxMIDITick) / 480));
    EXPECT_TRUE(parse(sequence).tracks.size() == 2);
}

TEST(MIDISequence, OtherResolutionsGoIntoTheHeaderAndTheTicks) {
    MIDISequence sequence(96);
    MIDITrack& track = sequence.newTrack();
    // At 96 ticks a beat, 2.5 beats are 240 ticks and the quarter beat adds 24, so the note ends
    // at 264.
    ASSERT_TRUE(track.addNote(2.5, 0, 60, 127, 0, 0.25));
    const SMFFile file = parse(sequence);
    EXPECT_EQ(file.division, 96);
    const auto notes = notesOf(file, 1);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].onTick, 240u);
    EXPECT_EQ(notes[0].offTick, 264u);
}

TEST(MIDISequence, WritingReplacesAnExistingFileWholeAndReportsFailures) {
    orvo::test::TempDir dir;
    const auto path = dir.path / "song.mid";
    {
        // The old content is longer than the new file, so writing over it without truncating would
        // leave a tail of x's. The block closes the stream before the sequence is written.
        std::ofstream old(path, std::ios::binary);
        old << std::string(10000, 'x');
    }
    MIDISequence sequence;
    ASSERT_TRUE(sequence.tempoTrack().addTempo(0, 60));
    ASSERT_TRUE(sequence.newTrack().addNote(1, 0, 60, 127, 0, 1));
    Error error;
    ASSERT_TRUE(sequence.writeToFile(path, &error)) << error.description();
    const auto written = readFileContents(path);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, sequence.fileData());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1) << "no temporary left";

    // The write does not create the parent folder, which makes this a dependable way to get a
    // write error.
    const auto missing = dir.path / "no such folder" / "song.mid";
    EXPECT_FALSE(sequence.writeToFile(missing, &error));
    EXPECT_EQ(error.domain, kMIDIFileErrorDomain);
    EXPECT_EQ(error.code, kMIDIFileWriteError);
    EXPECT_EQ(error.userInfo["path"], missing.string());
}

} // namespace
} // namespace orvo::midi
