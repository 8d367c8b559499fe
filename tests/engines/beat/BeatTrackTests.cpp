// Tempo induction and beat placement: set-up rules, smoothing and weight
// tables, seeding, the mended edge cases, and tempo and beats of click
// tracks and drum patterns run through the onset detector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "TestSignals.h"
#include "engines/beat/BeatTrack.h"
#include "engines/beat/OnsetTracking.h"
#include "engines/foundation/EngineCodes.h"

using namespace orvo::test;

namespace {
constexpr float kFs = 44100.0f;

struct Tracker {
    COnsetMarks onsets;
    CBeatMarks beats;
    CBeatTrack* t = nullptr;
    Tracker() { beats.Init(8192); }
    ~Tracker() { CBeatTrack::Destroy(&t); }
    void Make(float b0, float fs = kFs) { EXPECT_EQ(CBeatTrack::Create(&t, b0, &onsets, &beats, fs), 0); }
    void AddOnsets(const std::vector<int32_t>& p, float strength = 1.0f) {
        for (int32_t x : p) onsets.Append(x, strength);
    }
    stBeatGrid* Grid() {
        stBeatGrid* g = nullptr;
        t->GetGrid(&g, nullptr);
        return g;
    }
    std::vector<int32_t> BeatPositions() const {
        std::vector<int32_t> p;
        for (int32_t i = 0; i < beats.GetCount(); ++i) p.push_back(beats.GetPosition(i));
        return p;
    }
};

std::vector<int32_t> Grid(int32_t start, int32_t step, int count) {
    std::vector<int32_t> p;
    for (int i = 0; i < count; ++i) p.push_back(start + i * step);
    return p;
}

// The beat engine's sequence without the bar analysis: induction at the end
// of the pre-analysis, then seeding at anchor 0, option off, backward pass,
// lists cleared (no second pass), forward pass.
struct Tracked {
    std::vector<int32_t> tatums;
    std::vector<float> tempi;
    float lock = 0.0f;
};
Tracked TrackOnsets(Tracker& tr, float b0, float fs = kFs) {
    tr.Make(b0, fs);
    tr.t->SetParameter(0.0f);
    tr.t->SetOption(1);
    tr.t->InduceTempo();
    tr.t->InduceTempo();
    stBeatGrid grid[kBeatGridCount];
    stBeatGrid* g = nullptr;
    float lock = 0.0f;
    EXPECT_EQ(tr.t->GetGrid(&g, &lock), kBeatGridCount);
    std::copy(g, g + kBeatGridCount, grid);
    tr.t->SetParameter(0.05f);
    tr.t->SetGrid(grid, 0, 1, b0, lock);
    tr.beats.Clear();
    tr.t->SetOption(0);
    tr.t->TrackBeats();
    tr.beats.Clear();
    tr.t->FinishTracking();
    Tracked out;
    for (int32_t i = 0; i < tr.beats.GetCount(); ++i) {
        out.tatums.push_back(tr.beats.GetPosition(i));
        stBeatInfoEntry* e = nullptr;
        tr.beats.GetEntries(&e);
        out.tempi.push_back(e[i].value2);
    }
    out.lock = tr.t->Lock();
    return out;
}

std::vector<int32_t> DetectOnsets(const Samples& x, int32_t fs, COnsetMarks& into) {
    COnsetTracking* d = nullptr;
    EXPECT_EQ(COnsetTracking::CreateInstance(&d, fs, 1, 0, 1, nullptr, 0), 0);
    float* ch[1] = {const_cast<float*>(x.data())};
    d->Process(ch, static_cast<int32_t>(x.size()));
    d->Finish();
    std::vector<int32_t> p;
    for (int32_t i = 0; i < d->GetNumOnsets(); ++i) {
        into.Append(d->GetOnsetPosition(i), d->GetOnsetStrength(i));
        p.push_back(d->GetOnsetPosition(i));
    }
    COnsetTracking::DestroyInstance(&d);
    return p;
}

float Median(std::vector<float> v) {
    if (v.empty()) return 0.0f;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace

TEST(BeatTrack, SetUpFromAnInitialTempoOrTheFirstIntervals) {
    {   // B0 = 120 at 44.1 kHz: tatum 11,025 frames, start confidence 0.4.
        Tracker tr;
        tr.AddOnsets(Grid(1000, 7000, 8));
        tr.Make(120.0f);
        EXPECT_EQ(tr.t->InduceTempo(), 0);
        ASSERT_TRUE(tr.t->IsInitialised());
        const stBeatGrid* g = tr.Grid();
        const float ratios[7] = {4, 2, 1, 0.5f, 6, 3, 1.5f};
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(g[i].ratio, ratios[i]);
            EXPECT_FLOAT_EQ(g[i].inverseRatio, 1.0f / ratios[i]);
            EXPECT_FLOAT_EQ(g[i].period, ratios[i] * 11025.0f);
            EXPECT_FLOAT_EQ(g[i].next, 1000.0f + ratios[i] * 11025.0f);
            EXPECT_FLOAT_EQ(g[i].tempo, 120.0f);
            EXPECT_FLOAT_EQ(g[i].confidence, 0.4f);
            EXPECT_EQ(g[i].position, 1000.0f);
        }
    }
    {   // First interval 0.125 s (240 BPM as a tatum): the second is added
        // (22,050 frames, 60) and the tempo folded up to 120.
        Tracker tr;
        tr.AddOnsets({0, 5512, 22050, 33075, 44100, 55125, 66150});
        tr.Make(0.0f);
        tr.t->InduceTempo();
        const stBeatGrid* g = tr.Grid();
        EXPECT_FLOAT_EQ(g[2].period, 11025.0f);
        EXPECT_FLOAT_EQ(g[2].tempo, 120.0f);
        EXPECT_NEAR(g[2].confidence, 5512.0 / 16538.0, 1e-6);  // fractional part of 5512 / 16538
    }
    {   // Fast intervals fold down: 3 x 1000 frames = 441 BPM, doubled to 220.5, to 110.25.
        Tracker tr;
        tr.AddOnsets(Grid(0, 1000, 10));
        tr.Make(0.0f);
        tr.t->InduceTempo();
        EXPECT_FLOAT_EQ(tr.Grid()[2].period, 12000.0f);
        EXPECT_FLOAT_EQ(tr.Grid()[2].confidence, 0.0f);
    }
}

TEST(BeatTrack, OnsetsAllOnOneFrameStartFrom120Bpm) {
    Tracker tr;
    tr.AddOnsets(std::vector<int32_t>(8, 5000));
    tr.Make(0.0f);
    EXPECT_EQ(tr.t->InduceTempo(), 0);
    EXPECT_FLOAT_EQ(tr.Grid()[2].period, 11025.0f);
    EXPECT_FLOAT_EQ(tr.Grid()[2].tempo, 120.0f);
    EXPECT_FLOAT_EQ(tr.Grid()[2].confidence, 0.4f);
    EXPECT_EQ(tr.t->InduceTempo(), -1);  // the onsets end before any prediction
}

TEST(BeatTrack, TooFewOnsetsOrOnsetsEndingEarlyInduceNothing) {
    {
        Tracker tr;
        tr.AddOnsets(Grid(0, 11025, 5));
        tr.Make(0.0f);
        EXPECT_EQ(tr.t->InduceTempo(), 0);
        EXPECT_FALSE(tr.t->IsInitialised());
        EXPECT_EQ(tr.t->InduceTempo(), 0);
        EXPECT_EQ(tr.beats.GetCount(), 0);
    }
    {   // Six onsets a tatum apart end before the lead agent's first prediction (6 tatums).
        Tracker tr;
        tr.AddOnsets(Grid(0, 11025, 6));
        tr.Make(0.0f);
        EXPECT_EQ(tr.t->InduceTempo(), 0);
        EXPECT_EQ(tr.t->InduceTempo(), -1);
        EXPECT_EQ(tr.beats.GetCount(), 0);
    }
}

TEST(BeatTrack, SmoothingFactorsAndOnsetWeights) {
    Tracker tr;
    // Onsets at 0, 100 ms, 150 ms, 400 ms, 420 ms, 1 s, 1.5 s (44.1 kHz), m = 1102.5 frames.
    tr.AddOnsets({0, 4410, 6615, 17640, 18522, 44100, 66150});
    tr.Make(120.0f);
    tr.t->InduceTempo();
    // b = 2205, a = 4411: (2205 + 1103.5) / 4411 < 2; (2205 - 2205 + 1) / 4411 <= 1 -> 0.25.
    EXPECT_EQ(tr.t->OnsetWeight(1), 0.25f);
    // b = 11025, a = 2206: (11025 + 1103.5) / 2206 > 2 -> 1.
    EXPECT_EQ(tr.t->OnsetWeight(2), 1.0f);
    // b = 882, a = 11026 -> 0.25; j = 0: a = 1, b = 4410 -> 1.
    EXPECT_EQ(tr.t->OnsetWeight(3), 0.25f);
    EXPECT_EQ(tr.t->OnsetWeight(0), 1.0f);
    // j = 4 (b = 25578, a = 883) -> 1; a case for 0.5: b between 2m - 1 + a and a + ... :
    // j = 5: a = 25579, b = 22050: (22050 + 1103.5) / 25579 < 2, (22050 - 2205 + 1) / 25579 <= 1 -> 0.25.
    EXPECT_EQ(tr.t->OnsetWeight(5), 0.25f);

    // alpha from the ratio-1 agent's tempo (120 here), beta from the best agent's.
    tr.t->SetOption(1);
    EXPECT_NEAR(tr.t->Alpha(), 0.98f - 0.1f * 0.25f, 1e-6);
    EXPECT_NEAR(tr.t->Beta(160.0f), 0.7f, 1e-7);
    EXPECT_NEAR(tr.t->Beta(200.0f), 0.7f, 1e-7);
    EXPECT_NEAR(tr.t->Beta(60.0f), 0.7f + 0.39f * 0.39f, 1e-6);
    tr.t->SetOption(0);
    EXPECT_EQ(tr.t->Alpha(), 0.98f);
    EXPECT_EQ(tr.t->Beta(60.0f), 0.9f);
    EXPECT_EQ(tr.t->Beta(200.0f), 0.9f);
}

TEST(BeatTrack, OnsetWeightHalfCase) {
    Tracker tr;
    // j = 1: a = 10001, b = 15000: (15000 + 1103.5) / 10001 < 2 and (15000 - 2205 + 1) / 10001 > 1 -> 0.5.
    tr.AddOnsets({0, 10000, 25000, 40000, 50000, 60000});
    tr.Make(120.0f);
    EXPECT_EQ(tr.t->OnsetWeight(1), 0.5f);
}

TEST(BeatTrack, SeedingAnchorsAndLockGains) {
    stBeatGrid grid[kBeatGridCount];
    const float ratios[7] = {4, 2, 1, 0.5f, 6, 3, 1.5f};
    for (int i = 0; i < 7; ++i)
        grid[i] = stBeatGrid{3, 7.0f, ratios[i] * 11025.0f, 0.0f, ratios[i], 1.0f / ratios[i], 120.0f, 0.3f, 0.2f};

    Tracker tr;
    std::vector<int32_t> p = Grid(0, 11025, 40);
    tr.AddOnsets(p, 0.5f);
    tr.onsets.SetValue(5, 0.9f);   // the strongest in onsets 2 .. 9 (5 % .. 25 % of 40)
    tr.onsets.SetValue(20, 1.0f);  // stronger, but outside that range
    tr.Make(0.0f);

    struct Case {
        int32_t anchor, mode;
        float expected;
    };
    for (const Case& c : {Case{0, 0, 5 * 11025.0f}, Case{0, 1, 5 * 11025.0f}, Case{100000, 0, 100000.0f},
                          Case{100000, 1, 9 * 11025.0f}, Case{-5, 0, 0.0f}, Case{39 * 11025 + 10, 0, 39 * 11025.0f}}) {
        tr.t->SetGrid(grid, c.anchor, c.mode, 0.0f, 2.0f);
        const stBeatGrid* g = tr.Grid();
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(g[i].position, c.expected) << c.anchor << " mode " << c.mode;
            EXPECT_EQ(g[i].next, c.expected + g[i].period);
            EXPECT_EQ(g[i].onsetIndex, 0);
            EXPECT_EQ(g[i].score, 0.0f);
        }
        EXPECT_EQ(tr.t->Lock(), 2.0f);
        EXPECT_FALSE(tr.t->IsInitialised());
    }

