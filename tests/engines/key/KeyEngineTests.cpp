// The key engine end to end: create/destroy codes, result records, keys of
// generated cadences in all 24 keys, tuning of detuned material, silence,
// and independence of the caller's block sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "KeyTestSignals.h"
#include "TestSignals.h"
#include "engines/key/KeyDetect.h"
#include "engines/key/KeyScan.h"

using namespace orvo::test;

namespace {

struct EngineDeleter {
    void operator()(CKeyScan_If* p) const { CKeyScan_If::DestroyInstance(&p); }
};
using Engine = std::unique_ptr<CKeyScan_If, EngineDeleter>;

Engine Make(int sampleRate, int channels, float tuning = 0.0f) {
    CKeyScan_If* p = nullptr;
    EXPECT_EQ(CKeyScan_If::CreateInstance(&p, sampleRate, channels, tuning), 0);
    return Engine(p);
}

// Feeds a mono signal as `channels` equal separate channels in blocks whose
// sizes cycle through `blocks`.
void Feed(CKeyScan_If* engine, const Samples& x, const std::vector<int>& blocks, int channels = 1) {
    std::vector<std::vector<float>> bufs(static_cast<size_t>(channels));
    std::vector<float*> ptrs(static_cast<size_t>(channels));
    size_t pos = 0;
    for (size_t b = 0; pos < x.size(); ++b) {
        const size_t n = std::min(x.size() - pos, static_cast<size_t>(blocks[b % blocks.size()]));
        for (int c = 0; c < channels; ++c) {
            bufs[c].assign(x.begin() + static_cast<long>(pos), x.begin() + static_cast<long>(pos + n));
            ptrs[c] = bufs[c].data();
        }
        ASSERT_EQ(engine->Process(ptrs.data(), static_cast<int32_t>(n)), 0);
        pos += n;
    }
}

stKeyResult Finish(CKeyScan_If* engine, float* profile = nullptr, float* scores = nullptr) {
    stKeyResult r;
    std::memset(&r, 0, sizeof(r));
    EXPECT_EQ(engine->FinishAndGetKey(&r, profile, scores), 0);
    return r;
}

void ExpectNoKey(const stKeyResult& r, float tuning) {
    EXPECT_STREQ(r.name, "-");
    EXPECT_EQ(r.keyIndex, -1);
    EXPECT_EQ(r.score, 0.0f);
    EXPECT_EQ(r.tuningFrequency, tuning);
}

}  // namespace

TEST(KeyEngine, CreateCodes) {
    CKeyScan_If* p = reinterpret_cast<CKeyScan_If*>(&p);  // not null: must be nulled first
    EXPECT_EQ(CKeyScan_If::CreateInstance(&p, 8191, 2, 0.0f), 5000004);
    EXPECT_EQ(p, nullptr);
    p = reinterpret_cast<CKeyScan_If*>(&p);
    EXPECT_EQ(CKeyScan_If::CreateInstance(&p, 44100, 0, 0.0f), 5000003);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CKeyScan_If::CreateInstance(&p, 44100, -3, 0.0f), 5000003);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CKeyScan_If::CreateInstance(nullptr, 44100, 2, 0.0f), 5000003);
    // A rate too low wins over a bad channel count.
    EXPECT_EQ(CKeyScan_If::CreateInstance(&p, 100, 0, 0.0f), 5000004);

    ASSERT_EQ(CKeyScan_If::CreateInstance(&p, 8192, 1, 0.0f), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(CKeyScan_If::DestroyInstance(&p), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CKeyScan_If::DestroyInstance(&p), 5000003);
    EXPECT_EQ(CKeyScan_If::DestroyInstance(nullptr), 5000003);
}

