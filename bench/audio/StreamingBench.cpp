// The streaming ring: the render-side cost of one 512-frame pull
// (VELKAudioBufferQueueCopyInto, buffer crossings and hand-overs included),
// the synchronous fill of the engine's ring at start (5 x 16,384 frames of a
// stereo float WAV), and a notification post.
#include "audio/VELKAudio.h"
#include "tests/audio/StreamingSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

using namespace orvo;
using namespace orvo::test;

namespace {

// Measures a looping file reader from both ends, plus the cost of posting to the notification
// worker. The reader benchmarks share one generated 60-second WAV (2,646,000 frames), but each
// makes its own reader over it. A reader is started before it is pulled from, and stopped before
// its worker thread is torn down.
constexpr int64_t kFileFrames = 44100 * 60;

// The first call writes the file and later calls return the same path. dir is declared before path
// so that the directory exists when the initialiser runs, and it lasts until the process exits.
const std::string& rampPath() {
    static test::TempDir dir;
    static const std::string path = [] {
        const std::string p = dir.file("ramp.wav");
        std::string why;
        if (!writeRamp(p, kFileFrames, &why)) std::abort();
        return p;
    }();
    return path;
}

// Looping over the whole file means a long run of pulls does not reach an end. The ring holds 5 x
// 16,384 = 81,920 frames, about 1.9 seconds at 44.1 kHz.
std::shared_ptr<VELKAudioFileReader> makeReader() {
    auto file = VELKExtendedAudioFile::initForPlaybackWithFilename(rampPath());
    auto reader = VELKAudioFileReader::initWithBufferCount(5, 16384, file->streamDescription());
    reader->setAudioFile(file);
    reader->setLooping(true);
    reader->setLoopRange({0, uint64_t(kFileFrames)});
    return reader;
}

void BM_DrainPull512(benchmark::State& state) {
    auto reader = makeReader();
    reader->start();
    PlanarList list(2, 512);
    int64_t frames = 0;
    for (auto _ : state) {
        // n goes in as the frames wanted and comes back as the frames delivered, so it has to be
        // set to 512 again for each pull.
        uint32_t n = 512;
        VELKAudioBufferQueueCopyInto(reader.get(), list.list(), &n);
        frames += n;
        if (n < 512) { // the worker fell behind: wait outside the measurement
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            state.ResumeTiming();
        }
    }
    // A value below 512 shows that some pulls came up short.
    state.counters["frames/pull"] = double(frames) / double(state.iterations());
    reader->stop();
    reader->teardownWorkerThread();
}
BENCHMARK(BM_DrainPull512);

void BM_StartFillsRing(benchmark::State& state) {
    auto reader = makeReader();
    for (auto _ : state) {
        reader->setCurrentFrame(int64_t(state.iterations() * 7919 % (kFileFrames - 100000)));
        reader->start();
        reader->stop();
    }
    state.counters["frames"] = 5 * 16384;
    // Torn down once, after the loop, so this is not part of the measured time.
    reader->teardownWorkerThread();
}
BENCHMARK(BM_StartFillsRing)->Unit(benchmark::kMillisecond);

void BM_NotificationPost(benchmark::State& state) {
    VAudioNotificationQueueWorker* worker = VAudioNotificationQueueWorkerCreate();
    VQueueableAudioNotification* n = VQueueableAudioNotificationCreate([](VQueueableAudioNotification*) {});
    for (auto _ : state) {
        VAudioNotificationQueueWorkerAddNotification(worker, n);
        // The same notification object is posted every round, so the worker must be done with it
        // before the next post. The wait is untimed, which leaves only the post itself in the
        // figure.
        state.PauseTiming();
        while (VQueueableAudioNotificationInProgress(n)) std::this_thread::yield();
        state.ResumeTiming();
    }
    // The worker goes first and the notification last, so the worker is gone by the time the
    // object it was handed is destroyed.
    VAudioNotificationQueueWorkerTeardown(worker);
    VAudioNotificationQueueWorkerDestroy(worker);
    VQueueableAudioNotificationDestroy(n);
}
BENCHMARK(BM_NotificationPost);

} // namespace

BENCHMARK_MAIN();
