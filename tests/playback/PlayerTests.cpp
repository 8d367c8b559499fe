// The file player: position, speed, levels, reverse play and the end of the
// file, heard through the Manual device.
#include "ExportRig.h"

#include "platform/foundation/Log.h"

#include "TestSignals.h"

#include <thread>

using namespace orvo;
using namespace orvo::playbacktest;
namespace ts = orvo::test;

namespace {

constexpr int64_t kPlayerLatency = kOrvoIsolatorBlockSize;

// Short clicks (64 frames of 2 kHz) at the given frames, in both channels.
std::vector<std::vector<float>> clicksAt(double seconds, const std::vector<int64_t>& at) {
    std::vector<float> x(size_t(seconds * kRate), 0.0f);
    for (int64_t a : at)
        for (int i = 0; i < 64; ++i) x[size_t(a + i)] = 0.8f * float(std::sin(2 * M_PI * 2000.0 * i / kRate));
    return {x, x};
}

// Steps the device `cycles` times (fewer when the unit stops), each once the
// reader's ring is refilled, giving the main queue its turn; the left
// channel heard.
std::vector<float> play(PlayerRig& rig, int cycles) {
    std::vector<float> left;
    for (int i = 0; i < cycles; ++i) {
        awaitRefill(rig.player->fileReader().get());
        float* const* out = rig.backend->stepOutput(kCycle);
        if (!out) break;
        left.insert(left.end(), out[0], out[0] + kCycle);
        if (i % 8 == 7) mainQueue().runUntilIdle();
    }
    return left;
}

} // namespace

TEST(Player, PositionsClampAndConvertBetweenFramesAndMilliseconds) {
    useDefaults();
    PlayerRig rig(std::vector<std::vector<float>>(2, ts::sine(441, 0.5, kRate, 2 * kRate)));
    auto& p = *rig.player;
    EXPECT_EQ(p.totalFrames(), 2 * kRate);
    EXPECT_EQ(p.sampleRate(), kRate);
    EXPECT_EQ(p.channelCount(), 2u);
    EXPECT_DOUBLE_EQ(p.maxTime(), 2000.0);
    EXPECT_NEAR(p.millisecondsPerFrame(), 1000.0 / 44100.0, 1e-12);
    struct Case {
        int64_t set, stored;
    } cases[] = {{-5, 0}, {0, 0}, {1234, 1234}, {2 * kRate - 1, 2 * kRate - 1}, {2 * kRate, 2 * kRate - 1},
                 {INT64_MAX, 2 * kRate - 1}};
    for (const Case& c : cases) {
        p.setCurrentFrame(c.set);
        EXPECT_EQ(p.currentFrame(), c.stored) << c.set;
    }
    p.setCurrentTime(1500);
    EXPECT_EQ(p.currentFrame(), 66150);
    EXPECT_NEAR(p.currentTime(), 1500.0, 1e-9);
    p.setCurrentTime(std::nan(""));
    EXPECT_EQ(p.currentFrame(), 66150) << "a time that is no number changes nothing";
}

TEST(Player, SpeedsThatAreNoSpeedAreRefusedAndNegativeOnesPlayBackwards) {
    useDefaults();
    PlayerRig rig(std::vector<std::vector<float>>(2, ts::sine(441, 0.5, kRate, kRate)));
    auto& p = *rig.player;
    ASSERT_TRUE(p.setPlaybackSpeed(-0.75));
    EXPECT_DOUBLE_EQ(p.playbackSpeed(), 0.75);
    EXPECT_TRUE(p.fileReader()->reverse());
    for (double bad : {0.0, -0.0, std::nan(""), double(INFINITY), -double(INFINITY)}) {
        LogCapture log;
        Error error;
        EXPECT_FALSE(p.setPlaybackSpeed(bad, &error)) << bad;
        EXPECT_EQ(error.domain, OrvoExtendedAudioFilePlayerErrorDomain);
        EXPECT_EQ(error.code, kOrvoPlayerErrorInvalidSpeed);
        EXPECT_DOUBLE_EQ(p.playbackSpeed(), 0.75) << "unchanged";
        EXPECT_TRUE(p.fileReader()->reverse());
    }
    ASSERT_TRUE(p.setPlaybackSpeed(1.25));
    EXPECT_FALSE(p.fileReader()->reverse());
    p.setPlaybackPitchInSemitones(-3.5);
    EXPECT_NEAR(p.playbackPitchInSemitones(), -3.5, 1e-9);
}

TEST(Player, LevelsInDecibelsAndLinear) {
    useDefaults();
    PlayerRig rig(std::vector<std::vector<float>>(2, ts::sine(441, 0.5, kRate, kRate)));
    auto& p = *rig.player;
    p.setPlaybackVolume(-6);
    EXPECT_NEAR(p.playbackLevel(), 0.501, 0.001);
    p.setPlaybackVolume(0);
    EXPECT_NEAR(p.playbackLevel(), 1.0, 1e-6);
    p.setPlaybackLevel(0.25);
    EXPECT_NEAR(p.playbackLevel(), 0.25, 1e-6);
    p.setNoteEntryPlaybackLevel(0.4);
    EXPECT_NEAR(p.noteEntryPlaybackLevel(), 0.4, 1e-6);
    p.setLooping(true);
    p.setLoopRange({1000, 500});
    EXPECT_TRUE(p.isLooping());
    EXPECT_EQ(p.loopRange(), (VELKFrameRange{1000, 500}));
}

