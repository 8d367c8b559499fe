// Spectral images and the cutting of the spectrogram into image segments.
#include "SongViewFakes.h"

#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"
#include "ui/songview/SpectralImage.h"
#include "ui/songview/SpectrogramGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace orvo;
using namespace orvo::songview;
using namespace orvo::songview::test;

namespace {

// Follows spectrogram levels from the matrix to eight-bit grey pixels. The segment tests cut a
// filled spectrogram into stretches of 512 rows and compare sample ranges and pixels with the rows
// they came from. The image tests fill a SpectralImage directly, which pins down clamping,
// rounding, row order, the length check and the masks. The last two tests pass a segment, then a
// forged image, through the keyed archiver. Bytes are read through pixels(), and the index r *
// kBins + col holds because the bitmap has no padding.
constexpr uint64_t kBins = 430;

// A distinct level for each row and column, so misplaced rows show.
float rampValue(uint64_t row, uint64_t column) { return float((row * 7 + column) % 256) / 255.0f; }

// Returns a copy, so bytes taken before a later fill can still be compared after it.
std::vector<uint8_t> pixels(const SpectralImage& image) {
    const auto& bitmap = *image.bitmapImageRep();
    const uint8_t* data = bitmap.bitmapData();
    return std::vector<uint8_t>(data, data + size_t(bitmap.bytesPerRow()) * size_t(bitmap.pixelsHigh()));
}

} // namespace

