// The analysis controller end to end on generated songs, with the test
// main-queue driver: the order and userInfo of its notices, the entries the
// document-like observer stores, a second opening that reads every cache,
// the faults it guards (no chord model, key without beats) and a song that
// does not open.
#include "AnalysisControllerTestSupport.h"

#include "analysis/AnalysisCache.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <filesystem>

using namespace analysistest;

namespace {

// Runs the analysis controller over generated WAV files and checks what it posts, stores and
// caches. A test makes a controller from a song path and a storage, attaches a NoticeRecorder
// before beginProcessing so that no notice is missed, then pumps the main queue, where the notices
// arrive. The recorder copies detected entries into that same storage, which is how a second
// controller over it finds earlier results. Stage times and products are read after
// waitForController, once the background work has ended. The fixture is built anew for each test,
// so tests share neither cache folder nor songs.
class AnalysisControllerTest : public ::testing::Test {
protected:
    // Declared first, so the cache folder is redirected before a test body makes a controller.
    // Members are destroyed in reverse order, so the variable is restored after the songs folder
    // is gone.
    ScopedCacheHome caches;
    orvo::test::TempDir songs;

    std::shared_ptr<OrvoMusicInformationRetrievalController> make(const std::string& path, const std::string& uuid,
                                                                  OrvoNoteEntryStoragePtr storage) {
        // The storage is taken by value and moved on; the test keeps its own pointer to read the
        // entries that the recorder writes.
        auto controller = OrvoMusicInformationRetrievalController::initWithAudioFileURL(path, uuid, std::move(storage));
        AnalysisOptions options;
        // Fixing the path and the counts asks for the same setup on any machine.
        options.spectrogram.path = ConstantQPathPreference::cpu;
        options.spectrogram.threads = 2;
        options.chromagramWorkers = 2;
        controller->setOptions(options);
        return controller;
    }
};

// The optional is dereferenced unchecked and last_write_time throws for a missing file, so call
// this only once the file is known to exist.
std::filesystem::file_time_type modified(const std::optional<std::filesystem::path>& path) {
    return std::filesystem::last_write_time(*path);
}

TEST_F(AnalysisControllerTest, FullAnalysisPostsInOrderStoresResultsAndReopensFromTheCaches) {
    // 16 seconds at 120 BPM in 4/4 is 16 / 2 = 8 bars.
    const std::string path = writeSong(songs.path, "song.wav", 16);
    auto storage = OrvoNoteEntryStorage::create();
    auto controller = make(path, "song-1", storage);
    NoticeRecorder recorder(controller);
    Error error;
    ASSERT_TRUE(controller->beginProcessing(&error)) << error.localizedDescription;
    // The wait must pump the main queue, because the recorder's observers run there; a blocked
    // main thread would never see the finish notice. It gives up with false when the hang guard
    // expires.
    ASSERT_TRUE(runMainUntil([&] { return recorder.finished(); }));
    // The finish notice alone does not prove that the controller's operations have ended, so wait
    // for them before reading its state.
    waitForController(controller);
    // An analysis that ran to its end no longer counts as running (a quit
    // would wait for it), while its controller and products live on.
    EXPECT_TRUE(runMainUntil([] { return OrvoMusicInformationRetrievalController::runningAnalysisCount() == 0; }));

    // Products in the order the processing queue runs them.
    const std::vector<std::string> expected = {
        kOrvoWaveformDidBeginProcessingNotification,       kOrvoWaveformDidFinishProcessingNotification,
        kOrvoBeatDetectionDidBeginProcessingNotification,  kOrvoKeyDetectionDidBeginProcessingNotification,
        kOrvoBeatDetectionDidFinishProcessingNotification, kOrvoKeyDetectionDidFinishProcessingNotification,
        kOrvoSpectrogramDidBeginProcessingNotification,    kOrvoSpectrogramDidFinishProcessingNotification,
        kOrvoChromagramDidBeginProcessingNotification,     kOrvoChromagramDidFinishProcessingNotification,
        kOrvoChordDetectionDidBeginProcessingNotification, kOrvoChordDetectionDidFinishProcessingNotification,
    };
    // Comparing whole vectors also catches a missing, repeated or extra notice, not only a wrong
    // order.
    EXPECT_EQ(recorder.productNotices(), expected);
    // Only progress notices are collected here, so the closing "All done!" text is not in the
    // list; it is checked on the finish notice below.
    EXPECT_EQ(recorder.progressTexts(),
              (std::vector<std::string>{"Building waveform", "Calculating beat locations", "Calculating spectrogram",
                                        "Calculating chromagram", "Detecting chords"}));
    const int began = recorder.indexOf(kOrvoMusicInformationRetrievalDidBeginProcessingNotification);
    // indexOf gives -1 for an absent notice. With this bound held, a missing progress notice also
    // fails the next check, since no index from 0 up is below -1.
    ASSERT_GE(began, 0);
    EXPECT_LT(began, recorder.indexOf(kOrvoMusicInformationRetrievalProgressNotification));
    // The queue has been drained by now, so being last means that nothing was posted after the
    // finish notice.
    EXPECT_EQ(recorder.notices.back().name, kOrvoMusicInformationRetrievalDidFinishProcessingNotification);
    EXPECT_EQ(*userInfoValue<std::string>(recorder.notices.back().userInfo, kAnalysisDescriptionKey), "All done!");
    // The progress value rests at 5/7 after the end, not at 1, so it cannot serve as a test for
    // completion.
    EXPECT_DOUBLE_EQ(controller->progress(), 5.0 / 7.0);

    // userInfo: the same product objects from began to finished.
    auto object = [&](const char* name, const char* key) {
        // Compares by object identity, not by content: a copy with equal data would not match. An
        // absent notice is reported and yields null.
        const Notice* n = recorder.find(name);
        EXPECT_TRUE(n) << name;
        return n ? n->userInfo.at(key).objectIdentity() : nullptr;
    };
    // Two nulls would compare equal, so the identity is first shown to be a real one.
    EXPECT_NE(object(kOrvoWaveformDidBeginProcessingNotification, kAnalysisWaveformKey), nullptr);
    EXPECT_EQ(object(kOrvoWaveformDidBeginProcessingNotification, kAnalysisWaveformKey),
              object(kOrvoWaveformDidFinishProcessingNotification, kAnalysisWaveformKey));
    EXPECT_EQ(object(kOrvoSpectrogramDidBeginProcessingNotification, kAnalysisSpectrogramKey),
              object(kOrvoSpectrogramDidFinishProcessingNotification, kAnalysisSpectrogramKey));
    EXPECT_EQ(object(kOrvoChromagramDidBeginProcessingNotification, kAnalysisChromagramKey),
              object(kOrvoChromagramDidFinishProcessingNotification, kAnalysisChromagramKey));
    EXPECT_EQ(object(kOrvoChordDetectionDidBeginProcessingNotification, kAnalysisChordDetectorKey),
              object(kOrvoChordDetectionDidFinishProcessingNotification, kAnalysisChordDetectorKey));
    // The beat begin notice carries no product; the entries come with the finish notice.
    EXPECT_TRUE(recorder.find(kOrvoBeatDetectionDidBeginProcessingNotification)->userInfo.empty());
    const auto spectrogram = *userInfoValue<std::shared_ptr<Spectrogram>>(
        recorder.find(kOrvoSpectrogramDidFinishProcessingNotification)->userInfo, kAnalysisSpectrogramKey);
    EXPECT_TRUE(spectrogram->isComplete());
    // The song is written at 22,050 Hz, and the spectrogram works at 11,025 Hz.
    EXPECT_EQ(spectrogram->sampleRate(), 11025u);
    // (108 - 22) * 5 gives 430 bins.
    EXPECT_EQ(spectrogram->frequencyBinCount(), (108u - 22u) * 5u);

    // The entries the observer stored.
    ASSERT_EQ(storage->tempoEntries().size(), 1u);
    // Two percent of 120 allows 117.6 to 122.4 BPM.
    EXPECT_NEAR(storage->tempoEntries()[0]->tempo(), 120, 120 * 0.02);
    EXPECT_FALSE(storage->beatEntries().empty());
    ASSERT_EQ(storage->timeSignatureEntries().size(), 1u);
    ASSERT_EQ(storage->keyEntries().size(), 1u);
    // The default key index 3 of writeSong gives C major, whose tonic chord reads as "c".
    EXPECT_EQ(storage->keyEntries()[0]->tonicChord()->stringValue(), "c");
    ASSERT_EQ(storage->standardPitchEntries().size(), 1u);
    EXPECT_FALSE(storage->chordEntries().empty());

    // Every stage computed, and the caches are there.
    for (const AnalysisStageTime& stage : controller->stageTimes()) {
        // ran says that the stage took its turn, computed that it did the work itself; the second
        // opening below has the first without the second.
        EXPECT_TRUE(stage.ran);
        EXPECT_TRUE(stage.computed);
    }
    const auto spectrogramFile = controller->cachedSpectrogramURL();
    const auto chromagramFile = controller->cachedChromagramURL();
    ASSERT_TRUE(std::filesystem::exists(*spectrogramFile));
    ASSERT_TRUE(std::filesystem::exists(*chromagramFile));
    // Write times are taken between the two runs, so that a rewrite by the second one would show.
    const auto spectrogramWritten = modified(spectrogramFile);
    const auto chromagramWritten = modified(chromagramFile);
    const auto chords = storage->chordEntries().size();

    // A second opening of the same song (same storage, now with the results)
    // reads every cache and computes nothing; it still announces everything.
    auto again = make(path, "song-1", storage);
    // The first recorder is still alive but observes the first controller only, so this one starts
    // with an empty list.
    NoticeRecorder second(again);
    ASSERT_TRUE(again->beginProcessing());
    ASSERT_TRUE(runMainUntil([&] { return second.finished(); }));
    waitForController(again);
    EXPECT_EQ(second.productNotices(), expected);
    EXPECT_EQ(second.progressTexts().size(), 5u);
    EXPECT_TRUE(again->spectrogramFromCache());
    EXPECT_TRUE(again->chromagramFromCache());
    const auto times = again->stageTimes();
    for (std::size_t i = 0; i < kAnalysisStageCount; ++i) {
        EXPECT_TRUE(times[i].ran) << analysisStageName(AnalysisStage(i));
        // For beats, key and chords there is nothing to compute because the first recorder left
        // its entries in the shared storage; the other stages read their cache files.
        EXPECT_FALSE(times[i].computed) << analysisStageName(AnalysisStage(i));
    }
    EXPECT_EQ(modified(spectrogramFile), spectrogramWritten);
    EXPECT_EQ(modified(chromagramFile), chromagramWritten);
    // The recorder adds chords only while the storage has none, so a second announcement does not
    // double them.
    EXPECT_EQ(storage->chordEntries().size(), chords);
    // Taken from the begin notice this time, which carries the cached product's object too.
    const auto cached = *userInfoValue<std::shared_ptr<Spectrogram>>(
        second.find(kOrvoSpectrogramDidBeginProcessingNotification)->userInfo, kAnalysisSpectrogramKey);
    EXPECT_EQ(cached->length(), spectrogram->length());
}

TEST_F(AnalysisControllerTest, WithoutChordModelsTheAnalysisCompletesWithoutChords) {
    const std::string path = writeSong(songs.path, "song.wav", 8);
    auto storage = OrvoNoteEntryStorage::create();
    auto controller = make(path, "no-models", storage);
    AnalysisOptions options;
    options.spectrogram.path = ConstantQPathPreference::cpu;
    // A factory that returns a null detector stands for absent chord models.
    options.chordDetector = [] { return VELKModelInformedChordDetectorPtr(); };
    controller->setOptions(options);
    NoticeRecorder recorder(controller);
    ASSERT_TRUE(controller->beginProcessing());
    ASSERT_TRUE(runMainUntil([&] { return recorder.finished(); }));
    waitForController(controller);
    for (const char* name :
         {kOrvoChordDetectionDidBeginProcessingNotification, kOrvoChordDetectionDidFinishProcessingNotification}) {
        // Both chord notices are still posted, so listeners see the stage end, but the detector
        // key is left out. An observer must test for the key before using it.
        const Notice* n = recorder.find(name);
        ASSERT_TRUE(n) << name;
        EXPECT_EQ(n->userInfo.count(kAnalysisChordDetectorKey), 0u) << name;
    }
    EXPECT_TRUE(storage->chordEntries().empty());
    EXPECT_FALSE(controller->stageTimes()[std::size_t(AnalysisStage::chordDetection)].computed);
    // The missing detector does not cost the results of earlier stages.
    EXPECT_FALSE(storage->keyEntries().empty());
}

TEST_F(AnalysisControllerTest, KeyAndStandardPitchArriveWhenTheBeatResultsAreMissing) {
    // Beats entered by the user but no tempo: beat tracking is skipped and
    // ends without a tempo, so no beat notice; the key is still detected.
    const std::string path = writeSong(songs.path, "song.wav", 8);
    auto storage = OrvoNoteEntryStorage::create();
    auto beat = storage->newBeatEntry();
    // Frame 22,050 is one second into a song at 22,050 Hz.
    beat->setLocation(22050);
    storage->addBeatEntry(beat);
    auto controller = make(path, "user-beats", storage);
    NoticeRecorder recorder(controller);
    ASSERT_TRUE(controller->beginProcessing());
    ASSERT_TRUE(runMainUntil([&] { return recorder.finished(); }));
    waitForController(controller);
    EXPECT_FALSE(recorder.has(kOrvoBeatDetectionDidFinishProcessingNotification));
    const Notice* key = recorder.find(kOrvoKeyDetectionDidFinishProcessingNotification);
    ASSERT_TRUE(key);
    // The recorder takes pitch and key from this notice, so both must be in its userInfo even
    // though no beat notice came.
    EXPECT_TRUE(userInfoValue<OrvoKeyEntryPtr>(key->userInfo, kAnalysisKeyKey));
    EXPECT_TRUE(userInfoValue<OrvoStandardPitchEntryPtr>(key->userInfo, kAnalysisStandardPitchKey));
    EXPECT_EQ(storage->keyEntries().size(), 1u);
    // The recorder replaces beats only on the beat finish notice, so the user's single entry is
    // still there.
    EXPECT_EQ(storage->beatEntries().size(), 1u);
    EXPECT_TRUE(storage->tempoEntries().empty());
}

TEST_F(AnalysisControllerTest, ASongBelowTheBeatAndKeyEnginesRateGetsTheWholeAnalysis) {
    // 6,000 Hz: the beat and key engines read a resampled copy; the beats
    // land in song frames. Waveform, spectrogram and chromagram run at the
    // song's rate.
    constexpr int kLowRate = 6000;
    // 12 seconds make 6 bars, or 24 beats.
    const std::string path = writeSong(songs.path, "song.wav", 12, 3, 120, kLowRate);
    auto storage = OrvoNoteEntryStorage::create();
    auto controller = make(path, "low-rate", storage);
    NoticeRecorder recorder(controller);
    // Captures from before the start, so a message logged while the analysis is set up is not
    // missed.
    LogCapture log;
    ASSERT_TRUE(controller->beginProcessing());
    ASSERT_TRUE(runMainUntil([&] { return recorder.finished(); }));
    waitForController(controller);
    EXPECT_FALSE(log.contains("beat and key detection skipped"));
    EXPECT_TRUE(recorder.has(kOrvoBeatDetectionDidFinishProcessingNotification));
    EXPECT_TRUE(recorder.has(kOrvoKeyDetectionDidFinishProcessingNotification));
    const auto& stages = controller->stageTimes();
    EXPECT_TRUE(stages[std::size_t(AnalysisStage::waveform)].computed);
    EXPECT_TRUE(stages[std::size_t(AnalysisStage::spectrogram)].computed);
    const Notice* waveformNotice = recorder.find(kOrvoWaveformDidFinishProcessingNotification);
    const Notice* spectrogramNotice = recorder.find(kOrvoSpectrogramDidFinishProcessingNotification);
    ASSERT_TRUE(waveformNotice && spectrogramNotice);
    const auto waveform = *userInfoValue<std::shared_ptr<Waveform>>(waveformNotice->userInfo, kAnalysisWaveformKey);
    EXPECT_EQ(waveform->sampleRate(), kLowRate);
    // The file is opened again to get a frame count that does not come from the waveform itself.
    EXPECT_EQ(waveform->totalFrameCount(), VELKExtendedAudioFile::initForPlaybackWithFilename(path)->frameCount());
    // A waveform can have the right rate and length and still hold only zeros, so its peak is
    // checked too.
    float loudest = 0;
    for (uint64_t i = 0; i < waveform->sampleCount(); ++i) loudest = std::max(loudest, waveform->valueAtIndex(i));
    EXPECT_GT(loudest, 0.05f) << "the waveform is flat";
    const auto spectrogram =
        *userInfoValue<std::shared_ptr<Spectrogram>>(spectrogramNotice->userInfo, kAnalysisSpectrogramKey);
    // 6,000 Hz is below 11,025 Hz, so the rate is not changed.
    EXPECT_EQ(spectrogram->sampleRate(), uint64_t(kLowRate));
    EXPECT_TRUE(spectrogram->isComplete());
    EXPECT_GT(spectrogram->finishedRowCount(), 0u);
    // 120 beats a minute: a counted beat every 3,000 song frames, within 30 ms.
    const auto beats = storage->beatEntriesFilteredByTimeSignature();
    // Of the song's 24 beats, up to four may be missed.
    ASSERT_GE(beats.size(), 20u);
    for (const auto& beat : beats) {
        // The distance is to the nearest beat on either side: location 5,900 leaves 2,900, which
        // is 100 frames before the next beat. The limit is 6000 * 30 / 1000 = 180 frames.
        const int64_t off = beat->location() % 3000;
        EXPECT_LE(std::min<int64_t>(off, 3000 - off), kLowRate * 30 / 1000) << beat->location();
    }
}

TEST_F(AnalysisControllerTest, ASongThatDoesNotOpenQueuesNothing) {
    const std::string path = (songs.path / "missing.wav").string();
    auto controller = make(path, "missing", OrvoNoteEntryStorage::create());
    NoticeRecorder recorder(controller);
    Error error;
    // The failure is reported by the call itself through the return value and error, not by a
    // notice.
    EXPECT_FALSE(controller->beginProcessing(&error));
    EXPECT_EQ(error.domain, kMusicInformationRetrievalErrorDomain);
    EXPECT_EQ(error.code, -1);
    EXPECT_EQ(error.localizedDescription, "Failed to load audio file for beat and key detection.");
    // Drains the main queue first, so that a notice posted by mistake would be recorded before the
    // list is checked for emptiness.
    mainQueue().runUntilIdle();
    waitForController(controller);
    EXPECT_TRUE(recorder.notices.empty());
    // Nothing of it counts as running (the earlier tests' analyses let go
    // on their threads).
    EXPECT_TRUE(runMainUntil([] { return OrvoMusicInformationRetrievalController::runningAnalysisCount() == 0; }));
}

} // namespace