TEST(Player, ThePositionIsStoredWhileStoppedAndTheLoopStartDuringACountIn) {
    useDefaults();
    PlayerRig rig(std::vector<std::vector<float>>(2, ts::sine(441, 0.5, kRate, 4 * kRate)));
    auto& p = *rig.player;
    p.setCurrentFrame(5000);
    EXPECT_EQ(p.currentFrame(), 5000);
    EXPECT_FALSE(p.isRunning());
    p.setPreroll(true);
    p.setPrerollSampleStart(1000);
    p.setPrerollLoopStart(5000 - 1); // the count-in ends before the song starts
    p.startFilePlaying();
    EXPECT_TRUE(p.isPlaying());
    EXPECT_EQ(p.currentFrame(), 4999);
    p.stopFilePlaying();
    EXPECT_FALSE(p.isPlaying());
    EXPECT_FALSE(p.isRunning());
    EXPECT_EQ(p.currentFrame(), 4999) << "the last position read";
}

TEST(Player, ReversePlayGivesTheClicksInReverseOrderAtTheirFrames) {
    useDefaults();
    const std::vector<int64_t> clicks{30000, 70000, 150000, 170000};
    PlayerRig rig(clicksAt(5, clicks));
    auto& p = *rig.player;
    const int64_t start = 200000;
    p.setCurrentFrame(start);
    ASSERT_TRUE(p.setPlaybackSpeed(-1.0));
    p.startFilePlaying();
    const auto heard = onsets(play(rig, int((kPlayerLatency + start + 20000) / kCycle)), 0.1f);
    ASSERT_EQ(heard.size(), clicks.size());
    for (size_t k = 0; k < heard.size(); ++k) {
        // Song frame x plays at output frame latency + (start − 1 − x): a
        // click's last frame arrives first.
        const int64_t x = clicks[clicks.size() - 1 - k];
        EXPECT_NEAR(double(heard[k]), double(kPlayerLatency + start - x - 64), 128.0) << "click at " << x;
    }
}

TEST(Player, ThePositionRunsBackwardsWithTheSound) {
    useDefaults();
    PlayerRig rig(clicksAt(5, {40000}));
    auto& p = *rig.player;
    const int64_t start = 150000;
    p.setCurrentFrame(start);
    ASSERT_TRUE(p.setPlaybackSpeed(-1.0));
    p.startFilePlaying();
    for (int cycles : {100, 200}) {
        play(rig, 100);
        // The song heard lags the output by the isolator's latency.
        EXPECT_NEAR(double(p.currentFrame()), double(start - cycles * int64_t(kCycle) + kPlayerLatency), double(kCycle))
            << cycles << " cycles";
    }
}

TEST(Player, AReversalWhilePlayingTurnsAroundWhereThePlayheadIs) {
    useDefaults();
    PlayerRig rig(clicksAt(5, {40000, 75000}));
    auto& p = *rig.player;
    p.setCurrentFrame(50000);
    p.startFilePlaying();
    play(rig, 40); // 20,480 frames out, 12,288 of the song heard
    const int64_t turn = p.currentFrame();
    EXPECT_NEAR(double(turn), 50000.0 + 40 * kCycle - kPlayerLatency, kCycle);
    ASSERT_TRUE(p.setPlaybackSpeed(-1.0));
    // From the turn the song runs backwards: the click ahead, already in
    // the ring, is never heard; the one behind comes at its distance.
    const auto heard = onsets(play(rig, 120), 0.1f);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NEAR(double(heard[0]), double(kPlayerLatency + turn - 40000 - 64), 256.0);
    EXPECT_EQ(rig.player->fileReader()->errorCount(), 0u);
}

TEST(Player, TheEndOfTheFileStopsTheUnitOnceAndIsPostedOnce) {
    useDefaults();
    PlayerRig rig(std::vector<std::vector<float>>(2, ts::sine(441, 0.5, kRate, kRate / 4)));
    auto& p = *rig.player;
    // The notices of a run reach the main queue in the order they were
    // posted (one notification worker, one main queue): a second notice of a
    // run would arrive before the next run's.
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        p.setCurrentFrame(0);
        p.startFilePlaying();
        play(rig, 200);
        ASSERT_TRUE(p.outputAudioUnit()->isDone()) << "the song was heard to its end";
        ASSERT_TRUE(mainQueue().runUntil([&] { return rig.listener->ends.load() >= run; }, std::chrono::seconds(30)));
        EXPECT_EQ(rig.listener->ends.load(), run) << "the end of each run is posted once";
        EXPECT_FALSE(p.isPlaying()) << "the unit stopped";
        EXPECT_TRUE(p.isRunning()) << "the reader runs until stopFilePlaying";
        EXPECT_FALSE(rig.backend->stepOutput(kCycle)) << "nothing renders after the end";
        p.stopFilePlaying();
        EXPECT_FALSE(p.isRunning());
    }
}
