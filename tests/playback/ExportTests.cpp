// The offline export: exact lengths at any speed, the song's frames through
// the kit, pitch, every file type, cancel and failures that leave no file
// and give the graph back.
#include "tests/playback/SongSource.h"
#include "ExportRig.h"

#include "platform/audio/graph/AudioUnitInstance.h"
#include "platform/foundation/Log.h"

#include "TestSignals.h"

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

using namespace orvo;
using namespace orvo::playbacktest;
namespace ts = orvo::test;
namespace fs = std::filesystem;

namespace {

// Exports ranges of a generated song through the player and reads the files back to check their
// length, sound and format and what is left in the folder. A test sets the defaults, builds a
// PlayerRig over a temporary folder and calls exportAndWait, which runs the main queue until the
// completion has answered. kitAlone renders the same frames directly as the reference for the
// sound. Several tests then start the player and step the manual backend, to see that the graph
// has gone back to the device after a success, a refusal or a failure.
constexpr int64_t kLatency = kOrvoIsolatorBlockSize;

std::vector<std::vector<float>> stereo(const ts::Samples& x) { return {x, x}; }

// Files in the folder (the song, exports, anything left behind).
std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted to compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ts::Samples sineOf(double hz, double seconds, int rate = kRate) {
    // Rounding keeps a product that lands just under a whole number from losing a frame.
    return ts::sine(hz, 0.5, rate, size_t(std::llround(seconds * rate)));
}

// Exports on this thread's behalf through the player's queue, running the
// main queue meanwhile (the main thread never waits for the export).
struct ExportResult {
    bool finished = false, ok = false;
    Error error;
};
ExportResult exportAndWait(OrvoExtendedAudioFilePlayer& player, VELKFrameRange range, const std::string& path,
                           const std::function<void()>& whileRunning = {}) {
    ExportResult result;
    player.exportRangeToFile(range, path, [&](bool ok, const Error& error) {
        result.finished = true;
        result.ok = ok;
        result.error = error;
    });
    // If the wait runs out after 120 seconds, ok is still false, so a caller that expects success
    // fails.
    mainQueue().runUntil(
        [&] {
            // This runs on the calling thread each time the condition is tested, so it may read
            // the listener's progress and cancel, and it has to cope with being called many times.
            if (whileRunning) whileRunning();
            return result.finished;
        },
        std::chrono::seconds(120));
    // Notices queued behind the completion are delivered here, not in the middle of the caller's
    // next step.
    mainQueue().runUntilIdle();
    return result;
}

// The same kit alone over the song's frames from `from`, in slices of `slice`.
std::vector<std::vector<float>> kitAlone(const std::vector<std::vector<float>>& song, int64_t from, int64_t frames,
                                         double rate, uint32_t slice) {
    playbacktest::SongSource source{&song, size_t(from)};
    DiracInstance* kit = DiracCreate(kDiracLambdaTranscribe, 300, 2, float(kRate), &playbacktest::SongSource::read, &source);
    // The kit takes a time factor, the inverse of speed: half speed gives 2.0, twice as long.
    DiracSetProperty(kDiracPropertyTimeFactor, 1.0L / (long double)rate, kit);
    // The export drops the isolator's latency from its output: the kit's
    // frame k is the file's frame k.
    std::vector<std::vector<float>> out(2, std::vector<float>(size_t(frames + slice)));
    // The last slice may run past the end, which is why the buffers have a slice to spare. For
    // 441,000 frames in slices of 4096 the loop renders 108 slices, 442,368 frames, and the
    // surplus 1,368 are cut off below.
    for (int64_t at = 0; at < frames; at += slice) {
        float* o[2] = {out[0].data() + at, out[1].data() + at};
        DiracProcess(o, slice, kit);
    }
    DiracDestroy(kit);
    out[0].resize(size_t(frames));
    out[1].resize(size_t(frames));
    return out;
}

uint32_t outputSubtype(OrvoOutputAudioUnit& unit) {
    AudioUnit u = unit.outputUnit();
    // Without a unit the answer is 0, which can't match the default output subtype.
    return u ? u->description().componentSubType : 0;
}

} // namespace

