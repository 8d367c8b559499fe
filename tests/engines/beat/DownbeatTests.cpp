// Downbeat analysis and its features: frame and window sizes, pitch-class
// profiles of known chords, bass levels of a known tone, the error codes, the
// grid step, and bar length and downbeat of one window of a band pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "TestSignals.h"
#include "engines/beat/Downbeat.h"
#include "engines/beat/DownbeatFeatures.h"
#include "engines/foundation/EngineCodes.h"

using namespace orvo::test;
using namespace ostrel;

namespace {
template <class T>
void FeedInChunks(T& part, const Samples& x, int32_t chunk = 1024) {
    for (size_t done = 0; done < x.size();) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(chunk), x.size() - done));
        float* ch[1] = {const_cast<float*>(x.data()) + done};
        ASSERT_EQ(part.Process(ch, n), kOk);
        done += static_cast<size_t>(n);
    }
}

std::vector<int> TopClasses(const float* profile, int count) {
    std::vector<int> idx(12);
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) { return profile[a] > profile[b]; });
    idx.resize(static_cast<size_t>(count));
    std::sort(idx.begin(), idx.end());
    return idx;
}

struct Chroma {
    CChroma* c = nullptr;
    explicit Chroma(int32_t fs) { EXPECT_EQ(CChroma::Create(&c, fs, 1), kOk); }
    ~Chroma() { CChroma::Destroy(&c); }
};
}  // namespace

TEST(Chroma, FrameAndHopFollowTheSampleRate) {
    const struct {
        int32_t fs, frame, hop;
    } cases[] = {{22050, 2048, 512}, {44100, 4096, 1024}, {48000, 4096, 1115}, {96000, 8192, 2229}, {12000, 2048, 279}};
    for (const auto& c : cases) {
        Chroma ch(c.fs);
        ASSERT_NE(ch.c, nullptr);
        EXPECT_EQ(ch.c->FrameLength(), c.frame) << c.fs;
        EXPECT_EQ(ch.c->Hop(), c.hop) << c.fs;
    }
    CChroma* none = nullptr;
    EXPECT_EQ(CChroma::Destroy(&none), kErrInvalidArgument);
}

TEST(Chroma, ProfilesOfChordsTonesAndSilence) {
    for (int32_t fs : {22050, 44100, 48000}) {
        SCOPED_TRACE(fs);
        Chroma ch(fs);
        float p[12];
        // C major with three harmonics (the fifth's harmonics stay in class).
        FeedInChunks(*ch.c, Chord({60, 64, 67}, 1.0, fs, 440.0, 0.5, 3));
        ASSERT_EQ(ch.c->GetProfile(p), kOk);
        EXPECT_EQ(TopClasses(p, 3), (std::vector<int>{0, 4, 7}));
        EXPECT_FLOAT_EQ(*std::max_element(p, p + 12), 1.0f);
        // A minor then, as the next segment: the profile starts afresh.
        FeedInChunks(*ch.c, Chord({57, 60, 64}, 0.8, fs, 440.0, 0.5, 1));
        ASSERT_EQ(ch.c->GetProfile(p), kOk);
        EXPECT_EQ(TopClasses(p, 3), (std::vector<int>{0, 4, 9}));
        // A pure A4.
        FeedInChunks(*ch.c, sine(440.0, 0.5, fs, fs / 2));
        ASSERT_EQ(ch.c->GetProfile(p), kOk);
        EXPECT_EQ(std::max_element(p, p + 12) - p, 9);
        // Digital silence: all zeros, not rescaled.
        FeedInChunks(*ch.c, Samples(static_cast<size_t>(fs), 0.0f));
        ASSERT_EQ(ch.c->GetProfile(p), kOk);
        for (float v : p) EXPECT_EQ(v, 0.0f);
    }
}

TEST(Chroma, ASegmentsProfileDoesNotDependOnTheSegmentBefore) {
    // Each frame's frequency check compares its phases with the frame
    // before; a new segment must not see the last segment's spectrum.
    const int32_t fs = 44100;
    const Samples segment = Chord({57, 60, 64}, 0.8, fs, 440.0, 0.5, 3);
    Chroma fresh(fs), reused(fs);
    float want[12], got[12];
    FeedInChunks(*fresh.c, segment);
    ASSERT_EQ(fresh.c->GetProfile(want), kOk);
    FeedInChunks(*reused.c, Chord({62, 66, 69}, 1.0, fs, 440.0, 0.5, 3), 777);
    ASSERT_EQ(reused.c->GetProfile(got), kOk);
    FeedInChunks(*reused.c, segment, 333);
    ASSERT_EQ(reused.c->GetProfile(got), kOk);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(got[i], want[i]) << i;
}

