// The key engine's parts one by one: pre-processing, the moving average, the
// resonator bank and tuning tracker, the spectrum profiles, the recognition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "TestSignals.h"
#include "engines/key/KeyAnalysis.h"
#include "engines/key/KeyPreProcess.h"
#include "engines/key/KeyRecognition.h"

using namespace orvo::test;
using namespace ostKeyScan;

namespace {

struct VectorSink : CSampleSink {
    std::vector<float> samples;
    void Append(const float* x, int32_t n) override { samples.insert(samples.end(), x, x + n); }
};

struct PreDeleter {
    void operator()(CKeyPreProcess* p) const { CKeyPreProcess::Destroy(&p); }
};
using Pre = std::unique_ptr<CKeyPreProcess, PreDeleter>;
Pre MakePre(int rate, int channels) {
    CKeyPreProcess* p = nullptr;
    EXPECT_EQ(CKeyPreProcess::Create(&p, rate, 8192, channels, 16384), 0);
    return Pre(p);
}

struct AnalysisDeleter {
    void operator()(CKeyAnalysisIf* p) const { CKeyAnalysisV2::Destroy(&p); }
};
using Analysis = std::unique_ptr<CKeyAnalysisIf, AnalysisDeleter>;
Analysis MakeAnalysis(float tuning = 440.0f) {
    CKeyAnalysisIf* p = nullptr;
    EXPECT_EQ(CKeyAnalysisV2::Create(&p, 8192, 4096, 4, tuning), 0);
    return Analysis(p);
}

struct RecognitionDeleter {
    void operator()(CKeyRecognition* p) const { CKeyRecognition::Destroy(&p); }
};
using Recognition = std::unique_ptr<CKeyRecognition, RecognitionDeleter>;
Recognition MakeRecognition() {
    CKeyRecognition* p = nullptr;
    EXPECT_EQ(CKeyRecognition::Create(&p), 0);
    return Recognition(p);
}

float Sum(const float* x, int n) { return std::accumulate(x, x + n, 0.0f); }

// A profile with weight on the given pitch classes (0 = A).
std::vector<float> Profile(std::initializer_list<int> classes) {
    std::vector<float> p(12, 0.0f);
    for (int c : classes) p[static_cast<size_t>(c)] = 1.0f;
    return p;
}

// 8192 Hz blocks of 4096 samples from a signal.
const float* BlockAt(const Samples& x, int i) { return x.data() + static_cast<size_t>(i) * 4096; }

}  // namespace

// ---------------------------------------------------------------- pre-processing

TEST(KeyPreProcess, CreateAndDestroyCodes) {
    CKeyPreProcess* p = reinterpret_cast<CKeyPreProcess*>(&p);
    EXPECT_EQ(CKeyPreProcess::Create(&p, 44100, 8192, 0, 16384), 1000001);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CKeyPreProcess::Create(&p, 8000, 8192, 1, 16384), 1000001);  // cannot raise the rate in place
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CKeyPreProcess::Create(&p, 44100, 8192, 2, 16384), 0);
    EXPECT_EQ(CKeyPreProcess::Destroy(&p), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CKeyPreProcess::Destroy(&p), 5000003);
}

