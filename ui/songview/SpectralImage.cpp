/*
 * Turns spectrogram magnitudes into 8-bit grey pixels and passes them on as QImage copies, masks,
 * OpenGL textures or archive objects. Data goes from fillImageRows into a bitmap held by shared
 * pointer, and image(), newImageMaskWithScale and bindTexture read that same buffer. Both uploads
 * bind first, then set unpacking and filters, then send pixels, because the later GL calls act on
 * the bound texture and the current unpack state. A segment adds a sample range and a mutex around
 * its two fields. Decoding checks sizes before an object is built, so a decoded image meets the
 * size rule the other methods rely on.
 */
#include "ui/songview/SpectralImage.h"

#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"
#include "platform/ui/gl/GLView.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#ifndef GL_TEXTURE_RECTANGLE
// For GL headers that lack the name. Both uploads use this target, whose texels are addressed in
// pixels rather than 0 … 1.
#define GL_TEXTURE_RECTANGLE 0x84F5
#endif

namespace orvo::songview {

namespace {

Error invalidArchive(const std::string& why) {
    return Error(kKeyedArchiveErrorDomain, kCoderInvalidValueError, why);
}

// A size component as a pixel count: truncated toward zero; negative, not a
// number or beyond int counts as 0.
int pixelCount(double value) {
    // !(value > 0) also catches not-a-number, which value <= 0 would let through. The upper bound
    // is tested before the cast because converting a double beyond int's range is undefined.
    if (!(value > 0) || value >= double(std::numeric_limits<int>::max())) return 0;
    return int(value);
}

// 0 … 1 to 0 … 255, nearest level; not a number gives 0.
inline uint8_t level(float value) {
    // A comparison with not-a-number is false, so it takes the 0 branch before std::min sees it.
    // Adding 0.5 before the truncating cast rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, and 1
    // gives 255.5, cut to 255.
    const float clamped = std::min(value > 0.0f ? value : 0.0f, 1.0f);
    return uint8_t(clamped * 255.0f + 0.5f);
}

// The current context's functions, or null (logged) without one.
QOpenGLFunctions* currentGL() {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context) {
        ORVO_LOG_ERROR("A texture upload needs a current OpenGL context.");
        return nullptr;
    }
    // The functions object belongs to the context, so callers must not delete it or keep it past
    // the context's life.
    return context->functions();
}

// Steps 1–2 of both uploads: a name (new when 0) bound to the rectangle target.
unsigned generateAndBind(QOpenGLFunctions* gl, unsigned name) {
    // A nonzero name is reused, so a later glTexImage2D replaces that texture's contents. A new
    // name exists only in the return value, which the caller has to keep.
    if (name == 0) {
        gl->glGenTextures(1, &name);
        ui::checkGLError("Could not call glGenTextures");
    }
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, name);
    ui::checkGLError("Could not call glBindTexture");
    return name;
}

// The row length counts pixels, not bytes. Alignment 1 is needed because bitmap rows are packed:
// with GL's default of 4, a grey row 5 pixels wide would be read as if it took 8 bytes, and the
// following rows would be skewed. Both values are context state and stay set afterwards, so each
// upload sets them anew.
void setUnpacking(QOpenGLFunctions* gl, int rowLength) {
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    ui::checkGLError("Could not call glPixelStorei( GL_UNPACK_ROW_LENGTH )");
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    ui::checkGLError("Could not call glPixelStorei( GL_UNPACK_ALIGNMENT )");
}

// Acts on whichever texture is bound to the target, so generateAndBind has to come first.
void setFilters(QOpenGLFunctions* gl, GLint filter) {
    gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, filter);
    ui::checkGLError("Could not call glTexParameteri(GL_TEXTURE_MIN_FILTER)");
    gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, filter);
    ui::checkGLError("Could not call glTexParameteri(GL_TEXTURE_MAG_FILTER)");
}

// Seventeen significant digits bring a finite double back exactly, so the decoded size truncates
// to the same pixel counts. Each number takes at most 24 characters, which fits the buffer.
std::string sizeString(ui::Size size) {
    char text[96];
    std::snprintf(text, sizeof text, "{%.17g, %.17g}", size.width, size.height);
    return text;
}

// All three conversions must succeed, the last being the character right after the height: "{5, 3"
// yields two and is refused. Text after the closing brace is not looked at.
std::optional<ui::Size> parseSize(const std::string& text) {
    double width = 0, height = 0;
    char close = 0;
    if (std::sscanf(text.c_str(), "{%lf, %lf%c", &width, &height, &close) != 3 || close != '}') return std::nullopt;
    return ui::Size{width, height};
}

} // namespace

