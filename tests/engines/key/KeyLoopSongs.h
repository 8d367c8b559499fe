#pragma once
// Pop-song loops for the key engine's tests: one chord a bar at 100 BPM,
// built on the shared generators of TestSignals.h. Header only.

#include <cstring>
#include <functional>
#include <vector>

#include "TestSignals.h"
#include "engines/key/KeyScan.h"

namespace orvo::test {

// A loop of chords (each a triad in semitones above the tonic, root first),
// one a bar of 2.4 s, in the key of the MIDI note `tonic` (octave 4) at the
// tuning a4: the bass on the root two octaves down (below the key engine's
// analysed range, so only its overtones count), the triad an octave down, and
// a melody of eighth notes, melody(bar's triad, eighth 0-7) semitones above
// the tonic.
inline Samples LoopSong(int tonic, const std::vector<std::vector<int>>& triads,
                        const std::function<int(const std::vector<int>&, int)>& melody, int sampleRate,
                        double seconds, double a4 = 440.0) {
    const double bar = 2.4, eighth = bar / 8.0;
    Samples song(static_cast<size_t>(seconds * sampleRate), 0.0f);
    auto add = [&](const Samples& s, double at) {
        const auto start = static_cast<size_t>(at * sampleRate);
        for (size_t i = 0; i < s.size() && start + i < song.size(); ++i) song[start + i] += s[i];
    };
    for (int b = 0; b * bar < seconds; ++b) {
        const std::vector<int>& triad = triads[static_cast<size_t>(b) % triads.size()];
        add(Chord({static_cast<double>(tonic - 24 + triad[0])}, bar, sampleRate, a4, 0.35, 4), b * bar);
        std::vector<double> chord;
        for (int d : triad) chord.push_back(tonic - 12 + d);
        add(Chord(chord, bar, sampleRate, a4, 0.2, 3), b * bar);
        for (int e = 0; e < 8; ++e)
            add(Chord({static_cast<double>(tonic + melody(triad, e))}, eighth, sampleRate, a4, 0.25, 3),
                b * bar + e * eighth);
    }
    return song;
}

// The key engine's result for a mono song fed in blocks of 8192 samples.
inline stKeyResult DetectKey(const Samples& song, int sampleRate, float initialTuning = 0.0f) {
    stKeyResult result;
    std::memset(&result, 0, sizeof(result));
    CKeyScan_If* engine = nullptr;
    if (CKeyScan_If::CreateInstance(&engine, sampleRate, 1, initialTuning) != 0) return result;
    std::vector<float> block;
    for (size_t done = 0; done < song.size(); done += block.size()) {
        block.assign(song.begin() + static_cast<long>(done),
                     song.begin() + static_cast<long>(std::min(song.size(), done + 8192)));
        float* ch[1] = {block.data()};
        engine->Process(ch, static_cast<int32_t>(block.size()));
    }
    engine->FinishAndGetKey(&result, nullptr, nullptr);
    CKeyScan_If::DestroyInstance(&engine);
    return result;
}

}  // namespace orvo::test
