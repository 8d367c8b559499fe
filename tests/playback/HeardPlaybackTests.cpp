// What the musician hears through the real playback controller on the
// Manual device, measured on the rendered samples: the song's last frames at
// every speed and isolation setting, a loop edge moved while the loop plays,
// a scrub inside a whole-song loop, a count-in with the metronome off (and a
// document that stays as it was), songs of six channels and of 6,000 Hz, and
// the freezer's stored volume.
#include "ControllerRig.h"

#include "playback/OrvoMetronomeInstrument.h"
#include "TestSignals.h"
#include "audio_TestPattern.h"

#include <algorithm>
#include <thread>

using namespace orvo;
using namespace orvo::playbacktest;

namespace {

// A controller over a song of our own, on the Manual device.
struct SongRig {
    std::shared_ptr<ManualAudioBackend> backend;
    orvo::test::TempDir dir{"orvo-heard"};
    OrvoNoteEntryStoragePtr storage = OrvoNoteEntryStorage::create();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<OrvoPlaybackController> controller;
    std::vector<float> left;

    // The song as "song.wav", or as AAC in "song.m4a" when `aac`.
    explicit SongRig(const std::vector<std::vector<float>>& channels, int rate = kRate, bool aac = false,
                     long quality = 300) {
        useDefaults(quality);
        backend = installManualBackend();
        const std::string path = (dir.path / (aac ? "song.m4a" : "song.wav")).string();
        EXPECT_TRUE(aac ? orvo::test::WriteM4a(path, channels, rate)
                        : orvo::test::WriteWav(path, channels, rate, orvo::test::WavFormat::kFloat32));
        Error error;
        controller = OrvoPlaybackController::initWithAudioFileAtURL(path, storage, &error, clock);
        EXPECT_TRUE(controller) << error.description();
        if (controller) controller->stopInteractiveMidiOutput();
        mainQueue().runUntilIdle();
    }
    ~SongRig() {
        if (controller && controller->isPlaying()) controller->stopFilePlaying();
        controller.reset();
        mainQueue().runUntilIdle();
    }
    OrvoOutputAudioUnit& unit() const { return *controller->playbackController()->outputAudioUnit(); }
    // One cycle, once the reader's ring is refilled; null once nothing runs.
    float* const* step() {
        awaitRefill(controller->playbackController()->fileReader().get());
        return backend->stepOutput(kCycle);
    }
    // Renders up to `cycles` cycles, handing the main queue its work (the
    // end of the song's stop among it) after each; false once nothing runs.
    bool render(int cycles) {
        for (int i = 0; i < cycles; ++i) {
            float* const* out = step();
            if (!out) return false;
            left.insert(left.end(), out[0], out[0] + kCycle);
            mainQueue().runUntilIdle();
        }
        return true;
    }
    // Renders until the song stops by itself: at least `cycles` cycles, on
    // until the unit has played the song's last frame (at most `cycles` more),
    // then waits for its end of stream to stop playback on the main queue.
    void renderToStop(int cycles) {
        if (!render(cycles)) return;
        for (int i = 0; i < cycles && !unit().isDone(); ++i)
            if (!render(1)) return;
        ASSERT_TRUE(unit().isDone()) << "the song did not reach its end";
        EXPECT_TRUE(mainQueue().runUntil([&] { return !controller->isPlaying(); }, std::chrono::seconds(30)))
            << "the song did not stop at its end";
    }
};

std::vector<float> sine(size_t frames, double amplitude, double hz = 441.0, int rate = kRate) {
    std::vector<float> x(frames);
    for (size_t i = 0; i < frames; ++i) x[i] = float(amplitude * std::sin(2 * M_PI * hz * double(i) / rate));
    return x;
}

// 4/4 and 24 raw beats `spacing` apart from frame 0, a downbeat every eight
// (the metronome clicks every other one).
void addGrid(OrvoPlaybackController& controller, OrvoNoteEntryStorage& storage, int64_t spacing) {
    controller.setTimeSignature(OrvoTimeSignature::timeSignatureWithNumerator(4, 4));
    std::vector<OrvoBeatEntryPtr> beats;
    for (int i = 0; i < 24; ++i) {
        auto b = storage.newBeatEntry();
        b->setLocation(int64_t(i) * spacing);
        b->setDownbeat(i % 8 == 0);
        beats.push_back(b);
    }
    storage.addBeatEntriesFromArray(beats);
    mainQueue().runUntilIdle();
}

// First and last output frame louder than `threshold`; {-1, -1} for none.
std::pair<int64_t, int64_t> loudSpan(const std::vector<float>& x, float threshold, size_t from = 0) {
    int64_t first = -1, last = -1;
    for (size_t i = from; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold) {
            if (first < 0) first = int64_t(i);
            last = int64_t(i);
        }
    return {first, last};
}

} // namespace

