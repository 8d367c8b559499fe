// CPU cost of isolation in the playback configuration: stereo 44.1 kHz,
// fftSize 8192, in-place blocks of 512 frames on one thread. Each iteration
// processes one second of audio; the counter "percent_of_core" is the CPU
// time per second of audio as a percentage of one core (budget: < 2 %).
#include "isolation/core/KeldraCore.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {
constexpr int kRate = 44100;
constexpr int kBlock = 512;

// Left carries 440 Hz, right 660 Hz, and both share 3100 Hz at equal level, so the stereo field
// has content on each side and in the centre. Samples stay within 0.4 + 0.1 = 0.5. The vectors
// must have equal length, since r is indexed by l's size.
void fill(std::vector<float>& l, std::vector<float>& r) {
    for (std::size_t n = 0; n < l.size(); ++n) {
        const double t = static_cast<double>(n) / kRate;
        l[n] = static_cast<float>(0.4 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 3100 * t));
        r[n] = static_cast<float>(0.4 * std::sin(2 * M_PI * 660 * t) + 0.1 * std::sin(2 * M_PI * 3100 * t));
    }
}

void isolation(benchmark::State& state, int fftSize, bool mute, bool bypass) {
    KeldraRef k = KeldraCreate(kRate, 2, fftSize);
    KeldraSetPan(k, -0.5f);
    KeldraSetPanWidth(k, 0.8f);
    KeldraSetMute(k, mute);
    KeldraSetBypass(k, bypass);
    std::vector<float> l(kRate), r(kRate);
    fill(l, r);
    std::vector<float> bl(kBlock), br(kBlock);
    for (auto _ : state) {
        // The last block starts at 43520 and ends at 44032; another would end at 44544, past the
        // 44100 frames held, so the final 68 are left out.
        for (int start = 0; start + kBlock <= kRate; start += kBlock) {
            // Processing is in place, so each block is copied afresh; otherwise a call would take
            // earlier output as its input. The copies count towards the measured time.
            std::copy_n(l.begin() + start, kBlock, bl.begin());
            std::copy_n(r.begin() + start, kBlock, br.begin());
            float* io[2] = {bl.data(), br.data()};
            KeldraProcess(k, io, kBlock, io, kBlock);
            benchmark::DoNotOptimize(bl.data());
        }
    }
    // 86 blocks of 512 = 44032 frames per iteration.
    const double audioSeconds = static_cast<double>(kRate / kBlock * kBlock) / kRate;
    // The inverted rate is CPU time divided by this value: at 10 ms per iteration, 0.01 / (0.99846
    // / 100) gives about 1.0 %.
    state.counters["percent_of_core"] = benchmark::Counter(static_cast<double>(state.iterations()) * audioSeconds / 100.0,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    KeldraDestroy(k);
}

void freezer(benchmark::State& state) {
    TavrinRef t = TavrinCreate(kRate, 2, 4096);
    std::vector<float> l(4096), r(4096);
    fill(l, r);
    float* signal[2] = {l.data(), r.data()};
    // The signal is handed over once, before timing; the loop supplies no input and only collects
    // output blocks.
    TavrinSetFrozenSignal(t, signal, 4096);
    std::vector<float> bl(kBlock), br(kBlock);
    for (auto _ : state) {
        for (int start = 0; start + kBlock <= kRate; start += kBlock) {
            float* out[2] = {bl.data(), br.data()};
            TavrinProcess(t, out, kBlock);
            benchmark::DoNotOptimize(bl.data());
        }
    }
    const double audioSeconds = static_cast<double>(kRate / kBlock * kBlock) / kRate;
    state.counters["percent_of_core"] = benchmark::Counter(static_cast<double>(state.iterations()) * audioSeconds / 100.0,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    TavrinDestroy(t);
}
} // namespace

// The values after the name are fftSize, mute and bypass, in that order.
BENCHMARK_CAPTURE(isolation, isolate_8192, 8192, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(isolation, remove_8192, 8192, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(isolation, bypass_8192, 8192, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(isolation, isolate_4096, 4096, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK(freezer)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