TEST(Export, FrameCountsAreExactAndSixtyFourBit) {
    // The result is the count divided by rate and by scalar, then rounded: 441,000 at 0.5 gives
    // 882,000, and 480,000 frames of a 48 kHz song give 441,000. Zero and negative counts give 0.
    struct Case {
        int64_t count;
        double rate, scalar;
        int64_t frames;
    } cases[] = {
        {441000, 1.0, 1.0, 441000},
        {441000, 0.5, 1.0, 882000},
        {441000, 1.5, 1.0, 294000},
        {480000, 1.0, 48000.0 / 44100.0, 441000},
        {480001, 1.0, 48000.0 / 44100.0, 441001}, // rint(441000.91875)
        // Three hours at 192 kHz at a quarter speed: far beyond 32 bits.
        {int64_t(3) * 3600 * 192000, 0.25, 192000.0 / 44100.0, int64_t(3) * 3600 * 44100 * 4},
        {0, 1.0, 1.0, 0},
        {-5, 1.0, 1.0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OrvoOutputAudioUnit::exportFrameCount(c.count, c.rate, c.scalar), c.frames)
            << c.count << " at " << c.rate;
}

TEST(Export, AtUnitSpeedTheFileHoldsTheRangeAsTheKitRendersIt) {
    useDefaults();
    // The channels carry different signals, so swapped or mixed channels would fail the
    // comparison.
    const auto song = std::vector<std::vector<float>>{sineOf(441, 12), ts::noise(size_t(12 * kRate), 3, 0.3)};
    PlayerRig rig(song);
    const VELKFrameRange range{44100, 441000}; // 10 s from 1 s in
    const std::string out = rig.file("range.wav");
    const auto result = exportAndWait(*rig.player, range, out);
    ASSERT_TRUE(result.ok) << result.error.description();
    const ReadBack back = readBack(out);
    ASSERT_TRUE(back.file);
    EXPECT_EQ(back.frames, 441000) << "exactly the range, nothing after it";
    // The 16-bit song through the kit, one 16-bit step at most apart.
    const auto song16 = readBack(rig.songPath).channels;
    // The reference starts from the song as read back from its file, so the rounding to 16 bits is
    // the same on both sides.
    const auto kit = kitAlone(song16, int64_t(range.location), 441000, 1.0, 4096);
    double worst = 0;
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < kit[size_t(c)].size(); ++i)
            worst = std::max(worst, double(std::fabs(back.channels[size_t(c)][i] - kit[size_t(c)][i])));
    // The exported file is rounded to 16 bits again while the kit's output is float, so the two
    // can't be expected to match exactly.
    EXPECT_LT(worst, 1.5 / 32768.0);
    // And that is the song's tone at the song's level.
    const ts::Samples tail(back.channels[0].begin() + 88200, back.channels[0].end());
    // The first two seconds are left out, so the start of the render doesn't weigh on the measured
    // tone or level.
    EXPECT_NEAR(ts::peakFrequency(tail, kRate), 441.0, 441.0 * 0.01);
    EXPECT_NEAR(ts::rms(tail), ts::rms(song[0]), 0.05 * ts::rms(song[0]));
}

TEST(Export, SlowerSpeedLengthensExactlyAndPitchMovesOnlyWithThePitchSetting) {
    useDefaults(0); // the default, finer engine
    struct Case {
        double speed, semitones, hz;
    } cases[] = {
        {0.5, 0, 440.0},
        {1.0, 7, 440.0 * std::pow(2.0, 7.0 / 12.0)}, // a fifth up: 659.3 Hz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "speed " << c.speed << ", " << c.semitones << " semitones");
        PlayerRig rig(stereo(sineOf(440, 4)));
        ASSERT_TRUE(rig.player->setPlaybackSpeed(c.speed));
        rig.player->setPlaybackPitchInSemitones(c.semitones);
        const VELKFrameRange range{22050, 88200};
        const std::string out = rig.file("range.aif");
        const auto result = exportAndWait(*rig.player, range, out);
        ASSERT_TRUE(result.ok) << result.error.description();
        const ReadBack back = readBack(out);
        EXPECT_EQ(back.frames, OrvoOutputAudioUnit::exportFrameCount(88200, c.speed, 1.0));
        // The length is checked against plain arithmetic as well, so a mistake inside
        // exportFrameCount can't confirm itself. At half speed 88,200 frames become 176,400.
        EXPECT_EQ(back.frames, std::llrint(88200 / c.speed));
        // Measuring starts after the first quarter, 44,100 frames into the half-speed file.
        const ts::Samples tail(back.channels[1].begin() + back.frames / 4, back.channels[1].end());
        EXPECT_NEAR(ts::peakFrequency(tail, kRate), c.hz, c.hz * 0.01);
    }
}

