// The key-detector and beat-tracker wrappers over the real engines, and the
// beat pre-analysis archive: creation from stream formats, key index to
// tonic chord, tuning, silence, bar locations, archive validation and the
// restore path.
#include "analysis/VELKATBeatTracker.h"
#include "analysis/VELKTAKeyDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "KeyTestSignals.h"
#include "SongSignals.h"
#include "TestSignals.h"
#include "engines/beat/Atempo.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"

using namespace orvo;
using namespace orvo::test;

namespace {

// Leaves the rate as given, fractions and not-a-number included, because the creation tests look
// at how the wrappers treat it. The byte counts are normalized last, once the channel count and
// the layout are set.
std::shared_ptr<VELKAudioStreamBasicDescription> format(double rate, uint32_t channels) {
    auto d = VELKAudioStreamBasicDescription::nativeStreamDescription();
    d->setSampleRate(rate);
    d->setChannelsPerFrame(channels);
    d->setIsInterleaved(false);
    d->normalizeBytesForChannels();
    return d;
}

// Hands planar audio to `consume` in blocks of 8192 frames, as the operation does.
template <class F> void forEachBlock(const std::vector<std::vector<float>>& channels, F consume) {
    // Takes the length from the first channel, so there must be at least one channel, and the
    // others must be no shorter.
    const size_t frames = channels[0].size();
    // One buffer serves the whole song and is overwritten by the next block, so `consume` must be
    // done with it when it returns.
    VELKAudioBuffer buffer(8192, uint32_t(channels.size()));
    for (size_t start = 0; start < frames; start += 8192) {
        // The last block is usually shorter: five seconds at 44.1 kHz are 220,500 frames, 26 full
        // blocks and one of 7,508. The buffer then still holds old samples behind those frames,
        // and the start and end frames set below say how many count.
        const size_t n = std::min<size_t>(8192, frames - start);
        for (size_t c = 0; c < channels.size(); ++c)
            std::memcpy(buffer.audioBufferList()->mBuffers[c].mData, channels[c].data() + start, n * sizeof(float));
        buffer.setStartFrame(uint32_t(start));
        buffer.setEndFrame(uint32_t(start + n));
        consume(buffer);
    }
}

// ---- Key detector ----

TEST(KeyDetectorTest, KeyIndexGivesTheTonicChordSpelledWithFlats) {
    // Indices 0 to 11 are the major keys counted up in semitones from A, and 12 to 23 the minor
    // keys in the same order. So 16 is 12 + 4, four semitones above A, which is D flat minor. A
    // null chord marks an index outside the range, which must give no chord.
    const std::vector<std::pair<int32_t, const char*>> table = {
        {0, "a"}, {3, "c"}, {11, "ab"}, {13, "bbm"}, {15, "cm"}, {16, "dbm"}, {23, "abm"}, {-1, nullptr}, {24, nullptr}};
    for (const auto& [index, chord] : table) {
        SCOPED_TRACE(index);
        const VChordPtr tonic = VELKTAKeyDetector::rootChordForKeyIndex(index);
        if (!chord) {
            EXPECT_FALSE(tonic);
            continue;
        }
        ASSERT_TRUE(tonic);
        EXPECT_EQ(tonic->stringValue(), chord);
        EXPECT_EQ(tonic->isMinor(), index >= 12);
    }
}

TEST(KeyDetectorTest, CreationFollowsTheTruncatedRateAndChannelCount) {
    struct Case {
        double rate;
        uint32_t channels;
        const char* logged;  // null: made
    };
    // The last two rates have no 32-bit whole number. Converting such a double is undefined in
    // C++, so they must end as an ordinary refusal of the rate.
    const std::vector<Case> cases = {
        {44100, 2, nullptr},
        {22050.5, 2, nullptr},
        {8192.9, 1, nullptr},
        {8191.9, 1, "Failed to create KeyScan instance. Error code 5000004"},
        {7999, 2, "Failed to create KeyScan instance. Error code 5000004"},
        {44100, 0, "Failed to create KeyScan instance. Error code 5000003"},
        {std::nan(""), 2, "Failed to create KeyScan instance. Error code 5000004"},
        {1e12, 2, "Failed to create KeyScan instance. Error code 5000004"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        LogCapture capture;
        auto detector = VELKTAKeyDetector::initWithAudioStreamBasicDescription(format(c.rate, c.channels));
        EXPECT_EQ(bool(detector), c.logged == nullptr);
        // A refusal must also say why in the log, since the caller gets nothing but a null
        // pointer.
        if (c.logged) {
            EXPECT_TRUE(capture.contains(c.logged));
        }
    }
}

// Before any audio the detector answers with neutral values and does not fail. The index -1 is
// outside the key table, so it leads to no chord.
TEST(KeyDetectorTest, NothingAnalysedGivesNoKeyAndNoTuning) {
    auto detector = VELKTAKeyDetector::initWithAudioStreamBasicDescription(format(44100, 2));
    ASSERT_TRUE(detector);
    EXPECT_EQ(detector->standardPitchFrequency(), 0.0f);
    EXPECT_FALSE(detector->detectedRootChord());
    EXPECT_EQ(detector->detectedKeyIndex(), -1);
}

TEST(KeyDetectorTest, FindsKeyAndTuningOfACadenceAndRefusesShortBlocks) {
    constexpr int kRate = 22050;
    // Index 18 is 12 + 6, the minor key six semitones above A. The cadence is tuned 2 Hz above
    // 440, so an estimate stuck at the standard pitch would miss the tolerance of 1 Hz below.
    const Samples mono = KeyCadence(18, 24.0, kRate, 442.0);  // E-flat minor at A4 = 442 Hz
    const StereoSignal stereo = Pan(mono, -0.3);
    auto detector = VELKTAKeyDetector::initWithAudioStreamBasicDescription(format(kRate, 2));
    ASSERT_TRUE(detector);
    // A failing ASSERT leaves the lambda but not the test, so the remaining blocks would still be
    // handed over.
    forEachBlock({stereo.left, stereo.right}, [&](VELKAudioBuffer& block) { ASSERT_TRUE(detector->processAudioBuffer(block)); });
    EXPECT_NEAR(detector->standardPitchFrequency(), 442.0, 1.0);
    ASSERT_TRUE(detector->detectedRootChord());
    EXPECT_EQ(detector->detectedRootChord()->stringValue(), "ebm");
    EXPECT_EQ(detector->detectedRootChord()->stringValue(), "ebm");  // queries repeat
    // The same key under two spellings: the chord uses flats, while the key name comes with
    // sharps. Comparing the two strings with each other would not work.
    EXPECT_EQ(detector->detectedKeyName(), "d# min");

    // A full block of 8,192 frames, but in one channel, for a detector made for two. It must be
    // refused and logged, not read beyond its one channel.
    VELKAudioBuffer mono1(8192, 1);
    mono1.setEndFrame(8192);
    LogCapture capture;
    EXPECT_FALSE(detector->processAudioBuffer(mono1));
    EXPECT_TRUE(capture.contains("CKeyScan_If::Process() call failed"));
}

// ---- Beat tracker ----

TEST(BeatTrackerTest, BarIndicesStartAtTheFirstDownbeatFoldedIntoTheFirstBar) {
    struct Case {
        int64_t n, b, d;
        std::vector<uint64_t> indices;
    };
    // A downbeat equal to the bar length is not folded, so 4 stays 4 and the first bar starts at
    // beat 4, not 0. In the last case the next bar would start at beat 9, which is already outside
    // the 9 beats. A negative downbeat, a bar length of 0 or less, or no beats give an empty list.
    const std::vector<Case> cases = {
        {12, 4, 3, {3, 7, 11}}, {12, 4, 5, {1, 5, 9}},   {12, 4, 4, {4, 8}},  {12, 4, 0, {0, 4, 8}},
        {12, 4, -1, {}},        {12, 0, 3, {}},          {12, -2, 3, {}},     {0, 4, 1, {}},
        {9, 8, 17, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " b " << c.b << " d " << c.d);
        EXPECT_EQ(VELKBarBeatIndices(c.n, c.b, c.d), c.indices);
    }
}

TEST(BeatTrackerTest, CreationFollowsTheTruncatedRate) {
    LogCapture capture;
    // The lowest accepted rate is met after truncation: 11025.9 counts as 11025 and passes, and
    // 11024.9 counts as 11024 and does not.
    EXPECT_TRUE(VELKATBeatTracker::initWithAudioStreamBasicDescription(format(11025.9, 1)));
    EXPECT_FALSE(VELKATBeatTracker::initWithAudioStreamBasicDescription(format(11024.9, 2)));
    EXPECT_TRUE(capture.contains("Failed to create atempo instance. Error code 1000001"));
    auto tracker = VELKATBeatTracker::initWithAudioStreamBasicDescription(format(44100, 2));
    ASSERT_TRUE(tracker);
    EXPECT_EQ(tracker->tempoMode(), 0);
    // A new tracker has no downbeat set by the user; the value for that is VELKNotFound, not the
    // -1 that firstDownbeatLocation() gives for silence.
    EXPECT_EQ(tracker->overrideFirstDownbeatLocation(), VELKNotFound);
}

// Silence has no tempo: an answer, logged as information, not as an error.
TEST(BeatTrackerTest, SilenceFailsToFinishAndTracksNothing) {
    auto tracker = VELKATBeatTracker::initWithAudioStreamBasicDescription(format(44100, 2));
    ASSERT_TRUE(tracker);
    const std::vector<float> silence(44100 * 5, 0.0f);
    forEachBlock({silence, silence}, [&](VELKAudioBuffer& block) { ASSERT_TRUE(tracker->preprocessAudioBuffer(block)); });
    LogCapture capture;
    // The answer is false although nothing broke. The tracker stays usable: process() below still
    // succeeds, with empty lists and -1 for the counts.
    EXPECT_FALSE(tracker->finishPreprocessing());
    EXPECT_TRUE(capture.contains("No beats: nothing in the song starts"));
    EXPECT_FALSE(capture.contains("(ERROR)"));
    EXPECT_TRUE(tracker->process());
    EXPECT_TRUE(tracker->beatLocations().empty());
    EXPECT_TRUE(tracker->barLocations().empty());
    EXPECT_EQ(tracker->barBeatCount(), -1);
    EXPECT_EQ(tracker->firstDownbeatLocation(), -1);
    // Nothing to keep: the state of an unfinished engine has no grid and
    // would not be accepted back.
    auto state = tracker->preAnalysisResult();
    ASSERT_TRUE(state);
    // A grid count of 0 marks a state without an analysis. The other tracker must refuse it, or a
    // stored archive of a silent song would pass for a result.
    EXPECT_EQ(state->beatGridCount(), 0);
    auto other = VELKATBeatTracker::initWithAudioStreamBasicDescription(format(44100, 2));
    LogCapture quiet;
    EXPECT_FALSE(other->setPreAnalysisResult(*state));
}

// One analysed song shared by the archive tests.
class PreAnalysisTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the song is made a single time. The tests
    // share it and read from it without changing it.
    static void SetUpTestSuite() {
        song_ = new Song(MakeSong(3, 120, 4, 16, 44100));
    }
    static void TearDownTestSuite() { delete song_; }

    // Gives a new tracker that has finished pre-analysis but has not run process(), so a test can
    // take the state at that point. The checks are EXPECTs because ASSERT cannot be used in a
    // function that returns a value.
    static std::shared_ptr<VELKATBeatTracker> analysed() {
        auto tracker = VELKATBeatTracker::initWithAudioStreamBasicDescription(format(44100, 2));
        forEachBlock(song_->channels, [&](VELKAudioBuffer& block) { EXPECT_TRUE(tracker->preprocessAudioBuffer(block)); });
        EXPECT_TRUE(tracker->finishPreprocessing());
        return tracker;
    }

    static Song* song_;
};
Song* PreAnalysisTest::song_ = nullptr;

TEST_F(PreAnalysisTest, RestoredStateTracksTheSameBeatsWithoutAudio) {
    auto a = analysed();
    // Taken before process(), so the state holds what the pre-analysis found. The second tracker
    // has to reach the beats from this alone.
    auto state = a->preAnalysisResult();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->beatGridCount(), 7);
    EXPECT_GT(state->onsetInfoCount(), 20);
    EXPECT_EQ(state->atempoMajorVersion(), 3);
    EXPECT_EQ(state->atempoBuild(), 186);
    EXPECT_GT(state->barLength(), 0);
    ASSERT_TRUE(a->process());