// A song of near silence whose last 50 ms hold a loud tone: the whole tone
// is heard at every speed, isolation on and off, and the playhead stands at
// the song's end when playback stops by itself.
TEST(HeardPlayback, TheSongsLastFramesAreHeardAndThePlayheadReachesTheEnd) {
    constexpr size_t kFrames = kRate, kTone = kRate / 20;
    std::vector<float> song = sine(kFrames, 0.01);
    const std::vector<float> tone = sine(kTone, 0.5);
    std::copy(tone.begin(), tone.end(), song.end() - kTone);
    struct Case {
        double speed;
        bool isolation;
    };
    for (const Case c : {Case{1.0, false}, Case{1.0, true}, Case{0.5, false}, Case{0.5, true}, Case{1.5, false},
                         Case{1.5, true}}) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << (c.isolation ? ", isolation on" : ", isolation off"));
        SongRig rig({song, song});
        ASSERT_TRUE(rig.controller);
        auto& controller = *rig.controller;
        KeldraSetBypass(controller.playbackController()->outputAudioUnit()->isolator(), c.isolation ? 0 : 1);
        controller.setPlaybackSpeed(c.speed);
        controller.startFilePlaying();
        const double outputFrames = double(kFrames) / c.speed + 2.0 * kOrvoIsolatorBlockSize;
        rig.renderToStop(int(outputFrames / kCycle) + 40);
        EXPECT_FALSE(controller.isPlaying());
        const auto [first, last] = loudSpan(rig.left, 0.2f);
        ASSERT_GE(first, 0) << "the song's last 50 ms were not heard";
        // The song's last frame leaves the output the isolator's latency
        // after its place at this speed (the kit within its tolerance).
        const double songEnd = kOrvoIsolatorBlockSize + double(kFrames) / c.speed;
        EXPECT_GE(double(last), songEnd - kDiracAlignmentTolerance) << "the tone is cut";
        EXPECT_GE(double(rig.left.size()), songEnd) << "playback stopped before the song's end was heard";
        EXPECT_EQ(controller.currentFrame(), controller.totalFrames());
    }
}

