// The analysis cache folder under pressure: a disk with no room (a file-size
// limit stands in for a tiny filesystem), the size cap with its removal
// order, and the identity that names the caches of a song opened from an
// audio file.
#include "AnalysisControllerTestSupport.h"
#include "WaveformTestSupport.h"

#include "analysis/AnalysisCacheStore.h"
#include "analysis/Waveform.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UUID.h"
#include "platform/foundation/UserDefaults.h"

#include <fstream>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace analysistest;
using waveformtest::FileSizeLimit;
namespace fs = std::filesystem;

namespace {

// Adds up file lengths rather than disk blocks, so the files stretched by fakeSongCaches count in
// full. A missing folder ends the loop at once and gives 0.
uint64_t folderBytes(const fs::path& folder) {
    uint64_t total = 0;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored))
        if (entry.is_regular_file()) total += entry.file_size();
    return total;
}

// Lists bare file names whatever their extension, so a leftover temporary file would show up too.
// Sorted because directory order is unspecified; a missing Orvo folder gives an empty list.
std::vector<std::string> cacheFiles(const fs::path& caches) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(caches / "Orvo", ignored))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A song's cache files of the given sizes (their contents do not matter for
// the cap), last used `age` ago.
void fakeSongCaches(const fs::path& caches, const std::string& id, uint64_t megabytes, std::chrono::seconds age) {
    const std::pair<const char*, const char*> products[] = {
        {"Spectrograms", "spectrogram"}, {"Chromagrams", "chromagram"}, {"Waveforms", "waveform"}};
    for (const auto& [folder, extension] : products) {
        fs::create_directories(caches / "Orvo" / folder);
        const fs::path file = caches / "Orvo" / folder / (id + "." + extension);
        // resize_file needs an existing file, so an empty one is made first.
        std::ofstream(file).close();
        // A third of the total for each of the three products: 30 MB becomes 3 x 10,485,760 bytes.
        fs::resize_file(file, megabytes * 1024 * 1024 / 3);
        timespec when{};
        ::clock_gettime(CLOCK_REALTIME, &when);
        // The times are set after the resize, which would otherwise stamp the file with the
        // present. Access and modification time are equal, so the age is the same whichever of
        // them is read.
        when.tv_sec -= age.count();
        const timespec times[2] = {when, when}; // last read and written then
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
}

// Gives each test its own cache home and song folder. The cache home is a member, so it is in
// place before a test body runs and outlives the controllers made there.
class AnalysisCacheStoreTest : public ::testing::Test {
protected:
    ScopedCacheHome caches;
    orvo::test::TempDir songs;

    // Runs a whole analysis and returns its controller. While the caller holds that controller the
    // song counts as open, which the cap test relies on.
    std::shared_ptr<OrvoMusicInformationRetrievalController> analyse(const std::string& path, const std::string& id,
                                                                     AnalysisOptions options = {}) {
        auto controller = OrvoMusicInformationRetrievalController::initWithAudioFileURL(path, id, OrvoNoteEntryStorage::create());
        // Overwrites just the engine and worker settings; others, such as cacheSizeLimit, stay as
        // the caller set them.
        options.spectrogram.path = ConstantQPathPreference::cpu;
        options.spectrogram.threads = 2;
        options.chromagramWorkers = 2;
        controller->setOptions(options);
        // Listening starts before the analysis does, so that no early notice is missed.
        NoticeRecorder recorder(controller);
        Error error;
        // EXPECT rather than ASSERT, because ASSERT returns void and this function returns a
        // value.
        EXPECT_TRUE(controller->beginProcessing(&error)) << error.localizedDescription;
        EXPECT_TRUE(runMainUntil([&] { return recorder.finished(); }));
        waitForController(controller);
        return controller;
    }
};

TEST_F(AnalysisCacheStoreTest, ADiskWithoutRoomCostsOnlyTheCaches) {
    const std::string path = writeSong(songs.path, "song.wav", 16);
    auto reference = analyse(path, "reference");
    const auto referenceWaveform = Waveform::initWithFileURL(path, reference->cachedWaveformURL()->string());
    ASSERT_TRUE(referenceWaveform && referenceWaveform->isProcessingComplete());
    // Clears the reference run's files, so that the empty folder expected at the end speaks for
    // the full-disk run alone.
    fs::remove_all(caches.path() / "Orvo");

    LogCapture log;
    // Declared outside the block so that the results can be examined after the limit is lifted and
    // the recorder is gone.
    std::shared_ptr<OrvoMusicInformationRetrievalController> controller;
    std::shared_ptr<Waveform> waveform;
    std::shared_ptr<Spectrogram> spectrogram;
    std::shared_ptr<Chromagram> chromagram;
    {
        // Smaller than the song's waveform file (2,784 bytes) and every archive.
        FileSizeLimit limit(1024);
        // Without a working limit the run would simply write its caches and test nothing.
        ASSERT_TRUE(limit.active());
        controller = OrvoMusicInformationRetrievalController::initWithAudioFileURL(path, "full-disk",
                                                                                   OrvoNoteEntryStorage::create());
        AnalysisOptions options;
        options.spectrogram.path = ConstantQPathPreference::cpu;
        options.spectrogram.threads = 2;
        options.chromagramWorkers = 2;
        controller->setOptions(options);
        NoticeRecorder recorder(controller);
        ASSERT_TRUE(controller->beginProcessing());
        ASSERT_TRUE(runMainUntil([&] { return recorder.finished(); }));
        waitForController(controller);
        // Copying the shared pointers out of the notices keeps the products alive beyond the
        // recorder.
        waveform = *userInfoValue<std::shared_ptr<Waveform>>(
            recorder.find(kOrvoWaveformDidFinishProcessingNotification)->userInfo, kAnalysisWaveformKey);
        spectrogram = *userInfoValue<std::shared_ptr<Spectrogram>>(
            recorder.find(kOrvoSpectrogramDidFinishProcessingNotification)->userInfo, kAnalysisSpectrogramKey);
        chromagram = *userInfoValue<std::shared_ptr<Chromagram>>(
            recorder.find(kOrvoChromagramDidFinishProcessingNotification)->userInfo, kAnalysisChromagramKey);
        EXPECT_TRUE(recorder.has(kOrvoChordDetectionDidFinishProcessingNotification));
    }
    // Every product, in memory, the same as with a cache.
    EXPECT_TRUE(controller->cachesOff());
    EXPECT_FALSE(waveform->isCached());
    // Equal counts are required first, so that the loop's indices are valid for both waveforms.
    ASSERT_EQ(waveform->sampleCount(), referenceWaveform->sampleCount());
    for (uint64_t i = 0; i < waveform->sampleCount(); ++i)
        ASSERT_EQ(waveform->valueAtIndex(i), referenceWaveform->valueAtIndex(i)) << i;
    EXPECT_TRUE(spectrogram->isComplete());
    EXPECT_GT(chromagram->segmentCount(), 0u);
    // `computed` shows that the stage did its work in this run instead of reading a cache.
    for (const AnalysisStageTime& stage : controller->stageTimes()) EXPECT_TRUE(stage.ran && stage.computed);

    // One plain line, and no half-written file left behind.
    int lines = 0;
    // The comparison adds 1 for a matching line and 0 otherwise.
    for (const auto& line : log.lines()) lines += line.find("Analysis caches are off") != std::string::npos;
    EXPECT_EQ(lines, 1);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("(ERROR)"), std::string::npos) << line;
    EXPECT_EQ(cacheFiles(caches.path()), std::vector<std::string>{});
}

