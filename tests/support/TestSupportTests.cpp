// Checks that the shared test material is what it claims to be: the
// analysis tests trust these generators as ground truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "TestSignals.h"
#include "WavWriter.h"

using namespace orvo::test;

TEST(TestSignals, SineAndChordFrequenciesMeasureAsAsked) {
    const int fs = 44100;
    EXPECT_NEAR(NoteFrequency(69), 440.0, 1e-12);
    EXPECT_NEAR(NoteFrequency(57, 442.0), 221.0, 1e-9);
    EXPECT_NEAR(zeroCrossingFrequency(sine(440.0, 0.5, fs, fs), fs), 440.0, 0.01);
    EXPECT_NEAR(peakFrequency(sine(1234.5, 0.5, fs, fs / 2), fs), 1234.5, 0.05);
    // A single note at A4 = 415 Hz with harmonics still has its fundamental strongest.
    EXPECT_NEAR(peakFrequency(Chord({69}, 0.5, fs, 415.0, 0.5, 3), fs), 415.0, 0.1);
    const Samples c = Chord({60, 64, 67}, 1.0, fs, 440.0, 0.5);
    float peak = 0.0f;
    for (float v : c) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, 0.5f + 1e-6f);
    EXPECT_GT(peak, 0.45f);
}

TEST(TestSignals, MeasurementsKeepToTheirRangeOfFramesAndFrequencies) {
    const int fs = 44100;
    Samples x = sine(440.0, 0.5, fs, fs);
    MixInto(x, sine(1000.0, 0.1, fs, fs));
    EXPECT_NEAR(peakFrequency(x, fs), 440.0, 0.05);
    EXPECT_NEAR(peakFrequency(x, fs, 800.0, 1200.0), 1000.0, 0.05);
    EXPECT_NEAR(toneAmplitude(x.data(), x.size(), 1000.0, fs), 0.1, 1e-3);
    // A tone that changes halfway: each half measures as its own tone.
    Samples y = sine(300.0, 0.5, fs, fs / 2), second = sine(600.0, 0.25, fs, fs / 2);
    y.insert(y.end(), second.begin(), second.end());
    EXPECT_NEAR(zeroCrossingFrequency(y, fs, 0, fs / 2), 300.0, 0.05);
    EXPECT_NEAR(zeroCrossingFrequency(y, fs, fs / 2 + 100), 600.0, 0.05);
    EXPECT_NEAR(peakFrequency(y, fs, 0.0, fs / 2.0, fs / 2), 600.0, 0.05);
    EXPECT_NEAR(rms(y, 0, fs / 2), 0.5 / std::sqrt(2.0), 1e-4);
    EXPECT_NEAR(rms(y.data() + fs / 2, fs / 2), 0.25 / std::sqrt(2.0), 1e-4);
    EXPECT_EQ(rms(y, 10, 10), 0.0);
    // A tone centred on bin 64 of a 1024-point spectrum peaks there.
    const auto mag = magnitudeSpectrum(sine(64.0 * fs / 1024.0, 0.5, fs, 4096), 100, 1024);
    ASSERT_EQ(mag.size(), 513u);
    EXPECT_EQ(std::max_element(mag.begin(), mag.end()) - mag.begin(), 64);
    // Noise: repeatable, bounded, seed-dependent.
    const Samples n1 = noise(1000, 5, 0.3), n2 = noise(1000, 5, 0.3);
    EXPECT_EQ(n1, n2);
    EXPECT_NE(n1, noise(1000, 6, 0.3));
    EXPECT_LE(*std::max_element(n1.begin(), n1.end()), 0.3f);
    EXPECT_GE(*std::min_element(n1.begin(), n1.end()), -0.3f);
}

TEST(TestSignals, ProgressionMarksEachChordStart) {
    const Progression p = ChordProgression({{60, "maj"}, {57, "min"}, {65, "maj7"}}, 0.5, 22050);
    ASSERT_EQ(p.chordStarts.size(), 3u);
    EXPECT_EQ(p.chordStarts[1], 11025);
    EXPECT_EQ(p.chordStarts[2], 22050);
    EXPECT_EQ(p.samples.size(), 33075u);
    EXPECT_TRUE(ChordIntervals("dim").empty());
}

