// Onset detector: settings, creation codes, onsets of click tracks at known
// frames, merging, blocks of any size, and the mended taper lookup.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "TestSignals.h"
#include "WavWriter.h"
#include "engines/beat/OnsetTracking.h"
#include "engines/foundation/EngineCodes.h"

using namespace orvo::test;

namespace {
struct Onset {
    int32_t position;
    float strength;
};

struct Detector {
    COnsetTracking* d = nullptr;
    explicit Detector(int32_t fs, int32_t channels = 1, int32_t mode = 0) {
        EXPECT_EQ(COnsetTracking::CreateInstance(&d, fs, channels, mode, 1, nullptr, 0), 0);
    }
    ~Detector() { COnsetTracking::DestroyInstance(&d); }
    COnsetTrackingIntern* intern() { return static_cast<COnsetTrackingIntern*>(d); }
    void Feed(const Samples& x, int32_t block) {
        for (size_t done = 0; done < x.size();) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block), x.size() - done));
            float* ch[1] = {const_cast<float*>(x.data()) + done};
            d->Process(ch, n);
            done += static_cast<size_t>(n);
        }
    }
    std::vector<Onset> Onsets() {
        std::vector<Onset> o;
        for (int32_t i = 0; i < d->GetNumOnsets(); ++i) o.push_back({d->GetOnsetPosition(i), d->GetOnsetStrength(i)});
        return o;
    }
};

std::vector<Onset> Detect(const Samples& x, int32_t fs, int32_t block = 4096, int32_t mode = 0) {
    Detector det(fs, 1, mode);
    det.Feed(x, block);
    det.d->Finish();
    return det.Onsets();
}

// Every expected frame has exactly one onset within tol frames, and there are no others.
void ExpectOnsetsAt(const std::vector<Onset>& got, const std::vector<int64_t>& expected, int64_t tol) {
    EXPECT_EQ(got.size(), expected.size());
    size_t matched = 0;
    int64_t worst = 0;
    for (int64_t e : expected) {
        int64_t best = INT64_MAX;
        for (const Onset& o : got) best = std::min(best, static_cast<int64_t>(std::llabs(o.position - e)));
        if (best <= tol) ++matched;
        else ADD_FAILURE() << "no onset within " << tol << " frames of " << e << " (nearest " << best << ")";
        if (best != INT64_MAX) worst = std::max(worst, best);
    }
    EXPECT_EQ(matched, expected.size());
    ::testing::Test::RecordProperty("worst_onset_error_frames", static_cast<int>(worst));
}
}  // namespace

TEST(OnsetTracking, SettingsFollowTheSampleRate) {
    struct Row {
        int32_t fs, N, M, L, C, dist, H, T, bin;
    };
    for (const Row& r : {Row{11025, 2048, 4, 17, 8, 551, 2, 5, 5}, Row{22050, 2048, 8, 34, 17, 1102, 4, 10, 10},
                         Row{44100, 2048, 16, 67, 33, 2205, 8, 20, 21}, Row{48000, 2048, 18, 73, 36, 2400, 9, 22, 23},
                         Row{48001, 4096, 18, 73, 36, 2400, 9, 22, 11}, Row{96000, 4096, 36, 145, 72, 4800, 18, 45, 23}}) {
        const auto s = COnsetTrackingIntern::SettingsFor(r.fs);
        EXPECT_EQ(s.frameLength, r.N) << r.fs;
        EXPECT_EQ(s.firTaps, r.M) << r.fs;
        EXPECT_EQ(s.meanLength, r.L) << r.fs;
        EXPECT_EQ(s.centre, r.C) << r.fs;
        EXPECT_EQ(s.minOnsetDistance, r.dist) << r.fs;
        EXPECT_EQ(s.peakWindow, r.H) << r.fs;
        EXPECT_EQ(s.retrigger, r.T) << r.fs;
        EXPECT_EQ(s.binWidth, r.bin) << r.fs;
    }
    EXPECT_EQ(COnsetTrackingIntern::SettingsFor(44100).statisticsInterval, 264600);
    EXPECT_EQ(COnsetTrackingIntern::SettingsFor(44100, 1000).statisticsInterval, 44100);
}

