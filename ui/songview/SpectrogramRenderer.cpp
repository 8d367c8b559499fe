/*
 * Keeps a CPU byte table of segment quads plus one texture per segment, and draws that table twice
 * a frame with different matrices and texture coordinates. Arriving segments change only the table
 * and their texture; meshDirty_ then makes the next segment pass upload the whole table. Ranges,
 * offsets and textures are parallel arrays whose entry k belongs to the quad starting at vertex
 * 4k, so they must grow and clear together. prepare() and resize() must both come before the first
 * render(), which returns at once while the backing size is zero.
 */
#include "ui/songview/SpectrogramRenderer.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/gl/GLView.h"
#include "ui/songview/CoreGL.h"
#include "ui/songview/SpectrogramGeometry.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvo::songview {

namespace {

// A bundle image as an RGBA rectangle texture (logged when missing: the
// texture then has no texels).
uint32_t uploadImageResource(const char* name) {
    const auto path = Resources::pathForResource(name, "png", "images");
    QImage image;
    // The test short-circuits, so load() never sees a missing path. Either failure is only logged,
    // and the null image still goes on to bindTexture().
    if (!path || !image.load(QString::fromStdString(path->string())))
        ORVO_LOG_ERROR(std::string("The image resource \"") + name + "\" is missing or unreadable");
    return bindTexture(image, 0);
}

void uploadMatrix(QOpenGLFunctions_3_2_Core* gl, int32_t location, const Transform3D& matrix) {
    const auto values = matrix.floats();
    // GL_TRUE makes GL transpose the values, so they are read row by row. The upload goes to the
    // program in use, so callers must call use() first.
    ORVO_GL_CHECK(gl->glUniformMatrix4fv(location, 1, GL_TRUE, values.data()));
}

} // namespace

// The corners run round the perimeter, as a triangle fan needs. Time runs along x and t, pitch
// along y and s; s and t are in texels because rectangle textures are not normalised. For notes 21
// to 109 with 3 bins a note, notes is 88, B is 264 and o is 9 note heights (21 % 12). The range
// end is summed before the conversion to float, so adjoining segments get the same edge value and
// meet without a gap.
SpectrogramQuad spectrogramQuad(const analysis::Spectrogram& spectrogram, SampleRange range, uint64_t rows) {
    const auto notes = float(spectrogram.endNote() - spectrogram.startNote());
    const auto h = float(kNoteHeight);
    const float H = h * notes;
    const float B = notes * float(spectrogram.binsPerNote());
    const auto R = float(rows);
    const float o = h * float(spectrogram.startNote() % 12);
    const auto L = float(range.location);
    const auto end = float(range.location + range.length);
    return {{
        {L, 0, 0, 0, 0, o},
        {end, 0, 0, R, 1, o},
        {end, H, B, R, 1, o + H},
        {L, H, B, 0, 0, o + H},
    }};
}

// Each chain applies to a vertex from its last call back to its first: samples to points, then
// scroll, then clip space. With a width of 1600 pixels and a content scale of 2, x = 0 maps to -1
// and x = 800 points to 1. A clip origin of 400 pixels is a scroll of 200 points, which puts point
// 200 on the left edge; at a zoom of 0.01 that is sample 20000.
SpectrogramPassMatrices spectrogramPassMatrices(const SpectrogramFrameState& state) {
    const double s = state.contentScale;
    const double W = state.backingWidth;
    const double Hb = state.backingHeight;
    const double cx = state.clipRect.origin.x;
    const double cy = state.clipRect.origin.y;
    const Transform3D toClip = Transform3D::identity().translated(-1, -1, 0).scaled(2 * s / W, 2 * s / Hb, 1);
    SpectrogramPassMatrices out;
    out.background = toClip.translated(-cx / s, 0, 0);
    const Transform3D scrolled = toClip.translated(-cx / s, -cy / s, 0);
    out.grid = scrolled.scaled(state.zoomScale, 1, 1);
    // Both offsets are in points, so they must stand before the scaling in the chain; after it
    // they would be multiplied by the zoom.
    out.spectrogram = scrolled.translated(state.audioDelayOffset, state.pitchAdjustmentOffset, 0)
                          .scaled(state.zoomScale, 1, 1);
    return out;
}