TEST(TestSignals, ClickTrackGroundTruthMatchesTheAudio) {
    const int fs = 44100;
    const Rhythm r = ClickTrack(120.0, 4, 10.0, fs);
    ASSERT_EQ(r.beats.size(), 20u);
    EXPECT_EQ(r.beats[1], 22050);
    ASSERT_EQ(r.downbeats.size(), 5u);
    EXPECT_EQ(r.downbeats[1], 88200);
    for (int64_t b : r.beats) {
        EXPECT_GT(std::fabs(r.samples[static_cast<size_t>(b)]), 0.4f) << b;
        // Silence just before each click and halfway between beats.
        EXPECT_EQ(r.samples[static_cast<size_t>(b + 11025)], 0.0f);
        if (b > 0) {
            EXPECT_EQ(r.samples[static_cast<size_t>(b - 1)], 0.0f);
        }
    }
    // Downbeats are accented.
    EXPECT_GT(std::fabs(r.samples[88200]), std::fabs(r.samples[22050]) * 1.5f);
}

TEST(TestSignals, DrumPatternIsDeterministicAndPlacedOnTheGrid) {
    const int fs = 44100;
    const Rhythm a = DrumPattern(100.0, 4, 4, fs, 7), b = DrumPattern(100.0, 4, 4, fs, 7);
    const Rhythm c = DrumPattern(100.0, 4, 4, fs, 8);
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_NE(a.samples, c.samples);
    ASSERT_EQ(a.beats.size(), 16u);
    EXPECT_EQ(a.beats[1], 26460);  // 0.6 s
    EXPECT_EQ(a.onsets.size(), 32u);
    // Energy right after each beat, much less right before it.
    for (size_t i = 1; i < a.beats.size(); ++i) {
        const size_t t = static_cast<size_t>(a.beats[i]);
        EXPECT_GT(rms(a.samples, t, t + 441), 4.0 * rms(a.samples, t - 441, t)) << i;
    }
}

TEST(TestSignals, PanIsEqualPower) {
    const Samples x = sine(440.0, 0.5, 44100, 4410);
    for (double pan : {-1.0, -0.3, 0.0, 0.6, 1.0}) {
        const StereoSignal s = Pan(x, pan);
        const double l = rms(s.left), r = rms(s.right), m = rms(x);
        EXPECT_NEAR(l * l + r * r, m * m, 1e-6) << pan;
    }
    const StereoSignal left = Pan(x, -1.0);
    EXPECT_LT(rms(left.right), 1e-6);
}

TEST(WavWriter, HeaderAndSamplesAreLittleEndianRiff) {
    const auto b = EncodeWav({{0.0f, 1.0f, -1.0f}, {0.5f, 2.0f, -0.25f}}, 48000, WavFormat::kPcm16);
    ASSERT_EQ(b.size(), 44u + 12u);
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    EXPECT_EQ(b[4] | (b[5] << 8), 36 + 12);
    EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(b[20], 1);   // PCM
    EXPECT_EQ(b[22], 2);   // channels
    EXPECT_EQ(b[24] | (b[25] << 8) | (b[26] << 16), 48000);
    EXPECT_EQ(b[32], 4);   // block align
    EXPECT_EQ(b[34], 16);  // bits
    EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
    auto s16 = [&](size_t i) { return static_cast<int16_t>(b[44 + 2 * i] | (b[45 + 2 * i] << 8)); };
    EXPECT_EQ(s16(0), 0);
    EXPECT_EQ(s16(1), 16384);   // 0.5 right, interleaved
    EXPECT_EQ(s16(2), 32767);
    EXPECT_EQ(s16(3), 32767);   // 2.0 clipped
    EXPECT_EQ(s16(4), -32767);
    EXPECT_EQ(s16(5), -8192);

    const auto f = EncodeWav({{0.25f}}, 44100, WavFormat::kFloat32);
    EXPECT_EQ(f[20], 3);  // IEEE float
    float v;
    std::memcpy(&v, f.data() + 44, 4);
    EXPECT_EQ(v, 0.25f);

    std::string error;
    EXPECT_FALSE(WriteWav("/nonexistent-dir/x.wav", {{0.0f}}, 44100, WavFormat::kPcm16, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(WriteWav("/tmp/x.wav", {{0.0f}, {}}, 44100, WavFormat::kPcm16, &error));
}
