// The beat-and-key detection operation with fake engines behind the
// tracker and detector roles: block boundaries, the order in which the two
// engines see a block, presets, cancellation, engine refusals, the way
// results are built (and the faults mended there), stored pre-analyses.
#include "analysis/BeatDetectionOperation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "TempDir.h"
#include "WavWriter.h"
#include "model/VNote.h"
#include "platform/foundation/Log.h"

using namespace orvo;

namespace {

// Every sample of the test file is its frame index / 2^15 on the left and
// the negative on the right, so a block's contents name its position.
constexpr int kRate = 22050;
// The ramp runs from 0 to 32767/32768 and starts over at frame 32768. The fixture's 20000 frames
// stay below that, so no sample value occurs twice in a channel. Frame 8192, for instance, holds
// 0.25.
float leftSample(int64_t frame) { return float(frame % 32768) / 32768.0f; }

// A copy of what an engine was shown at the time of the call. The reader hands out the same buffer
// again for the next block, so a kept pointer would show later contents.
struct Block {
    uint32_t start, frames;
    bool intact;  // every sample as in the file when the engine saw it
};

// Recomputes the expected samples from the buffer's own start frame, so a wrong start frame fails
// as well as changed audio. The right channel holds the negative, hence the sum there. The
// tolerance of 1e-4 is slightly more than three steps of the ramp (3/32768 is about 0.000092).
bool blockIntact(VELKAudioBuffer& buffer) {
    const auto* left = static_cast<const float*>(buffer.audioBufferList()->mBuffers[0].mData);
    const auto* right = static_cast<const float*>(buffer.audioBufferList()->mBuffers[1].mData);
    for (uint32_t i = 0; i < buffer.frameCount(); ++i) {
        const float want = leftSample(int64_t(buffer.startFrame()) + i);
        if (std::abs(left[i] - want) > 1e-4f || std::abs(right[i] + want) > 1e-4f) return false;
    }
    return true;
}

// Both fakes append to the same log, which is what makes the order of calls between the two
// engines visible; separate logs would show only the order within each one.
struct CallLog {
    std::vector<std::string> calls;
};

// Logs its calls and answers from public fields. Tests set these fields between makeOperation()
// and start(), since the operation asks for the answers while it runs.
class FakeTracker : public VELKBeatTracking {
public:
    explicit FakeTracker(CallLog& log) : log_(log) {}
    // The block is recorded first, so blocks.size() is its 1-based number for both the hook and
    // the refusal. A refused block therefore still counts as seen, and refuseBlock 0 can never
    // match.
    bool preprocessAudioBuffer(VELKAudioBuffer& buffer) override {
        log_.calls.push_back("track " + std::to_string(buffer.startFrame()));
        blocks.push_back({buffer.startFrame(), buffer.frameCount(), blockIntact(buffer)});
        if (onBlock) onBlock(blocks.size());
        return refuseBlock != blocks.size();
    }
    bool finishPreprocessing() override {
        log_.calls.push_back("finish");
        return true;
    }
    bool process() override {
        log_.calls.push_back("process");
        return true;
    }
    std::vector<int32_t> beatLocations() override { return beats; }
    int64_t firstDownbeatLocation() override { return firstDownbeat; }
    int64_t barBeatCount() override { return barBeats; }
    float overallTempo() override { return tempo; }
    VELKATBeatTrackerPreAnalysisResultPtr preAnalysisResult() override { return produced; }
    // The stored state itself is not looked at; acceptStored alone decides whether the operation
    // may skip the beat pass.
    bool setPreAnalysisResult(const VELKATBeatTrackerPreAnalysisResult& result) override {
        (void)result;
        log_.calls.push_back("restore");
        return acceptStored;
    }

