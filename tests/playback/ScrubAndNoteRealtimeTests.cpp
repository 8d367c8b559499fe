// The render threads of the note sampler and of the scrub freezer neither
// allocate, lock nor wait, with notes and strums posted and playhead moves made
// between cycles.
#include "playback/MIDIOutputUnit.h"
#include "platform/audio/graph/AudioUnitInstance.h"
#include "platform/audio/sampler/SamplerNode.h"

#include "FreezerRig.h"
#include "PlaybackRig.h"

#include "RealtimeCounter.h"
#include "TestSignals.h"

using namespace orvo;
using namespace orvo::playbacktest;
namespace ts = orvo::test;

namespace {

// Totals grow from step to step, so a test checks them once after its loop. Cycles stepped
// straight on the backend stay out of them.
struct Counts {
    long allocations = 0, locks = 0, waits = 0;
    // Steps one cycle of the Manual device inside a counting scope.
    bool step(ManualAudioBackend& backend) {
        // The scope opens just before the render and is read while still open, so whatever the
        // test does between cycles is not counted.
        orvo::test::RealtimeScope scope;
        const bool ran = backend.stepOutput(kCycle) != nullptr;
        allocations += scope.allocations();
        locks += scope.locks();
        waits += scope.waits();
        return ran;
    }
};

} // namespace

TEST(ScrubAndNoteRealtime, TheNoteSamplersRenderNeitherAllocatesNorLocks) {
    auto backend = installManualBackend();
    MIDIOutputUnit unit;
    unit.start();
    // These 20 cycles bypass Counts, so what the first renders allocate or lock is not held
    // against the sampler.
    for (int i = 0; i < 20; ++i) backend->stepOutput(kCycle); // warm-up
    Counts counts;
    for (int i = 0; i < 600; ++i) {
        // Posted outside the counting scope, every 40th cycle. At i = 0, 200 and 400 the single
        // note below falls due too, so one render has both to take up.
        if (i % 40 == 0) unit.strumNotes({VPitch::pitchWithMIDINote(40), VPitch::pitchWithMIDINote(47),
                                          VPitch::pitchWithMIDINote(52)});
        if (i % 25 == 0) unit.playNoteWithDuration(VPitch::pitchWithMIDINote(uint8_t(55 + i % 12)), 0.1);
        // Stop if the device rendered nothing: idle cycles would leave the totals at zero and
        // prove nothing.
        ASSERT_TRUE(counts.step(*backend));
    }
    EXPECT_EQ(counts.allocations, 0) << ts::realtimeCounting().description;
    EXPECT_EQ(counts.locks, 0) << ts::realtimeCounting().description;
    EXPECT_EQ(counts.waits, 0) << ts::realtimeCounting().description;
    EXPECT_EQ(unit.samplerUnit()->samplerNode()->renderFault().count(), 0u);
}

TEST(ScrubAndNoteRealtime, TheFreezersRenderNeitherAllocatesNorLocks) {
    auto backend = installManualBackend();
    const auto x = ts::sine(440, 0.4, kRate, 2 * kRate);
    FreezerRig rig({x, x});
    rig.freezer->takeSettingsFrom(rig.bypassed);
    ASSERT_TRUE(rig.freezer->setFrozenAudioFrame(0));
    rig.freezer->startPlayback();
    Counts counts;
    for (int i = 0; i < 600; ++i) {
        // The moves come at i = 49, 99 and so on to 599, to frames 4900 up to 59900, so the first
        // 49 cycles play from frame 0. There is no warm-up here: the very first cycle counts.
        if (i % 50 == 49) rig.freezer->setFrozenAudioFrame(int64_t(i) * 100);
        // The wait comes before the scope opens, so its own blocking is not counted.
        ASSERT_TRUE(rig.waitForFullRing());
        ASSERT_TRUE(counts.step(*backend));
    }
    EXPECT_EQ(counts.allocations, 0) << ts::realtimeCounting().description;
    EXPECT_EQ(counts.locks, 0) << ts::realtimeCounting().description;
    EXPECT_EQ(counts.waits, 0) << ts::realtimeCounting().description;
    EXPECT_EQ(rig.freezer->renderFault().count(), 0u);
    // Shows that buffers were really played; a freezer that stayed idle would also meet the zeros
    // above.
    EXPECT_GE(rig.freezer->playedBufferCount(), 290u);
}