TEST(KeyEngine, VersionAndBuildDate) {
    EXPECT_EQ(CKeyScan_If::GetVersion(0), 2);
    EXPECT_EQ(CKeyScan_If::GetVersion(1), 0);
    EXPECT_EQ(CKeyScan_If::GetVersion(2), 3);
    EXPECT_EQ(CKeyScan_If::GetVersion(3), 117);
    EXPECT_EQ(CKeyScan_If::GetVersion(4), 2);
    EXPECT_EQ(CKeyScan_If::GetVersion(-1), 2);
    EXPECT_STREQ(CKeyScan_If::GetBuildDate(), "Nov 28 2012");
}

TEST(KeyEngine, KeyNames) {
    const char* expected[24] = {"A  Maj", "A# Maj", "B  Maj", "C  Maj", "C# Maj", "D  Maj", "D# Maj", "E  Maj",
                                "F  Maj", "F# Maj", "G  Maj", "G# Maj", "a  min", "a# min", "b  min", "c  min",
                                "c# min", "d  min", "d# min", "e  min", "f  min", "f# min", "g  min", "g# min"};
    for (int i = 0; i < 24; ++i) {
        EXPECT_STREQ(ostKeyScan::CKeyDetect::KeyName(i), expected[i]) << i;
        EXPECT_EQ(std::strlen(expected[i]), 6u);
    }
    EXPECT_STREQ(ostKeyScan::CKeyDetect::KeyName(-1), "-");
}

TEST(KeyEngine, ProcessArgumentCodes) {
    Engine e = Make(44100, 2);
    std::vector<float> a(16385, 0.1f), b(16385, 0.1f);
    float* ch[2] = {a.data(), b.data()};
    float* oneNull[2] = {a.data(), nullptr};
    EXPECT_EQ(e->Process(static_cast<float**>(nullptr), 100), 5000003);
    EXPECT_EQ(e->Process(static_cast<float*>(nullptr), 100), 5000003);
    EXPECT_EQ(e->Process(oneNull, 100), 5000003);
    EXPECT_EQ(e->Process(ch, 0), 5000003);
    EXPECT_EQ(e->Process(ch, -1), 5000003);
    EXPECT_EQ(e->Process(ch, 16385), 5000003);
    EXPECT_EQ(e->Process(a.data(), 16385), 5000003);
    // Rejected calls leave the caller's buffer alone.
    EXPECT_EQ(a[0], 0.1f);
    EXPECT_EQ(e->Process(ch, 1), 0);
    EXPECT_EQ(e->Process(ch, 16384), 0);
    std::vector<float> inter(2 * 16384, 0.1f);
    EXPECT_EQ(e->Process(inter.data(), 16384), 0);
    EXPECT_EQ(e->GetKey(nullptr), 5000003);
    EXPECT_EQ(e->FinishAndGetKey(nullptr, nullptr, nullptr), 5000003);
}

TEST(KeyEngine, FreshAndShortSongsReportNothingAnalysed) {
    Engine e = Make(44100, 1);
    stKeyResult r;
    std::memset(&r, 0, sizeof(r));
    EXPECT_EQ(e->GetKey(&r), 0);
    ExpectNoKey(r, 0.0f);
    ExpectNoKey(Finish(e.get()), 0.0f);

    // Just under half a second: no block of 4096 converted samples yet.
    Feed(e.get(), KeyCadence(3, 0.45, 44100), {8192});
    float profile[12], scores[24];
    std::fill(profile, profile + 12, 7.0f);
    std::fill(scores, scores + 24, 7.0f);
    ExpectNoKey(Finish(e.get(), profile, scores), 0.0f);
    for (float v : profile) EXPECT_EQ(v, 7.0f);  // untouched
    for (float v : scores) EXPECT_EQ(v, 7.0f);
    EXPECT_EQ(static_cast<ostKeyScan::CKeyDetect*>(e.get())->BlocksAnalysed(), 0);
}

