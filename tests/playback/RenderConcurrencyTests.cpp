// The unit rendering on a device thread of its own (the Null device) while
// the main thread rebuilds the event lists, seeks, changes speed, pitch,
// count-in and metronome, and reads the position: no data race
// (ThreadSanitizer), no fault, and the position keeps moving.
#include "playback/OrvoOutputAudioUnit.h"

#include "audio/VELKExtendedAudioFile.h"
#include "model/VPitch.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"

#include "PlaybackRig.h"
#include "TempDir.h"
#include "TestSignals.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace orvo;
namespace ts = orvo::test;

TEST(PlaybackConcurrency, EventListRebuildsAndSettingsWhileTheDeviceRenders) {
    auto defaults = UserDefaults::inMemory();
    defaults->setInteger(300, "OrvoDiracQuality");
    UserDefaults::setStandardUserDefaults(defaults);
    setSharedAudioBackend(std::make_shared<NullAudioBackend>(44100, 256));
    orvo::test::TempDir dir;
    const std::string path = (dir.path / "song.wav").string();
    ASSERT_TRUE(ts::WriteWav(path, std::vector<std::vector<float>>(2, ts::sine(220, 0.3, 44100, size_t(std::llround((30) * (44100))))), 44100,
                             ts::WavFormat::kFloat32));
    auto [file, reader, unit] = playbacktest::openOnDevice(path);
    ASSERT_TRUE(unit);
    auto storage = OrvoNoteEntryStorage::create();
    unit->setNoteEntryStorage(storage);
    unit->setMetronomeInstrument(OrvoMetronomeInstrument::instrumentWithIdentifier(2));
    unit->setMetronomeEnabled(true);
    KeldraSetBypass(unit->isolator(), 0);
    reader->start();
    unit->start();
    ASSERT_TRUE(unit->isRunning());

    // The device's thread renders at least one cycle between rounds: the
    // heard frame moves on every cycle (a minute without one: it hangs).
    auto deviceRenders = [u = unit.get()] {
        const int64_t before = u->currentTrackedReadFrame();
        return mainQueue().runUntil([&] { return u->currentTrackedReadFrame() != before; }, std::chrono::seconds(60));
    };
    int round = 0;
    while (round < 300) {
        ++round;
        // Each change posts a notification; the unit rebuilds on the main queue.
        auto note = storage->newNoteEntry();
        note->setLocation(round * 300);
        note->setLength(2000);
        note->setPitch(VPitch::pitchWithMIDINote(uint8_t(48 + round % 24)));
        storage->addNoteEntry(note);
        auto beat = storage->newBeatEntry();
        beat->setLocation(round * 500 - 20000);
        beat->setDownbeat(round % 4 == 0);
        storage->addBeatEntry(beat);
        unit->refreshNoteEntryPlaybackStorage();
        unit->setMetronomeAccentsDownbeat(round % 2 == 0);
        unit->setPlaybackRate(round % 3 == 0 ? 0.75 : 1.25);
        unit->setPlaybackPitch(double(round % 5) * 100.0);
        unit->setMetronomeEnabled(round % 7 != 0);
        if (round % 50 == 0) {
            reader->setCurrentFrame(44100);
            unit->setCurrentTrackedReadFrame(44100);
        }
        EXPECT_GT(unit->currentTrackedReadFrame(), -100000); // read while the device thread writes
        mainQueue().runUntilIdle();
        ASSERT_TRUE(deviceRenders()) << "the device stopped rendering in round " << round;
    }
    EXPECT_TRUE(deviceRenders()) << "the device stopped rendering";
    unit->stop();
    reader->stop();
    EXPECT_GT(unit->noteEntryPlaybackStorage().rebuildCount(), uint64_t(round));
    EXPECT_EQ(unit->renderFault().count(), 0u) << unit->renderFault().lastReason();
    unit.reset();
    mainQueue().runUntilIdle();
}
