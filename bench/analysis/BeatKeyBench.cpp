// Beat-and-key analysis of a 4-minute stereo 44.1 kHz song (generated: drums
// under a cadence in C major at 120 BPM), decoding included, against the
// budget of 1.5 s on one core, through the report (the operation on a serial
// queue, exactly as orvo-analysis-report runs it) for wav, mp3 and m4a; and
// the wav case split into decoding alone, decoding + beat tracker and
// decoding + key detector, to show where the time goes. The same song at
// 22,050 Hz (wav), whose beats and key are found on a copy read at 44,100 Hz,
// through the report as well.
// The process is pinned to one processor. Prints the best time of each and
// exits non-zero when the full analysis is over budget.
#include "AnalysisReport.h"
#include "SongSignals.h"
#include "analysis/BeatDetectionOperation.h"
#include "audio_TestPattern.h"

#include <benchmark/benchmark.h>

#include "bench/support/BestTimes.h"
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

using namespace orvo;

namespace {

constexpr int kRate = 44100;
constexpr double kBudgetSeconds = 1.5;

test::TempDir& dir() {
    static test::TempDir d;
    return d;
}

const std::string& song(const std::string& ext, int rate = kRate) {
    static std::map<std::string, std::string> made;
    const std::string name = "song" + std::to_string(rate) + "." + ext;
    if (auto it = made.find(name); it != made.end()) return it->second;
    const test::Song data = test::MakeSong(3, 120.0, 4, 120, rate);  // 240 s
    const std::string path = dir().file(name);
    std::string why;
    const bool ok = test::writeSongFile(path, ext, data.channels, rate, &why);
    if (!ok) {
        std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), why.c_str());
        std::exit(1);
    }
    return made[name] = path;
}

using orvo::bench::recordBestTime;
std::map<std::string, double>& best() { return orvo::bench::bestTimes(); }

void beatAndKey(benchmark::State& state, const std::string& ext, int rate = kRate) {
    const std::string& path = song(ext, rate);
    const std::string name = rate == kRate ? ext : ext + " " + std::to_string(rate) + " Hz";
    for (auto _ : state) {
        const report::FileReport r = report::analyseFile(path);
        if (r.failed) {
            state.SkipWithError(report::line(r).c_str());
            return;
        }
        if (r.object["tempo_bpm"].is_null() || r.object["key"] != "C major")
            state.SkipWithError(("wrong analysis: " + report::line(r).substr(0, 200)).c_str());
        recordBestTime("beat and key, " + name, r.seconds);
    }
}

// Decoding in the operation's blocks, with one engine or none.
void part(benchmark::State& state, int which) {
    static const char* names[] = {"decoding only (wav)", "decoding + beat tracker (wav)", "decoding + key detector (wav)"};
    const std::string& path = song("wav");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto file = VELKExtendedAudioFile::initForPlaybackWithFileURL(path);
        auto tracker = VELKATBeatTracker::initWithAudioStreamBasicDescription(file->streamDescription());
        auto detector = VELKTAKeyDetector::initWithAudioStreamBasicDescription(file->streamDescription());
        AudioFileBlockReader reader(file, BeatDetectionOperation::kBlockSize, BeatDetectionOperation::kSkipLength);
        auto blocks = reader.makeIterator();
        while (VELKAudioBuffer* block = blocks.next()) {
            if (which == 1) tracker->preprocessAudioBuffer(*block);
            if (which == 2) detector->processAudioBuffer(*block);
        }
        if (which == 1) {
            tracker->finishPreprocessing();
            tracker->process();
            benchmark::DoNotOptimize(tracker->beatLocations());
        }
        if (which == 2) benchmark::DoNotOptimize(detector->detectedRootChord());
        recordBestTime(names[which], std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

} // namespace

BENCHMARK_CAPTURE(beatAndKey, wav, std::string("wav"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(beatAndKey, mp3, std::string("mp3"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(beatAndKey, m4a, std::string("m4a"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(beatAndKey, wav22050, std::string("wav"), 22050)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(part, decode, 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(part, beat, 1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(part, key, 2)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    // One core: the whole process on the processor it started on.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    int status = 0;
    for (const auto& [key, seconds] : best()) {
        const bool full = key.rfind("beat and key", 0) == 0;
        const bool over = full && seconds > kBudgetSeconds;
        std::printf("%s: %.0f ms (best of runs%s)%s\n", key.c_str(), seconds * 1e3,
                    full ? "; budget 1500 ms" : "", over ? "  OVER" : "");
        if (over) status = 1;
    }
    return status;
}
