// The tempo choice and the bar choice rule by rule: for each rule a small
// synthetic onset or tatum fixture that this rule alone decides, checked by
// the tempo or bar chosen and by the rule the choice names.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engines/beat/BarChoice.h"
#include "engines/beat/BeatMarks.h"
#include "engines/beat/TempoChoice.h"
#include "engines/foundation/EngineCodes.h"

using namespace ostrel;
using orvo::BarRule;
using orvo::TempoRule;

namespace {

constexpr int32_t kChoiceRate = 44100;

// Onsets every `step` seconds from 0.5 s for 40 s: strength and timing offset
// (seconds) by position in their cycles.
void FillChoiceOnsets(COnsetMarks& marks, double step, const std::vector<float>& strengths,
                const std::vector<double>& offsets = {0.0}) {
    ASSERT_EQ(marks.Init(1024), kOk);
    int i = 0;
    for (double t = 0.5; t < 40.0; t += step, ++i)
        marks.AppendEntry(static_cast<int32_t>(std::lround((t + offsets[static_cast<size_t>(i) % offsets.size()]) * kChoiceRate)),
                          strengths[static_cast<size_t>(i) % strengths.size()], 0, 0);
}

}  // namespace

TEST(TempoChoice, EachRuleDecidesItsOwnFixture) {
    struct Case {
        const char* name;
        double step;                   // seconds between onsets
        std::vector<float> strengths;  // by onset, cyclic
        float barTempo;                // the folded bar tempo handed in
        float beat;                    // expected beat tempo
        TempoRule rule;                // expected deciding rule
        double barSeconds = 0.0;       // the bar lag (0: unknown)
        std::vector<double> offsets = {0.0};  // timing of the onsets, cyclic
    };
    const std::vector<Case> cases = {
        // Kick and snare on every beat, hi-hat between.
        {"the bar tempo is the beat", 0.2, {0.9f, 0.3f}, 150.0f, 150.0f, TempoRule::kBarTempo},
        {"an octave up stands out", 0.2, {0.9f, 0.3f}, 75.0f, 150.0f, TempoRule::kPlainerOctave},
        {"the dotted quarter of a 6/8", 60.0 / 210.0, {0.9f, 0.3f, 0.3f}, 105.0f, 70.0f, TempoRule::kPlainerMeter},
        // Beats at 180 whose alternate beats differ a little (0.9, 0.485):
        // half tempo stands out 0.07 less, which only the prior on 180 BPM
        // (0.077) outweighs.
        {"prior keeps the moderate octave", 60.0 / 180.0, {0.9f, 0.485f}, 90.0f, 90.0f, TempoRule::kBarTempo},
        // Sixteenths of 90 BPM, accented on its beats, in bars of two beats:
        // 90's beats stand out most, but its halves and thirds put most
        // onsets between their grid lines, so it yields to the octave whose
        // grid holds them all.
        {"a grid that misses most onsets yields", 1.0 / 6.0, {0.9f, 0.3f, 0.3f, 0.3f}, 90.0f, 180.0f,
         TempoRule::kPlainerOctave, 4.0 / 3.0},
        // Beats at 100 BPM, alternate ones weak, something on every half
        // beat of 50: below 60 only a dotted beat competes.
        {"a slow pulse that is not dotted", 0.6, {0.9f, 0.3f}, 100.0f, 100.0f, TempoRule::kBarTempo},
        {"the dotted beat of a slow 6/8", 60.0 / 162.0, {0.9f, 0.3f, 0.3f}, 162.0f, 54.0f, TempoRule::kPlainerMeter,
         60.0 / 54.0},
        // A ballad's eighths: nothing between them and every second one weak.
        {"uneven pulse with nothing between", 60.0 / 140.0, {0.9f, 0.4f}, 140.0f, 70.0f, TempoRule::kHalvedUnevenPulse,
         60.0 / 70.0 * 4.0},
        // Eighths at 90 BPM, nearly even, played 18 ms early or late: the
        // grid of 180's halves spreads them twice as far as the eighths' own.
        {"loosely played eighths", 60.0 / 180.0, {0.9f, 0.8f}, 180.0f, 90.0f, TempoRule::kHalvedSlowerGrid, 0.0,
         {0.018, 0.018, -0.018, -0.018}},
        // A 6/8 at 70 in sixteenths: the dotted eighths at 140 divide in three
        // as loud as their weaker beat, nothing half way.
        {"pulse of three notes", 60.0 / 70.0 / 6.0, {0.9f, 0.45f, 0.45f, 0.5f, 0.45f, 0.45f}, 140.0f, 70.0f,
         TempoRule::kHalvedThreeNotePulse},
    };
    for (const Case& c : cases) {
        COnsetMarks onsets;
        FillChoiceOnsets(onsets, c.step, c.strengths, c.offsets);
        const orvo::TempoChoice choice =
            orvo::ChooseBeatTempo(onsets, kChoiceRate, c.barTempo, 0.5 * kChoiceRate, c.barSeconds * kChoiceRate);
        EXPECT_NEAR(choice.bpm, c.beat, 0.01f * c.beat) << c.name;
        EXPECT_EQ(choice.rule, c.rule) << c.name << ": " << orvo::nameOf(choice.rule);
    }
}

