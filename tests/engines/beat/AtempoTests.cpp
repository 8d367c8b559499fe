// The beat-tracking engine through its interface: creation and destruction
// codes, the state machine, tempo, beats, bar length and first downbeat of
// generated band and drum patterns, block-size independence, and the
// pre-analysis state out and back in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "RenderedSong.h"
#include "TestSignals.h"
#include "engines/beat/Atempo.h"
#include "engines/foundation/EngineCodes.h"

using namespace orvo::test;
using namespace ostrel;

namespace {
// Owns one engine instance for the length of a test. If creation fails, e stays null, the
// destructor does nothing and rc holds the code, so a test that expects success should look at rc
// before using e.
struct Engine {
    CAtempo_If* e = nullptr;
    int32_t rc = 0;
    Engine(int32_t fs, int32_t channels, int32_t version = 1, float window = 30.0f) {
        rc = CAtempo_If::CreateInstance(&e, fs, channels, version, window);
    }
    ~Engine() {
        if (e) CAtempo_If::DestroyInstance(&e);
    }
    // A copy would hold the same instance and destroy it a second time.
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    // Streams mono material as `channels` equal channels in blocks.
    void Feed(const Samples& x, size_t block, int32_t channels = 1) {
        // The last block is whatever is left: 10000 samples in blocks of 4096 go in as 4096, 4096
        // and 1808. A failed ASSERT leaves only this function, and the calling test carries on.
        for (size_t done = 0; done < x.size();) {
            const size_t n = std::min(block, x.size() - done);
            // All channel pointers refer to the same samples, so nothing is duplicated. The cast
            // is there because the interface takes pointers to non-const floats.
            std::vector<float*> ch(static_cast<size_t>(channels), const_cast<float*>(x.data()) + done);
            ASSERT_EQ(e->PreAnalysis(ch.data(), static_cast<int32_t>(n)), 0);
            done += n;
        }
    }
    std::vector<stBeatInfo> Beats(int32_t mode) {
        // The count and the positions belong to a tempo mode, so the same mode goes to both calls;
        // valid indices run from 0 to the count minus one.
        std::vector<stBeatInfo> b(static_cast<size_t>(e->GetNumBeats(mode)));
        for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(e->GetBeat(&b[i], static_cast<int32_t>(i), mode), 0);
        return b;
    }
};

bool SameBeats(const std::vector<stBeatInfo>& a, const std::vector<stBeatInfo>& b) {
    // The comparison is byte for byte, without tolerance. Two empty lists count as equal and are
    // not passed to memcmp, since their data pointers may be null.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(stBeatInfo)) == 0);
}

// F-measure of detected positions against true ones within a tolerance; each
// true position is matched at most once.
double FMeasure(const std::vector<int64_t>& truth, const std::vector<int64_t>& detected, int64_t tolerance) {
    if (truth.empty() || detected.empty()) return 0.0;
    std::vector<char> used(detected.size(), 0);
    size_t hits = 0;
    for (int64_t t : truth) {
        // A true position takes the first free detection within the tolerance, not the nearest,
        // and that detection is then used up. Extra detections therefore cost precision: 10 true
        // beats against 20 detections with 10 hits give precision 0.5, recall 1 and a result of
        // 0.67.
        for (size_t i = 0; i < detected.size(); ++i) {
            if (!used[i] && std::llabs(detected[i] - t) <= tolerance) {
                used[i] = 1;
                ++hits;
                break;
            }
        }
    }
    const double precision = static_cast<double>(hits) / static_cast<double>(detected.size());
    const double recall = static_cast<double>(hits) / static_cast<double>(truth.size());
    // Without a hit both precision and recall are 0 and the formula would divide by zero.
    return hits > 0 ? 2.0 * precision * recall / (precision + recall) : 0.0;
}

int64_t DistanceToNearest(const std::vector<int64_t>& truth, int64_t x) {
    // With no true positions the result stays at the largest value, so a check against a tolerance
    // fails instead of passing by accident.
    int64_t best = INT64_MAX;
    for (int64_t t : truth) best = std::min<int64_t>(best, std::llabs(t - x));
    return best;
}

// Generated material of about `seconds` seconds, starting 0.25 s in.
Rhythm Pattern(bool band, double bpm, int meter, int fs, double seconds) {
    // The length is cut down to whole bars. At 120 BPM in 4/4 a bar lasts 2 s and 20 s give 10
    // bars; at 105 BPM, 70 s hold 30.6 bars and give 30, about 68.6 s.
    const int bars = static_cast<int>(seconds / (60.0 / bpm * meter));
    return band ? BandPattern(bpm, meter, bars, fs, 3, 0.25) : DrumPattern(bpm, meter, bars, fs, 3, 0.25);
}

// Unlikely values to fill a beat with before a call that must fail. If the bytes are unchanged
// afterwards, the call wrote nothing.
const stBeatInfo kSentinel{-77, -7.5f, 123.25f};
}  // namespace