TEST(Export, EveryTypeInAnyCaseOpensAgainWithItsFormatAndLength) {
    useDefaults();
    PlayerRig rig(stereo(sineOf(441, 3)));
    struct Case {
        const char* name;
        uint32_t formatID;
        uint32_t bits;
    } cases[] = {
        {"a.aif", kAudioFormatLinearPCM, 16},
        {"b.wav", kAudioFormatLinearPCM, 16},
        {"c.m4a", kAudioFormatMPEG4AAC, 0},
        {"D.WAV", kAudioFormatLinearPCM, 16},
        {"E.Aif", kAudioFormatLinearPCM, 16},
    };
    // One player serves all the cases, so each export after the first also shows that the one
    // before left it usable.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = exportAndWait(*rig.player, {0, 44100}, rig.file(c.name));
        ASSERT_TRUE(result.ok) << result.error.description();
        const ReadBack back = readBack(rig.file(c.name));
        ASSERT_TRUE(back.file);
        const AudioStreamBasicDescription f = back.file->fileDataFormat();
        EXPECT_EQ(f.mFormatID, c.formatID);
        EXPECT_EQ(f.mChannelsPerFrame, 2u);
        EXPECT_EQ(f.mSampleRate, 44100.0);
        // AAC has no fixed sample width, so its entry holds 0 and this check is passed over.
        if (c.bits) {
            EXPECT_EQ(f.mBitsPerChannel, c.bits);
        }
        // This holds for AAC too, whose packets normally carry 1024 frames: 44,100 frames need 44
        // packets, or 45,056 frames, and the padding must not count.
        EXPECT_EQ(back.frames, 44100);
        const ts::Samples tail(back.channels[0].begin() + 22050, back.channels[0].end());
        EXPECT_NEAR(ts::peakFrequency(tail, kRate), 441.0, 441.0 * 0.01);
    }
}

TEST(Export, AFortyEightKilohertzSongBecomesFortyFourPointOne) {
    useDefaults();
    PlayerRig rig(stereo(sineOf(441, 2, 48000)), 48000);
    // One frame beyond a whole second makes the rounding visible: 44,100.92 rounds to 44,101,
    // where cutting off the fraction would give 44,100.
    const auto result = exportAndWait(*rig.player, {0, 48001}, rig.file("out.wav"));
    ASSERT_TRUE(result.ok) << result.error.description();
    EXPECT_EQ(readBack(rig.file("out.wav")).frames, 44101); // rint(48001 × 44100 / 48000)
}