// ---- SpectralBitmap ----

SpectralBitmap::SpectralBitmap(int pixelsWide, int pixelsHigh)
    : pixelsWide_(std::max(pixelsWide, 0)), pixelsHigh_(std::max(pixelsHigh, 0)),
      bytes_(size_t(pixelsWide_) * size_t(pixelsHigh_), 0) {}

void SpectralBitmap::encodeWithCoder(Coder& coder) const {
    coder.encodeInt64(pixelsWide_, "pixelsWide");
    coder.encodeInt64(pixelsHigh_, "pixelsHigh");
    coder.encodeBytes(bytes_.data(), bytes_.size(), "bytes");
}

std::shared_ptr<SpectralBitmap> SpectralBitmap::decodeFromCoder(Coder& coder) {
    const int64_t wide = coder.decodeInt64("pixelsWide");
    const int64_t high = coder.decodeInt64("pixelsHigh");
    auto bytes = coder.decodeData("bytes");
    constexpr int64_t kMax = std::numeric_limits<int>::max();
    // The range tests come before the product: two factors below 2^31 cannot overflow 64 bits, and
    // the later casts to int are exact. As the product must equal the decoded byte count, the new
    // bitmap is no larger than data already in memory.
    if (wide < 0 || high < 0 || wide > kMax || high > kMax || !bytes ||
        uint64_t(bytes->size()) != uint64_t(wide) * uint64_t(high)) {
        coder.failWithError(invalidArchive("SpectralBitmap: the bytes are not pixelsWide x pixelsHigh."));
        return nullptr;
    }
    auto bitmap = std::make_shared<SpectralBitmap>(int(wide), int(high));
    std::copy(bytes->begin(), bytes->end(), bitmap->bytes_.begin());
    return bitmap;
}

// ---- SpectralImage ----

SpectralImage::SpectralImage(ui::Size size)
    : mSize(size), mBitmapRep(std::make_shared<SpectralBitmap>(pixelCount(size.width), pixelCount(size.height))) {
    registerSpectralImageCodingClasses();
}

// Shares the bitmap with the caller instead of copying it. The size is not compared with the
// bitmap here; decodeFromCoder does that before it calls this.
SpectralImage::SpectralImage(ui::Size size, std::shared_ptr<SpectralBitmap> bitmap)
    : mSize(size), mBitmapRep(std::move(bitmap)) {
    ORVO_PRECONDITION(mBitmapRep != nullptr);
    registerSpectralImageCodingClasses();
}

void SpectralImage::fillImageRows(const VELKRealVector& inVector) {
    // Both checks are needed for fractional sizes. A size of 2.5 x 4 has the product 10 and so
    // accepts ten values here, but its bitmap is 2 x 4 = 8 pixels, which the next check catches.
    ORVO_PRECONDITION(double(inVector.length()) == (mSize.width * mSize.height));
    ORVO_PRECONDITION(inVector.length() == size_t(mBitmapRep->pixelsWide()) * size_t(mBitmapRep->pixelsHigh()));
    fillImageRows(inVector.components(), uint64_t(mBitmapRep->pixelsHigh()));
}