    std::vector<Block> blocks;
    std::vector<int32_t> beats = {0, 100, 200, 300, 400, 500, 600, 700, 800, 900};
    // An index into `beats`, not a frame position. With 1 and a bar of 4 the downbeats are beats
    // 1, 5 and 9, at frames 100, 500 and 900.
    int64_t firstDownbeat = 1, barBeats = 4;
    float tempo = 120.5f;
    size_t refuseBlock = 0;  // 1-based block to refuse, 0 none
    // Runs inside the tracker's call, before the detector gets the same block, so a test can step
    // in at an exact point of the read.
    std::function<void(size_t)> onBlock;
    VELKATBeatTrackerPreAnalysisResultPtr produced;
    bool acceptStored = false;

private:
    CallLog& log_;
};

// Overwrites the front of the first channel the way the key engine does.
class FakeDetector : public VELKKeyDetecting {
public:
    explicit FakeDetector(CallLog& log) : log_(log) {}
    // Whether the block is intact must be noted before the overwrite below, or the fake would
    // report its own damage.
    bool processAudioBuffer(VELKAudioBuffer& buffer) override {
        log_.calls.push_back("key " + std::to_string(buffer.startFrame()));
        blocks.push_back({buffer.startFrame(), buffer.frameCount(), blockIntact(buffer)});
        auto* left = static_cast<float*>(buffer.audioBufferList()->mBuffers[0].mData);
        // 7.0 lies far outside the file's range of -1 to 1. If the detector ran before the
        // tracker, the tracker would find it in the first quarter of the block (2048 of 8192
        // samples) and record the block as not intact.
        std::fill(left, left + buffer.frameCount() / 4, 7.0f);
        return refuseBlock != blocks.size();
    }
    float standardPitchFrequency() override { return pitch; }
    VChordPtr detectedRootChord() override { return chord; }

    std::vector<Block> blocks;
    float pitch = 442.5f;
    VChordPtr chord = VChord::minorChordWithRootNote(VNote::noteWithString("Eb"));
    size_t refuseBlock = 0;

private:
    CallLog& log_;
};

// Holds what the operations of one test share. The log is declared before the fakes that refer to
// it, so it is destroyed after them.
class BeatDetectionOperationTest : public ::testing::Test {
protected:
    // 20000 frames make two full blocks of 8192 and a short one of 3616, so the tests cover a
    // partial last block too.
    void SetUp() override { writeFile(20000); }

    // Writes the stereo ramp and points path_ at it; the frame count in the name keeps files of
    // different lengths apart. The ASSERT leaves only this helper, not the test that called it.
    void writeFile(int64_t frames) {
        std::vector<std::vector<float>> channels(2, std::vector<float>(size_t(frames)));
        for (int64_t i = 0; i < frames; ++i) {
            channels[0][size_t(i)] = leftSample(i);
            channels[1][size_t(i)] = -leftSample(i);
        }
        path_ = (dir_ / ("song" + std::to_string(frames) + ".wav")).string();
        ASSERT_TRUE(test::WriteWav(path_, channels, kRate, test::WavFormat::kFloat32));
    }

    // Gives each operation new fakes, so their block counts start at zero, while the log, the
    // storage and the begin and end counters carry on. A test that loops over cases has to clear
    // whichever of those it checks. The file is opened here and passed in directly, and its 20000
    // frames reach the engines at their own rate.
    std::shared_ptr<BeatDetectionOperation> makeOperation() {
        auto file = VELKExtendedAudioFile::initForPlaybackWithFileURL(path_);
        EXPECT_TRUE(file);
        tracker_ = std::make_shared<FakeTracker>(log_);
        detector_ = std::make_shared<FakeDetector>(log_);
        auto operation = BeatDetectionOperation::initWithAudioFile(file, storage_, tracker_, detector_);
        // The blocks capture the fixture itself, which outlives the operations because the tests
        // hold these in local variables.
        operation->setDidBeginBlock([this] { ++begins_; });
        operation->setDidEndBlock([this] { ++ends_; });
        return operation;
    }

