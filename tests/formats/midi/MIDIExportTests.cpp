/*
 * Builds small songs in memory, exports them with MIDIExport to a real file and parses that file
 * back, so the checks rest on the bytes written and not on the exporter's own state. Tests fill
 * the fixture's storage through the add helpers, call exportAndRead or the exporter itself, and
 * look into the tracks with notesOf and metaEvents. The helpers share one storage and one output
 * path, so a test that runs several songs makes a new storage for each and writes over the same
 * file. Times go in as sample frames and come out as ticks: at 44,100 Hz one second is one beat of
 * 480 ticks.
 */
#include "formats/midi/MIDIExport.h"

#include <gtest/gtest.h>

#include <fstream>

#include "TempDir.h"
#include "platform/foundation/FileWrapper.h"
#include "platform/foundation/Log.h"
#include "tests/platform/midi/SMFReader.h"

namespace orvo {
namespace {

using orvo::test::SMFEvent;
using orvo::test::SMFFile;
using orvo::test::SMFNote;
using orvo::test::SMFReader;
using Bytes = std::vector<uint8_t>;

const UserInfo kNotesOnly = {{OrvoMIDIExportNotesOptionKey, true}, {OrvoMIDIExportChordsOptionKey, false}};
// The notes key is left out here, not set to false, so tests with these options also check that a
// missing option counts as off.
const UserInfo kChordsOnly = {{OrvoMIDIExportChordsOptionKey, true}};
// Chords are switched on with the integer 1 in place of true, and both forms have to select their
// track. With both on, the notes are in track 1 and the chords in track 2.
const UserInfo kBoth = {{OrvoMIDIExportNotesOptionKey, true}, {OrvoMIDIExportChordsOptionKey, 1}};

class MIDIExportTest : public ::testing::Test {
protected:
    OrvoNoteEntryStoragePtr storage = OrvoNoteEntryStorage::create();
    orvo::test::TempDir dir;
    // Built from dir, so it has to stay declared after it: members are initialised in the order of
    // their declaration.
    std::filesystem::path path = dir / "song.mid";

    // Location and length are frames at the song's sample rate. Nothing is sorted or checked here,
    // so a test can add notes out of order, or pass a negative frame or note 200, and leave the
    // exporter to deal with them.
    void addNote(int64_t frame, uint64_t length, uint8_t midiNote, uint8_t channel = 0) {
        auto entry = storage->newNoteEntry();
        entry->setLocation(frame);
        entry->setLength(length);
        entry->setPitch(VPitch::pitchWithMIDINote(midiNote));
        entry->setChannel(channel);
        storage->addNoteEntry(entry);
    }
    void addChord(int64_t frame, const char* name) {
        auto entry = storage->newChordEntry();
        entry->setLocation(frame);
        entry->setChord(VChord::chordWithString(name));
        // A failed ASSERT_TRUE returns from this helper alone: a name that gives no chord is
        // reported and not added, while the calling test runs on.
        ASSERT_TRUE(entry->chord()) << name;
        storage->addChordEntry(entry);
    }
    void addBeat(int64_t frame) {
        auto entry = storage->newBeatEntry();
        entry->setLocation(frame);
        storage->addBeatEntry(entry);
    }
    void addKey(int64_t frame, const char* tonic) {
        auto entry = storage->newKeyEntry();
        entry->setLocation(frame);
        entry->setTonicChord(VChord::chordWithString(tonic));
        storage->addKeyEntry(entry);
    }

