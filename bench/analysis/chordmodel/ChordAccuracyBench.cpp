// Chord detection accuracy on songs the model fitting never heard: electric
// piano, steel guitar, drawbar organ and brass section over a picked or synth
// bass line and drums, spread voicings strummed, 115-150 BPM, diatonic
// progressions in random keys with sevenths on about a third of the chords,
// detuned by up to 10 cents. Each song is rendered with fluidsynth into a
// temporary folder, analysed as the application does (chromagram, then the
// model-informed detector with the bundled models) and compared with its
// truth on a 10 ms grid:
//   majmin   - root and third right (sevenths folded: 7 and Maj7 as major,
//              m7 as minor); no chord must be no chord;
//   sevenths - the exact chord among major, minor, 7, Maj7, m7 (or no chord).
// Reported as the benchmark's counters. Options after the benchmark's own:
// --songs N (default 24), --seed N (default 3601).
#include "ChordSongs.h"

#include "analysis/ModelInformedChordDetector.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>

using namespace orvo;
using namespace orvo::chordsongs;

namespace {

int gSongs = 24;
unsigned gSeed = 3601;

// Major (0), minor (1) or neither (2) after folding sevenths.
int foldedQuality(std::size_t state) {
    switch ((state - 1) / 12) {
    case 0: case 2: case 4: return 0;
    case 1: case 3: return 1;
    default: return 2;
    }
}

std::size_t stateOfChord(const VChord& chord) {
    for (std::size_t k = 0; k < analysis::kChordKindCount; ++k)
        if (chord.chordIntervals().mID == analysis::kChordKindIDs[k]) return 1 + 12 * k + chord.root()->noteValue();
    return SIZE_MAX; // not a detector chord
}

struct Score {
    double majmin = 0, sevenths = 0, total = 0;
};

void scoreSong(const Song& song, const std::vector<OrvoChordEntryPtr>& entries, double frameRate, Score& score) {
    std::size_t next = 0;
    std::size_t estimate = 0;
    for (double t = 0; t < song.seconds; t += 0.01) {
        while (next < entries.size() && double(entries[next]->location()) / frameRate <= t)
            estimate = stateOfChord(*entries[next++]->chord());
        const std::size_t truth = truthAt(song.truth, t);
        score.total += 1;
        if (truth == 0) {
            score.majmin += estimate == 0;
            score.sevenths += estimate == 0;
            continue;
        }
        if (estimate == 0 || estimate == SIZE_MAX) continue;
        score.majmin += (truth - 1) % 12 == (estimate - 1) % 12 && foldedQuality(truth) == foldedQuality(estimate);
        score.sevenths += truth == estimate;
    }
}

void chordAccuracy(benchmark::State& state) {
    if (!soundFontAvailable()) {
        state.SkipWithError("The General MIDI SoundFont is missing: run scripts/setup.");
        return;
    }
    const auto detector = analysis::VELKModelInformedChordDetector::init();
    if (!detector) {
        state.SkipWithError("The chord models do not load.");
        return;
    }
    Style style;
    style.programs = {4, 25, 16, 61};
    style.bassPrograms = {34, 38};
    style.drumsProbability = 1.0;
    style.bpmLow = 115;
    style.bpmHigh = 150;
    style.voicings = {Voicing::spread};
    style.maxDetuneCents = 10;
    style.diatonic = true;
    Score score;
    double seconds = 0;
    for (auto _ : state) {
        std::mt19937 rng(gSeed);
        TempFolder folder("orvo-chord-accuracy");
        for (int s = 0; s < gSongs; ++s) {
            const Song song = makeSong(rng, style, 16);
            std::filesystem::path wav;
            if (!renderSong(song, folder.path(), "song" + std::to_string(s), wav)) {
                state.SkipWithError("fluidsynth failed");
                return;
            }
            auto chromagram = chromagramOfFile(wav);
            if (!chromagram) {
                state.SkipWithError("the song does not open");
                return;
            }
            auto storage = OrvoNoteEntryStorage::create();
            detector->setNoteEntryStorage(storage);
            detector->setChromagram(chromagram);
            detector->runModelBasedDetection();
            scoreSong(song, detector->chordEntries(), double(chromagram->originalSampleRate()), score);
            seconds += song.seconds;
        }
    }
    state.counters["majmin"] = score.majmin / score.total;
    state.counters["sevenths"] = score.sevenths / score.total;
    state.counters["song_seconds"] = seconds;
    std::cout << "chord accuracy over " << seconds << " s of " << gSongs << " songs: majmin "
              << score.majmin / score.total << ", sevenths " << score.sevenths / score.total << "\n";
}

BENCHMARK(chordAccuracy)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--songs")) gSongs = std::stoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seed")) gSeed = unsigned(std::stoul(argv[i + 1]));
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