namespace {

// What sounds at one tatum of a bar fixture.
struct TatumSound {
    bool sounds = true;  // an onset and a feature at the tatum
    float strength = 0.6f, bass = 0.3f, harmonic = 0.1f;
    int32_t bassPitch = -1;
    int32_t chordRoot = -1;  // a major triad's pitch classes, -1: none
};

struct BarFixture {
    CBeatMarks tatums;
    COnsetMarks onsets;
    std::vector<OnsetFeature> features;
};

// 120 tatums every 0.25 s from 1 s, each sounding as `at` says; with
// `triplets` onsets (and features) also a third and two thirds into every
// beat of two tatums starting at even tatums.
void MakeBar(BarFixture& f, const std::function<TatumSound(int32_t)>& at, bool triplets) {
    ASSERT_EQ(f.tatums.Init(256), kOk);
    ASSERT_EQ(f.onsets.Init(1024), kOk);
    const double step = 0.25 * kChoiceRate;
    for (int32_t i = 0; i < 120; ++i) {
        const auto x = static_cast<int32_t>(kChoiceRate + i * step);
        f.tatums.AppendEntry(x, 1.0f, 120.0f, 1.0f);
        const TatumSound s = at(i);
        if (s.sounds) {
            OnsetFeature feature{x, s.bass, s.harmonic, s.bassPitch};
            if (s.chordRoot >= 0)
                for (int32_t interval : {0, 4, 7}) feature.pitch[(s.chordRoot + interval) % 12] = 1.0f;
            f.onsets.AppendEntry(x, s.strength, 0, 0);
            f.features.push_back(feature);
        }
        if (!triplets || i % 2 != 0) continue;
        for (double third : {2.0 / 3.0, 4.0 / 3.0}) {
            const auto between = static_cast<int32_t>(x + third * step);
            f.onsets.AppendEntry(between, 0.6f, 0, 0);
            f.features.push_back({between, 0.3f, 0.1f});
        }
    }
}

}  // namespace

