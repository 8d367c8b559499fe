// Throughput of the key engine on a stereo song at 44.1 kHz fed in the
// application's 8192-frame blocks. Items processed are input frames, so the
// rate reads as frames per second (44,100 per second of audio).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "KeyTestSignals.h"
#include "engines/key/KeyScan.h"

using namespace orvo::test;

static void BM_KeyEngineStereo(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const Samples x = KeyCadence(15, 30.0, rate, 443.0);
    std::vector<float> left(8192), right(8192);
    for (auto _ : state) {
        CKeyScan_If* engine = nullptr;
        CKeyScan_If::CreateInstance(&engine, rate, 2, 0.0f);
        for (size_t pos = 0; pos < x.size(); pos += 8192) {
            const size_t n = std::min<size_t>(8192, x.size() - pos);
            std::memcpy(left.data(), x.data() + pos, n * sizeof(float));
            std::memcpy(right.data(), x.data() + pos, n * sizeof(float));
            float* ch[2] = {left.data(), right.data()};
            engine->Process(ch, static_cast<int32_t>(n));
        }
        stKeyResult r;
        std::memset(&r, 0, sizeof(r));
        engine->FinishAndGetKey(&r, nullptr, nullptr);
        benchmark::DoNotOptimize(r);
        CKeyScan_If::DestroyInstance(&engine);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(x.size()));
}
BENCHMARK(BM_KeyEngineStereo)->Arg(44100)->Arg(22050)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