VELKSpectrogramRenderer::VELKSpectrogramRenderer() {
    _octaveGridProgram = std::make_unique<VELKOctaveGridGLSLProgram>();
    _spectrogramProgram = std::make_unique<VELKSpectrogramGLSLProgram>();
    _gradientProgram = std::make_unique<VELKGradientGLSLProgram>();
    _vertexBufferManager = std::make_unique<OrvoSpectrogramVertexBuffer>();
}

VELKSpectrogramRenderer::~VELKSpectrogramRenderer() {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (!gl) {
        ORVO_LOG_ERROR("The spectrogram renderer is destroyed without its context current; its objects leak");
        return;
    }
    _octaveGridProgram.reset();
    _spectrogramProgram.reset();
    _gradientProgram.reset();
    _vertexBufferManager.reset();
    if (!_meshTextures.empty())
        ORVO_GL_CHECK(gl->glDeleteTextures(GLsizei(_meshTextures.size()), _meshTextures.data()));
    // These names are still 0 if prepare() never ran, and GL ignores 0 in its delete calls.
    ORVO_GL_CHECK(gl->glDeleteTextures(1, &_gradientTexture));
    ORVO_GL_CHECK(gl->glDeleteTextures(1, &_gridTexture));
    ORVO_GL_CHECK(gl->glDeleteVertexArrays(1, &_vertexArray));
    ORVO_GL_CHECK(gl->glDeleteBuffers(1, &_vertexBuffer));
}

bool VELKSpectrogramRenderer::isUsable() const {
    return _octaveGridProgram->isUsable() && _spectrogramProgram->isUsable() && _gradientProgram->isUsable();
}

// Call it once per renderer: a second call would overwrite the object names without deleting the
// first ones.
void VELKSpectrogramRenderer::prepare() {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (!gl) {
        ORVO_LOG_ERROR("No OpenGL 3.2 core context is current to prepare the spectrogram renderer");
        return;
    }
    ORVO_GL_CHECK(gl->glGenVertexArrays(1, &_vertexArray));
    ORVO_GL_CHECK(gl->glGenBuffers(1, &_vertexBuffer));
    ORVO_GL_CHECK(gl->glActiveTexture(GL_TEXTURE0));
    _gridTexture = uploadImageResource("FullOctGrid");
    _gradientTexture = uploadImageResource("wfbg");
    // Uniform and attribute locations exist only in linked programs, hence the test. glUniform1i
    // writes to the program in use, so each use() must precede its sampler assignment.
    if (isUsable()) {
        _spectrogramProgram->use();
        ORVO_GL_CHECK(gl->glUniform1i(_spectrogramProgram->uniformAtIndex(VELKSpectrogramGLSLProgram::kTex), 0));
        _octaveGridProgram->use();
        ORVO_GL_CHECK(gl->glUniform1i(_octaveGridProgram->uniformAtIndex(VELKOctaveGridGLSLProgram::kTex), 0));
        _gradientProgram->use();
        ORVO_GL_CHECK(gl->glUniform1i(_gradientProgram->uniformAtIndex(VELKGradientGLSLProgram::kTex), 0));
        _vertexBufferManager->prepareBackground(
            _gradientProgram->attributeAtIndex(VELKGradientGLSLProgram::kPosition),
            _gradientProgram->attributeAtIndex(VELKGradientGLSLProgram::kColor),
            _gradientProgram->attributeAtIndex(VELKGradientGLSLProgram::kTexCoord));
    }
    // Both are context state and stay on between frames. The scissor test also limits clears, so
    // resize() has to keep the box equal to the viewport for the whole view to be cleared.
    ORVO_GL_CHECK(gl->glEnable(GL_BLEND));
    ORVO_GL_CHECK(gl->glEnable(GL_SCISSOR_TEST));
}