// ------------------------------------------------------------ interface

TEST(Atempo, CreateAnswersCodesAndNullsThePointerOnFailure) {
    struct Case {
        int32_t fs, channels, version;
        float window;
        int32_t code;
        bool instance;
    };
    // The rows sit on both sides of each limit: 11025 Hz is accepted and 11024 refused for either
    // version, and zero or negative channel counts are refused. An unusable format and an unknown
    // version have different codes.
    const Case cases[] = {
        {44100, 2, 1, 30.0f, kOk, true},
        {11025, 1, 1, 30.0f, kOk, true},
        {44100, 2, 0, 30.0f, kOk, true},
        {44100, 1, 0, 0.0f, kOk, true},  // version 0 does not use the window
        {11024, 2, 1, 30.0f, kErrCreateFailed, false},
        {11024, 2, 0, 30.0f, kErrCreateFailed, false},
        {44100, 0, 1, 30.0f, kErrCreateFailed, false},
        {44100, -3, 0, 30.0f, kErrCreateFailed, false},
        {44100, 2, 1, 0.0f, kErrCreateFailed, false},
        {44100, 2, 2, 30.0f, kErrInvalidArgument, false},  // unknown versions are an error, not a success
        {44100, 2, -1, 30.0f, kErrInvalidArgument, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fs << " Hz, " << c.channels << " ch, version " << c.version);
        CAtempo_If* e = reinterpret_cast<CAtempo_If*>(0x1);  // must be overwritten
        EXPECT_EQ(CAtempo_If::CreateInstance(&e, c.fs, c.channels, c.version, c.window), c.code);
        EXPECT_EQ(e != nullptr, c.instance);
        if (e) {
            // Destruction takes the address of the pointer so that it can clear it. A second call
            // then sees null and answers with an error, as the last lines check.
            EXPECT_EQ(CAtempo_If::DestroyInstance(&e), kOk);
            EXPECT_EQ(e, nullptr);
        }
    }
    EXPECT_EQ(CAtempo_If::CreateInstance(nullptr, 44100, 2, 1, 30.0f), kErrInvalidArgument);
    CAtempo_If* none = nullptr;
    EXPECT_EQ(CAtempo_If::DestroyInstance(&none), kErrInvalidArgument);
    EXPECT_EQ(CAtempo_If::DestroyInstance(nullptr), kErrInvalidArgument);
}

TEST(Atempo, VersionAndBuildDate) {
    EXPECT_EQ(CAtempo_If::GetVersion(0), 3);
    EXPECT_EQ(CAtempo_If::GetVersion(1), 1);
    EXPECT_EQ(CAtempo_If::GetVersion(2), 6);
    EXPECT_EQ(CAtempo_If::GetVersion(3), 186);
    // An index outside 0 to 3, on either side, gets the same answer as index 0.
    EXPECT_EQ(CAtempo_If::GetVersion(7), 3);
    EXPECT_EQ(CAtempo_If::GetVersion(-1), 3);
    // The date is a fixed text, so building the engine on another day must not change it.
    EXPECT_STREQ(CAtempo_If::GetBuildDate(), "Nov 28 2012");
}

TEST(Atempo, FreshInstancesAreNotReady) {
    for (int32_t version : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "version " << version);
        Engine en(44100, 2, version);
        ASSERT_EQ(en.rc, kOk);
        CAtempo_If& e = *en.e;
        for (int32_t mode : {0, 1}) {
            EXPECT_EQ(e.GetNumBeats(mode), 0);
            // Version 1 says -1 while it knows no bar length. Version 0 has the constant answer 8
            // even before it has heard anything.
            EXPECT_EQ(e.GetBeatsPerBar(mode), version == 1 ? -1 : 8);
            EXPECT_EQ(e.GetFirstDownbeat(0, mode), -1);
            EXPECT_EQ(e.GetFirstDownbeat(4, mode), -1);
            // With no beats, index 0 is already out of range, just like -1. Both must leave the
            // caller's struct as it was.
            for (int32_t index : {-1, 0}) {
                stBeatInfo b = kSentinel;
                EXPECT_EQ(e.GetBeat(&b, index, mode), kErrInvalidArgument);
                EXPECT_EQ(std::memcmp(&b, &kSentinel, sizeof b), 0);
            }
        }
        stBeatInfoEntry* onsets = nullptr;
        stBeatGrid* grid = nullptr;
        int32_t count = -5, gridCount = -5;
        float lock = 0.0f;
        EXPECT_EQ(e.GetPreAnalysisResult(&onsets, &count, &grid, &gridCount, &lock, nullptr, nullptr), kErrNotReady);
        EXPECT_EQ(e.TrackBeats(0, false, false, 0.0f), kErrNotReady);
        EXPECT_EQ(e.HasPreAnalysisEstimate(), 0);
        EXPECT_EQ(e.GetInitialBpmEstimate(), 0.0f);
        EXPECT_EQ(e.PreAnalysis(nullptr, 16), kErrInvalidArgument);
    }
}

