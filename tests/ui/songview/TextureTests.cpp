// Texture uploads of spectral and ordinary images, read back with
// glGetTexImage. Runs under Xvfb with Mesa's software renderer.
#include "platform/foundation/Log.h"
#include "platform/ui/gl/GLView.h"
#include "ui/songview/SpectralImage.h"

#include <QGuiApplication>
#include <QOpenGLFunctions_3_2_Core>
#include <QOpenGLVersionFunctionsFactory>

#include <gtest/gtest.h>

#include <vector>

#ifndef GL_TEXTURE_RECTANGLE
// Fallback for GL headers that lack the enum; 0x84F5 is the value OpenGL assigns to it.
#define GL_TEXTURE_RECTANGLE 0x84F5
#endif

using namespace orvo;
using namespace orvo::songview;

namespace {

// Gives each test its own context, so texture names, bindings and pending errors can't leak from
// one test to the next. The context owns the function table behind core_, so core_ must not be
// deleted or used after context_ is gone.
class Texture : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = std::make_unique<ui::OffscreenGLContext>(QSize(8, 8));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use core_
        // without checking it.
        ASSERT_TRUE(context_->isValid()) << "no 3.2 core context under Xvfb";
        core_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_2_Core>(context_->context());
        ASSERT_TRUE(core_);
    }

    // The texels of the rectangle texture bound now, as `format` bytes.
    std::vector<uint8_t> texels(GLenum format, int channels) {
        // The size comes from GL, not from the caller, so an upload with wrong dimensions shows up
        // as a wrong byte count.
        GLint width = 0, height = 0;
        core_->glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_WIDTH, &width);
        core_->glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_HEIGHT, &height);
        std::vector<uint8_t> out(size_t(width) * size_t(height) * size_t(channels));
        // The default pack alignment of 4 would pad each 430-byte row to 432. Three rows would
        // then take 1294 bytes and overrun the 1290 allocated here.
        core_->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (!out.empty()) core_->glGetTexImage(GL_TEXTURE_RECTANGLE, 0, format, GL_UNSIGNED_BYTE, out.data());
        // GL keeps an error until it is read, so this also catches one left behind by the calls
        // before the readback.
        EXPECT_EQ(core_->glGetError(), GLenum(GL_NO_ERROR));
        return out;
    }

    GLint boundTexture() {
        GLint name = 0;
        core_->glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &name);
        return name;
    }

    std::unique_ptr<ui::OffscreenGLContext> context_;
    QOpenGLFunctions_3_2_Core* core_ = nullptr;
};

} // namespace

TEST_F(Texture, ASpectralImageUploadsAndReadsBackEqual) {
    SpectralImage image(ui::Size{430, 3}); // rows of 430 bytes: no 4-byte alignment
    auto values = VELKRealVector::realVectorWithLength(430 * 3);
    // The ramp wraps at 256 while a row holds 430 values, so the rows start at 0, 174 and 92.
    // Swapped or shifted rows therefore can't compare equal.
    for (size_t i = 0; i < values->length(); ++i) values->mutableComponents()[i] = float(i % 256) / 255.0f;
    image.fillImageRows(*values);

    LogCapture capture;
    const unsigned name = image.bindTexture(0);
    EXPECT_NE(name, 0u);
    EXPECT_EQ(boundTexture(), GLint(name));
    const auto& bitmap = *image.bitmapImageRep();
    // The expected bytes come from the image's own bitmap, so this checks the upload and not the
    // conversion from float to byte.
    const std::vector<uint8_t> expected(bitmap.bitmapData(), bitmap.bitmapData() + 430 * 3);
    EXPECT_EQ(texels(GL_RED, 1), expected);
    GLint filter = 0;
    core_->glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(filter, GL_LINEAR);
    EXPECT_FALSE(capture.contains("OpenGL encountered an error"));

    // A non-zero name is reused and returned unchanged.
    SpectralImage other(ui::Size{430, 1});
    EXPECT_EQ(other.bindTexture(name), name);
    // 430 bytes instead of 1290 show that the one-row image replaced the three-row storage under
    // the same name.
    EXPECT_EQ(texels(GL_RED, 1).size(), 430u);
    core_->glDeleteTextures(1, &name);
}

TEST_F(Texture, AnImageWithoutRowsGivesAValidNameAndNoError) {
    SpectralImage empty(ui::Size{430, 0});
    LogCapture capture;
    const unsigned name = empty.bindTexture(0);
    EXPECT_NE(name, 0u);
    // A name from glGenTextures counts as a texture only once it has been bound, so this proves
    // the empty image was bound too.
    EXPECT_TRUE(core_->glIsTexture(name));
    EXPECT_TRUE(texels(GL_RED, 1).empty());
    EXPECT_FALSE(capture.contains("OpenGL encountered an error"));
    core_->glDeleteTextures(1, &name);
}

TEST_F(Texture, AnRGBImageUploadsRGBATexels) {
    // A row has 9 bytes of pixels, but QImage aligns scanlines to 4 bytes and stores 12. An upload
    // that ignored the padding would garble the second row.
    QImage rgb(3, 2, QImage::Format_RGB888);
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::white, Qt::black, QColor(10, 20, 30)};
    for (int i = 0; i < 6; ++i) rgb.setPixelColor(i % 3, i / 3, colours[i]);
    LogCapture capture;
    const unsigned name = bindTexture(rgb, 0);
    EXPECT_NE(name, 0u);
    const auto got = texels(GL_RGBA, 4);
    ASSERT_EQ(got.size(), 3u * 2 * 4);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(got[i * 4 + 0], colours[i].red()) << i;
        EXPECT_EQ(got[i * 4 + 1], colours[i].green()) << i;
        EXPECT_EQ(got[i * 4 + 2], colours[i].blue()) << i;
        // The source has no alpha channel, so the texels must come back opaque.
        EXPECT_EQ(got[i * 4 + 3], 255) << i;
    }
    GLint wrap = 0;
    core_->glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
    EXPECT_FALSE(capture.contains("OpenGL encountered an error"));

    // A null image: a bound name, no texels.
    EXPECT_EQ(bindTexture(QImage(), name), name);
    core_->glDeleteTextures(1, &name);
}

TEST_F(Texture, AnErrorIsLoggedAndTheUploadCarriesOn) {
    SpectralImage image(ui::Size{4, 1});
    core_->glEnable(0x7FFF); // leaves GL_INVALID_ENUM pending
    LogCapture capture;
    const unsigned name = image.bindTexture(0);
    // 1280 is GL_INVALID_ENUM in decimal. The message names glGenTextures, though glEnable raised
    // the error, because the check after a call reports whatever is pending.
    EXPECT_TRUE(capture.contains("OpenGL encountered an error: 1280\nCould not call glGenTextures"));
    EXPECT_NE(name, 0u);
    EXPECT_EQ(texels(GL_RED, 1).size(), 4u); // uploaded all the same
    core_->glDeleteTextures(1, &name);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The default format has to be in place before the application object exists, because some
    // platforms need that for core profile contexts.
    QSurfaceFormat::setDefaultFormat(ui::glViewSurfaceFormat());
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