    Error error;
    auto data = state->archivedData(&error);
    ASSERT_TRUE(data) << error.description();
    auto decoded = VELKATBeatTrackerPreAnalysisResult::resultWithArchivedData(*data, &error);
    ASSERT_TRUE(decoded) << error.description();
    // Compared right after decoding, before a tracker sees it, so a loss in the archive is told
    // apart from a loss in the engine.
    EXPECT_TRUE(decoded->isEqual(*state));

    auto b = VELKATBeatTracker::initWithAudioStreamBasicDescription(format(44100, 2));
    ASSERT_TRUE(b->setPreAnalysisResult(*decoded));
    ASSERT_TRUE(b->process());
    const auto beats = a->beatLocations();
    // Without a lower bound, two empty lists would satisfy the comparison below.
    EXPECT_GT(beats.size(), 50u);
    EXPECT_EQ(b->beatLocations(), beats);
    EXPECT_EQ(b->barBeatCount(), a->barBeatCount());
    EXPECT_EQ(b->firstDownbeatLocation(), a->firstDownbeatLocation());
    EXPECT_EQ(b->overallTempo(), a->overallTempo());
    EXPECT_EQ(b->barLocations(), a->barLocations());
    EXPECT_EQ(b->initialTempoEstimate(), a->initialTempoEstimate());

