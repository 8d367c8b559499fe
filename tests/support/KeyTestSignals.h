#pragma once
// Test material with a known key and tuning for the key engine's tests:
// cadences that state a key unambiguously, at any tuning of A4. Header only;
// built on the shared generators of TestSignals.h.
//
// Key indices follow the key engine: 0-11 major keys with tonic A, A#, B, C,
// C#, D, D#, E, F, F#, G, G#; 12-23 the minor keys with the same tonics.

#include <string>
#include <vector>

#include "TestSignals.h"

namespace orvo::test {

// MIDI note of the key's tonic in the octave from A2 (45) to G#3 (56).
inline int KeyTonicNote(int keyIndex) { return 45 + keyIndex % 12; }

// Chord roots (semitones above the tonic) and qualities of a cadence:
// major I-IV-V-I, minor i-iv-V-i with the raised leading tone in V.
struct CadenceChord {
    int degree;
    bool minor;
};
inline std::vector<CadenceChord> Cadence(bool minorKey) {
    if (minorKey) return {{0, true}, {5, true}, {7, false}, {0, true}};
    return {{0, false}, {5, false}, {7, false}, {0, false}};
}

// The cadence repeated for `seconds`, each chord `secondsPerChord` long: a
// bass note on the chord's root in the tonic's octave and the triad one
// octave higher, each note with `harmonics` partials (amplitudes 1/h), at the
// tuning a4.
inline Samples KeyCadence(int keyIndex, double seconds, int sampleRate, double a4 = 440.0,
                          double secondsPerChord = 1.0, int harmonics = 4, double amplitude = 0.5) {
    const bool minorKey = keyIndex >= 12;
    const int tonic = KeyTonicNote(keyIndex);
    const auto chords = Cadence(minorKey);
    Samples out;
    for (size_t i = 0; out.size() < static_cast<size_t>(seconds * sampleRate); ++i) {
        const CadenceChord& c = chords[i % chords.size()];
        const int root = tonic + c.degree;
        const double third = c.minor ? 3 : 4;
        const std::vector<double> notes = {static_cast<double>(root), root + 12.0, root + 12.0 + third,
                                           root + 19.0};
        const Samples s = Chord(notes, secondsPerChord, sampleRate, a4, amplitude, harmonics);
        out.insert(out.end(), s.begin(), s.end());
    }
    out.resize(static_cast<size_t>(seconds * sampleRate));
    return out;
}

// A second progression in the key through the shared chord generator, with
// the chords in close position around the tonic's octave: major I-vi-IV-V7,
// minor i-VI-iv-V7, repeated `repeats` times, each chord `secondsPerChord`.
inline Progression KeyProgression(int keyIndex, int repeats, double secondsPerChord, int sampleRate,
                                  double a4 = 440.0) {
    const int tonic = 48 + (keyIndex % 12 + 9) % 12;  // C3 ... B3
    std::vector<ChordSpec> chords;
    for (int r = 0; r < repeats; ++r) {
        if (keyIndex < 12)
            chords.insert(chords.end(), {{tonic, "maj"}, {tonic - 3, "min"}, {tonic + 5, "maj"}, {tonic - 5, "7"}});
        else
            chords.insert(chords.end(), {{tonic, "min"}, {tonic - 4, "maj"}, {tonic + 5, "min"}, {tonic - 5, "7"}});
    }
    return ChordProgression(chords, secondsPerChord, sampleRate, a4);
}

}  // namespace orvo::test