namespace {
// A groove played by General MIDI instruments: kick and snare, hi-hat
// eighths, a bass note and a held piano triad each bar. Empty without the
// SoundFont.
Samples RenderedGroove(double bpm, int bars, int fs) {
    MidiSong song(bpm);
    // Programs and channels count from zero: 33 is a fingered bass, 0 a grand piano, and channel 9
    // is the drum channel, where 36, 38 and 42 are kick, snare and closed hi-hat.
    song.program(0, 33);
    song.program(1, 0);
    const int64_t eighth = kMidiTicksPerQuarter / 2;
    for (int b = 0; b < bars; ++b) {
        // A bar is eight eighths. The kick falls on eighths 0 and 4 and the snare on 2 and 6,
        // which are the four beats of the bar.
        const int64_t at = b * 8 * eighth;
        for (int e = 0; e < 8; ++e) song.note(9, at + e * eighth, eighth / 2, 42, 70);
        for (int e : {0, 4}) song.note(9, at + e * eighth, eighth / 2, 36, 100);
        for (int e : {2, 6}) song.note(9, at + e * eighth, eighth / 2, 38, 95);
        // The bass steps through notes 36, 38, 40 and 42 and starts over after four bars, while
        // the triad stays the same. Both end 20 ticks early, so that a repeated note is released
        // before it is struck again.
        song.note(0, at, 4 * eighth - 20, 36 + (b % 4) * 2, 100);
        for (int n : {0, 4, 7}) song.note(1, at, 8 * eighth - 20, 60 + n, 80);
    }
    const auto channels = RenderWithSoundFont(song.bytes(), fs);
    if (channels.empty()) return {};
    Samples mono(channels[0].size());
    // Halving the sum keeps the mix within the range of the two channels.
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (channels[0][i] + channels[1][i]);
    return mono;
}
}  // namespace

