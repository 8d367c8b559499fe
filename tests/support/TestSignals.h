#pragma once
// Deterministic test audio with ground truth, shared by the analysis tests:
// sines and chords at a given tuning, click tracks and simple drum patterns
// at a given tempo and meter, chord progressions, stereo placement.
// Every generator is a pure function of its arguments (noise comes from a
// seeded generator of our own), so tests are repeatable bit for bit.

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::testsignals {

using Samples = std::vector<float>;

// Frequency of a MIDI note number at the given tuning of A4 (note 69).
double NoteFrequency(double midiNote, double a4 = 440.0);

// A sine of frequency Hz, amplitude and start phase (radians).
Samples Sine(double frequency, double seconds, int sampleRate, double amplitude = 0.5, double phase = 0.0);

// Sum of notes (MIDI numbers) at a tuning; each note has `harmonics` partials
// with amplitudes 1, 1/2, 1/3, ... and the mix is scaled to a peak of at most
// `amplitude`. A short linear fade (5 ms) at both ends avoids clicks.
Samples Chord(const std::vector<double>& midiNotes, double seconds, int sampleRate, double a4 = 440.0,
              double amplitude = 0.5, int harmonics = 1);

// Chords of a progression, each `secondsPerChord` long.
struct ChordSpec {
    int root;            // MIDI note of the root
    std::string quality; // "maj", "min", "7", "maj7", "m7", "sus4", "sus2"
};
// Intervals in semitones above the root for a quality (empty if unknown).
std::vector<int> ChordIntervals(const std::string& quality);
struct Progression {
    Samples samples;
    std::vector<int64_t> chordStarts;  // frame of each chord's start (ground truth)
};
Progression ChordProgression(const std::vector<ChordSpec>& chords, double secondsPerChord, int sampleRate,
                             double a4 = 440.0, double amplitude = 0.5, int harmonics = 3);

// A rhythm with ground truth: the frames of every beat, every downbeat and
// every sounding onset.
struct Rhythm {
    Samples samples;
    int sampleRate = 0;
    double bpm = 0.0;
    int beatsPerBar = 0;
    std::vector<int64_t> beats;
    std::vector<int64_t> downbeats;
    std::vector<int64_t> onsets;
};

struct ClickOptions {
    double amplitude = 0.5;        // beat click peak
    double accent = 1.0;           // downbeat click peak relative to `amplitude` x 2 (1.0 = twice as loud)
    double clickSeconds = 0.01;    // length of one click
    double frequency = 1000.0;     // tone of the click (decaying sine)
    double startSeconds = 0.0;     // first beat
};
// Clicks on every beat, the first beat of each bar accented.
Rhythm ClickTrack(double bpm, int beatsPerBar, double seconds, int sampleRate, const ClickOptions& options = {});

// A simple drum pattern: kick on beats 1 and 3 (of 4; beat 1 in other
// meters), snare on the other beats, closed hi-hat on every eighth note.
// Instruments are synthesised (pitched-down sine kick, noise snare,
// high-passed noise hi-hat) from `seed`.
Rhythm DrumPattern(double bpm, int beatsPerBar, int bars, int sampleRate, uint32_t seed = 1,
                   double startSeconds = 0.0);

// A small band over DrumPattern: every bar a major triad a fourth above the
// last (three harmonics, held for the bar) and a decaying pedal bass note
// (C2) on the downbeat whose level swells over 12-bar phrases, so bars are
// marked by harmonic change and by bass. Ground truth as DrumPattern's.
Rhythm BandPattern(double bpm, int beatsPerBar, int bars, int sampleRate, uint32_t seed = 1,
                   double startSeconds = 0.0);

// Stereo placement: equal-power pan, -1 = left, 0 = centre, +1 = right.
struct Stereo {
    Samples left, right;
};
Stereo Pan(const Samples& mono, double pan);
// Adds b to a (a grows to b's length), in place.
void MixInto(Samples& a, const Samples& b, double gain = 1.0);

// Deterministic white noise in [-amplitude, amplitude].
Samples Noise(size_t frames, uint32_t seed, double amplitude = 0.5);

// Measurements for tests: frequency by zero crossings of a (mostly) pure
// tone, RMS, and the frequency of the largest DFT bin refined by parabolic
// interpolation over a Hann window.
double ZeroCrossingFrequency(const Samples& x, int sampleRate);
double Rms(const Samples& x, size_t begin = 0, size_t end = SIZE_MAX);
double PeakFrequency(const Samples& x, int sampleRate);

}  // namespace orvo::testsignals