// Equal stereo channels give exactly twice the mono output; the first buffer
// and the sink both receive the converted samples.
TEST(KeyPreProcess, StereoSumsAndWritesInPlace) {
    const Samples x = sine(440.0, 0.3, 44100, 88200);
    Pre mono = MakePre(44100, 1), stereo = MakePre(44100, 2);
    VectorSink monoSink, stereoSink;
    std::vector<float> front;
    for (size_t pos = 0; pos < x.size(); pos += 5000) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(5000, x.size() - pos));
        std::vector<float> a(x.begin() + static_cast<long>(pos), x.begin() + static_cast<long>(pos) + n), b = a, c = a;
        float* m[1] = {a.data()};
        float* s[2] = {b.data(), c.data()};
        int32_t nm = n, ns = n;
        ASSERT_EQ(mono->Process(m, &nm, &monoSink), 0);
        ASSERT_EQ(stereo->Process(s, &ns, &stereoSink), 0);
        EXPECT_EQ(nm, ns);
        front.insert(front.end(), b.begin(), b.begin() + ns);
    }
    ASSERT_EQ(monoSink.samples.size(), stereoSink.samples.size());
    EXPECT_EQ(front, stereoSink.samples);
    for (size_t i = 0; i < monoSink.samples.size(); ++i) ASSERT_EQ(stereoSink.samples[i], 2.0f * monoSink.samples[i]);
    // 2 s at 44.1 kHz -> about 2 s at 8192 Hz, less the converter's delay.
    EXPECT_NEAR(static_cast<double>(monoSink.samples.size()), 16384.0, 100.0);
    const Samples tail(monoSink.samples.begin() + 4096, monoSink.samples.end() - 512);
    EXPECT_NEAR(peakFrequency(tail, 8192), 440.0, 0.5);
    EXPECT_NEAR(rms(tail), 0.3 / std::sqrt(2.0), 0.01);
}

// The interleaved form mixes frame sums to the front and then converts the
// same stream as the separate form.
TEST(KeyPreProcess, InterleavedMatchesSeparate) {
    const Samples l = sine(300.0, 0.2, 22050, 15435), r = sine(523.0, 0.1, 22050, 15435);
    Pre sep = MakePre(22050, 2), inter = MakePre(22050, 2);
    VectorSink a, b;
    std::vector<float> left(l), right(r), mixed(2 * l.size());
    for (size_t i = 0; i < l.size(); ++i) {
        mixed[2 * i] = l[i];
        mixed[2 * i + 1] = r[i];
    }
    float* ch[2] = {left.data(), right.data()};
    int32_t n1 = static_cast<int32_t>(l.size()), n2 = n1;
    ASSERT_EQ(sep->Process(ch, &n1, &a), 0);
    ASSERT_EQ(inter->Process(mixed.data(), &n2, &b), 0);
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_EQ(n1, n2);
}

// At 8192 Hz the ratio is 1: after the converter's first delay every call
// returns exactly its input count. A constant decays under the high-pass.
TEST(KeyPreProcess, UnitRatioAndHighPass) {
    Pre p = MakePre(8192, 1);
    VectorSink sink;
    int32_t total = 0;
    for (int call = 0; call < 4; ++call) {
        std::vector<float> dc(3000, 0.5f);
        float* ch[1] = {dc.data()};
        int32_t n = 3000;
        ASSERT_EQ(p->Process(ch, &n, &sink), 0);
        if (call == 0)
            EXPECT_LT(n, 3000);
        else
            EXPECT_EQ(n, 3000);
        total += n;
    }
    EXPECT_GT(total, 12000 - 64);
    for (size_t i = 8192; i < sink.samples.size(); ++i) ASSERT_LT(std::fabs(sink.samples[i]), 1e-3f) << i;
    // 50 Hz is cut much more than 200 Hz.
    Pre q = MakePre(8192, 1);
    VectorSink low, high;
    Samples s50 = sine(50.0, 0.5, 8192, 16384), s200 = sine(200.0, 0.5, 8192, 16384);
    float* c50[1] = {s50.data()};
    int32_t n50 = static_cast<int32_t>(s50.size());
    ASSERT_EQ(q->Process(c50, &n50, &low), 0);
    Pre q2 = MakePre(8192, 1);
    float* c200[1] = {s200.data()};
    int32_t n200 = static_cast<int32_t>(s200.size());
    ASSERT_EQ(q2->Process(c200, &n200, &high), 0);
    const double g50 = rms(low.samples, 8192) / (0.5 / std::sqrt(2.0));
    const double g200 = rms(high.samples, 8192) / (0.5 / std::sqrt(2.0));
    EXPECT_NEAR(20 * std::log10(g50), -7.4, 1.0);  // Butterworth at 75 Hz: |H(50)| = 1/sqrt(1 + (75/50)^4)
    EXPECT_NEAR(g200, 1.0, 0.05);
}

// ---------------------------------------------------------------- moving average

