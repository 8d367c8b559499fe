// Generated songs through the whole beat-and-key detection, real engines,
// run on a serial operation queue as the analysis controller runs it; the
// results are then stored the way the document stores them and read back
// from the note-entry storage: tempo, meter, key, tuning and beat grid.
#include "analysis/BeatDetectionOperation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "SongSignals.h"
#include "TempDir.h"
#include "WavWriter.h"
#include "platform/dispatch/Operation.h"

using namespace orvo;
using namespace orvo::test;

namespace {

struct SongCase {
    int keyIndex;
    const char* key;  // the tonic chord as stored
    double bpm;
    int beatsPerBar;
    int sampleRate;
    double a4;
};

// Tolerances: tempo within 2 %; beats within 30 ms of the truth.
constexpr double kTempoTolerance = 0.02;
constexpr double kBeatToleranceSeconds = 0.030;

class BeatKeyEndToEndTest : public ::testing::TestWithParam<SongCase> {};

TEST_P(BeatKeyEndToEndTest, StoresTheSongsTempoMeterKeyAndBeats) {
    const SongCase c = GetParam();
    const int bars = int(std::ceil(36.0 / (60.0 / c.bpm * c.beatsPerBar)));
    const Song song = MakeSong(c.keyIndex, c.bpm, c.beatsPerBar, bars, c.sampleRate, c.a4);
    orvo::test::TempDir dir;
    const std::string path = (dir / "song.wav").string();
    ASSERT_TRUE(WriteWav(path, song.channels, c.sampleRate));

    auto storage = OrvoNoteEntryStorage::create();
    auto operation = BeatDetectionOperation::initWithAudioFileAtURLNoteEntryStorage(path, storage);
    ASSERT_TRUE(operation);
    OperationQueue processing("analysis.processing");
    processing.setMaxConcurrentOperationCount(1);
    processing.addOperation(operation);
    processing.waitUntilAllOperationsAreFinished();

    // Store as the document does.
    ASSERT_TRUE(operation->beatEntries());
    ASSERT_TRUE(operation->timeSignatureEntry());
    ASSERT_TRUE(operation->tempoEntry());
    ASSERT_TRUE(operation->keyEntry());
    ASSERT_TRUE(operation->standardPitchEntry());
    storage->addBeatEntriesFromArray(*operation->beatEntries());
    storage->addTimeSignatureEntry(operation->timeSignatureEntry());
    storage->addTempoEntry(operation->tempoEntry());
    storage->addKeyEntry(operation->keyEntry());
    storage->addStandardPitchEntry(operation->standardPitchEntry());

    ASSERT_EQ(storage->tempoEntries().size(), 1u);
    EXPECT_NEAR(storage->tempoEntries()[0]->tempo(), c.bpm, c.bpm * kTempoTolerance);
    ASSERT_EQ(storage->timeSignatureEntries().size(), 1u);
    EXPECT_EQ(storage->timeSignatureEntries()[0]->numerator(), c.beatsPerBar);
    EXPECT_EQ(storage->timeSignatureEntries()[0]->denominator(), 4);
    ASSERT_EQ(storage->keyEntries().size(), 1u);
    EXPECT_EQ(storage->keyEntries()[0]->tonicChord()->stringValue(), c.key);
    ASSERT_EQ(storage->standardPitchEntries().size(), 1u);
    EXPECT_NEAR(storage->standardPitchEntries()[0]->frequency(), c.a4, 1.0);

    // The beats the grid counts (every other tracked beat, in step with the
    // downbeats) lie on the true beats, and downbeats on true bar starts.
    const auto counted = storage->beatEntriesFilteredByTimeSignature();
    const auto& truth = song.rhythm.beats;
    auto near = [&](int64_t frame, const std::vector<int64_t>& set) {
        return std::any_of(set.begin(), set.end(), [&](int64_t t) {
            return std::abs(double(t - frame)) <= kBeatToleranceSeconds * c.sampleRate;
        });
    };
    size_t onBeat = 0, downbeats = 0, onBar = 0;
    for (const auto& beat : counted) {
        onBeat += near(beat->location(), truth);
        if (beat->isDownbeat()) {
            ++downbeats;
            onBar += near(beat->location(), song.rhythm.downbeats);
        }
    }
    EXPECT_GE(counted.size(), truth.size() * 9 / 10);
    EXPECT_LE(counted.size(), truth.size() + 2);
    EXPECT_GE(onBeat, counted.size() * 9 / 10);
    EXPECT_GE(downbeats, song.rhythm.downbeats.size() * 8 / 10);
    EXPECT_GE(onBar, downbeats * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(Songs, BeatKeyEndToEndTest,
                         ::testing::Values(SongCase{3, "c", 120, 4, 44100, 440.0},
                                           SongCase{18, "ebm", 96, 4, 48000, 443.0},
                                           SongCase{13, "bbm", 90, 3, 44100, 440.0},
                                           // below the engines' rate: read resampled, beats in song frames
                                           SongCase{3, "c", 120, 4, 6000, 440.0}));

// The same song rendered at each common rate: the beats must land at the same
// times in seconds. Per rate: the mean signed offset of the counted beats from
// the nearest true beat, and its drift (mean over the last third minus mean
// over the first third).
struct BeatTiming {
    double meanOffset = 0, drift = 0;
    size_t counted = 0, truth = 0;
    std::string key;
};

BeatTiming MeasureBeatTiming(int sampleRate, double bpm) {
    const Song song = MakeSong(3, bpm, 4, int(std::ceil(36.0 / (60.0 / bpm * 4))), sampleRate);
    orvo::test::TempDir dir;
    const std::string path = (dir / "song.wav").string();
    EXPECT_TRUE(WriteWav(path, song.channels, sampleRate));
    auto storage = OrvoNoteEntryStorage::create();
    auto operation = BeatDetectionOperation::initWithAudioFileAtURLNoteEntryStorage(path, storage);
    BeatTiming timing;
    timing.truth = song.rhythm.beats.size();
    if (!operation) return timing;
    operation->main();
    if (auto key = operation->keyEntry()) timing.key = key->tonicChord()->stringValue();
    if (!operation->beatEntries() || !operation->timeSignatureEntry()) return timing;
    storage->addBeatEntriesFromArray(*operation->beatEntries());
    storage->addTimeSignatureEntry(operation->timeSignatureEntry());
    std::vector<double> offsets;
    for (const auto& beat : storage->beatEntriesFilteredByTimeSignature()) {
        double best = 1e9;
        for (int64_t t : song.rhythm.beats)
            if (std::abs(double(beat->location() - t)) < std::abs(best)) best = double(beat->location() - t);
        offsets.push_back(best / sampleRate);
    }
    timing.counted = offsets.size();
    if (offsets.size() < 6) return timing;
    auto mean = [](auto b, auto e) {
        double sum = 0;
        for (auto i = b; i != e; ++i) sum += *i;
        return sum / double(e - b);
    };
    const size_t third = offsets.size() / 3;
    timing.meanOffset = mean(offsets.begin(), offsets.end());
    timing.drift = mean(offsets.end() - long(third), offsets.end()) - mean(offsets.begin(), offsets.begin() + long(third));
    return timing;
}

// Read as they are, songs at 11,025 ... 24,000 Hz had their beats 25-95 ms
// early, drifting by up to 120 ms over the song, and 32,000 Hz ones drifted
// 3-7 ms.
TEST(BeatTimingAcrossRatesTest, BeatsAndKeyAreTheSameAtEveryRate) {
    for (double bpm : {96.0, 137.0}) {
        const BeatTiming reference = MeasureBeatTiming(44100, bpm);
        ASSERT_GE(reference.counted, reference.truth * 9 / 10) << bpm;
        ASSERT_EQ(reference.key, "c");
        for (int rate : {11025, 12000, 16000, 22050, 24000, 32000, 48000, 88200, 96000}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << bpm << " bpm");
            const BeatTiming t = MeasureBeatTiming(rate, bpm);
            std::printf("%6d Hz, %3.0f bpm: %3zu of %3zu beats, mean offset %+6.1f ms (44,100 Hz: %+5.1f), "
                        "drift %+6.1f ms, key %s\n",
                        rate, bpm, t.counted, t.truth, t.meanOffset * 1000, reference.meanOffset * 1000,
                        t.drift * 1000, t.key.c_str());
            EXPECT_GE(t.counted, t.truth * 9 / 10);
            EXPECT_NEAR(t.meanOffset, reference.meanOffset, 0.004);
            EXPECT_NEAR(t.drift, 0, 0.003);
            EXPECT_EQ(t.key, reference.key);
        }
    }
}

} // namespace
