// The library's output unit, file player and recorder on the manual backend:
// a test steps the device one render cycle at a time and feeds the input.
#include "audio/VELKExtendedAudioFilePlayer.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Precondition.h"

#include "TempDir.h"
#include "TestSignals.h"
#include "Waits.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvo;
namespace ts = orvo::test;

namespace {

// Plain counters suffice because the notices are delivered by the main queue, which the tests run
// on their own thread.
struct PlayerLog : VELKExtendedAudioFilePlayerDelegate {
    int endOfFile = 0, stopped = 0;
    void audioFilePlayerDidReachEndOfFile(VELKExtendedAudioFilePlayer&) override { ++endOfFile; }
    void audioFilePlayerDidStop(VELKExtendedAudioFilePlayer&) override { ++stopped; }
};

// Gives each test a fresh manual backend, installed as the shared one, and a temporary directory
// for its files. No device thread runs: output moves when a test calls play, and main-queue work
// is done when a test runs the queue.
class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        backend = std::make_shared<ManualAudioBackend>();
        setSharedAudioBackend(backend);
    }
    void TearDown() override {
        // The queue is drained first, so that blocks left over from the test still find the
        // backend in place.
        mainQueue().runUntilIdle();
        setSharedAudioBackend(nullptr);
    }
    // A stereo float file whose frame i holds (i + 1) / 2^20 and its negative.
    std::string makeFile(size_t frames, const char* name = "ramp.wav") {
        std::vector<std::vector<float>> ch(2, std::vector<float>(frames));
        for (size_t i = 0; i < frames; ++i) {
            // Frame numbers below 2^24 divided by a power of two are exact in a float, so tests
            // can compare with ==. Counting from 1 keeps every frame distinct from silence: frame
            // 0 holds 1 / 2^20, not 0.
            ch[0][i] = float(i + 1) / 1048576.f;
            ch[1][i] = -ch[0][i];
        }
        const std::string path = (dir.path / name).string();
        // EXPECT rather than ASSERT, because ASSERT returns void and cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(ts::WriteWav(path, ch, 44100, ts::WavFormat::kFloat32));
        return path;
    }
    std::shared_ptr<VELKExtendedAudioFilePlayer> makePlayer(const std::string& path) {
        return VELKExtendedAudioFilePlayer::initWithFilename(path, VELKAudioDevice::defaultPlaybackDevice());
    }
    // Steps `cycles` cycles of `frames` and returns channel 0 and 1.
    std::pair<std::vector<float>, std::vector<float>> play(int cycles, uint32_t frames = 512) {
        std::vector<float> l, r;
        for (int i = 0; i < cycles; ++i) {
            float* const* out = backend->stepOutput(frames);
            // A null result ends the run early, so the vectors may be shorter than cycles *
            // frames; callers that index into them check the size first.
            if (!out) break;
            l.insert(l.end(), out[0], out[0] + frames);
            r.insert(r.end(), out[1], out[1] + frames);
        }
        return {l, r};
    }
    orvo::test::TempDir dir;
    std::shared_ptr<ManualAudioBackend> backend;
};

} // namespace

// The three results fit one rule: the ratio of the two rates rounded up to a whole number, times
// the slice, plus 16. 96000 / 44100 is 2.18, so 3 * 512 + 16 = 1552; a ratio of 0.5 rounds up to
// 1, so 4096 + 16 = 4112.
TEST(VELKOutputAudioUnitTest, VarispeedSliceAllowsForTheRateRatio) {
    EXPECT_EQ(VELKOutputAudioUnit::varispeedMaximumFrames(512, 44100, 44100), 528u);
    EXPECT_EQ(VELKOutputAudioUnit::varispeedMaximumFrames(512, 96000, 44100), 1552u);
    EXPECT_EQ(VELKOutputAudioUnit::varispeedMaximumFrames(4096, 22050, 44100), 4112u);
}