    // The rules: the analysed song's tempo and bar were chosen by rule; the
    // restored state chose no tempo and has no per-onset features for a bar
    // choice, also where the tracker had analysed a song before.
    const auto analysedRules = a->choiceRules();
    ASSERT_TRUE(analysedRules);
    EXPECT_EQ(analysedRules->tempo, TempoRule::kBarTempo);
    EXPECT_EQ(analysedRules->bar, BarRule::kEightStandOut);
    // `b` has never heard audio, while `a` analysed the song and still has its rules. Restoring
    // into `a` must clear them, or it would report choices that do not belong to the restored
    // state.
    for (const auto& restored : {b, a}) {
        ASSERT_TRUE(restored->setPreAnalysisResult(*decoded));
        ASSERT_TRUE(restored->process());
        const auto rules = restored->choiceRules();
        ASSERT_TRUE(rules);
        // The message is built only when the check fails, that is when there is a tempo rule, so
        // the empty optional is not read here.
        EXPECT_FALSE(rules->tempo.has_value()) << nameOf(*rules->tempo);
        EXPECT_EQ(rules->bar, BarRule::kNone) << nameOf(rules->bar);
    }
}

// Writes the archive's twelve keys with chosen values (or leaves one out).
class HandMadeResult : public Coding {
public:
    // The numbers of the engine build in use, as far as the test above confirms them: major
    // version 3 and build 186. A new engine build means changing them here, or the intact case is
    // refused.
    int32_t version[4] = {3, 1, 6, 186};
    int32_t onsetCount = 4, gridCount = 7;
    // Sizes follow the counts: 16 bytes per onset make 64, and 36 bytes per grid entry make 252.
    // They are separate fields so that a case can let count and size disagree.
    size_t onsetBytes = 4 * 16, gridBytes = 7 * 36;
    std::string omit;
    bool gridAsString = false;
    bool backwards = false;  // onsets in descending order