TEST(Chroma, ShortSegmentsAndBadArguments) {
    const int32_t fs = 44100;
    Chroma ch(fs);
    float p[12];
    std::fill(p, p + 12, -1.0f);
    // Fewer samples than a frame: no frame yet, zeros, and the samples wait
    // for the next segment.
    const Samples tone = sine(NoteFrequency(62), 0.5, fs, fs);  // D
    FeedInChunks(*ch.c, Samples(tone.begin(), tone.begin() + 3000));
    EXPECT_EQ(ch.c->FrameCount(), 0);
    ASSERT_EQ(ch.c->GetProfile(p), kOk);
    for (float v : p) EXPECT_EQ(v, 0.0f);
    FeedInChunks(*ch.c, Samples(tone.begin() + 3000, tone.end()));
    ASSERT_EQ(ch.c->GetProfile(p), kOk);
    EXPECT_EQ(std::max_element(p, p + 12) - p, 2);

    EXPECT_EQ(ch.c->Process(nullptr, 10), kErrInvalidArgument);
    float* one[1] = {p};
    EXPECT_EQ(ch.c->Process(one, -1), kErrInvalidArgument);
    EXPECT_EQ(ch.c->GetProfile(nullptr), kErrInvalidArgument);
    // A block far larger than the ring is taken whole.
    const Samples longTone = sine(NoteFrequency(64), 0.5, fs, 2 * fs);
    float* big[1] = {const_cast<float*>(longTone.data())};
    ASSERT_EQ(ch.c->Process(big, static_cast<int32_t>(longTone.size())), kOk);
    ASSERT_EQ(ch.c->GetProfile(p), kOk);
    EXPECT_EQ(std::max_element(p, p + 12) - p, 4);
}

TEST(BassIntensity, LevelOfTheEightyMillisecondsAfterEachOnset) {
    const int32_t fs = 44100;
    CBassIntensity* b = nullptr;
    ASSERT_EQ(CBassIntensity::Create(&b, 100.0f, 0.08f, fs, 1), kOk);
    EXPECT_EQ(b->Window(), 3528);
    // A steady 50 Hz sine of amplitude 1: RMS 0.7071 times the low-pass gain
    // at 50 Hz (0.970) = 0.686. The last onset lies 30 ms before the window
    // end: its 80 ms are completed by mirroring.
    const int32_t length = 2 * fs;
    std::vector<int32_t> onsets = {fs / 2, fs / 2 + 5000, fs, 3 * fs / 2, length - fs * 3 / 100};
    std::vector<float> values(onsets.size(), -1.0f);
    ASSERT_EQ(b->SetOnsets(onsets.data(), values.data(), static_cast<int32_t>(onsets.size()),
                           static_cast<int32_t>(values.size())),
              kOk);
    ASSERT_EQ(b->BeginWindow(length, 0, 0), kOk);
    FeedInChunks(*b, sine(50.0, 1.0, fs, 2 * fs), 1000);
    b->Flush();
    for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], 0.686f, 0.007f) << i;

    // Silence gives 0.
    b->Reset();
    std::fill(values.begin(), values.end(), -1.0f);
    ASSERT_EQ(b->BeginWindow(length, 0, 0), kOk);
    FeedInChunks(*b, Samples(static_cast<size_t>(length), 0.0f));
    b->Flush();
    for (float v : values) EXPECT_EQ(v, 0.0f);

    EXPECT_EQ(b->SetOnsets(nullptr, values.data(), 1, 1), kErrInvalidArgument);
    EXPECT_EQ(b->SetOnsets(onsets.data(), nullptr, 1, 1), kErrInvalidArgument);
    EXPECT_EQ(b->BeginWindow(-1, 0, 0), kErrInvalidArgument);
    EXPECT_EQ(b->BeginWindow(10, -1, 0), kErrInvalidArgument);
    EXPECT_EQ(b->Process(nullptr, 4), kErrInvalidArgument);
    EXPECT_EQ(CBassIntensity::Destroy(&b), kOk);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(CBassIntensity::Destroy(&b), kErrInvalidArgument);
}