TEST(KeyEngine, SilenceReportsNoKey) {
    for (float tuning : {0.0f, 415.0f}) {
        Engine e = Make(22050, 2, tuning);
        Feed(e.get(), Samples(22050 * 10, 0.0f), {8192}, 2);
        EXPECT_GT(static_cast<ostKeyScan::CKeyDetect*>(e.get())->BlocksAnalysed(), 15);
        float profile[12];
        std::fill(profile, profile + 12, 7.0f);
        // Blocks were analysed, so the tuning is the tracker's, which silence
        // cannot move from its start.
        const float start = tuning > 400.0f ? tuning : 440.0f;
        ExpectNoKey(Finish(e.get(), profile), start);
        for (float v : profile) EXPECT_EQ(v, 7.0f);
        stKeyResult r;
        std::memset(&r, 0, sizeof(r));
        e->GetKey(&r);
        ExpectNoKey(r, start);
    }
}

TEST(KeyEngine, InitialTuning) {
    // 400 Hz or less (and 0) starts at 440 Hz; above 400 Hz the value is
    // taken; absurd values are held to the tracker's range.
    const std::pair<float, float> cases[] = {{0.0f, 440.0f},    {400.0f, 440.0f}, {-5.0f, 440.0f},
                                             {415.0f, 415.0f},  {466.0f, 466.0f}, {5000.0f, 880.0f},
                                             {INFINITY, 880.0f}, {NAN, 440.0f}};
    for (auto [given, expected] : cases) {
        Engine e = Make(8192, 1, given);
        Feed(e.get(), Samples(8192, 0.0f), {4096});
        EXPECT_EQ(Finish(e.get()).tuningFrequency, expected) << given;
    }
}

// Two progressions in every key: the right key. Cadences (I-IV-V-I,
// i-iv-V-i with bass) at 44.1 kHz stereo; I-vi-IV-V7 and i-VI-iv-V7 in close
// position at 22,050 Hz mono.
TEST(KeyEngine, ProgressionsInAll24Keys) {
    const struct {
        int key;
        const char* name;
    } table[] = {{0, "A  Maj"},  {1, "A# Maj"},  {2, "B  Maj"},  {3, "C  Maj"},  {4, "C# Maj"},  {5, "D  Maj"},
                 {6, "D# Maj"},  {7, "E  Maj"},  {8, "F  Maj"},  {9, "F# Maj"},  {10, "G  Maj"}, {11, "G# Maj"},
                 {12, "a  min"}, {13, "a# min"}, {14, "b  min"}, {15, "c  min"}, {16, "c# min"}, {17, "d  min"},
                 {18, "d# min"}, {19, "e  min"}, {20, "f  min"}, {21, "f# min"}, {22, "g  min"}, {23, "g# min"}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        {
            Engine e = Make(44100, 2);
            Feed(e.get(), KeyCadence(row.key, 16.0, 44100), {8192}, 2);
            float profile[12], scores[24];
            const stKeyResult r = Finish(e.get(), profile, scores);
            EXPECT_EQ(r.keyIndex, row.key) << r.name;
            EXPECT_STREQ(r.name, row.name);
            EXPECT_GT(r.score, 0.0f);
            EXPECT_LE(r.score, 1.0f);
            EXPECT_NEAR(r.tuningFrequency, 440.0f, 1.0f);
            float ps = 0, ss = 0;
            for (float v : profile) ps += v;
            for (float v : scores) ss += v;
            EXPECT_NEAR(ps, 1.0f, 1e-5f);
            EXPECT_NEAR(ss, 1.0f, 1e-5f);
            EXPECT_EQ(std::max_element(scores, scores + 24) - scores, row.key);
            // The tonic is among the three strongest pitch classes.
            int above = 0;
            for (float v : profile) above += v > profile[row.key % 12];
            EXPECT_LE(above, 2);
        }
        {
            Engine e = Make(22050, 1);
            Feed(e.get(), KeyProgression(row.key, 4, 1.0, 22050).samples, {8192});
            const stKeyResult r = Finish(e.get());
            EXPECT_EQ(r.keyIndex, row.key) << r.name;
        }
    }
}