// Looping [2 s, 6 s) of a song that is loud from 4 s on, the loop end moves
// to 4 s while it plays: from the change on (give or take one render
// buffer) nothing from after 4 s is heard, whether what the engine already
// holds lies inside the new loop (the playhead stays where it is) or reaches
// past its end.
TEST(HeardPlayback, AMovedLoopEndIsHeardFromTheFrameHeard) {
    constexpr int64_t kSecond = kRate;
    std::vector<float> song = sine(size_t(8 * kSecond), 0.05);
    const std::vector<float> loud = sine(size_t(4 * kSecond), 0.6);
    std::copy(loud.begin(), loud.end(), song.begin() + 4 * kSecond);
    struct Case {
        double speed;
        double changeAt; // the heard position of the change, seconds
        bool playheadStays;
    };
    for (const Case c : {Case{1.0, 3.0, true}, Case{0.5, 3.3, true}, Case{1.0, 3.95, false}, Case{0.5, 3.97, false}}) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << ", change at " << c.changeAt << " s");
        SongRig rig({song, song});
        ASSERT_TRUE(rig.controller);
        auto& controller = *rig.controller;
        controller.setPlaybackSpeed(c.speed);
        controller.setCurrentFrame(2 * kSecond);
        controller.startFileLoopingInRange({uint64_t(2 * kSecond), uint64_t(4 * kSecond)});
        while (controller.playbackController()->currentFrame() < int64_t(c.changeAt * kSecond))
            ASSERT_TRUE(rig.render(1));
        ASSERT_EQ(loudSpan(rig.left, 0.3f).first, -1) << "nothing loud before the change";
        const int64_t heard = controller.playbackController()->currentFrame();
        const size_t changedAt = rig.left.size();
        controller.setLoopRange({uint64_t(2 * kSecond), uint64_t(2 * kSecond)});
        if (c.playheadStays)
            EXPECT_NEAR(double(controller.playbackController()->currentFrame()), double(heard), 2.0 * kCycle);
        ASSERT_TRUE(rig.render(int(4.0 * kSecond / c.speed / kCycle)));
        EXPECT_EQ(loudSpan(rig.left, 0.3f, changedAt + kCycle).first, -1) << "a frame after the new end was heard";
        EXPECT_TRUE(controller.isPlaying());
        const int64_t now = controller.playbackController()->currentFrame();
        EXPECT_TRUE(now >= 2 * kSecond && now < 4 * kSecond) << now;
    }
}

// Turning looping off while a wrap is already on its way: the song plays on
// past the old loop end instead of jumping back once; seamlessly while the
// wrap is still in the reader or the kit, after the isolator's latency once
// the isolator holds it.
TEST(HeardPlayback, LoopingTurnedOffNearTheEndPlaysOn) {
    constexpr int64_t kSecond = kRate;
    std::vector<float> song = sine(size_t(6 * kSecond), 0.05);
    const std::vector<float> loud = sine(size_t(2 * kSecond), 0.6);
    std::copy(loud.begin(), loud.end(), song.begin() + 3 * kSecond);
    struct Case {
        double before; // seconds before the loop's end
        int64_t gap;   // output frames of silence allowed
    };
    for (const Case c : {Case{0.3, 0}, Case{0.1, kOrvoIsolatorBlockSize}}) {
        SCOPED_TRACE(testing::Message() << c.before << " s before the end");
        SongRig rig({song, song});
        ASSERT_TRUE(rig.controller);
        auto& controller = *rig.controller;
        controller.setCurrentFrame(kSecond);
        controller.startFileLoopingInRange({uint64_t(kSecond), uint64_t(2 * kSecond)});
        // Past the first second (right after a start or a wrap the tracked
        // frame stands before the loop start by the frames of the pass
        // before still in the isolator).
        auto heard = [&] {
            const int64_t f = controller.playbackController()->currentFrame();
            return f < kSecond ? f + 2 * kSecond : f;
        };
        ASSERT_TRUE(rig.render(int(kSecond / kCycle)));
        const int64_t changeAt = 3 * kSecond - int64_t(c.before * kSecond);
        while (heard() < changeAt) ASSERT_TRUE(rig.render(1));
        const int64_t heardAtChange = heard();
        controller.playbackController()->setLooping(false);
        const size_t changedAt = rig.left.size();
        ASSERT_TRUE(rig.render(int(0.6 * kSecond / kCycle)));
        const auto [first, last] = loudSpan(rig.left, 0.3f, changedAt);
        ASSERT_GE(first, 0) << "the song did not play on past the loop end";
        EXPECT_NEAR(double(first - int64_t(changedAt)), double(3 * kSecond - heardAtChange + c.gap), 3.0 * kCycle);
        EXPECT_GE(controller.playbackController()->currentFrame(), 3 * kSecond);
    }
}