    // Exports and reads the file back.
    SMFFile exportAndRead(const UserInfo& options, double sampleRate = 44100) {
        // The checks in this helper are EXPECT, because a fatal assertion needs a function that
        // returns void. When the read or the parse fails, the failure is recorded and an empty
        // SMFFile goes back, so callers have to check counts before they index.
        Error error;
        EXPECT_TRUE(MIDIExport::exportToMIDIFileAtURL(*storage, path, options, sampleRate, &error))
            << error.description();
        const auto bytes = readFileContents(path);
        EXPECT_TRUE(bytes.has_value());
        std::string fault;
        auto file = SMFReader::parse(bytes.value_or(Bytes{}), &fault);
        EXPECT_TRUE(file.has_value()) << fault;
        return file.value_or(SMFFile{});
    }
    static std::vector<SMFNote> notesOf(const SMFFile& file, size_t track) {
        std::string fault;
        auto notes = file.notes(track, &fault);
        EXPECT_TRUE(notes.has_value()) << fault;
        return notes.value_or(std::vector<SMFNote>{});
    }
    // The pointers returned point into the event lists of file, so it has to outlive them: keep it
    // in a named variable while they are in use. A track number past the end makes at() throw.
    static std::vector<const SMFEvent*> metaEvents(const SMFFile& file, size_t track, uint8_t type) {
        std::vector<const SMFEvent*> out;
        for (const auto& e : file.tracks.at(track).events)
            if (e.isMeta(type)) out.push_back(&e);
        return out;
    }
};

TEST_F(MIDIExportTest, NotesLandAtTheirTicksWithTheirLengthsOnChannelZeroAtFullVelocity) {
    addNote(88200, 22050, 69, 5);   // beat 2, half a beat long; its channel is not written
    addNote(0, 44100 * 3, 40, 2);   // added later, sorted first
    addNote(22050, 0, 127);         // zero length stays a whole pair
    const SMFFile file = exportAndRead(kNotesOnly);

    EXPECT_EQ(file.format, 1);
    EXPECT_EQ(file.division, 480);
    ASSERT_EQ(file.tracks.size(), 2u) << "tempo track and notes track";
    const auto tempo = metaEvents(file, 0, 0x51);
    ASSERT_EQ(tempo.size(), 1u);
    EXPECT_EQ(tempo[0]->tick, 0u);
    // The tempo is a three-byte count of microseconds per quarter note: 0x0F4240 is 1,000,000, one
    // second a beat.
    EXPECT_EQ(tempo[0]->data, (Bytes{0x0F, 0x42, 0x40})) << "60 beats a minute";
    EXPECT_TRUE(metaEvents(file, 1, 0x59).empty()) << "no key entries, no key signature";

    const auto notes = notesOf(file, 1);
    ASSERT_EQ(notes.size(), 3u);
    // In order of start, not of adding. Three times 44,100 frames end at tick 1440, frame 22,050
    // is tick 240, and the note at frame 88,200 runs from tick 960 to 960 + 240 = 1200.
    const std::vector<std::tuple<uint32_t, uint32_t, uint8_t>> expected = {{0, 1440, 40}, {240, 240, 127}, {960, 1200, 69}};
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].onTick, std::get<0>(expected[i])) << i;
        EXPECT_EQ(notes[i].offTick, std::get<1>(expected[i])) << i;
        EXPECT_EQ(notes[i].key, std::get<2>(expected[i])) << i;
        EXPECT_EQ(notes[i].channel, 0) << i;
        EXPECT_EQ(notes[i].velocity, 127) << i;
        EXPECT_EQ(notes[i].releaseVelocity, 0) << i;
    }
}

