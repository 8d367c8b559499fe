// The library's playback and capture paths allocate nothing and take no lock
// once running: every render cycle of the output unit (varispeed, reader
// ring, end-of-stream post) and every captured slice of the recorder (input
// unit, writer ring) runs inside a RealtimeScope.
#include "audio/VELKExtendedAudioFilePlayer.h"

#include "platform/dispatch/DispatchQueue.h"

#include "RealtimeCounter.h"
#include "TempDir.h"
#include "TestSignals.h"
#include "Waits.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

using namespace orvo;
namespace ts = orvo::test;

TEST(PlaybackRealtime, OutputUnitCyclesAndRecorderSlicesNeitherAllocateNorLock) {
    auto backend = std::make_shared<ManualAudioBackend>();
    // One device with both an output and an input stream serves the two halves of the test,
    // playback first and then capture.
    AudioDeviceDescription duplex;
    duplex.deviceID = 2;
    duplex.uid = "duplex";
    duplex.name = "Duplex";
    duplex.bufferFrameSize = 512;
    duplex.outputStreams = {AudioStreamInfo{20, 1, 2, true, 0}};
    duplex.inputStreams = {AudioStreamInfo{21, 1, 2, true, 0}};
    backend->setDevices({duplex});
    backend->setDefaultDevice(kAudioHardwarePropertyDefaultInputDevice, 2);
    setSharedAudioBackend(backend);
    orvo::test::TempDir dir;
    std::vector<std::vector<float>> ch(2, ts::sine(441, 0.5, 44100, 44100));
    const std::string path = (dir.path / "tone.wav").string();
    ASSERT_TRUE(ts::WriteWav(path, ch, 44100, ts::WavFormat::kFloat32));
    auto device = VELKAudioDevice::defaultPlaybackDevice();

    auto player = VELKExtendedAudioFilePlayer::initWithFilename(path, device);
    // At rate 1.25 a 512-frame cycle takes 640 file frames, so 44100 frames last 69 cycles. The 8
    // warm-up cycles take about 5120 of them, which puts the end near measured cycle 61 of 100,
    // with silence after it.
    player->setPlaybackSpeed(1.25f); // through the converter
    player->startFilePlaying();
    for (int i = 0; i < 8; ++i) backend->stepOutput(512); // warm-up
    long allocations = 0, locks = 0;
    for (int i = 0; i < 100; ++i) { // 1 s at rate 1.25 lasts 69 cycles
        {
            // The counts are read while the scope is alive, and the inner block closes it before
            // the wait below, whose own locks must not be counted.
            orvo::test::RealtimeScope scope;
            backend->stepOutput(512);
            allocations += scope.allocations();
            locks += scope.locks();
        }
        ts::waitUntilRingWorkerIdle(*player->fileReader()); // the reader refills outside the scope
    }
    // Without this check the zero counts could hold merely because the end-of-stream post was
    // never reached.
    EXPECT_TRUE(player->outputAudioUnit()->isDone()) << "the end of the stream was met inside the measured cycles";
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
    player->stopFilePlaying();
    mainQueue().runUntilIdle();

    auto format = VELKAudioStreamBasicDescription::alacStreamDescription();
    format->setSampleRate(44100);
    format->setChannelsPerFrame(2);
    format->setBitsPerChannel(16);
    auto file = VELKExtendedAudioFile::initForRecordingWithFilename((dir.path / "take.m4a").string(), format, 0,
                                                                    device.get());
    auto recorder = VELKExtendedAudioFileRecorder::initWithFile(file, device, std::nullopt);
    recorder->startRecording();
    const float* p[2] = {ch[0].data(), ch[1].data()};
    // One slice goes in before counting, so that first-use work falls outside the measured slices.
    backend->stepInput(p, 2, 512);
    allocations = locks = 0;
    for (int i = 0; i < 40; ++i) {
        orvo::test::RealtimeScope scope;
        // The last slice ends at frame 40 * 512 = 20480, well inside the 44100 frames of the tone.
        const float* q[2] = {ch[0].data() + 512 * i, ch[1].data() + 512 * i};
        backend->stepInput(q, 2, 512);
        allocations += scope.allocations();
        locks += scope.locks();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
    recorder->stopRecording();
    // Queued main-queue work runs while this test's backend is still installed; clearing it
    // afterwards keeps it from leaking into other tests.
    mainQueue().runUntilIdle();
    setSharedAudioBackend(nullptr);
}