// A quad's place in the table follows arrival, not `index`: segments arriving as 0, 2, 1 start at
// vertices 0, 4 and 8. The index only fetches the segment.
void VELKSpectrogramRenderer::spectrogramAddedImageSegmentAtIndex(const analysis::Spectrogram& spectrogram,
                                                                  uint64_t index) {
    // The cast below would wrap a larger index, so 4294967296 would fetch segment 0.
    if (index > UINT32_MAX) return;
    const auto segment = imageSegmentAtIndex(spectrogram, uint32_t(index));
    const auto image = segment ? segment->spectralImage() : nullptr;
    // The empty trailing segment (rows a multiple of 512) draws nothing.
    if (!image || image->bitmapImageRep()->pixelsHigh() == 0) return;
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (!gl) {
        ORVO_LOG_ERROR("No OpenGL context is current to add a spectrogram segment");
        return;
    }
    // The range is the segment's identity in the table; both start and length must match for a
    // replacement.
    const SampleRange range = segment->sampleRange();
    const SpectrogramQuad quad = spectrogramQuad(spectrogram, range, uint64_t(image->bitmapImageRep()->pixelsHigh()));
    const auto found = std::find_if(_meshRanges.begin(), _meshRanges.end(), [&](const SampleRange& r) {
        return r.location == range.location && r.length == range.length;
    });
    // The new texture is made before the old one is deleted, so its name
    // never repeats the old one.
    const uint32_t texture = image->bindTexture(0);
    ++textureUploads_;
    if (found != _meshRanges.end()) {
        const auto k = size_t(found - _meshRanges.begin());
        // Overwriting in place keeps the quad's position, so 4k still finds its first vertex.
        std::memcpy(_meshData.data() + _meshOffsets[k], quad.data(), kQuadBytes);
        ORVO_GL_CHECK(gl->glDeleteTextures(1, &_meshTextures[k]));
        _meshTextures[k] = texture;
    } else {
        _meshRanges.push_back(range);
        // Read before the insert, the size is the new quad's first byte: 0, 96, 192 and so on.
        _meshOffsets.push_back(_meshData.size());
        const auto* bytes = reinterpret_cast<const uint8_t*>(quad.data());
        _meshData.insert(_meshData.end(), bytes, bytes + kQuadBytes);
        _meshTextures.push_back(texture);
    }
    // No buffer upload happens here, so many segments arriving between two frames cost one upload.
    meshDirty_ = true;
}

// The textures are deleted only if a context is current, while the arrays are cleared either way,
// so callers must make the context current first.
void VELKSpectrogramRenderer::removeAllSegments() {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (gl && !_meshTextures.empty())
        ORVO_GL_CHECK(gl->glDeleteTextures(GLsizei(_meshTextures.size()), _meshTextures.data()));
    _meshTextures.clear();
    _meshRanges.clear();
    _meshOffsets.clear();
    _meshData.clear();
    meshDirty_ = true;
}

void VELKSpectrogramRenderer::resize(ui::Rect clipRect, double zoomScale, double contentScale) {
    _clipRect = clipRect;
    _zoomScale = zoomScale;
    _backingWidth = float(clipRect.size.width);
    _backingHeight = float(clipRect.size.height);
    _contentScale = float(contentScale);
    // The manager takes points while the fields above hold pixels: 1600 pixels at scale 2 become
    // 800 points. contentScale must not be zero.
    _vertexBufferManager->setBackingWidth(float(clipRect.size.width / contentScale));
    _vertexBufferManager->setBackingHeight(float(clipRect.size.height / contentScale));
    _vertexBufferManager->setContentScale(float(contentScale));
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (!gl) return;
    const auto w = GLsizei(clipRect.size.width);
    const auto h = GLsizei(clipRect.size.height);
    // The clip origin is left out because scrolling is done by the pass matrices.
    ORVO_GL_CHECK(gl->glViewport(0, 0, w, h));
    ORVO_GL_CHECK(gl->glScissor(0, 0, w, h));
}

void VELKSpectrogramRenderer::setOverallSongWidth(float points) { _vertexBufferManager->setOverallSongWidth(points); }