TEST_F(MIDIExportTest, ChordTonesSoundAtOctaveFourBassFirstUntilTheNextChordAndTheLastBeat) {
    addChord(0, "C");
    // Added before C/E but starting after it, at three beats or tick 1440. C/E must end there, so
    // a chord's end comes from the next chord in time and not from the next one added.
    addChord(132300, "G7");
    addChord(44100, "C/E");
    addBeat(44100);
    addBeat(220500); // the last beat ends the last chord
    // With the notes option off this note has no track to go to; a third track would fail the
    // count below.
    addNote(0, 100, 60);
    const SMFFile file = exportAndRead(kChordsOnly);
    ASSERT_EQ(file.tracks.size(), 2u) << "tempo track and chords track only";

    // Tones in the order they start (bass first), with start and end ticks.
    struct Tone {
        uint32_t on, off;
        uint8_t key;
    };
    // C/E puts E at 64 and lifts C from 60 to 72, since 60 would lie below the bass, while G at 67
    // is already above it. G7 names no bass, so D (62) and F (65) stay below its root at 67.
    const std::vector<Tone> expected = {
        {0, 480, 60}, {0, 480, 64}, {0, 480, 67},                          // C: C4 E4 G4, 1 beat
        {480, 1440, 64}, {480, 1440, 72}, {480, 1440, 67},                 // C/E: E4, then C5 and G4 above the bass, 2 beats
        {1440, 2400, 67}, {1440, 2400, 71}, {1440, 2400, 62}, {1440, 2400, 65}, // G7: each tone in octave 4, 2 beats
    };
    const auto notes = notesOf(file, 1);
    ASSERT_EQ(notes.size(), expected.size());
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].onTick, expected[i].on) << i;
        EXPECT_EQ(notes[i].offTick, expected[i].off) << i;
        EXPECT_EQ(notes[i].key, expected[i].key) << i;
        EXPECT_EQ(notes[i].channel, 0) << i;
        EXPECT_EQ(notes[i].velocity, 127) << i;
    }
}

// The last chord has nothing after it to end on but the last beat; it always
// sounds, for at least one beat.
TEST_F(MIDIExportTest, TheLastChordSoundsAtLeastOneBeat) {
    struct Case {
        const char* name;
        std::vector<int64_t> beats;
        uint32_t expectedTicks;
    };
    // The chord starts at frame 88,200, tick 960. A beat at 110,250 is 22,050 frames later, or 240
    // ticks, and is raised to the minimum of 480; one at 220,500 is 132,300 frames later, which
    // gives 3 × 480 = 1440.
    const std::vector<Case> cases = {
        {"no beats", {}, 480},
        {"last beat before the chord", {0, 44100}, 480},
        {"last beat on the chord", {88200}, 480},
        {"last beat half a beat after", {110250}, 480},
        {"last beat three beats after", {0, 220500}, 1440},
    };
    for (const Case& c : cases) {
        // Without a new storage the chords of earlier cases would stay in the song and the count
        // of three notes would fail.
        storage = OrvoNoteEntryStorage::create();
        addChord(88200, "Am");
        for (int64_t b : c.beats) addBeat(b);
        const auto notes = notesOf(exportAndRead(kChordsOnly), 1);
        ASSERT_EQ(notes.size(), 3u) << c.name;
        for (const auto& n : notes) {
            EXPECT_EQ(n.onTick, 960u) << c.name;
            EXPECT_EQ(n.offTick - n.onTick, c.expectedTicks) << c.name;
        }
    }
}

TEST_F(MIDIExportTest, EveryWrittenTrackStartsWithTheFirstKeysSignature) {
    struct Case {
        const char* tonic;
        int8_t sharpsOrFlats;
        uint8_t minor;
    };
    // Cm and Eb share three flats and differ in the minor flag alone, so both bytes of the
    // signature have to be right.
    const std::vector<Case> cases = {
        {"Cm", -3, 1}, {"Bbm", -5, 1}, {"Fm", -4, 1}, {"Am", 0, 1}, {"F#m", 3, 1}, {"Eb", -3, 0}, {"D", 2, 0},
    };
    for (const Case& c : cases) {
        storage = OrvoNoteEntryStorage::create();
        // Added first on purpose: the key at frame 0 has to win by its place in the song, not by
        // the order of adding.
        addKey(441000, "E");  // a later key change is not the song's key
        addKey(0, c.tonic);
        addNote(44100, 100, 60);
        addChord(0, "C");
        const SMFFile file = exportAndRead(kBoth);
        ASSERT_EQ(file.tracks.size(), 3u) << c.tonic;
        EXPECT_TRUE(metaEvents(file, 0, 0x59).empty()) << c.tonic;
        for (size_t track : {1, 2}) {
            // The chord also starts at tick 0, so in its track this checks the order within one
            // tick: the signature comes before the first note.
            const SMFEvent& first = file.tracks[track].events.front();
            EXPECT_TRUE(first.isMeta(0x59)) << c.tonic << " track " << track;
            EXPECT_EQ(first.tick, 0u);
            // Flats are stored as a negative number in one byte, so -3 is written as 0xFD and the
            // cast gives the same pattern.
            EXPECT_EQ(first.data, (Bytes{static_cast<uint8_t>(c.sharpsOrFlats), c.minor})) << c.tonic;
            EXPECT_EQ(metaEvents(file, track, 0x59).size(), 1u);
        }
    }
}

