// The whole analysis of an opened song, as the analysis controller runs it,
// against its budgets (run under `taskset -c 0,1`: 2 processors):
// - cold: a 4-minute song (44.1 kHz stereo WAV, a cadence over drums) with
//   empty caches and an empty note-entry storage, from beginProcessing to the
//   finished notice (waveform, beats and key, spectrogram, chromagram,
//   chords): at most 3 % of the song's length (7.2 s);
// - warm: the same song opened again with every cache in place and the
//   storage holding the first run's results (as the document saved them):
//   at most 0.2 s.
// - closing: the same song closed as each stage begins, from
//   cancelProcessing to the last operation finished (no budget; a stop
//   should take milliseconds).
// The program prints the best time of each and of each stage, and exits
// non-zero over budget.
#include "analysis/AnalysisController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Threads.h"
#include "platform/foundation/NotificationCenter.h"

#include <benchmark/benchmark.h>

#include "SongSignals.h"
#include "WavWriter.h"
#include "bench/support/BestTimes.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

using namespace orvo;
using namespace orvo::analysis;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFileRate = 44100;
constexpr int kSongSeconds = 240;
constexpr double kColdBudget = 0.03 * kSongSeconds;
constexpr double kWarmBudget = 0.2;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const std::filesystem::path& folder() {
    static const std::filesystem::path d = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvo-full-analysis-bench-XXXXXX").string();
        return std::filesystem::path(::mkdtemp(pattern.data()));
    }();
    return d;
}

// 120 bars of 4/4 at 120 BPM: 4 minutes.
const std::string& songFile() {
    static const std::string path = [] {
        const auto file = folder() / "song.wav";
        const test::Song song = test::MakeSong(3, 120, 4, kSongSeconds / 2, kFileRate);
        test::WriteWav(file.string(), song.channels, kFileRate);
        return file.string();
    }();
    return path;
}

// Runs one analysis to its finished notice, storing the results as the
// document does; answers the wall time and records each stage's.
double analyse(const std::string& caches, const OrvoNoteEntryStoragePtr& storage, const std::string& label) {
    setenv("XDG_CACHE_HOME", caches.c_str(), 1);
    auto controller = OrvoMusicInformationRetrievalController::initWithAudioFileURL(songFile(), "bench-song", storage);
    bool finished = false;
    auto& center = NotificationCenter::defaultCenter();
    std::vector<NotificationToken> tokens;
    tokens.push_back(center.addObserver(kOrvoMusicInformationRetrievalDidFinishProcessingNotification, controller,
                                        [&](const Notification&) { finished = true; }));
    tokens.push_back(center.addObserver(kOrvoBeatDetectionDidFinishProcessingNotification, controller,
                                        [&](const Notification& n) {
        if (auto beats = n.userInfoValue<std::vector<OrvoBeatEntryPtr>>(kAnalysisBeatEntriesKey))
            storage->replaceBeatEntriesInArray(storage->beatEntries(), *beats);
        if (auto tempo = n.userInfoValue<OrvoTempoEntryPtr>(kAnalysisTempoKey))
            storage->replaceTempoEntriesInArray(storage->tempoEntries(), std::vector<OrvoTempoEntryPtr>{*tempo});
        if (auto ts = n.userInfoValue<OrvoTimeSignatureEntryPtr>(kAnalysisTimeSignatureKey))
            storage->replaceTimeSignatureEntriesInArray(storage->timeSignatureEntries(),
                                                        std::vector<OrvoTimeSignatureEntryPtr>{*ts});
    }));
    tokens.push_back(center.addObserver(kOrvoKeyDetectionDidFinishProcessingNotification, controller,
                                        [&](const Notification& n) {
        if (auto key = n.userInfoValue<OrvoKeyEntryPtr>(kAnalysisKeyKey))
            storage->replaceKeyEntriesInArray(storage->keyEntries(), std::vector<OrvoKeyEntryPtr>{*key});
        if (auto pitch = n.userInfoValue<OrvoStandardPitchEntryPtr>(kAnalysisStandardPitchKey))
            storage->replaceStandardPitchEntriesInArray(storage->standardPitchEntries(),
                                                        std::vector<OrvoStandardPitchEntryPtr>{*pitch});
    }));
    tokens.push_back(center.addObserver(kOrvoChordDetectionDidFinishProcessingNotification, controller,
                                        [&](const Notification& n) {
        auto detector = n.userInfoValue<VELKModelInformedChordDetectorPtr>(kAnalysisChordDetectorKey);
        if (detector && *detector && storage->chordEntries().empty())
            storage->addChordEntriesFromArray((*detector)->chordEntries());
    }));
    const auto start = Clock::now();
    if (!controller->beginProcessing()) {
        std::fprintf(stderr, "the song did not open\n");
        std::exit(2);
    }
    mainQueue().runUntil([&] { return finished; }, secondsInterval(600));
    const double seconds = since(start);
    mainQueue().runUntilIdle();
    const auto times = controller->stageTimes();
    for (std::size_t i = 0; i < kAnalysisStageCount; ++i)
        bench::recordBestTime(label + " stage " + analysisStageName(AnalysisStage(i)), times[i].seconds);
    bench::recordBestTime(label, seconds);
    return seconds;
}