    orvo::test::TempDir dir_;
    std::string path_;
    OrvoNoteEntryStoragePtr storage_ = OrvoNoteEntryStorage::create();
    CallLog log_;
    std::shared_ptr<FakeTracker> tracker_;
    std::shared_ptr<FakeDetector> detector_;
    int begins_ = 0, ends_ = 0;
};

TEST_F(BeatDetectionOperationTest, ReadsConsecutiveBlocksOfEightKiloFramesAndTrackerSeesEachBlockFirst) {
    auto operation = makeOperation();
    operation->start();

    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 8192}, {8192, 8192}, {16384, 3616}};
    ASSERT_EQ(tracker_->blocks.size(), expected.size());
    ASSERT_EQ(detector_->blocks.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(tracker_->blocks[i].start, expected[i].first);
        EXPECT_EQ(tracker_->blocks[i].frames, expected[i].second);
        // The log proves the order of the calls, this proves its purpose: the tracker gets the
        // audio before the detector has written into the shared buffer.
        EXPECT_TRUE(tracker_->blocks[i].intact) << "the tracker saw block " << i << " after it was changed";
        EXPECT_EQ(detector_->blocks[i].start, expected[i].first);
        EXPECT_EQ(detector_->blocks[i].frames, expected[i].second);
    }
    // Both engines are done with a block before the next is read, and the tracker's finish and
    // process come once, after the last block has gone to the detector.
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"track 0", "key 0", "track 8192", "key 8192", "track 16384",
                                                    "key 16384", "finish", "process"}));
    EXPECT_EQ(begins_, 1);
    EXPECT_EQ(ends_, 1);
}

TEST_F(BeatDetectionOperationTest, BlockReaderYieldsOneReusedBufferAndStopsAtTheEnd) {
    AudioFileBlockReader reader(VELKExtendedAudioFile::initForPlaybackWithFileURL(path_), 8192, 8192);
    auto blocks = reader.makeIterator();
    VELKAudioBuffer* first = blocks.next();
    ASSERT_TRUE(first);
    VELKAudioBuffer* second = blocks.next();
    EXPECT_EQ(first, second);
    // Reads the third block, whose length is then checked through the pointer from the second
    // call: the one buffer now holds the last 20000 - 16384 = 3616 frames.
    ASSERT_TRUE(blocks.next());
    EXPECT_EQ(second->frameCount(), 3616u);
    EXPECT_EQ(blocks.next(), nullptr);
    // Asking again after the end must give null again, not start over or repeat the last block.
    EXPECT_EQ(blocks.next(), nullptr);
}

TEST_F(BeatDetectionOperationTest, BuildsEntriesFromTheTrackerAndDetectorAnswers) {
    auto operation = makeOperation();
    operation->start();

    const auto beats = operation->beatEntries();
    ASSERT_TRUE(beats);
    ASSERT_EQ(beats->size(), 10u);
    std::vector<size_t> downbeats;
    for (size_t i = 0; i < beats->size(); ++i) {
        EXPECT_EQ((*beats)[i]->location(), int64_t(i) * 100);
        if ((*beats)[i]->isDownbeat()) downbeats.push_back(i);
    }
    EXPECT_EQ(downbeats, (std::vector<size_t>{1, 5, 9}));
    ASSERT_TRUE(operation->timeSignatureEntry());
    // The tracker's bar counts two beats to a quarter note: its 4 becomes 2/4, and the 8 in the
    // cases of the next test becomes a numerator of 4.
    EXPECT_EQ(operation->timeSignatureEntry()->numerator(), 2);
    EXPECT_EQ(operation->timeSignatureEntry()->denominator(), 4);
    ASSERT_TRUE(operation->tempoEntry());
    EXPECT_FLOAT_EQ(operation->tempoEntry()->tempo(), 120.5f);
    ASSERT_TRUE(operation->standardPitchEntry());
    EXPECT_DOUBLE_EQ(operation->standardPitchEntry()->frequency(), 442.5);
    ASSERT_TRUE(operation->keyEntry());
    EXPECT_EQ(operation->keyEntry()->tonicChord()->stringValue(), "ebm");

    // Fresh event ids from the storage, nothing inserted.
    std::vector<uint64_t> ids;
    for (const auto& b : *beats) ids.push_back(b->eventId());
    ids.push_back(operation->timeSignatureEntry()->eventId());
    ids.push_back(operation->tempoEntry()->eventId());
    ids.push_back(operation->standardPitchEntry()->eventId());
    ids.push_back(operation->keyEntry()->eventId());
    // std::unique drops only equal neighbours, so the ids are sorted first. It returns the old end
    // exactly when all 14 ids (ten beats and four single entries) differ.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    EXPECT_TRUE(storage_->beatEntries().empty());
    EXPECT_TRUE(storage_->keyEntries().empty());
}