TEST(SpectrogramSegments, CountsWholeSegmentsAndCutsTheTrailingOne) {
    struct Case {
        uint64_t rows;
        uint32_t index;
        bool exists;
        uint64_t segmentRows;
    };
    // 1024 rows are two whole segments, yet index 2 still exists with no rows; 1100 leave 76 for
    // index 2. One index further there is no segment.
    const Case cases[] = {
        {1024, 0, true, 512}, {1024, 1, true, 512}, {1024, 2, true, 0}, {1024, 3, false, 0},
        {1100, 2, true, 76},  {1100, 3, false, 0},  {100, 0, true, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows, index " << c.index);
        auto spectrogram = filledSpectrogram(c.rows, rampValue);
        EXPECT_EQ(imageSegmentCount(*spectrogram), c.rows / 512);
        auto segment = imageSegmentAtIndex(*spectrogram, c.index);
        ASSERT_EQ(segment != nullptr, c.exists);
        if (!segment) continue;
        const auto image = segment->spectralImage();
        EXPECT_EQ(image->size(), (ui::Size{double(kBins), double(c.segmentRows)}));
        EXPECT_EQ(image->bitmapImageRep()->pixelsHigh(), int(c.segmentRows));
        // A row stands for 128 samples. Index 2 of 1100 rows starts at 2 × 512 × 128 = 131,072 and
        // is 76 × 128 = 9,728 long.
        EXPECT_EQ(segment->sampleRange(), (SampleRange{c.index * 512ull * 128, c.segmentRows * 128}));
        // The segment's pixel rows are the matrix's rows.
        const auto got = pixels(*image);
        // Steps of 25 rows and 43 columns sample the picture; for 76 rows they end on row 75, the
        // last one. An empty segment skips the loop.
        for (uint64_t r = 0; r < c.segmentRows; r += 25)
            for (uint64_t col = 0; col < kBins; col += 43)
                ASSERT_EQ(got[r * kBins + col], uint8_t(std::lround(rampValue(c.index * 512 + r, col) * 255)));
    }
}

TEST(SpectrogramSegments, LocationsBeyondThirtyTwoBits) {
    auto spectrogram = songSpectrogram();
    const auto segment = constructImageSegmentAtIndex(*spectrogram, 70'000);
    EXPECT_EQ(segment->sampleRange().location, 70'000ull * 512 * 128); // 4,587,520,000
    EXPECT_EQ(segment->sampleRange().length, 0u);
}

TEST(SpectrogramSegments, RowsStillBeingComputedStayZero) {
    auto spectrogram = songSpectrogram();
    // The length runs ahead of the data: segment 0 is already 512 rows tall while the block below
    // fills just 300 of them.
    spectrogram->setLength(512);
    auto block = VELKMutableRealMatrix::matrixWithRows(300, kBins);
    for (uint64_t r = 0; r < 300; ++r)
        for (uint64_t c = 0; c < kBins; ++c) (*block)(r, c) = 1.0f;
    spectrogram->insertConstantQBlock(*block, 0);

    const auto segment = imageSegmentAtIndex(*spectrogram, 0);
    ASSERT_TRUE(segment);
    const auto got = pixels(*segment->spectralImage());
    ASSERT_EQ(got.size(), 512 * kBins);
    EXPECT_EQ(got[0], 255);
    EXPECT_EQ(got[300 * kBins - 1], 255);
    EXPECT_EQ(got[300 * kBins], 0);
    EXPECT_EQ(got.back(), 0);
}

TEST(SpectralImage, FillsRowsWithClampedRoundedLevels) {
    struct Case {
        float value;
        uint8_t level;
    };
    // Levels are clamped to 0 … 1 and rounded to the nearest byte: 0.5 × 255 = 127.5 gives 128,
    // 0.25 × 255 = 63.75 gives 64. NaN compares false with everything, so a clamp has to be
    // written with it in mind to give 0.
    const Case cases[] = {{0, 0},       {1, 255},    {1.5f, 255},  {1e30f, 255},        {-0.2f, 0},
                          {0.5f, 128},  {0.25f, 64}, {std::nanf(""), 0}, {-INFINITY, 0}};
    for (const auto& c : cases) {
        SpectralImage image(ui::Size{double(kBins), 2});
        auto values = VELKRealVector::realVectorWithLength(2 * kBins);
        for (size_t i = 0; i < values->length(); ++i) values->mutableComponents()[i] = c.value;
        image.fillImageRows(*values);
        const auto got = pixels(image);
        EXPECT_EQ(got.front(), c.level) << c.value;
        EXPECT_EQ(got.back(), c.level) << c.value;
    }
}

TEST(SpectralImage, FirstValuesLandInPixelRowZero) {
    SpectralImage image(ui::Size{double(kBins), 3});
    EXPECT_EQ(image.bitmapImageRep()->bytesPerRow(), int(kBins)); // no padding
    auto values = VELKRealVector::realVectorWithLength(3 * kBins);
    for (size_t i = 0; i < values->length(); ++i) values->mutableComponents()[i] = float(i % 256) / 255.0f;
    image.fillImageRows(*values);
    const auto got = pixels(image);
    for (size_t i = 0; i < 3 * kBins; ++i) ASSERT_EQ(got[i], uint8_t(i % 256)) << i;
    // image() copies row by row: row 1 starts with value 430.
    const QImage grey = image.image();
    ASSERT_EQ(grey.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(grey.constScanLine(0)[0], 0);
    // A QImage that allocates its own lines aligns them to four bytes, 432 for a width of 430, so
    // one block copy would put row 1 two bytes off. 430 % 256 is 174.
    EXPECT_EQ(grey.constScanLine(1)[0], uint8_t(kBins % 256));
    EXPECT_EQ(grey.constScanLine(2)[kBins - 1], uint8_t((3 * kBins - 1) % 256));
}

TEST(SpectralImage, AVectorOfTheWrongLengthWritesNothing) {
    SpectralImage image(ui::Size{double(kBins), 512});
    auto full = VELKRealVector::realVectorWithLength(kBins * 512);
    for (size_t i = 0; i < full->length(); ++i) full->mutableComponents()[i] = 0.5f;
    image.fillImageRows(*full); // 220,160 values
    const auto before = pixels(image);

    // One value short is enough to be refused. A partial write would show, as zeros would replace
    // the level 128 left by the first fill.
    auto shorter = VELKRealVector::realVectorWithLength(kBins * 512 - 1); // 220,159 zeros
    LogCapture capture;
    EXPECT_THROW(image.fillImageRows(*shorter), PreconditionFailure);
    EXPECT_TRUE(capture.contains("Invalid parameter not satisfying"));
    EXPECT_EQ(pixels(image), before);
}

TEST(SpectralImage, MaskOwnsItsPixelsAndDecodesByScale) {
    // Declared outside the block to outlive the image. A QImage can also wrap a buffer it does not
    // own, and such a mask would read freed memory below.
    QImage mask;
    {
        SpectralImage image(ui::Size{2, 1});
        auto values = VELKRealVector::realVectorWithComponents(std::vector<float>{0.0f, 1.0f});
        image.fillImageRows(*values);
        // The scale is what silence decodes to: 0.5 is stored as 255 − 127.5, rounded to 128.
        // Without a scale, silence decodes to 1 and is stored as 0.
        mask = image.newImageMaskWithScale(0.5);
        const QImage full = image.newImageMask();
        EXPECT_EQ(full.constScanLine(0)[0], 0);   // silent decodes to 1: hidden
        EXPECT_EQ(full.constScanLine(0)[1], 255); // loudest decodes to 0: shown
    }
    // The image is gone; the mask still reads its own pixels.
    ASSERT_EQ(mask.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(mask.constScanLine(0)[0], 128); // silent decodes to 0.5
    EXPECT_EQ(mask.constScanLine(0)[1], 255); // loudest decodes to 0

    LogCapture capture;
    EXPECT_TRUE(SpectralImage(ui::Size{430, 0}).newImageMask().isNull());
    EXPECT_TRUE(capture.contains("Could not create image mask"));
}

TEST(SpectralImage, ASegmentArchivedAndReadBackKeepsRangeSizeAndPixels) {
    auto spectrogram = filledSpectrogram(1100, rampValue);
    // The short segment of 76 rows, so a decoder that took 512 rows for granted would fail on size
    // and pixels.
    const auto segment = imageSegmentAtIndex(*spectrogram, 2);
    Error error;
    const auto data = KeyedArchiver::archivedDataWithRootObject(segment, &error);
    ASSERT_TRUE(data) << error.localizedDescription;
    const auto decoded = std::dynamic_pointer_cast<SpectrogramImageSegment>(
        KeyedUnarchiver::unarchivedObjectOfClasses(*data, {kSpectrogramImageSegmentClassName}, &error));
    ASSERT_TRUE(decoded) << error.localizedDescription;
    EXPECT_EQ(decoded->sampleRange(), segment->sampleRange());
    EXPECT_EQ(decoded->spectralImage()->size(), segment->spectralImage()->size());
    EXPECT_EQ(pixels(*decoded->spectralImage()), pixels(*segment->spectralImage()));
}

TEST(SpectralImage, ADamagedArchiveDecodesAsNothing) {
    // A bitmap whose bytes are not its size.
    class LyingBitmap final : public Coding {
    public:
        // Carries the real bitmap's class name, so the archive names the real class with these
        // contents.
        std::string codingClassName() const override { return kSpectralBitmapClassName; }
        void encodeWithCoder(Coder& coder) const override {
            coder.encodeInt64(430, "pixelsWide");
            coder.encodeInt64(512, "pixelsHigh");
            // 100 bytes where 430 × 512 = 220,160 are announced.
            coder.encodeData(std::vector<uint8_t>(100), "bytes");
        }
    };
    class Image final : public Coding {
    public:
        std::string codingClassName() const override { return kSpectralImageClassName; }
        void encodeWithCoder(Coder& coder) const override {
            coder.encodeObject(std::make_shared<LyingBitmap>(), "imageRep");
            coder.encodeString("{430, 512}", "size");
        }
    };
    // An unknown class name could also end in null; with the classes registered, the damage is
    // what decides.
    registerSpectralImageCodingClasses();
    const auto data = KeyedArchiver::archivedDataWithRootObject(std::make_shared<Image>());
    ASSERT_TRUE(data);
    Error error;
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses(*data, {kSpectralImageClassName}, &error), nullptr);
}