void coldAndWarm(benchmark::State& state) {
    songFile();
    int run = 0;
    for (auto _ : state) {
        const std::filesystem::path caches = folder() / ("caches-" + std::to_string(run++));
        std::filesystem::create_directories(caches);
        auto storage = OrvoNoteEntryStorage::create();
        state.SetIterationTime(analyse(caches.string(), storage, "cold full analysis"));
        analyse(caches.string(), storage, "warm open");
        std::filesystem::remove_all(caches);
    }
}

// Opens the song with empty caches, closes it when `stageBegan` is posted
// and answers how long the controller took to stop.
double closeWhen(const char* stageBegan, const std::string& label) {
    const std::filesystem::path caches = folder() / "caches-close";
    std::filesystem::create_directories(caches);
    setenv("XDG_CACHE_HOME", caches.c_str(), 1);
    auto controller = OrvoMusicInformationRetrievalController::initWithAudioFileURL(songFile(), "bench-close",
                                                                                     OrvoNoteEntryStorage::create());
    bool began = false;
    auto token = NotificationCenter::defaultCenter().addObserver(stageBegan, controller,
                                                                 [&](const Notification&) { began = true; });
    controller->beginProcessing();
    mainQueue().runUntil([&] { return began; }, secondsInterval(600));
    const auto start = Clock::now();
    controller->cancelProcessing();
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        controller->waitUntilFinished();
        done = true;
    });
    mainQueue().runUntil([&] { return done.load(); }, secondsInterval(600));
    waiter.join();
    const double seconds = since(start);
    mainQueue().runUntilIdle();
    std::filesystem::remove_all(caches);
    bench::recordBestTime(label, seconds);
    return seconds;
}

void closing(benchmark::State& state) {
    songFile();
    const std::pair<const char*, const char*> stages[] = {
        {kOrvoWaveformDidBeginProcessingNotification, "close during the waveform"},
        {kOrvoBeatDetectionDidBeginProcessingNotification, "close during beats and key"},
        {kOrvoSpectrogramDidBeginProcessingNotification, "close during the spectrogram"},
        {kOrvoChromagramDidBeginProcessingNotification, "close during the chromagram"},
    };
    for (auto _ : state) {
        double total = 0;
        for (const auto& [notice, label] : stages) total += closeWhen(notice, label);
        state.SetIterationTime(total);
    }
}

} // namespace

BENCHMARK(closing)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(coldAndWarm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("processors: %d; song %d s\n", processorCount(), kSongSeconds);
    int status = 0;
    for (const auto& [key, seconds] : bench::bestTimes()) {
        double budget = 0;
        if (key == "cold full analysis") budget = kColdBudget;
        if (key == "warm open") budget = kWarmBudget;
        const bool over = budget > 0 && seconds > budget;
        if (budget > 0)
            std::printf("%s: %.3f s (best; budget %.2f s)%s\n", key.c_str(), seconds, budget, over ? "  OVER" : "");
        else
            std::printf("%s: %.3f s (best)\n", key.c_str(), seconds);
        if (over) status = 1;
    }
    std::filesystem::remove_all(folder());
    return status;
}