// Only sounds that start give a tempo. Steady sound has no tempo, no beats
// and no bar: pure sines of a held chord beat against each other, which the
// onset detector's unwindowed frames turn into regular flux peaks, yet
// nothing in them gets louder. A drum loop and a played groove keep theirs.
TEST(Atempo, OnlySoundsThatStartGiveATempo) {
    const int32_t fs = 44100;
    const size_t twenty = static_cast<size_t>(fs) * 20;
    const struct Case {
        const char* name;
        Samples samples;
        double bpm;  // 0: no tempo
    } cases[] = {
        {"silence", Samples(static_cast<size_t>(fs) * 5, 0.0f), 0.0},
        {"single tone", sine(440.0, 0.5, fs, twenty), 0.0},
        {"held chord of three sines", Chord({60, 64, 67}, 20.0, fs), 0.0},
        {"held minor chord of three sines", Chord({57, 60, 64}, 20.0, fs), 0.0},
        {"steady noise", noise(twenty, 7, 0.3), 0.0},
        {"drum loop", Pattern(false, 120.0, 4, fs, 20.0).samples, 120.0},
        {"played groove", RenderedGroove(110.0, 10, fs), 110.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A groove that could not be rendered counts as a failure, not as a skipped case. The loop
        // moves on, because an empty signal would say nothing about the engine.
        if (c.samples.empty()) {
            ADD_FAILURE() << kGeneralMidiSoundFont << " did not render (scripts/setup installs it)";
            continue;
        }
        Engine en(fs, 2);
        en.Feed(c.samples, 4096, 2);
        if (c.bpm == 0.0) {
            // Too few onsets is a refusal that leaves the engine not ready. Tracking is then
            // refused as well, and the getters keep the answers of a fresh instance.
            EXPECT_EQ(en.e->FinishPreAnalysis(true), kErrTooFewOnsets);
            EXPECT_EQ(en.e->TrackBeats(0, false, false, 0.0f), kErrNotReady);
            for (int32_t mode : {0, 1}) {
                EXPECT_EQ(en.e->GetNumBeats(mode), 0);
                EXPECT_EQ(en.e->GetOverallTempo(mode), 0.0f);
                EXPECT_EQ(en.e->GetBeatsPerBar(mode), -1);
            }
            EXPECT_EQ(en.e->HasPreAnalysisEstimate(), 0);
            EXPECT_EQ(en.e->GetInitialBpmEstimate(), 0.0f);
        } else {
            ASSERT_EQ(en.e->FinishPreAnalysis(true), kOk);
            ASSERT_EQ(en.e->TrackBeats(0, false, false, 0.0f), kOk);
            EXPECT_NEAR(en.e->GetOverallTempo(0), c.bpm, 0.02 * c.bpm);
            // Positions are half a beat apart, so 20 s at 120 BPM should give about 80 of them; 30
            // is a loose lower bound.
            EXPECT_GT(en.e->GetNumBeats(0), 30);
            EXPECT_GT(en.e->GetBeatsPerBar(0), 0);
        }
    }
}

TEST(Atempo, InitialBpmEstimateFolds) {
    Engine en(44100, 1);
    const struct {
        float in, out;
    } cases[] = {{30.0f, 120.0f}, {400.0f, 100.0f}, {181.0f, 90.5f}, {-5.0f, 0.0f}, {0.0f, 0.0f}, {100.0f, 100.0f}};
    for (const auto& c : cases) {
        EXPECT_EQ(en.e->SetInitialBpmEstimate(c.in), kOk);
        EXPECT_FLOAT_EQ(en.e->EstimateInitialBpm(), c.out) << c.in;
        EXPECT_FLOAT_EQ(en.e->GetInitialBpmEstimate(), c.out);
    }
}

// ------------------------------------------------------------ state machine

TEST(Atempo, StateMachineFromNotReadyToBeatsAndBackAfterReset) {
    const int32_t fs = 44100;
    const Rhythm r = Pattern(true, 120.0, 4, fs, 36.0);
    Engine en(fs, 2);
    CAtempo_If& e = *en.e;

    en.Feed(r.samples, 4096, 2);
    EXPECT_EQ(e.GetNumBeats(0), 0);
    // Streaming alone does not make the engine ready, however much it has heard. FinishPreAnalysis
    // has to come first, and TrackBeats after it.
    EXPECT_EQ(e.TrackBeats(0, false, false, 0.0f), kErrNotReady);
    ASSERT_EQ(e.FinishPreAnalysis(true), kOk);

    // Ready, no beats yet.
    EXPECT_EQ(e.HasPreAnalysisEstimate(), 1);
    EXPECT_EQ(e.GetNumBeats(0), 0);
    EXPECT_EQ(e.GetNumBeats(1), 0);
    stBeatInfo b = kSentinel;
    EXPECT_EQ(e.GetBeat(&b, 0, 0), kErrInvalidArgument);
    stBeatInfoEntry* onsets = nullptr;
    stBeatGrid* grid = nullptr;
    int32_t count = 0, gridCount = 0, downbeat = -1, bar = -1;
    float lock = 0.0f;
    ASSERT_EQ(e.GetPreAnalysisResult(&onsets, &count, &grid, &gridCount, &lock, &downbeat, &bar), kOk);
    // The grid has seven entries, the same count that SetPreAnalysisResult insists on when a
    // stored state is put back.
    EXPECT_EQ(gridCount, 7);
    EXPECT_GT(count, 100);
    EXPECT_GT(bar, 0);
    // The last two results are optional, and null is accepted for them.
    EXPECT_EQ(e.GetPreAnalysisResult(&onsets, &count, &grid, &gridCount, &lock, nullptr, nullptr), kOk);

    // Ready with beats.
    ASSERT_EQ(e.TrackBeats(0, false, false, 0.0f), kOk);
    // These are copies, so they survive the Reset below and can be compared with the second run.
    // The 36 s at 120 BPM are 72 beats or 144 half beats, hence the bound of 100.
    const auto first0 = en.Beats(0), first1 = en.Beats(1);
    ASSERT_GT(first0.size(), 100u);
    ASSERT_GT(first1.size(), 100u);
    b = kSentinel;
    // The index one past the end is refused just like a negative one, and the struct stays
    // untouched in both cases.
    EXPECT_EQ(e.GetBeat(&b, static_cast<int32_t>(first0.size()), 0), kErrInvalidArgument);
    EXPECT_EQ(e.GetBeat(&b, -1, 1), kErrInvalidArgument);
    EXPECT_EQ(std::memcmp(&b, &kSentinel, sizeof b), 0);
    const int32_t bpb = e.GetBeatsPerBar(0), downbeatIndex = e.GetFirstDownbeat(0, 0);
    const float tempo = e.GetOverallTempo(0);

    // Reset: not ready again; the same stream gives the same answers.
    EXPECT_EQ(e.Reset(), kOk);
    EXPECT_EQ(e.GetNumBeats(0), 0);
    EXPECT_EQ(e.GetBeatsPerBar(0), -1);
    EXPECT_EQ(e.GetFirstDownbeat(0, 0), -1);
    EXPECT_EQ(e.HasPreAnalysisEstimate(), 0);
    EXPECT_EQ(e.GetPreAnalysisResult(&onsets, &count, &grid, &gridCount, &lock, nullptr, nullptr), kErrNotReady);
    EXPECT_EQ(e.TrackBeats(0, false, false, 0.0f), kErrNotReady);
    en.Feed(r.samples, 4096, 2);
    ASSERT_EQ(e.FinishPreAnalysis(true), kOk);
    ASSERT_EQ(e.TrackBeats(0, false, false, 0.0f), kOk);
    // Equality is exact, down to the bytes. Anything Reset left behind from the first pass, such
    // as old onsets or a sample position, would show up as a difference here.
    EXPECT_TRUE(SameBeats(en.Beats(0), first0));
    EXPECT_TRUE(SameBeats(en.Beats(1), first1));
    EXPECT_EQ(e.GetBeatsPerBar(0), bpb);
    EXPECT_EQ(e.GetFirstDownbeat(0, 0), downbeatIndex);
    EXPECT_EQ(e.GetOverallTempo(0), tempo);
}

// ------------------------------------------------------------ accuracy

namespace {
struct PatternCase {
    int fs;
    int meter;
    double bpm;
    bool band;  // bass and chord change on every downbeat
};

void CheckPattern(const PatternCase& c) {
    SCOPED_TRACE(testing::Message() << (c.band ? "band " : "drums ") << c.meter << "/4 at " << c.bpm << " BPM, "
                                    << c.fs << " Hz");
    const Rhythm r = Pattern(c.band, c.bpm, c.meter, c.fs, 40.0);
    Engine en(c.fs, 2);
    en.Feed(r.samples, 4096, 2);
    ASSERT_EQ(en.e->FinishPreAnalysis(true), kOk);
    ASSERT_EQ(en.e->TrackBeats(0, false, false, 0.0f), kOk);

    stBeatInfoEntry* onsets = nullptr;
    stBeatGrid* grid = nullptr;
    int32_t count = 0, gridCount = 0, downbeat = 0, bar = 0;
    float lock = 0.0f;
    ASSERT_EQ(en.e->GetPreAnalysisResult(&onsets, &count, &grid, &gridCount, &lock, &downbeat, &bar), kOk);
    // The length of a bar in samples: at 120 BPM in 4/4 and 44100 Hz, 60 / 120 * 4 * 44100 =
    // 88200.
    const double barFrames = 60.0 / c.bpm * c.meter * c.fs;
    // A tolerance of 70 ms in samples, for example 3087 at 44100 Hz.
    const int64_t tolerance = c.fs * 70 / 1000;
    if (c.band) {
        // One bar (two bars of 4/4 name the same metre: 16 tatums reduce to 8).
        const double bars = bar / barFrames;
        EXPECT_TRUE(std::fabs(bars - 1.0) < 0.02 || (c.meter == 4 && std::fabs(bars - 2.0) < 0.04)) << bars << " bars";
        EXPECT_LE(DistanceToNearest(r.downbeats, downbeat), tolerance);
    }

    for (int32_t mode : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "tempo mode " << mode);
        // Mode 1 is held to a tighter limit than mode 0: at 120 BPM the tempo may be off by 1.2
        // instead of 2.4.
        EXPECT_NEAR(en.e->GetOverallTempo(mode), c.bpm, (mode == 0 ? 0.02 : 0.01) * c.bpm);
        const auto tatums = en.Beats(mode);
        ASSERT_GT(tatums.size(), 16u);
        // Consecutive tatums are half a beat apart.
        std::vector<double> spacing;
        for (size_t i = 1; i < tatums.size(); ++i) spacing.push_back(tatums[i].position - tatums[i - 1].position);
        // The median is used so that a few odd gaps do not count. nth_element puts just that one
        // value in its sorted place, which is all the check reads; the size check above ensures
        // there is a gap to pick.
        std::nth_element(spacing.begin(), spacing.begin() + static_cast<long>(spacing.size() / 2), spacing.end());
        // Half a beat lasts 30 / BPM seconds, which at 120 BPM and 44100 Hz is 11025 samples, give
        // or take 220.
        EXPECT_NEAR(spacing[spacing.size() / 2], 30.0 / c.bpm * c.fs, 0.02 * 30.0 / c.bpm * c.fs);

        const int32_t bpb = en.e->GetBeatsPerBar(mode);
        const int32_t first = en.e->GetFirstDownbeat(bpb, mode);
        // A missing downbeat is reported as -1. It must be caught before the casts below, which
        // would turn it into a huge index.
        ASSERT_GE(first, 0);
        ASSERT_LT(static_cast<size_t>(first), tatums.size());
        // Every second tatum from the first downbeat on is a beat.
        std::vector<int64_t> beats;
        // The first downbeat decides only whether beats sit on even or odd indices. With a
        // downbeat at index 5 the loop takes 1, 3, 5 and so on, so beats ahead of it are counted
        // too.
        for (size_t i = static_cast<size_t>(first % 2); i < tatums.size(); i += 2) beats.push_back(tatums[i].position);
        EXPECT_GE(FMeasure(r.beats, beats, tolerance), 0.9);
        if (c.band) {
            // Bar length is counted in half beats, so 4/4 gives 8 and 3/4 gives 6.
            EXPECT_EQ(bpb, 2 * c.meter);
            EXPECT_LE(DistanceToNearest(r.downbeats, tatums[static_cast<size_t>(first)].position), tolerance);
        }
    }
}
}  // namespace

