// The sampler measured by its sound: pitch, the metronome's keys, velocity,
// timing inside a cycle, and stopping; each against the program's own font
// and, where installed, the large Debian font with long tails.
#include "SamplerTestSupport.h"
#include "SignalMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <tuple>

namespace orvo::test {
namespace {

double expectedHz(double key) { return 440.0 * std::pow(2.0, (key - 69.0) / 12.0); }

// Tests run once per font (the parameter), skipped where it is not installed.
class SamplerSound : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { ORVO_REQUIRE_FONT(font()); }
    const std::string& font() const { return GetParam(); }
    std::unique_ptr<SamplerNode> sampler(const std::string& preset, int channels = 2) const {
        return makeSampler(preset, channels, font());
    }
};

std::string fontTestName(const ::testing::TestParamInfo<std::string>& info) { return fontName(info.param); }

// --- Pitch -----------------------------------------------------------------

class GuitarPitch : public ::testing::TestWithParam<std::tuple<std::string, float>> {};

TEST_P(GuitarPitch, FundamentalFollowsTheFractionalKey) {
    const auto& [font, fractionalKey] = GetParam();
    const float pitch = fractionalKey;  // a plain variable: lambdas capture it
    ORVO_REQUIRE_FONT(font);
    auto node = makeSampler("Guitar", 2, font);
    ASSERT_TRUE(node);
    CycleRenderer renderer{*node};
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
                         ::testing::Combine(kTestFonts, ::testing::Values(69.0f, 69.5f, 68.6f, 57.0f, 76.25f)),
                         [](const auto& info) { return fontName(std::get<0>(info.param)) + "_" + std::to_string(info.index); });

TEST_P(SamplerSound, MonoNodeIsTheSumOfLeftAndRight) {
    auto stereo = sampler("Guitar", 2);
    auto mono = sampler("Guitar", 1);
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

TEST_P(SamplerSound, BendOfOneGroupLeavesTheOtherGroupsAlone) {
    auto node = sampler("Guitar");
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

TEST_P(SamplerSound, EachMetronomeKeySoundsItsKitClickAndTheClicksDiffer) {
    const ClickCase cases[] = {{24, 33}, {25, 37}, {26, 56}, {27, 32}, {28, 76}};
    auto metronome = sampler("Metronome");
    ASSERT_TRUE(metronome);
    // The kit without the key map (same length), to check that each key
    // strikes the intended drum.
    Error error;
    auto kit = SamplerPreset::named("Metronome", &error);
    ASSERT_TRUE(kit) << error.description();
    kit->keyMap = SamplerPreset::identityKeyMap();
    SamplerNode::Configuration configuration;
    configuration.soundFontPath = font();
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

TEST_P(SamplerSound, PresetSwitchTakesEffectAtTheNextCycle) {
    auto switched = sampler("Guitar");
    auto metronome = sampler("Metronome");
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

// The clicks are digital silence 0.12 s after the strike whatever the font
// (the preset's 100 ms length): without it the large font's side stick,
// cowbell and wood block still sound at -50 to -71 dBFS 0.2 s later, and
// FluidSynth's default reverb would leave -62 to -73 dBFS.
TEST_P(SamplerSound, MetronomeClicksAreShortAndDry) {
    auto node = sampler("Metronome");
    ASSERT_TRUE(node);
    constexpr std::size_t kAfter = 5292;  // 0.12 s
    for (int key = 24; key <= 28; ++key) {
        node->reset();
        const auto audio = renderKey(*node, float(key), 127, kAfter + 4096);
        EXPECT_GT(rmsDb(audio, 0, 2048), -45.0) << "key " << key;
        EXPECT_LT(rmsDb(audio, kAfter, 4096), -100.0) << "key " << key << " still sounds after 0.12 s";
    }
}

TEST_P(SamplerSound, AccentedMetronomeVelocityIsLouder) {
    auto node = sampler("Metronome");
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

class SamplerOffset : public ::testing::TestWithParam<std::tuple<std::string, std::uint32_t>> {};

TEST_P(SamplerOffset, NoteStartsWithin64FramesOfItsOffset) {
    const auto& [font, offset] = GetParam();
    const std::uint32_t k = offset;  // a plain variable: lambdas capture it
    ORVO_REQUIRE_FONT(font);
    // The click's own lead-in, measured on a note at offset 0 of the first
    // cycle, which FluidSynth starts exactly.
    std::size_t leadIn = 0;
    {
        auto node = makeSampler("Metronome", 2, font);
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
            auto node = makeSampler("Metronome", 2, font);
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
                         ::testing::Combine(kTestFonts, ::testing::Values(0u, 10u, 100u, 300u, 440u, 441u, 511u, 512u,
                                                                          1000u, 2205u)),
                         [](const auto& info) {
                             return fontName(std::get<0>(info.param)) + "_" + std::to_string(std::get<1>(info.param));
                         });

// --- Stopping ------------------------------------------------------------------

// Every way of ending notes (stop, all-notes-off for stop / seek / loop wrap)
// leaves the sampler silent 50 ms later, whatever the font's own release;
// all-notes-off and reset also drop the notes scheduled after them.
struct EndingCase {
    const char* name;
    bool rawMIDI;          // notes started by raw MIDI note-ons instead of startNote
    bool sustainPedal;     // the sustain pedal is down while the notes sound
    bool dropsScheduled;   // a note scheduled to start after the ending must not sound
    std::function<void(SamplerNode&, const std::vector<std::uint32_t>& ids, std::uint32_t offset)> end;
};

TEST_P(SamplerSound, EveryEndingSilencesTheSamplerWithin50ms) {
    constexpr std::size_t kEndCycle = 20;                     // 0.23 s of notes
    constexpr std::uint32_t kEndOffset = 100;
    constexpr std::size_t kEnd = kEndCycle * kCycle + kEndOffset;
    constexpr std::size_t kSilentFrom = kEnd + 2205;          // 50 ms later
    constexpr std::size_t kWindow = 8192;
    const std::uint8_t keys[] = {45, 57, 64};
    const std::vector<EndingCase> cases = {
        {"stopNote", false, false, false,
         [](SamplerNode& n, const auto& ids, std::uint32_t at) { for (auto id : ids) n.stopNote(0, id, at); }},
        {"MIDI note-off", true, false, false,
         [&](SamplerNode& n, const auto&, std::uint32_t at) { for (auto k : keys) n.midiEvent(0x80, k, 0, at); }},
        {"MIDI all notes off", true, false, false,
         [](SamplerNode& n, const auto&, std::uint32_t at) { n.midiEvent(0xB0, 123, 0, at); }},
        {"allNotesOff", false, false, true, [](SamplerNode& n, const auto&, std::uint32_t) { n.allNotesOff(); }},
        {"allNotesOff with the pedal down", false, true, true,
         [](SamplerNode& n, const auto&, std::uint32_t) { n.allNotesOff(); }},
        {"postAllNotesOff", false, false, true, [](SamplerNode& n, const auto&, std::uint32_t) { n.postAllNotesOff(); }},
        {"reset", false, true, true, [](SamplerNode& n, const auto&, std::uint32_t) { n.reset(); }},
    };
    const auto run = [&](const EndingCase& c, bool ended) {
        auto node = sampler("Guitar");
        if (!node) return std::vector<float>();
        CycleRenderer renderer{*node};
        std::vector<std::uint32_t> ids;
        return renderer.run(kSilentFrom + kWindow, [&](std::size_t cycle) {
            if (cycle == 0) {
                if (c.sustainPedal) node->midiEvent(0xB0, 64, 127, 0);
                for (auto key : keys) {
                    if (c.rawMIDI) node->midiEvent(0x90, key, 127, 0);
                    else ids.push_back(node->startNote(0, 0, 0, key, 127));
                }
            }
            if (cycle == 1 && c.dropsScheduled)
                node->startNote(1, 0, std::uint32_t(kSilentFrom + 1000 - kCycle), 60, 127);
            if (ended && cycle == kEndCycle) c.end(*node, ids, kEndOffset);
        });
    };
    // Without an ending the notes still sound in the window, so each case
    // fails if its ending does nothing.
    const auto ringing = run(cases.front(), false);
    ASSERT_FALSE(ringing.empty());
    EXPECT_GT(rmsDb(ringing, kSilentFrom, kWindow), -60.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto audio = run(c, true);
        ASSERT_FALSE(audio.empty());
        EXPECT_GT(rmsDb(audio, kEnd - 4096, 4096), -35.0);
        EXPECT_LT(rmsDb(audio, kSilentFrom, kWindow), -90.0);
    }
}

TEST_P(SamplerSound, StopTakesOnlyItsOwnInstance) {
    auto node = sampler("Guitar");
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

// Below the synthesizer's lowest rate (a 6,000 Hz or 2,000 Hz song) the
// node renders oversampled and filters down: a note keeps its pitch and
// starts at its offset, and the filter stays stable.
TEST_P(SamplerSound, LowRateNodesKeepPitchAndTiming) {
    for (const double rate : {6000.0, 2000.0}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        auto node = makeSampler("Guitar", 2, font(), rate);
        ASSERT_TRUE(node);
        EXPECT_GT(node->oversampling(), 1);
        CycleRenderer renderer{*node};
        renderer.run(2 * kCycle);
        constexpr std::uint32_t kOffset = 700;
        const auto audio = renderer.run(kOffset + 16384, [&](std::size_t cycle) {
            if (cycle == 0) node->startNote(0, 0, kOffset, 57, 120); // 220 Hz
        });
        const double start = double(onsetFrame(audio, 1e-3f));
        EXPECT_GE(start, kOffset - 32.0);
        EXPECT_LE(start, kOffset + 32.0 + 0.01 * rate) << "the note starts late";
        constexpr std::size_t kWindow = 8192;
        const auto spectrum = magnitudeSpectrum(audio, kOffset + 256, kWindow);
        EXPECT_NEAR(fundamentalHz(spectrum, rate, kWindow, 60, std::min(1000.0, rate / 2)), 220.0, 2.2);
        for (const float x : audio) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) < 2.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Fonts, SamplerSound, kTestFonts, fontTestName);

} // namespace
} // namespace orvo::test