TEST(KeyMovingAverage, WeightsAndMeans) {
    CMovingAverage* tri = nullptr;
    ASSERT_EQ(CMovingAverage::Create(&tri, 20, 2, CMovingAverage::kTriangular), 0);
    for (int i = 0; i < 10; ++i) {
        EXPECT_FLOAT_EQ(tri->Weights()[i], 2.0f * i / 180.0f) << i;
        EXPECT_EQ(tri->Weights()[19 - i], tri->Weights()[i]);
    }
    CMovingAverage::Destroy(&tri);

    CMovingAverage* rect = nullptr;
    ASSERT_EQ(CMovingAverage::Create(&rect, 3, 1, CMovingAverage::kRectangular), 0);
    float out = 0;
    for (float v : {3.0f, 6.0f, 9.0f, 12.0f}) rect->Push(&v);
    rect->GetWindowedAverage(&out);
    EXPECT_FLOAT_EQ(out, 9.0f);  // the last three
    rect->GetRunningMean(&out);
    EXPECT_FLOAT_EQ(out, 7.5f);  // all four
    EXPECT_EQ(rect->Count(), 4);
    CMovingAverage::Destroy(&rect);

    CMovingAverage* bad = reinterpret_cast<CMovingAverage*>(&bad);
    EXPECT_EQ(CMovingAverage::Create(&bad, 0, 1, 0), 5000003);
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(CMovingAverage::Create(&bad, 4, 1, 7), 5000003);
    EXPECT_EQ(CMovingAverage::Destroy(&bad), 5000003);
}

// ---------------------------------------------------------------- analysis

