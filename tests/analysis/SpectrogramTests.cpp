// The spectrogram model: sizing once, filling in row order, segment notices
// after the rows are in, and the cache archive (round trip, reuse, damaged
// archives refused so that the spectrogram is computed again).
#include "WaveformTestSupport.h"
#include "analysis/AnalysisCache.h"
#include "analysis/Spectrogram.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Precondition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace orvo;
using namespace orvo::analysis;
using waveformtest::ManualQueue;
using waveformtest::TempFolder;

namespace {

constexpr uint64_t kThreeMinuteRows = 1'984'500 / 128; // 15,503
constexpr uint64_t kColumns = 430;

std::shared_ptr<Spectrogram> songSpectrogram(Executor* queue) {
    return Spectrogram::initWithSampleRate(11025, kSongSpectrogramSkipLength, kSongSpectrogramBinsPerNote,
                                           kSongSpectrogramStartNote, kSongSpectrogramEndNote, queue);
}

float valueAt(uint64_t row, uint64_t column) { return float(row) + float(column) / 1000.0f; }

// Rows first ... first + rows - 1 of the song spectrogram's pattern.
VELKRealMatrix patternBlock(uint64_t first, uint64_t rows, uint64_t columns = kColumns) {
    VELKRealMatrix block(rows, columns);
    for (uint64_t r = 0; r < rows; ++r)
        for (uint64_t c = 0; c < columns; ++c) block(r, c) = valueAt(first + r, c);
    return block;
}

// Fills the spectrogram the way the operation does: block t at row 512 t.
void fill(Spectrogram& s, uint64_t rows) {
    s.setLength(rows);
    for (uint64_t first = 0; first < rows; first += 512)
        s.insertConstantQBlock(patternBlock(first, std::min<uint64_t>(512, rows - first)), first);
}

struct Recorder : SpectrogramDelegate, SpectrogramDisplay {
    std::vector<std::string> calls;
    std::vector<uint64_t> segments;
    std::vector<FrameRange> ranges;
    std::function<void(Spectrogram&, uint64_t)> onSegment;
    void spectrogramAddedImageSegmentAtIndex(Spectrogram& s, uint64_t segment) override {
        calls.push_back("segment");
        segments.push_back(segment);
        if (onSegment) onSegment(s, segment);
    }
    void spectrogramDidFinishProcessing(Spectrogram&) override { calls.push_back("finished"); }
    void spectrogramInvalidateDisplayInSampleRange(Spectrogram&, FrameRange range) override {
        calls.push_back("display");
        ranges.push_back(range);
    }
};

std::string preconditionText(const std::function<void()>& f) {
    try {
        f();
    } catch (const PreconditionFailure& e) {
        return e.what();
    }
    return "no precondition failure";
}

} // namespace

