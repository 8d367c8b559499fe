// The tempo the beat engine reports for grooves whose bar analysis alone gives
// the wrong octave or, in compound meters, the quarter instead of the dotted
// quarter: the choice among the bar tempo's relatives from onset strengths,
// the reduction of a bar's tatums to beats per bar, and whole grooves (a
// 150 BPM rock groove, a 6/8 groove) through the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TestSignals.h"
#include "SongSignals.h"
#include "engines/beat/Atempo.h"
#include "engines/beat/AtempoEngines.h"
#include "engines/beat/BeatMarks.h"
#include "engines/foundation/EngineCodes.h"

using namespace orvo::test;
using namespace ostrel;

namespace {

constexpr int32_t kRate = 44100;

// Onsets every `step` seconds for `seconds`, strength by position in a cycle.
void FillOnsets(COnsetMarks& marks, double step, double seconds, const std::vector<float>& strengths) {
    ASSERT_EQ(marks.Init(1024), kOk);
    int i = 0;
    for (double t = 0.5; t < seconds; t += step, ++i)
        marks.AppendEntry(static_cast<int32_t>(t * kRate), strengths[static_cast<size_t>(i) % strengths.size()], 0, 0);
}

// A 6/8 groove at `dottedBpm`: kick on the first eighth, snare on the fourth,
// hi-hat on every eighth, a bass note on each half bar and a chord a fifth up
// every bar, so the eighths group in threes.
Rhythm CompoundGroove(double dottedBpm, int bars) {
    Rhythm r;
    r.sampleRate = kRate;
    r.bpm = dottedBpm;
    r.beatsPerBar = 2;
    const double eighth = 60.0 / dottedBpm / 3.0 * kRate;
    r.samples.assign(static_cast<size_t>((bars * 6 + 2) * eighth), 0.0f);
    const Samples hat = noise(static_cast<size_t>(0.02 * kRate), 7, 0.15);
    const Samples snare = noise(static_cast<size_t>(0.12 * kRate), 9, 0.5);
    const Samples kick = Chord({28.0}, 0.15, kRate, 440.0, 0.9, 2);
    for (int bar = 0; bar < bars; ++bar) {
        const double root = 48.0 + static_cast<double>((7 * bar) % 12);
        const Samples pad = Chord({root, root + 4.0, root + 7.0}, 6.0 * eighth / kRate, kRate, 440.0, 0.12, 3);
        const Samples bass = Chord({root - 12.0}, 3.0 * eighth / kRate, kRate, 440.0, 0.3, 2);
        for (int e = 0; e < 6; ++e) {
            const auto at = static_cast<size_t>((bar * 6 + e) * eighth);
            auto add = [&](const Samples& s, double gain) {
                for (size_t i = 0; i < s.size() && at + i < r.samples.size(); ++i)
                    r.samples[at + i] += static_cast<float>(gain * s[i] * std::exp(-double(i) / (0.05 * kRate)));
            };
            add(hat, 1.0);
            if (e == 0) add(kick, 1.0);
            if (e == 3) add(snare, 1.0);
            if (e == 0) {
                for (size_t i = 0; i < pad.size() && at + i < r.samples.size(); ++i) r.samples[at + i] += pad[i];
                r.downbeats.push_back(static_cast<int64_t>(at));
            }
            if (e % 3 == 0) {
                for (size_t i = 0; i < bass.size() && at + i < r.samples.size(); ++i) r.samples[at + i] += bass[i];
                r.beats.push_back(static_cast<int64_t>(at));
            }
        }
    }
    return r;
}

struct Analysed {
    float tempo = 0.0f;
    int32_t tatumsPerBar = 0;
};

Analysed Analyse(const Samples& x) {
    CAtempo_If* e = nullptr;
    Analysed a;
    EXPECT_EQ(CAtempo_If::CreateInstance(&e, kRate, 1, 1, 30.0f), kOk);
    if (!e) return a;
    for (size_t done = 0; done < x.size();) {
        const size_t n = std::min<size_t>(8192, x.size() - done);
        float* ch[1] = {const_cast<float*>(x.data()) + done};
        EXPECT_EQ(e->PreAnalysis(ch, static_cast<int32_t>(n)), kOk);
        done += n;
    }
    EXPECT_EQ(e->FinishPreAnalysis(true), kOk);
    EXPECT_EQ(e->TrackBeats(0, false, false, 0.0f), kOk);
    a.tempo = e->GetOverallTempo(0);
    a.tatumsPerBar = e->GetBeatsPerBar(0);
    CAtempo_If::DestroyInstance(&e);
    return a;
}

}  // namespace