TEST_F(PlayerTest, PlaysAFileThroughTheDeviceFrameForFrameThenSilenceAndOneEndOfFile) {
    const size_t frames = 3 * 4096 + 1000; // more than one ring
    auto player = makePlayer(makeFile(frames));
    ASSERT_TRUE(player);
    auto log = std::make_shared<PlayerLog>();
    player->setDelegate(log);
    // Times are in milliseconds: 13288 frames / 44.1 is about 301.3.
    EXPECT_DOUBLE_EQ(player->maxTime(), frames / 44.1);
    player->startFilePlaying();
    EXPECT_TRUE(player->isPlaying());
    std::vector<float> l, r;
    // The file fills 26 cycles of 512, and the loop goes on to 30 so that there is silence to
    // check. The cap of 40 ends it should the device stop giving frames.
    for (int i = 0; i < 40 && l.size() < frames + 2048; ++i) {
        auto [a, b] = play(1);
        l.insert(l.end(), a.begin(), a.end());
        r.insert(r.end(), b.begin(), b.end());
        // Between cycles the reader's worker refills what the cycle took (a
        // device's cycles are 11.6 ms apart: plenty for a refill).
        ts::waitUntilRingWorkerIdle(*player->fileReader());
    }
    ASSERT_GE(l.size(), frames + 512);
    size_t mismatches = 0;
    // Mismatches are counted rather than asserted one by one, so a shifted stream gives one
    // failure instead of thousands.
    for (size_t i = 0; i < frames; ++i)
        if (l[i] != float(i + 1) / 1048576.f || r[i] != -l[i]) ++mismatches;
    EXPECT_EQ(mismatches, 0u) << "every frame of the file is heard unchanged, in order";
    for (size_t i = frames; i < l.size(); ++i) ASSERT_EQ(l[i], 0.f) << "silence after the end, frame " << i;
    EXPECT_TRUE(player->outputAudioUnit()->isDone());
    EXPECT_EQ(log->endOfFile, 0) << "the notice reaches the delegate on the main queue only";
    ASSERT_TRUE(mainQueue().runUntil([&] { return log->endOfFile > 0; }, ts::kHangGuard));
    // The wait above stops at the first notice; running the queue dry afterwards would bring out a
    // second one, which is what makes the check for exactly 1 meaningful.
    mainQueue().runUntilIdle();
    EXPECT_EQ(log->endOfFile, 1);
    EXPECT_FALSE(player->isPlaying()) << "the end of the file stops the output unit";
    EXPECT_TRUE(player->fileReader()->running()) << "but not the reader";

    // A start from the end meets the end again: exactly one more notice.
    player->outputAudioUnit()->start();
    play(3);
    ASSERT_TRUE(mainQueue().runUntil([&] { return log->endOfFile > 1; }, ts::kHangGuard));
    mainQueue().runUntilIdle();
    EXPECT_EQ(log->endOfFile, 2);
    player->stopFilePlaying();
}

TEST_F(PlayerTest, ADryQueueGivesSilenceAndNoNotice) {
    auto player = makePlayer(makeFile(20000));
    auto log = std::make_shared<PlayerLog>();
    player->setDelegate(log);
    // A ring nobody fills: it runs dry without reaching the end of the stream.
    auto dry = VELKAudioBufferQueue::initWithBufferCount(3, 512, player->outputAudioUnit()->streamDescription());
    ASSERT_TRUE(dry);
    // The unit now pulls from this ring instead of the one the reader fills. Only the unit is
    // started below, so nothing puts frames into it.
    player->outputAudioUnit()->setAudioBufferQueue(dry);
    player->outputAudioUnit()->start();
    auto [l, r] = play(10);
    ASSERT_EQ(l.size(), 5120u);
    // The file's channel 0 is positive throughout, so a maximum of 0 rules out any of its frames
    // having been heard.
    EXPECT_EQ(*std::max_element(l.begin(), l.end()), 0.f);
    EXPECT_FALSE(player->outputAudioUnit()->isDone());
    mainQueue().runUntilIdle();
    EXPECT_EQ(log->endOfFile, 0);
    player->outputAudioUnit()->stop();
}

TEST_F(PlayerTest, RateTwoConsumesTwiceTheFramesAndLevelZeroSilences) {
    auto player = makePlayer(makeFile(200000));
    player->setPlaybackSpeed(2.0f);
    EXPECT_FLOAT_EQ(player->playbackSpeed(), 2.0f);
    player->startFilePlaying();
    // A few cycles pass before the position is first read, which keeps the start-up out of the
    // measurement.
    play(4);
    const int64_t before = VELKAudioFileReaderGetCurrentFrame(player->fileReader().get());
    const int cycles = 60;
    // Between cycles the reader's worker refills the ring, as a real
    // device's 11 ms a cycle allows.
    for (int i = 0; i < cycles; ++i) {
        play(1);
        ts::waitUntilRingWorkerIdle(*player->fileReader());
    }
    const int64_t consumed = VELKAudioFileReaderGetCurrentFrame(player->fileReader().get()) - before;
    EXPECT_EQ(player->fileReader()->errorCount(), 0u) << "no underrun, so every frame asked for was delivered";
    // 60 cycles put out 30720 frames, so rate 2 should take 61440 from the file, with about 614
    // either way allowed. The 200000 frames of the file are far more than the test uses, so the
    // end cannot disturb the figure.
    EXPECT_NEAR(double(consumed) / (cycles * 512.0), 2.0, 0.02);
    player->setPlaybackLevel(0.0);
    auto [l, r] = play(2);
    EXPECT_EQ(*std::max_element(l.begin(), l.end()), 0.f);
    EXPECT_FLOAT_EQ(player->playbackSpeed(), 2.0f) << "the level leaves the rate alone";
    player->stopFilePlaying();
}

