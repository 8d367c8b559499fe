// Chromagram of a 4-minute stereo 44.1 kHz song (generated: drums under a
// cadence in C major at 120 BPM), decoding at 22,050 Hz included, from the
// song file to stored segments, with 1, 2 and 4 workers; and the one-worker
// case split into its parts (decoding alone, the plan, the blocks on
// decoded samples), to show where the time goes.
//
// The budget is 0.6 % of real time (1.44 s) with one worker on one core:
// run it pinned, `taskset -c 3 bench_analysis_chromagram`; the scaling
// figures need as many processors as workers (`taskset -c 0-3 …`). Prints
// the best time of each with its share of real time and exits non-zero when
// the one-worker chromagram is over budget.
#include "SongSignals.h"
#include "analysis/Chromagram.h"
#include "audio/VELKAudioBuffer.h"
#include "audio/VELKExtendedAudioFile.h"
#include "audio_TestPattern.h"
#include "platform/dispatch/Threads.h"

#include <benchmark/benchmark.h>

#include "bench/support/BestTimes.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

using namespace orvo;
using namespace orvo::analysis;

namespace {

constexpr int kRate = 44100;
constexpr double kSongSeconds = 240.0;
constexpr double kBudgetShare = 0.006;

test::TempDir& dir() {
    static test::TempDir d;
    return d;
}

const std::string& song() {
    static std::string path;
    if (!path.empty()) return path;
    const test::Song data = test::MakeSong(3, 120.0, 4, 120, kRate); // 240 s
    path = dir().file("song.wav");
    std::string why;
    if (!test::writeSongFile(path, "wav", data.channels, kRate, &why)) {
        std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), why.c_str());
        std::exit(1);
    }
    return path;
}

using orvo::bench::recordBestTime;
double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string workersKey(int workers) { return "chromagram, " + std::to_string(workers) + " worker" + (workers > 1 ? "s" : ""); }

// Notices are not the point here: they go nowhere.
struct Discard final : Executor {
    void async(std::function<void()>) override {}
} discard;

void chromagram(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    const std::string& path = song();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto g = Chromagram::initWithAudioFileAtURL(path, &discard);
        g->setWorkerCount(workers);
        if (!g->process()) {
            state.SkipWithError("cannot open the song");
            return;
        }
        recordBestTime(workersKey(workers), since(start));
        // About 240 s at 22,050 Hz: (5,292,000 - 8,192) / 4,096 + 2 = 1,292 segments.
        if (g->segmentCount() < 1292 || g->segmentCount() > 1300)
            state.SkipWithError(("wrong segment count " + std::to_string(g->segmentCount())).c_str());
    }
}

// Decoding at 22,050 Hz and summing the channels, as the chromagram reads.
void decoding(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto client = VELKAudioStreamBasicDescription::nativeStreamDescription();
        client->setSampleRate(22050.0);
        const VELKExtendedAudioFileOptions options{{kVELKExtendedAudioFileClientDataFormatKey, client}};
        auto file = VELKExtendedAudioFile::initForPlaybackWithFileURLOptions(song(), &options);
        VELKAudioBuffer buffer(65536, 2);
        double sum = 0;
        for (;;) {
            buffer.resetByteSizes();
            uint32_t n = 65536;
            file->readIntoAudioBufferList(buffer.audioBufferList(), 0, &n);
            if (n == 0) break;
            sum += static_cast<const float*>(buffer.audioBufferList()->mBuffers[0].mData)[0];
        }
        benchmark::DoNotOptimize(sum);
        recordBestTime("  decoding at 22,050 Hz", since(start));
    }
}

void plan(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto c = VELKChromagramCalculator::initWithSampleRate(22050, 36, {}, 21, 108);
        VELKFastConstantQWorkingSetPool pool(static_cast<std::size_t>(c->plan().fftSize()), 36,
                                             static_cast<std::size_t>(c->plan().binCount()), 21, 1);
        benchmark::DoNotOptimize(pool.availableCount());
        recordBestTime("  plan and one working set", since(start));
    }
}

// The 1,292 blocks of the song on samples already decoded, one worker.
void blocks(benchmark::State& state) {
    const auto c = VELKChromagramCalculator::initWithSampleRate(22050, 36, {}, 21, 108);
    std::vector<float> mono(5'292'000);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<float>(((i * 7919) % 2000) / 1000.0 - 1.0);
    VELKFastConstantQWorkingSet ws(static_cast<std::size_t>(c->plan().fftSize()), 36,
                                   static_cast<std::size_t>(c->plan().binCount()), 21);
    for (auto _ : state) {
        ChromagramCalculation calculation(mono.size(), 8192, 4096);
        VELKAudioBuffer buffer(65536, 1);
        for (std::size_t at = 0; at < mono.size(); at += 65536) {
            const std::size_t n = std::min<std::size_t>(65536, mono.size() - at);
            std::copy_n(mono.data() + at, n, static_cast<float*>(buffer.audioBufferList()->mBuffers[0].mData));
            calculation.appendChannelSum(buffer.audioBufferList(), n);
        }
        calculation.finish();
        const auto start = std::chrono::steady_clock::now();
        calculation.calculateBlocks(*c, ws);
        recordBestTime("  1,292 blocks on decoded samples", since(start));
    }
}

} // namespace

BENCHMARK(chromagram)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(decoding)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(plan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(blocks)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("processors available: %d\n", processorCount());
    int status = 0;
    for (const auto& [key, seconds] : orvo::bench::bestTimes()) {
        const bool budgeted = key == workersKey(1);
        const bool over = budgeted && seconds > kBudgetShare * kSongSeconds;
        std::printf("%s: %.0f ms = %.3f %% of real time%s%s\n", key.c_str(), seconds * 1e3,
                    100.0 * seconds / kSongSeconds, budgeted ? " (budget 0.6 %)" : "", over ? "  OVER" : "");
        if (over) status = 1;
    }
    return status;
}