// Detuned material: the tracker finds the standard pitch within 1 Hz.
TEST(KeyEngine, TuningOfDetunedMaterial) {
    const struct {
        double cents;
        int key;
    } table[] = {{-40.0, 10}, {-25.0, 17}, {-10.0, 4}, {0.0, 21}, {10.0, 8}, {25.0, 13}, {40.0, 10}, {40.0, 23}};
    for (const auto& row : table) {
        const double a4 = 440.0 * std::pow(2.0, row.cents / 1200.0);
        Engine e = Make(22050, 1);
        Feed(e.get(), KeyCadence(row.key, 30.0, 22050, a4), {8192});
        const stKeyResult r = Finish(e.get());
        EXPECT_NEAR(r.tuningFrequency, a4, 1.0) << row.cents << " cents";
        EXPECT_EQ(r.keyIndex, row.key) << row.cents << " cents: " << r.name;
    }
}

namespace {
struct Outcome {
    stKeyResult result;
    float profile[12];
    float scores[24];
    int64_t blocks;
    uint32_t pending;
};
Outcome RunEngine(int sampleRate, const Samples& x, const std::vector<int>& blocks, int channels = 1) {
    Engine e = Make(sampleRate, channels);
    Feed(e.get(), x, blocks, channels);
    Outcome o;
    std::memset(&o, 0, sizeof(o));
    o.result = Finish(e.get(), o.profile, o.scores);
    o.blocks = static_cast<ostKeyScan::CKeyDetect*>(e.get())->BlocksAnalysed();
    o.pending = static_cast<ostKeyScan::CKeyDetect*>(e.get())->PendingSamples();
    return o;
}
void ExpectSame(const Outcome& a, const Outcome& b) {
    EXPECT_EQ(std::memcmp(&a.result, &b.result, sizeof(stKeyResult)), 0) << a.result.name << " " << b.result.name;
    EXPECT_EQ(std::memcmp(a.profile, b.profile, sizeof(a.profile)), 0);
    EXPECT_EQ(std::memcmp(a.scores, b.scores, sizeof(a.scores)), 0);
    EXPECT_EQ(a.blocks, b.blocks);
    EXPECT_EQ(a.pending, b.pending);
}
}  // namespace

// Whatever block sizes the caller uses, the engine analyses the same stream.
TEST(KeyEngine, ResultsIndependentOfBlockSizes) {
    struct Case {
        int rate;
        std::vector<int> reference, other;
    };
    // 8192 Hz with 16384-frame calls adds more converted samples in one call
    // than the ring can hold next to a pending partial block: the ring must be
    // drained while it is filled.
    const Case cases[] = {
        {44100, {1024}, {16384, 1, 4095, 777, 8192, 3}},
        {8192, {1000}, {16384}},
        {10000, {333}, {16384, 16383, 5}},
    };
    for (const Case& c : cases) {
        const Samples x = KeyCadence(19, 12.0, c.rate, 446.0);
        const Outcome a = RunEngine(c.rate, x, c.reference);
        const Outcome b = RunEngine(c.rate, x, c.other);
        SCOPED_TRACE(c.rate);
        ExpectSame(a, b);
        EXPECT_EQ(a.result.keyIndex, 19);
        // Every converted sample is in an analysed block or still pending.
        EXPECT_NEAR(static_cast<double>(a.blocks * 4096 + a.pending), x.size() * 8192.0 / c.rate, 40.0);
    }
}

