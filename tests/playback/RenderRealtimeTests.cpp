// The render cycle allocates nothing and takes no lock once warmed up: kit at
// half speed and +2 semitones, isolation on, clicks and notes, a seek. And
// every other way through it (count-in, loop wraps both ways, a loop edge
// moved while playing, the song's end and after, a 6,000 Hz song, a folded
// six-channel file) neither allocates, locks nor waits from the first cycle.
#include "ControllerRig.h"

#include "model/VPitch.h"

#include "RealtimeCounter.h"
#include "TestSignals.h"

#include <functional>

using namespace orvo;
using namespace orvo::playbacktest;
namespace ts = orvo::test;

TEST(PlaybackRealtime, RenderCyclesNeitherAllocateNorLock) {
    for (long quality : {300L, 303L}) {
        SCOPED_TRACE(::testing::Message() << "quality " << quality);
        useDefaults(quality);
        Rig rig({ts::sine(330, 0.4, kRate, size_t(std::llround((20) * (kRate)))), ts::noise(20 * kRate, 3, 0.2)});
        auto storage = OrvoNoteEntryStorage::create();
        for (int i = 0; i < 80; ++i) {
            auto beat = storage->newBeatEntry();
            beat->setLocation(i * 22050);
            beat->setDownbeat(i % 4 == 0);
            storage->addBeatEntry(beat);
        }
        for (int i = 0; i < 80; ++i) { // four notes a second
            auto note = storage->newNoteEntry();
            note->setLocation(i * 11025);
            note->setLength(8000);
            note->setPitch(VPitch::pitchWithMIDINote(uint8_t(52 + i % 12)));
            storage->addNoteEntry(note);
        }
        rig.unit->setNoteEntryStorage(storage);
        rig.unit->setMetronomeInstrument(OrvoMetronomeInstrument::instrumentWithIdentifier(0));
        rig.unit->setMetronomeEnabled(true);
        rig.unit->setPlaybackRate(0.5);
        rig.unit->setPlaybackPitch(200);
        KeldraSetBypass(rig.unit->isolator(), 0);
        KeldraSetPan(rig.unit->isolator(), 0.3f);
        mainQueue().runUntilIdle();
        rig.play();
        rig.render(40); // warm-up
        long allocations = 0, locks = 0, waits = 0;
        auto measure = [&](int cycles) {
            for (int i = 0; i < cycles; ++i) {
                awaitRefill(rig.reader.get());
                orvo::test::RealtimeScope scope;
                rig.backend->stepOutput(kCycle);
                allocations += scope.allocations();
                locks += scope.locks();
                waits += scope.waits();
            }
        };
        measure(300);
        rig.seek(44100); // the reset is applied by the next cycle
        measure(300);
        EXPECT_EQ(allocations, 0);
        EXPECT_EQ(locks, 0);
        EXPECT_EQ(waits, 0);
        EXPECT_EQ(rig.unit->renderFault().count(), 0u);
    }
}

namespace {

// A song of `channels` channels at `rate` under the playback controller on
// the Manual device: a quiet sine, a beat every quarter second (4/4) and a
// note every half second, the metronome on, notes audible, isolation on.
struct PathRig {
    std::shared_ptr<ManualAudioBackend> backend;
    orvo::test::TempDir dir{"orvo-render-paths"};
    OrvoNoteEntryStoragePtr storage = OrvoNoteEntryStorage::create();
    std::shared_ptr<OrvoPlaybackController> controller;

    PathRig(int rate, int channels, double seconds) {
        useDefaults();
        backend = installManualBackend();
        const size_t frames = size_t(seconds * rate);
        const std::string path = (dir.path / "song.wav").string();
        EXPECT_TRUE(orvo::test::WriteWav(path, std::vector<std::vector<float>>(size_t(channels), ts::sine(300, 0.3, rate, frames)),
                                         rate, orvo::test::WavFormat::kFloat32));
        Error error;
        controller = OrvoPlaybackController::initWithAudioFileAtURL(path, storage, &error,
                                                                    std::make_shared<VirtualClock>());
        EXPECT_TRUE(controller) << error.description();
        if (!controller) return;
        controller->stopInteractiveMidiOutput();
        controller->setTimeSignature(OrvoTimeSignature::timeSignatureWithNumerator(4, 4));
        std::vector<OrvoBeatEntryPtr> beats;
        for (int64_t at = 0, i = 0; at < int64_t(frames); at += rate / 4, ++i) {
            auto beat = storage->newBeatEntry();
            beat->setLocation(at);
            beat->setDownbeat(i % 4 == 0);
            beats.push_back(beat);
        }
        storage->addBeatEntriesFromArray(beats);
        for (int64_t at = 0, i = 0; at < int64_t(frames); at += rate / 2, ++i) {
            auto note = storage->newNoteEntry();
            note->setLocation(at);
            note->setLength(rate / 4);
            note->setPitch(VPitch::pitchWithMIDINote(uint8_t(52 + i % 12)));
            storage->addNoteEntry(note);
        }
        controller->setMetronomeEnabled(true);
        controller->setNoteEntryPlaybackVolume(1.0);
        KeldraSetBypass(unit().isolator(), 0);
        mainQueue().runUntilIdle();
    }
    ~PathRig() {
        if (controller && controller->isPlaying()) controller->stopFilePlaying();
        controller.reset();
        mainQueue().runUntilIdle();
    }
    OrvoOutputAudioUnit& unit() const { return *controller->playbackController()->outputAudioUnit(); }
    VELKAudioFileReader* reader() const { return controller->playbackController()->fileReader().get(); }
};

// One way through the render cycle, and what shows that it was taken.
struct RenderPath {
    const char* name;
    int rate = kRate;
    int channels = 2;
    double seconds = 6;
    double speed = 1.0;
    bool loop = false;
    double loopStart = 0, loopSeconds = 0; // seconds of the song
    bool countIn = false;
    double from = 0; // where the playhead starts, in seconds
    int cycles = 400;
    // Main thread, before cycle i (not counted).
    std::function<void(PathRig&, int i)> between;
};

// Jumps of the heard frame against the direction of play: loop wraps.
int wraps(const std::vector<int64_t>& heard, double speed) {
    int n = 0;
    for (size_t i = 1; i < heard.size(); ++i)
        if (speed > 0 ? heard[i] < heard[i - 1] - 512 : heard[i] > heard[i - 1] + 512) ++n;
    return n;
}

} // namespace