// A 3-minute song at 11,025 Hz: 15,503 rows, segments 0 ... 30, the last of
// 143 rows; each block announces its own segment, only after it is in, with
// the full-length sample range; with or without delegate and display the
// notification goes out.
TEST(SpectrogramSegments, ThreeMinuteSongAnnouncesEachSegmentAfterItsRows) {
    for (const bool withViews : {true, false}) {
        SCOPED_TRACE(withViews ? "delegate and display" : "no delegate, no display");
        ManualQueue main;
        auto s = songSpectrogram(&main);
        auto recorder = std::make_shared<Recorder>();
        if (withViews) {
            s->setDelegate(recorder);
            s->setDisplay(recorder);
        }
        std::vector<FrameRange> posted;
        auto token = NotificationCenter::defaultCenter().addObserver(
            kSpectrogramDidProcessBlockNotification, s,
            [&](const Notification& n) { posted.push_back(*n.userInfoValue<FrameRange>(kSpectrogramSampleRangeKey)); });
        EXPECT_EQ(s->length(), 0u);
        s->setLength(kThreeMinuteRows);
        EXPECT_EQ(s->frequencyBinCount(), kColumns);
        EXPECT_EQ(s->length(), 15'503u);
        EXPECT_EQ(s->segmentCount(), 31u);

        recorder->onSegment = [](Spectrogram& sp, uint64_t segment) {
            // Everything announced is there to read.
            auto rows = sp.segmentRowsNoCopy(segment);
            ASSERT_NE(rows, nullptr);
            const auto range = sp.rowRangeOfSegment(segment);
            ASSERT_EQ(rows->length(), range.length * kColumns);
            EXPECT_EQ((*rows)[0], valueAt(range.location, 0));
            EXPECT_EQ((*rows)[rows->length() - 1], valueAt(range.end() - 1, kColumns - 1));
        };
        for (uint64_t t = 0; t * 512 < kThreeMinuteRows; ++t) {
            const uint64_t rows = std::min<uint64_t>(512, kThreeMinuteRows - t * 512);
            EXPECT_EQ(s->segmentRowsNoCopy(t), nullptr) << "segment " << t << " readable before its rows";
            s->insertConstantQBlock(patternBlock(t * 512, rows), t * 512);
            EXPECT_EQ(posted.size(), t) << "announced before the hop to the main queue";
            EXPECT_EQ(main.drain(), 1u);
            ASSERT_EQ(posted.size(), t + 1);
            EXPECT_EQ(posted.back(), (FrameRange{int64_t(t * 65'536), 65'536}));
        }
        EXPECT_TRUE(s->isComplete());
        EXPECT_EQ(s->rowRangeOfSegment(30).location, 15'360u);
        EXPECT_EQ(s->rowRangeOfSegment(30).length, 143u);
        EXPECT_EQ(s->rowRangeOfSegment(31).length, 0u);
        EXPECT_EQ(s->segmentRowsNoCopy(31), nullptr);
        // The last block ends exactly at the matrix: a further block of 0 rows
        // (a song tail shorter than one hop) changes and announces nothing.
        s->insertConstantQBlock(VELKRealMatrix(0, kColumns), kThreeMinuteRows);
        EXPECT_EQ(main.drain(), 0u);
        EXPECT_EQ(posted.size(), 31u);
        if (withViews) {
            ASSERT_EQ(recorder->segments.size(), 31u);
            for (uint64_t i = 0; i < 31; ++i) {
                EXPECT_EQ(recorder->segments[i], i);
                EXPECT_EQ(recorder->ranges[i], posted[i]);
            }
            EXPECT_EQ(recorder->calls[0], "segment");
            EXPECT_EQ(recorder->calls[1], "display");
        } else {
            EXPECT_TRUE(recorder->calls.empty());
        }
    }
}

TEST(SpectrogramSegments, CompletionNoticePostsThenTellsTheDelegate) {
    ManualQueue main;
    auto s = songSpectrogram(&main);
    auto recorder = std::make_shared<Recorder>();
    s->setDelegate(recorder);
    std::vector<std::string> order;
    auto token = NotificationCenter::defaultCenter().addObserver(
        kSpectrogramDidFinishProcessingNotification, s, [&](const Notification&) {
            order.push_back("notification");
            EXPECT_TRUE(recorder->calls.empty());
        });
    s->notifyDelegateOfCompletion();
    EXPECT_EQ(order, std::vector<std::string>{"notification"});
    EXPECT_EQ(recorder->calls, std::vector<std::string>{"finished"});
}

// The matrix is made once and never replaced; blocks go in row order, each
// row once, inside the matrix and as wide as the bins.
TEST(SpectrogramFilling, RefusesWhatWouldSwapOrOverrunRowsAReaderMayHold) {
    ManualQueue main;
    auto s = songSpectrogram(&main);
    EXPECT_NE(preconditionText([&] { s->insertConstantQBlock(patternBlock(0, 4), 0); }).find("m != nullptr"),
              std::string::npos);
    s->setLength(1024);
    auto matrix = s->matrixRepresentation();
    EXPECT_NE(preconditionText([&] { s->setLength(2048); }).find("_matrixRepresentation == nullptr"),
              std::string::npos);
    EXPECT_NE(preconditionText([&] {
                  s->setMatrixRepresentation(VELKMutableRealMatrix::matrixWithRows(4, kColumns));
              }).find("_matrixRepresentation == nullptr"),
              std::string::npos);
    EXPECT_EQ(s->matrixRepresentation(), matrix);
    EXPECT_EQ(s->length(), 1024u);

    EXPECT_NE(preconditionText([&] { s->insertConstantQBlock(patternBlock(0, 512, 429), 0); })
                  .find("Invalid parameter not satisfying: block.columns() == frequencyBinCount()"),
              std::string::npos);
    EXPECT_NE(preconditionText([&] { s->insertConstantQBlock(patternBlock(512, 512), 512); }).find("index == first"),
              std::string::npos);
    s->insertConstantQBlock(patternBlock(0, 512), 0);
    EXPECT_NE(preconditionText([&] { s->insertConstantQBlock(patternBlock(0, 512), 0); }).find("index == first"),
              std::string::npos);
    EXPECT_NE(preconditionText([&] { s->insertConstantQBlock(patternBlock(512, 513), 512); })
                  .find("block.rows() <= m->rows() - index"),
              std::string::npos);
    EXPECT_EQ(s->finishedRowCount(), 512u);
    EXPECT_EQ(main.drain(), 1u);
    EXPECT_NE(preconditionText([&] { s->notifyDelegateOfSegmentAtIndex(2); }).find("segment < segmentCount()"),
              std::string::npos);
    EXPECT_NE(s->rowComponents(511), nullptr);
    EXPECT_EQ(s->rowComponents(512), nullptr);
    EXPECT_FALSE(s->isComplete());
}

// ---- Archive ----

namespace {

// Writes the keys a test chooses under the class name "Spectrogram".
struct HandMadeArchive final : Coding {
    std::function<void(Coder&)> write;
    std::string codingClassName() const override { return kSpectrogramClassName; }
    void encodeWithCoder(Coder& coder) const override { write(coder); }
};

// A matrix record whose "rows" says otherwise than its values.
struct MatrixWithRowsRecorded final : Coding {
    uint64_t rows, recordedRows;
    MatrixWithRowsRecorded(uint64_t rows, uint64_t recordedRows) : rows(rows), recordedRows(recordedRows) {}
    std::string codingClassName() const override { return math::kRealMatrixClassName; }
    void encodeWithCoder(Coder& coder) const override {
        const std::vector<float> values(rows * kColumns, 0.5f);
        coder.encodeUInt64(recordedRows, math::kRealMatrixRowsKey);
        coder.encodeUInt64(kColumns, math::kRealMatrixColumnsKey);
        coder.encodeBytes(values.data(), sizeof(float) * values.size(), math::kRealVectorComponentsKey);
    }
};

void writeFields(Coder& c, const ConstCodingPtr& matrix, const std::string& leaveOut,
                 uint64_t version = 3, uint64_t skipLength = 128) {
    if (leaveOut != "matrixRepresentation") c.encodeObject(matrix, "matrixRepresentation");
    if (leaveOut != "version") c.encodeUInt64Object(version, "version");
    if (leaveOut != "sampleRate") c.encodeUInt64Object(11025, "sampleRate");
    if (leaveOut != "skipLength") c.encodeUInt64Object(skipLength, "skipLength");
    if (leaveOut != "binsPerNote") c.encodeUInt64Object(5, "binsPerNote");
    if (leaveOut != "startNote") c.encodeUInt64Object(22, "startNote");
    if (leaveOut != "endNote") c.encodeUInt64Object(108, "endNote");
}

void writeFile(const std::string& path, const ConstCodingPtr& root) {
    auto bytes = KeyedArchiver::archivedDataWithRootObject(root);
    ASSERT_TRUE(bytes);
    waveformtest::writeBytes(path, *bytes);
}

} // namespace

TEST(SpectrogramArchive, RoundTripThroughTheCacheFileGivesTheSameCompleteSpectrogram) {
    TempFolder dir;
    ManualQueue main;
    auto s = songSpectrogram(&main);
    fill(*s, 2000);
    main.drain();
    const std::string path = dir.file("song.spectrogram");
    Error error;
    ASSERT_TRUE(writeSpectrogramCacheFile(s, path, &error)) << error.description();

    auto back = readSpectrogramCacheFile(path, &error);
    ASSERT_NE(back, nullptr) << error.description();
    EXPECT_EQ(back->sampleRate(), 11025u);
    EXPECT_EQ(back->skipLength(), 128u);
    EXPECT_EQ(back->binsPerNote(), 5u);
    EXPECT_EQ(back->startNote(), 22);
    EXPECT_EQ(back->endNote(), 108);
    EXPECT_EQ(back->length(), 2000u);
    EXPECT_TRUE(back->isComplete());
    EXPECT_EQ(*back->matrixRepresentation(), *s->matrixRepresentation());
    EXPECT_EQ(back->delegate(), nullptr);
    EXPECT_EQ(back->display(), nullptr);
    // Complete from the cache: every segment readable at once, none announced.
    ASSERT_NE(back->segmentRowsNoCopy(3), nullptr);
    EXPECT_EQ((*back->segmentRowsNoCopy(3))[0], valueAt(1536, 0));
    EXPECT_EQ(mainQueue().pendingCount(), 0u);
}

TEST(SpectrogramArchive, TheCacheFileIsTheKeyedArchiveWithItsBlockAligned) {
    // The writer splices the matrix into an archive made without it, the
    // reader takes it out again: the file must decode as the archive of the
    // spectrogram with the general reader too, its block on a 16-byte
    // boundary (so that it can be mapped as the matrix), whatever the size
    // of the offsets and lengths. Archives as the keyed archiver writes them
    // (the caches written before, block anywhere) still read back whole.
    TempFolder dir;
    ManualQueue main;
    for (uint64_t rows : {1u, 40u, 2000u}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        auto s = songSpectrogram(&main);
        fill(*s, rows);
        main.drain();
        const std::string path = dir.file("song.spectrogram");
        Error error;
        ASSERT_TRUE(writeSpectrogramCacheFile(s, path, &error)) << error.description();
        const auto bytes = waveformtest::fileBytes(path);
        const auto* block = reinterpret_cast<const unsigned char*>(s->matrixRepresentation()->components());
        const std::size_t blockLength = rows * kColumns * sizeof(float);
        const auto at = std::search(bytes.begin(), bytes.end(), block, block + blockLength);
        ASSERT_NE(at, bytes.end());
        EXPECT_EQ((at - bytes.begin()) % 16, 0);
        auto general = std::dynamic_pointer_cast<Spectrogram>(readKeyedArchiveCacheFile(path, kSpectrogramClassName, &error));
        ASSERT_NE(general, nullptr) << error.description();
        EXPECT_EQ(*general->matrixRepresentation(), *s->matrixRepresentation());
        auto back = readSpectrogramCacheFile(path, &error);
        ASSERT_NE(back, nullptr) << error.description();
        EXPECT_TRUE(back->isComplete());
        EXPECT_EQ(*back->matrixRepresentation(), *s->matrixRepresentation());

        const auto archived = KeyedArchiver::archivedDataWithRootObject(s);
        ASSERT_TRUE(archived);
        waveformtest::writeBytes(path, *archived);
        back = readSpectrogramCacheFile(path, &error);
        ASSERT_NE(back, nullptr) << error.description();
        EXPECT_EQ(*back->matrixRepresentation(), *s->matrixRepresentation());
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file left";
}

// A cache read from its file maps it: views of its rows outlive the
// spectrogram and keep the map.
TEST(SpectrogramArchive, RowsReadFromTheCacheOutliveTheSpectrogram) {
    TempFolder dir;
    ManualQueue main;
    auto s = songSpectrogram(&main);
    fill(*s, 1100);
    main.drain();
    ASSERT_TRUE(writeSpectrogramCacheFile(s, dir.file("song.spectrogram")));
    auto back = readSpectrogramCacheFile(dir.file("song.spectrogram"));
    ASSERT_NE(back, nullptr);
    auto segment = back->segmentRowsNoCopy(2);
    auto matrix = back->matrixRepresentation();
    back.reset();
    std::filesystem::remove(dir.file("song.spectrogram"));
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(segment->length(), (1100 - 1024) * kColumns);
    EXPECT_EQ((*segment)[kColumns + 3], valueAt(1025, 3));
    EXPECT_EQ((*matrix)(1099, kColumns - 1), valueAt(1099, kColumns - 1));
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

// Rows made for a cache file go to it as they are inserted: readers see them
// as usual; the file is hidden until it is stored, then it is byte for byte
// the file the writer makes of the same spectrogram held in memory, and it
// reads back.
TEST(SpectrogramCacheFill, RowsGoToTheCacheFileWhichIsStoredWhenComplete) {
    TempFolder dir;
    ManualQueue main;
    const std::string path = dir.file("song.spectrogram");
    auto s = songSpectrogram(&main);
    s->setCacheFileToFill(path);
    s->setLength(1300);
    s->insertConstantQBlock(patternBlock(0, 512), 0);
    main.drain();
    ASSERT_EQ(folderEntries(dir.path()).size(), 1u);
    EXPECT_EQ(folderEntries(dir.path())[0].rfind(".song.spectrogram.", 0), 0u) << "a hidden sibling while filling";
    EXPECT_EQ(s->rowComponents(511)[7], valueAt(511, 7));
    EXPECT_EQ(s->rowComponents(512), nullptr);
    Error error;
    EXPECT_FALSE(writeSpectrogramCacheFile(s, path, &error)) << "not before it is complete";
    s->insertConstantQBlock(patternBlock(512, 512), 512);
    s->insertConstantQBlock(patternBlock(1024, 276), 1024);
    main.drain();
    EXPECT_EQ((*s->segmentRowsNoCopy(2))[kColumns * 275 + 429], valueAt(1299, 429));

    ASSERT_TRUE(writeSpectrogramCacheFile(s, path, &error)) << error.description();
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"song.spectrogram"});
    auto inMemory = songSpectrogram(&main);
    fill(*inMemory, 1300);
    main.drain();
    ASSERT_TRUE(writeSpectrogramCacheFile(inMemory, dir.file("memory.spectrogram")));
    EXPECT_EQ(waveformtest::fileBytes(path), waveformtest::fileBytes(dir.file("memory.spectrogram")));
    auto back = readSpectrogramCacheFile(path, &error);
    ASSERT_NE(back, nullptr) << error.description();
    EXPECT_EQ(*back->matrixRepresentation(), *inMemory->matrixRepresentation());
    // Stored once; the spectrogram going away leaves the file.
    s.reset();
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(SpectrogramCacheFill, AFileNeverStoredGoesWithTheSpectrogram) {
    TempFolder dir;
    ManualQueue main;
    auto s = songSpectrogram(&main);
    s->setCacheFileToFill(dir.file("song.spectrogram"));
    s->setLength(2000);
    s->insertConstantQBlock(patternBlock(0, 512), 0);
    main.drain();
    EXPECT_EQ(folderEntries(dir.path()).size(), 1u);
    s.reset(); // cancelled mid-way
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

// No file to fill (a folder that is not there, space that cannot be
// reserved under a file-size limit): the rows are held in memory, the values
// and notices are the same, nothing is left in the folder, and the process
// lives (writes past the limit would raise SIGXFSZ).
TEST(SpectrogramCacheFill, WithoutSpaceForTheFileTheRowsAreKeptInMemory) {
    TempFolder dir;
    struct Case {
        std::string name;
        std::string path;
        rlim_t sizeLimit;
    };
    const std::vector<Case> cases = {
        {"no folder", dir.file("absent/song.spectrogram"), RLIM_INFINITY},
        {"file-size limit", dir.file("song.spectrogram"), 64 * 1024},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        limited.rlim_cur = std::min(test.sizeLimit, before.rlim_max);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        ManualQueue main;
        auto s = songSpectrogram(&main);
        s->setCacheFileToFill(test.path);
        fill(*s, 1300);
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(main.drain(), 3u);
        EXPECT_TRUE(s->isComplete());
        EXPECT_EQ(s->rowComponents(1299)[429], valueAt(1299, 429));
        EXPECT_TRUE(folderEntries(dir.path()).empty());
        EXPECT_EQ(s->storeFilledCacheFile(test.path, nullptr), std::nullopt);
    }
}

TEST(SpectrogramArchive, AnIncompleteSpectrogramIsNeitherStoredNorEverReadAsComplete) {
    TempFolder dir;
    ManualQueue main;
    auto s = songSpectrogram(&main);
    s->setLength(2000);
    s->insertConstantQBlock(patternBlock(0, 512), 0);
    Error error;
    EXPECT_FALSE(writeSpectrogramCacheFile(s, dir.file("a.spectrogram"), &error));
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.spectrogram")));
    // Archived by other means, it has no version and decodes as nothing.
    writeFile(dir.file("b.spectrogram"), s);
    EXPECT_EQ(readSpectrogramCacheFile(dir.file("b.spectrogram"), &error), nullptr);
}

// Each damaged cache decodes as nothing (the caller then computes the
// spectrogram again), never as a complete spectrogram with zero fields;
// writing the recomputed one replaces the damaged file.
TEST(SpectrogramArchive, DamagedCachesAreRefusedAndReplacedByTheRecomputedSpectrogram) {
    TempFolder dir;
    auto good = VELKMutableRealMatrix::matrixWithRows(3, kColumns);
    auto narrow = VELKMutableRealMatrix::matrixWithRows(3, 429);
    struct Case {
        std::string name;
        std::function<void(Coder&)> write;
    };
    const std::vector<Case> cases = {
        {"version 2", [&](Coder& c) { writeFields(c, good, "", 2); }},
        {"no version", [&](Coder& c) { writeFields(c, good, "version"); }},
        {"no sampleRate", [&](Coder& c) { writeFields(c, good, "sampleRate"); }},
        {"no skipLength", [&](Coder& c) { writeFields(c, good, "skipLength"); }},
        {"no binsPerNote", [&](Coder& c) { writeFields(c, good, "binsPerNote"); }},
        {"no startNote", [&](Coder& c) { writeFields(c, good, "startNote"); }},
        {"no endNote", [&](Coder& c) { writeFields(c, good, "endNote"); }},
        {"no matrix", [&](Coder& c) { writeFields(c, good, "matrixRepresentation"); }},
        {"skipLength 0", [&](Coder& c) { writeFields(c, good, "", 3, 0); }},
        {"skipLength too wide", [&](Coder& c) { writeFields(c, good, "", 3, uint64_t(1) << 32); }},
        {"429-wide matrix", [&](Coder& c) { writeFields(c, narrow, ""); }},
        {"4 rows recorded over 3 rows of values",
         [&](Coder& c) { writeFields(c, std::make_shared<MatrixWithRowsRecorded>(3, 4), ""); }},
        {"3 rows recorded over 4 rows of values",
         [&](Coder& c) { writeFields(c, std::make_shared<MatrixWithRowsRecorded>(4, 3), ""); }},
        {"skipLength as a string",
         [&](Coder& c) {
             writeFields(c, good, "skipLength");
             c.encodeString("128", "skipLength");
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string path = dir.file("song.spectrogram");
        auto archive = std::make_shared<HandMadeArchive>();
        archive->write = test.write;
        writeFile(path, archive);
        Error error;
        EXPECT_EQ(readSpectrogramCacheFile(path, &error), nullptr);
        EXPECT_FALSE(error.localizedDescription.empty());
    }
    // A complete archive written by hand the same way does decode.
    {
        auto archive = std::make_shared<HandMadeArchive>();
        archive->write = [&](Coder& c) { writeFields(c, good, ""); };
        writeFile(dir.file("fine.spectrogram"), archive);
        auto back = readSpectrogramCacheFile(dir.file("fine.spectrogram"));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->length(), 3u);
    }
    // So does one with another data value beside the matrix's.
    {
        auto archive = std::make_shared<HandMadeArchive>();
        archive->write = [&](Coder& c) {
            writeFields(c, std::make_shared<MatrixWithRowsRecorded>(3, 3), "");
            c.encodeData({1, 2, 3}, "comment");
        };
        writeFile(dir.file("more.spectrogram"), archive);
        auto back = readSpectrogramCacheFile(dir.file("more.spectrogram"));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->length(), 3u);
        EXPECT_EQ(back->rowComponents(2)[kColumns - 1], 0.5f);
    }
    // Bytes that are not an archive, a cut archive, another class, no file.
    const std::string path = dir.file("song.spectrogram");
    ManualQueue main;
    auto complete = songSpectrogram(&main);
    fill(*complete, 700);
    ASSERT_TRUE(writeSpectrogramCacheFile(complete, path));
    auto bytes = waveformtest::fileBytes(path);
    waveformtest::writeBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    EXPECT_EQ(readSpectrogramCacheFile(path), nullptr);
    waveformtest::writeBytes(path, std::vector<unsigned char>(1000, 0x5a));
    EXPECT_EQ(readSpectrogramCacheFile(path), nullptr);
    writeFile(path, good);
    EXPECT_EQ(readSpectrogramCacheFile(path), nullptr);
    Error missing;
    EXPECT_EQ(readSpectrogramCacheFile(dir.file("absent.spectrogram"), &missing), nullptr);
    EXPECT_EQ(missing.code, ENOENT);

    // Recomputed and stored again: the next opening reads it.
    ASSERT_TRUE(writeSpectrogramCacheFile(complete, path));
    auto back = readSpectrogramCacheFile(path);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back->matrixRepresentation(), *complete->matrixRepresentation());
}

TEST(SpectrogramArchive, CacheFileNamedAfterTheSong) {
    TempFolder dir;
    const char* before = std::getenv("XDG_CACHE_HOME");
    const std::string saved = before ? before : "";
    ::setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
    auto path = spectrogramCacheFileURL("0A1B2C3D-0000-4000-8000-000000000001");
    Error error;
    EXPECT_FALSE(spectrogramCacheFileURL("../x", &error));
    if (before) ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, std::filesystem::path(dir.path()) / "Orvo" / "Spectrograms" /
                         "0A1B2C3D-0000-4000-8000-000000000001.spectrogram");
}
