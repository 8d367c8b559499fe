// The spectrogram view in a real OpenGL 3.2 core context (Mesa's llvmpipe
// under Xvfb): the shader programs' slot tables, the flat elements' buffers,
// the renderer's quad table and textures, and read-backs of the view.
#include "tests/ui/songview/SpectrogramViewFakes.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/gl/GLView.h"
#include "ui/songview/CoreGL.h"
#include "ui/songview/SpectrogramRenderer.h"
#include "ui/songview/SpectrogramView.h"

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace orvo;
using namespace orvo::songview;
using namespace orvo::songview::test;

namespace {

// Draws with real OpenGL and checks buffers, textures and pixels. Tests on InContext make an
// offscreen context current and drive programs, vertex buffers and the renderer directly; these
// objects are locals, so they release their GL names while that context still exists. The
// SpectrogramView drawing tests show a window through ShownView, bind a ViewDocument to its view
// and grab the frame. loudSpectrogram() puts one loud note at a known place, so pixel positions
// can be worked out by hand. main() chooses the surface format and makes GL errors throw before a
// test runs.
class InContext : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = std::make_unique<ui::OffscreenGLContext>(QSize(64, 32));
        // A failed assertion in SetUp skips the test body, but TearDown still runs, hence its null
        // check.
        ASSERT_TRUE(context_->isValid()) << "no 3.2 core context under Xvfb";
        gl_ = currentCoreGL();
        ASSERT_TRUE(gl_);
    }
    void TearDown() override {
        // Makes the context current again before the fixture destroys it, in case a test left
        // another one current.
        if (context_ && context_->isValid()) context_->makeCurrent();
    }

    std::unique_ptr<ui::OffscreenGLContext> context_;
    QOpenGLFunctions_3_2_Core* gl_ = nullptr;
};

struct ProgramCase {
    const VELKGLSLProgram* program;
    std::vector<const char*> attributes;
    std::vector<const char*> uniforms;
};

void expectSlotsAreTheLinkedLocations(QOpenGLFunctions_3_2_Core* gl, const ProgramCase& c) {
    const VELKGLSLProgram& p = *c.program;
    ASSERT_TRUE(p.isUsable());
    // The counts are asserted first because asking for a slot past the end throws.
    ASSERT_EQ(p.attributeCount(), c.attributes.size());
    ASSERT_EQ(p.uniformCount(), c.uniforms.size());
    for (unsigned i = 0; i < c.attributes.size(); ++i) {
        // GL answers −1 for a name it does not know. Two −1 would pass the equality below, so the
        // sign is checked too.
        EXPECT_GE(p.attributeAtIndex(i), 0) << c.attributes[i];
        EXPECT_EQ(p.attributeAtIndex(i), gl->glGetAttribLocation(p.program(), c.attributes[i])) << c.attributes[i];
    }
    for (unsigned i = 0; i < c.uniforms.size(); ++i) {
        EXPECT_GE(p.uniformAtIndex(i), 0) << c.uniforms[i];
        EXPECT_EQ(p.uniformAtIndex(i), gl->glGetUniformLocation(p.program(), c.uniforms[i])) << c.uniforms[i];
    }
    EXPECT_EQ(gl->glGetFragDataLocation(p.program(), "fragColor"), 0);
}

// A song view document: 10 minutes at 44.1 kHz, 120 bpm in 4/4, zoom 1
// (128 song frames, 32 spectrogram samples a point).
struct ViewDocument {
    // Declared before the viewport that is built from it, so it is destroyed after it.
    SongViewFixture doc;
    std::shared_ptr<GeometryViewport> viewport;

    explicit ViewDocument(std::shared_ptr<analysis::Spectrogram> spectrogram) {
        doc.spectrogram = std::move(spectrogram);
        doc.info->frames = 10 * 60 * 44100;
        // 1,200 beats of 22,050 frames fill the 26,460,000 frames exactly. Length, beats and zoom
        // are set before the view bounds are recalculated.
        doc.addBeats(1200, 22050);
        viewport = std::make_shared<GeometryViewport>(doc);
        viewport->geometry.setZoomLevel(1);
        viewport->geometry.recalculateViewBounds();
    }
};