TEST(Export, RefusalsWriteNothingAndLeaveTheSongAlone) {
    useDefaults();
    PlayerRig rig(stereo(sineOf(441, 1)));
    const std::string song = contentsOf(rig.songPath);
    // The link and the path with a dot both lead to the song under another spelling, so comparing
    // the path text alone wouldn't catch them.
    fs::create_symlink(rig.songPath, rig.file("link.wav"));
    struct Case {
        std::string path;
        long code;
    } cases[] = {
        {rig.file("out.flac"), kOrvoOutputAudioUnitErrorExportFileType},
        {rig.file("out"), kOrvoOutputAudioUnitErrorExportFileType},
        {rig.file("out.mp3"), kOrvoOutputAudioUnitErrorExportFileType},
        {rig.songPath, kOrvoOutputAudioUnitErrorExportOverSource},
        {(rig.dir.path / "." / "song.wav").string(), kOrvoOutputAudioUnitErrorExportOverSource},
        {rig.file("link.wav"), kOrvoOutputAudioUnitErrorExportOverSource},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A fresh capture for each case keeps a path logged by an earlier one from satisfying the
        // check.
        LogCapture log;
        const auto result = exportAndWait(*rig.player, {0, 4410}, c.path);
        EXPECT_TRUE(log.contains(c.path)) << "the path goes to the log";
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error.domain, OrvoOutputAudioUnitErrorDomain);
        EXPECT_EQ(result.error.code, c.code);
        EXPECT_FALSE(result.error.localizedDescription.empty());
        EXPECT_EQ(result.error.localizedDescription.find(rig.dir.path.string()), std::string::npos)
            << "no paths in what the user reads";
    }
    // The link is still listed, and no refused name or temporary file has joined it.
    EXPECT_EQ(filesIn(rig.dir.path), (std::vector<std::string>{"link.wav", "song.wav"}));
    EXPECT_EQ(contentsOf(rig.songPath), song);
    // A player that plays does not export.
    rig.player->startFilePlaying();
    // One rendered cycle makes sure the player is really running when the export is asked for.
    ASSERT_TRUE(rig.backend->stepOutput(kCycle));
    const auto playing = exportAndWait(*rig.player, {0, 4410}, rig.file("out.wav"));
    EXPECT_FALSE(playing.ok);
    EXPECT_EQ(playing.error.code, kOrvoOutputAudioUnitErrorExportRender);
    EXPECT_FALSE(fs::exists(rig.file("out.wav")));
    EXPECT_TRUE(rig.backend->stepOutput(kCycle)) << "and plays on";
}