    // Lock gain from the intervals (perfect grid, 40 onsets, P1 = 11,025):
    // m = 39 x 11025 / 40, r = 0.975; mode 0: r -> 1.00625, G = 0.5 x 10^1.00625.
    tr.t->SetGrid(grid, 0, 0, 0.0f, 1.0f);
    EXPECT_NEAR(tr.t->LockGain(), 0.5 * std::pow(10.0, 1.00625), 1e-3);
    EXPECT_FLOAT_EQ(tr.Grid()[0].confidence, 0.95f);
    // Mode 1: sigma = sqrt(39 x 276^2 + 11026^2... ) / 40 / 11025 is above 0.015 but r rounds to 1
    // within 10 %, so x' = 0.975 and G = 2 x 10^0.975; confidence 1 - 0.025.
    tr.t->SetGrid(grid, 0, 1, 0.0f, 1.0f);
    EXPECT_NEAR(tr.t->LockGain(), 2.0 * std::pow(10.0, 0.975), 1e-3);
    EXPECT_NEAR(tr.Grid()[0].confidence, 0.95f, 1e-6);
    // A given gain is taken, at least 0.01; an initial tempo resets periods and tempi.
    tr.t->SetGridWithTempo(grid, 100000, 100.0f, 0.001f, 1.5f);
    EXPECT_FLOAT_EQ(tr.t->LockGain(), 0.01f);
    EXPECT_FLOAT_EQ(tr.Grid()[2].period, 13230.0f);
    EXPECT_FLOAT_EQ(tr.Grid()[4].tempo, 100.0f);
    EXPECT_EQ(tr.Grid()[2].position, 100000.0f);
    EXPECT_EQ(tr.Grid()[2].confidence, 0.3f);  // kept from the grid
}

