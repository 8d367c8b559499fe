// The sampler measured by its sound: pitch, the metronome's keys, velocity,
// timing inside a cycle, and stopping.
#include "SamplerTestSupport.h"
#include "SignalMeasures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvo::test {
namespace {

double expectedHz(double key) { return 440.0 * std::pow(2.0, (key - 69.0) / 12.0); }

// --- Pitch -----------------------------------------------------------------

class GuitarPitch : public ::testing::TestWithParam<float> {};

TEST_P(GuitarPitch, FundamentalFollowsTheFractionalKey) {
    auto node = makeSampler("Guitar");
    ASSERT_TRUE(node);
    CycleRenderer renderer{*node};
    const float pitch = GetParam();
    const auto audio = renderer.run(32768, [&](std::size_t cycle) {
        if (cycle == 0) node->startNote(0, 0, 0, pitch, 110);
    });
    constexpr std::size_t kWindow = 16384;  // 2.7 Hz bins, refined by interpolation
    const auto spectrum = magnitudeSpectrum(audio, 2048, kWindow);
    const double want = expectedHz(pitch);
    const double got = fundamentalHz(spectrum, kRate, kWindow, 60, 2000);
    EXPECT_NEAR(got, want, want * 0.01) << "pitch " << pitch;
}

// 69.5 lies 2.9 % above 440 Hz, so a lost pitch bend fails the 1 % bound;
// 57 and 76 check other keys of the instrument.
INSTANTIATE_TEST_SUITE_P(Keys, GuitarPitch,
                         ::testing::Values(69.0f, 69.5f, 68.6f, 57.0f, 76.25f));

TEST(SamplerPitch, MonoNodeIsTheSumOfLeftAndRight) {
    auto stereo = makeSampler("Guitar", 2);
    auto mono = makeSampler("Guitar", 1);
    ASSERT_TRUE(stereo && mono);
    std::vector<float> l(kCycle), r(kCycle), m(kCycle);
    float* stereoChannels[2] = {l.data(), r.data()};
    float* monoChannels[1] = {m.data()};
    stereo->startNote(0, 0, 0, 60, 120);
    mono->startNote(0, 0, 0, 60, 120);
    double loudest = 0, worst = 0;
    for (int cycle = 0; cycle < 40; ++cycle) {
        stereo->render(kCycle, stereoChannels, cycle * kCycle);
        mono->render(kCycle, monoChannels, cycle * kCycle);
        for (std::size_t i = 0; i < kCycle; ++i) {
            loudest = std::max(loudest, double(std::fabs(m[i])));
            worst = std::max(worst, double(std::fabs(m[i] - (l[i] + r[i]))));
        }
    }
    EXPECT_GT(loudest, 0.01);
    EXPECT_LT(worst, 1e-5);
}

TEST(SamplerPitch, BendOfOneGroupLeavesTheOtherGroupsAlone) {
    auto node = makeSampler("Guitar");
    ASSERT_TRUE(node);
    CycleRenderer renderer{*node};
    const auto audio = renderer.run(32768, [&](std::size_t cycle) {
        if (cycle == 0) {
            node->startNote(1, 0, 0, 64.4f, 1);  // inaudibly soft, but bends group 1
            node->startNote(0, 0, 0, 69.0f, 110);
        }
    });
    const auto spectrum = magnitudeSpectrum(audio, 2048, 16384);
    EXPECT_NEAR(fundamentalHz(spectrum, kRate, 16384, 380, 2000), 440.0, 4.4);
}

// --- Metronome ---------------------------------------------------------------

struct ClickCase {
    int key;         // the metronome preset's key
    int kitKey;      // the percussion kit's key it must sound as
};

std::vector<float> renderKey(SamplerNode& node, float pitch, float velocity, std::size_t frames = 8192) {
    CycleRenderer renderer{node};
    return renderer.run(frames, [&](std::size_t cycle) {
        if (cycle == 0) node.startNote(0, 0, 0, pitch, velocity);
    });
}

TEST(SamplerMetronome, EachKeySoundsItsKitClickAndTheClicksDiffer) {
    const ClickCase cases[] = {{24, 33}, {25, 37}, {26, 56}, {27, 32}, {28, 76}};
    auto metronome = makeSampler("Metronome");
    ASSERT_TRUE(metronome);
    // The bare kit, to check that each key strikes the intended drum.
    SamplerPreset kit;
    kit.name = "kit";
    kit.bank = 128;
    kit.program = 0;
    Error error;
    SamplerNode::Configuration configuration;
    configuration.preset = kit;
    auto bare = SamplerNode::create(configuration, &error);
    ASSERT_TRUE(bare) << error.description();

    constexpr std::size_t kWindow = 4096;
    std::vector<std::vector<double>> profiles;
    for (const auto& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key));
        metronome->reset();
        bare->reset();
        const auto click = renderKey(*metronome, float(c.key), 127);
        const auto reference = renderKey(*bare, float(c.kitKey), 127);
        EXPECT_GT(rmsDb(click, 0, 2048), -40.0);
        const auto profile = bandProfileDb(magnitudeSpectrum(click, 0, kWindow), kRate, kWindow);
        const auto referenceProfile = bandProfileDb(magnitudeSpectrum(reference, 0, kWindow), kRate, kWindow);
        EXPECT_LT(profileDistanceDb(profile, referenceProfile), 1.0);
        // The unmapped key on the kit would be a different (or no) sound.
        profiles.push_back(profile);
    }
    for (std::size_t a = 0; a < profiles.size(); ++a)
        for (std::size_t b = a + 1; b < profiles.size(); ++b)
            EXPECT_GT(profileDistanceDb(profiles[a], profiles[b]), 3.0)
                << "keys " << cases[a].key << " and " << cases[b].key << " sound alike";
}

