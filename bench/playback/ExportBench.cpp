// CPU cost of the offline export of a whole song (4 minutes of stereo
// 44.1 kHz, a chord with noise, as a 16-bit wav; isolation bypassed) to a
// wav file through a private player: reading, kit, isolator, samplers,
// mixer, output and writing, against the kit alone over the same frames in
// the same slices. Run on one pinned core (taskset -c N): the process CPU
// time is then the whole cost.
// Counters, in % of one core per second of exported audio: "export_percent"
// (everything), "kit_percent" (the kit's own share of that export, timed
// inside the render cycle), "beyond_kit_percent" (the difference: the
// export's own cost), "kit_alone_percent" (the kit alone over the same
// frames, a cross-check that varies from run to run by more than the
// export's own cost on the finer engine). Arguments: kit quality (300 = R2,
// 303 = R3), speed × 100. ORVO_BENCH_SECONDS sets another song length.
#include "tests/playback/SongSource.h"
#include <benchmark/benchmark.h>

#include "playback/OrvoExtendedAudioFilePlayer.h"

#include "platform/audio/devices/AudioBackend.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"

#include "TempDir.h"
#include "TestSignals.h"
#include "WavWriter.h"

#include <cstdlib>
#include <ctime>

namespace {

using namespace orvo;
namespace ts = orvo::test;

constexpr int kRate = 44100;

uint64_t processCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

double songSeconds() {
    const char* s = std::getenv("ORVO_BENCH_SECONDS");
    return s ? std::max(1.0, std::atof(s)) : 240.0;
}

struct Song {
    orvo::test::TempDir dir{"orvo-export-bench"};
    std::string path;
    std::vector<std::vector<float>> channels;
    Song() {
        const size_t frames = size_t(songSeconds() * kRate);
        ts::Samples chord = ts::Chord({57, 61, 64, 69}, songSeconds(), kRate);
        chord.resize(frames);
        const ts::Samples noise = ts::noise(frames, 11, 0.05);
        ts::MixInto(chord, noise);
        for (float& x : chord) x *= 0.5f;
        channels = {chord, ts::Samples(chord.rbegin(), chord.rend())};
        path = (dir.path / "song.wav").string();
        ts::WriteWav(path, channels, kRate, ts::WavFormat::kPcm16);
    }
};

const Song& song() {
    static Song s;
    return s;
}

// The kit alone over the song, in the export's slices: CPU ns.
uint64_t kitAloneNs(long quality, double speed, int64_t outFrames, uint32_t slice) {
    playbacktest::SongSource source{&song().channels};
    DiracInstance* kit = DiracCreate(kDiracLambdaTranscribe, quality, 2, float(kRate), &playbacktest::SongSource::read, &source);
    DiracSetProperty(kDiracPropertyTimeFactor, 1.0L / (long double)speed, kit);
    std::vector<float> l(slice), r(slice);
    const uint64_t start = processCpuNs();
    for (int64_t at = 0; at < outFrames; at += slice) {
        float* o[2] = {l.data(), r.data()};
        DiracProcess(o, slice, kit);
    }
    const uint64_t ns = processCpuNs() - start;
    DiracDestroy(kit);
    return ns;
}

void BM_ExportSong(benchmark::State& state) {
    const long quality = state.range(0);
    const double speed = double(state.range(1)) / 100.0;
    auto defaults = UserDefaults::inMemory();
    defaults->setInteger(quality, "OrvoDiracQuality");
    UserDefaults::setStandardUserDefaults(defaults);
    auto backend = std::make_shared<ManualAudioBackend>();
    backend->setKind(AudioBackendKind::Offline);
    setSharedAudioBackend(backend);

    const Song& s = song();
    auto file = VELKExtendedAudioFile::initForPlaybackWithFilenameOptions(s.path, nullptr);
    Error error;
    auto player = OrvoExtendedAudioFilePlayer::initWithAudioFile(file, &error);
    if (!player) {
        state.SkipWithError(error.description().c_str());
        return;
    }
    player->setPlaybackSpeed(speed);
    const int64_t frames = file->frameCount();
    const int64_t outFrames = OrvoOutputAudioUnit::exportFrameCount(frames, speed, 1.0);
    const std::string out = (s.dir.path / "export.wav").string();
    uint64_t exportNs = 0, kitNs = 0, kitAloneTotalNs = 0;
    int64_t runs = 0;
    player->outputAudioUnit()->setMeasuresRenderStages(true);
    for (auto _ : state) {
        const uint64_t kitBefore = player->outputAudioUnit()->renderStageTimes().kit;
        const uint64_t start = processCpuNs();
        const bool ok = player->writeSamplesInRange({0, uint64_t(frames)}, out, &error);
        exportNs += processCpuNs() - start;
        kitNs += player->outputAudioUnit()->renderStageTimes().kit - kitBefore;
        if (!ok) {
            state.SkipWithError(error.description().c_str());
            return;
        }
        state.PauseTiming();
        kitAloneTotalNs += kitAloneNs(quality, speed, outFrames + kOrvoIsolatorBlockSize, 4096);
        mainQueue().runUntilIdle(); // progress reports
        state.ResumeTiming();
        ++runs;
    }
    const double audioNs = double(outFrames) / kRate * 1e9 * double(runs);
    state.counters["export_percent"] = 100.0 * double(exportNs) / audioNs;
    state.counters["kit_percent"] = 100.0 * double(kitNs) / audioNs;
    state.counters["beyond_kit_percent"] = 100.0 * (double(exportNs) - double(kitNs)) / audioNs;
    state.counters["kit_alone_percent"] = 100.0 * double(kitAloneTotalNs) / audioNs;
    player.reset();
    mainQueue().runUntilIdle();
}

BENCHMARK(BM_ExportSong)
    ->ArgNames({"quality", "speed_x100"})
    ->Args({300, 100})
    ->Args({303, 100})
    ->Args({300, 50})
    ->Args({303, 50})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
