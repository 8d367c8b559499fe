// The scrub freezer heard through the Manual device: the held sound has the
// spectrum of the song under the playhead and follows the playhead; which
// positions freeze; the ring of three buffers; volume, settings, a mono
// song, restarts.
#include "FreezerRig.h"
#include "PlaybackRig.h"

#include "TestSignals.h"

#include <numeric>

using namespace orvo;
using namespace orvo::playbacktest;
namespace ts = orvo::test;

namespace {

// The freezer holds the magnitudes of its 4,096-point transform and
// resynthesises them with random phases: a held partial's peak wanders
// within the main lobe of its window, two bins either side.
constexpr double kBinHz = 2.0 * kRate / AudioFreezer::defaultFFTSize;

// Partials (Hz, amplitude) summed into a steady tone.
using Partials = std::vector<std::pair<double, double>>;
const Partials kFirstPart = {{220, 0.30}, {440, 0.08}, {1320, 0.05}};
const Partials kSecondPart = {{330, 0.30}, {990, 0.08}, {1650, 0.06}};

std::vector<float> tone(const Partials& partials, size_t frames, size_t offset = 0) {
    std::vector<float> x(frames, 0.0f);
    for (const auto& [hz, amplitude] : partials)
        for (size_t i = 0; i < frames; ++i) x[i] += ts::sineSample(hz, amplitude, kRate, int64_t(offset + i));
    return x;
}

// A song whose first `split` frames hold one tone and the rest another.
std::vector<std::vector<float>> twoPartSong(size_t frames, size_t split) {
    auto x = tone(kFirstPart, split);
    const auto rest = tone(kSecondPart, frames - split, split);
    x.insert(x.end(), rest.begin(), rest.end());
    return {x, x};
}

// Power in bands of four bins of the Hann-windowed 4096-point spectrum,
// averaged over `windows` windows: the random phases of the resynthesis
// spread each partial over its window's main lobe and make single frames
// noisy.
std::vector<double> bandPowers(const std::vector<float>& x, size_t from, int windows) {
    std::vector<double> sum;
    for (int w = 0; w < windows; ++w) {
        const auto m = ts::magnitudeSpectrum(x, from + size_t(w) * 4096, 4096);
        if (sum.empty()) sum.assign(m.size() / 4 + 1, 0.0);
        for (size_t k = 0; k < m.size(); ++k) sum[k / 4] += m[k] * m[k] / windows;
    }
    return sum;
}

double similarity(const std::vector<double>& a, const std::vector<double>& b) {
    const double ab = std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
    const double aa = std::inner_product(a.begin(), a.end(), a.begin(), 0.0);
    const double bb = std::inner_product(b.begin(), b.end(), b.begin(), 0.0);
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// Renders `frames` frames (whole cycles) through the Manual device, letting
// the producer refill the ring before each cycle.
struct Listener {
    std::shared_ptr<ManualAudioBackend> backend;
    FreezerRig& rig;
    std::vector<float> left, right;
    int64_t mostQueued = 0;

    void render(size_t frames) {
        for (size_t done = 0; done < frames; done += kCycle) {
            EXPECT_TRUE(rig.waitForFullRing());
            mostQueued = std::max(mostQueued, rig.queued());
            float* const* out = backend->stepOutput(kCycle);
            ASSERT_TRUE(out) << "the freezer's output does not run";
            left.insert(left.end(), out[0], out[0] + kCycle);
            right.insert(right.end(), out[1], out[1] + kCycle);
        }
    }
    // The spectrum of what plays next (after `settle` frames).
    std::vector<double> nextSpectrum(size_t settle = 4096) {
        const size_t from = left.size() + settle;
        render(settle + 8 * 4096);
        return bandPowers(left, from, 8);
    }
};

} // namespace

TEST(AudioFreezer, TheHeldSoundHasTheSpectrumUnderThePlayheadAndFollowsIt) {
    auto backend = installManualBackend();
    const auto song = twoPartSong(4 * kRate, 2 * kRate);
    FreezerRig rig(song);
    rig.freezer->takeSettingsFrom(rig.bypassed);
    Listener ear{backend, rig, {}, {}};

    const int64_t first = kRate / 2, second = 3 * kRate;
    ASSERT_TRUE(rig.freezer->setFrozenAudioFrame(first));
    rig.freezer->startPlayback();
    const auto firstHeard = ear.nextSpectrum();
    const auto firstSong = bandPowers(song[0], size_t(first), 1);
    const auto secondSong = bandPowers(song[0], size_t(second), 1);
    EXPECT_GT(similarity(firstHeard, firstSong), 0.9);
    EXPECT_LT(similarity(firstHeard, secondSong), 0.3);
    EXPECT_NEAR(ts::peakFrequency(ear.left, kRate, 50, 5000, ear.left.size() - 16384), 220.0, kBinHz);

    // Level: about that of the song (within 6 dB).
    const double songRms = ts::rms(song[0], size_t(first), size_t(first) + 4096);
    const double heardRms = ts::rms(ear.left, ear.left.size() - 16384);
    EXPECT_NEAR(ts::decibels(heardRms / songRms), 0.0, 6.0);
    EXPECT_NEAR(ts::rms(ear.right, ear.right.size() - 16384), heardRms, heardRms * 0.01);

    // The playhead moves on while the freezer plays.
    ASSERT_TRUE(rig.freezer->setFrozenAudioFrame(second));
    const auto secondHeard = ear.nextSpectrum();
    EXPECT_GT(similarity(secondHeard, secondSong), 0.9);
    EXPECT_LT(similarity(secondHeard, firstSong), 0.3);
    EXPECT_NEAR(ts::peakFrequency(ear.left, kRate, 50, 5000, ear.left.size() - 16384), 330.0, kBinHz);
    EXPECT_LE(ear.mostQueued, AudioFreezer::defaultBufferCount);
    rig.freezer->stopPlayback();
}

TEST(AudioFreezer, WhichPositionsFreeze) {
    // 20,000 frames: 440 Hz up to frame 10,000, then 880 Hz.
    auto backend = installManualBackend();
    auto x = ts::sine(440, 0.4, kRate, 10000);
    const auto high = ts::sine(880, 0.4, kRate, 10000);
    x.insert(x.end(), high.begin(), high.end());
    FreezerRig rig({x, x});
    rig.freezer->takeSettingsFrom(rig.bypassed);
    Listener ear{backend, rig, {}, {}};
    rig.freezer->startPlayback();
    struct Case {
        int64_t frame;
        bool freezes;
        double heardHz; // what plays afterwards
    };
    for (const Case c : {Case{-10, true, 440}, Case{11806, true, 880}, Case{11807, false, 880}, Case{0, true, 440},
                         Case{19999, false, 440}, Case{40000, false, 440}, Case{-500000, true, 440}}) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame);
        EXPECT_EQ(rig.freezer->setFrozenAudioFrame(c.frame), c.freezes);
        ear.render(4096 + 8192);
        EXPECT_NEAR(ts::peakFrequency(ear.left, kRate, 100, 2000, ear.left.size() - 8192), c.heardHz, kBinHz);
    }
}

