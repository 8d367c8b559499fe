#pragma once
// Band grooves played through the whole beat engine: rendering the MIDI a
// test writes with the General MIDI SoundFont, the engine's tempo, bar and
// downbeats for the audio, and how many true downbeats it found. Shared by
// the band-groove tests of the beat engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "RenderedSong.h"
#include "engines/beat/Atempo.h"
#include "engines/foundation/EngineCodes.h"

namespace band_grooves {

constexpr int kRate = 44100;
constexpr int kTicks = orvo::test::kMidiTicksPerQuarter;
constexpr const char* kSoundFont = orvo::test::kGeneralMidiSoundFont;

using orvo::test::MidiSong;

// Plays the MIDI bytes with the SoundFont; the channels summed to mono.
inline std::vector<float> Render(const std::vector<uint8_t>& midi) {
    const auto channels = orvo::test::RenderWithSoundFont(midi, kRate);
    if (channels.empty()) return {};
    std::vector<float> mono(channels[0].size());
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (channels[0][i] + channels[1][i]);
    return mono;
}

struct Analysed {
    float tempo = 0.0f;
    int32_t beatsPerBar = 0;
    std::vector<double> downbeats;  // seconds
};

inline Analysed Analyse(const std::vector<float>& x) {
    Analysed a;
    CAtempo_If* e = nullptr;
    EXPECT_EQ(CAtempo_If::CreateInstance(&e, kRate, 1, 1, 30.0f), ostrel::kOk);
    if (!e) return a;
    for (size_t done = 0; done < x.size();) {
        const size_t n = std::min<size_t>(8192, x.size() - done);
        float* ch[1] = {const_cast<float*>(x.data()) + done};
        EXPECT_EQ(e->PreAnalysis(ch, static_cast<int32_t>(n)), ostrel::kOk);
        done += n;
    }
    EXPECT_EQ(e->FinishPreAnalysis(true), ostrel::kOk);
    EXPECT_EQ(e->TrackBeats(0, false, false, 0.0f), ostrel::kOk);
    a.tempo = e->GetOverallTempo(0);
    const int32_t tatums = e->GetBeatsPerBar(0);
    a.beatsPerBar = tatums / 2;
    const int32_t first = e->GetFirstDownbeat(tatums, 0);
    for (int32_t i = first; tatums > 0 && i >= 0 && i < e->GetNumBeats(0); i += tatums) {
        stBeatInfo beat{};
        if (e->GetBeat(&beat, i, 0) == ostrel::kOk) a.downbeats.push_back(beat.position / double(kRate));
    }
    CAtempo_If::DestroyInstance(&e);
    return a;
}

// Share of the true downbeats (after the first 5 s) with a reported downbeat
// within 70 ms.
inline double DownbeatsFound(const std::vector<double>& truth, const std::vector<double>& found) {
    int hit = 0, counted = 0;
    for (double t : truth) {
        if (t < 5.0) continue;
        ++counted;
        hit += std::any_of(found.begin(), found.end(), [&](double f) { return std::fabs(f - t) <= 0.07; });
    }
    return counted ? double(hit) / counted : 0.0;
}

}  // namespace band_grooves
