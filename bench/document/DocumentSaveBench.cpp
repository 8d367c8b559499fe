// Saving and reopening a document package with 5,000 note entries and
// 1,000 chords. The audio copy is made once beforehand (later saves carry it
// over). Reopening includes opening the song for playback and queuing the
// analysis, which is cancelled (untimed) before the next round.
// Target: 100 ms or less for each. BM_OpenSongOnly shows what opening the
// bare song (the playback engine) costs of every reopen.
#include <benchmark/benchmark.h>

#include "app/Document/OrvoDocument.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/PropertyList.h"
#include "tests/playback/PlaybackRig.h"

#include "TempDir.h"
#include "WavWriter.h"

#include <cmath>
#include <cstdlib>

using namespace orvo;

namespace {

// Times saving, packaging and reopening a large document, then splits that work into its parts.
// Each benchmark builds its own Fixture: a temporary directory holding a generated ten-second
// song, and the services a document is created with. makeLargeDocument() opens that song, fills in
// the annotations and saves the package once, so the loops start from a package already on disk.
// Documents are closed before the Fixture, and with it the directory, goes away.
struct Fixture {
    orvo::test::TempDir dir{"orvo-document-bench"};
    // Built from dir, so it has to stay declared after it: members are initialised in declaration
    // order.
    std::filesystem::path package = dir.path / "Big.orvo";
    OrvoDocumentServices services;

    Fixture() {
        ::setenv("XDG_CACHE_HOME", (dir.path / "cache").c_str(), 1);
        playbacktest::useDefaults();
        playbacktest::installManualBackend();
        services.defaults = UserDefaults::standardUserDefaults();
        services.clock = std::make_shared<VirtualClock>();
        // Ten seconds of a 220 Hz sine, 441,000 frames, written below as both channels of a stereo
        // file.
        std::vector<float> x(44100 * 10);
        for (size_t i = 0; i < x.size(); ++i) x[i] = 0.2f * float(std::sin(2 * M_PI * 220.0 * double(i) / 44100));
        orvo::test::WriteWav((dir.path / "song.wav").string(), {x, x}, 44100, orvo::test::WavFormat::kPcm16);
    }