TEST_F(MIDIExportTest, NeitherOptionIsAnErrorAndLeavesTheDestinationAlone) {
    addNote(0, 100, 60);
    addChord(0, "C");
    {
        // The inner scope closes the stream, so the text is on disk before the exporter runs.
        std::ofstream old(path, std::ios::binary);
        old << "keep me";
    }
    const std::vector<UserInfo> cases = {
        {},
        {{OrvoMIDIExportNotesOptionKey, false}, {OrvoMIDIExportChordsOptionKey, false}},
        {{OrvoMIDIExportNotesOptionKey, 0}},
    };
    for (const UserInfo& options : cases) {
        // A new capture for each case, so that a message logged by an earlier case cannot satisfy
        // the check.
        LogCapture log;
        Error error;
        EXPECT_FALSE(MIDIExport::exportToMIDIFileAtURL(*storage, path, options, 44100, &error));
        EXPECT_EQ(error.domain, "OrvoMIDIFileExporterDomain");
        EXPECT_EQ(error.code, -1);
        // Searching backwards from position 0 can match at the very start alone, which makes this
        // a prefix test. The rest of the text lists the options and differs from case to case.
        EXPECT_EQ(error.localizedDescription.rfind("At least 1 MIDI track *MUST* be specified for export! current options: {", 0), 0u)
            << error.localizedDescription;
        EXPECT_TRUE(log.contains("At least 1 MIDI track *MUST* be specified for export!"));
        EXPECT_EQ(readFileContents(path), (std::optional<Bytes>(Bytes{'k', 'e', 'e', 'p', ' ', 'm', 'e'})));
    }
    LogCapture log;
    Error error;
    // This case names both options, so both must appear in the message, with false printed as 0.
    MIDIExport::exportToMIDIFileAtURL(*storage, path, cases[1], 44100, &error);
    EXPECT_NE(error.localizedDescription.find("exportNotes = 0;"), std::string::npos) << error.localizedDescription;
    EXPECT_NE(error.localizedDescription.find("exportChords = 0;"), std::string::npos) << error.localizedDescription;
}

TEST_F(MIDIExportTest, AnExistingFileIsReplacedWholeAndAFailedWriteIsReported) {
    addNote(88200, 22050, 69);
    {
        std::ofstream old(path, std::ios::binary);
        // Far longer than the new file, so an export that wrote over the start without cutting the
        // rest would leave bytes behind.
        old << std::string(100000, '\x90');
    }
    const SMFFile file = exportAndRead(kNotesOnly); // the reader refuses trailing bytes
    EXPECT_EQ(notesOf(file, 1).size(), 1u);
    EXPECT_LT(std::filesystem::file_size(path), 100u);
    EXPECT_FALSE(MIDIExport::terminationDisabled());

    Error error;
    const auto unreachable = dir / "missing folder" / "song.mid";
    // The parent folder does not exist, so the output file cannot be created there.
    EXPECT_FALSE(MIDIExport::exportToMIDIFileAtURL(*storage, unreachable, kNotesOnly, 44100, &error));
    EXPECT_EQ(error.domain, "OrvoMIDIFileExporterDomain");
    EXPECT_EQ(error.code, -1);
    EXPECT_EQ(error.localizedDescription, "Could not create music sequence output file.");
    EXPECT_FALSE(error.userInfo["underlyingError"].empty());
    EXPECT_FALSE(MIDIExport::terminationDisabled()) << "switched back on after a failed write";
}

