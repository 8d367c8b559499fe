// The note sampler's cost while an open song is silent: the share of one
// core the whole process spends per second of wall time (Null device, its
// paced I/O thread), with the sampler started but idle since its last note
// ("idle"), and, for comparison, while its graph runs right after a note
// ("after_note", the few seconds before it goes idle).
#include <benchmark/benchmark.h>

#include "playback/MIDIOutputUnit.h"

#include "platform/audio/devices/AudioBackend.h"
#include "platform/dispatch/DispatchQueue.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace {

using namespace orvo;

uint64_t processCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// Share of a core over `seconds` of wall time, in percent.
double corePercentOver(double seconds) {
    const uint64_t cpu = processCpuNs();
    const auto wall = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wallNs =
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wall).count());
    return 100.0 * double(processCpuNs() - cpu) / wallNs;
}

void BM_NoteSamplerCost(benchmark::State& state) {
    const bool afterNote = state.range(0) != 0;
    setSharedAudioBackend(std::make_shared<NullAudioBackend>());
    MIDIOutputUnit unit;
    unit.start();
    double percent = 0;
    for (auto _ : state) {
        if (afterNote) unit.playNoteWithDuration(VPitch::pitchWithMIDINote(64), 0.2);
        percent = corePercentOver(1.0);
        state.SetIterationTime(1.0);
    }
    state.counters["core_percent"] = percent;
    state.counters["graph_running"] = unit.isRunning() ? 1 : 0;
    unit.stop();
}

} // namespace

BENCHMARK(BM_NoteSamplerCost)->ArgName("after_note")->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
