// The render cycle allocates nothing and takes no lock once warmed up: kit at
// half speed and +2 semitones, isolation on, clicks and notes, a seek.
#include "PlaybackRig.h"

#include "model/VPitch.h"

#include "RealtimeCounter.h"
#include "TestSignals.h"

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
        long allocations = 0, locks = 0;
        auto measure = [&](int cycles) {
            for (int i = 0; i < cycles; ++i) {
                {
                    orvo::test::RealtimeScope scope;
                    rig.backend->stepOutput(kCycle);
                    allocations += scope.allocations();
                    locks += scope.locks();
                }
                if (i % 8 == 7) std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        };
        measure(300);
        rig.seek(44100); // the reset is applied by the next cycle
        measure(300);
        EXPECT_EQ(allocations, 0);
        EXPECT_EQ(locks, 0);
        EXPECT_EQ(rig.unit->renderFault().count(), 0u);
    }
}