// Tracker and detector answers that must not become entries.
TEST_F(BeatDetectionOperationTest, ImplausibleAnswersMakeNoEntry) {
    struct Case {
        const char* name;
        int64_t first, barBeats;
        std::vector<size_t> downbeats;
        int numerator;  // 0: no time signature
    };
    // Downbeats and meter are judged separately. Without a first downbeat, or with one at 12 when
    // there are only ten beats, no beat is marked but the bar length still gives a meter. A bar of
    // 0 or 1 marks beats from the first downbeat on but gives no meter.
    const std::vector<Case> cases = {
        {"bar of 8", 0, 8, {0, 8}, 4},
        {"bar of 0: every beat, no meter", 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
        {"bar of 1: no meter", 2, 1, {2, 3, 4, 5, 6, 7, 8, 9}, 0},
        {"no downbeat found", -1, 8, {}, 4},
        {"no bar known", 0, -1, {}, 0},
        {"downbeat past the end", 12, 4, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ends_ = 0;
        auto operation = makeOperation();
        tracker_->firstDownbeat = c.first;
        tracker_->barBeats = c.barBeats;
        detector_->chord = nullptr;  // key index -1
        // Tries both unusable pitches across the cases: -1 where no downbeat was found, 0 in the
        // others. Neither may become a standard pitch entry.
        detector_->pitch = c.first < 0 ? -1.0f : 0.0f;
        operation->start();
        std::vector<size_t> downbeats;
        for (size_t i = 0; i < operation->beatEntries()->size(); ++i)
            if ((*operation->beatEntries())[i]->isDownbeat()) downbeats.push_back(i);
        EXPECT_EQ(downbeats, c.downbeats);
        if (c.numerator == 0) {
            EXPECT_FALSE(operation->timeSignatureEntry());
        } else {
            ASSERT_TRUE(operation->timeSignatureEntry());
            EXPECT_EQ(operation->timeSignatureEntry()->numerator(), c.numerator);
        }
        // The tempo depends on neither the downbeat nor the bar, so it is there in all the cases.
        EXPECT_TRUE(operation->tempoEntry());
        EXPECT_FALSE(operation->keyEntry());
        EXPECT_FALSE(operation->standardPitchEntry());
        EXPECT_EQ(ends_, 1);
    }
}

TEST_F(BeatDetectionOperationTest, NoBeatsMeansNoBeatGroup) {
    auto operation = makeOperation();
    // The tracker still answers a bar of 4 and a tempo of 120.5, so the missing meter and tempo
    // below come from the empty beat list alone. The key belongs to the detector and is
    // unaffected.
    tracker_->beats.clear();
    operation->start();
    EXPECT_FALSE(operation->beatEntries());
    EXPECT_FALSE(operation->timeSignatureEntry());
    EXPECT_FALSE(operation->tempoEntry());
    EXPECT_TRUE(operation->keyEntry());
}

TEST_F(BeatDetectionOperationTest, EachPresetSwitchesOffItsGroup) {
    struct Case {
        const char* name;
        bool beats, timeSignature, tempo, standardPitch, key;
        bool tracks, detects;
    };
    // Any one of beats, time signature or tempo switches off the whole tracker pass, and key or
    // standard pitch does the same for the detector. The other members of that group are not
    // filled in: with only the tempo preset there are no beats and no meter afterwards.
    const std::vector<Case> cases = {
        {"nothing preset", false, false, false, false, false, true, true},
        {"beats only", true, false, false, false, false, false, true},
        {"tempo only", false, false, true, false, false, false, true},
        {"time signature only", false, true, false, false, false, false, true},
        {"key only", false, false, false, false, true, true, false},
        {"standard pitch only", false, false, false, true, false, true, false},
        {"everything", true, true, true, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.calls.clear();
        auto operation = makeOperation();
        std::vector<OrvoBeatEntryPtr> presetBeats = {storage_->newBeatEntry()};
        auto meter = storage_->newTimeSignatureEntry();
        auto tempo = storage_->newTempoEntry();
        auto pitch = storage_->newStandardPitchEntry();
        auto key = storage_->newKeyEntry();
        if (c.beats) operation->setBeatEntries(presetBeats);
        if (c.timeSignature) operation->setTimeSignatureEntry(meter);
        if (c.tempo) operation->setTempoEntry(tempo);
        if (c.standardPitch) operation->setStandardPitchEntry(pitch);
        if (c.key) operation->setKeyEntry(key);
        operation->start();

        const bool tracked = std::count(log_.calls.begin(), log_.calls.end(), "process") == 1;
        EXPECT_EQ(tracked, c.tracks);
        EXPECT_EQ(tracker_->blocks.size(), c.tracks ? 3u : 0u);
        EXPECT_EQ(detector_->blocks.size(), c.detects ? 3u : 0u);
        if (c.tracks) {
            EXPECT_EQ(operation->beatEntries()->size(), 10u);
        } else {
            // Presets stay as they were; what was not preset stays none.
            EXPECT_EQ(operation->beatEntries().has_value(), c.beats);
            EXPECT_EQ(operation->timeSignatureEntry(), c.timeSignature ? meter : nullptr);
            EXPECT_EQ(operation->tempoEntry(), c.tempo ? tempo : nullptr);
        }
        if (!c.detects) {
            EXPECT_EQ(operation->standardPitchEntry(), c.standardPitch ? pitch : nullptr);
            EXPECT_EQ(operation->keyEntry(), c.key ? key : nullptr);
        } else {
            EXPECT_TRUE(operation->keyEntry());
            EXPECT_NE(operation->keyEntry(), key);
        }
        EXPECT_EQ(ends_, 1);
        ends_ = 0;
    }
}

TEST_F(BeatDetectionOperationTest, CancelDuringTheReadLeavesNoResults) {
    // Block 3 is the last one, so this also covers a cancel that arrives when nothing is left to
    // read but the tracker has not yet processed.
    for (size_t cancelAt : {1u, 2u, 3u}) {
        SCOPED_TRACE(cancelAt);
        log_.calls.clear();
        auto operation = makeOperation();
        // Cancels from within start(), on the same thread. The lambda refers to locals of this
        // loop pass, which is enough because the tracker calls it only during the start() below.
        tracker_->onBlock = [&](size_t n) {
            if (n == cancelAt) operation->cancel();
        };
        operation->start();
        EXPECT_EQ(tracker_->blocks.size(), cancelAt);
        EXPECT_EQ(detector_->blocks.size(), cancelAt - 1);  // the cancelled block goes no further
        EXPECT_EQ(std::count(log_.calls.begin(), log_.calls.end(), "process"), 0);
        EXPECT_FALSE(operation->beatEntries());
        EXPECT_FALSE(operation->tempoEntry());
        EXPECT_FALSE(operation->keyEntry());
        EXPECT_FALSE(operation->standardPitchEntry());
        EXPECT_EQ(begins_, 1);
        // The begin block has run but the end block must not: after a cancel, code waiting for the
        // end block alone would get no signal.
        EXPECT_EQ(ends_, 0);
        begins_ = 0;
    }
}

TEST_F(BeatDetectionOperationTest, CancelledBeforeItStartsDoesNothing) {
    auto operation = makeOperation();
    operation->cancel();
    operation->start();
    EXPECT_TRUE(log_.calls.empty());
    // Unlike a cancel during the read, one before the start suppresses the begin block as well.
    EXPECT_EQ(begins_, 0);
}

TEST_F(BeatDetectionOperationTest, ARefusedBlockStopsTheRunWithoutResults) {
    for (bool trackerRefuses : {true, false}) {
        SCOPED_TRACE(trackerRefuses ? "tracker refuses block 2" : "detector refuses block 2");
        log_.calls.clear();
        // The conditional below selects which fake's field is set to 2; the other fake keeps 0 and
        // refuses nothing.
        auto operation = makeOperation();
        (trackerRefuses ? tracker_->refuseBlock : detector_->refuseBlock) = 2;
        operation->start();
        EXPECT_EQ(tracker_->blocks.size(), 2u);
        // The tracker comes first, so its refusal keeps block 2 from the detector, which has seen
        // one block. When the detector refuses, both have already seen two.
        EXPECT_EQ(detector_->blocks.size(), trackerRefuses ? 1u : 2u);
        EXPECT_EQ(std::count(log_.calls.begin(), log_.calls.end(), "finish"), 0);
        EXPECT_FALSE(operation->beatEntries());
        EXPECT_FALSE(operation->keyEntry());
        EXPECT_EQ(ends_, 0);
    }
}

// An accepted state replaces the tracker's reading and finishing, but process still runs on it and
// the detector still needs the audio. A refused one leads to the full pass, as if nothing had been
// stored, plus a log line.
TEST_F(BeatDetectionOperationTest, StoredPreAnalysisReplacesTheBeatPassOnlyWhenAccepted) {
    auto stored = std::make_shared<VELKATBeatTrackerPreAnalysisResult>();
    auto fresh = std::make_shared<VELKATBeatTrackerPreAnalysisResult>();
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "refused");
        log_.calls.clear();
        auto operation = makeOperation();
        tracker_->acceptStored = accept;
        tracker_->produced = fresh;
        operation->setPreAnalysisResult(stored);
        // Has to exist before start(), since the message about the ignored state is logged during
        // the run.
        LogCapture capture;
        operation->start();
        // The stored state is offered before any block is read, because the answer decides whether
        // the tracker takes part in the read.
        EXPECT_EQ(log_.calls.front(), "restore");
        EXPECT_EQ(operation->usedStoredPreAnalysis(), accept);
        EXPECT_EQ(tracker_->blocks.size(), accept ? 0u : 3u);
        EXPECT_EQ(detector_->blocks.size(), 3u);
        EXPECT_EQ(std::count(log_.calls.begin(), log_.calls.end(), "finish"), accept ? 0 : 1);
        EXPECT_EQ(std::count(log_.calls.begin(), log_.calls.end(), "process"), 1);
        EXPECT_EQ(operation->beatEntries()->size(), 10u);
        // After a fresh pre-analysis the operation holds the state it made.
        EXPECT_EQ(operation->preAnalysisResult(), accept ? stored : fresh);
        EXPECT_EQ(capture.contains("Ignoring a stored beat pre-analysis"), !accept);
    }
}

TEST(BeatDetectionOperationOpenTest, UnopenableFileGivesNoOperation) {
    orvo::test::TempDir dir;
    const std::string path = (dir / "not-audio.wav").string();
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fputs("RIFF this is not a wave file", f);
        // Closed before the operation tries to open it, so the buffered text is really on disk.
        std::fclose(f);
    }
    LogCapture capture;
    Error error;
    EXPECT_FALSE(BeatDetectionOperation::initWithAudioFileAtURLNoteEntryStorage(path, OrvoNoteEntryStorage::create(),
                                                                                 &error));
    EXPECT_FALSE(error.description().empty());
    // The error argument may be left out; a missing file then also just gives no operation.
    EXPECT_FALSE(BeatDetectionOperation::initWithAudioFileAtURLNoteEntryStorage((dir / "missing.wav").string(),
                                                                                 OrvoNoteEntryStorage::create()));
}

