// The spectrogram cache against its budgets, on a warm disk (a file in the
// temporary folder, read back while it is in the page cache):
// - writing the cache file of a 10-minute song's spectrogram (51,679 rows x
//   430 floats, 88.9 MB): at most 0.3 s;
// - reading it back into a complete spectrogram: at most 0.3 s;
// and the memory a 30-minute song's spectrogram holds (155,039 x 430 floats,
// 266.7 MB): resident growth when it is filled and when it is read from its
// cache, which must stay one copy of the matrix (within 5 %). The transient
// peaks of writing and reading are printed beside it.
// The program prints the best time of each and exits non-zero over budget.
#include "analysis/Spectrogram.h"
#include "platform/dispatch/DispatchQueue.h"

#include <benchmark/benchmark.h>

#include "bench/support/BestTimes.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace orvo;
using namespace orvo::analysis;

namespace {

constexpr double kBudget = 0.3;
constexpr uint64_t kSamplesPerSecond = 11025;
constexpr uint64_t rowsForMinutes(uint64_t minutes) { return minutes * 60 * kSamplesPerSecond / 128; }
constexpr double kMegabyte = 1e6; // decimal megabytes

const std::filesystem::path& dir() {
    static const std::filesystem::path d = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvo-spectrogram-bench-XXXXXX").string();
        return std::filesystem::path(::mkdtemp(pattern.data()));
    }();
    return d;
}

// A filled song spectrogram of `rows` rows, its notices drained.
std::shared_ptr<Spectrogram> filledSpectrogram(uint64_t rows) {
    auto s = Spectrogram::initWithSampleRate(kSamplesPerSecond, 128, 5, 22, 108);
    s->setLength(rows);
    VELKRealMatrix block(512, 430);
    for (uint64_t first = 0; first < rows; first += 512) {
        const uint64_t n = std::min<uint64_t>(512, rows - first);
        VELKRealMatrix part(n, 430);
        for (uint64_t r = 0; r < n; ++r)
            for (uint64_t c = 0; c < 430; ++c) part(r, c) = std::fabs(std::sin(float(first + r) * 0.01f + float(c)));
        s->insertConstantQBlock(part, first);
    }
    mainQueue().runUntilIdle();
    return s;
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Resident and peak resident bytes of this process (/proc/self/status).
struct Memory {
    double resident = 0, peak = 0;
};
Memory memory() {
    std::ifstream status("/proc/self/status");
    Memory m;
    std::string key;
    while (status >> key) {
        double kb = 0;
        if (key == "VmRSS:" && status >> kb) m.resident = kb * 1024;
        else if (key == "VmHWM:" && status >> kb) m.peak = kb * 1024;
    }
    return m;
}
// Starts a new peak measurement (Linux: writing 5 to clear_refs resets VmHWM).
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void cacheWrite(benchmark::State& state) {
    auto s = filledSpectrogram(rowsForMinutes(10));
    const auto path = dir() / "ten-minutes.spectrogram";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Error error;
        if (!writeSpectrogramCacheFile(s, path, &error)) state.SkipWithError(error.description().c_str());
        orvo::bench::recordBestTime("10-minute spectrogram: cache write", since(start));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s->length() * 430 * sizeof(float)));
}

void cacheRead(benchmark::State& state) {
    const auto path = dir() / "ten-minutes.spectrogram";
    if (!std::filesystem::exists(path) && !writeSpectrogramCacheFile(filledSpectrogram(rowsForMinutes(10)), path))
        state.SkipWithError("cannot write the cache");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Error error;
        auto s = readSpectrogramCacheFile(path, &error);
        orvo::bench::recordBestTime("10-minute spectrogram: cache read", since(start));
        if (!s || s->length() != rowsForMinutes(10)) state.SkipWithError("the cache did not come back");
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rowsForMinutes(10) * 430 * sizeof(float)));
}

} // namespace

BENCHMARK(cacheWrite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(cacheRead)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    int status = 0;
    for (const auto& [key, seconds] : orvo::bench::bestTimes()) {
        const bool over = seconds > kBudget;
        std::printf("%s: %.1f ms (best of runs; budget %.0f ms)%s\n", key.c_str(), seconds * 1e3, kBudget * 1e3,
                    over ? "  OVER" : "");
        if (over) status = 1;
    }

    // Memory of a 30-minute song's spectrogram.
    const uint64_t rows = rowsForMinutes(30);
    const double matrixBytes = double(rows) * 430 * sizeof(float);
    const auto path = dir() / "thirty-minutes.spectrogram";
    double filledGrowth = 0, readGrowth = 0, writePeak = 0, readPeak = 0;
    {
        const Memory before = memory();
        auto s = filledSpectrogram(rows);
        filledGrowth = memory().resident - before.resident;
        resetPeak();
        const Memory beforeWrite = memory();
        if (!writeSpectrogramCacheFile(s, path)) status = 1;
        writePeak = memory().peak - beforeWrite.resident;
    }
    {
        const Memory before = memory();
        resetPeak();
        auto s = readSpectrogramCacheFile(path);
        const Memory after = memory();
        readGrowth = after.resident - before.resident;
        readPeak = after.peak - before.resident;
        if (!s || s->length() != rows) status = 1;
    }
    const bool oneCopy = filledGrowth <= 1.05 * matrixBytes && readGrowth <= 1.05 * matrixBytes;
    std::printf("30-minute spectrogram (%llu x 430 floats): matrix %.1f MB; held after filling %.1f MB, after "
                "reading the cache %.1f MB%s\n",
                (unsigned long long)rows, matrixBytes / kMegabyte, filledGrowth / kMegabyte, readGrowth / kMegabyte,
                oneCopy ? "" : "  OVER one copy");
    std::printf("  transient peaks above it: writing the cache +%.1f MB, reading it +%.1f MB\n",
                writePeak / kMegabyte, readPeak / kMegabyte);
    if (!oneCopy) status = 1;
    std::error_code ignored;
    std::filesystem::remove_all(dir(), ignored);
    return status;
}