TEST(BeatTrack, PerfectGridIsTrackedOnTheOnsets) {
    // Onsets every 11,025 frames (120 BPM tatums, i.e. eighth notes at 120 BPM) for 60 s.
    Tracker tr;
    tr.AddOnsets(Grid(5000, 11025, 240));
    const Tracked t = TrackOnsets(tr, 0.0f);
    ASSERT_GT(t.tatums.size(), 200u);
    EXPECT_TRUE(std::is_sorted(t.tatums.begin(), t.tatums.end()));
    for (size_t i = 0; i < t.tatums.size(); ++i) {
        const int32_t off = (t.tatums[i] - 5000) % 11025;
        EXPECT_LE(std::min(off, 11025 - off), 1) << i << " at " << t.tatums[i];
        EXPECT_NEAR(t.tempi[i], 120.0f, 0.1f) << i;
    }
    EXPECT_LE(t.lock, 50.0f);
}

TEST(BeatTrack, BackwardPassInsertsAscendingBeatsDownToTheStart) {
    Tracker tr;
    tr.AddOnsets(Grid(3000, 11025, 120));
    tr.Make(0.0f);
    tr.t->InduceTempo();
    tr.t->InduceTempo();
    stBeatGrid grid[kBeatGridCount];
    stBeatGrid* g = nullptr;
    float lock = 0.0f;
    tr.t->GetGrid(&g, &lock);
    std::copy(g, g + kBeatGridCount, grid);
    tr.beats.Clear();
    tr.t->SetGrid(grid, 3000 + 60 * 11025, 0, 0.0f, lock);
    tr.t->TrackBeats();
    const auto p = tr.BeatPositions();
    ASSERT_GE(p.size(), 59u);
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    EXPECT_LT(p.front(), 11025);
    EXPECT_GE(p.front(), 0);
    EXPECT_NEAR(p.back(), 3000 + 59 * 11025, 2);
    // The agents now stand on the first beat, ready for the forward pass.
    EXPECT_EQ(tr.Grid()[2].position, static_cast<float>(p.front()));
}