TEST_F(PlayerTest, SpeedVolumeAndTimeConversions) {
    auto player = makePlayer(makeFile(44100));
    EXPECT_DOUBLE_EQ(player->maxTime(), 1000.0);
    // The sign and the size part ways: the sign sets the reader's direction, while the speed reads
    // back as a positive 1.5.
    player->setPlaybackSpeed(-1.5f);
    EXPECT_TRUE(player->fileReader()->reverse());
    EXPECT_FLOAT_EQ(player->playbackSpeed(), 1.5f);
    // Zero has no direction and no duration, and NaN fails every ordinary comparison; both are
    // refused as broken preconditions.
    EXPECT_THROW(player->setPlaybackSpeed(0.f), PreconditionFailure);
    EXPECT_THROW(player->setPlaybackSpeed(std::nanf("")), PreconditionFailure);
    float level = 0;
    // Decibels become a linear level as 10^(dB / 20): -6 gives 0.501187 and 0 gives 1. The value
    // is read back from the unit itself, which shows that it got past the player.
    for (auto [db, expected] : {std::pair{-6.0, 0.501187}, std::pair{0.0, 1.0}}) {
        player->setPlaybackVolume(db);
        AudioUnitGetParameter(player->outputAudioUnit()->outputUnit(), kHALOutputParam_Volume, kAudioUnitScope_Global,
                              0, &level);
        EXPECT_NEAR(level, expected, 1e-4);
    }
    player->setCurrentTime(1000.5 / 2); // 500.25 ms at 44.1 kHz
    // 500.25 * 44.1 = 22061.025, which lands on whole frame 22061. The time read back is that
    // frame's, about 500.249 ms, not the one that was set.
    EXPECT_EQ(player->currentFrame(), 22061);
    EXPECT_NEAR(player->currentTime(), 22061 / 44.1, 1e-9);
    // A file that cannot be opened gives a null player, not an exception.
    EXPECT_EQ(VELKExtendedAudioFilePlayer::initWithFilename((dir.path / "missing.wav").string(), nullptr), nullptr);
}

TEST_F(PlayerTest, AnEndOfFileNoticeForAReleasedPlayerIsDropped) {
    auto player = makePlayer(makeFile(1000, "short.wav"));
    auto log = std::make_shared<PlayerLog>();
    player->setDelegate(log);
    player->startFilePlaying();
    // 1000 frames fit in two cycles of 512, so four are enough to meet the end.
    play(4);
    ASSERT_TRUE(player->outputAudioUnit()->isDone());
    // Wait for the worker to hand the notice to the main queue, then let the
    // player go before the main queue runs it.
    ASSERT_TRUE(ts::waitUntil([] { return mainQueue().pendingCount() > 0; }));
    // The log is still held by the test, so a count of 0 below means that the queued notice was
    // dropped along with its player, not that there was nobody left to count it.
    player.reset();
    mainQueue().runUntilIdle();
    EXPECT_EQ(log->endOfFile, 0);
}

// --- Recorder ----------------------------------------------------------------------------

namespace {
struct RecorderLog : VELKExtendedAudioFileRecorderDelegate {
    int stopped = 0;
    void audioFileRecorderDidStop(VELKExtendedAudioFileRecorder&) override { ++stopped; }
};
} // namespace