TEST_F(AnalysisCacheStoreTest, TheCapRemovesUnsavedSongsFirstThenTheLeastRecentlyUsed) {
    // 120 MB of older caches: three unsaved songs and one saved (the oldest).
    using namespace std::chrono_literals;
    // The saved song is the oldest on purpose: by age alone it would go first. Dropping two
    // unsaved songs still leaves 60 MB, above the cap of 50, so the third has to go as well, and
    // the saved 30 MB then fit beside the small new song.
    fakeSongCaches(caches.path(), "saved", 30, 4h);
    fakeSongCaches(caches.path(), "unsaved-old", 30, 3h);
    fakeSongCaches(caches.path(), "unsaved-mid", 30, 2h);
    fakeSongCaches(caches.path(), "unsaved-new", 30, 1h);
    markSongKept("saved");
    markSongKept("gone"); // a mark without caches is dropped

    const std::string path = writeSong(songs.path, "song.wav", 16);
    AnalysisOptions options;
    options.cacheSizeLimit = 50u * 1024 * 1024;
    auto controller = analyse(path, "newest", options);
    EXPECT_FALSE(controller->cachesOff());

    EXPECT_LE(folderBytes(caches.path() / "Orvo"), options.cacheSizeLimit);
    // The bare "saved" is the mark left by markSongKept, as the fake caches have extensions. No
    // "gone" appears, so the mark without caches was removed.
    EXPECT_EQ(cacheFiles(caches.path()),
              (std::vector<std::string>{"newest.chromagram", "newest.spectrogram", "newest.waveform", "saved",
                                        "saved.chromagram", "saved.spectrogram", "saved.waveform"}));

    // Unsaved songs go first even when newer than a saved one; the open song stays.
    fakeSongCaches(caches.path(), "other", 30, 0s);
    // The return value is the size that remains. Here 60 MB and the open song exceed the cap, and
    // dropping "other" brings the total back under it.
    EXPECT_LE(trimAnalysisCaches(options.cacheSizeLimit), options.cacheSizeLimit);
    EXPECT_FALSE(fs::exists(caches.path() / "Orvo/Spectrograms/other.spectrogram"));
    EXPECT_TRUE(fs::exists(caches.path() / "Orvo/Spectrograms/saved.spectrogram"));

    // A song open in this process is never removed, whatever the cap; closed, it may go
    // (once the last piece of its analysis, which may end on a worker, has let it go).
    controller.reset();
    // Both conditions are needed: a worker may hold the controller for a moment after the reset,
    // and "newest" would then still count as open and survive the next trim.
    ASSERT_TRUE(runMainUntil([] {
        return OrvoMusicInformationRetrievalController::runningAnalysisCount() == 0 &&
               LiveInstances<OrvoMusicInformationRetrievalController>::count() == 0;
    }));
    {
        // Holds "saved" open for this block alone. A cap of 0 asks for everything to go, so its
        // survival comes from being open and not from its mark.
        OpenSongCaches open("saved");
        trimAnalysisCaches(0);
        EXPECT_TRUE(fs::exists(caches.path() / "Orvo/Spectrograms/saved.spectrogram"));
        EXPECT_FALSE(fs::exists(caches.path() / "Orvo/Spectrograms/newest.spectrogram"));
    }
    // With nothing open, the marked song goes too: a mark delays removal but does not prevent it.
    EXPECT_EQ(trimAnalysisCaches(0), 0u);
}

