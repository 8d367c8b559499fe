// The waveform overview: building the cache file, its exact bytes, reopening
// a complete file, rejecting and rebuilding every damaged header, the
// overview bins and the scan notifications.
#include "WaveformTestSupport.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Precondition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>

using namespace orvo;
using namespace orvo::analysis;
using namespace waveformtest;

namespace {

// The 8-byte fields start at offsets 4, 12 and 20, which are not multiples of 8, so the bytes are
// copied out instead of being read through a cast pointer. The caller must ensure that offset plus
// the size of T stays within the bytes.
template <typename T> T fieldAt(const std::vector<unsigned char>& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Builds the packed 28-byte header by hand: magic at 0, count at 4, frames per value at 12, rate
// at 20. A plain struct with these members would usually be padded to 32 bytes, so each field is
// placed by offset.
std::vector<unsigned char> header(const char magic[4], uint64_t count, uint64_t framesPerSample, int64_t rate) {
    std::vector<unsigned char> h(28);
    // Copies just the four letters; the literal's terminating zero is not part of the file.
    std::memcpy(h.data(), magic, 4);
    std::memcpy(h.data() + 4, &count, 8);
    std::memcpy(h.data() + 12, &framesPerSample, 8);
    std::memcpy(h.data() + 20, &rate, 8);
    return h;
}

} // namespace

TEST(Waveform, BuildsTheCacheFileWithItsExactBytes) {
    TempFolder dir;
    const auto song = patternSong(1'000'000);
    ASSERT_TRUE(song.write(dir.file("song.wav")));
    const std::string cache = dir.file("song.waveform");

    auto w = Waveform::initWithFileURL("file://" + dir.file("song.wav"), "file://" + cache);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->isProcessingComplete());
    // 1,953 windows cover 999,936 frames; the remaining 64 get no value.
    EXPECT_EQ(w->sampleCount(), 1953u) << "frames past the last full 512 are not represented";
    EXPECT_EQ(w->framesPerSample(), 512u);
    EXPECT_EQ(w->sampleRate(), 44100);
    EXPECT_EQ(w->totalFrameCount(), 1'000'000);
    // 1,953 values of 4 bytes are 7,812. The file has its full size from the start, and the scan
    // must not change it, as the same number below confirms.
    EXPECT_EQ(fileBytes(cache).size(), 7841u) << "28 + 7,812 + one pad byte before the scan";
    EXPECT_EQ(values(*w), std::vector<float>(1953, 0.0f)) << "a new file starts from zeros";

    // Fifteen full blocks hold 983,040 frames, so the sixteenth is a short one of 16,960.
    EXPECT_EQ(scan(*w), 16) << "65,536-frame blocks";
    EXPECT_FALSE(w->isProcessingComplete()) << "a fresh build keeps NO";
    EXPECT_EQ(w->audioFile(), nullptr) << "the song is released";
    EXPECT_EQ(values(*w), song.peaks());

    // Read while the waveform is still alive, so the finished values must already be visible in
    // the file without destroying the object.
    const auto bytes = fileBytes(cache);
    ASSERT_EQ(bytes.size(), 7841u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "fvwc");
    // The same four letters read as a little-endian number: 'f' (0x66) is the lowest byte and 'c'
    // (0x63) the highest.
    EXPECT_EQ(fieldAt<uint32_t>(bytes, 0), 0x63777666u);
    EXPECT_EQ(fieldAt<uint64_t>(bytes, 4), 1953u);
    EXPECT_EQ(fieldAt<uint64_t>(bytes, 12), 512u);
    EXPECT_EQ(fieldAt<int64_t>(bytes, 20), 44100);
    // Value 100 starts at byte 28 + 400 = 428, directly after the header with no gap.
    EXPECT_EQ(fieldAt<float>(bytes, 28 + 4 * 100), song.peaks()[100]);
    EXPECT_EQ(bytes.back(), 0) << "the pad byte";
}