namespace {
struct Downbeat {
    CDownbeat* d = nullptr;
    explicit Downbeat(int32_t fs) { EXPECT_EQ(CDownbeat::Create(&d, fs, 1), kOk); }
    ~Downbeat() { CDownbeat::Destroy(&d); }
};

std::vector<stBeatInfoEntry> Entries(const std::vector<int64_t>& positions) {
    std::vector<stBeatInfoEntry> e;
    for (int64_t p : positions) e.push_back({static_cast<int32_t>(p), 1.0f, 0.0f, 0.0f});
    return e;
}
}  // namespace

TEST(Downbeat, CreateAndOrderCodes) {
    CDownbeat* d = reinterpret_cast<CDownbeat*>(0x1);
    EXPECT_EQ(CDownbeat::Create(&d, 11024, 1), kErrSampleRateTooLow);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(CDownbeat::Create(&d, 44100, 0), kErrNoChannels);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(CDownbeat::Destroy(&d), kErrInvalidArgument);

    Downbeat db(44100);
    CDownbeat& x = *db.d;
    stDownbeatResult r{};
    float buffer[64] = {};
    float* ch[1] = {buffer};
    EXPECT_EQ(x.BeginWindow(0, 44100), kErrNotReady);  // no onsets yet
    EXPECT_EQ(x.Process(ch, 64), kErrNotReady);
    EXPECT_EQ(x.FinishWindow(), kErrNotReady);
    EXPECT_EQ(x.GetResult(&r), kErrNotReady);
    EXPECT_EQ(x.SetOnsets(nullptr, 3), kErrInvalidArgument);
    const auto onsets = Entries({1000, 30000, 60000, 90000});
    EXPECT_EQ(x.SetOnsets(onsets.data(), -1), kErrInvalidArgument);
    ASSERT_EQ(x.SetOnsets(onsets.data(), 4), kOk);
    EXPECT_EQ(x.BeginWindow(-1, 100), kErrInvalidArgument);
    EXPECT_EQ(x.BeginWindow(0, -1), kErrInvalidArgument);
    // One onset in the window: no result.
    EXPECT_EQ(x.BeginWindow(0, 20000), kErrNotReady);
    EXPECT_EQ(x.Process(ch, 64), kOk);
    EXPECT_EQ(x.FinishWindow(), kErrNotReady);
    EXPECT_EQ(x.GetResult(&r), kErrNotReady);
    // A proper window: pieces larger than 32,768 frames are refused.
    ASSERT_EQ(x.BeginWindow(0, 100000), kOk);
    std::vector<float> big(40000, 0.0f);
    float* bigCh[1] = {big.data()};
    EXPECT_EQ(x.Process(bigCh, 40000), kErrInvalidArgument);
    EXPECT_EQ(x.Process(nullptr, 10), kErrInvalidArgument);
    EXPECT_EQ(x.FinishWindow(), kErrNotReady);  // not complete yet
}

TEST(Downbeat, GridStepFromEqualIntervals) {
    // Onsets exactly 0.5 s apart: the step starts at 22,050 frames and is
    // halved four times to fs / 32.
    Downbeat db(44100);
    std::vector<int64_t> positions;
    for (int i = 0; i < 40; ++i) positions.push_back(1000 + i * 22050);
    const auto onsets = Entries(positions);
    ASSERT_EQ(db.d->SetOnsets(onsets.data(), static_cast<int32_t>(onsets.size())), kOk);
    ASSERT_EQ(db.d->BeginWindow(0, 30 * 44100), kOk);
    EXPECT_FLOAT_EQ(db.d->GridStep(), 1378.125f);
    EXPECT_EQ(db.d->SmallestLag(), static_cast<int32_t>(0.75 * 32 + 0.5) - 1);
    EXPECT_EQ(db.d->LargestLag(), 4 * 32 - 1);
}