// Rates below 44,100 Hz (where the beat engine misplaces beats or refuses
// the rate) are read as a copy at 44,100 Hz; 44,100 Hz and up as they are.
TEST(BeatDetectionOperationOpenTest, SongsBelowTheEnginesRateAreReadResampled) {
    orvo::test::TempDir dir;
    // Only the first pair names its type, and the list takes it from there. 44099 and 44100 sit on
    // either side of the limit: the first is resampled, the second is read as it is.
    for (const auto& [rate, read] : {std::pair{8000, 44100.0}, {6000, 44100.0}, {11025, 44100.0}, {3000, 44100.0},
                                     {22050, 44100.0}, {32000, 44100.0}, {44099, 44100.0}, {44100, 44100.0},
                                     {48000, 48000.0}, {96000, 96000.0}}) {
        SCOPED_TRACE(rate);
        const std::string path = (dir / ("low" + std::to_string(rate) + ".wav")).string();
        // One second of a constant mono signal. The content does not matter, as the operation is
        // only opened here and never started.
        ASSERT_TRUE(test::WriteWav(path, {std::vector<float>(size_t(rate), 0.1f)}, rate));
        LogCapture capture;
        Error error;
        auto operation =
            BeatDetectionOperation::initWithAudioFileAtURLNoteEntryStorage(path, OrvoNoteEntryStorage::create(), &error);
        ASSERT_TRUE(operation) << error.description();
        // The rate of the file the operation will read, not of the one on disk: for the 8000 Hz
        // song it is 44100.
        EXPECT_EQ(operation->audioFile()->streamDescription()->sampleRate(), read);
        EXPECT_FALSE(capture.contains("(ERROR)"));
    }
}

} // namespace