TEST(OnsetTracking, CreationCodes) {
    struct Row {
        int32_t fs, channels, expected;
    };
    for (const Row& r : {Row{11024, 2, ostrel::kErrSampleRateTooLow}, Row{44100, 0, ostrel::kErrNoChannels},
                         Row{11025, 1, 0}, Row{44100, 2, 0}}) {
        COnsetTracking* d = reinterpret_cast<COnsetTracking*>(8);
        EXPECT_EQ(COnsetTracking::CreateInstance(&d, r.fs, r.channels, 0, 1, nullptr, 0), r.expected) << r.fs;
        EXPECT_EQ(d == nullptr, r.expected != 0);
        COnsetTracking::DestroyInstance(&d);
        EXPECT_EQ(d, nullptr);
    }
    COnsetTracking* d = nullptr;
    EXPECT_EQ(COnsetTracking::CreateInstance(&d, 2, 11024.9f), ostrel::kErrInvalidArgument);
    EXPECT_EQ(COnsetTracking::CreateInstance(&d, 0, 44100.0f), ostrel::kErrInvalidArgument);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(COnsetTracking::CreateInstance(&d, 2, 44099.95f), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(static_cast<COnsetTrackingIntern*>(d)->GetSettings().binWidth, 44100 / 2048);
    EXPECT_EQ(COnsetTracking::DestroyInstance(&d), 0);
    EXPECT_EQ(COnsetTracking::DestroyInstance(&d), ostrel::kErrInvalidArgument);

    // Band layouts: ascending edges below N/2 are taken, others refused.
    const int32_t good[3] = {0, 500, 4000}, bad[3] = {0, 4000, 500};
    EXPECT_EQ(COnsetTracking::CreateInstance(&d, 44100, 1, 0, 3, good, 0), 0);
    COnsetTracking::DestroyInstance(&d);
    EXPECT_EQ(COnsetTracking::CreateInstance(&d, 44100, 1, 0, 3, bad, 0), ostrel::kErrCreateFailed);
    EXPECT_EQ(COnsetTracking::CreateInstance(&d, 44100, 1, 0, 3, nullptr, 0), ostrel::kErrCreateFailed);
    EXPECT_EQ(COnsetTracking::CreateInstance(&d, 44100, 1, 0, 11, good, 0), ostrel::kErrCreateFailed);
    EXPECT_EQ(d, nullptr);

    EXPECT_EQ(COnsetTracking::GetVersion(0), 1);
    EXPECT_EQ(COnsetTracking::GetVersion(1), 5);
    EXPECT_EQ(COnsetTracking::GetVersion(2), 1);
    EXPECT_EQ(COnsetTracking::GetVersion(3), 17);
    EXPECT_STREQ(COnsetTracking::GetBuildDate(), "Nov 28 2012");
}

TEST(OnsetTracking, ClickTrackOnsetsLieOnTheClicks) {
    // Clicks start at full level on their frame: the detector places each
    // onset on the sample where the hop peak rose, i.e. the click itself.
    // (Below 44.1 kHz the frame stays 2048 samples while the peak window
    // shrinks with the rate, so the window no longer reaches the hop where an
    // isolated click rises; such rates are not covered here.)
    for (int32_t fs : {44100, 48000, 96000}) {
        SCOPED_TRACE(fs);
        ClickOptions o;
        o.startSeconds = 0.5;
        const Rhythm r = ClickTrack(120.0, 4, 10.0, fs, o);
        DumpWavIfRequested("clicks_" + std::to_string(fs) + ".wav", {r.samples}, fs);
        const auto onsets = Detect(r.samples, fs);
        ExpectOnsetsAt(onsets, r.beats, 0);
        for (const Onset& on : onsets) {
            EXPECT_GT(on.strength, 0.0f);
            EXPECT_LE(on.strength, 1.0f);
        }
    }
}

TEST(OnsetTracking, DrumPatternOnsetsFollowTheHits) {
    const int32_t fs = 44100;
    const Rhythm r = DrumPattern(100.0, 4, 8, fs, 3, 0.5);
    const auto onsets = Detect(r.samples, fs);
    // Every beat (kick or snare with hi-hat) is found within 5 ms; the soft
    // off-beat hi-hats may or may not be.
    int found = 0;
    for (int64_t b : r.beats) {
        for (const Onset& o : onsets) {
            if (std::llabs(o.position - b) <= fs / 200) {
                ++found;
                break;
            }
        }
    }
    EXPECT_EQ(found, static_cast<int>(r.beats.size()));
    // Few onsets fall between the hits (a kick's falling pitch may read as one).
    int stray = 0;
    for (const Onset& o : onsets) {
        int64_t best = INT64_MAX;
        for (int64_t t : r.onsets) best = std::min(best, static_cast<int64_t>(std::llabs(o.position - t)));
        if (best > fs / 200) ++stray;
    }
    EXPECT_LE(stray * 20, static_cast<int>(onsets.size())) << stray << " of " << onsets.size();
}

TEST(OnsetTracking, QuietStreamsGiveNoOnsets) {
    ClickOptions o;
    o.amplitude = 0.0045;  // downbeats at 0.009: never above the 0.01 loudness floor
    o.startSeconds = 0.5;
    EXPECT_TRUE(Detect(ClickTrack(120.0, 4, 6.0, 44100, o).samples, 44100).empty());
    EXPECT_TRUE(Detect(Samples(44100 * 3, 0.0f), 44100).empty());
}

TEST(OnsetTracking, OnsetsCloserThan50msMergeOntoTheStrongerOne) {
    const int32_t fs = 44100;
    for (bool strongFirst : {true, false}) {
        SCOPED_TRACE(strongFirst);
        Samples x(static_cast<size_t>(fs * 3), 0.0f);
        const int32_t a = fs, b = fs + fs * 30 / 1000;  // 30 ms apart
        ClickOptions weak, strong;
        weak.amplitude = 0.15;
        strong.amplitude = 0.9;
        weak.accent = strong.accent = 0.5;  // the single click is not boosted
        weak.startSeconds = static_cast<double>(strongFirst ? b : a) / fs;
        strong.startSeconds = static_cast<double>(strongFirst ? a : b) / fs;
        MixInto(x, ClickTrack(1.0, 1, 3.0, fs, weak).samples);
        MixInto(x, ClickTrack(1.0, 1, 3.0, fs, strong).samples);
        const auto onsets = Detect(x, fs);
        ASSERT_EQ(onsets.size(), 1u);
        EXPECT_EQ(onsets[0].position, strongFirst ? a : b);
        EXPECT_NEAR(onsets[0].strength, 1.0f - std::exp(-3.0f), 1e-6);  // the largest group: g / G = 1
    }
}

TEST(OnsetTracking, NothingBeforeTheCentreFrameAndShortStreamsWaitForFinish) {
    const int32_t fs = 44100;
    Detector det(fs);
    const auto& s = det.intern()->GetSettings();
    Samples x(static_cast<size_t>(s.frameLength - 1), 0.0f);
    x[100] = 0.9f;
    det.Feed(x, 4096);
    EXPECT_EQ(det.intern()->FramesAnalysed(), 0);
    det.d->Finish();
    EXPECT_GE(det.intern()->FramesAnalysed(), s.centre);

    // A click in the first frames: its peak is still in the window when the
    // centre frame is reached, but no onset may be reported up to frame C.
    ClickOptions o;
    o.startSeconds = 0.003;
    const Rhythm r = ClickTrack(60.0, 1, 4.0, fs, o);
    Detector early(fs);
    early.Feed(Samples(r.samples.begin(), r.samples.begin() + (s.centre + 1) * 256 + s.frameLength - 256), 512);
    EXPECT_EQ(early.intern()->FramesAnalysed(), s.centre + 1);
    EXPECT_EQ(early.d->GetNumOnsets(), 0);
}

TEST(OnsetTracking, BlocksOfAnySizeGiveTheSameOnsets) {
    // 10 s in one call is far above the 32,768-frame input buffer: the
    // detector splits it itself.
    const int32_t fs = 44100;
    const Rhythm r = DrumPattern(128.0, 4, 5, fs, 9, 0.25);
    const auto whole = Detect(r.samples, fs, static_cast<int32_t>(r.samples.size()));
    const auto small = Detect(r.samples, fs, 1000);
    const auto odd = Detect(r.samples, fs, 33333);
    ASSERT_FALSE(whole.empty());
    ASSERT_EQ(whole.size(), small.size());
    ASSERT_EQ(whole.size(), odd.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(whole[i].position, small[i].position);
        EXPECT_EQ(whole[i].strength, small[i].strength);
        EXPECT_EQ(whole[i].position, odd[i].position);
    }
}

TEST(OnsetTracking, StereoIsMixedToTheMeanOfItsChannels) {
    const int32_t fs = 44100;
    ClickOptions o;
    o.startSeconds = 0.5;
    const Rhythm r = ClickTrack(100.0, 4, 6.0, fs, o);
    Samples twice = r.samples;
    for (float& v : twice) v *= 2.0f;
    Detector stereo(fs, 2);
    float* ch[2] = {twice.data(), nullptr};  // a missing channel counts as silence
    stereo.d->Process(ch, static_cast<int32_t>(twice.size()));
    stereo.d->Finish();
    const auto mono = Detect(r.samples, fs);
    const auto st = stereo.Onsets();
    ASSERT_EQ(st.size(), mono.size());
    for (size_t i = 0; i < st.size(); ++i) EXPECT_EQ(st[i].position, mono[i].position);
}

TEST(OnsetTracking, ResetReturnsToTheCreatedStateButKeepsTheList) {
    const int32_t fs = 44100;
    ClickOptions o;
    o.startSeconds = 0.5;
    const Rhythm r = ClickTrack(90.0, 4, 5.0, fs, o);
    Detector det(fs);
    det.Feed(r.samples, 4096);
    det.d->Finish();
    const auto first = det.Onsets();
    det.d->Reset();
    EXPECT_EQ(det.Onsets().size(), first.size());
    det.d->ClearOnsets();
    det.Feed(r.samples, 4096);
    det.d->Finish();
    const auto second = det.Onsets();
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(second[i].position, first[i].position);
}

// Rising onsets are those where a sound starts: every click in both modes
// and at both frame lengths, but not the regular flux peaks of a held chord
// of pure sines (at 44.1 kHz its beating gives dozens of onsets), whose
// frame power stays level: only its start counts.
TEST(OnsetTracking, OnlyOnsetsWhereTheSoundGetsLouderCountAsRising) {
    for (int32_t fs : {44100, 96000}) {
        for (int32_t mode : {0, 1}) {
            SCOPED_TRACE(testing::Message() << fs << " Hz, mode " << mode);
            ClickOptions o;
            o.startSeconds = 0.5;
            const Rhythm r = ClickTrack(120.0, 4, 8.0, fs, o);
            Detector clicks(fs, 1, mode);
            clicks.Feed(r.samples, 4096);
            clicks.d->Finish();
            EXPECT_EQ(clicks.d->GetNumRisingOnsets(), static_cast<int32_t>(r.beats.size()));
            clicks.d->Reset();
            EXPECT_EQ(clicks.d->GetNumRisingOnsets(), 0);

            Detector chord(fs, 1, mode);
            chord.Feed(Chord({60, 64, 67}, 10.0, fs), 4096);
            chord.d->Finish();
            if (fs == 44100) EXPECT_GT(chord.d->GetNumOnsets(), 10);
            EXPECT_LE(chord.d->GetNumRisingOnsets(), 1);
        }
    }
}

TEST(OnsetTracking, TaperReadsDistancesOfZeroOrLessAsOne) {
    Detector det(44100);
    auto* d = det.intern();
    const int32_t T = d->GetSettings().retrigger;
    EXPECT_EQ(d->TaperAt(1), 1.0f);
    EXPECT_EQ(d->TaperAt(T / 2), 1.0f);
    EXPECT_NEAR(d->TaperAt(T), std::pow(std::sin(M_PI * T / (T + 1)), 2.0), 1e-6);
    EXPECT_LT(d->TaperAt(T), d->TaperAt(T - 1));
    EXPECT_EQ(d->TaperAt(0), d->TaperAt(1));
    EXPECT_EQ(d->TaperAt(-40), d->TaperAt(1));
}

TEST(OnsetTracking, ModeOneKeepsTheStrongerOfCloseOnsetsWhileStreaming) {
    const int32_t fs = 44100;
    ClickOptions o;
    o.startSeconds = 0.5;
    const Rhythm r = ClickTrack(120.0, 4, 8.0, fs, o);
    const auto onsets = Detect(r.samples, fs, 4096, 1);
    ExpectOnsetsAt(onsets, r.beats, 0);
    for (size_t i = 1; i < onsets.size(); ++i)
        EXPECT_GE(onsets[i].position - onsets[i - 1].position, fs / 20);
    for (const Onset& on : onsets) {
        EXPECT_GT(on.strength, 0.0f);
        EXPECT_LT(on.strength, 1.0f);  // 1 - exp(-S Q)
    }
}