// Note 30's row (points 64 … 72) loud in rows 20 … 29 of the matrix: song
// frames 10,240 … 15,360, points 80 … 120, drawn 32 points (4096 frames)
// early at 48 … 88.
constexpr uint64_t kLoudNote = 30;
std::shared_ptr<analysis::Spectrogram> loudSpectrogram(uint64_t rows = 512) {
    return filledSpectrogram(rows, [](uint64_t r, uint64_t c) {
        // Columns count from the start note, five to a note. Rows from 30 on are silent, so a
        // larger row count adds segments without moving the loud patch.
        const uint64_t first = (kLoudNote - analysis::kSongSpectrogramStartNote) * 5;
        return (r >= 20 && r < 30 && c >= first && c < first + 5) ? 1.0f : 0.0f;
    });
}

QColor pixel(const QImage& image, int x, int yFromBottom) {
    return image.pixelColor(x, image.height() - 1 - yFromBottom);
}

const QColor kSpectrogramColour(0x8C, 0x9C, 0xAC);
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kBottomLine(0xCB, 0xCB, 0xCB);

// A shown top-level window with the view inside, grabbed after it drew.
struct ShownView {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Owned by the window as its Qt child, not by this struct. Once a test gives the view another
    // parent, it no longer dies with the window.
    VELKSpectrogramView* view = new VELKSpectrogramView(window.get());

    ShownView() {
        window->resize(200, 100);
        view->setGeometry(0, 0, 200, 100);
        window->show();
        // Showing a widget queues its events; handling them here gets the view set up before a
        // test binds or grabs.
        QApplication::processEvents();
    }
    QImage grab() { return view->grabFramebuffer(); }
};

void bind(VELKSpectrogramView& view, ViewDocument& document, double intensity = 1.0) {
    view.setMusicViewportManager(document.viewport);
    view.setSpectrogram(document.doc.spectrogram);
    view.setIntensity(intensity);
}

} // namespace

// ---- Programs ----

TEST_F(InContext, EveryProgramsSlotsAreItsLinkedLocations) {
    VELKOctaveGridGLSLProgram grid;
    VELKSpectrogramGLSLProgram spectrogram;
    VELKGradientGLSLProgram gradient;
    // The name order is the slot order and differs between programs: tex is uniform 0 of the
    // spectrogram program but uniform 1 of the other two.
    const ProgramCase cases[] = {
        {&spectrogram, {"position", "texCoord"}, {"tex", "posMatrix", "intensity", "color"}},
        {&gradient, {"position", "color", "texCoord"}, {"posMatrix", "tex"}},
        {&grid, {"position", "texCoord"}, {"posMatrix", "tex"}},
    };
    for (const auto& c : cases) expectSlotsAreTheLinkedLocations(gl_, c);

    // The gradient program has uniforms 0 and 1, so 2 is the first slot past the end. The setters
    // refuse such slots too, and also the location −1 that GL returns for an unknown name.
    EXPECT_THROW(gradient.uniformAtIndex(2), PreconditionFailure);
    EXPECT_THROW(spectrogram.attributeAtIndex(2), PreconditionFailure);
    EXPECT_THROW(gradient.setUniform(-1, 0), PreconditionFailure);
    EXPECT_THROW(gradient.setAttribute(0, 3), PreconditionFailure);
    EXPECT_THROW(grid.setAttribute(-1, 0), PreconditionFailure);
}