TEST(SamplerMetronome, PresetSwitchTakesEffectAtTheNextCycle) {
    auto switched = makeSampler("Guitar");
    auto metronome = makeSampler("Metronome");
    ASSERT_TRUE(switched && metronome);
    Error error;
    const auto preset = SamplerPreset::named("Metronome", &error);
    ASSERT_TRUE(preset);
    constexpr std::size_t kWindow = 4096;
    const auto asGuitar = bandProfileDb(magnitudeSpectrum(renderKey(*switched, 26, 127), 0, kWindow), kRate, kWindow);
    ASSERT_TRUE(switched->loadPreset(*preset, &error)) << error.description();
    switched->reset();
    const auto after = bandProfileDb(magnitudeSpectrum(renderKey(*switched, 26, 127), 0, kWindow), kRate, kWindow);
    const auto cowbell = bandProfileDb(magnitudeSpectrum(renderKey(*metronome, 26, 127), 0, kWindow), kRate, kWindow);
    EXPECT_LT(profileDistanceDb(after, cowbell), 1.0);
    EXPECT_GT(profileDistanceDb(asGuitar, cowbell), 3.0);
}

// The clicks are over within 0.2 s when dry; FluidSynth's default reverb
// would leave a tail of about -62 to -73 dBFS there.
TEST(SamplerMetronome, ClicksEndDryWithoutReverbTail) {
    auto node = makeSampler("Metronome");
    ASSERT_TRUE(node);
    for (int key = 24; key <= 28; ++key) {
        node->reset();
        const auto audio = renderKey(*node, float(key), 127, 8820 + 4096);
        EXPECT_LT(rmsDb(audio, 8820, 4096), -100.0) << "key " << key << " still sounds after 0.2 s";
    }
}

TEST(SamplerMetronome, AccentedVelocityIsLouder) {
    auto node = makeSampler("Metronome");
    ASSERT_TRUE(node);
    for (int key = 24; key <= 28; ++key) {
        node->reset();
        const double soft = rmsDb(renderKey(*node, float(key), 64), 0, 4096);
        node->reset();
        const double loud = rmsDb(renderKey(*node, float(key), 127), 0, 4096);
        EXPECT_GT(loud - soft, 3.0) << "key " << key << ": " << soft << " dB at 64, " << loud << " dB at 127";
    }
}

// --- Timing ------------------------------------------------------------------

class SamplerOffset : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(SamplerOffset, NoteStartsWithin64FramesOfItsOffset) {
    const std::uint32_t k = GetParam();
    // The click's own lead-in, measured on a note at offset 0 of the first
    // cycle, which FluidSynth starts exactly.
    std::size_t leadIn = 0;
    {
        auto node = makeSampler("Metronome");
        ASSERT_TRUE(node);
        CycleRenderer renderer{*node};
        leadIn = onsetFrame(renderer.run(8192, [&](std::size_t c) {
            if (c == 0) node->startNote(0, 0, 0, 24, 127);
        }), 1e-3f);
        ASSERT_LT(leadIn, 200u);
    }
    for (const std::uint32_t cycleFrames : {512u, 441u}) {
        for (const bool posted : {false, true}) {
            SCOPED_TRACE(std::string(posted ? "posted from the main thread" : "scheduled on the render thread") +
                         ", cycles of " + std::to_string(cycleFrames));
            auto node = makeSampler("Metronome");
            ASSERT_TRUE(node);
            CycleRenderer renderer{*node, cycleFrames};
            // Some silent cycles first; with 441-frame cycles FluidSynth's
            // 64-frame blocks then straddle the cycle boundaries.
            renderer.run(3 * cycleFrames);
            if (posted) node->postStartNote(0, 0, k, 24, 127);
            const auto audio = renderer.run(k + 8192, [&](std::size_t cycle) {
                if (!posted && cycle == 0) node->startNote(0, 0, k, 24, 127);
            });
            const double start = double(onsetFrame(audio, 1e-3f)) - double(leadIn);
            EXPECT_NEAR(start, double(k), 64.0);
            // Past the first 31 frames of a cycle the event lands on the block
            // boundary nearest its offset.
            if (k >= 31 || cycleFrames % 64 == 0) {
                EXPECT_NEAR(start, double(k), 32.0);
            }
        }
    }
}

