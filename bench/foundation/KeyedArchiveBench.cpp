// Archiving a song's spectrogram cache: about 27 MB of float data stored as
// one data block in a keyed archive, then read back. Target: well under a
// second for the round trip.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/foundation/KeyedArchiver.h"

namespace {

// Times writing a large float block into a keyed archive, reading it back, and both together. The
// three benchmarks share one generated array of 6,750,000 floats, exactly 27,000,000 bytes, and
// one archive() helper, so they measure the same data.
constexpr size_t kSpectrogramFloats = 27'000'000 / sizeof(float);

// Built on the first call and kept until the process exits; later calls return the same array.
const std::vector<float>& spectrogram() {
    static const std::vector<float> values = [] {
        std::vector<float> v(kSpectrogramFloats);
        for (size_t i = 0; i < v.size(); ++i) v[i] = std::sin(static_cast<float>(i) * 0.001f);
        return v;
    }();
    return values;
}

// Returns a complete archive by value. Two small integers go in beside the block, but the
// benchmarks read back only the block, by its key.
std::vector<uint8_t> archive() {
    orvo::KeyedArchiver archiver;
    archiver.encodeInt64(3, "version");
    archiver.encodeUInt64(4096, "binCount");
    archiver.encodeBytes(spectrogram().data(), spectrogram().size() * sizeof(float), "spectrogram");
    return *archiver.finishEncoding();
}

void BM_ArchiveSpectrogram(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(archive());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSpectrogramFloats * sizeof(float)));
}

void BM_UnarchiveSpectrogram(benchmark::State& state) {
    // Encoded before the loop, so only opening the archive and extracting the block are timed.
    const auto bytes = archive();
    for (auto _ : state) {
        auto u = orvo::KeyedUnarchiver::create(bytes);
        auto data = u->decodeData("spectrogram");
        // Compares the size only, not the values, which keeps the check cheap enough to sit inside
        // the timed loop.
        if (!data || data->size() != kSpectrogramFloats * sizeof(float)) state.SkipWithError("round trip failed");
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSpectrogramFloats * sizeof(float)));
}

void BM_SpectrogramRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        // Encodes afresh each round, so a round costs one write and one read.
        auto u = orvo::KeyedUnarchiver::create(archive());
        auto data = u->decodeData("spectrogram");
        benchmark::DoNotOptimize(data);
    }
}

} // namespace

BENCHMARK(BM_ArchiveSpectrogram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnarchiveSpectrogram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpectrogramRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