TEST(AtempoAccuracy, BandPatternsIn4And3AcrossTempi) {
    // Sixteen songs: two sample rates, two metres and four tempi. A failed ASSERT inside
    // CheckPattern ends that one song, and the trace names it while the others still run.
    for (int fs : {44100, 48000})
        for (int meter : {4, 3})
            for (double bpm : {70.0, 90.0, 120.0, 150.0}) CheckPattern({fs, meter, bpm, true});
}

TEST(AtempoAccuracy, DrumPatternsTempoAndBeats) {
    // Without bass or harmony a 4/4 kick-snare pattern repeats every two
    // beats, so only tempo and beats are checked.
    for (int meter : {4, 3})
        for (double bpm : {90.0, 110.0, 128.0}) CheckPattern({44100, meter, bpm, false});
}

// ------------------------------------------------------------ streaming

TEST(Atempo, BlockSizeDoesNotChangeTheResult) {
    // 70 s: one window while streaming, a second at the end. Blocks of 1024,
    // one block per second, and the whole song in a single call (far larger
    // than a window, split inside the engine) give identical answers.
    const int32_t fs = 44100;
    const Rhythm r = Pattern(true, 105.0, 4, fs, 70.0);
    // Each block size adds two entries, mode 0 and then mode 1, so even and odd indices belong to
    // different modes. The comparison with index i % 2 sets each later run against the same mode
    // of the first run.
    std::vector<std::vector<stBeatInfo>> results;
    std::vector<int32_t> bars;
    for (size_t block : {size_t{1024}, size_t{44100}, r.samples.size()}) {
        Engine en(fs, 1);
        en.Feed(r.samples, block);
        ASSERT_EQ(en.e->FinishPreAnalysis(true), kOk);
        ASSERT_EQ(en.e->TrackBeats(0, false, false, 0.0f), kOk);
        results.push_back(en.Beats(0));
        results.push_back(en.Beats(1));
        stBeatInfoEntry* onsets = nullptr;
        stBeatGrid* grid = nullptr;
        int32_t count = 0, gridCount = 0, downbeat = 0, bar = 0;
        float lock = 0.0f;
        ASSERT_EQ(en.e->GetPreAnalysisResult(&onsets, &count, &grid, &gridCount, &lock, &downbeat, &bar), kOk);
        // The same layout as the beats: bar lengths at even indices, downbeats at odd ones.
        bars.push_back(bar);
        bars.push_back(downbeat);
    }
    ASSERT_FALSE(results[0].empty());
    for (size_t i = 2; i < results.size(); ++i) EXPECT_TRUE(SameBeats(results[i], results[i % 2])) << i;
    for (size_t i = 2; i < bars.size(); ++i) EXPECT_EQ(bars[i], bars[i % 2]) << i;
}