void VELKSpectrogramRenderer::setMajorLines(const float* points, uint64_t length) {
    _vertexBufferManager->setMajorLines(points, length);
}

SpectrogramFrameState VELKSpectrogramRenderer::frameState() const {
    SpectrogramFrameState state;
    state.clipRect = _clipRect;
    state.zoomScale = _zoomScale;
    state.contentScale = _vertexBufferManager->contentScale();
    state.backingWidth = _backingWidth;
    state.backingHeight = _backingHeight;
    state.pitchAdjustmentOffset = _pitchAdjustmentOffset;
    state.audioDelayOffset = _audioDelayOffset;
    return state;
}

// The zoom later divides the visible range, so it must be positive. NaN already fails that
// comparison; isfinite() also turns away infinity.
bool VELKSpectrogramRenderer::drawsSegments() const {
    return !_meshTextures.empty() && std::isfinite(_zoomScale) && _zoomScale > 0 && _backingWidth > 0 &&
           _backingHeight > 0;
}

// Both ends are inclusive, so a quad that merely touches an edge is still drawn.
bool VELKSpectrogramRenderer::quadIsVisible(size_t k, double minX, double maxX) const {
    const SampleRange& r = _meshRanges[k];
    return double(r.location + r.length) >= minX && double(r.location) <= maxX;
}

// The program and texture are set on each call because the segment passes in between replace them.
// render() has already checked the context and the programs.
void VELKSpectrogramRenderer::renderFlatContent(const Transform3D& matrix, bool background) {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    _gradientProgram->use();
    uploadMatrix(gl, _gradientProgram->uniformAtIndex(VELKGradientGLSLProgram::kPosMatrix), matrix);
    ORVO_GL_CHECK(gl->glActiveTexture(GL_TEXTURE0));
    ORVO_GL_CHECK(gl->glBindTexture(GL_TEXTURE_RECTANGLE, _gradientTexture));
    ORVO_GL_CHECK(gl->glUniform1i(_gradientProgram->uniformAtIndex(VELKGradientGLSLProgram::kTex), 0));
    if (background)
        _vertexBufferManager->renderBackground();
    else
        _vertexBufferManager->renderForeground();
}

void VELKSpectrogramRenderer::loadQuadTable(int32_t positionAttribute, int32_t coordinateAttribute,
                                            uint32_t coordinateOffset) {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    // The vertex array comes first because it records the enables and pointers below, and each
    // pointer captures the buffer bound at that moment. The pointers are set again in each pass
    // since the two programs may use different locations and read different coordinates: s, t at
    // byte 8 or u, v at byte 16.
    ORVO_GL_CHECK(gl->glBindVertexArray(_vertexArray));
    ORVO_GL_CHECK(gl->glBindBuffer(GL_ARRAY_BUFFER, _vertexBuffer));
    // After a change, the grid pass uploads the table and the spectrogram pass finds the flag
    // cleared.
    if (meshDirty_) {
        ORVO_GL_CHECK(gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(_meshData.size()), _meshData.data(),
                                       GL_STATIC_DRAW));
        meshDirty_ = false;
    }
    ORVO_GL_CHECK(gl->glEnableVertexAttribArray(GLuint(positionAttribute)));
    ORVO_GL_CHECK(gl->glEnableVertexAttribArray(GLuint(coordinateAttribute)));
    ORVO_GL_CHECK(gl->glVertexAttribPointer(GLuint(positionAttribute), 2, GL_FLOAT, GL_FALSE, kElementStride,
                                            reinterpret_cast<const void*>(uintptr_t(kPositionOffset))));
    ORVO_GL_CHECK(gl->glVertexAttribPointer(GLuint(coordinateAttribute), 2, GL_FLOAT, GL_FALSE, kElementStride,
                                            reinterpret_cast<const void*>(uintptr_t(coordinateOffset))));
}

