// The tuning of whole songs: a song detuned by up to a quarter tone, with
// drums, is found within a few cents however far it lies from 440 Hz (the
// tracker alone stayed at 440 Hz beyond about 35 cents), and a song's quiet
// tail does not move the estimate.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "KeyLoopSongs.h"
#include "engines/key/KeyAnalysis.h"

using namespace orvo::test;

namespace {

// A major-key loop I-V-vi-IV at the tuning a4, its melody on chord tones,
// with a noise burst (a hi-hat) on every eighth note and a louder one (a
// snare) on beats 2 and 4.
Samples DrumSong(int tonic, int sampleRate, double seconds, double a4) {
    Samples song = LoopSong(
        tonic, {{0, 4, 7}, {7, 11, 14}, {9, 12, 16}, {5, 9, 12}},
        [](const std::vector<int>& triad, int e) { return triad[static_cast<size_t>(e) % 3] + (e % 2 ? 12 : 0); },
        sampleRate, seconds, a4);
    const double eighth = 0.3;
    const auto burst = static_cast<size_t>(0.05 * sampleRate);
    for (int e = 0; e * eighth < seconds; ++e) {
        const Samples hit = noise(burst, 17u + static_cast<uint32_t>(e), e % 4 == 2 ? 0.5 : 0.2);
        const auto start = static_cast<size_t>(e * eighth * sampleRate);
        for (size_t i = 0; i < hit.size() && start + i < song.size(); ++i)
            song[start + i] += hit[i] * static_cast<float>(1.0 - static_cast<double>(i) / static_cast<double>(burst));
    }
    return song;
}

double Cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

}  // namespace

TEST(KeyTuning, SongsDetunedUpToAQuarterTone) {
    constexpr int kRate = 22050;
    const struct {
        double cents;
        float initialTuning;
    } table[] = {{45.0, 0.0f}, {-45.0, 0.0f}, {-38.0, 0.0f}, {8.0, 0.0f},
                 // A semitone below 440 Hz, started there: it stays in that frame.
                 {-100.0, 415.3f}};
    for (const auto& row : table) {
        const double a4 = 440.0 * std::pow(2.0, row.cents / 1200.0);
        const stKeyResult r = DetectKey(DrumSong(67, kRate, 30.0, a4), kRate, row.initialTuning);
        EXPECT_NEAR(Cents(r.tuningFrequency, a4), 0.0, 5.0) << row.cents << " cents: " << r.tuningFrequency << " Hz";
        EXPECT_STREQ(r.name, "G  Maj") << row.cents << " cents";
    }
}

// After a song, while the resonators ring down in silence, their balance
// (which does not depend on the level) leans downwards; it used to pull the
// estimate down by 5 to 15 cents in a song's last seconds. Far below the
// loudest music so far the tracker stays put.
TEST(KeyTuning, SilenceAfterASongLeavesTheTuning) {
    constexpr int kRate = 8192;
    ostKeyScan::CKeyAnalysisIf* raw = nullptr;
    ASSERT_EQ(ostKeyScan::CKeyAnalysisV2::Create(&raw, kRate, 4096, 4, 440.0f), 0);
    std::unique_ptr<ostKeyScan::CKeyAnalysisIf> analysis(raw);
    const double a4 = 440.0 * std::pow(2.0, 20.0 / 1200.0);
    Samples song = DrumSong(67, kRate, 20.0, a4);
    const size_t end = song.size();
    song.resize(end + 6 * kRate, 0.0f);
    float profile[12];
    float atEnd = 0.0f;
    for (size_t at = 0; at + 4096 <= song.size(); at += 4096) {
        analysis->ProcessBlock(song.data() + at, 4096, profile);
        if (at + 4096 <= end) atEnd = analysis->Tuning();
    }
    EXPECT_NEAR(Cents(atEnd, a4), 0.0, 5.0);
    EXPECT_NEAR(Cents(analysis->Tuning(), atEnd), 0.0, 0.5);
}
