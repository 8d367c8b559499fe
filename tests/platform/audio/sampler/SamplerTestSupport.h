// Shared set-up of the sampler tests: a node with a bundled preset, and a
// renderer that runs it in fixed cycles like the audio graph would.
#pragma once

#include "platform/audio/sampler/SamplerNode.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvo::test {

inline constexpr double kRate = 44100;
inline constexpr std::uint32_t kCycle = 512;

inline std::unique_ptr<SamplerNode> makeSampler(const std::string& presetName, int channels = 2) {
    Error error;
    SamplerNode::Configuration configuration;
    configuration.sampleRate = kRate;
    configuration.channels = channels;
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