// A scrub in the middle of a whole-song loop: the song still wraps after it.
TEST(HeardPlayback, AScrubKeepsTheLoopItInterrupted) {
    constexpr int64_t kSecond = kRate;
    SongRig rig({sine(size_t(2 * kSecond), 0.25), sine(size_t(2 * kSecond), 0.25)});
    ASSERT_TRUE(rig.controller);
    auto& controller = *rig.controller;
    controller.startEntireFileLooping();
    ASSERT_TRUE(rig.render(20));
    controller.startFileScrubbing();
    controller.setCurrentFrame(kSecond + kSecond / 2);
    controller.stopFileScrubbing();
    EXPECT_TRUE(controller.isPlaying());
    EXPECT_TRUE(controller.isLooping());
    EXPECT_EQ(controller.loopRange(), (PlaybackFrameRange{0, uint64_t(2 * kSecond)}));
    ASSERT_TRUE(rig.render(int(1.5 * kSecond / kCycle))) << "the song stopped at its end";
    EXPECT_TRUE(controller.isPlaying());
    EXPECT_LT(controller.playbackController()->currentFrame(), kSecond) << "the song wrapped";
}

// A count-in of one bar with the metronome off clicks its bar; the song's
// beats (and so the document) stay as they were, and no beat change is
// announced.
TEST(HeardPlayback, ACountInClicksWithTheMetronomeOffAndLeavesTheBeatsAlone) {
    constexpr int64_t kSpacing = 11000; // clicks in 4/4, from raw beats twice as dense
    SongRig rig({sine(size_t(3 * kRate), 0.2), sine(size_t(3 * kRate), 0.2)});
    ASSERT_TRUE(rig.controller);
    auto& controller = *rig.controller;
    auto& storage = *rig.storage;
    addGrid(controller, storage, kSpacing / 2);
    const auto before = storage.beatEntries();
    int beatChanges = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(
        OrvoNoteEntryStorageDidChangeBeatEntriesNotification, rig.storage,
        [&](const Notification&) { ++beatChanges; });
    controller.setMetronomeEnabled(false);
    controller.setPlaybackVolume(0.0);
    controller.setNoteEntryPlaybackVolume(1.0);
    controller.setCountInMode(2);
    controller.setCountInDuration(0);
    controller.startFilePlaying();
    EXPECT_EQ(controller.prerollDisplayFrame(), -4 * kSpacing) << "one bar before the first beat";
    ASSERT_TRUE(rig.render(int((4 * kSpacing + kOrvoIsolatorBlockSize) / kCycle)));
    // The clicks sound with the song, behind the isolator's latency.
    const std::vector<int64_t> clicks = onsets(rig.left, 0.02f);
    ASSERT_GE(clicks.size(), 4u) << "the count-in's bar is silent";
    EXPECT_LT(clicks[0], kSpacing / 2 + kOrvoIsolatorBlockSize);
    for (size_t k = 0; k + 1 < 4; ++k)
        EXPECT_NEAR(double(clicks[k + 1] - clicks[k]), double(kSpacing), 64.0) << "click " << k;
    controller.stopFilePlaying();
    mainQueue().runUntilIdle();
    const auto after = storage.beatEntries();
    ASSERT_EQ(after.size(), before.size()) << "the count-in added beats to the document";
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i]->location(), before[i]->location());
    EXPECT_EQ(beatChanges, 0);
    token.remove();
}