TEST_F(InContext, ABrokenOrMissingShaderLeavesTheRendererDrawingNothing) {
    namespace fs = std::filesystem;
    // The cases fail at four different stages: compiling, on an undefined name; reading, as the
    // file is gone; linking, where a vec3 gridCoord meets a vec2 input; and slot lookup, where tex
    // is declared but unused, so the driver drops it.
    const struct {
        const char* file;     // replaced (or removed when text is null)
        const char* text;
        const char* logged;
    } cases[] = {
        {"spectrogram.fsh",
         "#version 150 core\n// Grüße, 音\nout vec4 fragColor;\nvoid main() { fragColor = undefinedName; }\n",
         "undefinedName"},
        {"gradient.vsh", nullptr, "The shader resource \"gradient.vsh\" is missing"},
        {"octavegrid.vsh",
         "#version 150 core\nin vec2 position;\nin vec2 texCoord;\nuniform mat4 posMatrix;\nout vec3 gridCoord;\n"
         "void main() { gridCoord = vec3(texCoord, 0.0); gl_Position = vec4(position, 0.0, 1.0) * posMatrix; }\n",
         "The program \"octavegrid\" does not link"},
        {"octavegrid.fsh",
         "#version 150 core\nuniform sampler2DRect tex;\nin vec2 gridCoord;\nout vec4 fragColor;\n"
         "void main() { fragColor = vec4(gridCoord, 0.0, 1.0); }\n",
         "The program \"octavegrid\" has no uniform \"tex\""},
    };
    for (const auto& c : cases) {
        const fs::path root = fs::temp_directory_path() / ("orvo-shaders-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        // Everything is copied and one shader then spoiled, so that shader is what makes the
        // renderer unusable.
        fs::copy(Resources::root() / "shaders", root / "shaders", fs::copy_options::recursive);
        fs::copy(Resources::root() / "images", root / "images", fs::copy_options::recursive);
        if (c.text)
            std::ofstream(root / "shaders" / c.file, std::ios::trunc) << c.text;
        else
            fs::remove(root / "shaders" / c.file);
        // Set after the copies, which read from the real root, and undone at the end of the pass,
        // so the next case copies from the real root again.
        ScopedResourceRoot scoped(root);
        LogCapture capture;
        {
            // The inner block destroys the renderer before the last log check, so GL errors during
            // its release would be seen as well.
            VELKSpectrogramRenderer renderer;
            renderer.prepare();
            EXPECT_FALSE(renderer.isUsable()) << c.file;
            EXPECT_TRUE(capture.contains(c.logged)) << c.file;
            renderer.resize({{0, 0}, {64, 32}}, 1, 1);
            // Size and width are set as for a normal frame; a usable renderer would draw at least
            // the bottom line across these 64 pixels.
            renderer.setOverallSongWidth(64);
            gl_->glClearColor(1, 1, 1, 1);
            gl_->glClear(GL_COLOR_BUFFER_BIT);
            renderer.render();
            // Not even the bottom line: nothing but the background.
            EXPECT_EQ(pixel(context_->readPixels(), 10, 0), kWhite) << c.file;
        }
        EXPECT_FALSE(capture.contains("OpenGL encountered an error")) << c.file;
        fs::remove_all(root);
    }

    // A shader is handed over as its whole UTF-8 text: non-ASCII comments compile.
    const fs::path utf8 = fs::temp_directory_path() / ("orvo-utf8-" + std::to_string(::getpid()) + ".vsh");
    std::ofstream(utf8) << "#version 150 core\n// Grüße, 音\nin vec2 position;\nvoid main() { gl_Position = "
                           "vec4(position, 0.0, 1.0); }\n";
    Error error("", 0, "");
    // The text has four bytes more than characters: ü and ß take two, 音 takes three. A length
    // counted in characters would cut off the closing brace.
    const unsigned shader = VELKGLSLProgram::compileShaderResourceAtPath(utf8, GL_VERTEX_SHADER, &error);
    EXPECT_NE(shader, 0u) << error.localizedDescription;
    gl_->glDeleteShader(shader);
    fs::remove(utf8);
}

// ---- Flat elements in GL buffers ----

TEST_F(InContext, ElementsWriteTheirBuffersAndRecordTheLayout) {
    OrvoSpectrogramVertexBuffer manager;
    VELKGradientGLSLProgram gradient;
    manager.prepareBackground(gradient.attributeAtIndex(0), gradient.attributeAtIndex(1), gradient.attributeAtIndex(2));
    manager.setBackingHeight(300);
    std::vector<float> xs(20);
    for (size_t i = 0; i < xs.size(); ++i) xs[i] = float(100 + i);
    auto& lines = manager.majorLines();
    lines.setValues(xs.data(), 20);
    // Ten lines reuse the buffers made for twenty: 60 indices count as filled, while the index
    // buffer keeps its 120.
    lines.setValues(xs.data(), 10);
    EXPECT_EQ(lines.indexCountPopulated(), 60u);

    // The index buffer binding belongs to the vertex array, so binding the array selects this
    // element's indices for the reads below.
    gl_->glBindVertexArray(lines.vao());
    std::vector<uint16_t> indices(120);
    gl_->glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, 240, indices.data());
    EXPECT_EQ(indices[114], 76);
    EXPECT_EQ(indices[119], 79);
    GLint stride = 0, normalised = 0, buffer = 0;
    gl_->glGetVertexAttribiv(GLuint(gradient.attributeAtIndex(1)), GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
    gl_->glGetVertexAttribiv(GLuint(gradient.attributeAtIndex(1)), GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &normalised);
    gl_->glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &buffer);
    // Two coordinates, the packed colour and the texture coordinate, four bytes apiece.
    // Normalising turns the colour's bytes 0 … 255 into 0 … 1 for the shader.
    EXPECT_EQ(stride, 16);
    EXPECT_EQ(normalised, GL_TRUE);
    EXPECT_EQ(GLuint(buffer), lines.ibo());
    gl_->glBindVertexArray(0);

    // Unlike the index buffer, GL_ARRAY_BUFFER is not part of the vertex array and has to be bound
    // by hand.
    gl_->glBindBuffer(GL_ARRAY_BUFFER, lines.vbo());
    SpectrogramVertex first[4];
    gl_->glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof first, first);
    EXPECT_EQ(first[0].x, 100);
    EXPECT_EQ(first[1].x, 101);
    EXPECT_EQ(first[3].y, 300);
    EXPECT_EQ(first[0].color, 0x0F000000u);
    EXPECT_EQ(gl_->glGetError(), GLenum(GL_NO_ERROR));
}