TEST(TempoOctave, OnsetStrengthsChooseTheBeatAmongTheBarTempoRelatives) {
    struct Case {
        const char* name;
        double step;                   // seconds between onsets
        std::vector<float> strengths;  // by onset, cyclic
        float barTempo;                // the folded bar tempo handed in
        float beat;                    // the expected beat tempo
        double barSeconds = 0.0;       // the bar analysis' lag (0: unknown)
    };
    const std::vector<Case> cases = {
        // Kick and snare on every beat, hi-hat between: the beat is the quarter.
        {"150 BPM rock read at half", 0.2, {0.9f, 0.3f}, 75.0f, 150.0f},
        {"150 BPM rock read right", 0.2, {0.9f, 0.3f}, 150.0f, 150.0f},
        {"75 BPM groove read at double", 0.4, {0.9f, 0.3f}, 150.0f, 75.0f},
        // Eighths in threes: the beat is the dotted quarter.
        {"6/8 read at the quarter", 60.0 / 210.0, {0.9f, 0.3f, 0.3f}, 105.0f, 70.0f},
        {"6/8 read at the dotted quarter", 60.0 / 210.0, {0.9f, 0.3f, 0.3f}, 70.0f, 70.0f},
        // Eighths at 120 BPM accented three-three-two: the accents alone make
        // two thirds of the beat (80 BPM), which a bar of 2 s does not hold
        // a whole number of times; with it the two thirds cannot compete.
        {"three-three-two, bar unknown", 0.25, {0.9f, 0.3f, 0.3f, 0.9f, 0.3f, 0.3f, 0.9f, 0.3f}, 120.0f, 80.0f},
        // Only the eighths of a 70 BPM ballad, kick and snare on the beats:
        // nothing sounds between the eighths and every second one is weak.
        {"ballad's eighths", 60.0 / 140.0, {0.9f, 0.4f}, 140.0f, 70.0f, 60.0 / 70.0 * 4.0},
        // A slow 6/8 whose bar analysis found the lag of one dotted beat
        // (54 BPM): its eighths were read as the beat.
        {"slow 6/8, lag of one dotted beat", 60.0 / 162.0, {0.9f, 0.3f, 0.3f}, 162.0f, 54.0f, 60.0 / 54.0},
    };
    EXPECT_FALSE(BeatsFitBar(2.0 * kRate, kRate, 80.0));
    EXPECT_TRUE(BeatsFitBar(2.0 * kRate, kRate, 120.0));
    EXPECT_TRUE(BeatsFitBar(4.0 * kRate, kRate, 121.0));  // two bars of 4/4, within 0.12 beat
    EXPECT_FALSE(BeatsFitBar(2.0 * kRate, kRate, 105.0));  // 3.5 beats
    EXPECT_TRUE(BeatsFitBar(1.1 * kRate, kRate, 54.5));    // one beat
    EXPECT_FALSE(BeatsFitBar(1.1 * kRate, kRate, 80.0));   // 1.5 beats
    for (const Case& c : cases) {
        COnsetMarks onsets;
        FillOnsets(onsets, c.step, 40.0, c.strengths);
        const float beat = BeatTempoOfOnsets(onsets, kRate, c.barTempo, 0.5 * kRate, c.barSeconds * kRate);
        EXPECT_NEAR(beat, c.beat, 0.01f * c.beat) << c.name;
    }
}

TEST(TempoOctave, TatumsOfABarReduceToOneBar) {
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {24, 8}, {36, 4}, {16, 8}, {14, 7}, {22, 11}, {9, 9}, {0, 0}, {-3, 0},
        {12, 6},  // two bars of 3/4, not one of 2/4
        {8, 8},   {6, 6},
    };
    for (const auto& [tatums, reduced] : cases) EXPECT_EQ(ReduceTatumsPerBar(tatums), reduced) << tatums;
}

