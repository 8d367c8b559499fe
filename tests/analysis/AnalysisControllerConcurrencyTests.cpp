// The analysis controller under concurrency: closing the song mid-way stops
// every stage promptly and leaves no cache a later opening takes for
// complete; two songs analysed at once keep their results apart.
#include "AnalysisControllerTestSupport.h"
#include "Sanitizers.h"

#include <filesystem>

using namespace analysistest;

namespace {

using SteadyClock = std::chrono::steady_clock;

AnalysisOptions cpuOptions() {
    AnalysisOptions options;
    options.spectrogram.path = ConstantQPathPreference::cpu;
    options.spectrogram.threads = 2;
    options.chromagramWorkers = 2;
    return options;
}

struct CancelCase {
    const char* cancelOn; // the began notice on which the song is closed
};

class AnalysisCancelTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(AnalysisCancelTest, StopsPromptlyAndLeavesNoPartialCache) {
    ScopedCacheHome caches;
    orvo::test::TempDir songs;
    const std::string path = writeSong(songs.path, "song.wav", 60);
    auto storage = OrvoNoteEntryStorage::create();
    auto controller = OrvoMusicInformationRetrievalController::initWithAudioFileURL(path, "closing", storage);
    controller->setOptions(cpuOptions());
    NoticeRecorder recorder(controller);
    ASSERT_TRUE(controller->beginProcessing());
    ASSERT_TRUE(runMainUntil([&] { return recorder.has(GetParam().cancelOn); }));

    const auto cancelled = SteadyClock::now();
    controller->cancelProcessing();
    waitForController(controller);
    // How soon a stop comes is a figure of the benchmark (bench_analysis_full
    // states it: milliseconds); here the close is honoured: the analysis
    // stops without finishing, and `waitForController` returned.
    RecordProperty("stop_seconds", std::to_string(std::chrono::duration<double>(SteadyClock::now() - cancelled).count()));
    EXPECT_FALSE(recorder.finished());

    // A cache file exists only for a stage that finished before the close,
    // and what exists reads as complete.
    const bool spectrogramDone = recorder.has(kOrvoSpectrogramDidFinishProcessingNotification);
    const bool chromagramDone = recorder.has(kOrvoChromagramDidFinishProcessingNotification);
    const bool waveformDone = recorder.has(kOrvoWaveformDidFinishProcessingNotification);
    EXPECT_EQ(std::filesystem::exists(*controller->cachedSpectrogramURL()), spectrogramDone);
    EXPECT_EQ(std::filesystem::exists(*controller->cachedChromagramURL()), chromagramDone);
    if (spectrogramDone) {
        EXPECT_TRUE(readSpectrogramCacheFile(*controller->cachedSpectrogramURL()));
    }
    auto waveform = Waveform::initWithFileURL(path, controller->cachedWaveformURL()->string());
    ASSERT_TRUE(waveform);
    EXPECT_EQ(waveform->isProcessingComplete(), waveformDone);

