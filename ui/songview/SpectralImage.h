// SpectralImage: an 8-bit grey bitmap of spectrogram rows (pixel row r =
// matrix row r of the segment, earliest first in memory; pixel column c =
// frequency bin c, lowest first), one texture of the OpenGL renderer.
// SpectrogramImageSegment: the processing-rate samples a segment covers and
// its image.
//
// The bitmap is our own: bytes per row = width (Qt's grey format would pad
// the rows), filled once after creation and then only read. image() and the
// mask are copies that own their pixels, so they may outlive the image.
//
// Uploads (bindTexture) use the current OpenGL context: call them with a
// context current (a GLView while drawing or under a ContextGuard, an
// OffscreenGLContext). Each GL step is checked with checkGLError (logged as
// "OpenGL encountered an error: <code>\n<step>") and the upload carries on;
// the texture name is returned in every case.
//
// Threads: an image is filled by one thread and may then be read from any;
// uploads on the thread whose context is current. Segment accessors are
// atomic (a small mutex).
#pragma once

#include "model/OrvoUserEntry.h"
#include "platform/foundation/Coding.h"
#include "platform/math/RealVector.h"
#include "platform/ui/drawing/Drawing.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvo::songview {

inline constexpr const char* kSpectralImageClassName = "SpectralImage";
inline constexpr const char* kSpectralBitmapClassName = "SpectralBitmap";
inline constexpr const char* kSpectrogramImageSegmentClassName = "SpectrogramImageSegment";

// The grey bitmap: 8 bits, one sample per pixel, not planar, bytes per row =
// pixels wide. Archived as its size and bytes ("pixelsWide", "pixelsHigh",
// "bytes").
class SpectralBitmap final : public Coding {
public:
    SpectralBitmap(int pixelsWide, int pixelsHigh);

    int pixelsWide() const { return pixelsWide_; }
    int pixelsHigh() const { return pixelsHigh_; }
    int bytesPerRow() const { return pixelsWide_; }
    int samplesPerPixel() const { return 1; }
    int bitsPerPixel() const { return 8; }
    bool isPlanar() const { return false; }
    const uint8_t* bitmapData() const { return bytes_.data(); }
    uint8_t* mutableBitmapData() { return bytes_.data(); }

    std::string codingClassName() const override { return kSpectralBitmapClassName; }
    void encodeWithCoder(Coder& coder) const override;
    // Null (with an error on the coder) unless the bytes are exactly
    // pixelsWide × pixelsHigh.
    static std::shared_ptr<SpectralBitmap> decodeFromCoder(Coder& coder);

private:
    int pixelsWide_;
    int pixelsHigh_;
    std::vector<uint8_t> bytes_;
};

class SpectralImage final : public Coding {
public:
    // initWithSize: width = frequency bins, height = rows (each truncated
    // toward zero; negative or not-a-number sizes count as 0). All pixels 0.
    explicit SpectralImage(ui::Size size);
    // The decoded form: takes the bitmap as it is.
    SpectralImage(ui::Size size, std::shared_ptr<SpectralBitmap> bitmap);

    // Writes every pixel, row after row: each value clamped to 0 … 1 and
    // scaled to 0 … 255, rounded to the nearest level (not a number gives 0).
    // The vector must hold exactly width × height values (precondition;
    // nothing is written otherwise).
    void fillImageRows(const VELKRealVector& vector);
    // The same for the first `rows` rows from contiguous values (rows ≤
    // height); the remaining rows are left as they are.
    void fillImageRows(const float* values, uint64_t rows);

    ui::Size size() const { return mSize; }
    const std::shared_ptr<SpectralBitmap>& bitmapImageRep() const { return mBitmapRep; }
    // A grey image holding a copy of the pixels.
    QImage image() const;

    // Uploads the bitmap as a GL_TEXTURE_RECTANGLE texture (GL_RED, linear
    // filters, unpack alignment 1) under `name`, or a new name when 0, and
    // leaves it bound. A bitmap without rows gives a texture without texels.
    unsigned bindTexture(unsigned name) const;

    // A grey mask in the drawing layer's sense (white shows, black hides):
    // sample s decodes to d = scale · (1 − s / 255), and the mask pixel shows
    // 1 − d of the paint, so with scale 1 silent pixels hide and the loudest
    // show. The mask owns its pixels. Null (logged) for an empty bitmap.
    QImage newImageMaskWithScale(double scale) const;
    QImage newImageMask() const { return newImageMaskWithScale(1.0); }

    // "imageRep" (the bitmap object) and "size" (a string "{w, h}").
    std::string codingClassName() const override { return kSpectralImageClassName; }
    void encodeWithCoder(Coder& coder) const override;
    // Null (with an error on the coder) without a bitmap, with a size that is
    // not "{w, h}", or when the bitmap's size is not the truncated size.
    static std::shared_ptr<SpectralImage> decodeFromCoder(Coder& coder);

private:
    ui::Size mSize;
    std::shared_ptr<SpectralBitmap> mBitmapRep;
};

// Uploads any image as an RGBA rectangle texture (converted to RGBA 8888
// first; nearest filters, clamped to the edges) under `name`, or a new name
// when 0, and leaves it bound. A null image gives a bound texture without
// texels.
unsigned bindTexture(const QImage& image, unsigned name);

// {location, length} of processing-rate samples.
using SampleRange = OrvoEntryRange;

class SpectrogramImageSegment final : public Coding {
public:
    // initWithSampleRange:spectralImage:
    SpectrogramImageSegment(SampleRange range, std::shared_ptr<SpectralImage> image);

    SampleRange sampleRange() const;
    void setSampleRange(SampleRange range);
    std::shared_ptr<SpectralImage> spectralImage() const;
    void setSpectralImage(std::shared_ptr<SpectralImage> image);
    // The spectral image's image (null without one).
    QImage image() const;

    // "sampleLocation", "sampleLength" (64-bit number objects) and
    // "spectralImage".
    std::string codingClassName() const override { return kSpectrogramImageSegmentClassName; }
    void encodeWithCoder(Coder& coder) const override;
    // Null (with an error on the coder) without a spectral image.
    static std::shared_ptr<SpectrogramImageSegment> decodeFromCoder(Coder& coder);

private:
    mutable std::mutex mutex_;
    SampleRange mSampleRange;
    std::shared_ptr<SpectralImage> mSpectralImage;
};

// Registers the three archive classes (idempotent; also done when an image
// or a segment is made).
void registerSpectralImageCodingClasses();

} // namespace orvo::songview
