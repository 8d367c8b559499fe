// Writes the per-tuning chord-shape cache files shipped as resources:
// for each built-in tuning, every chord type on every root (no bass) is
// generated and scored, and the cache's entries are written as gzip-compressed
// JSON named <asciiNoteString>.shapecache.
//
//   orvo_make_shapecaches <output directory>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/DataCompression.h"
#include "model/VELKChordShapeGenerator.h"

using namespace orvo;

namespace {

// `noteString` reads lowest string first, the reverse of `strings`: Drop D pairs "DADGBE" with E4
// B3 G3 D3 A2 D2. An edit to one must be mirrored in the other, because pitches come from
// `strings` and the file name from `noteString`.
struct BuiltInTuning {
    const char* name;
    const char* noteString;
    std::vector<std::pair<const char*, uint8_t>> strings; // highest string first
};

// Built on the first call and kept for the whole run, so the returned reference stays valid.
const std::vector<BuiltInTuning>& builtInTunings() {
    static const std::vector<BuiltInTuning> tunings = {
        {"Standard", "EADGBE", {{"E", 4}, {"B", 3}, {"G", 3}, {"D", 3}, {"A", 2}, {"E", 2}}},
        {"Drop D", "DADGBE", {{"E", 4}, {"B", 3}, {"G", 3}, {"D", 3}, {"A", 2}, {"D", 2}}},
        {"Half Step Down", "EbAbDbGbBbEb", {{"Eb", 4}, {"Bb", 3}, {"Gb", 3}, {"Db", 3}, {"Ab", 2}, {"Eb", 2}}},
        {"Whole Step Down", "DGCFAD", {{"D", 4}, {"A", 3}, {"F", 3}, {"C", 3}, {"G", 2}, {"D", 2}}},
        {"DADGAD", "DADGAD", {{"D", 4}, {"A", 3}, {"G", 3}, {"D", 3}, {"A", 2}, {"D", 2}}},
        {"Open G", "DGDGBD", {{"D", 4}, {"B", 3}, {"G", 3}, {"D", 3}, {"G", 2}, {"D", 2}}},
        {"Open D", "DADF#AD", {{"D", 4}, {"A", 3}, {"F#", 3}, {"D", 3}, {"A", 2}, {"D", 2}}},
        {"Open E", "EBEG#BE", {{"E", 4}, {"B", 3}, {"G#", 3}, {"E", 3}, {"B", 2}, {"E", 2}}},
    };
    return tunings;
}

} // namespace

int main(int argc, char** argv) {
    // Exit status 2 marks wrong usage; the failures further down return 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path output = argv[1];
    // Makes missing parent directories too and accepts one that already exists; other failures
    // throw.
    std::filesystem::create_directories(output);
    for (const BuiltInTuning& builtIn : builtInTunings()) {
        std::vector<VPitchPtr> pitches;
        for (auto [note, octave] : builtIn.strings) pitches.push_back(VPitch::pitchWithNote(VNote::noteWithString(note), octave));
        // Every tuning gets 22 frets, no clamp fret and, through the empty braces, no string order
        // transform.
        auto tuning = VStringedInstrumentTuning::tuningWithPitches(pitches, 22, 0, builtIn.name, builtIn.noteString, {});

        // A new cache for each tuning keeps its entries apart from the previous tuning's; the size
        // check after the loops relies on that.
        VELKChordShapeCache cache{std::filesystem::path{}}; // no resources: everything is generated
        int chords = 0;
        for (uint8_t root = 0; root < 12; ++root) {
            for (const VChordIntervals& row : chordIntervalTable) {
                VELKChordShapeGenerator generator(VChord::chordWithRootNote(VNote::noteWithValue(root), &row, nullptr),
                                                  tuning, false, cache);
                // The result is only tested, to count the chords that have shapes. What gets
                // written is taken from the cache that was handed to the generator.
                chords += generator.shapes() ? 1 : 0;
            }
        }
        const nlohmann::json tunings = cache.serializationArray();
        // One tuning went in, so exactly one element must come out. Any other size ends the run,
        // and files written for earlier tunings stay on disk.
        if (tunings.size() != 1) {
            std::fprintf(stderr, "%s: no shapes generated\n", builtIn.name);
            return 1;
        }
        const std::string text = tunings[0].dump();
        auto packed = compressedData(std::vector<uint8_t>(text.begin(), text.end()));
        if (!packed) {
            std::fprintf(stderr, "%s: compression failed\n", builtIn.name);
            return 1;
        }
        // The name derives from the note string: "DADF#AD" gives dadf+ad.shapecache and
        // "EbAbDbGbBbEb" gives e-a-d-g-b-e-.shapecache. Two tunings with the same note string
        // would overwrite each other's file.
        const auto path = output / (tuning->asciiNoteString() + ".shapecache");
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(packed->data()), static_cast<std::streamsize>(packed->size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s: %d chords, %zu bytes -> %s\n", builtIn.name, chords, packed->size(), path.c_str());
    }
    return 0;
}