TEST(BeatTrack, BestPhaseSumsWeightTimesSalience) {
    Tracker tr;
    tr.Make(0.0f);
    for (int i = 0; i < 16; ++i) tr.beats.AppendEntry(i * 100, i % 4 == 2 ? 1.0f : 0.25f, 120.0f, 0.8f);
    EXPECT_EQ(tr.t->GetBestPhase(4), 2);
    EXPECT_EQ(tr.t->GetBestPhase(0), 0);
    tr.beats.Clear();
    EXPECT_EQ(tr.t->GetBestPhase(4), 0);
}

TEST(BeatTrack, RandomOnsetListsKeepEveryValueFiniteAndBounded) {
    uint32_t s = 12345;
    auto next = [&]() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    for (int trial = 0; trial < 40; ++trial) {
        Tracker tr;
        int32_t pos = static_cast<int32_t>(next() % 20000);
        const int n = 6 + static_cast<int>(next() % 300);
        for (int i = 0; i < n; ++i) {
            tr.onsets.Append(pos, static_cast<float>(next() % 1000) / 1000.0f);
            pos += static_cast<int32_t>(next() % (trial % 3 == 0 ? 40000 : 9000));  // gaps of 0 included
        }
        const Tracked t = TrackOnsets(tr, trial % 2 ? 0.0f : 60.0f + static_cast<float>(next() % 140));
        EXPECT_LE(t.lock, 50.0f);
        EXPECT_TRUE(std::isfinite(t.lock));
        const stBeatGrid* g = tr.Grid();
        for (int i = 0; i < 7; ++i) {
            EXPECT_TRUE(std::isfinite(g[i].period) && std::isfinite(g[i].confidence) && std::isfinite(g[i].tempo));
            EXPECT_TRUE(g[i].score == 0.0f || g[i].score >= 5.8774718e-37f);
        }
        for (float x : t.tempi) EXPECT_TRUE(std::isfinite(x));
    }
}