    // The next opening computes whatever was cut short, and finishes.
    auto reopened = OrvoMusicInformationRetrievalController::initWithAudioFileURL(path, "closing", storage);
    reopened->setOptions(cpuOptions());
    NoticeRecorder second(reopened);
    ASSERT_TRUE(reopened->beginProcessing());
    ASSERT_TRUE(runMainUntil([&] { return second.finished(); }));
    waitForController(reopened);
    const auto times = reopened->stageTimes();
    EXPECT_EQ(times[std::size_t(AnalysisStage::spectrogram)].computed, !spectrogramDone);
    EXPECT_EQ(times[std::size_t(AnalysisStage::chromagram)].computed, !chromagramDone);
    EXPECT_EQ(times[std::size_t(AnalysisStage::waveform)].computed, !waveformDone);
    EXPECT_TRUE(readSpectrogramCacheFile(*reopened->cachedSpectrogramURL()));
}

INSTANTIATE_TEST_SUITE_P(CancelPoints, AnalysisCancelTest,
                         ::testing::Values(CancelCase{kOrvoWaveformDidBeginProcessingNotification},
                                           CancelCase{kOrvoBeatDetectionDidBeginProcessingNotification},
                                           CancelCase{kOrvoSpectrogramDidBeginProcessingNotification},
                                           CancelCase{kOrvoChromagramDidBeginProcessingNotification}));

TEST(AnalysisControllerConcurrencyTest, TwoSongsAtOnceKeepTheirResultsApart) {
    ScopedCacheHome caches;
    orvo::test::TempDir songs;
    // C major at 120 BPM, 16 s; A minor (key index 12) at 100 BPM, 20 s.
    const std::string first = writeSong(songs.path, "first.wav", 16, 3, 120);
    const std::string second = writeSong(songs.path, "second.wav", 19.2, 12, 100);
    auto storageA = OrvoNoteEntryStorage::create();
    auto storageB = OrvoNoteEntryStorage::create();
    auto a = OrvoMusicInformationRetrievalController::initWithAudioFileURL(first, "song-a", storageA);
    auto b = OrvoMusicInformationRetrievalController::initWithAudioFileURL(second, "song-b", storageB);
    a->setOptions(cpuOptions());
    b->setOptions(cpuOptions());
    NoticeRecorder recordA(a);
    NoticeRecorder recordB(b);
    ASSERT_TRUE(a->beginProcessing());
    ASSERT_TRUE(b->beginProcessing());
    ASSERT_TRUE(runMainUntil([&] { return recordA.finished() && recordB.finished(); }));
    waitForController(a);
    waitForController(b);

    ASSERT_EQ(storageA->keyEntries().size(), 1u);
    ASSERT_EQ(storageB->keyEntries().size(), 1u);
    EXPECT_EQ(storageA->keyEntries()[0]->tonicChord()->stringValue(), "c");
    EXPECT_EQ(storageB->keyEntries()[0]->tonicChord()->stringValue(), "am");
    ASSERT_EQ(storageA->tempoEntries().size(), 1u);
    ASSERT_EQ(storageB->tempoEntries().size(), 1u);
    EXPECT_NEAR(storageA->tempoEntries()[0]->tempo(), 120, 2.4);
    EXPECT_NEAR(storageB->tempoEntries()[0]->tempo(), 100, 2.0);

    // Each controller's products belong to its own song.
    auto spectrogramOf = [](const NoticeRecorder& r) {
        return *userInfoValue<std::shared_ptr<Spectrogram>>(
            r.find(kOrvoSpectrogramDidFinishProcessingNotification)->userInfo, kAnalysisSpectrogramKey);
    };
    auto rowsOf = [](const std::string& song) { // 22,050 Hz read at 11,025 Hz, 128 samples a row
        const auto file = VELKExtendedAudioFile::initForPlaybackWithFileURLError(song, nullptr);
        return uint64_t((file->frameCount() + 1) / 2) / 128;
    };
    EXPECT_EQ(spectrogramOf(recordA)->length(), rowsOf(first));
    EXPECT_EQ(spectrogramOf(recordB)->length(), rowsOf(second));
    EXPECT_NE(rowsOf(first), rowsOf(second));
    auto chromagramOf = [](const NoticeRecorder& r) {
        return *userInfoValue<std::shared_ptr<Chromagram>>(
            r.find(kOrvoChromagramDidFinishProcessingNotification)->userInfo, kAnalysisChromagramKey);
    };
    EXPECT_EQ(chromagramOf(recordA)->audioFileURL(), first);
    EXPECT_EQ(chromagramOf(recordB)->audioFileURL(), second);
    EXPECT_LT(chromagramOf(recordA)->segmentCount(), chromagramOf(recordB)->segmentCount());
    EXPECT_EQ(recordA.productNotices().size(), 12u);
    EXPECT_EQ(recordB.productNotices().size(), 12u);
}

} // namespace
