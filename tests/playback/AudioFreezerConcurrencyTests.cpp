// The scrub freezer while the user scrubs hard: rapid stops and starts and
// playhead moves from the main thread while the Null device's thread plays
// the buffers and the producer fills them. Run under ThreadSanitizer: the
// frozen window and the freezer instance must never be touched by two
// threads at once, and no second producer may ever run.
#include "FreezerRig.h"

#include "platform/audio/devices/AudioBackend.h"

#include "TestSignals.h"

#include <random>

using namespace orvo;
using namespace orvo::playbacktest;

TEST(AudioFreezerConcurrency, RapidStopsStartsAndPlayheadMoves) {
    setSharedAudioBackend(std::make_shared<NullAudioBackend>(44100, 64));
    const auto x = orvo::test::sine(440, 0.4, 44100, 3 * 44100);
    FreezerRig rig({x, x});
    rig.freezer->takeSettingsFrom(rig.bypassed);
    std::mt19937 random(7);
    std::uniform_int_distribution<int64_t> position(-1000, 3 * 44100);
    for (int i = 0; i < 500; ++i) {
        rig.freezer->startPlayback();
        if (i % 3 == 0) rig.freezer->startPlayback(); // a start while playing restarts
        rig.freezer->setFrozenAudioFrame(position(random));
        ASSERT_LE(rig.queued(), AudioFreezer::defaultBufferCount);
        if (i % 10 == 0) { // the device plays some
            const uint64_t played = rig.freezer->playedBufferCount();
            ASSERT_TRUE(mainQueue().runUntil([&] { return rig.freezer->playedBufferCount() > played; },
                                             std::chrono::seconds(60)));
        }
        rig.freezer->stopPlayback();
        ASSERT_FALSE(rig.freezer->playing());
        ASSERT_EQ(rig.queued(), 0);
    }
    // Still a working freezer: it fills its ring and the device plays it.
    rig.freezer->setFrozenAudioFrame(1000);
    rig.freezer->startPlayback();
    ASSERT_TRUE(rig.waitForFullRing());
    const uint64_t played = rig.freezer->playedBufferCount();
    EXPECT_TRUE(mainQueue().runUntil([&] { return rig.freezer->playedBufferCount() >= played + 5; },
                                     std::chrono::seconds(60)));
    rig.freezer->stopPlayback();
    setSharedAudioBackend(nullptr);
}