// Inside the first cycle, at its end, and carried over into later cycles
// (2205 is the last string of a strum).
INSTANTIATE_TEST_SUITE_P(Offsets, SamplerOffset,
                         ::testing::Values(0u, 10u, 100u, 300u, 440u, 441u, 511u, 512u, 1000u, 2205u));

// --- Stopping ------------------------------------------------------------------

TEST(SamplerStop, StopEndsTheNoteThatWouldOtherwiseRingOn) {
    constexpr std::size_t kStopAt = 22050;
    const std::size_t kMeasure = kStopAt + 22050;  // 0.5 s after the stop
    double ringing = 0, stopped = 0;
    for (const bool stop : {false, true}) {
        auto node = makeSampler("Guitar");
        ASSERT_TRUE(node);
        CycleRenderer renderer{*node};
        std::uint32_t id = 0;
        const auto audio = renderer.run(kMeasure + 4096, [&](std::size_t cycle) {
            if (cycle == 0) id = node->startNote(0, 0, 0, 57, 127);
            if (stop && cycle == kStopAt / kCycle) node->stopNote(0, id, kStopAt % kCycle);
        });
        (stop ? stopped : ringing) = rmsDb(audio, kMeasure, 4096);
    }
    EXPECT_GT(ringing, -50.0);
    EXPECT_LT(stopped, -70.0);
}

TEST(SamplerStop, StopTakesOnlyItsOwnInstance) {
    auto node = makeSampler("Guitar");
    ASSERT_TRUE(node);
    CycleRenderer renderer{*node};
    const auto audio = renderer.run(44100 + 16384, [&](std::size_t cycle) {
        if (cycle == 0) {
            node->startNote(0, 7, 0, 57, 120);   // 220 Hz
            node->startNote(0, 8, 0, 64, 120);   // 329.6 Hz
            node->stopNote(0, 0, 0);             // id 0 stops nothing
        }
        if (cycle == 8) node->stopNote(0, 8, 0);
    });
    const auto spectrum = magnitudeSpectrum(audio, 44100, 16384);
    const auto at = [&](double hz) { return spectrum[std::size_t(std::lround(hz * 16384 / kRate))]; };
    // The 220 Hz note rings on; the stopped one's fundamental is 40 dB below it.
    EXPECT_GT(20 * std::log10(at(220.0) / (at(329.63) + 1e-30)), 40.0);
}

TEST(SamplerStop, AllNotesOffSilencesEveryGroupAndDropsScheduledNotes) {
    for (const bool posted : {false, true}) {
        SCOPED_TRACE(posted ? "posted" : "render thread");
        auto node = makeSampler("Guitar");
        ASSERT_TRUE(node);
        CycleRenderer renderer{*node};
        const auto audio = renderer.run(44100 + 4096, [&](std::size_t cycle) {
            if (cycle == 0)
                for (std::uint8_t group = 0; group < 4; ++group) node->startNote(group, 0, 0, 55.0f + group * 4, 127);
            if (cycle == 1) node->startNote(0, 0, 20000, 60, 127);  // due after the notes-off below
            if (cycle == 10) posted ? void(node->postAllNotesOff()) : node->allNotesOff();
        });
        EXPECT_GT(rmsDb(audio, 4096, 1024), -40.0);
        EXPECT_LT(rmsDb(audio, 44100, 4096), -70.0);
    }
}

TEST(SamplerStop, RawMIDINoteOnAndOffStartAndEndANote) {
    auto node = makeSampler("Guitar");
    ASSERT_TRUE(node);
    CycleRenderer renderer{*node};
    const auto audio = renderer.run(44100, [&](std::size_t cycle) {
        if (cycle == 0) node->midiEvent(0x90, 60, 127, 0);
        if (cycle == 8) node->midiEvent(0x80, 60, 127, 0);
    });
    EXPECT_GT(rmsDb(audio, 1024, 2048), -40.0);
    EXPECT_LT(rmsDb(audio, 40000, 4096), -70.0);
}

} // namespace
} // namespace orvo::test
