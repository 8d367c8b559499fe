// Readers while the processing queue fills the spectrogram: the main thread
// (segment notices, polls) and a drawing thread that follows the finished
// row count alone. Everything announced, and every row below the finished
// count, holds its final values; the matrix a reader holds is never swapped.
// Built and run under ThreadSanitizer (label concurrency).
#include "analysis/Spectrogram.h"
#include "platform/dispatch/DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <stdlib.h>
#include <vector>

using namespace orvo;
using namespace orvo::analysis;

namespace {

constexpr uint64_t kRows = 15'503; // a 3-minute song at 11,025 Hz
constexpr uint64_t kColumns = 430;

float valueAt(uint64_t row, uint64_t column) { return float(row) * 0.5f + float(column); }

struct Reader : SpectrogramDelegate {
    std::vector<uint64_t> segments;
    int wrong = 0;
    void spectrogramAddedImageSegmentAtIndex(Spectrogram& s, uint64_t segment) override {
        segments.push_back(segment);
        auto rows = s.segmentRowsNoCopy(segment);
        const auto range = s.rowRangeOfSegment(segment);
        if (!rows || rows->length() != range.length * kColumns) {
            ++wrong;
            return;
        }
        for (uint64_t r = 0; r < range.length; ++r)
            for (uint64_t c = 0; c < kColumns; c += 43)
                if ((*rows)[r * kColumns + c] != valueAt(range.location + r, c)) ++wrong;
    }
};

} // namespace

// In memory, or with the rows written to the cache file the matrix maps.
void readWhileFilling(const std::optional<std::filesystem::path>& cacheFile) {
    auto spectrogram = Spectrogram::initWithSampleRate(11025, 128, 5, 22, 108);
    if (cacheFile) spectrogram->setCacheFileToFill(*cacheFile);
    auto reader = std::make_shared<Reader>();
    spectrogram->setDelegate(reader);

    std::thread processing([spectrogram] {
        spectrogram->setLength(kRows);
        VELKRealMatrix block(512, kColumns);
        for (uint64_t first = 0; first < kRows; first += 512) {
            const uint64_t rows = std::min<uint64_t>(512, kRows - first);
            VELKRealMatrix part(rows, kColumns);
            for (uint64_t r = 0; r < rows; ++r)
                for (uint64_t c = 0; c < kColumns; ++c) part(r, c) = valueAt(first + r, c);
            spectrogram->insertConstantQBlock(part, first);
        }
    });

    // A second reader (a drawing thread) follows the finished count alone.
    std::atomic<bool> filled{false};
    std::atomic<int> wrongRows{0};
    std::thread drawing([&] {
        uint64_t checked = 0;
        while (checked < kRows) {
            const uint64_t finished = spectrogram->finishedRowCount();
            for (; checked < finished; ++checked) {
                const float* row = spectrogram->rowComponents(checked);
                if (!row || row[0] != valueAt(checked, 0) || row[kColumns - 1] != valueAt(checked, kColumns - 1))
                    ++wrongRows;
            }
            if (filled.load() && spectrogram->finishedRowCount() == checked && checked < kRows) break;
        }
    });

    // Between notices the main thread also looks at whatever is finished.
    std::shared_ptr<const VELKRealMatrix> seenMatrix;
    int wrongPolls = 0;
    uint64_t lastFinished = 0;
    const bool allAnnounced = mainQueue().runUntil(
        [&] {
            if (auto m = spectrogram->matrixRepresentation()) {
                if (!seenMatrix) seenMatrix = m;
                if (seenMatrix != m) ++wrongPolls;
            }
            const uint64_t finished = spectrogram->finishedRowCount();
            if (finished < lastFinished) ++wrongPolls;
            lastFinished = finished;
            if (finished > 0) {
                const float* row = spectrogram->rowComponents(finished - 1);
                if (!row || row[kColumns - 1] != valueAt(finished - 1, kColumns - 1)) ++wrongPolls;
            }
            return reader->segments.size() == 31;
        },
        std::chrono::seconds(60));
    processing.join();
    filled = true;
    drawing.join();
    mainQueue().runUntilIdle();

    EXPECT_TRUE(allAnnounced);
    ASSERT_EQ(reader->segments.size(), 31u);
    for (uint64_t s = 0; s < 31; ++s) EXPECT_EQ(reader->segments[s], s);
    EXPECT_EQ(reader->wrong, 0);
    EXPECT_EQ(wrongPolls, 0);
    EXPECT_EQ(wrongRows.load(), 0);
    EXPECT_TRUE(spectrogram->isComplete());
    EXPECT_EQ(seenMatrix, spectrogram->matrixRepresentation());
    if (cacheFile) // the rows went to the (hidden, not yet stored) file
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cacheFile->parent_path()), {}), 1);
}

TEST(SpectrogramConcurrency, MainThreadReadsWhileTheProcessingQueueFills) { readWhileFilling(std::nullopt); }

TEST(SpectrogramConcurrency, ReadersSeeRowsWrittenToTheCacheFileTheMatrixMaps) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvo-spectrogram-fill-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    readWhileFilling(folder / "song.spectrogram");
    std::filesystem::remove_all(folder);
}
