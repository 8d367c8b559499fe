// Shared set-up of the sampler tests: a node with a bundled preset, and a
// renderer that runs it in fixed cycles like the audio graph would; the fonts
// the sound tests run against.
#pragma once

#include "platform/audio/sampler/SamplerNode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvo::test {

inline constexpr double kRate = 44100;
inline constexpr std::uint32_t kCycle = 512;

// The program's own font and, where it is installed, the large General MIDI
// font many Debian machines have (fluid-soundfont-gm), whose envelopes and
// tails are long.
inline constexpr const char* kFluidR3Font = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
inline const auto kTestFonts = ::testing::Values(std::string(kSamplerDefaultSoundFont), std::string(kFluidR3Font));

// Test-name suffix for a font path: its file name without extension.
inline std::string fontName(const std::string& path) {
    std::string name = std::filesystem::path(path).stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Skips the current test when the font is not on this machine.
#define ORVO_REQUIRE_FONT(path)                                                                            \
    do {                                                                                                    \
        if (!std::filesystem::exists(path)) GTEST_SKIP() << (path) << " is not installed on this machine"; \
    } while (0)

inline std::unique_ptr<SamplerNode> makeSampler(const std::string& presetName, int channels = 2,
                                                const std::filesystem::path& font = kSamplerDefaultSoundFont,
                                                double rate = kRate) {
    Error error;
    SamplerNode::Configuration configuration;
    configuration.sampleRate = rate;
    configuration.channels = channels;
    configuration.soundFontPath = font;
    if (!presetName.empty()) {
        configuration.preset = SamplerPreset::named(presetName, &error);
        if (!configuration.preset) ADD_FAILURE() << error.description();
    }
    auto node = SamplerNode::create(configuration, &error);
    if (!node) ADD_FAILURE() << error.description();
    return node;
}

// Renders `frames` frames in cycles of `cycle`; `beforeCycle(index)` runs
// on the rendering thread before each cycle (where the graph's pre-render
// callback schedules events). Returns the left channel.
struct CycleRenderer {
    SamplerNode& node;
    std::uint32_t cycle = kCycle;
    std::int64_t sampleTime = 0;
    std::vector<float> left = std::vector<float>(8192), right = std::vector<float>(8192);

    std::vector<float> run(std::size_t frames, const std::function<void(std::size_t)>& beforeCycle = {}) {
        std::vector<float> out;
        out.reserve(frames);
        for (std::size_t index = 0; out.size() < frames; ++index) {
            if (beforeCycle) beforeCycle(index);
            float* channels[2] = {left.data(), right.data()};
            node.render(cycle, channels, sampleTime);
            sampleTime += cycle;
            out.insert(out.end(), left.begin(), left.begin() + cycle);
        }
        out.resize(frames);
        return out;
    }
};

} // namespace orvo::test