TEST_F(PlayerTest, RecorderWritesWhatTheInputDeviceProduced) {
    AudioDeviceDescription mic;
    mic.deviceID = 9;
    mic.uid = "fake.mic";
    mic.name = "Fake Mic";
    mic.bufferFrameSize = 256;
    mic.inputStreams = {AudioStreamInfo{90, 1, 2, true, 0}};
    backend->setDevices({mic});
    backend->setDefaultDevice(kAudioHardwarePropertyDefaultInputDevice, 9);
    auto device = VELKAudioDevice::deviceWithUID("fake.mic");

    auto format = VELKAudioStreamBasicDescription::alacStreamDescription();
    format->setSampleRate(44100);
    format->setChannelsPerFrame(2);
    format->setBitsPerChannel(16);
    const std::string path = (dir.path / "take.m4a").string();
    auto file = VELKExtendedAudioFile::initForRecordingWithFilename(path, format, 0, device.get());
    // A channel map with a single entry is refused for this two-channel recording, whereas no map
    // at all is accepted just below.
    EXPECT_THROW(VELKExtendedAudioFileRecorder::initWithFile(file, device, std::vector<int32_t>{0}),
                 PreconditionFailure);
    auto recorder = VELKExtendedAudioFileRecorder::initWithFile(file, device, std::nullopt);
    auto log = std::make_shared<RecorderLog>();
    recorder->setDelegate(log);
    // In and out: 64 bytes is the room in the 16-entry array, and the call replaces it with the
    // size of the map actually set.
    uint32_t mapSize = 64;
    int32_t map[16];
    AudioUnitGetProperty(recorder->inputAudioUnit()->audioUnit(), kAudioOutputUnitProperty_ChannelMap,
                         kAudioUnitScope_Input, 1, map, &mapSize);
    EXPECT_EQ(mapSize, 0u) << "no channels, no channel map";

    // The channels differ in both pitch and level, so swapped or duplicated channels would show up
    // in the comparison at the end.
    const auto left = ts::sine(441, 0.5, 44100, 44100), right = ts::sine(882, 0.25, 44100, 44100);
    recorder->startRecording();
    EXPECT_TRUE(recorder->isFileRecording());
    size_t fed = 0;
    // Only whole slices are fed: 172 of 256 frames, which makes 44032 and leaves the last 68
    // frames of the tone unused.
    for (; fed + 256 <= left.size(); fed += 256) {
        const float* p[2] = {left.data() + fed, right.data() + fed};
        ASSERT_TRUE(backend->stepInput(p, 2, 256));
        // The writer's worker catches up now and then; its ring holds more
        // than the frames fed in between.
        if (fed % 16384 == 0) ts::waitUntilRingWorkerIdle(*recorder->audioFileWriter());
    }
    recorder->stopRecording();
    EXPECT_EQ(recorder->currentFrame(), int64_t(fed));
    EXPECT_NEAR(recorder->currentTime(), fed / 44.1, 1e-6);
    mainQueue().runUntilIdle();
    EXPECT_EQ(log->stopped, 1);
    EXPECT_FALSE(recorder->audioFileWriter()->writeFailed());
    // Both references are released before the file is opened again, since the recording is
    // readable only once it has been finished.
    recorder.reset();
    file.reset(); // finishes the file

    auto back = VELKExtendedAudioFile::initForPlaybackWithFilename(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->frameCount(), int64_t(fed));
    std::vector<std::vector<float>> got(2, std::vector<float>(fed));
    // AudioBufferList declares room for one buffer and continues past its end, so storage for two
    // has to be sized by hand.
    std::vector<unsigned char> storage(audioBufferListSize(2));
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    list->mNumberBuffers = 2;
    // One mono buffer per channel, each of 44032 * 4 = 176128 bytes.
    for (int c = 0; c < 2; ++c) list->mBuffers[c] = {1, uint32_t(fed * 4), got[c].data()};
    // Holds the frames wanted on the way in and the frames delivered on the way out, hence the
    // check that follows.
    uint32_t read = uint32_t(fed);
    back->readIntoAudioBufferList(list, 0, &read);
    ASSERT_EQ(read, fed);
    double worst = 0;
    for (size_t i = 0; i < fed; ++i)
        worst = std::max({worst, std::abs(double(got[0][i]) - left[i]), std::abs(double(got[1][i]) - right[i])});
    EXPECT_LE(worst, 1.0 / 32768 + 1e-6) << "lossless 16-bit: within one step of what the device produced";
}

// --- The null device: real-time rendering on its own thread -------------------------------

TEST(NullDevicePlayer, PlaysToTheEndOnTheNullDeviceAndCanBeReleasedWhileRunning) {
    setSharedAudioBackend(std::make_shared<NullAudioBackend>(44100, 256));
    orvo::test::TempDir dir;
    // 8820 frames are 0.2 s, kept short because this device renders in real time.
    std::vector<std::vector<float>> ch(2, ts::sine(441, 0.5, 44100, 8820));
    const std::string path = (dir.path / "short.wav").string();
    ASSERT_TRUE(ts::WriteWav(path, ch, 44100, ts::WavFormat::kFloat32));
    // Declared outside the block so that it outlives the player, whose notices may still be queued
    // when the block ends.
    auto log = std::make_shared<PlayerLog>();
    {
        auto player = VELKExtendedAudioFilePlayer::initWithFilename(path, VELKAudioDevice::defaultPlaybackDevice());
        ASSERT_TRUE(player);
        player->setDelegate(log);
        player->startFilePlaying();
        EXPECT_TRUE(mainQueue().runUntil([&] { return log->endOfFile == 1; }, ts::kHangGuard));
        mainQueue().runUntilIdle();
        EXPECT_EQ(log->endOfFile, 1);
        EXPECT_FALSE(player->isPlaying());
        // Start again (at the end: silence and one more notice) and let go
        // of the player while the device thread renders.
        player->outputAudioUnit()->start();
    }
    // Anything the second start queued for the released player is run here, before the backend
    // goes away.
    mainQueue().runUntilIdle();
    setSharedAudioBackend(nullptr);
}
