// The four product operations on their own: processing rate, standard-pitch
// reference, products from a cache, cancellation at the begin action (no
// complete product, no waveform header), and chord detection with existing
// chords or without models.
#include "AnalysisControllerTestSupport.h"

#include "platform/dispatch/Operation.h"

using namespace analysistest;

namespace {

// Runs single analysis operations without a controller and checks their products, their begin
// actions and whether they computed anything. The helper puts one operation on its own serial
// queue and blocks until it has finished, so a test can read the product on the next line. As no
// controller links the stages, each test passes inputs along by hand, such as a finished
// spectrogram or chromagram. The main queue is not pumped during that wait, so a begin block here
// must not depend on it; some tests drain it at their end.
void run(const std::shared_ptr<Operation>& operation) {
    OperationQueue queue("test.processing");
    queue.setMaxConcurrentOperationCount(1);
    queue.addOperation(operation);
    queue.waitUntilAllOperationsAreFinished();
}

TEST(AnalysisOperationsTest, SpectrogramProcessingRateFollowsTheSongBelow11025Hz) {
    const std::vector<std::pair<double, uint64_t>> cases = {
        {44100, 11025}, {22050, 11025}, {11025, 11025}, {11024.9, 11024}, {8000, 8000}};
    for (auto [rate, expected] : cases)
        EXPECT_EQ(OrvoSpectrogramOperation::processingSampleRateForFileRate(rate), expected) << rate;
}

TEST(AnalysisOperationsTest, StandardPitchReferenceComesFromTheBeatAndKeyResult) {
    orvo::test::TempDir dir;
    const std::string path = writeSong(dir.path, "song.wav", 4);
    auto storage = OrvoNoteEntryStorage::create();
    // A null operation is accepted and falls back to 440 Hz.
    EXPECT_FLOAT_EQ(standardPitchReferenceOfOperation(nullptr).standardPitch(), 440.0f);
    auto beat = BeatDetectionOperation::initWithAudioFileAtURLNoteEntryStorage(path, storage);
    ASSERT_TRUE(beat);
    EXPECT_FLOAT_EQ(standardPitchReferenceOfOperation(beat).standardPitch(), 440.0f); // no entry
    // A frequency of 0 counts as no reference and gives 440; 442 is used as it is.
    const std::vector<std::pair<double, float>> cases = {{0.0, 440.0f}, {442.0, 442.0f}};
    for (auto [frequency, expected] : cases) {
        auto entry = storage->newStandardPitchEntry();
        entry->setFrequency(frequency);
        beat->setStandardPitchEntry(entry);
        EXPECT_FLOAT_EQ(standardPitchReferenceOfOperation(beat).standardPitch(), expected) << frequency;
    }
}

TEST(AnalysisOperationsTest, SpectrogramOfAn8000HzSongAndFromTheCache) {
    orvo::test::TempDir dir;
    const std::string path = writeSong(dir.path, "song.wav", 4, 3, 120, 8000);
    auto storage = OrvoNoteEntryStorage::create();
    auto operation = OrvoSpectrogramOperation::initWithAudioFileAtURL(path, storage);
    ASSERT_TRUE(operation);
    // The rate is already known before the operation runs.
    EXPECT_EQ(operation->processingSampleRate(), 8000u);
    // One counter serves both operations, so it must reach 2 once the cached one has run as well.
    int began = 0;
    operation->setDidBeginBlock([&] { ++began; });
    run(operation);
    EXPECT_EQ(began, 1);
    const auto spectrogram = operation->spectrogram();
    EXPECT_TRUE(spectrogram->isComplete());
    EXPECT_EQ(spectrogram->sampleRate(), 8000u);
    // One row for each 128 frames, with a remainder dropped: 32,000 frames, four seconds at 8,000
    // Hz, would give 250.
    EXPECT_EQ(spectrogram->length(), uint64_t(operation->audioFile()->frameCount()) / 128);
    EXPECT_TRUE(operation->computedProduct());

    // A complete product given before the run is kept as it is.
    auto cached = OrvoSpectrogramOperation::initWithAudioFileAtURL(path, storage);
    cached->setSpectrogram(spectrogram);
    cached->setDidBeginBlock([&] { ++began; });
    run(cached);
    EXPECT_EQ(began, 2);
    // Pointer equality: the operation hands back the very object it was given, and its begin
    // action has still run.
    EXPECT_EQ(cached->spectrogram(), spectrogram);
    EXPECT_FALSE(cached->computedProduct());
}

TEST(AnalysisOperationsTest, CancelledAtTheBeginActionNoProductIsComplete) {
    // Must come before waveformCacheFileURL is called, so that the path lies in the temporary
    // folder.
    ScopedCacheHome caches;
    orvo::test::TempDir dir;
    const std::string path = writeSong(dir.path, "song.wav", 6);
    auto storage = OrvoNoteEntryStorage::create();
    const std::string cacheFile = waveformCacheFileURL("cancelled")->string();

    auto waveform = OrvoWaveformOperation::initWithAudioFileAtURL(path, cacheFile, storage);
    ASSERT_TRUE(waveform);
    // The block holds a raw pointer because the operation owns the block; a shared pointer would
    // keep the operation alive through itself. The local variable outlives the run.
    waveform->setDidBeginBlock([op = waveform.get()] { op->cancel(); });
    auto spectrogram = OrvoSpectrogramOperation::initWithAudioFileAtURL(path, storage);
    spectrogram->setDidBeginBlock([op = spectrogram.get()] { op->cancel(); });
    auto chromagram = OrvoChromagramOperation::initWithAudioFileAtURL(path, storage);
    chromagram->setDidBeginBlock([op = chromagram.get()] { op->cancel(); });
    // The list's type is spelled out because the three pointers have different types and are
    // converted to the common base here.
    for (const std::shared_ptr<Operation>& op :
         std::initializer_list<std::shared_ptr<Operation>>{waveform, spectrogram, chromagram})
        run(op);

    EXPECT_FALSE(waveform->computedProduct());
    EXPECT_FALSE(spectrogram->spectrogram()->isComplete());
    EXPECT_EQ(chromagram->chromagram()->segmentCount(), 0u);
    // The waveform cache file got no header: a new opening rebuilds it, and
    // a whole scan then marks it complete.
    auto reopened = OrvoWaveformOperation::initWithAudioFileAtURL(path, cacheFile, storage);
    ASSERT_TRUE(reopened);
    EXPECT_FALSE(reopened->waveform()->isProcessingComplete());
    run(reopened);
    EXPECT_TRUE(reopened->computedProduct());
    // Opened afresh from the cache file, so completeness is read from disk and not from the
    // operation's memory.
    EXPECT_TRUE(Waveform::initWithFileURL(path, cacheFile)->isProcessingComplete());
    mainQueue().runUntilIdle();
}

TEST(AnalysisOperationsTest, ChordDetectionKeepsExistingChordsAndSurvivesMissingModels) {
    orvo::test::TempDir dir;
    const std::string path = writeSong(dir.path, "song.wav", 8);
    auto storage = OrvoNoteEntryStorage::create();
    auto chromagram = OrvoChromagramOperation::initWithAudioFileAtURL(path, storage);
    run(chromagram);
    // Without segments the detection below would have no input, so stop here.
    ASSERT_GT(chromagram->chromagram()->segmentCount(), 0u);

    // Fresh storage: detection runs.
    auto detect = OrvoChordDetectionOperation::initWithChromagram(chromagram->chromagram(), storage);
    VELKModelInformedChordDetectorPtr announced;
    // The detector exists by the time the begin block runs. The pointer saved here later shows the
    // chords, as the same object is filled during the run.
    detect->setDidBeginBlock([&] { announced = detect->chordDetector(); });
    run(detect);
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced, detect->chordDetector());
    EXPECT_FALSE(announced->chordEntries().empty());
    EXPECT_TRUE(detect->computedProduct());

    // Chords already there: the detector is made and announced, nothing runs.
    storage->addChordEntriesFromArray(announced->chordEntries());
    auto keep = OrvoChordDetectionOperation::initWithChromagram(chromagram->chromagram(), storage);
    run(keep);
    ASSERT_TRUE(keep->chordDetector());
    // The new detector has no entries of its own, which shows that detection did not run.
    EXPECT_TRUE(keep->chordDetector()->chordEntries().empty());
    EXPECT_FALSE(keep->computedProduct());

    // No models: no detector, the begin action still runs.
    auto none = OrvoChordDetectionOperation::initWithChromagram(chromagram->chromagram(), OrvoNoteEntryStorage::create());
    none->setDetectorFactory([] { return VELKModelInformedChordDetectorPtr(); });
    bool began = false;
    none->setDidBeginBlock([&] { began = true; });
    run(none);
    EXPECT_TRUE(began);
    EXPECT_FALSE(none->chordDetector());
    EXPECT_FALSE(none->computedProduct());
    mainQueue().runUntilIdle();
}

} // namespace