// The same song at 48 kHz (every frame scaled by 48000/44100) gives the very
// same file; 44,100 is only the fallback for an unknown rate.
TEST_F(MIDIExportTest, A48kHzSongsEventsLandOnTheSameBeatsAsAt44kHz) {
    // Replaces the storage with the same song at another rate. Unit 1337 is 1337 × 480 / 300 =
    // 2139.2 ticks, so the comparison also covers times that fall between two ticks.
    auto build = [&](int64_t framesPerUnit) {
        storage = OrvoNoteEntryStorage::create();
        // 1 unit = 1/300 s: 147 frames at 44.1 kHz, 160 at 48 kHz.
        addKey(0, "Dm");
        addNote(600 * framesPerUnit, 150 * framesPerUnit, 62);
        addNote(1337 * framesPerUnit, 77 * framesPerUnit, 65);
        addNote(90000 * framesPerUnit, 300 * framesPerUnit, 69);
        addChord(0, "Dm");
        addChord(1300 * framesPerUnit, "Bb/D");
        addChord(2000 * framesPerUnit, "A7");
        addBeat(3500 * framesPerUnit);
    };
    auto bytesAt = [&](double rate) {
        Error error;
        EXPECT_TRUE(MIDIExport::exportToMIDIFileAtURL(*storage, path, kBoth, rate, &error)) << error.description();
        return readFileContents(path).value_or(Bytes{});
    };
    build(147);
    const Bytes at44 = bytesAt(44100);
    // Has to run before build(160) replaces the storage, because it exports the 44.1 kHz song
    // again with no usable rate.
    const Bytes unknownRate = bytesAt(0);
    build(160);
    const Bytes at48 = bytesAt(48000);
    // Two failed exports could both yield empty bytes and compare equal; this rules that out.
    EXPECT_FALSE(at44.empty());
    EXPECT_EQ(at48, at44);
    EXPECT_EQ(unknownRate, at44) << "an unknown rate falls back to 44,100";

    // And the 48 kHz note at 2 s sits at beat 2, not 9 % later.
    const auto notes = notesOf(exportAndRead(kNotesOnly, 48000), 1);
    ASSERT_EQ(notes.size(), 3u);
    // Frame 96,000 read as 44.1 kHz would land near tick 1045. The last note, at 90,000 units or
    // 300 seconds, gives 300 × 480 = 144,000.
    EXPECT_EQ(notes[0].onTick, 960u);
    EXPECT_EQ(notes[2].onTick, 144000u);
}

TEST_F(MIDIExportTest, EntriesTheFileCannotHoldAreLeftOutAndLogged) {
    addNote(-44100, 100, 60);                 // before the song
    addNote(44100, 100, 200);                 // no MIDI note number
    // This is 10,000,000 seconds, or 4,800,000,000 ticks, more than 32 bits can count.
    addNote(441000000000, 100, 61);           // past the file's last tick
    auto noPitch = storage->newNoteEntry();
    noPitch->setLocation(0);
    storage->addNoteEntry(noPitch);
    addNote(88200, 22050, 64);                // the one that fits
    auto noChord = storage->newChordEntry();
    noChord->setLocation(0);
    storage->addChordEntry(noChord);
    addChord(44100, "C");

    // Starts after the entries are added, so the five lines counted below come from the export:
    // four notes and one chord, one line each.
    LogCapture log;
    const SMFFile file = exportAndRead(kBoth);
    const auto notes = notesOf(file, 1);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].key, 64);
    EXPECT_EQ(notes[0].onTick, 960u);
    EXPECT_EQ(notesOf(file, 2).size(), 3u) << "the chord without a chord is left out, C still sounds";
    EXPECT_EQ(log.lines().size(), 5u);
}

} // namespace
} // namespace orvo