// ------------------------------------------------------------------ audio

namespace {
struct AudioCase {
    double bpm;
    bool drums;
    bool prior;  // seeded with the true tempo, as the bar analysis would
};

void CheckTracking(const AudioCase& c) {
    SCOPED_TRACE(testing::Message() << c.bpm << " BPM " << (c.drums ? "drums" : "clicks")
                                    << (c.prior ? " with prior" : " without prior"));
    const int32_t fs = 44100;
    const Rhythm r = c.drums ? DrumPattern(c.bpm, 4, static_cast<int>(c.bpm / 4.0 * 30.0 / 60.0) + 1, fs, 5, 0.3)
                             : [&] {
                                   ClickOptions o;
                                   o.startSeconds = 0.3;
                                   return ClickTrack(c.bpm, 4, 30.0, fs, o);
                               }();
    Tracker tr;
    DetectOnsets(r.samples, fs, tr.onsets);
    ASSERT_GE(tr.onsets.GetCount(), 7);
    const Tracked t = TrackOnsets(tr, c.prior ? static_cast<float>(c.bpm) : 0.0f);
    ASSERT_GT(t.tatums.size(), 8u);

    // With the true tempo as prior the tracker must report it; without one it
    // starts from the first intervals folded into 80-200 BPM, so an octave
    // (the beat taken as tatum) is a right answer too.
    const double tempo = Median(t.tempi);
    double expected = c.bpm;
    if (!c.prior) {
        for (double octave : {c.bpm / 2.0, c.bpm * 2.0})
            if (std::fabs(tempo - octave) < std::fabs(tempo - expected)) expected = octave;
    }
    EXPECT_NEAR(tempo, expected, 0.02 * expected);
    // Tempo from the spacing of the tatums as well (two per beat).
    std::vector<float> spacing;
    for (size_t i = 1; i < t.tatums.size(); ++i) spacing.push_back(static_cast<float>(t.tatums[i] - t.tatums[i - 1]));
    EXPECT_NEAR(30.0 * fs / Median(spacing), expected, 0.02 * expected);

    // Every true beat from the second bar to the last tracked tatum has a
    // tatum within 30 ms.
    const int32_t tol = fs * 30 / 1000;
    int worst = 0, checked = 0;
    for (int64_t b : r.beats) {
        if (b < r.beats[static_cast<size_t>(std::min<size_t>(4, r.beats.size() - 1))] || b > t.tatums.back()) continue;
        int32_t best = INT32_MAX;
        for (int32_t x : t.tatums) best = std::min(best, static_cast<int32_t>(std::abs(x - static_cast<int32_t>(b))));
        worst = std::max(worst, best);
        ++checked;
    }
    EXPECT_LE(worst, tol) << "worst beat error " << worst << " frames";
    EXPECT_GE(t.tatums.back(), r.beats.back() - static_cast<int64_t>(8 * 60.0 / c.bpm * fs));
    EXPECT_GE(checked, 8);
}
}  // namespace

