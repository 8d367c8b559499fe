// The key engine end to end: create/destroy codes, result records, keys of
// generated cadences in all 24 keys, tuning of detuned material, silence,
// and independence of the caller's block sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "KeyTestSignals.h"
#include "TestSignals.h"
#include "engines/key/KeyDetect.h"
#include "engines/key/KeyScan.h"

using namespace orvo::testsignals;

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

// Cadences in every key at 44.1 kHz, stereo: the right key.
TEST(KeyEngine, CadencesInAll24Keys) {
    for (int key = 0; key < 24; ++key) {
        Engine e = Make(44100, 2);
        Feed(e.get(), KeyCadence(key, 16.0, 44100), {8192}, 2);
        float profile[12], scores[24];
        const stKeyResult r = Finish(e.get(), profile, scores);
        EXPECT_EQ(r.keyIndex, key) << "expected " << ostKeyScan::CKeyDetect::KeyName(key) << ", got " << r.name;
        EXPECT_STREQ(r.name, ostKeyScan::CKeyDetect::KeyName(key));
        EXPECT_GT(r.score, 0.0f);
        EXPECT_LE(r.score, 1.0f);
        EXPECT_NEAR(r.tuningFrequency, 440.0f, 1.0f);
        float ps = 0, ss = 0;
        for (float v : profile) ps += v;
        for (float v : scores) ss += v;
        EXPECT_NEAR(ps, 1.0f, 1e-5f);
        EXPECT_NEAR(ss, 1.0f, 1e-5f);
        // The tonic is among the strongest pitch classes of the profile.
        int above = 0;
        for (float v : profile) above += v > profile[key % 12];
        EXPECT_LE(above, 2) << key;
    }
}

// Detuned material: the tracker finds the standard pitch within 1 Hz.
TEST(KeyEngine, TuningOfDetunedMaterial) {
    for (double cents : {-40.0, -25.0, -10.0, 0.0, 10.0, 25.0, 40.0}) {
        const double a4 = 440.0 * std::pow(2.0, cents / 1200.0);
        Engine e = Make(22050, 1);
        Feed(e.get(), KeyCadence(10, 30.0, 22050, a4), {8192});
        const stKeyResult r = Finish(e.get());
        EXPECT_NEAR(r.tuningFrequency, a4, 1.0) << cents << " cents";
        EXPECT_EQ(r.keyIndex, 10) << cents << " cents: " << r.name;
    }
}