TEST(BarChoice, EachRuleDecidesItsOwnFixture) {
    struct Case {
        const char* name;
        std::function<TatumSound(int32_t)> at;
        bool triplets;
        BarOfTatums expected;
    };
    // Downbeats every `period` tatums from `phase`: stronger, louder bass,
    // a chord change.
    auto marked = [](int32_t period, int32_t phase) {
        return [=](int32_t i) {
            TatumSound s;
            if ((i - phase) % period == 0) s.strength = 0.9f, s.bass = 0.8f, s.harmonic = 0.6f;
            return s;
        };
    };
    // Dotted beats (even tatums sound, odd ones fall between the eighths);
    // every fourth tatum from 0 marked by strength and bass alike, and the
    // tatums of 0 mod 8 by their own bass level and chord change.
    auto dotted = [](float barBass, float barHarmonic) {
        return [=](int32_t i) {
            TatumSound s;
            s.sounds = i % 2 == 0;
            if (i % 4 == 0) s.strength = 0.9f, s.bass = 0.6f;
            if (i % 8 == 0) s.bass = barBass, s.harmonic = barHarmonic;
            return s;
        };
    };
    // Two chords a bar from tatum 4: C then F, the bass on C throughout
    // (the root of C, the fifth of F). Tatums 0 and 4 of every eight sound
    // alike, so only the bass tells the bar line.
    auto twoChords = [](int32_t i) {
        TatumSound s;
        if (i % 4 == 0) s.strength = 0.9f, s.bass = 0.8f, s.harmonic = 0.6f;
        s.chordRoot = ((i + 4) % 8) < 4 ? 0 : 5;
        s.bassPitch = 0;
        return s;
    };
    // One chord a bar from tatum 4 (C, then F#: no shared note), the bass on
    // the root on 1 and 3, tatums 0 and 4 of every eight alike: only the
    // bars' chords tell the bar line.
    auto oneChord = [](int32_t i) {
        TatumSound s;
        if (i % 4 == 0) s.strength = 0.9f, s.bass = 0.8f, s.harmonic = 0.6f;
        s.chordRoot = ((i + 4) / 8) % 2 == 0 ? 0 : 6;
        s.bassPitch = s.chordRoot;
        return s;
    };
    // The same bars with the bass on the fifth where they start and on the
    // root half way: the bass points the other way, and the chords alone do
    // not move the bar line.
    auto oneChordBassAgainst = [oneChord](int32_t i) {
        TatumSound s = oneChord(i);
        if (i % 8 == 4) s.bassPitch = (s.chordRoot + 7) % 12;
        return s;
    };
    const std::vector<Case> cases = {
        {"4/4", marked(8, 2), false, {8, 2, BarRule::kEightStandOut}},
        {"3/4", marked(6, 5), false, {6, 5, BarRule::kSixStandOut}},
        {"6/8: two dotted beats", dotted(0.6f, 0.1f), true, {4, 0, BarRule::kDottedBarOfTwo}},
        {"12/8 by bass and strength", dotted(1.0f, 0.1f), true, {8, 0, BarRule::kDottedEightStandOut}},
        {"12/8 by the chords", dotted(0.6f, 0.2f), true, {8, 0, BarRule::kDottedChordsByEight}},
        {"two chords a bar, bass on the root", twoChords, false, {8, 4, BarRule::kBassOnRootHalfBarOn}},
        {"one chord a bar", oneChord, false, {8, 4, BarRule::kOneChordHalfBarOn}},
        {"one chord a bar, bass against", oneChordBassAgainst, false, {8, 0, BarRule::kEightStandOut}},
    };
    for (const Case& c : cases) {
        BarFixture f;
        MakeBar(f, c.at, c.triplets);
        const BarOfTatums bar = ChooseBarOfTatums(f.tatums, f.features, f.onsets, kChoiceRate);
        EXPECT_EQ(bar.tatums, c.expected.tatums) << c.name;
        EXPECT_EQ(bar.firstDownbeat, c.expected.firstDownbeat) << c.name;
        EXPECT_EQ(bar.rule, c.expected.rule) << c.name << ": " << orvo::nameOf(bar.rule);
    }
}

// The names reports and logs print: one per rule, none shared, "?" for a
// value outside the enumeration.
TEST(BeatChoice, EveryRuleHasItsOwnName) {
    const std::vector<std::pair<TempoRule, std::string>> tempo = {
        {TempoRule::kBarTempo, "bar tempo"},
        {TempoRule::kPlainerOctave, "plainer octave"},
        {TempoRule::kPlainerMeter, "plainer 2/3 or 3/2 relative"},
        {TempoRule::kHalvedUnevenPulse, "halved: uneven beats, nothing between"},
        {TempoRule::kHalvedSlowerGrid, "halved: slower grid fits better"},
        {TempoRule::kHalvedThreeNotePulse, "halved: pulse of three notes"},
    };
    const std::vector<std::pair<BarRule, std::string>> bar = {
        {BarRule::kNone, "none"},
        {BarRule::kDottedBarOfTwo, "dotted beats, two a bar"},
        {BarRule::kDottedEightStandOut, "dotted beats, four a bar: eight tatums stand out"},
        {BarRule::kDottedChordsByEight, "dotted beats, four a bar: chords change by the bar"},
        {BarRule::kEightStandOut, "eight tatums stand out"},
        {BarRule::kSixStandOut, "six tatums stand out"},
        {BarRule::kBassOnRootHalfBarOn, "half a bar on: bass on the root"},
        {BarRule::kOneChordHalfBarOn, "half a bar on: one chord a bar"},
    };
    std::set<std::string> seen;
    for (const auto& [rule, name] : tempo) {
        EXPECT_EQ(orvo::nameOf(rule), name);
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
    for (const auto& [rule, name] : bar) {
        EXPECT_EQ(orvo::nameOf(rule), name);
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
    EXPECT_STREQ(orvo::nameOf(static_cast<TempoRule>(99)), "?");
    EXPECT_STREQ(orvo::nameOf(static_cast<BarRule>(-1)), "?");
}