TEST(BeatTrackAudio, ClickTracksFrom60To180Bpm) {
    for (double bpm : {60.0, 75.0, 90.0, 100.0, 120.0, 128.0, 140.0, 160.0, 180.0}) {
        CheckTracking({bpm, false, true});
        CheckTracking({bpm, false, false});
    }
}

TEST(BeatTrackAudio, DrumPatternsFrom60To180Bpm) {
    for (double bpm : {60.0, 85.0, 110.0, 125.0, 150.0, 174.0}) {
        CheckTracking({bpm, true, true});
        CheckTracking({bpm, true, false});
    }
}

TEST(BeatTrack, UnusableStoredGridsTrackNothingAndNeverHang) {
    // A grid restored from a damaged archive: all zero, no ratio-1 agent, or
    // not a number. The passes must return without beats (and not spin).
    Tracker tr;
    tr.AddOnsets(Grid(0, 11025, 50));
    tr.Make(0.0f);
    stBeatGrid zero[kBeatGridCount] = {};
    stBeatGrid noUnit[kBeatGridCount];
    stBeatGrid nan[kBeatGridCount];
    for (int i = 0; i < kBeatGridCount; ++i) {
        noUnit[i] = stBeatGrid{0, 0.0f, 22050.0f, 22050.0f, 2.0f, 0.5f, 120.0f, 0.5f, 0.0f};
        nan[i] = stBeatGrid{0, NAN, NAN, NAN, i == 2 ? 1.0f : 2.0f, 1.0f, NAN, NAN, NAN};
    }
    for (const stBeatGrid* g : {static_cast<const stBeatGrid*>(zero), static_cast<const stBeatGrid*>(noUnit),
                                static_cast<const stBeatGrid*>(nan)}) {
        tr.beats.Clear();
        EXPECT_EQ(tr.t->SetGrid(g, 0, 1, 0.0f, 1.0f), 0);
        EXPECT_EQ(tr.t->TrackBeats(), 0);
        EXPECT_EQ(tr.t->FinishTracking(), 0);
        EXPECT_EQ(tr.beats.GetCount(), 0);
    }
    EXPECT_EQ(tr.t->SetGrid(nullptr, 0, 1, 0.0f, 1.0f), ostrel::kErrInvalidArgument);
}

TEST(BeatTrack, CreateAndDestroyCodes) {
    COnsetMarks onsets;
    CBeatMarks beats;
    CBeatTrack* t = reinterpret_cast<CBeatTrack*>(8);
    EXPECT_EQ(CBeatTrack::Create(&t, 0.0f, nullptr, &beats, kFs), ostrel::kErrInvalidArgument);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(CBeatTrack::Create(&t, 0.0f, &onsets, &beats, 0.0f), ostrel::kErrInvalidArgument);
    EXPECT_EQ(CBeatTrack::Create(&t, 0.0f, &onsets, &beats, kFs), 0);
    EXPECT_EQ(CBeatTrack::Destroy(&t), 0);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(CBeatTrack::Destroy(&t), ostrel::kErrInvalidArgument);
}
