// Throughput of the engine kit and the beat engine.
// Items processed are audio frames, so the rate reads as frames per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "TestSignals.h"
#include "engines/beat/Atempo.h"
#include "engines/beat/BeatTrack.h"
#include "engines/beat/Downbeat.h"
#include "engines/beat/OnsetTracking.h"
#include "engines/foundation/OstFft.h"
#include "engines/foundation/ResampleFloat.h"

using namespace orvo::test;

// Runs each engine over synthetic signals that are generated before the timed loop, so only engine
// work is measured. The FFT, the resampler and the downbeat detector are created once and reused
// across rounds, while the onset detector, the tempo tracker and the whole beat engine are created
// and destroyed inside each round, which counts their setup too. Streaming engines are fed block
// by block, then told that the input has ended, and only then asked for results.
static void BM_FftForward(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    auto fft = ostrel::CFft::Create(n, ostrel::Window::kHann);
    const auto x = noise(n, 1);
    std::vector<float> out(n);
    for (auto _ : state) {
        fft->Forward(x.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_FftForward)->Arg(2048)->Arg(8192);

static void BM_Resample44100To8192(benchmark::State& state) {
    const auto x = noise(44100, 2);
    std::unique_ptr<CResampleFloat> r(CResampleFloat::Create(1, 5, 16384));
    std::vector<float> buf(16384);
    for (auto _ : state) {
        // Whole blocks only: 44,100 samples give ten blocks, 40,960 frames, and the remaining
        // 3,140 are not fed.
        for (size_t done = 0; done + 4096 <= x.size(); done += 4096) {
            // Process takes a writable pointer, so it gets a copy and x stays the same for every
            // round. The copy is part of the measured time. At this ratio 4,096 input frames
            // correspond to about 761 output frames.
            std::copy(x.begin() + static_cast<long>(done), x.begin() + static_cast<long>(done) + 4096, buf.begin());
            float* ch[1] = {buf.data()};
            benchmark::DoNotOptimize(r->Process(ch, 4096, 16384, 44100.0f, 8192.0f));
        }
    }
    state.SetItemsProcessed(state.iterations() * 44100 / 4096 * 4096);
}
BENCHMARK(BM_Resample44100To8192);

static void BM_OnsetDetector30s(benchmark::State& state) {
    // 15 bars of 4 beats at 120 BPM are 60 beats of half a second, hence 30 seconds.
    const Rhythm r = DrumPattern(120.0, 4, 15, 44100, 3);
    for (auto _ : state) {
        COnsetTracking* d = nullptr;
        COnsetTracking::CreateInstance(&d, 44100, 1, 0, 1, nullptr, 0);
        for (size_t done = 0; done + 4096 <= r.samples.size(); done += 4096) {
            float* ch[1] = {const_cast<float*>(r.samples.data()) + done};
            d->Process(ch, 4096);
        }
        // Ends the stream before the onsets are counted. A tail shorter than 4,096 samples has not
        // been fed by then.
        d->Finish();
        benchmark::DoNotOptimize(d->GetNumOnsets());
        COnsetTracking::DestroyInstance(&d);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(r.samples.size()));
}
BENCHMARK(BM_OnsetDetector30s)->Unit(benchmark::kMillisecond);

static void BM_TempoTracker5min(benchmark::State& state) {
    // Eighth-note onsets at 120 BPM for five minutes.
    COnsetMarks onsets;
    // 11,025 frames are a quarter of a second, an eighth note at 120 BPM, and 1,200 of them make
    // 300 seconds. The list is built once and shared by all rounds.
    for (int i = 0; i < 1200; ++i) onsets.Append(1000 + i * 11025, 0.8f);
    for (auto _ : state) {
        CBeatMarks beats;
        beats.Init(8192);
        CBeatTrack* t = nullptr;
        // The tracker is given pointers to onsets and beats, so both have to outlive it; that is
        // why Destroy comes before beats goes out of scope.
        CBeatTrack::Create(&t, 0.0f, &onsets, &beats, 44100.0f);
        t->InduceTempo();
        t->InduceTempo();
        stBeatGrid* g = nullptr;
        float lock = 0.0f;
        t->GetGrid(&g, &lock);
        // GetGrid hands out a pointer rather than a copy. Copying the grid first keeps SetGrid
        // from being given memory that may be the tracker's own.
        stBeatGrid grid[kBeatGridCount];
        std::copy(g, g + kBeatGridCount, grid);
        t->SetGrid(grid, 0, 1, 0.0f, lock);
        beats.Clear();
        t->TrackBeats();
        // Empties the list between the two passes, so the count read below leaves out what
        // TrackBeats found.
        beats.Clear();
        t->FinishTracking();
        benchmark::DoNotOptimize(beats.GetCount());
        CBeatTrack::Destroy(&t);
    }
}
BENCHMARK(BM_TempoTracker5min)->Unit(benchmark::kMillisecond);

// The whole beat engine (version 1) over a song: pre-analysis in blocks of
// 4096 stereo frames, tempo induction, beat tracking and the constant-tempo
// grid. Argument: song length in seconds.
static void BM_BeatEngineSong(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    const int fs = 44100;
    // A bar of 4 beats at 120 BPM lasts 2 seconds, so 60 seconds become 30 bars and 300 seconds
    // become 150.
    const Rhythm r = BandPattern(120.0, 4, static_cast<int>(seconds / 2.0), fs, 3);
    for (auto _ : state) {
        CAtempo_If* e = nullptr;
        CAtempo_If::CreateInstance(&e, fs, 2, 1, 30.0f);
        for (size_t done = 0; done + 4096 <= r.samples.size(); done += 4096) {
            // Both channels point at the same mono samples, so the engine takes its stereo path
            // without a second buffer.
            float* ch[2] = {const_cast<float*>(r.samples.data()) + done, const_cast<float*>(r.samples.data()) + done};
            e->PreAnalysis(ch, 4096);
        }
        // Closes the pre-analysis; beat tracking follows it, and the beat and downbeat queries
        // come last because they read what tracking produced.
        e->FinishPreAnalysis(true);
        e->TrackBeats(0, false, false, 0.0f);
        benchmark::DoNotOptimize(e->GetNumBeats(1));
        benchmark::DoNotOptimize(e->GetFirstDownbeat(e->GetBeatsPerBar(1), 1));
        CAtempo_If::DestroyInstance(&e);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(r.samples.size()));
}
BENCHMARK(BM_BeatEngineSong)->Arg(60)->Arg(300)->Unit(benchmark::kMillisecond);

// One 30-second downbeat window (features, lag curves, phase) with known onsets.
static void BM_DownbeatWindow30s(benchmark::State& state) {
    const int fs = 44100;
    // 16 bars are 32 seconds, longer than the 30-second window, so the loop below stays inside the
    // samples.
    const Rhythm r = BandPattern(120.0, 4, 16, fs, 3);
    std::vector<stBeatInfoEntry> onsets;
    for (int64_t p : r.onsets) onsets.push_back({static_cast<int32_t>(p), 1.0f, 0.0f, 0.0f});
    CDownbeat* d = nullptr;
    CDownbeat::Create(&d, fs, 1);
    const int32_t length = 30 * fs;
    for (auto _ : state) {
        d->SetOnsets(onsets.data(), static_cast<int32_t>(onsets.size()));
        // Starts a new window on the same detector each round, after the onsets have been handed
        // over.
        d->BeginWindow(0, length);
        for (int32_t done = 0; done < length; done += 1024) {
            float* ch[1] = {const_cast<float*>(r.samples.data()) + done};
            // The window is not a multiple of 1,024: of its 1,323,000 frames the last block holds
            // 1,016, and min() keeps that block from running past the window.
            d->Process(ch, std::min(1024, length - done));
        }
        d->FinishWindow();
        stDownbeatResult res{};
        benchmark::DoNotOptimize(d->GetResult(&res));
    }
    CDownbeat::Destroy(&d);
    state.SetItemsProcessed(state.iterations() * length);
}
BENCHMARK(BM_DownbeatWindow30s)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