// A song of six channels, as wav and as AAC in m4a, opens, plays (folded to
// two) and exports; so does one at 6,000 Hz, whose metronome clicks too.
TEST(HeardPlayback, SixChannelAndLowRateSongsOpenPlayAndExport) {
    for (const bool aac : {false, true}) {
        SCOPED_TRACE(aac ? "m4a" : "wav");
        std::vector<std::vector<float>> six(6, std::vector<float>(size_t(kRate), 0.0f));
        six[2] = sine(size_t(kRate), 0.4); // the centre channel only
        SongRig rig(six, kRate, aac);
        ASSERT_TRUE(rig.controller) << "a six-channel song does not open";
        EXPECT_EQ(rig.controller->channelCount(), 2u);
        rig.controller->startFilePlaying();
        ASSERT_TRUE(rig.render(40));
        EXPECT_GT(peak(rig.left, 0, int64_t(rig.left.size())), 0.1);
        rig.controller->stopFilePlaying();

        Error error;
        auto file = OrvoOpenAudioFileForPlayback((rig.dir.path / (aac ? "song.m4a" : "song.wav")).string(), &error);
        ASSERT_TRUE(file) << error.description();
        auto player = OrvoExtendedAudioFilePlayer::initWithAudioFile(file, &error);
        ASSERT_TRUE(player) << error.description();
        const std::string exported = (rig.dir.path / "export.wav").string();
        std::thread worker([&] { EXPECT_TRUE(player->writeSamplesInRange({0, uint64_t(kRate / 2)}, exported, &error)); });
        worker.join();
        auto written = VELKExtendedAudioFile::initForPlaybackWithFilename(exported);
        ASSERT_TRUE(written) << error.description();
        EXPECT_EQ(written->fileStreamDescription()->channelsPerFrame(), 2u);
        EXPECT_GT(written->frameCount(), kRate / 4);
    }
    // Rates below the ones the speed kit and the sampler take (a 6,000 Hz
    // recording): the song opens, is heard at its own pitch at 1x and at
    // half speed with isolation on, and exports.
    constexpr int kLowRate = 6000;
    const std::vector<float> x = sine(size_t(4 * kLowRate), 0.4, 300.0, kLowRate);
    for (const double speed : {1.0, 0.5}) {
        SCOPED_TRACE(testing::Message() << "6,000 Hz at speed " << speed);
        SongRig rig({x, x}, kLowRate);
        ASSERT_TRUE(rig.controller) << "a 6,000 Hz song does not open";
        EXPECT_EQ(rig.controller->sampleRate(), kLowRate);
        KeldraSetBypass(rig.controller->playbackController()->outputAudioUnit()->isolator(), speed == 1.0 ? 1 : 0);
        rig.controller->setPlaybackSpeed(speed);
        rig.controller->startFilePlaying();
        // (The Manual device's stream runs at the song's rate.)
        ASSERT_TRUE(rig.render(int(2 * kLowRate / kCycle)));
        const size_t from = size_t(kOrvoIsolatorBlockSize + kLowRate / 4);
        EXPECT_GT(peak(rig.left, int64_t(from), int64_t(rig.left.size())), 0.2);
        EXPECT_NEAR(orvo::test::peakFrequency(rig.left, kLowRate, 100.0, 1000.0, from, rig.left.size()), 300.0, 3.0);
        rig.controller->stopFilePlaying();
        if (speed != 1.0) continue;

        Error error;
        auto file = OrvoOpenAudioFileForPlayback((rig.dir.path / "song.wav").string(), &error);
        ASSERT_TRUE(file) << error.description();
        auto player = OrvoExtendedAudioFilePlayer::initWithAudioFile(file, &error);
        ASSERT_TRUE(player) << error.description();
        const std::string exported = (rig.dir.path / "export.wav").string();
        std::thread worker([&] { EXPECT_TRUE(player->writeSamplesInRange({0, uint64_t(2 * kLowRate)}, exported, &error)); });
        worker.join();
        auto written = VELKExtendedAudioFile::initForPlaybackWithFilename(exported);
        ASSERT_TRUE(written) << error.description();
        // Two seconds of the tone, at the rate the exporter writes.
        const double rate = written->fileStreamDescription()->sampleRate();
        EXPECT_NEAR(double(written->frameCount()) / rate, 2.0, 0.01);
        const auto audio = orvo::test::readAll(*written->audioFile());
        ASSERT_FALSE(audio.empty());
        EXPECT_NEAR(orvo::test::peakFrequency(audio[0], rate, 100.0, 1000.0, size_t(rate / 4), audio[0].size()), 300.0,
                    3.0);
    }
    {
        // The metronome clicks at that rate too, on its beats.
        SongRig rig({x, x}, kLowRate);
        ASSERT_TRUE(rig.controller);
        auto& controller = *rig.controller;
        addGrid(controller, *rig.storage, 1500); // a click every 3,000 frames
        controller.setPlaybackVolume(0.0);
        controller.setNoteEntryPlaybackVolume(1.0);
        controller.setMetronomeEnabled(true);
        controller.startFilePlaying();
        ASSERT_TRUE(rig.render(int(3 * kLowRate / kCycle)));
        const std::vector<int64_t> clicks = onsets(rig.left, 0.02f, 1000);
        ASSERT_GE(clicks.size(), 3u) << "no clicks at 6,000 Hz";
        for (size_t k = 0; k + 1 < clicks.size(); ++k)
            EXPECT_NEAR(double(clicks[k + 1] - clicks[k]), 3000.0, 32.0) << "click " << k;
    }
}