// ---- Renderer ----

TEST_F(InContext, ASegmentDeliveredAgainReplacesItsQuadAndTextureInPlace) {
    const auto spectrogram = loudSpectrogram(4 * 512);
    VELKSpectrogramRenderer renderer;
    renderer.prepare();
    ASSERT_TRUE(renderer.isUsable());
    for (uint64_t i = 0; i < 4; ++i) renderer.spectrogramAddedImageSegmentAtIndex(*spectrogram, i);
    renderer.spectrogramAddedImageSegmentAtIndex(*spectrogram, 4); // the empty trailing segment adds nothing
    ASSERT_EQ(renderer.meshTextures().size(), 4u);
    const uint32_t old = renderer.meshTextures()[3];
    const std::vector<uint8_t> before = renderer.meshBuffer();

    renderer.spectrogramAddedImageSegmentAtIndex(*spectrogram, 3);
    EXPECT_EQ(renderer.meshTextures().size(), 4u);
    // A quad is four vertices of six floats, 96 bytes, so segment 3 starts at 3 × 96.
    EXPECT_EQ(renderer.meshOffsets()[3], 288u);
    EXPECT_EQ(renderer.meshBufferSize(), 4 * 96u);
    EXPECT_EQ(renderer.meshBuffer(), before);
    // GL may hand out a freed name again, so a different name depends on creating the new texture
    // before deleting the old one.
    EXPECT_NE(renderer.meshTextures()[3], old);
    EXPECT_FALSE(gl_->glIsTexture(old));
    EXPECT_TRUE(gl_->glIsTexture(renderer.meshTextures()[3]));
    EXPECT_EQ(renderer.textureUploadCount(), 5u);

    // Frames upload nothing.
    renderer.resize({{0, 0}, {64, 32}}, 1.0 / 32, 1);
    renderer.render();
    renderer.render();
    EXPECT_EQ(renderer.textureUploadCount(), 5u);

    const auto textures = renderer.meshTextures();
    renderer.removeAllSegments();
    EXPECT_EQ(renderer.meshBufferSize(), 0u);
    for (uint32_t t : textures) EXPECT_FALSE(gl_->glIsTexture(t));
}