void SpectralImage::fillImageRows(const float* values, uint64_t rows) {
    // Keeps the writes inside the bitmap. The caller must supply rows x width readable floats;
    // with rows 0 the pointer is not read.
    ORVO_PRECONDITION(rows <= uint64_t(mBitmapRep->pixelsHigh()));
    const size_t count = size_t(rows) * size_t(mBitmapRep->bytesPerRow());
    uint8_t* out = mBitmapRep->mutableBitmapData();
    size_t i = 0;
#ifdef __SSE2__
    // Sixteen values at a time. max(v, 0) answers 0 for not-a-number (the
    // second operand), as the scalar form below does.
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
    // Does for four floats what level() does for one, with an unaligned load as values may start
    // anywhere. The two must round alike, or a pixel's level would depend on whether it fell in a
    // block of sixteen or in the remainder.
    auto levels = [&](const float* v) {
        const __m128 c = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(v), zero), one);
        return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, scale), half));
    };
    for (; i + 16 <= count; i += 16) {
        // The levels are already 0 … 255, so the saturating packs from 32 to 16 to 8 bits change
        // no value, and they keep the pixels in order.
        const __m128i low = _mm_packs_epi32(levels(values + i), levels(values + i + 4));
        const __m128i high = _mm_packs_epi32(levels(values + i + 8), levels(values + i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    }
#endif
    // Takes the remainder, or everything without SSE2: of 20 values, the last four come here.
    for (; i < count; ++i) out[i] = level(values[i]);
}

QImage SpectralImage::image() const {
    const int wide = mBitmapRep->pixelsWide(), high = mBitmapRep->pixelsHigh();
    if (wide == 0 || high == 0) return QImage();
    // QImage aligns scan lines to 4 bytes, so a width of 5 takes 8 bytes per line and the rows
    // have to be copied one at a time.
    QImage result(wide, high, QImage::Format_Grayscale8);
    for (int row = 0; row < high; ++row)
        std::copy_n(mBitmapRep->bitmapData() + size_t(row) * size_t(wide), wide, result.scanLine(row));
    return result;
}

unsigned SpectralImage::bindTexture(unsigned name) const {
    QOpenGLFunctions* gl = currentGL();
    if (!gl) return name;
    name = generateAndBind(gl, name);
    const SpectralBitmap& bitmap = *mBitmapRep;
    const int samplesPerPixel = bitmap.samplesPerPixel();
    if (samplesPerPixel <= 0) return name;
    setUnpacking(gl, bitmap.bytesPerRow() / samplesPerPixel);
    setFilters(gl, GL_LINEAR);
    // The upload below reads one byte per pixel as red, so any other layout would be misread.
    ORVO_PRECONDITION(!bitmap.isPlanar() && (samplesPerPixel == 1));
    gl->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RED, bitmap.pixelsWide(), bitmap.pixelsHigh(), 0, GL_RED,
                     GL_UNSIGNED_BYTE, bitmap.bitmapData());
    ui::checkGLError("Could not call glTexImage2D");
    return name;
}

QImage SpectralImage::newImageMaskWithScale(double scale) const {
    const int wide = pixelCount(mSize.width), high = pixelCount(mSize.height);
    // The loops below step through the bitmap with a width and height taken from mSize, so a
    // mismatch would read the wrong pixels or run past the buffer.
    if (wide == 0 || high == 0 || wide != mBitmapRep->pixelsWide() || high != mBitmapRep->pixelsHigh()) {
        ORVO_LOG_ERROR("Could not create image mask");
        return QImage();
    }
    // Sample s decodes to d = scale · (1 − s / 255); the mask shows 1 − d.
    uint8_t shown[256];
    // One table entry per possible sample spares the arithmetic per pixel. Scale 1 maps each
    // sample to itself; with scale 2, samples up to 127 clamp to 0 and sample 204 gives 1 − 2 ·
    // 0.2 = 0.6, shown as 153.
    for (int s = 0; s < 256; ++s) {
        const double decoded = scale * (1.0 - s / 255.0);
        shown[s] = uint8_t(std::lround(std::clamp(1.0 - decoded, 0.0, 1.0) * 255.0));
    }
    QImage mask(wide, high, QImage::Format_Grayscale8);
    for (int row = 0; row < high; ++row) {
        const uint8_t* in = mBitmapRep->bitmapData() + size_t(row) * size_t(wide);
        uint8_t* out = mask.scanLine(row);
        for (int x = 0; x < wide; ++x) out[x] = shown[in[x]];
    }
    return mask;
}

void SpectralImage::encodeWithCoder(Coder& coder) const {
    coder.encodeObject(mBitmapRep, "imageRep");
    coder.encodeString(sizeString(mSize), "size");
}

std::shared_ptr<SpectralImage> SpectralImage::decodeFromCoder(Coder& coder) {
    auto bitmap = std::dynamic_pointer_cast<SpectralBitmap>(coder.decodeObject("imageRep", {kSpectralBitmapClassName}));
    const auto text = coder.decodeString("size");
    const auto size = text ? parseSize(*text) : std::nullopt;
    // The null tests come first, as the later operands dereference both. A size of {3.7, 2} needs
    // a bitmap of 3 x 2.
    if (!bitmap || !size || pixelCount(size->width) != bitmap->pixelsWide() ||
        pixelCount(size->height) != bitmap->pixelsHigh()) {
        coder.failWithError(invalidArchive("SpectralImage: missing bitmap or a size that does not match it."));
        return nullptr;
    }
    return std::make_shared<SpectralImage>(*size, std::move(bitmap));
}

