// Generating and scoring every fingering of a chord on the standard tuning,
// from an empty cache (no resources), on one core. Targets: under 5 ms per
// chord, under 2 s for the whole chord table (12 roots × 40 types).
#include <benchmark/benchmark.h>

#include "model/VELKChordShapeGenerator.h"

using namespace orvo;

namespace {

void BM_GenerateChord(benchmark::State& state, const char* name) {
    // Parsing the name and building the tuning stay outside the timed loop.
    auto chord = VChord::chordWithString(name);
    auto tuning = VStringedInstrumentTuning::stringedInstrumentTuning();
    for (auto _ : state) {
        // A new cache per iteration keeps one pass from reusing shapes of the one before. Setting
        // up and tearing down the cache and generator is timed too.
        VELKChordShapeCache cache{std::filesystem::path{}};
        VELKChordShapeGenerator generator(chord, tuning, false, cache);
        benchmark::DoNotOptimize(generator.shapes());
    }
}
BENCHMARK_CAPTURE(BM_GenerateChord, C, "C")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateChord, Am7, "Am7")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateChord, E5, "E5")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateChord, C13sharp11, "C13(#11)")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateChord, Cm13, "Cm13")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateChord, CMaj13, "CMaj13")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateChord, CoverG, "C/G")->Unit(benchmark::kMillisecond);

void BM_GenerateChordTable(benchmark::State& state) {
    auto tuning = VStringedInstrumentTuning::stringedInstrumentTuning();
    // Kept outside the loop, so it is the maximum over all iterations, not an average per table.
    double worst = 0;
    for (auto _ : state) {
        // One cache serves the whole table, so unlike in BM_GenerateChord a chord here can meet a
        // cache that earlier chords have used.
        VELKChordShapeCache cache{std::filesystem::path{}};
        for (uint8_t root = 0; root < 12; ++root) {
            // Iterating by reference matters: the chord is given the row's address, which must be
            // that of the table entry and not of a loop copy.
            for (const VChordIntervals& row : chordIntervalTable) {
                // The span covers building the chord and the generator as well as shapes(). It is
                // wall time, so an interruption by other work can raise the worst figure.
                const auto start = std::chrono::steady_clock::now();
                VELKChordShapeGenerator generator(VChord::chordWithRootNote(VNote::noteWithValue(root), &row, nullptr),
                                                  tuning, false, cache);
                benchmark::DoNotOptimize(generator.shapes());
                worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
        }
    }
    state.counters["worst_chord_ms"] = worst;
}
BENCHMARK(BM_GenerateChordTable)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