// ------------------------------------------------------------ pre-analysis state

TEST(Atempo, PreAnalysisStateOutAndBackInGivesTheSameBeats) {
    const int32_t fs = 44100;
    const Rhythm r = Pattern(true, 96.0, 3, fs, 40.0);
    Engine a(fs, 2);
    a.Feed(r.samples, 4096, 2);
    ASSERT_EQ(a.e->FinishPreAnalysis(true), kOk);

    stBeatInfoEntry* onsets = nullptr;
    stBeatGrid* grid = nullptr;
    int32_t count = 0, gridCount = 0, downbeat = 0, bar = 0;
    float lock = 0.0f;
    ASSERT_EQ(a.e->GetPreAnalysisResult(&onsets, &count, &grid, &gridCount, &lock, &downbeat, &bar), kOk);
    // What an archive would hold.
    const std::vector<stBeatInfoEntry> storedOnsets(onsets, onsets + count);
    // The call hands out pointers into the engine, not copies for the caller to free. The data is
    // copied here, before TrackBeats is run on that engine.
    const std::vector<stBeatGrid> storedGrid(grid, grid + gridCount);
    // The tempo estimate is not among the results of that call, so it has to be stored separately
    // and put back with SetInitialBpmEstimate before tracking.
    const float storedLock = lock, bpm = a.e->GetInitialBpmEstimate();

    ASSERT_EQ(a.e->TrackBeats(0, false, false, 0.0f), kOk);

    Engine b(fs, 2);
    // Counts are checked before anything is copied.
    EXPECT_EQ(b.e->SetPreAnalysisResult(storedOnsets.data(), count, storedGrid.data(), 6, storedLock, downbeat, bar),
              kErrInvalidArgument);
    EXPECT_EQ(b.e->SetPreAnalysisResult(storedOnsets.data(), -1, storedGrid.data(), 7, storedLock, downbeat, bar),
              kErrInvalidArgument);
    EXPECT_EQ(b.e->SetPreAnalysisResult(nullptr, count, storedGrid.data(), 7, storedLock, downbeat, bar),
              kErrInvalidArgument);
    EXPECT_EQ(b.e->SetPreAnalysisResult(storedOnsets.data(), count, nullptr, 7, storedLock, downbeat, bar),
              kErrInvalidArgument);
    std::vector<stBeatInfoEntry> unordered = storedOnsets;
    // Onsets must be in order of position. Swapping two neighbours is enough for the whole state
    // to be refused.
    std::swap(unordered[3], unordered[4]);
    EXPECT_EQ(b.e->SetPreAnalysisResult(unordered.data(), count, storedGrid.data(), 7, storedLock, downbeat, bar),
              kErrInvalidArgument);
    // None of the refused calls may leave the engine half filled, so tracking is still not
    // possible.
    EXPECT_EQ(b.e->TrackBeats(0, false, false, 0.0f), kErrNotReady);  // still not ready

    ASSERT_EQ(b.e->SetPreAnalysisResult(storedOnsets.data(), count, storedGrid.data(), 7, storedLock, downbeat, bar),
              kOk);
    ASSERT_EQ(b.e->SetInitialBpmEstimate(bpm), kOk);
    ASSERT_EQ(b.e->TrackBeats(0, false, false, 0.0f), kOk);
    for (int32_t mode : {0, 1}) {
        // The second engine has never heard the audio. Equal bytes show that the stored state plus
        // the tempo estimate is all that tracking depends on.
        EXPECT_TRUE(SameBeats(a.Beats(mode), b.Beats(mode))) << "mode " << mode;
        EXPECT_EQ(a.e->GetBeatsPerBar(mode), b.e->GetBeatsPerBar(mode));
        EXPECT_EQ(a.e->GetFirstDownbeat(0, mode), b.e->GetFirstDownbeat(0, mode));
        EXPECT_EQ(a.e->GetOverallTempo(mode), b.e->GetOverallTempo(mode));
    }
    // The state handed out again is the state taken in.
    stBeatInfoEntry* onsets2 = nullptr;
    stBeatGrid* grid2 = nullptr;
    int32_t count2 = 0, gridCount2 = 0, downbeat2 = 0, bar2 = 0;
    float lock2 = 0.0f;
    ASSERT_EQ(b.e->GetPreAnalysisResult(&onsets2, &count2, &grid2, &gridCount2, &lock2, &downbeat2, &bar2), kOk);
    ASSERT_EQ(count2, count);
    EXPECT_EQ(std::memcmp(onsets2, storedOnsets.data(), storedOnsets.size() * sizeof(stBeatInfoEntry)), 0);
    EXPECT_EQ(downbeat2, downbeat);
    EXPECT_EQ(bar2, bar);
}