TEST(Export, ACancelLeavesNoFileAndTheFullRangeIsSixtyFourBit) {
    useDefaults();
    PlayerRig rig(stereo(sineOf(441, 2)));
    const std::string out = rig.file("out.wav");
    { std::ofstream(out) << "an earlier file"; }
    // A range longer than 2^31 frames: the song ends early and the rest is
    // rendered as silence until the cancel.
    const VELKFrameRange range{0, (uint64_t(1) << 31) + 44100};
    bool cancelled = false;
    const auto result = exportAndWait(*rig.player, range, out, [&] {
        // Waiting for the first progress report puts the cancel in the middle of the render, and
        // the flag keeps it to one call.
        if (!cancelled && !rig.listener->progress.empty()) {
            rig.player->cancelWriteToFile();
            cancelled = true;
        }
    });
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.code, kOrvoOutputAudioUnitErrorExportCancelled);
    EXPECT_EQ(contentsOf(out), "an earlier file") << "the earlier file stays as it was";
    EXPECT_EQ(filesIn(rig.dir.path), (std::vector<std::string>{"out.wav", "song.wav"}));
    // Progress counts against the whole range.
    ASSERT_FALSE(rig.listener->progress.empty());
    EXPECT_GT(rig.listener->progress.front(), 0.0);
    // A report at 22,050 frames is about 0.00001 of this range, but would be a quarter if counted
    // against the 88,200-frame song.
    EXPECT_LT(rig.listener->progress.front(), 1e-3);
    // A later export of the same player is not cancelled.
    const auto again = exportAndWait(*rig.player, {0, 4410}, out);
    EXPECT_TRUE(again.ok) << again.error.description();
    EXPECT_EQ(readBack(out).frames, 4410);
    // The export ran past the song's end; playing afterwards hears no stale
    // end: the first end that reaches the delegate comes after the song's
    // last frame was heard, and it is the only one (notices reach the main
    // queue in the order they were posted).
    rig.player->setCurrentFrame(0);
    rig.player->startFilePlaying();
    const auto& unit = *rig.player->outputAudioUnit();
    for (int i = 0; i < 1000 && !unit.isDone(); ++i) {
        // Cycles stepped by hand don't keep a device's pace, so each one first waits for the
        // reader's refill.
        playbacktest::awaitRefill(rig.player->fileReader().get());
        ASSERT_TRUE(rig.backend->stepOutput(kCycle)) << "playback stopped at cycle " << i;
        mainQueue().runUntilIdle();
        // The cycle that finishes the song may also deliver its end in the drain above, so an end
        // is accepted once the unit is done.
        ASSERT_TRUE(rig.listener->ends.load() == 0 || unit.isDone()) << "an end before the song's end, at cycle " << i;
    }
    ASSERT_TRUE(unit.isDone());
    // The unit can be done before the notice has reached the main queue, hence the wait.
    ASSERT_TRUE(mainQueue().runUntil([&] { return rig.listener->ends.load() > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(rig.listener->ends.load(), 1);
}

TEST(Export, ProgressRisesOnTheMainThreadAndTheGraphComesBack) {
    useDefaults();
    PlayerRig rig(stereo(sineOf(441, 6)));
    // The level is set away from full so that the export's level and the player's own can be told
    // apart.
    rig.player->setPlaybackLevel(0.3);
    const auto result = exportAndWait(*rig.player, {0, 5 * 44100}, rig.file("out.wav"));
    ASSERT_TRUE(result.ok) << result.error.description();
    const auto& p = rig.listener->progress;
    ASSERT_GE(p.size(), 5u);
    EXPECT_TRUE(rig.listener->progressOnMainThread);
    for (size_t i = 1; i < p.size(); ++i) {
        EXPECT_GT(p[i], p[i - 1]);
        // The difference in fractions is turned back into frames. The total includes the
        // isolator's latency, which the export renders and then drops from the file.
        EXPECT_GT((p[i] - p[i - 1]) * double(5 * 44100 + kLatency), 22050.0) << "at most every 22,050 frames";
    }
    EXPECT_LE(p.back(), 1.0);
    EXPECT_GT(p.back(), 0.9);
    // The file is at full level; the player keeps its own.
    const ReadBack back = readBack(rig.file("out.wav"));
    // A sine of amplitude 0.5 has an RMS of about 0.354. Scaled by the player's 0.3 it would be
    // about 0.106, far outside the tolerance.
    EXPECT_NEAR(ts::rms(back.channels[0], 44100, 176400), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(rig.player->playbackLevel(), 0.3, 1e-6);
    EXPECT_EQ(outputSubtype(*rig.player->outputAudioUnit()), kAudioUnitSubType_DefaultOutput);
    // And the song plays on the device again.
    rig.player->startFilePlaying();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(rig.backend->stepOutput(kCycle)) << "the device stream does not run";
}

TEST(Export, AFullDiskFailsTheExportRemovesTheFileAndRestoresTheGraph) {
    useDefaults();
    PlayerRig rig(stereo(sineOf(441, 6)));
    rig.player->setPlaybackLevel(0.3);
    // A file-size limit stands in for a full disk: writes beyond it fail.
    struct sigaction ignore{}, previous{};
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write return an error
    // that the export can report.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Five seconds of 16-bit stereo need 882,000 bytes and the limit is 204,800, so writing fails
    // about a quarter of the way in. Just the soft limit is lowered, which lets it be raised
    // again. The song is already written by now.
    small.rlim_cur = 200 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    LogCapture log;
    const auto result = exportAndWait(*rig.player, {0, 5 * 44100}, rig.file("out.wav"));
    // The limit and the signal handling are put back before any check, so a failed one can't leave
    // them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.code, kOrvoOutputAudioUnitErrorExportWrite);
    EXPECT_FALSE(result.error.recoverySuggestion.empty());
    EXPECT_EQ(filesIn(rig.dir.path), (std::vector<std::string>{"song.wav"})) << "no partial file";
    EXPECT_NEAR(rig.player->playbackLevel(), 0.3, 1e-6);
    EXPECT_EQ(outputSubtype(*rig.player->outputAudioUnit()), kAudioUnitSubType_DefaultOutput);
    // Starting the player again shows that the failed export gave back a graph that still drives
    // the device.
    rig.player->startFilePlaying();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(rig.backend->stepOutput(kCycle)) << "the device stream does not run";
}