TEST(Downbeat, BarLengthAndDownbeatOfABandWindow) {
    for (int meter : {4, 3}) {
        SCOPED_TRACE(testing::Message() << meter << "/4");
        const int32_t fs = 44100;
        const double bpm = 120.0;
        const Rhythm r = BandPattern(bpm, meter, static_cast<int>(31.0 / (60.0 / bpm * meter)), fs, 2, 0.2);
        Downbeat db(fs);
        const auto onsets = Entries(r.onsets);
        ASSERT_EQ(db.d->SetOnsets(onsets.data(), static_cast<int32_t>(onsets.size())), kOk);
        const int32_t length = 30 * fs;
        ASSERT_EQ(db.d->BeginWindow(0, length), kOk);
        FeedInChunks(*db.d, Samples(r.samples.begin(), r.samples.begin() + length));
        EXPECT_TRUE(db.d->WindowComplete());
        ASSERT_EQ(db.d->FinishWindow(), kOk);
        stDownbeatResult res{};
        ASSERT_EQ(db.d->GetResult(&res), kOk);
        const double barFrames = 60.0 / bpm * meter * fs;
        EXPECT_NEAR(res.barLength, barFrames, 2.0 * db.d->GridStep());
        // The tempo the pulses imply, folded as the engine folds it (the
        // pulses may be beats or eighths).
        double implied = res.beatsPerBar * 60.0 * fs / res.barLength;
        while (implied > 165.0) implied /= 2.0;
        while (implied < 65.0) implied *= 2.0;
        EXPECT_NEAR(implied, bpm, 2.0);
        int64_t nearest = INT64_MAX;
        for (int64_t d : r.downbeats) nearest = std::min<int64_t>(nearest, std::llabs(d - res.downbeatLocation));
        EXPECT_LE(nearest, fs / 20);
        EXPECT_GT(res.barConfidence, 0.0f);
        EXPECT_GT(res.downbeatConfidence, 0.0f);
        EXPECT_LE(res.downbeatConfidence, 1.0f);
        // Harmonic change: 0 at the first onset, larger on downbeats than elsewhere.
        const float* h = db.d->HarmonicValues();
        EXPECT_EQ(h[0], 0.0f);
        double onDownbeats = 0.0, elsewhere = 0.0;
        int nd = 0, ne = 0;
        for (int32_t i = 1; i + 1 < db.d->WindowOnsetCount(); ++i) {
            const bool isDownbeat = std::find(r.downbeats.begin(), r.downbeats.end(), r.onsets[static_cast<size_t>(i)]) !=
                                    r.downbeats.end();
            (isDownbeat ? onDownbeats : elsewhere) += h[i];
            (isDownbeat ? nd : ne) += 1;
        }
        EXPECT_GT(onDownbeats / nd, 1.5 * elsewhere / ne);
    }
}

TEST(Downbeat, PhaseWithoutAnEventInTheCentreFallsBackToThePhasePosition) {
    // Bass only, onsets every 0.25 s over 20 s, but sound only in the last
    // second: every phase's events lie after 90 % of the window, so no phase
    // has a central event and the downbeat sits on the winning phase itself.
    const int32_t fs = 44100;
    std::vector<int64_t> positions;
    for (int i = 0; i < 80; ++i) positions.push_back(4410 + i * fs / 4);
    const int32_t length = 20 * fs + fs / 2;
    Samples audio(static_cast<size_t>(length), 0.0f);
    const Samples hit = Chord({33.0}, 0.2, fs, 440.0, 0.8, 1);  // A1, 55 Hz
    for (int i = 76; i < 80; ++i)
        std::copy(hit.begin(), hit.end(), audio.begin() + positions[static_cast<size_t>(i)]);
    Downbeat db(fs);
    db.d->SetFeatureMix(1.0f);
    const auto onsets = Entries(positions);
    ASSERT_EQ(db.d->SetOnsets(onsets.data(), static_cast<int32_t>(onsets.size())), kOk);
    ASSERT_EQ(db.d->BeginWindow(0, length), kOk);
    FeedInChunks(*db.d, audio);
    ASSERT_EQ(db.d->FinishWindow(), kOk);
    stDownbeatResult res{};
    ASSERT_EQ(db.d->GetResult(&res), kOk);
    const int32_t first = onsets.front().position;
    const double period = 2.0 * (db.d->LargestLag() + 1) * db.d->GridStep();
    EXPECT_GE(res.downbeatLocation, first);
    EXPECT_LT(res.downbeatLocation, first + period);
    // On the grid: a whole number of steps after the first onset.
    const double steps = (res.downbeatLocation - first) / db.d->GridStep();
    EXPECT_NEAR(steps, std::round(steps), 0.5 / db.d->GridStep() + 1e-6);
}