TEST(Atempo, NoTrackedBeatsMeansNoConstantTempoGrid) {
    // A stored state whose grid is all zeros tracks no beat; the constant-
    // tempo grid is then skipped (no division by a zero tempo or period).
    std::vector<stBeatInfoEntry> onsets;
    // Forty onsets half a second apart at 44100 Hz, from sample 1000 to 1000 + 39 * 22050 =
    // 860950. There is plenty of material, so the empty result below comes from the grid and not
    // from a lack of onsets.
    for (int i = 0; i < 40; ++i) onsets.push_back({1000 + i * 22050, 0.8f, 0.0f, 0.0f});
    const std::vector<stBeatGrid> grid(7, stBeatGrid{});
    Engine en(44100, 2);
    ASSERT_EQ(en.e->SetPreAnalysisResult(onsets.data(), 40, grid.data(), 7, 1.0f, 0, 88200), kOk);
    ASSERT_EQ(en.e->SetInitialBpmEstimate(0.0f), kOk);
    ASSERT_EQ(en.e->TrackBeats(0, false, false, 0.0f), kOk);
    for (int32_t mode : {0, 1}) {
        EXPECT_EQ(en.e->GetNumBeats(mode), 0);
        EXPECT_EQ(en.e->GetOverallTempo(mode), 0.0f);
        // Tracking ran and found nothing, so bar length and first downbeat are 0. That differs
        // from the -1 that version 1 gives before any tracking.
        EXPECT_EQ(en.e->GetBeatsPerBar(mode), 0);
        EXPECT_EQ(en.e->GetFirstDownbeat(0, mode), 0);
    }
}