// ---- The view, read back ----

TEST(SpectrogramView, WithoutSegmentsWhiteADownbeatLineAndTheBottomLine) {
    ViewDocument document(songSpectrogram()); // no rows yet
    ShownView shown;
    bind(*shown.view, document);
    const QImage image = shown.grab();
    ASSERT_FALSE(image.isNull());
    // Black at alpha 15 over white: 255 − 15 = 240, or 0xF0.
    EXPECT_EQ(pixel(image, 0, 50), QColor(0xF0, 0xF0, 0xF0)); // the downbeat at frame 0
    EXPECT_EQ(pixel(image, 1, 50), kWhite);
    // The next downbeat comes after four beats, 88,200 frames, at point 689 and so outside the 200
    // points shown.
    EXPECT_EQ(pixel(image, 120, 50), kWhite);
    for (int x : {0, 60, 199}) EXPECT_EQ(pixel(image, x, 0), kBottomLine) << x;
}

TEST(SpectrogramView, ALoudSegmentShowsAtItsNoteRowEarlyByTheAudioDelayAlsoInANewWindow) {
    ViewDocument document(loudSpectrogram());
    auto shown = std::make_unique<ShownView>();
    bind(*shown->view, document);
    QImage image = shown->grab();
    ASSERT_FALSE(image.isNull());
    // Points 48 … 88 across, the note row 64 … 72 up.
    EXPECT_EQ(pixel(image, 52, 68), kSpectrogramColour);
    EXPECT_EQ(pixel(image, 84, 68), kSpectrogramColour);
    EXPECT_NE(pixel(image, 100, 68), kSpectrogramColour); // where it would be without the delay
    EXPECT_NE(pixel(image, 68, 76), kSpectrogramColour);  // the next note row up
    EXPECT_EQ(pixel(image, 68, 0), kBottomLine);

    // Another window: a new context, a new renderer, the segments replayed.
    const std::weak_ptr<VELKSpectrogramRenderer> firstRenderer = shown->view->renderer();
    QWidget other;
    other.resize(200, 100);
    // setParent() hides a widget, so it has to be shown again below.
    shown->view->setParent(&other);
    shown->view->setGeometry(0, 0, 200, 100);
    shown->view->show();
    other.show();
    QApplication::processEvents();
    const QImage again = shown->view->grabFramebuffer();
    EXPECT_TRUE(firstRenderer.expired()); // released with its context
    EXPECT_EQ(shown->view->renderer()->meshTextures().size(), 1u);
    EXPECT_EQ(again.convertToFormat(QImage::Format_RGB32), image.convertToFormat(QImage::Format_RGB32));

    LogCapture capture;
    delete shown->view;
    EXPECT_FALSE(capture.contains("OpenGL encountered an error"));
}

TEST(SpectrogramView, ScrolledAcrossASegmentBoundaryBothSegmentsShow) {
    // Note 30 loud in every row of two segments: points −32 … 2016 and
    // 2016 … 4064 after the delay.
    ViewDocument document(filledSpectrogram(2 * 512, [](uint64_t, uint64_t c) {
        const uint64_t first = (kLoudNote - analysis::kSongSpectrogramStartNote) * 5;
        return (c >= first && c < first + 5) ? 1.0f : 0.0f;
    }));
    ShownView shown;
    bind(*shown.view, document);
    // Points 1830 … 2030: segment 1 shows only thanks to the delay
    // (its samples start at point 2048).
    shown.view->setViewportOrigin({1830, 40});
    QImage image = shown.grab();
    // After the delay the segments meet at point 2016, which is x = 186 here: 183 lies in segment
    // 0 and 190 in segment 1.
    for (int x : {10, 150, 183, 190, 199}) EXPECT_EQ(pixel(image, x, 68 - 40), kSpectrogramColour) << x;
    EXPECT_NE(pixel(image, 100, 80 - 40), kSpectrogramColour);

    shown.view->setViewportOrigin({4100, 40}); // past the song's spectrogram
    image = shown.grab();
    EXPECT_EQ(pixel(image, 100, 68 - 40), kWhite);
}

