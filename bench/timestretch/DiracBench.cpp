// CPU time of the time-stretch kit per second of stereo 44.1 kHz output at
// speed 0.5 (time factor 2) and pitch +2 semitones, for both engines, and
// the CPU time of creating an instance.
// "cpu_ms_per_output_second" is the render-thread budget used per second of
// playback; "core_percent" the same as a share of one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/timestretch/Dirac.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr long kRate = 44100;
constexpr long kBlock = 512;

// A chord with a little noise and a click every half second: material with
// both tones and transients.
struct Music {
    long frame = 0;
    uint32_t noise = 12345;
    static long read(float** ch, long n, void* user) {
        auto* self = static_cast<Music*>(user);
        for (long i = 0; i < n; ++i, ++self->frame) {
            const double t = double(self->frame) / kRate;
            self->noise = self->noise * 1664525u + 1013904223u;
            double v = 0.2 * std::sin(2 * kPi * 220.0 * t) + 0.15 * std::sin(2 * kPi * 277.2 * t) +
                       0.15 * std::sin(2 * kPi * 329.6 * t) + 0.02 * (double(self->noise >> 8) / double(1 << 24) - 0.5);
            if (self->frame % (kRate / 2) < 64) v += 0.5;
            ch[0][i] = float(v);
            ch[1][i] = float(0.9 * v);
        }
        return n;
    }
};

void BM_Kit(benchmark::State& state) {
    const long quality = state.range(0);
    Music music;
    orvo::DiracInstance* dirac =
        orvo::DiracCreate(orvo::kDiracLambdaTranscribe, quality, 2, float(kRate), &Music::read, &music);
    if (!dirac) {
        state.SkipWithError("DiracCreate failed");
        return;
    }
    orvo::DiracSetProperty(orvo::kDiracPropertyTimeFactor, 2.0L, dirac); // speed 0.5
    orvo::DiracSetProperty(orvo::kDiracPropertyPitchFactor, std::pow(2.0L, 2.0L / 12.0L), dirac);
    std::vector<float> left(kBlock), right(kBlock);
    float* out[2] = {left.data(), right.data()};
    for (long done = 0; done < kRate; done += kBlock) orvo::DiracProcess(out, kBlock, dirac); // settle
    for (auto _ : state) {
        for (long done = 0; done < kRate; done += kBlock) orvo::DiracProcess(out, kBlock, dirac);
        benchmark::DoNotOptimize(left.data());
    }
    // Each iteration is one second of output: CPU seconds per iteration,
    // scaled (a rate counter divides by the measured CPU time; inverted).
    state.counters["cpu_ms_per_output_second"] = benchmark::Counter(
        double(state.iterations()) / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["core_percent"] = benchmark::Counter(
        double(state.iterations()) / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    orvo::DiracDestroy(dirac);
}

// Creation, which meets the extreme ratios once so that rendering never
// has to grow anything (main thread, when a song is opened).
void BM_Create(benchmark::State& state) {
    Music music;
    for (auto _ : state) {
        orvo::DiracInstance* dirac =
            orvo::DiracCreate(orvo::kDiracLambdaTranscribe, state.range(0), 2, float(kRate), &Music::read, &music);
        benchmark::DoNotOptimize(dirac);
        orvo::DiracDestroy(dirac);
    }
}

} // namespace

BENCHMARK(BM_Kit)->ArgName("quality")->Arg(300)->Arg(orvo::kDiracQualityBest)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Create)->ArgName("quality")->Arg(300)->Arg(orvo::kDiracQualityBest)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_MAIN();