// A straight rock groove at 150 BPM (drums, bass and a chord a bar): the bar
// analysis measures two bars, and the tempo was reported at half.
TEST(TempoOctave, RockGrooveAt150IsNotHalved) {
    for (int key : {3, 14}) {  // C major, B minor
        const Song song = MakeSong(key, 150.0, 4, 20, kRate);  // 32 s
        Samples mono(song.channels[0].size());
        for (size_t i = 0; i < mono.size(); ++i) mono[i] = song.channels[0][i] + song.channels[1][i];
        const Analysed a = Analyse(mono);
        EXPECT_NEAR(a.tempo, 150.0f, 0.04f * 150.0f) << key;
        EXPECT_EQ(a.tatumsPerBar, 8) << key;  // 4/4
    }
}

// A 6/8 groove at 70 dotted quarters a minute: the tempo counts the dotted
// quarter (it was 1.5 times that), the bar two of them.
TEST(TempoOctave, CompoundGrooveCountsTheDottedQuarter) {
    const Rhythm r = CompoundGroove(70.0, 18);  // 31 s
    const Analysed a = Analyse(r.samples);
    EXPECT_NEAR(a.tempo, 70.0f, 0.04f * 70.0f);
    EXPECT_EQ(a.tatumsPerBar, 4);  // 2 beats of 2 tatums
}

// The bar chosen from what the bar analysis measured at the onsets: tatums
// every 0.25 s (120 BPM), an onset on each; the chord changes and the bass
// mark the downbeats, a third and two thirds into the beats sound in the
// compound case.
TEST(TempoOctave, BarOfTatumsFollowsChordChangesAndBass) {
    struct Case {
        const char* name;
        int32_t period;      // tatums between downbeats
        int32_t phase;       // tatum of the first downbeat
        bool triplets;       // onsets a third and two thirds into each beat
        BarOfTatums expected;
    };
    const std::vector<Case> cases = {
        {"4/4, downbeat on the third tatum", 8, 2, false, {8, 2}},
        {"4/4, downbeat on the first tatum", 8, 0, false, {8, 0}},
        {"3/4", 6, 5, false, {6, 5}},
        {"6/8 (dotted beats)", 4, 1, true, {4, 1}},
        {"12/8 (a change every four dotted beats)", 8, 3, true, {8, 3}},
    };
    const double step = 0.25 * kRate;
    for (const Case& c : cases) {
        CBeatMarks tatums;
        ASSERT_EQ(tatums.Init(256), kOk);
        COnsetMarks onsets;
        ASSERT_EQ(onsets.Init(1024), kOk);
        std::vector<OnsetFeature> features;
        for (int32_t i = 0; i < 120; ++i) {
            const auto at = static_cast<int32_t>(kRate + i * step);
            tatums.AppendEntry(at, 1.0f, 120.0f, 1.0f);
            const bool downbeat = (i - c.phase) % c.period == 0;
            // Dotted beats are two tatums: the second falls between eighths.
            if (c.triplets && i % 2 != c.phase % 2) continue;
            onsets.AppendEntry(at, downbeat ? 0.9f : 0.6f, 0, 0);
            features.push_back({at, downbeat ? 0.8f : 0.3f, downbeat ? 0.6f : 0.1f});
            if (!c.triplets) continue;
            for (double third : {2.0 / 3.0, 4.0 / 3.0}) {
                const auto between = static_cast<int32_t>(at + third * step);
                onsets.AppendEntry(between, 0.6f, 0, 0);
                features.push_back({between, 0.3f, 0.1f});
            }
        }
        const BarOfTatums bar = ChooseBarOfTatums(tatums, features, onsets, kRate);
        EXPECT_EQ(bar.tatums, c.expected.tatums) << c.name;
        EXPECT_EQ(bar.firstDownbeat, c.expected.firstDownbeat) << c.name;
    }
    // Nothing measured (a restored pre-analysis): no choice, the engine keeps
    // the bar analysis' own.
    CBeatMarks tatums;
    ASSERT_EQ(tatums.Init(64), kOk);
    for (int32_t i = 0; i < 40; ++i) tatums.AppendEntry(static_cast<int32_t>(kRate + i * step), 1.0f, 120.0f, 1.0f);
    COnsetMarks onsets;
    ASSERT_EQ(onsets.Init(16), kOk);
    EXPECT_EQ(ChooseBarOfTatums(tatums, {}, onsets, kRate).tatums, 0);
}
