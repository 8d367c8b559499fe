#pragma once
// Generated songs with a known key, tuning, tempo and meter for the
// beat-and-key tests: the drum pattern of TestSignals.h under a cadence in
// the key (I-IV-V-I or i-iv-V-i), one chord per bar, each bar's chord with
// its root in the bass, so bars are marked by harmonic change and the key is
// unambiguous. Header only.

#include <algorithm>
#include <string>
#include <vector>

#include "KeyTestSignals.h"
#include "TestSignals.h"
#include "WavWriter.h"

namespace orvo::test {

struct Song {
    std::vector<std::vector<float>> channels;  // stereo
    int sampleRate = 0;
    Rhythm rhythm;  // ground truth of the beats (rhythm.samples is cleared)
};

inline Song MakeSong(int keyIndex, double bpm, int beatsPerBar, int bars, int sampleRate, double a4 = 440.0) {
    Song song;
    song.sampleRate = sampleRate;
    song.rhythm = DrumPattern(bpm, beatsPerBar, bars, sampleRate);
    const double barSeconds = 60.0 / bpm * beatsPerBar;
    const bool minorKey = keyIndex >= 12;
    const int tonic = KeyTonicNote(keyIndex);
    const auto cadence = Cadence(minorKey);
    Samples harmony;
    for (int bar = 0; bar < bars; ++bar) {
        const CadenceChord& c = cadence[size_t(bar) % cadence.size()];
        const int root = tonic + c.degree;
        const double third = c.minor ? 3 : 4;
        const Samples s = Chord({double(root), root + 12.0, root + 12.0 + third, root + 19.0}, barSeconds,
                                sampleRate, a4, 0.35, 4);
        const size_t start = size_t(double(bar) * barSeconds * sampleRate + 0.5);
        if (harmony.size() < start + s.size()) harmony.resize(start + s.size());
        for (size_t i = 0; i < s.size(); ++i) harmony[start + i] += s[i];
    }
    Samples mix = song.rhythm.samples;
    MixInto(mix, harmony);
    song.rhythm.samples.clear();
    float peak = 0;
    for (float v : mix) peak = std::max(peak, std::abs(v));
    if (peak > 0.9f)
        for (float& v : mix) v *= 0.9f / peak;
    const StereoSignal stereo = Pan(mix, 0.2);
    song.channels = {stereo.left, stereo.right};
    return song;
}

// Key index of the key engine from a tonic spelling and mode ("Eb", minor).
inline int KeyIndexOfName(const std::string& tonic, bool minor) {
    static const std::vector<std::string> names = {"A", "Bb", "B", "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab"};
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == tonic) return int(i) + (minor ? 12 : 0);
    return -1;
}

}  // namespace orvo::test