TEST(AnalysisCacheSizeLimit, TheUserDefaultOr2GB) {
    // In-memory defaults keep the machine's own settings out of the result.
    auto defaults = UserDefaults::inMemory();
    // Shifted as 64 bits because 2 << 30 does not fit a signed 32-bit int.
    EXPECT_EQ(analysisCacheSizeLimit(defaults.get()), uint64_t(2) << 30);
    defaults->setInteger(50 << 20, kAnalysisCacheSizeLimitDefault);
    EXPECT_EQ(analysisCacheSizeLimit(defaults.get()), uint64_t(50) << 20);
    // A negative setting falls back to the default; cast to unsigned it would become an enormous
    // cap.
    defaults->setInteger(-1, kAnalysisCacheSizeLimitDefault);
    EXPECT_EQ(analysisCacheSizeLimit(defaults.get()), uint64_t(2) << 30) << "no cap below nothing";
}

TEST(SongIdentifier, FollowsTheFileNotItsName) {
    orvo::test::TempDir dir;
    // Writes `size` bytes of 'a', turning one into 'b' when changedByte lies inside the file;
    // passing the size itself changes nothing. The fixed modification time is set after the
    // temporary stream has closed, so files differ just in what a case varies.
    auto write = [&](const std::string& name, std::size_t size, std::size_t changedByte) {
        std::vector<char> bytes(size, 'a');
        if (changedByte < size) bytes[changedByte] = 'b';
        std::ofstream(dir.path / name, std::ios::binary).write(bytes.data(), std::streamsize(size));
        fs::last_write_time(dir.path / name, fs::file_time_type(std::chrono::seconds(1'700'000'000)));
        return *songIdentifierForAudioFile(dir.path / name);
    };
    const std::string base = write("a.mp3", 100'000, 100'000);
    // The identifier has to parse as a UUID.
    EXPECT_EQ(UUID::fromString(base).has_value(), true) << base;
    EXPECT_EQ(write("copy.mp3", 100'000, 100'000), base) << "another name, the same file";
    EXPECT_EQ(*songIdentifierForAudioFile(dir.path / "a.mp3"), base) << "stable";
    EXPECT_NE(write("b.mp3", 100'001, 100'001), base) << "size";
    EXPECT_NE(write("c.mp3", 100'000, 0), base) << "first block";
    // Index 99,999 is the very last byte, so this covers the end of the file.
    EXPECT_NE(write("d.mp3", 100'000, 99'999), base) << "last block";
    // The changed byte is at 100,000 / 3 + 10 = 33,343, far from both ends.
    EXPECT_NE(write("e.mp3", 100'000, 100'000 / 3 + 10), base) << "a sampled middle block";
    // One second later with the same bytes: the modification time alone has to change the
    // identifier.
    fs::last_write_time(dir.path / "copy.mp3", fs::file_time_type(std::chrono::seconds(1'700'000'001)));
    EXPECT_NE(*songIdentifierForAudioFile(dir.path / "copy.mp3"), base) << "modified";
    // A file of 10 bytes must still yield an identifier, and the same one for equal contents.
    EXPECT_EQ(write("tiny.mp3", 10, 10), write("tiny2.mp3", 10, 10));
    // A missing file gives an empty optional, so callers must check before dereferencing.
    EXPECT_FALSE(songIdentifierForAudioFile(dir.path / "missing.mp3"));
}

} // namespace