TEST(KeyAnalysis, CreateCodes) {
    CKeyAnalysisIf* a = reinterpret_cast<CKeyAnalysisIf*>(&a);
    // 110 x 2^5 = 3520 > 8192 / 2 is fine; 2^6 is not.
    EXPECT_EQ(CKeyAnalysisV2::Create(&a, 8192, 4096, 6, 440.0f), 5000003);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(CKeyAnalysisV2::Create(&a, 8192, 4096, 4, 440.0f), 0);
    EXPECT_EQ(a->SubBlockLength(), 256);
    EXPECT_FLOAT_EQ(a->TuningStep(), 2e-6f);
    EXPECT_EQ(a->LastDirection(), 0.0f);
    EXPECT_EQ(CKeyAnalysisV2::Destroy(&a), 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(CKeyAnalysisV2::Destroy(&a), 5000003);
}

TEST(KeyAnalysis, SemitonePositions) {
    for (float tuning : {440.0f, 415.0f}) {
        Analysis a = MakeAnalysis(tuning);
        const float* p = static_cast<CKeyAnalysisV2*>(a.get())->SemitonePositions();
        EXPECT_FLOAT_EQ(p[0], tuning / 4.0f);  // A2 at 1 Hz per bin
        // Repeated float multiplication by 2^(1/12): a few parts in a million.
        EXPECT_NEAR(p[47], tuning / 4.0 * std::pow(2.0, 47.0 / 12.0), 5e-6 * p[47]);
    }
}

// Every resonator driven by a unit sine at its own frequency settles at an
// amplitude of 1.
TEST(KeyAnalysis, ResonatorsHaveUnitGainAtTheirFrequency) {
    for (int j : {0, 1, 2, 37, 69, 70, 71}) {
        const int group = j / 3;
        const double f0 = 220.0 * std::pow(2.0, group / 12.0);
        const double b = 1.6 * std::pow(2.0, group / 12.0);
        const double f = f0 + (j % 3 - 1) * b;
        ostrel::CResonantFilter r(8192);
        r.SetPending(static_cast<float>(f), static_cast<float>(std::exp(-M_PI * b / 8192.0)));
        r.AdoptPending();
        const Samples x = sine(f, 1.0, 8192, 49152);
        float peak = 0.0f;
        for (size_t i = 0; i < x.size(); ++i) {
            const float y = r.ProcessSample(x[i]);
            if (i > x.size() - 8192) peak = std::max(peak, std::fabs(y));
        }
        EXPECT_NEAR(peak, 1.0f, 0.01f) << j;
    }
}

// Block profiles: silence gives zeros, the output is the 15-block mean, the
// song profile the mean of all blocks rescaled to sum 1.
TEST(KeyAnalysis, BlockProfilesAndSongProfile) {
    Analysis a = MakeAnalysis();
    auto* v2 = static_cast<CKeyAnalysisV2*>(a.get());
    const Samples tone = Chord({57, 61, 64, 69}, 2.0, 8192, 440.0, 0.5, 3);  // A major
    float out[12], first[12], song[12];

    EXPECT_NEAR(a->ProcessBlock(BlockAt(tone, 0), 4096, out), 440.0f, 0.01f);
    std::memcpy(first, v2->LastBlockProfile(), sizeof(first));
    EXPECT_NEAR(Sum(first, 12), 1.0f, 1e-5f);
    for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(out[i], first[i] / 15.0f);
    // A, C# and E carry nearly everything.
    EXPECT_GT(first[0] + first[4] + first[7], 0.8f);  // the rest: upper partials (G#, B)
    EXPECT_EQ(std::max_element(first, first + 12) - first, 0);

    std::vector<std::vector<float>> blocks = {std::vector<float>(first, first + 12)};
    for (int i = 1; i < 3; ++i) {
        a->ProcessBlock(BlockAt(tone, i), 4096, out);
        blocks.emplace_back(v2->LastBlockProfile(), v2->LastBlockProfile() + 12);
    }
    const std::vector<float> silence(4096, 0.0f);
    a->ProcessBlock(silence.data(), 4096, out);  // the previous half still sounds: not silent
    EXPECT_GT(Sum(v2->LastBlockProfile(), 12), 0.5f);
    blocks.emplace_back(v2->LastBlockProfile(), v2->LastBlockProfile() + 12);
    a->ProcessBlock(silence.data(), 4096, out);  // both halves silent
    for (int i = 0; i < 12; ++i) EXPECT_EQ(v2->LastBlockProfile()[i], 0.0f);
    blocks.emplace_back(12, 0.0f);

    EXPECT_EQ(a->GetSongProfile(song), 0);
    std::vector<float> mean(12, 0.0f);
    for (const auto& b : blocks)
        for (int i = 0; i < 12; ++i) mean[i] += b[i] / static_cast<float>(blocks.size());
    const float s = std::accumulate(mean.begin(), mean.end(), 0.0f);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(song[i], mean[i] / s, 1e-5f) << i;
    // Only silence so far: a zero song profile.
    Analysis quiet = MakeAnalysis();
    quiet->ProcessBlock(silence.data(), 4096, out);
    quiet->GetSongProfile(song);
    for (float x : song) EXPECT_EQ(x, 0.0f);
}

// The upper profile leaves out the lowest octave (A2-G#3): a low C3 with an
// A4 above counts C and A in the song profile, A alone in the upper one.
TEST(KeyAnalysis, SongUpperProfileLeavesOutTheLowestOctave) {
    Analysis a = MakeAnalysis();
    const Samples x = Chord({48, 69}, 2.0, 8192, 440.0, 0.5, 1);
    float out[12], song[12], upper[12];
    a->GetSongUpperProfile(upper);  // nothing yet: zeros
    for (float v : upper) EXPECT_EQ(v, 0.0f);
    for (int b = 0; b < 3; ++b) a->ProcessBlock(BlockAt(x, b), 4096, out);
    a->GetSongProfile(song);
    a->GetSongUpperProfile(upper);
    EXPECT_GT(song[3], 0.3f);  // C
    EXPECT_GT(song[0], 0.3f);  // A
    EXPECT_LT(upper[3], 0.05f);
    EXPECT_GT(upper[0], 0.9f);
    EXPECT_NEAR(Sum(upper, 12), 1.0f, 1e-5f);
}

// A pure tone at a semitone of the tuned scale leaves the tracker where it is;
// a sharp recording pulls it up, never faster than 0.0256 % per 256 samples,
// the step first halving, then growing by 10 % while the direction holds.
TEST(KeyAnalysis, TuningTracker) {
    // Tones on the tuned scale from A3 to G#5 leave the estimate within half
    // a cent (the onset's transient and, at the bank's top, the missing
    // neighbour above nudge it a little).
    for (int note : {57, 61, 69, 76, 80}) {
        Analysis a = MakeAnalysis();
        const Samples x = sine(NoteFrequency(note), 0.5, 8192, 32768);
        float out[12];
        for (int b = 0; b < 8; ++b) a->ProcessBlock(BlockAt(x, b), 4096, out);
        EXPECT_NEAR(a->Tuning(), 440.0f, 0.1f) << note;
    }
    {
        const double truth = 440.0 * std::pow(2.0, 20.0 / 1200.0);
        Analysis a = MakeAnalysis();
        const Samples x = Chord({57, 61, 64, 69, 73}, 20.0, 8192, truth, 0.5, 3);
        float out[12];
        float previous = a->Tuning();
        ASSERT_EQ(a->SubBlockLength(), 256);
        a->ProcessBlock(BlockAt(x, 0), 4096, out);
        EXPECT_GT(a->Tuning(), previous);
        EXPECT_EQ(a->LastDirection(), 1.0f);
        // The step first halves (no direction yet), then grows by 10 % a
        // sub-block: at most 1e-6 x 1.1^15 after the first block.
        EXPECT_LE(a->TuningStep(), 1e-6f * std::pow(1.1f, 16.0f) * 1.0001f);
        previous = a->Tuning();
        for (int b = 1; b < 40; ++b) {
            a->ProcessBlock(BlockAt(x, b), 4096, out);
            EXPECT_LE(a->Tuning() / previous, std::pow(1.000256, 16) + 1e-6) << b;
            EXPECT_GE(a->Tuning() / previous, std::pow(1.0 - 0.000256, 16) - 1e-6) << b;
            previous = a->Tuning();
        }
        EXPECT_NEAR(a->Tuning(), truth, 0.5);
    }
}

// The estimate stays inside its range, so every semitone window lies inside
// the spectrum, however far the material pulls.
TEST(KeyAnalysis, TuningIsBounded) {
    struct Case {
        float start, material, bound;
    };
        // Material 20 to 25 cents beyond the bound, within a quarter-tone of the start.
    for (const Case& c : {Case{875.0f, 890.0f, 880.0f}, Case{222.0f, 217.0f, 220.0f}}) {
        Analysis a = MakeAnalysis(c.start);
        const Samples x = Chord({57, 61, 64, 69}, 10.0, 8192, c.material, 0.5, 3);
        float out[12];
        for (int b = 0; b < 19; ++b) {
            a->ProcessBlock(BlockAt(x, b), 4096, out);
            ASSERT_GE(a->Tuning(), CKeyAnalysisIf::kMinTuning);
            ASSERT_LE(a->Tuning(), CKeyAnalysisIf::kMaxTuning);
        }
        EXPECT_EQ(a->Tuning(), c.bound);
        // Still an A major profile at the bound.
        const float* p = static_cast<CKeyAnalysisV2*>(a.get())->LastBlockProfile();
        EXPECT_NEAR(Sum(p, 12), 1.0f, 1e-5f);
    }
}

// ---------------------------------------------------------------- recognition

TEST(KeyRecognition, HarmonicSpreadingAndNormalisation) {
    Recognition r = MakeRecognition();
    std::vector<float> p = Profile({0, 4, 7});
    r->Update(p.data(), 0);
    // Set 0 major: table 1 0 1 0 1 1 0 1 0 1 0 1 (sum 7); spread by weights
    // 1.75, 0.2 and 0.5 at distances 0, 4 and 7: entry 0 = 1 + 1.75 + 0.5, the
    // sum 7 x 3.45.
    EXPECT_NEAR(r->KeyProfile(0, 0)[0], 3.25f / 24.15f, 1e-6f);
    for (int s = 0; s < 4; ++s)
        for (int m = 0; m < 2; ++m) EXPECT_NEAR(Sum(r->KeyProfile(s, m), 12), 1.0f, 1e-5f);
}

// A profile on A, C# and E: A major first in sets 1 and 2 and by the vote.
TEST(KeyRecognition, ATriadIsAMajor) {
    Recognition r = MakeRecognition();
    std::vector<float> p = Profile({0, 4, 7});
    ASSERT_EQ(r->Update(p.data(), 0), 0);
    EXPECT_NEAR(Sum(p.data(), 12), 1.0f, 1e-6f);  // normalised in place
    for (int s : {1, 2}) {
        const float* sc = r->CurrentScores(s);
        EXPECT_EQ(std::max_element(sc, sc + 24) - sc, 0) << s;
        EXPECT_NEAR(Sum(sc, 24), 1.0f, 1e-5f);
    }
    int32_t index[8];
    float conf[8], keyScores[24];
    std::fill(index, index + 8, -1);
    std::fill(conf, conf + 8, 0.0f);
    ASSERT_EQ(r->Rank(index, conf, keyScores), 0);
    EXPECT_EQ(index[0], 0);
    EXPECT_GT(conf[0], 0.0f);
    EXPECT_LE(conf[0], 1.0f);
    EXPECT_NEAR(Sum(keyScores, 24), 1.0f, 1e-5f);
    EXPECT_EQ(std::max_element(keyScores, keyScores + 24) - keyScores, 0);
}

// Votes 2-2 go to the lower key index whichever way round: the block average
// holds one key (candidates 5, 6), the current scores the other (1, 2).
TEST(KeyRecognition, TiedVotesGoToTheLowerIndex) {
    struct Case {
        std::initializer_list<int> averaged, current;
        int expected;
    };
    const Case cases[] = {
        {{3, 7, 10}, {0, 3, 7}, 3},   // C major (3) vs a minor (12)
        {{0, 3, 7}, {3, 7, 10}, 3},
        {{0, 4, 7}, {6, 9, 1}, 0},    // A major (0) vs d# minor (18)
        {{6, 9, 1}, {0, 4, 7}, 0},
    };
    for (const Case& c : cases) {
        Recognition r = MakeRecognition();
        std::vector<float> a = Profile(c.averaged), b = Profile(c.current);
        r->Update(a.data(), 0);
        r->Update(b.data(), 1);
        int32_t index[8];
        float conf[8];
        std::fill(index, index + 8, -1);
        ASSERT_EQ(r->Rank(index, conf, nullptr), 0);
        EXPECT_EQ(index[1], index[2]);
        EXPECT_EQ(index[5], index[6]);
        EXPECT_NE(index[1], index[5]);
        EXPECT_EQ(index[0], c.expected);
        EXPECT_EQ(index[0], std::min(index[1], index[5]));
    }
}

TEST(KeyRecognition, NothingBeforeTheFirstBlockAndNoKeyForSilence) {
    Recognition r = MakeRecognition();
    int32_t index[8];
    float conf[8], keyScores[24];
    std::fill(index, index + 8, 99);
    std::fill(conf, conf + 8, 9.0f);
    std::fill(keyScores, keyScores + 24, 9.0f);
    std::vector<float> song = Profile({0, 4, 7});
    r->Update(song.data(), 1);  // a final update alone does not set up
    EXPECT_EQ(r->Rank(index, conf, keyScores), 5000002);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(index[i], 99);
    for (float v : keyScores) EXPECT_EQ(v, 9.0f);

    std::vector<float> zero(12, 0.0f);
    for (int b = 0; b < 30; ++b) r->Update(zero.data(), 0);
    for (int s = 0; s < 4; ++s)
        for (int k = 0; k < 24; ++k) EXPECT_EQ(r->CurrentScores(s)[k], 0.0f);
    ASSERT_EQ(r->Rank(index, conf, keyScores), 0);
    EXPECT_EQ(index[0], -1);
    EXPECT_EQ(conf[0], 0.0f);
    for (float v : keyScores) EXPECT_EQ(v, 0.0f);

    // Sound after the silence decides again.
    std::vector<float> p = Profile({3, 7, 10});
    r->Update(p.data(), 0);
    ASSERT_EQ(r->Rank(index, conf, nullptr), 0);
    EXPECT_EQ(index[0], 3);
}