void VELKSpectrogramRenderer::render() {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (!gl || !isUsable() || _backingWidth <= 0 || _backingHeight <= 0) return;
    // Colour is blended by source alpha, but alpha is added, so an opaque background stays opaque
    // under translucent passes.
    ORVO_GL_CHECK(gl->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE));
    const SpectrogramFrameState state = frameState();
    const SpectrogramPassMatrices matrices = spectrogramPassMatrices(state);

    renderFlatContent(matrices.background, true);

    if (drawsSegments()) {
        // The visible x range in points, then in samples for each pass.
        const double s = state.contentScale;
        // For a clip origin of 400 pixels, a width of 1600 and a scale of 2, the range is 200 to
        // 1000 points; at a zoom of 0.01 that is samples 20000 to 100000.
        const double left = state.clipRect.origin.x / s;
        const double right = left + state.backingWidth / s;
        const double z = state.zoomScale;

        _octaveGridProgram->use();
        uploadMatrix(gl, _octaveGridProgram->uniformAtIndex(VELKOctaveGridGLSLProgram::kPosMatrix), matrices.grid);
        ORVO_GL_CHECK(gl->glUniform1i(_octaveGridProgram->uniformAtIndex(VELKOctaveGridGLSLProgram::kTex), 0));
        ORVO_GL_CHECK(gl->glActiveTexture(GL_TEXTURE0));
        ORVO_GL_CHECK(gl->glBindTexture(GL_TEXTURE_RECTANGLE, _gridTexture));
        loadQuadTable(_octaveGridProgram->attributeAtIndex(VELKOctaveGridGLSLProgram::kPosition),
                      _octaveGridProgram->attributeAtIndex(VELKOctaveGridGLSLProgram::kTexCoord),
                      kGridTexCoordOffset);
        // One grid texture serves all the quads, so it is bound once, outside the loop.
        for (size_t k = 0; k < _meshTextures.size(); ++k)
            if (quadIsVisible(k, left / z, right / z)) ORVO_GL_CHECK(gl->glDrawArrays(GL_TRIANGLE_FAN, GLint(4 * k), 4));

        _spectrogramProgram->use();
        uploadMatrix(gl, _spectrogramProgram->uniformAtIndex(VELKSpectrogramGLSLProgram::kPosMatrix),
                     matrices.spectrogram);
        ORVO_GL_CHECK(gl->glUniform1i(_spectrogramProgram->uniformAtIndex(VELKSpectrogramGLSLProgram::kTex), 0));
        ORVO_GL_CHECK(gl->glUniform4fv(_spectrogramProgram->uniformAtIndex(VELKSpectrogramGLSLProgram::kColor), 1,
                                       kSpectrogramColor.data()));
        ORVO_GL_CHECK(gl->glUniform1f(_spectrogramProgram->uniformAtIndex(VELKSpectrogramGLSLProgram::kIntensity),
                                      float(_intensity)));
        loadQuadTable(_spectrogramProgram->attributeAtIndex(VELKSpectrogramGLSLProgram::kPosition),
                      _spectrogramProgram->attributeAtIndex(VELKSpectrogramGLSLProgram::kTexCoord), kTexCoordOffset);
        ORVO_GL_CHECK(gl->glActiveTexture(GL_TEXTURE0));
        // The matrix shifts the quads by this offset, so the visible range is shifted back: with
        // -10 points, the range above becomes samples 21000 to 101000.
        const double delay = state.audioDelayOffset;
        for (size_t k = 0; k < _meshTextures.size(); ++k) {
            if (!quadIsVisible(k, (left - delay) / z, (right - delay) / z)) continue;
            ORVO_GL_CHECK(gl->glBindTexture(GL_TEXTURE_RECTANGLE, _meshTextures[k]));
            ORVO_GL_CHECK(gl->glDrawArrays(GL_TRIANGLE_FAN, GLint(4 * k), 4));
        }
        // Unbinding keeps later attribute changes out of the quad table's vertex array.
        ORVO_GL_CHECK(gl->glBindVertexArray(0));
    }

    // Drawn last so that it lies over the segments.
    renderFlatContent(matrices.background, false);
}

} // namespace orvo::songview