// The scrub freezer plays at the music volume the user stored, from the
// start (not only after the volume is next changed).
TEST(HeardPlayback, TheFreezerStartsWithTheStoredMusicVolume) {
    useDefaults();
    UserDefaults::standardUserDefaults()->setDouble(0.25, "OrvoPlaybackVolume");
    auto backend = installManualBackend();
    orvo::test::TempDir dir{"orvo-heard"};
    const std::string path = (dir.path / "song.wav").string();
    ASSERT_TRUE(orvo::test::WriteWav(path, {sine(kRate, 0.2), sine(kRate, 0.2)}, kRate,
                                     orvo::test::WavFormat::kFloat32));
    Error error;
    auto controller = OrvoPlaybackController::initWithAudioFileAtURL(path, OrvoNoteEntryStorage::create(), &error);
    ASSERT_TRUE(controller) << error.description();
    EXPECT_DOUBLE_EQ(controller->playbackVolume(), 0.25);
    EXPECT_FLOAT_EQ(controller->freezer().outputVolume(), 0.25f);
    controller.reset();
    mainQueue().runUntilIdle();
}

// The built-in click sounds, in identifier order, as the Beats tab lists them.
TEST(HeardPlayback, TheMetronomeInstrumentsAreListedInIdentifierOrder) {
    const auto& all = OrvoMetronomeInstrument::instruments();
    ASSERT_EQ(all.size(), 5u);
    const char* names[] = {"Metronome", "Rim Click", "Cowbell", "Square Click", "Wood Block"};
    for (int64_t i = 0; i < 5; ++i) {
        EXPECT_EQ(all[size_t(i)]->name(), names[i]);
        EXPECT_EQ(all[size_t(i)]->midiNote(), 24 + i);
        EXPECT_EQ(OrvoMetronomeInstrument::instrumentWithIdentifier(i), all[size_t(i)]);
    }
    EXPECT_EQ(OrvoMetronomeInstrument::instrumentWithIdentifier(5), nullptr);
}

