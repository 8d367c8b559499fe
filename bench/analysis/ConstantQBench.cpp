// The song spectrogram against its budgets, on both constant-Q paths:
// - a 4-minute song (44.1 kHz stereo WAV) decoded to the 11,025 Hz mono
//   vector, normalised and computed into the spectrogram: at most 3 s with 2
//   processors, 5 s with one (run under `taskset -c 6,7` and `taskset -c 6`);
// - the first 512-row segment announced at most 0.3 s after the start.
// The CPU path (multirate) is measured on the whole song, and once more on
// the song at 48 kHz (converted by the windowed sinc, not a whole ratio). The OpenCL path on
// the machine's device (pocl: the CPU) is measured on a 20-second excerpt and
// its time per audio second extrapolated to the song; it is reported, not
// held to the budget, since the automatic choice never runs it on a CPU
// device. The program prints the best times and exits non-zero when the CPU
// path is over budget.
#include "analysis/MonoAudioFileVector.h"
#include "analysis/SpectrogramCalculation.h"
#include "platform/dispatch/Threads.h"
#include "platform/foundation/Log.h"
#include "platform/opencl/OpenCL.h"

#include <benchmark/benchmark.h>

#include "WavWriter.h"
#include "bench/support/BestTimes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

using namespace orvo;
using namespace orvo::analysis;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFileRate = 44100;
constexpr int kSongSeconds = 240;
constexpr uint32_t kRate = 11025;
constexpr double kExcerptSeconds = 20;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
float noteFrequency(double note) { return float(440.0 * std::pow(2.0, (note - 69.0) / 12.0)); }

// A 4-minute song at `fileRate`: a chord every 2 s (bass and three voices
// with harmonics) over quiet noise, written once to the temporary folder.
std::string writeSong(int fileRate) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("orvo-constant-q-bench-song-" + std::to_string(fileRate) + ".wav");
    const std::size_t n = std::size_t(fileRate) * kSongSeconds;
    std::vector<std::vector<float>> channels(2, std::vector<float>(n));
    const int roots[] = {48, 55, 57, 53};
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / fileRate;
        const int root = roots[std::size_t(t / 2) % 4];
        double x = 0.0;
        for (int interval : {-12, 0, 4, 7})
            for (int h = 1; h <= 4; ++h) x += 0.05 / h * std::sin(2 * M_PI * noteFrequency(root + interval) * h * t);
        channels[0][i] = float(x) + noise(random);
        channels[1][i] = float(x * 0.8) + noise(random);
    }
    orvo::test::WriteWav(file.string(), channels, fileRate);
    return file.string();
}

const std::string& songFile(int fileRate = kFileRate) {
    static const std::string song44 = writeSong(kFileRate);
    if (fileRate == kFileRate) return song44;
    static const std::string song48 = writeSong(48000);
    return song48;
}

// Notes when the spectrogram announces its first segment (the notice itself
// is dropped: nothing draws here).
struct FirstNotice : Executor {
    std::atomic<bool> seen{false};
    Clock::time_point when;
    void async(std::function<void()>) override {
        if (!seen.exchange(true)) when = Clock::now();
    }
};

VELKRealVector::Pointer decodeNormalised(int fileRate = kFileRate) {
    Error error;
    auto v = realVectorWithContentsOfAudioFileAtURL(songFile(fileRate), kRate, nullptr, &error);
    if (!v) return nullptr;
    float peak = 0.0f;
    for (std::size_t i = 0; i < v->length(); ++i) peak = std::max(peak, std::fabs((*v)[i]));
    if (peak > 0.0f)
        for (std::size_t i = 0; i < v->length(); ++i) (*v)[i] /= peak;
    return v;
}

// One run: decoding (when `input` is null) and the spectrogram on `path`.
void run(benchmark::State& state, ConstantQPathPreference path, VELKRealVector::Pointer input,
         const std::string& name, double scale, int fileRate = kFileRate) {
    songFile(fileRate);
    for (auto _ : state) {
        LogCapture quiet;
        FirstNotice notice;
        const auto start = Clock::now();
        auto x = input ? input : decodeNormalised(fileRate);
        if (!x) {
            state.SkipWithError("cannot decode the song");
            return;
        }
        const double decoded = since(start);
        auto s = Spectrogram::initWithSampleRate(kRate, 128, 5, 22, 108, &notice);
        const auto result = calculateSpectrogram(*s, x, noteFrequency(22), noteFrequency(108), {path, 0});
        const double total = since(start);
        if ((path == ConstantQPathPreference::openCL) != (result.path == ConstantQPath::openCL)) {
            state.SkipWithError(("the path did not run: " + result.logLine).c_str());
            return;
        }
        if (!input) bench::recordBestTime(name + ": decoding", decoded);
        bench::recordBestTime(name + ": spectrogram" + (input ? "" : " incl. decoding"), total * scale);
        bench::recordBestTime(name + ": first segment announced", std::chrono::duration<double>(notice.when - start).count());
    }
}

void cpuPath(benchmark::State& state) { run(state, ConstantQPathPreference::cpu, nullptr, "CPU path", 1.0); }
// The same song at 48 kHz: its rate is no whole multiple of 11,025 Hz.
void cpuPath48k(benchmark::State& state) {
    run(state, ConstantQPathPreference::cpu, nullptr, "CPU path, 48 kHz song", 1.0, 48000);
}

void openCLPath(benchmark::State& state) {
    if (!opencl::OpenCLContext::cpu() && !opencl::OpenCLContext::gpu()) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    static const auto excerpt = [] {
        auto song = decodeNormalised();
        return song ? VELKRealVector::realVectorWithComponents(song->components(), std::size_t(kRate * kExcerptSeconds))
                    : nullptr;
    }();
    run(state, ConstantQPathPreference::openCL, excerpt, "OpenCL path (20 s excerpt, x12 = 4 minutes)",
        kSongSeconds / kExcerptSeconds);
}

} // namespace

BENCHMARK(cpuPath)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(cpuPath48k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(openCLPath)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const int processors = processorCount();
    const double songBudget = processors <= 1 ? 5.0 : 3.0, firstBudget = 0.3;
    int status = 0;
    std::printf("processors: %d; %s\n", processors, opencl::OpenCLContext::gpu() ? "OpenCL GPU present" : "no OpenCL GPU");
    for (const auto& [key, seconds] : bench::bestTimes()) {
        const bool cpu = key.rfind("CPU path", 0) == 0;
        double budget = 0;
        if (cpu && key.find("incl. decoding") != std::string::npos) budget = songBudget;
        if (cpu && key.find("first segment") != std::string::npos) budget = firstBudget;
        const bool over = budget > 0 && seconds > budget;
        if (budget > 0)
            std::printf("%s: %.3f s (best; budget %.1f s)%s\n", key.c_str(), seconds, budget, over ? "  OVER" : "");
        else
            std::printf("%s: %.3f s (best)\n", key.c_str(), seconds);
        if (over) status = 1;
    }
    return status;
}