    // Returns null when the song cannot be read or the first save fails; callers check for that
    // and skip the benchmark. The document comes back still open, so closing it is up to the
    // caller.
    std::shared_ptr<OrvoDocument> makeLargeDocument() {
        auto document = OrvoDocument::create(services);
        Error error;
        if (!document->readFromURL(dir.path / "song.wav", "com.microsoft.waveform-audio", &error)) return nullptr;
        auto& storage = *document->noteEntryStorage();
        std::vector<std::shared_ptr<OrvoNoteEntry>> notes;
        for (int i = 0; i < 5000; ++i) {
            auto note = storage.newNoteEntry();
            // Pitches cycle through MIDI notes 40 to 79.
            note->setPitch(VPitch::pitchWithMIDINote(uint8_t(40 + i % 40)));
            // Starts are 80 apart and each note is 400 long, so a note overlaps the next four. The
            // last one runs from 399,920 to 400,320, still below the song's 441,000 frames.
            note->setLocation(int64_t(i) * 80);
            note->setLength(400);
            note->setFretSelection(uint8_t(i % 5));
            notes.push_back(std::move(note));
        }
        storage.addNoteEntriesFromArray(std::move(notes));
        // Cycled by index, so each name is used 125 times. The set mixes plain, minor, seventh,
        // flat and slash chords.
        static const char* names[] = {"C", "Am7", "Am7/G", "G", "D", "Eb", "Am", "F"};
        std::vector<std::shared_ptr<OrvoChordEntry>> chords;
        for (int i = 0; i < 1000; ++i) {
            auto chord = storage.newChordEntry();
            chord->setChord(VChord::chordWithString(names[i % 8]));
            // One chord for every five notes: the last, number 999, sits at 399,600, close to the
            // start of the last note.
            chord->setLocation(int64_t(i) * 400);
            chords.push_back(std::move(chord));
        }
        storage.addChordEntriesFromArray(std::move(chords));
        if (!document->saveToURL(package, kOrvoDocumentType, &error)) return nullptr;
        return document;
    }
};

void BM_SaveDocument(benchmark::State& state) {
    Fixture fixture;
    auto document = fixture.makeLargeDocument();
    if (!document) return state.SkipWithError("could not make the document");
    Error error;
    for (auto _ : state) {
        // Records a change before each save, so every round saves an edited document. This call is
        // inside the measured time.
        document->updateChangeCount(DocumentChangeType::Done);
        if (!document->saveToURL(fixture.package, kOrvoDocumentType, &error)) return state.SkipWithError("save failed");
    }
    document->close();
}
BENCHMARK(BM_SaveDocument)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The part of a save that is the document's own: the archive and members.
void BM_BuildPackage(benchmark::State& state) {
    Fixture fixture;
    auto document = fixture.makeLargeDocument();
    if (!document) return state.SkipWithError("could not make the document");
    Error error;
    // Asks for the file wrapper directly instead of going through saveToURL, so the difference
    // from BM_SaveDocument is what the rest of a save costs.
    for (auto _ : state) benchmark::DoNotOptimize(document->fileWrapperOfType(kOrvoDocumentType, &error));
    document->close();
}
BENCHMARK(BM_BuildPackage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReopenDocument(benchmark::State& state) {
    Fixture fixture;
    // The document lives only inside this if, so it is closed and released before the first
    // reopen; the package on disk is all that remains of it.
    if (auto document = fixture.makeLargeDocument()) document->close();
    else return state.SkipWithError("could not make the document");
    Error error;
    for (auto _ : state) {
        auto document = OrvoDocument::create(fixture.services);
        document->setFileURL(fixture.package);
        if (!document->readFromURL(fixture.package, kOrvoDocumentType, &error)) return state.SkipWithError(("open failed: " + error.description()).c_str());
        state.PauseTiming();
        // Guards the figure: a reopen that dropped notes would look fast, so it ends the benchmark
        // with an error.
        if (document->noteEntryStorage()->noteEntries().size() != 5000) return state.SkipWithError("notes lost");
        document->close();
        // Drops this reference while the clock is stopped. Left to the end of the loop body, the
        // release would come after ResumeTiming and be counted.
        document.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReopenDocument)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// For comparison: opening the bare song (the playback engine and the
// analysis queued), which every reopen includes.
void BM_OpenSongOnly(benchmark::State& state) {
    // Needs only the song the Fixture writes; no annotations are added and no package is saved.
    Fixture fixture;
    Error error;
    for (auto _ : state) {
        auto document = OrvoDocument::create(fixture.services);
        if (!document->readFromURL(fixture.dir.path / "song.wav", "com.microsoft.waveform-audio", &error))
            return state.SkipWithError("open failed");
        state.PauseTiming();
        document->close();
        document.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenSongOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Where the time of a save and a reopen goes: encoding the annotations,
// the binary property list written and read, decoding the annotations.
void BM_Parts(benchmark::State& state) {
    Fixture fixture;
    auto document = fixture.makeLargeDocument();
    if (!document) return state.SkipWithError("could not make the document");
    auto storage = document->noteEntryStorage();
    // The storage was fetched beforehand and is still used after the close; the parts below need
    // nothing else from the document.
    document->close();
    const int part = int(state.range(0));
    // Input for the later parts is prepared once outside the loop: value feeds the writer, and
    // bytes feeds the reader and the decoder.
    KeyedArchiver prepared;
    prepared.encodeObject(storage, "noteEntryStorage");
    const PlistValue value = prepared.archiveValue();
    const auto bytes = *writePropertyList(value, PlistFormat::Binary, nullptr);
    for (auto _ : state) {
        // Part 0 encodes the storage into a property list value, part 1 writes that value as
        // binary, part 2 reads the bytes back, and part 3 decodes the storage. Part 3 starts from
        // the bytes rather than from a parsed value, so it should be compared with part 2 and not
        // simply added to it.
        if (part == 0) {
            KeyedArchiver archiver;
            archiver.encodeObject(storage, "noteEntryStorage");
            benchmark::DoNotOptimize(archiver.archiveValue());
        } else if (part == 1) {
            benchmark::DoNotOptimize(writePropertyList(value, PlistFormat::Binary, nullptr));
        } else if (part == 2) {
            benchmark::DoNotOptimize(readPropertyList(bytes, nullptr));
        } else {
            auto reader = KeyedUnarchiver::create(bytes);
            benchmark::DoNotOptimize(reader->decodeObject("noteEntryStorage", {OrvoNoteEntryStorage::kCodingClassName}));
        }
    }
}
BENCHMARK(BM_Parts)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