// Separate channels, an interleaved buffer and a mono signal of the summed
// amplitude give the same analysis.
TEST(KeyEngine, ChannelLayoutsAgree) {
    const int rate = 22050;
    const Samples x = KeyCadence(8, 8.0, rate);
    const Outcome stereo = RunEngine(rate, x, {4096}, 2);

    Engine e = Make(rate, 2);
    for (size_t pos = 0; pos < x.size(); pos += 4096) {
        const size_t n = std::min<size_t>(4096, x.size() - pos);
        std::vector<float> inter(2 * n);
        for (size_t i = 0; i < n; ++i) inter[2 * i] = inter[2 * i + 1] = x[pos + i];
        ASSERT_EQ(e->Process(inter.data(), static_cast<int32_t>(n)), 0);
    }
    Outcome interleaved;
    std::memset(&interleaved, 0, sizeof(interleaved));
    interleaved.result = Finish(e.get(), interleaved.profile, interleaved.scores);
    interleaved.blocks = static_cast<ostKeyScan::CKeyDetect*>(e.get())->BlocksAnalysed();
    interleaved.pending = static_cast<ostKeyScan::CKeyDetect*>(e.get())->PendingSamples();
    ExpectSame(stereo, interleaved);

    Samples doubled(x);
    for (float& v : doubled) v *= 2.0f;
    ExpectSame(stereo, RunEngine(rate, doubled, {4096}, 1));
    EXPECT_EQ(stereo.result.keyIndex, 8);
}

// Finishing is repeatable and does not end the analysis.
TEST(KeyEngine, FinishIsRepeatableAndProcessContinues) {
    const int rate = 11025;
    Engine e = Make(rate, 1);
    Feed(e.get(), KeyCadence(14, 6.0, rate), {2048});
    float p1[12], p2[12], s1[24], s2[24];
    const stKeyResult a = Finish(e.get(), p1, s1);
    const stKeyResult b = Finish(e.get(), p2, s2);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
    EXPECT_EQ(std::memcmp(p1, p2, sizeof(p1)), 0);
    EXPECT_EQ(std::memcmp(s1, s2, sizeof(s1)), 0);
    EXPECT_EQ(a.keyIndex, 14);

    // Finishing in the middle changes nothing for the rest of the song.
    Feed(e.get(), KeyCadence(14, 6.0, rate), {2048});
    const Samples whole = [&] {
        Samples w = KeyCadence(14, 6.0, rate);
        const Samples more = KeyCadence(14, 6.0, rate);
        w.insert(w.end(), more.begin(), more.end());
        return w;
    }();
    const Outcome straight = RunEngine(rate, whole, {2048});
    float p3[12], s3[24];
    const stKeyResult c = Finish(e.get(), p3, s3);
    EXPECT_EQ(std::memcmp(&c, &straight.result, sizeof(c)), 0);
    EXPECT_EQ(std::memcmp(p3, straight.profile, sizeof(p3)), 0);

    // GetKey answers from the latest profile and the block averages.
    stKeyResult g;
    std::memset(&g, 0, sizeof(g));
    EXPECT_EQ(e->GetKey(&g), 0);
    EXPECT_EQ(g.keyIndex, 14);
    EXPECT_EQ(g.tuningFrequency, c.tuningFrequency);
}

// After Process the caller's first buffer holds the converted mono samples.
TEST(KeyEngine, ProcessLeavesConvertedSamplesInFirstBuffer) {
    const int rate = 8192;
    Engine e = Make(rate, 2);
    std::vector<float> dc(8192), other(8192);
    float* ch[2] = {dc.data(), other.data()};
    for (int call = 0; call < 3; ++call) {
        dc.assign(8192, 0.25f);
        other.assign(8192, 0.5f);
        ASSERT_EQ(e->Process(ch, 8192), 0);
    }
    EXPECT_EQ(other[0], 0.5f);  // only the first buffer is written
    // The channels' sum (0.75) went through the 75 Hz high-pass: after 2 s of
    // a constant the front of the first buffer is near 0, not the input.
    for (int i = 0; i < 8000; ++i) ASSERT_LT(std::fabs(dc[static_cast<size_t>(i)]), 1e-3f) << i;
}

// Non-numbers in the input give no key and no crash.
TEST(KeyEngine, NonNumbersGiveNoKey) {
    Engine e = Make(22050, 1);
    Samples x = KeyCadence(3, 3.0, 22050);
    x[1000] = NAN;
    x[2000] = INFINITY;
    Feed(e.get(), x, {4096});
    const stKeyResult r = Finish(e.get());
    EXPECT_EQ(r.keyIndex, -1);
    EXPECT_STREQ(r.name, "-");
}
