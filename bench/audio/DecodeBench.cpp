// Decoding a 4-minute stereo mp3 and an m4a (AAC) to float at the file's
// rate through VELKExtendedAudioFile, against the ffmpeg command-line
// decoder on the same file (`ffmpeg -i file -c:a pcm_f32le -f null -`, float like ours). Both use the same
// decoders, so the ratio is the overhead of our layer: it must stay at or
// below 1.3.
//
// The files are made once per run: a synthetic 4-minute stereo mix (chords
// of sines, a noise hi-hat, a kick) encoded at 128 kbit/s by the file service.
#include "audio/VELKAudio.h"
#include "audio_TestPattern.h"

#include <benchmark/benchmark.h>

#include "bench/support/BestTimes.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <random>

using namespace orvo;
using namespace orvo::test;

namespace {

constexpr int kRate = 44100;
constexpr int64_t kFrames = int64_t(4) * 60 * kRate;

TempDir& dir() {
    static TempDir d;
    return d;
}

Planar music() {
    Planar p(2, std::vector<float>(size_t(kFrames)));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-1.f, 1.f);
    const double chords[4][3] = {{220.0, 277.18, 329.63}, {196.0, 246.94, 293.66}, {174.61, 220.0, 261.63},
                                 {164.81, 207.65, 246.94}};
    for (int64_t i = 0; i < kFrames; ++i) {
        const double t = double(i) / kRate;
        const auto& c = chords[int64_t(t / 2.0) % 4];
        double v = 0;
        for (double f : c) v += 0.12 * std::sin(2 * std::numbers::pi * f * t);
        const double beat = std::fmod(t, 0.5);
        const double kick = beat < 0.15 ? 0.5 * std::sin(2 * std::numbers::pi * 55 * beat) * (1 - beat / 0.15) : 0;
        const double hat = std::fmod(t + 0.25, 0.5) < 0.03 ? 0.15 * noise(rng) : 0;
        p[0][size_t(i)] = float(v + kick + 0.7 * hat);
        p[1][size_t(i)] = float(0.8 * v + kick + hat);
    }
    return p;
}

const std::string& file(const std::string& ext) {
    static std::map<std::string, std::string> made;
    if (auto it = made.find(ext); it != made.end()) return it->second;
    if (ext == "wav") { // 0.1 s: measures the command line's start-up
        const std::string path = dir().file("tiny.wav");
        writeFile(path, kAudioFileWAVEType, pcmFormat(kRate, 2, 16, false), makeSine(kRate, kRate / 10, 440, 2), kRate,
                  nullptr);
        return made[ext] = path;
    }
    static const Planar data = music();
    const std::string path = dir().file("song." + ext);
    std::string why;
    if (!writeSongFile(path, ext, data, kRate, &why)) {
        std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), why.c_str());
        std::exit(1);
    }
    return made[ext] = path;
}

using orvo::bench::recordBestTime;
std::map<std::string, double>& best() { return orvo::bench::bestTimes(); }

void decodeOurs(benchmark::State& state, const std::string& ext) {
    const std::string& path = file(ext);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto f = VELKExtendedAudioFile::initForPlaybackWithFilename(path);
        VELKAudioBuffer buffer(16384, 2);
        int64_t total = 0;
        while (true) {
            buffer.resetByteSizes();
            uint32_t n = 16384;
            f->readIntoAudioBufferList(buffer.audioBufferList(), 0, &n);
            if (n == 0) break;
            total += n;
        }
        benchmark::DoNotOptimize(total);
        if (total != kFrames) state.SkipWithError("wrong length");
        recordBestTime("ours " + ext, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void decodeCli(benchmark::State& state, const std::string& ext) {
    const std::string& path = file(ext);
    const std::string command = "ffmpeg -nostdin -v error -i '" + path + "' -c:a pcm_f32le -f null - >/dev/null 2>&1";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
        recordBestTime("ffmpeg " + ext, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

} // namespace

BENCHMARK_CAPTURE(decodeOurs, mp3, std::string("mp3"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(decodeCli, mp3, std::string("mp3"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(decodeOurs, m4a, std::string("m4a"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(decodeCli, startup, std::string("wav"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(decodeCli, m4a, std::string("m4a"))->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    int status = 0;
    // The command line's start-up (a 0.1 s file) is taken off its time, so
    // the limit applies to decoding against decoding.
    const auto startup = best().find("ffmpeg wav");
    const double start = startup == best().end() ? 0.0 : startup->second;
    for (const char* ext : {"mp3", "m4a"}) {
        const auto ours = best().find(std::string("ours ") + ext), cli = best().find(std::string("ffmpeg ") + ext);
        if (ours == best().end() || cli == best().end()) continue;
        const double ratio = ours->second / cli->second;
        const double net = ours->second / std::max(cli->second - start, 1e-3);
        std::printf("%s: ours %.1f ms, ffmpeg %.1f ms (start-up %.1f ms; best of runs), ratio %.2f, "
                    "against ffmpeg without start-up %.2f (limit 1.30)%s\n",
                    ext, ours->second * 1e3, cli->second * 1e3, start * 1e3, ratio, net, net <= 1.3 ? "" : "  OVER");
        if (net > 1.3) status = 1;
    }
    return status;
}