// ---- Ordinary images ----

unsigned bindTexture(const QImage& image, unsigned name) {
    QOpenGLFunctions* gl = currentGL();
    if (!gl) return name;
    const QImage rgba = image.isNull() ? QImage() : image.convertToFormat(QImage::Format_RGBA8888);
    name = generateAndBind(gl, name);
    // Tested after binding, so a null image still leaves a usable name bound.
    if (rgba.isNull()) return name;
    // RGBA8888 takes 4 bytes per pixel, so this turns the line's bytes into the pixel count GL
    // expects. Its bytes lie in R, G, B, A order on any machine, matching GL_RGBA with unsigned
    // bytes.
    setUnpacking(gl, int(rgba.bytesPerLine() / 4));
    setFilters(gl, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    ui::checkGLError("Could not call glTexParameteri(GL_TEXTURE_WRAP_S)");
    gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    ui::checkGLError("Could not call glTexParameteri(GL_TEXTURE_WRAP_T)");
    gl->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, rgba.width(), rgba.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     rgba.constBits());
    ui::checkGLError("Could not call glTexImage2D");
    return name;
}

// ---- SpectrogramImageSegment ----

SpectrogramImageSegment::SpectrogramImageSegment(SampleRange range, std::shared_ptr<SpectralImage> image)
    : mSampleRange(range), mSpectralImage(std::move(image)) {
    registerSpectralImageCodingClasses();
}

// Returns a copy made under the lock, so location and length come from the same call to
// setSampleRange.
SampleRange SpectrogramImageSegment::sampleRange() const {
    std::lock_guard lock(mutex_);
    return mSampleRange;
}

void SpectrogramImageSegment::setSampleRange(SampleRange range) {
    std::lock_guard lock(mutex_);
    mSampleRange = range;
}

std::shared_ptr<SpectralImage> SpectrogramImageSegment::spectralImage() const {
    std::lock_guard lock(mutex_);
    return mSpectralImage;
}

void SpectrogramImageSegment::setSpectralImage(std::shared_ptr<SpectralImage> image) {
    std::lock_guard lock(mutex_);
    mSpectralImage = std::move(image);
}

QImage SpectrogramImageSegment::image() const {
    // One local copy serves both the null test and the use, and keeps the image alive if another
    // thread replaces it meanwhile. The pixels are copied outside the lock.
    auto spectral = spectralImage();
    return spectral ? spectral->image() : QImage();
}

void SpectrogramImageSegment::encodeWithCoder(Coder& coder) const {
    // The accessors take the lock themselves; holding mutex_ here would deadlock, as std::mutex is
    // not recursive.
    const SampleRange range = sampleRange();
    coder.encodeUInt64Object(range.location, "sampleLocation");
    coder.encodeUInt64Object(range.length, "sampleLength");
    coder.encodeObject(spectralImage(), "spectralImage");
}

std::shared_ptr<SpectrogramImageSegment> SpectrogramImageSegment::decodeFromCoder(Coder& coder) {
    // Braced initializers are evaluated left to right, so the location is decoded before the
    // length.
    const SampleRange range{coder.decodeUInt64("sampleLocation"), coder.decodeUInt64("sampleLength")};
    auto image = std::dynamic_pointer_cast<SpectralImage>(coder.decodeObject("spectralImage", {kSpectralImageClassName}));
    if (!image) {
        coder.failWithError(invalidArchive("SpectrogramImageSegment: no spectral image."));
        return nullptr;
    }
    return std::make_shared<SpectrogramImageSegment>(range, std::move(image));
}

void registerSpectralImageCodingClasses() {
    static std::once_flag once;
    // call_once lets the constructors call this from several threads; a later caller waits until
    // the first registration is complete. Each name must match what the class returns from
    // codingClassName().
    std::call_once(once, [] {
        registerCodingClass(kSpectralBitmapClassName, [](Coder& c) { return SpectralBitmap::decodeFromCoder(c); });
        registerCodingClass(kSpectralImageClassName, [](Coder& c) { return SpectralImage::decodeFromCoder(c); });
        registerCodingClass(kSpectrogramImageSegmentClassName,
                            [](Coder& c) { return SpectrogramImageSegment::decodeFromCoder(c); });
    });
}

namespace {
// Registers during static initialization, so an archive can be decoded before any image or segment
// has been constructed. The comma expression just supplies a value for the constant.
const bool registered = (registerSpectralImageCodingClasses(), true);
}

} // namespace orvo::songview