// ------------------------------------------------------------ version 0

TEST(AtempoVersion0, TracksAClickTrackAndAlwaysAnswersEightBeatsPerBar) {
    const int32_t fs = 44100;
    ClickOptions o;
    o.startSeconds = 0.4;
    const Rhythm r = ClickTrack(120.0, 4, 30.0, fs, o);
    Engine en(fs, 1, 0);
    ASSERT_EQ(en.rc, kOk);
    en.Feed(r.samples, 4096);
    EXPECT_EQ(en.e->HasPreAnalysisEstimate(), 1);  // 24 s buffered from the first onset
    // Version 0 can estimate the tempo while the song is still streaming, from the audio it has
    // buffered. This has to be asked before FinishPreAnalysis, which gives the buffer up.
    const float loopTempo = en.e->EstimateInitialBpm();
    EXPECT_NEAR(loopTempo, 120.0f, 2.0f);
    ASSERT_EQ(en.e->FinishPreAnalysis(true), kOk);
    // The buffer is gone; the estimate stands.
    EXPECT_EQ(en.e->HasPreAnalysisEstimate(), 0);
    EXPECT_EQ(en.e->EstimateInitialBpm(), en.e->GetInitialBpmEstimate());
    EXPECT_NEAR(en.e->GetInitialBpmEstimate(), 120.0f, 2.4f);
    ASSERT_EQ(en.e->TrackBeats(0, false, false, 0.0f), kOk);
    EXPECT_NEAR(en.e->GetOverallTempo(0), 120.0f, 2.4f);
    EXPECT_EQ(en.e->GetBeatsPerBar(0), 8);
    const auto tatums = en.Beats(0);
    ASSERT_GT(tatums.size(), 16u);
    std::vector<int64_t> eighths, detected;
    for (int64_t b : r.beats) {
        eighths.push_back(b);
        // At 120 BPM a beat lasts half a second, so fs / 4 is half a beat, 11025 samples. The
        // detected positions are half beats as well, and comparing them with beats alone would
        // halve the precision.
        eighths.push_back(b + fs / 4);
    }
    for (const auto& t : tatums) detected.push_back(t.position);
    EXPECT_GE(FMeasure(eighths, detected, fs * 70 / 1000), 0.9);
    const int32_t first = en.e->GetFirstDownbeat(8, 0);
    // With eight half beats to the bar, the first downbeat has to fall within the first eight
    // positions.
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 8);
    int32_t downbeat = -1, bar = -1;
    stBeatInfoEntry* onsets = nullptr;
    stBeatGrid* grid = nullptr;
    int32_t count = 0, gridCount = 0;
    float lock = 0.0f;
    ASSERT_EQ(en.e->GetPreAnalysisResult(&onsets, &count, &grid, &gridCount, &lock, &downbeat, &bar), kOk);
    // Version 0 finds no downbeat or bar length in its pre-analysis and reports 0 for both. The
    // variables start at -1, so the zeros must have been written by the call.
    EXPECT_EQ(downbeat, 0);
    EXPECT_EQ(bar, 0);
    EXPECT_EQ(gridCount, 7);
}

TEST(AtempoVersion0, ShortSongsHaveNoLoopEstimateAndLargeBlocksAreSplit) {
    const int32_t fs = 22050;
    Engine shortSong(fs, 1, 0);
    const Rhythm tiny = ClickTrack(120.0, 4, 0.15, fs);
    shortSong.Feed(tiny.samples, 4096);
    // Zero stands for "no estimate"; a song too short to analyse is not an error.
    EXPECT_EQ(shortSong.e->EstimateInitialBpm(), 0.0f);

    // 60 s in one call: more than the 24-s buffer holds.
    ClickOptions o;
    o.startSeconds = 0.3;
    const Rhythm r = ClickTrack(100.0, 4, 60.0, fs, o);
    Engine whole(fs, 1, 0), blocks(fs, 1, 0);
    // One call with 60 s at 22050 Hz brings about 1.3 million samples, while 24 s are 529200. The
    // engine has to split the call itself.
    whole.Feed(r.samples, r.samples.size());
    blocks.Feed(r.samples, 2048);
    EXPECT_EQ(whole.e->HasPreAnalysisEstimate(), 1);
    EXPECT_NEAR(whole.e->EstimateInitialBpm(), 100.0f, 2.0f);
    // The two estimates must be exactly equal, so the internal split may not lose, repeat or shift
    // samples compared with feeding small blocks.
    EXPECT_EQ(whole.e->EstimateInitialBpm(), blocks.e->EstimateInitialBpm());
}
