// Analysis foundations against their budgets:
// - the waveform overview of a 4-minute stereo song at 44.1 kHz, decoding
//   included (wav, mp3 and m4a made once per run by the file service), from
//   an empty cache file to a complete one: at most 0.3 s;
// - a spectrogram-sized float matrix (15,503 x 430, 26.7 MB) archived,
//   written to a file, read back and unarchived: well under a second.
// The program prints the best time of each and exits non-zero over budget.
#include "analysis/Waveform.h"
#include "audio_TestPattern.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/math/RealVector.h"

#include <benchmark/benchmark.h>

#include "bench/support/BestTimes.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <random>

using namespace orvo;
using namespace orvo::test;

namespace {

constexpr int kRate = 44100;
// 240 s at 44100 Hz makes 10,584,000 frames per channel.
constexpr int64_t kFrames = int64_t(4) * 60 * kRate;
constexpr double kWaveformBudget = 0.3;
constexpr double kArchiveBudget = 1.0;
constexpr std::size_t kRows = 15'503, kColumns = 430;

TempDir& dir() {
    static TempDir d;
    return d;
}

// Synthesises a steady chord, a kick and a noise hat. The fixed seed gives the same samples on
// each run, so times stay comparable.
Planar music() {
    Planar p(2, std::vector<float>(size_t(kFrames)));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-1.f, 1.f);
    for (int64_t i = 0; i < kFrames; ++i) {
        const double t = double(i) / kRate;
        const double chord = 0.12 * (std::sin(2 * std::numbers::pi * 220.0 * t) + std::sin(2 * std::numbers::pi * 277.18 * t) +
                                     std::sin(2 * std::numbers::pi * 329.63 * t));
        const double beat = std::fmod(t, 0.5);
        // The kick fills the first 0.15 s of each half second and fades linearly: at beat 0.075
        // its gain is half of 0.5.
        const double kick = beat < 0.15 ? 0.5 * std::sin(2 * std::numbers::pi * 55 * beat) * (1 - beat / 0.15) : 0;
        // Shifted by a quarter second, so the hat sounds from 0.25 to 0.28 s and never overlaps
        // the kick.
        const double hat = std::fmod(t + 0.25, 0.5) < 0.03 ? 0.15 * noise(rng) : 0;
        // The two channels get different mixes. Chord and kick together peak at no more than 0.36
        // + 0.5 = 0.86, so nothing clips.
        p[0][size_t(i)] = float(chord + kick + 0.7 * hat);
        p[1][size_t(i)] = float(0.8 * chord + kick + hat);
    }
    return p;
}

// Makes each format once and remembers its path. The returned reference stays valid when other
// formats are added, because std::map does not move its elements.
const std::string& song(const std::string& ext) {
    static std::map<std::string, std::string> made;
    if (auto it = made.find(ext); it != made.end()) return it->second;
    static const Planar data = music();
    const std::string path = dir().file("song." + ext);
    std::string why;
    const bool ok = writeSongFile(path, ext, data, kRate, &why);
    if (!ok) {
        std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), why.c_str());
        // Without the input file there is nothing to measure, so the whole program ends with a
        // failure status.
        std::exit(1);
    }
    return made[ext] = path;
}

using orvo::bench::recordBestTime;
std::map<std::string, double>& best() { return orvo::bench::bestTimes(); }
double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void waveformOverview(benchmark::State& state, const std::string& ext) {
    // Fetched before the loop, which keeps synthesis and encoding out of the measured time.
    const std::string& path = song(ext);
    const std::string cache = dir().file("song-" + ext + ".waveform");
    for (auto _ : state) {
        // Removed before the clock starts, so no iteration can reuse the cache of the one before.
        std::filesystem::remove(cache);
        const auto start = std::chrono::steady_clock::now();
        auto w = analysis::Waveform::initWithFileURL(path, cache);
        if (!w) {
            state.SkipWithError("cannot open");
            return;
        }
        w->preProcess();
        // The body is empty because each call does one block of work and returns false when none
        // is left.
        while (w->processAudioBlock()) {
        }
        w->finishProcessing();
        recordBestTime("waveform " + ext, since(start));
        // One value per 512 frames, with the incomplete last group dropped: 10,584,000 / 512 gives
        // 20,671.
        if (w->sampleCount() != uint64_t(kFrames / 512)) state.SkipWithError("wrong value count");
    }
}

void matrixArchiveRoundTrip(benchmark::State& state) {
    auto matrix = VELKRealMatrix::matrixWithRows(kRows, kColumns);
    float* x = matrix->mutableComponents();
    for (std::size_t i = 0; i < kRows * kColumns; ++i) x[i] = std::sin(float(i) * 0.001f);
    const std::string path = dir().file("matrix.archive");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto bytes = KeyedArchiver::archivedDataWithRootObject(matrix);
        {
            // The inner scope closes the stream and flushes it; otherwise file_size below could
            // miss bytes still in the buffer.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
        }
        std::vector<uint8_t> read(std::filesystem::file_size(path));
        {
            std::ifstream in(path, std::ios::binary);
            in.read(reinterpret_cast<char*>(read.data()), std::streamsize(read.size()));
        }
        // The cast gives null if the archive yields another type, which the check below reports as
        // a failed round trip.
        auto back = std::dynamic_pointer_cast<VELKRealMatrix>(
            KeyedUnarchiver::unarchivedObjectOfClasses(read, {math::kRealMatrixClassName}));
        recordBestTime("matrix archive round trip", since(start));
        if (!back || back->rows() != kRows || back->columns() != kColumns) state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(back);
    }
    // Counts the matrix's 26,665,160 bytes once per iteration, although they are both written and
    // read.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRows * kColumns * sizeof(float)));
}

} // namespace

// The fixed count replaces the library's own choice of repetitions, so the best time comes from
// five runs.
BENCHMARK_CAPTURE(waveformOverview, wav, std::string("wav"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(waveformOverview, mp3, std::string("mp3"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(waveformOverview, m4a, std::string("m4a"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(matrixArchiveRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(5);

// A custom main is needed because the exit status depends on the budgets, which the library does
// not know.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    int status = 0;
    for (const auto& [key, seconds] : best()) {
        // rfind from position 0 is a prefix test: "waveform mp3" gets 0.3 s and "matrix archive
        // round trip" gets 1 s. A time equal to its budget still passes.
        const double budget = key.rfind("waveform", 0) == 0 ? kWaveformBudget : kArchiveBudget;
        const bool over = seconds > budget;
        std::printf("%s: %.1f ms (best of runs; budget %.0f ms)%s\n", key.c_str(), seconds * 1e3, budget * 1e3,
                    over ? "  OVER" : "");
        if (over) status = 1;
    }
    return status;
}
