// Synthetic chord songs for fitting and evaluating the chord models: a
// progression written as a standard MIDI file (chords in a chosen voicing and
// rhythm, an optional bass line and drum kit, a detuning by pitch bend),
// rendered with the `fluidsynth` program and the General MIDI SoundFont that
// scripts/setup installs, and its chromagram. Truth is kept per chord span
// as a detector state (0 no chord, 1 + 12 k + r).
//
// Everything is decided by the caller's random generator: the same seed
// gives the same MIDI bytes. One thread per generator.
#pragma once

#include "analysis/Chromagram.h"

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace orvo::chordsongs {

inline constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

struct TruthSpan {
    double start = 0; // seconds
    double end = 0;
    std::size_t state = 0;
};

// close: a close chord in any inversion (C3 ... D5), sometimes with the root
// an octave below; open: root and fifth low (C2 ... B2), the other tones an
// octave up; spread: a guitar's barre chord from E2 ... D#3 (root, fifth,
// root, third, seventh or fifth, root), strummed.
enum class Voicing { close, open, spread };

// What a set of songs may use.
struct Style {
    std::vector<int> programs;     // General MIDI programs of the chord part
    std::vector<int> bassPrograms; // empty: no bass line
    double drumsProbability = 0;   // chance that a song has drums
    double bpmLow = 80, bpmHigh = 120;
    std::vector<Voicing> voicings = {Voicing::close};
    double maxDetuneCents = 0;
    bool diatonic = false; // progressions in a key (else any kind on any root)
};

struct Song {
    std::vector<uint8_t> midi;
    std::vector<TruthSpan> truth;
    double seconds = 0;
};

// A song of `chords` chords (plus a no-chord bar at the start when it has
// drums, and occasional no-chord gaps).
Song makeSong(std::mt19937& rng, const Style& style, int chords);

// Renders MIDI bytes to a 44,100 Hz WAV with fluidsynth; false when the
// program or the SoundFont is missing or it fails.
bool renderSong(const Song& song, const std::filesystem::path& folder, const std::string& name,
                std::filesystem::path& wav);
bool soundFontAvailable();
// The song's chromagram as the analysis computes it (notices discarded);
// null when the file does not open.
std::shared_ptr<analysis::Chromagram> chromagramOfFile(const std::filesystem::path& wav, int workers = 2);

// A new empty folder under the system's temporary folder, removed with the object.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The truth state at a time (0 outside every span).
std::size_t truthAt(const std::vector<TruthSpan>& truth, double seconds);
// True within `margin` seconds of a change of truth.
bool nearChange(const std::vector<TruthSpan>& truth, double seconds, double margin);

} // namespace orvo::chordsongs
