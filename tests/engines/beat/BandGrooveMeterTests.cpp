// The bar of band grooves written here as MIDI and played with the General
// MIDI SoundFont: grooves whose beats were tracked right but whose bar came
// out wrong must give the beats of their bar and their downbeats.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BandGrooveSongs.h"
#include "RenderedSong.h"
#include "WavWriter.h"
#include "engines/beat/AtempoEngines.h"
#include "engines/beat/BeatMarks.h"

namespace band_grooves {
namespace {

struct MeterSong {
    std::vector<uint8_t> midi;
    std::vector<double> downbeats;  // seconds
};

// A slow ballad in twelve: bars of four dotted beats of three triplet eighths,
// one triad a bar of a I-vi-IV-V loop in D. Ride and piano arpeggio on every
// triplet eighth, kick on beats 1 and 3, snare on 2 and 4, the bass on the
// root on beats 1 and 3 (`fifthOnThree`: the fifth on 3). The drums and bass
// repeat every two dotted beats; only the chords change once a bar.
MeterSong WriteTwelveBallad(double bpm, int bars, bool fifthOnThree, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> jitter(-6, 6);
    MidiSong song(bpm * 3.0 / 2.0);  // the file's quarter note: two triplet eighths
    song.program(0, 33);             // finger bass
    song.program(1, 0);              // piano
    const int64_t eighth = kTicks / 2, bar = 12 * eighth;
    const int roots[4] = {2, 11, 7, 9};
    const int thirds[4] = {4, 3, 4, 4};
    MeterSong out;
    for (int b = 0; b < bars; ++b) {
        const int64_t at = b * bar;
        out.downbeats.push_back(double(b) * 4.0 * 60.0 / bpm);
        const int root = roots[b % 4];
        const int arpeggio[3] = {0, thirds[b % 4], 7};
        auto drum = [&](int e, int key, int velocity) { song.note(9, at + e * eighth, eighth / 2, key, velocity + jitter(rng)); };
        for (int e = 0; e < 12; ++e) {
            drum(e, 51, e % 3 ? 55 : 75);
            song.note(1, at + e * eighth, eighth, 60 + (root + arpeggio[e % 3]) % 12, 70 + jitter(rng));
        }
        for (int e : {0, 6}) {
            drum(e, 36, 105);
            const int key = 36 + root + (e && fifthOnThree ? 7 : 0);
            song.note(0, at + e * eighth, 6 * eighth - 30, key, 95 + jitter(rng));
        }
        for (int e : {3, 9}) drum(e, 38, 95);
    }
    out.midi = song.bytes();
    return out;
}

// The half-bar choice on a fixture: 64 tatums a quarter second apart, one
// onset at each beat (every second tatum) holding the profile of its chord,
// two chords a bar from tatum 0: the chord of the bar line always C major,
// the one half way alternately F and G major.
TEST(BandGrooveMeter, HalfBarMovesOnlyToTheReturningChordWhenTheSalienceIsClose) {
    constexpr int32_t kTatums = 64, kStep = kRate / 4;
    const std::array<float, 12> c{1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}, f{1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0},
        g{0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1};
    CBeatMarks tatums;
    ASSERT_EQ(tatums.Init(kTatums), ostrel::kOk);
    std::vector<OnsetFeature> features;
    std::vector<int32_t> index;
    for (int32_t i = 0; i < kTatums; ++i) {
        tatums.AppendEntry(i * kStep, 1.0f, 120.0f, 1.0f);
        index.push_back(i);
        if (i % 2) continue;
        const int32_t half = i / 4;  // half bars
        features.push_back({i * kStep, 0.5f, 0.5f, half % 2 == 0 ? c : (half / 2) % 2 == 0 ? f : g});
    }
    struct Case {
        const char* name;
        int32_t phase;    // the phase the salience chose
        double gap;       // how much it stood out from the one half a bar on
        bool profiles;    // whether the chords were measured
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"close, on the varying chord", 4, 0.2, true, 0},
        {"close, on the returning chord", 0, 0.2, true, 0},
        {"plainly stronger on the varying chord", 4, 1.5, true, 4},
        {"no chords measured", 4, 0.2, false, 4},
    };
    std::vector<OnsetFeature> unmeasured = features;
    for (OnsetFeature& x : unmeasured) x.profile = {};
    for (const Case& k : cases) {
        const auto score = [&](int32_t phase) { return phase == k.phase ? k.gap : 0.0; };
        EXPECT_EQ(HalfBarOfRepeatingChords(tatums, k.profiles ? features : unmeasured, index, k.phase, score), k.expected)
            << k.name;
    }
}

// Two chords a bar in four: the loop's four chords (scale degrees of C
// major, triads) fall on beats 1 and 3 of two bars. Hi-hat eighths, kick on
// 1 and 3, snare on 2 and 4, the bass on each chord's root on 1, 2-and and 3,
// 4-and, piano chords on every beat: beats 1 and 3 sound alike but for the
// chords.
MeterSong WriteTwoChordBars(double bpm, int bars, const std::vector<int>& degrees, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> jitter(-6, 6);
    MidiSong song(bpm);
    song.program(0, 33);  // finger bass
    song.program(1, 0);   // piano
    const int64_t eighth = kTicks / 2, bar = 8 * eighth;
    const int scale[7] = {0, 2, 4, 5, 7, 9, 11};
    MeterSong out;
    for (int b = 0; b < bars; ++b) {
        const int64_t at = b * bar;
        out.downbeats.push_back(double(b) * 4.0 * 60.0 / bpm);
        auto drum = [&](int e, int key, int velocity) { song.note(9, at + e * eighth, eighth / 2, key, velocity + jitter(rng)); };
        for (int e = 0; e < 8; ++e) drum(e, 42, e % 2 ? 60 : 80);
        for (int e : {0, 4}) drum(e, 36, 105);
        for (int e : {2, 6}) drum(e, 38, 95);
        for (int half = 0; half < 2; ++half) {
            const int degree = degrees[static_cast<size_t>((2 * b + half) % degrees.size())];
            const int root = scale[degree];
            const int start = 4 * half;
            for (int e : {0, 3}) song.note(0, at + (start + e) * eighth, (e ? 1 : 3) * eighth - 20, 36 + root, e ? 80 : 100);
            for (int e : {0, 2}) {
                for (int step : {0, 2, 4}) {
                    const int tone = scale[(degree + step) % 7] + ((degree + step) >= 7 ? 12 : 0);
                    song.note(1, at + (start + e) * eighth, 2 * eighth - 20, 60 + tone, 75 + jitter(rng));
                }
            }
        }
    }
    out.midi = song.bytes();
    return out;
}

// Grooves with two chords a bar whose drums and bass sound alike on beats 1
// and 3 used to put the downbeat on beat 3 (the chord change there taken for
// the bar line): the chord of the bar line returns, the one half way varies.
TEST(BandGrooveMeter, TwoChordsABarKeepTheirBarLine) {
    if (!std::filesystem::exists(kSoundFont)) GTEST_SKIP() << kSoundFont << " is not installed (scripts/setup)";
    struct Case {
        const char* name;
        double bpm;
        std::vector<int> degrees;  // the loop's chords, two a bar
    };
    const std::vector<Case> cases = {
        {"I-IV I-V at 104", 104.0, {0, 3, 0, 4}},
        {"I-IV I-V at 124", 124.0, {0, 3, 0, 4}},
        {"I-V vi-IV at 92", 92.0, {0, 4, 5, 3}},
        {"I-vi IV-V at 116", 116.0, {0, 5, 3, 4}},
    };
    for (const Case& c : cases) {
        const int bars = int(std::ceil(36.0 * c.bpm / 60.0 / 4.0));
        const MeterSong song = WriteTwoChordBars(c.bpm, bars, c.degrees, 5);
        const std::vector<float> audio = Render(song.midi);
        ASSERT_GT(audio.size(), size_t(30 * kRate)) << c.name;
        orvo::test::DumpWavIfRequested(std::string("two-chord-bars-") + std::to_string(int(c.bpm)) + ".wav", {audio}, kRate);
        const Analysed a = Analyse(audio);
        ASSERT_NEAR(a.tempo, c.bpm, 0.04 * c.bpm) << c.name << ": the bar is judged on songs with the right beat";
        EXPECT_EQ(a.beatsPerBar, 4) << c.name;
        EXPECT_GE(DownbeatsFound(song.downbeats, a.downbeats), 0.8) << c.name;
    }
}

// A slow ballad in twelve whose drums and bass repeat every two dotted beats
// used to be counted two beats a bar, as a 6/8; its chords change only at
// the bar line of four dotted beats.
TEST(BandGrooveMeter, TwelveBalladCountsFourDottedBeats) {
    if (!std::filesystem::exists(kSoundFont)) GTEST_SKIP() << kSoundFont << " is not installed (scripts/setup)";
    struct Case {
        const char* name;
        double bpm;
        bool fifthOnThree;
    };
    const std::vector<Case> cases = {
        {"twelve ballad at 58, root on 1 and 3", 58.0, false},
        {"twelve ballad at 58, fifth on 3", 58.0, true},
        {"twelve ballad at 66, fifth on 3", 66.0, true},
    };
    for (const Case& c : cases) {
        const int bars = int(std::ceil(36.0 * c.bpm / 60.0 / 4.0));
        const MeterSong song = WriteTwelveBallad(c.bpm, bars, c.fifthOnThree, 11);
        const std::vector<float> audio = Render(song.midi);
        ASSERT_GT(audio.size(), size_t(30 * kRate)) << c.name;
        orvo::test::DumpWavIfRequested(std::string("twelve-ballad-") + std::to_string(int(c.bpm)) + ".wav", {audio}, kRate);
        const Analysed a = Analyse(audio);
        ASSERT_NEAR(a.tempo, c.bpm, 0.04 * c.bpm) << c.name << ": the bar is judged on songs with the right beat";
        EXPECT_EQ(a.beatsPerBar, 4) << c.name;
        EXPECT_GE(DownbeatsFound(song.downbeats, a.downbeats), 0.8) << c.name;
    }
}

}  // namespace
}  // namespace band_grooves
