// CPU time of the sampler per second of stereo 44.1 kHz audio, in cycles of
// 512 frames: metronome clicks at 120 beats per minute, and the note sampler
// with six-string strums every half second (notes stopped after 0.4 s).
// One iteration renders one second, so the time shown is CPU time per second
// of audio (1 ms = 0.1 % of one core).
#include "platform/audio/sampler/SamplerNode.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

constexpr double kRate = 44100;
constexpr std::uint32_t kCycle = 512;
constexpr std::size_t kCyclesPerSecond = std::size_t(kRate / kCycle) + 1;

std::unique_ptr<orvo::SamplerNode> makeNode(const char* presetName) {
    orvo::Error error;
    orvo::SamplerNode::Configuration configuration;
    configuration.preset = orvo::SamplerPreset::named(presetName, &error);
    auto node = configuration.preset ? orvo::SamplerNode::create(configuration, &error) : nullptr;
    if (!node) std::fprintf(stderr, "%s\n", error.description().c_str());
    return node;
}

void renderSecond(benchmark::State& state, const char* presetName, bool strum) {
    auto node = makeNode(presetName);
    if (!node) {
        state.SkipWithError("no sampler");
        return;
    }
    std::vector<float> left(kCycle), right(kCycle);
    float* channels[2] = {left.data(), right.data()};
    std::int64_t time = 0;
    std::uint32_t ids[6] = {};
    const float strings[6] = {40, 45, 50, 55, 59, 64};
    for (auto _ : state) {
        for (std::size_t c = 0; c < kCyclesPerSecond; ++c, time += kCycle) {
            const std::int64_t beat = std::int64_t(kRate / 2);
            const std::int64_t next = (time + beat - 1) / beat * beat;
            if (next < time + kCycle) {
                const auto offset = std::uint32_t(next - time);
                if (strum) {
                    for (int s = 0; s < 6; ++s) ids[s] = node->startNote(0, 0, offset + 441u * s, strings[s] + 0.3f, 100);
                    for (int s = 0; s < 6; ++s) node->stopNote(0, ids[s], offset + 17640u);
                } else {
                    node->startNote(0, 0, offset, 24, 127);
                }
            }
            node->render(kCycle, channels, time);
        }
        benchmark::DoNotOptimize(left.data());
    }
}

void BM_MetronomeSecond(benchmark::State& state) { renderSecond(state, "Metronome", false); }
void BM_GuitarStrumSecond(benchmark::State& state) { renderSecond(state, "Guitar", true); }

} // namespace

BENCHMARK(BM_MetronomeSecond)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuitarStrumSecond)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
