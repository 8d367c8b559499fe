// CPU time of the output unit's whole render cycle per second of stereo
// 44.1 kHz output: reader drain, kit at half speed and +2 semitones,
// isolation on, metronome clicks and four annotated notes a second through
// the samplers, mixer and device output (the Offline device, pulled here),
// for both kit engines, with the split per stage.
// "core_percent" is the share of one core the render thread needs; the
// "<stage>_percent" counters split it; "other" is the samplers, the mixer
// and the output unit.
#include <benchmark/benchmark.h>

#include "playback/OrvoOutputAudioUnit.h"

#include "audio/VELKExtendedAudioFile.h"
#include "model/VPitch.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"

#include "TempDir.h"
#include "TestSignals.h"
#include "WavWriter.h"

#include <ctime>
#include <thread>

namespace {

using namespace orvo;
namespace ts = orvo::test;

constexpr int kRate = 44100;
constexpr uint32_t kCycle = 441; // 100 cycles a second

uint64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

void BM_RenderCycle(benchmark::State& state) {
    const long quality = state.range(0);
    auto defaults = UserDefaults::inMemory();
    defaults->setInteger(quality, "OrvoDiracQuality");
    UserDefaults::setStandardUserDefaults(defaults);
    auto backend = std::make_shared<ManualAudioBackend>();
    backend->setKind(AudioBackendKind::Offline);
    setSharedAudioBackend(backend);

    // 20 s of a chord with noise and clicks, played in a loop.
    orvo::test::TempDir dir{"orvo-playback-bench"};
    const std::string path = (dir.path / "song.wav").string();
    auto music = ts::Chord({57, 61, 64}, 20, kRate);
    ts::MixInto(music, ts::noise(music.size(), 5, 0.05));
    ts::WriteWav(path, {music, ts::noise(music.size(), 9, 0.2)}, kRate, ts::WavFormat::kFloat32);
    auto file = VELKExtendedAudioFile::initForPlaybackWithFilename(path);
    auto reader = VELKAudioFileReader::initWithBufferCount(5, 16384, file->streamDescription());
    reader->setAudioFile(file);
    reader->setLoopRange({0, uint64_t(file->frameCount())});
    reader->setLooping(true);
    Error error;
    auto unit = OrvoOutputAudioUnit::initWithStreamDescription(file->streamDescription(), &error);
    if (!unit) {
        state.SkipWithError(error.description().c_str());
        return;
    }
    unit->setAudioBufferQueue(reader);
    // At half speed one output second holds half a song second: a beat every
    // quarter song second is a click every half second; a note every eighth
    // of a song second is four notes a second.
    auto storage = OrvoNoteEntryStorage::create();
    for (int i = 0; i < 80; ++i) {
        auto beat = storage->newBeatEntry();
        beat->setLocation(i * kRate / 4);
        beat->setDownbeat(i % 4 == 0);
        storage->addBeatEntry(beat);
    }
    for (int i = 0; i < 160; ++i) {
        auto note = storage->newNoteEntry();
        note->setLocation(i * kRate / 8);
        note->setLength(kRate / 10);
        note->setPitch(VPitch::pitchWithMIDINote(uint8_t(48 + (i * 5) % 24)));
        storage->addNoteEntry(note);
    }
    unit->setNoteEntryStorage(storage);
    unit->setMetronomeInstrument(OrvoMetronomeInstrument::instrumentWithIdentifier(0));
    unit->setMetronomeEnabled(true);
    unit->setPlaybackRate(0.5);
    unit->setPlaybackPitch(200);
    KeldraSetBypass(unit->isolator(), 0);
    KeldraSetPan(unit->isolator(), -0.4f);
    KeldraSetPanWidth(unit->isolator(), 0.3f);
    mainQueue().runUntilIdle();
    reader->start();
    unit->start();
    for (int i = 0; i < 200; ++i) backend->stepOutput(kCycle); // settle
    unit->setMeasuresRenderStages(true);

    uint64_t spent = 0;
    const uint64_t underrunsBefore = reader->errorCount();
    for (auto _ : state) {
        const uint64_t begin = threadCpuNs();
        for (int i = 0; i < kRate / int(kCycle); ++i) {
            float* const* out = backend->stepOutput(kCycle);
            benchmark::DoNotOptimize(out);
        }
        spent += threadCpuNs() - begin;
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the reader refills
        state.ResumeTiming();
    }
    unit->stop();
    reader->stop();
    const OrvoRenderStageTimes t = unit->renderStageTimes();
    const double seconds = double(state.iterations());
    auto percent = [&](uint64_t ns) { return double(ns) / seconds / 1e7; };
    state.counters["core_percent"] = percent(spent);
    state.counters["schedule_percent"] = percent(t.schedule);
    state.counters["drain_percent"] = percent(t.drain);
    state.counters["kit_percent"] = percent(t.kit);
    state.counters["isolation_percent"] = percent(t.isolation);
    const uint64_t measured = t.schedule + t.drain + t.kit + t.isolation;
    state.counters["other_percent"] = percent(spent > measured ? spent - measured : 0);
    state.counters["underruns"] = double(reader->errorCount() - underrunsBefore);
    unit.reset();
    mainQueue().runUntilIdle();
}

} // namespace

BENCHMARK(BM_RenderCycle)->Arg(300)->Arg(303)->ArgName("quality")->Unit(benchmark::kMillisecond)->MinTime(5.0);

BENCHMARK_MAIN();