TEST(SpectrogramView, AFrameBeforeTheGeometryIsBoundShowsTheBackgroundAloneThenTheRightPicture) {
    ViewDocument document(loudSpectrogram());
    ShownView shown;
    shown.view->setSpectrogram(document.doc.spectrogram);
    shown.view->setIntensity(1);
    QImage image = shown.grab(); // no geometry: the zoom scale is not finite
    EXPECT_EQ(pixel(image, 52, 68), kWhite);
    // The segment was uploaded although nothing was drawn, so the geometry alone completes the
    // next frame.
    EXPECT_EQ(shown.view->renderer()->meshTextures().size(), 1u);

    shown.view->setMusicViewportManager(document.viewport);
    image = shown.grab();
    EXPECT_EQ(pixel(image, 52, 68), kSpectrogramColour);
}

TEST(SpectrogramView, EachDeliveredSegmentIsUploadedOnceAndFramesUploadNothing) {
    auto spectrogram = loudSpectrogram(3 * 512);
    ViewDocument document(spectrogram);
    ShownView shown;
    bind(*shown.view, document);
    shown.grab();
    const auto& renderer = shown.view->renderer();
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->textureUploadCount(), 3u); // the replay: segments 0 … 2 (3 is empty)
    shown.view->spectrogramAddedImageSegmentAtIndex(*spectrogram, 1);
    EXPECT_EQ(renderer->textureUploadCount(), 4u);
    shown.grab();
    shown.grab();
    EXPECT_EQ(renderer->textureUploadCount(), 4u);

    // The same size keeps the quads until the new segments arrive; another
    // size drops them and hands over the new spectrogram's own.
    shown.view->setSpectrogram(loudSpectrogram(3 * 512));
    EXPECT_EQ(renderer->meshTextures().size(), 3u);
    EXPECT_EQ(renderer->textureUploadCount(), 4u);
    // 512 rows against 1,536: the three old quads go and one is uploaded, 4 + 1 = 5. The empty
    // trailing segment costs no upload.
    shown.view->setSpectrogram(loudSpectrogram(512));
    EXPECT_EQ(renderer->meshTextures().size(), 1u);
    EXPECT_EQ(renderer->textureUploadCount(), 5u);
}

TEST(SpectrogramView, TheViewportFollowsOnlyTheLastControllingView) {
    ui::ScrollView first, second;
    for (ui::ScrollView* s : {&first, &second}) {
        // A 100-point frame over a document of 1,000 leaves room for both scrolls below.
        s->setFrame({{0, 0}, {100, 100}});
        s->setDocumentView(new ui::View({{0, 0}, {100, 100}}));
        s->setDocumentSize({1000, 1000});
    }
    VELKSpectrogramView view;
    view.setControllingView(&first);
    view.setControllingView(&second);
    first.scrollToPoint({300, 0});
    EXPECT_EQ(view.viewportOrigin(), (ui::Point{0, 0}));
    second.scrollToPoint({200, 40});
    EXPECT_EQ(view.viewportOrigin(), (ui::Point{200, 40}));
}

TEST(SpectrogramView, TheHostViewKeepsTheGLViewOverItsWholeBounds) {
    VELKSpectrogramViewHost host({{0, 0}, {300, 120}});
    host.show();
    host.setFrameSize({640, 200});
    QApplication::processEvents();
    EXPECT_EQ(host.spectrogramView().geometry(), QRect(0, 0, 640, 200));
    EXPECT_EQ(host.spectrogramView().parentWidget(), &host);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Qt wants the default surface format set before the application object, since contexts
    // created later take it over.
    QSurfaceFormat::setDefaultFormat(ui::glViewSurfaceFormat());
    QApplication app(argc, argv);
    // A GL error throws, so it fails the test that caused it.
    ui::setGLErrorsThrow(true);
    return RUN_ALL_TESTS();
}