TEST(AudioFreezer, WithoutAFrozenWindowItIsSilent) {
    auto backend = installManualBackend();
    FreezerRig rig(twoPartSong(kRate, kRate / 2));
    Listener ear{backend, rig, {}, {}};
    rig.freezer->startPlayback();
    ear.render(8192);
    EXPECT_EQ(ts::rms(ear.left), 0.0);
}

TEST(AudioFreezer, EachPlayedBufferLetsTheProducerMakeOneMore) {
    auto backend = installManualBackend();
    FreezerRig rig(twoPartSong(kRate, kRate / 2));
    ASSERT_TRUE(rig.freezer->setFrozenAudioFrame(1000));
    Listener ear{backend, rig, {}, {}};
    rig.freezer->startPlayback();
    ASSERT_TRUE(rig.waitForFullRing());
    ear.render(20 * AudioFreezer::kBufferFrames);
    EXPECT_EQ(rig.freezer->playedBufferCount(), 20u);
    ASSERT_TRUE(rig.waitForFullRing());
    // Stopping joins the producer: what it made is final. Nothing played
    // beyond the 20 buffers, so it made one more for each and no fourth
    // ahead of the ring.
    rig.freezer->stopPlayback();
    EXPECT_EQ(rig.freezer->producedBufferCount(), 23u);
    EXPECT_EQ(ear.mostQueued, 3);
}

TEST(AudioFreezer, VolumeZeroSilencesWhileTheProducerRuns) {
    auto backend = installManualBackend();
    FreezerRig rig(twoPartSong(kRate, kRate / 2));
    rig.freezer->takeSettingsFrom(rig.bypassed);
    ASSERT_TRUE(rig.freezer->setFrozenAudioFrame(1000));
    Listener ear{backend, rig, {}, {}};
    rig.freezer->startPlayback();
    ear.render(8192);
    EXPECT_GT(ts::rms(ear.left, 4096), 0.01);
    rig.freezer->setOutputVolume(0);
    EXPECT_EQ(rig.freezer->outputVolume(), 0.0f);
    rig.freezer->setOutputVolume(std::nanf(""));
    EXPECT_EQ(rig.freezer->outputVolume(), 0.0f);
    const uint64_t producedBefore = rig.freezer->producedBufferCount();
    const size_t from = ear.left.size() + kCycle;
    ear.render(8192);
    EXPECT_EQ(ts::rms(ear.left, from), 0.0);
    EXPECT_GE(rig.freezer->producedBufferCount(), producedBefore + 7);
}