TEST(Waveform, ABurstShowsInTheValueOfItsFramesOnAnyChannel) {
    TempFolder dir;
    Song song;
    song.rate = 48000;
    song.channels.assign(2, std::vector<float>(200'000, 0.0f));
    // Frames 150,000 to 150,099 cross the window border at 150,016, so they mark windows 292 and
    // 293. Both parts contain odd steps, so both peak at 0.9, the magnitude of a negative sample.
    for (int i = 0; i < 100; ++i) song.channels[1][size_t(150'000 + i)] = (i % 2 ? -0.9f : 0.5f); // right only
    // This frame and the next fall into window 136 on different channels. The answer is the larger
    // magnitude, 0.3, not the sum or the mean.
    song.channels[0][70'000] = 0.3f;
    song.channels[1][70'001] = -0.2f;               // the larger channel wins
    // This pair sits on either side of a block border, in windows 255 and 256, so a value carried
    // over from one block to the next would show.
    song.channels[0][131'071] = 0.7f;               // last frame of block 1
    song.channels[0][131'072] = -0.6f;              // first frame of block 2
    // The last window ends at frame 199,680, so this full-scale sample must not appear in any
    // value.
    song.channels[1][199'999] = 1.0f;               // beyond the last full window
    ASSERT_TRUE(song.write(dir.file("burst.wav")));
    auto w = Waveform::initWithFileURL(dir.file("burst.wav"), dir.file("burst.waveform"));
    ASSERT_NE(w, nullptr);
    scan(*w);
    ASSERT_EQ(w->sampleCount(), 390u);
    std::vector<float> expected(390, 0.0f);
    expected[150'000 / 512] = 0.9f;
    expected[(150'000 + 99) / 512] = 0.9f;
    expected[70'000 / 512] = 0.3f;
    expected[131'071 / 512] = 0.7f;
    expected[131'072 / 512] = 0.6f;
    EXPECT_EQ(values(*w), expected);
    EXPECT_EQ(w->sampleRate(), 48000);
}

TEST(Waveform, ReopensACompleteFileWithoutTheSong) {
    TempFolder dir;
    const auto song = patternSong(300'000);
    ASSERT_TRUE(song.write(dir.file("song.wav")));
    const std::string cache = dir.file("song.waveform");
    {
        // The inner scope destroys the first waveform before the file is read and reopened, so the
        // second one can take its values only from disk.
        auto w = Waveform::initWithFileURL(dir.file("song.wav"), cache);
        ASSERT_NE(w, nullptr);
        scan(*w);
    }
    const auto before = fileBytes(cache);
    // With the song gone, a successful open proves that a complete cache file is enough by itself.
    fs::remove(dir.file("song.wav")); // no audio can be read now

    auto again = Waveform::initWithFileURL(dir.file("song.wav"), cache);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isProcessingComplete());
    EXPECT_EQ(again->sampleCount(), 585u);
    // The header stores the number of values, not of frames, so a reopened waveform answers
    // 299,520, the frames its values cover, rather than the song's 300,000.
    EXPECT_EQ(again->totalFrameCount(), 585 * 512);
    EXPECT_EQ(again->sampleRate(), 44100);
    EXPECT_EQ(values(*again), song.peaks());
    // The operation's calls on a complete waveform do nothing to the file.
    again->preProcess();
    // False on the first call, so a scan loop over a complete waveform ends without reading audio.
    EXPECT_FALSE(again->processAudioBlock());
    again->finishProcessing();
    EXPECT_EQ(fileBytes(cache), before);
}

TEST(Waveform, EveryDamagedHeaderIsRejectedAndRebuilt) {
    TempFolder dir;
    const auto song = patternSong(200'000);
    ASSERT_TRUE(song.write(dir.file("song.wav")));
    // 200,000 / 512 rounded down. A valid file for this song has 28 + 1,560 + 1 = 1,589 bytes, the
    // size most of the cases below start from.
    const uint64_t count = 390;
    // Takes the header by value and pads it with the fill byte to the wanted size, so each case
    // can combine any header with any file length.
    auto sized = [](std::vector<unsigned char> head, std::size_t total, unsigned char fill) {
        head.resize(total, fill);
        return head;
    };
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    // Each row breaks one rule. The overflow row is the subtle one: (2^62 + 2) * 4 wraps round to
    // 8 in 64 bits, and 28 + 8 would fit in its 100 bytes. In the last row four fill bytes read as
    // a float of about 8.5e37. Values only grow during a scan, so such leftovers would survive
    // unless the rebuild zeroes them first.
    const std::vector<Case> cases = {
        {"10 zero bytes (shorter than a header)", std::vector<unsigned char>(10, 0)},
        {"28 zero bytes (no magic)", std::vector<unsigned char>(28, 0)},
        {"magic, but shorter than its values", sized(header("fvwc", count, 512, 44100), 28 + 4 * count - 1, 0)},
        {"a count whose byte length overflows", sized(header("fvwc", (uint64_t(1) << 62) + 2, 512, 44100), 100, 0)},
        {"a count past the end of the file", sized(header("fvwc", 1000, 512, 44100), 28 + 4 * count + 1, 0)},
        {"another frames-per-value", sized(header("fvwc", count, 1024, 44100), 28 + 4 * count + 1, 0)},
        {"frames-per-value 0", sized(header("fvwc", count, 0, 44100), 28 + 4 * count + 1, 0)},
        {"a rate of 0", sized(header("fvwc", count, 512, 0), 28 + 4 * count + 1, 0)},
        {"another magic over large stale values", sized(header("fvwC", count, 512, 44100), 5000, 0x7e)},
    };
    for (const auto& c : cases) {
        const std::string cache = dir.file("damaged.waveform");
        writeBytes(cache, c.bytes);
        // Created anew for each case, so the message checked below cannot come from an earlier
        // one.
        LogCapture log;
        auto w = Waveform::initWithFileURL(dir.file("song.wav"), cache);
        ASSERT_NE(w, nullptr) << c.what;
        EXPECT_FALSE(w->isProcessingComplete()) << c.what;
        EXPECT_EQ(w->sampleCount(), count) << c.what;
        const auto during = fileBytes(cache);
        // Guards the range of 28 bytes taken from the vector in the next check.
        ASSERT_GE(during.size(), 28u) << c.what;
        EXPECT_EQ(std::vector<unsigned char>(during.begin(), during.begin() + 28), std::vector<unsigned char>(28, 0))
            << c.what << ": the header is cleared before the rebuild";
        scan(*w);
        // The rebuilt waveform is released before the file is opened again, so the checks below
        // see what is stored in the file.
        w.reset();
        // The song path names no file, so opening succeeds only if the rebuilt cache is accepted
        // as complete.
        auto reopened = Waveform::initWithFileURL(dir.file("missing.wav"), cache);
        ASSERT_NE(reopened, nullptr) << c.what;
        EXPECT_TRUE(reopened->isProcessingComplete()) << c.what;
        EXPECT_EQ(values(*reopened), song.peaks()) << c.what;
        // Only the 10-byte case is too short to hold a header. The file of 28 zero bytes can be
        // read and is rejected for its content instead.
        if (c.bytes.size() < 28) {
            EXPECT_TRUE(log.contains("Could not read waveform header.")) << c.what;
        }
        // Every case uses the same path, so the rebuilt file is removed before the next one.
        fs::remove(cache);
    }
}

TEST(Waveform, AnInterruptedBuildIsNeverTakenForComplete) {
    TempFolder dir;
    const auto song = patternSong(400'000);
    ASSERT_TRUE(song.write(dir.file("song.wav")));
    const std::string cache = dir.file("song.waveform");
    {
        // A full build first, so the file holds correct values and only its header will be at
        // fault.
        auto w = Waveform::initWithFileURL(dir.file("song.wav"), cache);
        ASSERT_NE(w, nullptr);
        scan(*w);
    }
    // A later rebuild (the header is damaged) that stops half way, as a crash would.
    auto bytes = fileBytes(cache);
    // 512 is stored as the bytes 0x00, 0x02 and zeros, so the byte at 13 is the one that really
    // changes; together the two writes make the field 0.
    bytes[12] = 0; // framesPerSample 512 -> 0
    bytes[13] = 0;
    writeBytes(cache, bytes);
    {
        auto w = Waveform::initWithFileURL(dir.file("song.wav"), cache);
        ASSERT_NE(w, nullptr);
        w->preProcess();
        // Two blocks cover 131,072 of the 400,000 frames, so the file now holds some new values
        // and many that are still missing.
        ASSERT_TRUE(w->processAudioBlock());
        ASSERT_TRUE(w->processAudioBlock());
        // dropped without finishProcessing
    }
    const auto left = fileBytes(cache);
    // The header stays zero until the build is finished, and that is what marks the file as
    // incomplete. Writing it earlier would let a half-filled file pass as a finished one.
    EXPECT_EQ(std::vector<unsigned char>(left.begin(), left.begin() + 28), std::vector<unsigned char>(28, 0));
    auto w = Waveform::initWithFileURL(dir.file("song.wav"), cache);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->isProcessingComplete()) << "rebuilt, not trusted";
    scan(*w);
    EXPECT_EQ(values(*w), song.peaks());
}

TEST(Waveform, ASongShorterThanOneWindowHasNoValues) {
    TempFolder dir;
    Song song;
    // One frame fewer than a window needs, so 511 / 512 rounds down to no values.
    song.channels.assign(1, std::vector<float>(511, 0.5f));
    ASSERT_TRUE(song.write(dir.file("short.wav")));
    const std::string cache = dir.file("short.waveform");
    auto w = Waveform::initWithFileURL(dir.file("short.wav"), cache);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->sampleCount(), 0u);
    // The song still has frames to read, so the block count does not follow from the number of
    // values.
    EXPECT_EQ(scan(*w), 1) << "one block of 511 frames is read, no value written";
    const auto bytes = fileBytes(cache);
    ASSERT_EQ(bytes.size(), 29u) << "the header and one pad byte";
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "fvwc");
    auto again = Waveform::initWithFileURL(dir.file("short.wav"), cache);
    ASSERT_NE(again, nullptr);
    // Zero values is a valid complete file: the header alone decides, and the song is not scanned
    // again at each opening.
    EXPECT_TRUE(again->isProcessingComplete());
    EXPECT_EQ(again->sampleCount(), 0u);
    FrameRange r{0, 10};
    // The range starts at 0, which is already past the end of an empty waveform, so no bins come
    // back.
    EXPECT_FALSE(again->overviewBufferWithBinSize(1, &r));
}

TEST(Waveform, WithoutAUsableCacheFileTheValuesAreBuiltInMemory) {
    TempFolder dir;
    const auto song = patternSong(100'000);
    ASSERT_TRUE(song.write(dir.file("song.wav")));
    // The limit column lets one row imitate a full disk; the text in the last column must appear
    // in cacheError().
    struct Case {
        const char* what;
        std::string cache;
        rlim_t fileSizeLimit; // 0: none
        const char* why;
    };
    const Case cases[] = {
        {"no folder", dir.file("no/folder/x.waveform"), 0, "Could not open waveform cache file"},
        {"no room on the disk", dir.file("full.waveform"), 100, "No room for the waveform cache file"},
        {"no cache file", "", 0, "no cache file was given"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // Declared outside the inner scope so that the values can still be checked after the size
        // limit is lifted.
        std::shared_ptr<Waveform> w;
        {
            // Optional because only one row needs a limit, and scoped so that it is lifted again
            // before the next row. The limit applies to the whole process, not just to the cache
            // file.
            std::optional<FileSizeLimit> limit;
            if (c.fileSizeLimit) limit.emplace(c.fileSizeLimit);
            // A usable file for this song needs 28 + 4 * 195 + 1 = 809 bytes, so the 100 allowed
            // in the full-disk row are too few. The song itself is only read and is not affected.
            w = Waveform::initWithFileURL(dir.file("song.wav"), c.cache);
            ASSERT_NE(w, nullptr) << c.what;
            EXPECT_FALSE(w->isCached()) << c.what;
            EXPECT_NE(w->cacheError().find(c.why), std::string::npos) << c.what << ": " << w->cacheError();
            // There is no file descriptor when the values live in memory.
            EXPECT_EQ(w->waveformFile(), -1) << c.what;
            // 100,000 frames are one full block and one of 34,464: the scan runs exactly as it
            // does with a file.
            EXPECT_EQ(scan(*w), 2) << c.what;
        }
        EXPECT_EQ(values(*w), song.peaks()) << c.what;
        EXPECT_FALSE(w->isProcessingComplete()) << c.what;
        // The reason is kept in cacheError() and nothing is logged, which leaves the reporting to
        // the caller.
        EXPECT_TRUE(log.lines().empty()) << c.what << ": the caller says it once";
        if (!c.cache.empty()) {
            // The full-disk row can create its file before running out of room, so the failed
            // attempt has to remove it again.
            EXPECT_FALSE(std::filesystem::exists(c.cache)) << c.what << ": nothing half-made is left";
        }
    }
}

TEST(Waveform, FailuresToOpenTheSongAnswerNothing) {
    TempFolder dir;
    EXPECT_EQ(Waveform::initWithFileURL(dir.file("missing.wav"), dir.file("x.waveform")), nullptr)
        << "a rebuild needs the song";
    // Building in memory needs the audio as well, so an empty cache path does not turn a missing
    // song into an empty waveform.
    EXPECT_EQ(Waveform::initWithFileURL(dir.file("missing.wav"), ""), nullptr);
    std::ofstream(dir.file("junk.wav")) << "junk";
    EXPECT_EQ(Waveform::initWithFileURL(dir.file("junk.wav"), dir.file("y.waveform")), nullptr);
}

TEST(Waveform, OverviewBinsAlignTheRangeAndClampIt) {
    TempFolder dir;
    // An exact multiple of 512, so every frame belongs to a window and there are exactly 1,300
    // values.
    const auto song = patternSong(1300 * 512);
    ASSERT_TRUE(song.write(dir.file("song.wav")));
    auto w = Waveform::initWithFileURL(dir.file("song.wav"), dir.file("song.waveform"));
    ASSERT_NE(w, nullptr);
    scan(*w);
    const auto v = song.peaks();
    ASSERT_EQ(v.size(), 1300u);
    // The end is exclusive, so neighbouring bins share no value.
    auto maxOf = [&](std::size_t from, std::size_t to) { return *std::max_element(v.begin() + long(from), v.begin() + long(to)); };

    // The range counts values, not frames. The start 250 moves down to 200 and the length stays
    // 1,000, so the bins cover 200 up to 1,200.
    FrameRange r{250, 1000};
    auto bins = w->overviewBufferWithBinSize(100, &r);
    ASSERT_TRUE(bins);
    ASSERT_EQ(bins->size(), 10u);
    EXPECT_EQ(r.location, 200) << "aligned down to a multiple of the bin size and written back";
    EXPECT_EQ(r.length, 1000u);
    for (std::size_t k = 0; k < 10; ++k) EXPECT_EQ((*bins)[k], maxOf(200 + 100 * k, 300 + 100 * k)) << k;

    // 1,250 + 100 passes the end at 1,300, which leaves 50. With a bin size of 1 each bin is one
    // value, so the result is a plain copy.
    r = {1250, 100};
    auto copy = w->overviewBufferWithBinSize(1, &r);
    ASSERT_TRUE(copy);
    EXPECT_EQ(r.length, 50u) << "clamped to the values";
    EXPECT_EQ(*copy, std::vector<float>(v.begin() + 1250, v.end()));

    // A range shorter than one bin gives a single bin over just that range. Its start is not
    // aligned: rounding down to a multiple of 64 would have moved it to 0.
    r = {10, 30};
    auto one = w->overviewBufferWithBinSize(64, &r);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, std::vector<float>{maxOf(10, 40)});
    EXPECT_EQ(r.location, 10);

    // 1300 is the first index past the values. The loop variable is a copy that can be modified,
    // because the call takes the range by pointer.
    for (FrameRange outside : {FrameRange{1300, 5}, FrameRange{5000, 1}, FrameRange{-1, 10}}) {
        auto nothing = w->overviewBufferWithBinSize(4, &outside);
        EXPECT_FALSE(nothing) << outside.location;
    }
    try {
        // The range is both input and output, so null is refused by an exception, unlike the
        // ranges outside the values, which answer nothing. The check looks for the condition's
        // text, so rewording the condition breaks this test.
        w->overviewBufferWithBinSize(4, nullptr);
        ADD_FAILURE() << "a null range must fail";
    } catch (const PreconditionFailure& e) {
        EXPECT_NE(std::string(e.what()).find("ioRange != NULL"), std::string::npos) << e.what();
    }

    // Both ends are divided by 512 and rounded down: 1000 gives 1 and 3000 gives 5, so the length
    // is 4. Frames 0 to 511 therefore give length 0, since the end stays below the first border.
    EXPECT_EQ(w->sampleRangeForFrameRange({1000, 2000}), (FrameRange{1, 4}));
    EXPECT_EQ(w->sampleRangeForFrameRange({0, 511}), (FrameRange{0, 0}));
    EXPECT_EQ(w->sampleRangeForFrameRange({512, 512}), (FrameRange{1, 1}));
}

TEST(Waveform, ScanNotificationsArriveOnTheMainQueueInOrder) {
    TempFolder dir;
    const auto song = patternSong(150'000);
    ASSERT_TRUE(song.write(dir.file("song.wav")));
    // Declared before the waveform that receives its address, so it is destroyed after it.
    ManualQueue mainQueue;
    auto w = Waveform::initWithFileURL(dir.file("song.wav"), dir.file("song.waveform"), &mainQueue);
    ASSERT_NE(w, nullptr);
    std::vector<std::string> names;
    std::vector<FrameRange> ranges;
    // The empty name matches every notification of this waveform, so the two lists record the
    // complete sequence in order of arrival.
    auto token = NotificationCenter::defaultCenter().addObserver("", w, [&](const Notification& n) {
        names.push_back(n.name);
        // The begin and finish notifications carry no range, which is why five names but only
        // three ranges are expected.
        if (auto r = n.userInfoValue<FrameRange>("range")) ranges.push_back(*r);
    });
    scan(*w);
    // The scan has ended, yet the observer has not run: the notifications wait in the queue until
    // drain() runs them on this thread.
    EXPECT_TRUE(names.empty()) << "nothing is posted on the scanning thread";
    // One for the beginning, one for each of the three blocks and one for the end.
    EXPECT_EQ(mainQueue.drain(), 5u);
    EXPECT_EQ(names, (std::vector<std::string>{"WaveformDidBeginScanningFileNotification",
                                               "WaveformHasAvailableFramesNotification",
                                               "WaveformHasAvailableFramesNotification",
                                               "WaveformHasAvailableFramesNotification",
                                               "WaveformDidFinishScanningFileNotification"}));
    // Ranges are in frames of the song, not in values. Each starts where the previous one ended,
    // and the last has the remaining 18,928 frames.
    EXPECT_EQ(ranges, (std::vector<FrameRange>{{0, 65536}, {65536, 65536}, {131072, 150'000 - 131072}}));
}

TEST(Waveform, CacheFileLivesInTheUserCachesFolder) {
    TempFolder dir;
    const char* old = std::getenv("XDG_CACHE_HOME");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv. Later
    // the pointer only tells whether the variable was set at all.
    const std::string saved = old ? old : "";
    setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
    auto url = waveformCacheFileURL("0F1E2D3C-AAAA-BBBB-CCCC-001122334455");
    Error error;
    // A name that would lead out of the folder is refused, with the reason in the error.
    auto bad = waveformCacheFileURL("../escape", &error);
    // Restored before any check, because a failed ASSERT returns from the test and would leave
    // later tests with a caches folder that has been deleted. A variable that was not set is
    // removed, not left empty.
    if (old) setenv("XDG_CACHE_HOME", saved.c_str(), 1); else unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, fs::path(dir.path()) / "Orvo" / "Waveforms" / "0F1E2D3C-AAAA-BBBB-CCCC-001122334455.waveform");
    // Asking for the path also creates the folders, so the caller can create the cache file
    // straight away.
    EXPECT_TRUE(fs::is_directory(url->parent_path()));
    EXPECT_FALSE(bad);
    EXPECT_FALSE(error.domain.empty());
}
