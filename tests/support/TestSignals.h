#pragma once
// Deterministic test audio with ground truth, and the measurements tests
// make of audio, shared by every test folder: sines, noise, chords at a
// given tuning, click tracks and simple drum patterns at a given tempo and
// meter, chord progressions, stereo placement; frequency (zero crossings,
// spectral peak), level (RMS, tone amplitude, decibels), spectra.
// Every generator is a pure function of its arguments (noise comes from a
// seeded generator of our own), so tests are repeatable bit for bit.
// Pure functions: callable from any thread.

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace orvo::test {

using Samples = std::vector<float>;

// Frequency of a MIDI note number at the given tuning of A4 (note 69).
double NoteFrequency(double midiNote, double a4 = 440.0);

// The sine of every test: sample n is amplitude * sin(2 pi hz n / sampleRate + phase).
float sineSample(double hz, double amplitude, double sampleRate, int64_t n, double phase = 0.0);
// `frames` samples of that sine from n = 0.
Samples sine(double hz, double amplitude, double sampleRate, size_t frames, double phase = 0.0);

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
struct StereoSignal {
    Samples left, right;
};
StereoSignal Pan(const Samples& mono, double pan);
// Adds b to a (a grows to b's length), in place.
void MixInto(Samples& a, const Samples& b, double gain = 1.0);

// Deterministic white noise in [-amplitude, amplitude) from a seeded
// xorshift generator.
Samples noise(size_t frames, uint32_t seed, double amplitude = 0.5);

// Frequency of a (mostly) pure tone in x[begin, end) by its rising zero
// crossings, interpolated linearly; 0 with fewer than two crossings.
double zeroCrossingFrequency(const Samples& x, double sampleRate, size_t begin = 0, size_t end = SIZE_MAX);
// Frequency of the strongest component of x[begin, end) between loHz and
// hiHz: the largest bin of a zero-padded Hann-windowed FFT, refined by a
// golden-section search of the windowed spectrum within a bin each side.
double peakFrequency(const Samples& x, double sampleRate, double loHz = 0.0,
                     double hiHz = std::numeric_limits<double>::infinity(), size_t begin = 0, size_t end = SIZE_MAX);

// Root mean square of x[begin, end) (0 when empty), or of `count` samples at x.
double rms(const Samples& x, size_t begin = 0, size_t end = SIZE_MAX);
double rms(const float* x, size_t count);
// Amplitude of the component at hz in x[0, length) by a Hann-weighted
// single-frequency DFT.
double toneAmplitude(const float* x, size_t length, double hz, double sampleRate);
inline double decibels(double ratio) { return 20.0 * std::log10(ratio); }

// Bin k of the plain DFT of x[0, length): sum x[n] e^(-2 pi i k n / length).
std::complex<double> dftBin(const float* x, size_t length, size_t k);
// Magnitudes of bins 0..n/2 of x[from, from + n) (zero beyond the end) under
// a Hann window; n a power of two.
std::vector<double> magnitudeSpectrum(const Samples& x, size_t from, size_t n);

}  // namespace orvo::test