TEST(AudioFreezer, SettingsAreCopiedFromTheSongsIsolator) {
    auto backend = installManualBackend();
    FreezerRig rig(twoPartSong(kRate, kRate / 2));
    KeldraRef song = KeldraCreate(kRate, 2, 8192);
    KeldraSetBypass(song, 1);
    KeldraSetMute(song, 1);
    KeldraSetPan(song, -0.5f);
    KeldraSetPanWidth(song, 0.3f);
    KeldraSetStartFrequencyHz(song, 300);
    KeldraSetEndFrequencyHz(song, 5000);
    rig.freezer->takeSettingsFrom(song);
    KeldraRef own = rig.freezer->keldra();
    EXPECT_EQ(KeldraGetBypass(own), 1);
    EXPECT_EQ(KeldraGetMute(own), 1);
    EXPECT_EQ(KeldraPan(own), -0.5f);
    EXPECT_EQ(KeldraPanWidth(own), 0.3f);
    EXPECT_EQ(KeldraGetStartFrequencyHz(own), 300.0f);
    EXPECT_EQ(KeldraGetEndFrequencyHz(own), 5000.0f);
    KeldraDestroy(song);

    // Isolation applies to the held sound: keeping only the band 1–2 kHz of
    // the first part leaves its 1320 Hz partial.
    KeldraRef band = KeldraCreate(kRate, 2, 8192);
    KeldraSetStartFrequencyHz(band, 1000);
    KeldraSetEndFrequencyHz(band, 2000);
    rig.freezer->takeSettingsFrom(band);
    KeldraDestroy(band);
    ASSERT_TRUE(rig.freezer->setFrozenAudioFrame(1000));
    Listener ear{backend, rig, {}, {}};
    rig.freezer->startPlayback();
    ear.render(4096 + 16384);
    EXPECT_NEAR(ts::peakFrequency(ear.left, kRate, 50, 5000, ear.left.size() - 16384), 1320.0, kBinHz);
}

TEST(AudioFreezer, AMonoSongIsHeldInBothChannels) {
    auto backend = installManualBackend();
    FreezerRig rig({tone(kFirstPart, kRate)});
    rig.freezer->takeSettingsFrom(rig.bypassed);
    ASSERT_TRUE(rig.freezer->setFrozenAudioFrame(1000));
    Listener ear{backend, rig, {}, {}};
    rig.freezer->startPlayback();
    ear.render(4096 + 16384);
    EXPECT_GT(ts::rms(ear.left, ear.left.size() - 16384), 0.05);
    EXPECT_NEAR(ts::peakFrequency(ear.right, kRate, 50, 5000, ear.right.size() - 16384), 220.0, kBinHz);
}

TEST(AudioFreezer, StopAndStartBeginAfreshWithOneProducer) {
    auto backend = installManualBackend();
    FreezerRig rig(twoPartSong(kRate, kRate / 2));
    rig.freezer->takeSettingsFrom(rig.bypassed);
    ASSERT_TRUE(rig.freezer->setFrozenAudioFrame(1000));
    Listener ear{backend, rig, {}, {}};
    rig.freezer->startPlayback();
    ear.render(4096);
    rig.freezer->stopPlayback();
    EXPECT_FALSE(rig.freezer->playing());
    EXPECT_EQ(rig.queued(), 0) << "stopping drops the queued buffers";
    EXPECT_EQ(backend->stepOutput(kCycle), nullptr) << "the output stopped";

    // A start while playing restarts instead of adding a producer.
    rig.freezer->startPlayback();
    rig.freezer->startPlayback();
    EXPECT_TRUE(rig.freezer->playing());
    ear.render(4096 + 16384);
    EXPECT_LE(ear.mostQueued, 3);
    EXPECT_NEAR(ts::peakFrequency(ear.left, kRate, 50, 5000, ear.left.size() - 16384), 220.0, kBinHz);
    // A window set while stopped plays at the next start.
    rig.freezer->stopPlayback();
    ASSERT_TRUE(rig.freezer->setFrozenAudioFrame(kRate / 2 + 1000));
    rig.freezer->startPlayback();
    ear.render(4096 + 16384);
    EXPECT_NEAR(ts::peakFrequency(ear.left, kRate, 50, 5000, ear.left.size() - 16384), 330.0, kBinHz);
}
