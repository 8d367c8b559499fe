// The note sampler and the scrub freezer move to the new default output when
// the user plugs in or pulls out headphones, and keep their running state.
#include "playback/AudioFreezer.h"
#include "playback/MIDIOutputUnit.h"

#include "FreezerRig.h"
#include "PlaybackRig.h"
#include "TestSignals.h"

#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <functional>

using namespace orvo;
using namespace orvo::playbacktest;

namespace {

// Runs one scenario against two players, each reduced to an output unit and closures for start,
// stop and running. The manual backend is installed and given its devices first, then the player's
// run function builds its object, hands the closures to the shared body and destroys the object on
// return. Device changes go through moveDefault, which posts the notice and drains the main queue,
// so the checks that follow see the result of the move.
AudioObjectID currentDevice(AudioUnit output) {
    // Starting from the unknown id means a read that writes nothing can't pass for device 2 or 3.
    AudioObjectID device = kAudioObjectUnknown;
    uint32_t size = sizeof device;
    AudioUnitGetProperty(output, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &device, &size);
    return device;
}

AudioDeviceDescription outputDevice(AudioObjectID id, const char* name) {
    AudioDeviceDescription d;
    d.deviceID = id;
    d.uid = name;
    d.name = name;
    d.outputStreams = {AudioStreamInfo{id * 10, 1, 2, true, 0}};
    return d;
}

// List and default are both in place before the single notice goes out, so a listener woken by
// either property reads the finished state.
void moveDefault(ManualAudioBackend& backend, std::vector<AudioDeviceDescription> devices, AudioObjectID to) {
    backend.setDevices(std::move(devices));
    backend.setDefaultDevice(kAudioHardwarePropertyDefaultOutputDevice, to);
    backend.postChange(kAudioObjectSystemObject,
                       {kAudioHardwarePropertyDevices, kAudioHardwarePropertyDefaultOutputDevice});
    // Work that the notice put on the main queue has run when this returns, so callers can check
    // the device at once.
    mainQueue().runUntilIdle();
}

// run takes the test body as an argument instead of returning a player, so the local object that
// the closures capture by reference outlives their use.
struct Player {
    const char* name;
    // Makes the player on the installed backend; returns its output unit and
    // how to start it, stop it and ask whether its graph runs.
    std::function<void(std::function<void(AudioUnit, std::function<void()>, std::function<void()>,
                                          std::function<bool()>)>)>
        run;
};

class DefaultOutputFollowing : public ::testing::TestWithParam<Player> {};

TEST_P(DefaultOutputFollowing, MovesToTheNewDefaultAndKeepsItsRunningState) {
    useDefaults();
    auto backend = installManualBackend();
    const auto speakers = outputDevice(2, "Speakers"), headphones = outputDevice(3, "Headphones");
    backend->setDevices({speakers, headphones});
    GetParam().run([&](AudioUnit output, std::function<void()> start, std::function<void()> stop,
                       std::function<bool()> running) {
        // A failed ASSERT leaves just this lambda, and the player is still torn down as it goes
        // out of scope.
        ASSERT_TRUE(output);
        EXPECT_EQ(currentDevice(output), 2u);
        start();
        ASSERT_TRUE(running());
        moveDefault(*backend, {speakers, headphones}, 3); // headphones plugged in
        EXPECT_EQ(currentDevice(output), 3u);
        EXPECT_TRUE(running());
        stop();
        moveDefault(*backend, {speakers}, 2); // and pulled out while stopped
        EXPECT_EQ(currentDevice(output), 2u);
        EXPECT_FALSE(running());
        start();
        EXPECT_TRUE(running());
        LogCapture log;
        // Losing the last device ends the running state without a stop(). The wish to play has to
        // survive that, because the graph must run again below when the headphones appear, with no
        // new start().
        moveDefault(*backend, {}, kAudioObjectUnknown); // no device at all
        EXPECT_FALSE(running());
        EXPECT_TRUE(log.contains("There is no audio output device."));
        moveDefault(*backend, {headphones}, 3);
        EXPECT_EQ(currentDevice(output), 3u);
        EXPECT_TRUE(running());
        stop();
    });
}

INSTANTIATE_TEST_SUITE_P(
    Players, DefaultOutputFollowing,
    ::testing::Values(
        Player{"NoteSampler",
               [](auto body) {
                   // Its graph runs from a note on (until idle).
                   MIDIOutputUnit unit;
                   body(
                       unit.outputUnit(),
                       [&] {
                           unit.start();
                           unit.playNote(VPitch::pitchWithMIDINote(60));
                       },
                       [&] { unit.stop(); },
                       [&] { return unit.isRunning(); });
               }},
        Player{"ScrubFreezer",
               [](auto body) {
                   FreezerRig rig(std::vector<std::vector<float>>(2, orvo::test::sine(440, 0.5, 44100, 44100)));
                   ASSERT_TRUE(rig.freezer);
                   auto graphRuns = [&] {
                       // The unit is fetched again for each question, so the answer is about the
                       // one the freezer holds now.
                       AudioUnit output = rig.freezer->outputUnit();
                       uint32_t on = 0, size = sizeof on;
                       AudioUnitGetProperty(output, kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0,
                                            &on, &size);
                       return on != 0;
                   };
                   body(
                       rig.freezer->outputUnit(), [&] { rig.freezer->startPlayback(); },
                       [&] { rig.freezer->stopPlayback(); }, graphRuns);
               }}),
    [](const ::testing::TestParamInfo<Player>& info) { return std::string(info.param.name); });

} // namespace