    std::string codingClassName() const override { return VELKATBeatTrackerPreAnalysisResult::kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override {
        // Leaves out the key named in `omit`. The comparison is by content, since one side is a
        // std::string, and an empty `omit` writes them all.
        auto put = [&](const char* key, auto write) {
            if (omit != key) write();
        };
        using R = VELKATBeatTrackerPreAnalysisResult;
        put(R::kAtempoMajorVersionKey, [&] { coder.encodeInt32(version[0], R::kAtempoMajorVersionKey); });
        put(R::kAtempoMinorVersionKey, [&] { coder.encodeInt32(version[1], R::kAtempoMinorVersionKey); });
        put(R::kAtempoPatchKey, [&] { coder.encodeInt32(version[2], R::kAtempoPatchKey); });
        put(R::kAtempoBuildKey, [&] { coder.encodeInt32(version[3], R::kAtempoBuildKey); });
        put(R::kOnsetInfoCountKey, [&] { coder.encodeInt32(onsetCount, R::kOnsetInfoCountKey); });
        std::vector<uint8_t> onsets(onsetBytes);
        // Fills whole entries of 16 bytes only. `i` counts bytes, so the positions step by 1,600:
        // 0, 1,600, 3,200 and 4,800, or backwards 10,000, 8,400, 6,800 and 5,200.
        for (size_t i = 0; i + 16 <= onsetBytes; i += 16) {
            const stBeatInfoEntry e{int32_t(backwards ? 10000 - i * 100 : i * 100), 1.0f, 0, 0};
            std::memcpy(onsets.data() + i, &e, 16);
        }
        put(R::kOnsetInfoKey, [&] { coder.encodeData(onsets, R::kOnsetInfoKey); });
        put(R::kBeatGridCountKey, [&] { coder.encodeInt32(gridCount, R::kBeatGridCountKey); });
        put(R::kBeatGridKey, [&] {
            if (gridAsString)
                coder.encodeString("grid", R::kBeatGridKey);
            else
                coder.encodeData(std::vector<uint8_t>(gridBytes), R::kBeatGridKey);
        });
        put(R::kBeatTrackLockKey, [&] { coder.encodeFloat(0.5f, R::kBeatTrackLockKey); });
        put(R::kDownBeatLocationKey, [&] { coder.encodeInt32(0, R::kDownBeatLocationKey); });
        // At 44,100 Hz this is two seconds, which agrees with four beats at the tempo of 120
        // written next.
        put(R::kBarLengthKey, [&] { coder.encodeInt32(88200, R::kBarLengthKey); });
        put(R::kInitialBPMEstimateKey, [&] { coder.encodeFloat(120.0f, R::kInitialBPMEstimateKey); });
    }
};

// The reader checks the archive before any engine sees it: the version, the grid of exactly 7
// entries, and byte sizes that match the counts.
TEST(PreAnalysisArchiveTest, DamagedArchivesAreRefusedWhenRead) {
    struct Case {
        const char* name;
        std::function<void(HandMadeResult&)> damage;
    };
    // A 250-byte grid is two short of 7 * 36 = 252. The grids of 6 and 8 are consistent in
    // themselves and still refused. The huge count times 16 does not fit in 32 bits, so a size
    // check done in that width would wrap around.
    const std::vector<Case> cases = {
        {"intact", [](HandMadeResult&) {}},
        {"250-byte grid, count 7", [](HandMadeResult& r) { r.gridBytes = 250; }},
        {"grid of 6", [](HandMadeResult& r) { r.gridCount = 6, r.gridBytes = 6 * 36; }},
        {"grid of 8", [](HandMadeResult& r) { r.gridCount = 8, r.gridBytes = 8 * 36; }},
        {"onset bytes short", [](HandMadeResult& r) { r.onsetBytes = 3 * 16; }},
        {"negative onset count", [](HandMadeResult& r) { r.onsetCount = -4; }},
        {"huge onset count", [](HandMadeResult& r) { r.onsetCount = std::numeric_limits<int32_t>::max(); }},
        {"another engine build", [](HandMadeResult& r) { r.version[3] = 185; }},
        {"another major version", [](HandMadeResult& r) { r.version[0] = 4; }},
        {"no bar length", [](HandMadeResult& r) { r.omit = "barLength"; }},
        {"no grid", [](HandMadeResult& r) { r.omit = "beatGrid"; }},
        {"grid of the wrong type", [](HandMadeResult& r) { r.gridAsString = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = std::make_shared<HandMadeResult>();
        c.damage(*made);
        auto data = KeyedArchiver::archivedDataWithRootObject(made);
        // Archiving must succeed for the damaged objects too; the refusal has to come from
        // reading.
        ASSERT_TRUE(data);
        Error error;
        auto result = VELKATBeatTrackerPreAnalysisResult::resultWithArchivedData(*data, &error);
        const bool intact = std::string(c.name) == "intact";
        EXPECT_EQ(bool(result), intact);
        if (intact) {
            EXPECT_EQ(result->onsetInfoCount(), 4);
            // Entry 2 starts at byte 32, and 32 * 100 is 3,200, so the entries came back in place
            // and undivided.
            EXPECT_EQ(result->onsetInfo()[2].position, 3200);
            EXPECT_EQ(result->beatGridCount(), 7);
            EXPECT_EQ(result->barLength(), 88200);
            EXPECT_FLOAT_EQ(result->initialBPMEstimate(), 120.0f);
        } else {
            EXPECT_FALSE(error.description().empty());
        }
    }
    Error error;
    // Three bytes are no archive at all, which must end in an error just as a wrong key does.
    EXPECT_FALSE(VELKATBeatTrackerPreAnalysisResult::resultWithArchivedData({1, 2, 3}, &error));
    EXPECT_FALSE(error.description().empty());
}

TEST(PreAnalysisArchiveTest, AnArchiveOfNonsenseThatDecodesTracksNothing) {
    // Counts and sizes right, so it decodes; the contents are no state.
    auto made = std::make_shared<HandMadeResult>();
    auto data = KeyedArchiver::archivedDataWithRootObject(made);
    auto result = VELKATBeatTrackerPreAnalysisResult::resultWithArchivedData(*data);
    ASSERT_TRUE(result);
    auto tracker = VELKATBeatTracker::initWithAudioStreamBasicDescription(format(44100, 2));
    // A grid of zeros has no tempo agent: the engine takes it but tracks
    // nothing, and must neither hang nor crash.
    EXPECT_TRUE(tracker->setPreAnalysisResult(*result));
    // As with silence, process() succeeds and the beat list is empty, so callers have to look at
    // the list and not just at the return value.
    EXPECT_TRUE(tracker->process());
    EXPECT_TRUE(tracker->beatLocations().empty());

    // Onsets running backwards: the engine refuses the state.
    auto backwards = std::make_shared<HandMadeResult>();
    backwards->backwards = true;
    auto refused = VELKATBeatTrackerPreAnalysisResult::resultWithArchivedData(
        *KeyedArchiver::archivedDataWithRootObject(backwards));
    // The archive decodes, since counts and sizes are right and the reader does not look at the
    // order of the onsets. That check is left to the engine.
    ASSERT_TRUE(refused);
    // A tracker that has taken no state yet, so the refusal is due to the onsets and not to what
    // an earlier state left behind.
    auto fresh = VELKATBeatTracker::initWithAudioStreamBasicDescription(format(44100, 2));
    LogCapture capture;
    EXPECT_FALSE(fresh->setPreAnalysisResult(*refused));
    EXPECT_TRUE(capture.contains("SetPreAnalysisResult call failed: 5000003"));
}

} // namespace