// Passes of a quarter-second loop (and of a three-second one, longer than
// the reader's ring), after a count-in or not, at several speeds, pitches and
// isolation settings, on the program's default engine:
// every pass lasts the loop's length (its marker at the loop's first frame
// comes back every loop length of output), the first pass starts right after
// the count-in, and the steady tone under the markers never drops out. The
// refill thread runs at its own pace: rendering pauses only briefly every
// eight cycles.
TEST(HeardPlayback, EveryPassOfALoopHasTheLoopsLength) {
    constexpr int64_t kLoopStart = kRate;
    std::vector<float> song = sine(size_t(5 * kRate), 0.05);
    const std::vector<float> marker = sine(1000, 0.8);
    std::copy(marker.begin(), marker.end(), song.begin() + kLoopStart);
    struct Case {
        double speed, semitones;
        bool isolation, countIn;
        int64_t passes;
        int64_t loopLength = kRate / 4;
    };
    for (const Case c : {Case{0.5, 0, false, true, 200}, Case{0.5, 3, true, true, 100}, Case{1.0, 0, true, true, 100},
                         Case{1.5, -2, false, true, 100}, Case{0.75, 0, false, false, 100},
                         Case{0.5, 0, true, true, 3, 3 * kRate}}) {
        const int64_t kLoopLength = c.loopLength;
        SCOPED_TRACE(testing::Message() << kLoopLength << "-frame loop, speed " << c.speed << ", " << c.semitones << " semitones, isolation "
                                        << (c.isolation ? "on" : "off") << (c.countIn ? ", count-in" : ""));
        SongRig rig({song, song}, kRate, false, kDiracQualityBest);
        ASSERT_TRUE(rig.controller);
        auto& controller = *rig.controller;
        addGrid(controller, *rig.storage, 5500);
        controller.setNoteEntryPlaybackVolume(0.0); // the count-in's clicks unheard: only the marker
        controller.setCountInMode(c.countIn ? 2 : 0);
        controller.setPlaybackSpeed(c.speed);
        controller.setPitchAdjustment(c.semitones);
        KeldraSetBypass(controller.playbackController()->outputAudioUnit()->isolator(), c.isolation ? 0 : 1);
        controller.setCurrentFrame(kLoopStart);
        controller.startFilePlayingWithLoop(true, {uint64_t(kLoopStart), uint64_t(kLoopLength)}, c.countIn);
        ASSERT_EQ(controller.prerollDisplayFrame() != kNoPrerollDisplayFrame, c.countIn);
        const double pass = double(kLoopLength) / c.speed; // output frames
        const int64_t countIn = c.countIn ? int64_t(double(kLoopStart - controller.prerollDisplayFrame()) / c.speed) : 0;
        const int cycles = int((double(countIn + kOrvoIsolatorBlockSize) + double(c.passes + 1) * pass) / kCycle);
        for (int i = 0; i < cycles; ++i) {
            float* const* out = rig.step();
            ASSERT_TRUE(out);
            rig.left.insert(rig.left.end(), out[0], out[0] + kCycle);
        }
        const std::vector<int64_t> passes = onsets(rig.left, 0.3f, 4000);
        ASSERT_GE(passes.size(), size_t(c.passes));
        EXPECT_NEAR(double(passes[0]), double(countIn + kOrvoIsolatorBlockSize), kDiracAlignmentTolerance)
            << "the first pass starts late";
        // Each pass starts where the loop's length puts it, counted from the
        // first: no gap and no short pass adds up. (The kit places each
        // marker within its alignment tolerance, on its analysis hop.)
        for (size_t k = 1; k < passes.size(); ++k)
            ASSERT_NEAR(double(passes[k] - passes[0]), double(k) * pass, 2.0 * kDiracAlignmentTolerance)
                << "pass " << k;
        const double meanPass = double(passes.back() - passes[0]) / double(passes.size() - 1);
        EXPECT_NEAR(meanPass, pass, 4096.0 / double(passes.size())) << "passes lose or gain frames";
        // No 256 output frames in a row without the tone, from the first
        // pass on.
        int64_t quiet = 0, longestQuiet = 0;
        for (size_t i = size_t(passes[0]); i < rig.left.size(); ++i) {
            quiet = std::fabs(rig.left[i]) < 0.01f ? quiet + 1 : 0;
            longestQuiet = std::max(longestQuiet, quiet);
        }
        EXPECT_LT(longestQuiet, 256) << "a dropout";
    }
}