// Every path of the render cycle, each through the controller as the program
// drives it: no allocation, lock or wait on the render thread in any cycle.
TEST(PlaybackRealtime, EveryRenderPathNeitherAllocatesLocksNorWaits) {
    auto loopAt = [](double start, double seconds) {
        return [=](PathRig& rig, int) {
            const int64_t rate = rig.controller->sampleRate();
            rig.controller->setLoopRange({uint64_t(start * double(rate)), uint64_t(seconds * double(rate))});
        };
    };
    const RenderPath paths[] = {
        {.name = "count-in", .speed = 0.75, .countIn = true, .from = 3},
        {.name = "loop wraps forward", .loop = true, .loopStart = 1, .loopSeconds = 0.25},
        {.name = "loop wraps backward", .speed = -1, .loop = true, .loopStart = 1, .loopSeconds = 0.25, .from = 1.2},
        {.name = "loop edge moved while playing", .loop = true, .loopStart = 1, .loopSeconds = 0.5,
         .between = [loopAt](PathRig& rig, int i) {
             if (i == 100) loopAt(1, 0.2)(rig, i);     // the end before the playhead
             if (i == 200) loopAt(0.5, 1)(rig, i);     // both edges outward
             if (i == 300) loopAt(1.1, 0.25)(rig, i);  // the start after the playhead
         }},
        {.name = "end of the song and beyond", .seconds = 2, .from = 1, .cycles = 300},
        {.name = "a 6,000 Hz song", .rate = 6000, .cycles = 200},
        {.name = "six channels folded to two", .channels = 6},
    };
    for (const RenderPath& path : paths) {
        SCOPED_TRACE(path.name);
        PathRig rig(path.rate, path.channels, path.seconds);
        ASSERT_TRUE(rig.controller);
        auto& c = *rig.controller;
        c.setCountInMode(path.countIn ? 2 : 0);
        c.setPlaybackSpeed(path.speed);
        c.setCurrentFrame(int64_t(path.from * path.rate));
        c.startFilePlayingWithLoop(path.loop,
                                   {uint64_t(path.loopStart * path.rate), uint64_t(path.loopSeconds * path.rate)},
                                   path.countIn);
        ASSERT_TRUE(c.isPlaying());
        EXPECT_EQ(c.prerollDisplayFrame() != kNoPrerollDisplayFrame, path.countIn);

        long allocations = 0, locks = 0, waits = 0;
        int countInCycles = 0, cyclesAfterEnd = 0;
        std::vector<int64_t> heard;
        for (int i = 0; i < path.cycles; ++i) {
            if (path.between) path.between(rig, i);
            awaitRefill(rig.reader());
            const bool countingIn = rig.unit().preroll();
            const bool ended = rig.unit().isDone();
            {
                orvo::test::RealtimeScope scope;
                const bool ran = rig.backend->stepOutput(kCycle) != nullptr;
                allocations += scope.allocations();
                locks += scope.locks();
                waits += scope.waits();
                ASSERT_TRUE(ran) << "cycle " << i;
            }
            countInCycles += countingIn;
            cyclesAfterEnd += ended;
            heard.push_back(rig.unit().currentTrackedReadFrame());
        }
        EXPECT_EQ(allocations, 0) << ts::realtimeCounting().description;
        EXPECT_EQ(locks, 0) << ts::realtimeCounting().description;
        EXPECT_EQ(waits, 0) << ts::realtimeCounting().description;
        EXPECT_EQ(rig.unit().renderFault().count(), 0u) << rig.unit().renderFault().lastReason();

        // The path was taken.
        if (path.countIn) {
            EXPECT_GT(countInCycles, 50);
            EXPECT_FALSE(rig.unit().preroll()) << "the song followed the count-in";
        }
        if (path.loop) EXPECT_GE(wraps(heard, path.speed), 5);
        if (path.seconds - path.from < 1.5) EXPECT_GT(cyclesAfterEnd, 20) << "rendered past the song's end";
        EXPECT_EQ(c.sampleRate(), path.rate);
        EXPECT_EQ(c.channelCount(), 2u);
    }
}
