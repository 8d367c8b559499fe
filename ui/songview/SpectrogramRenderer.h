// VELKSpectrogramRenderer: draws the song's constant-Q spectrogram into the
// spectrogram view's OpenGL 3.2 core context. Each image segment (512 matrix
// rows) becomes one textured quad in a growing quad table and one rectangle
// texture; a segment arriving again with the same sample range replaces its
// quad and texture in place. A frame is four passes: the background with the
// downbeat lines, the octave grid under the segments, the spectrogram
// textures, and the bottom line.
//
// Quad (96 bytes: four vertices x, y, s, t, u, v as floats, drawn as a
// triangle fan): x in spectrogram samples, y in points above the lowest
// note, s the frequency bin, t the row within the segment, u 0 or 1 across
// the quad, v in points counted from a C (the grid's octave offset).
//
// Pass matrices (spectrogramPassMatrices): the background, lines and bottom
// line scroll horizontally only and ignore the zoom (they are in points);
// the grid and the spectrogram scroll both ways and are scaled from samples
// to points; only the spectrogram moves with the pitch offset and the audio
// delay.
//
// Failures: a program that does not compile or link leaves the renderer
// unusable (logged) and render() draws nothing over the view's white. A
// frame whose zoom scale is not finite (geometry or spectrogram not bound)
// draws the background passes alone. Every GL call is checked with
// ORVO_GL_CHECK; texture uploads log and carry on.
//
// Threads: main thread. Every member that touches GL needs the context
// current: the view calls them while drawing, in its context hooks, or under
// a ContextGuard; construction and destruction likewise. Ownership: the
// view's layer shares it; it owns its programs, textures and buffers.
#pragma once

#include "analysis/Spectrogram.h"
#include "ui/songview/GLSLProgram.h"
#include "ui/songview/SpectralImage.h"
#include "ui/songview/SpectrogramOpenGLLayer.h"
#include "ui/songview/Transform3D.h"
#include "ui/songview/VertexBufferElements.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvo::songview {

struct SpectrogramQuadVertex {
    float x, y, s, t, u, v;
};
using SpectrogramQuad = std::array<SpectrogramQuadVertex, 4>;
static_assert(sizeof(SpectrogramQuad) == 96);

// The quad of a segment with sample range {L, N} and `rows` image rows.
SpectrogramQuad spectrogramQuad(const analysis::Spectrogram& spectrogram, SampleRange range, uint64_t rows);

// What the pass matrices depend on.
struct SpectrogramFrameState {
    ui::Rect clipRect;            // backing pixels
    double zoomScale = 0;         // points per spectrogram sample
    float contentScale = 1;       // the manager's pixels per point
    float backingWidth = 0;       // pixels
    float backingHeight = 0;      // pixels
    float pitchAdjustmentOffset = 0;
    float audioDelayOffset = 0;
};

struct SpectrogramPassMatrices {
    Transform3D background; // also the foreground
    Transform3D grid;
    Transform3D spectrogram;
};
SpectrogramPassMatrices spectrogramPassMatrices(const SpectrogramFrameState& state);

class VELKSpectrogramRenderer final : public SpectrogramRendering {
public:
    static constexpr uint32_t kElementStride = 24;
    static constexpr uint32_t kPositionOffset = 0;
    static constexpr uint32_t kTexCoordOffset = 8;
    static constexpr uint32_t kGridTexCoordOffset = 16;
    static constexpr uint32_t kQuadBytes = sizeof(SpectrogramQuad);
    // sRGB 8C9CAC, opaque.
    static constexpr std::array<float, 4> kSpectrogramColor = {0.54901963f, 0.6117647f, 0.6745098f, 1.0f};

    // With the context current: the octave grid, spectrogram and gradient
    // programs (in that order), empty tables, the vertex buffer manager.
    VELKSpectrogramRenderer();
    ~VELKSpectrogramRenderer() override;
    VELKSpectrogramRenderer(const VELKSpectrogramRenderer&) = delete;
    VELKSpectrogramRenderer& operator=(const VELKSpectrogramRenderer&) = delete;

    // One-time set-up: the quad table's buffers, the two images, texture
    // units, the flat elements' layout, blending and the scissor test.
    void prepare();
    bool isUsable() const;

    // ---- SpectrogramRendering ----
    void spectrogramAddedImageSegmentAtIndex(const analysis::Spectrogram& spectrogram, uint64_t index) override;
    void removeAllSegments() override;
    void resize(ui::Rect clipRect, double zoomScale, double contentScale) override;
    void setIntensity(double intensity) override { _intensity = intensity; }
    void setPitchAdjustmentOffset(float points) override { _pitchAdjustmentOffset = points; }
    void setAudioDelayOffset(float points) override { _audioDelayOffset = points; }
    void setOverallSongWidth(float points) override;
    void setMajorLines(const float* points, uint64_t length) override;

    // Draws one frame (the view clears to white first).
    void render();

    // ---- State ----
    const std::vector<uint8_t>& meshBuffer() const { return _meshData; }
    uint32_t meshBufferSize() const { return uint32_t(_meshData.size()); }
    const std::vector<SampleRange>& meshRanges() const { return _meshRanges; }
    const std::vector<uint64_t>& meshOffsets() const { return _meshOffsets; }
    const std::vector<uint32_t>& meshTextures() const { return _meshTextures; }
    SpectrogramFrameState frameState() const;
    double intensity() const { return _intensity; }
    uint32_t gridTexture() const { return _gridTexture; }
    uint32_t gradientTexture() const { return _gradientTexture; }
    OrvoSpectrogramVertexBuffer& vertexBufferManager() { return *_vertexBufferManager; }
    const VELKSpectrogramGLSLProgram& spectrogramProgram() const { return *_spectrogramProgram; }
    const VELKGradientGLSLProgram& gradientProgram() const { return *_gradientProgram; }
    const VELKOctaveGridGLSLProgram& octaveGridProgram() const { return *_octaveGridProgram; }
    // Segment textures uploaded since creation.
    uint64_t textureUploadCount() const { return textureUploads_; }
    // Whether the next frame draws the grid and the spectrogram.
    bool drawsSegments() const;

private:
    void renderFlatContent(const Transform3D& matrix, bool background);
    void loadQuadTable(int32_t positionAttribute, int32_t coordinateAttribute, uint32_t coordinateOffset);
    // Quads whose x range meets [minX, maxX] (samples).
    bool quadIsVisible(size_t k, double minX, double maxX) const;

    std::unique_ptr<VELKSpectrogramGLSLProgram> _spectrogramProgram;
    std::unique_ptr<VELKOctaveGridGLSLProgram> _octaveGridProgram;
    std::unique_ptr<VELKGradientGLSLProgram> _gradientProgram;
    std::unique_ptr<OrvoSpectrogramVertexBuffer> _vertexBufferManager;
    std::vector<uint8_t> _meshData;
    std::vector<SampleRange> _meshRanges;
    std::vector<uint64_t> _meshOffsets;
    std::vector<uint32_t> _meshTextures;
    uint32_t _vertexArray = 0;
    uint32_t _vertexBuffer = 0;
    uint32_t _gridTexture = 0;
    uint32_t _gradientTexture = 0;
    bool meshDirty_ = true;
    ui::Rect _clipRect;
    double _zoomScale = 0;
    float _backingWidth = 0;
    float _backingHeight = 0;
    float _contentScale = 1;
    double _intensity = 0;
    float _pitchAdjustmentOffset = 0;
    float _audioDelayOffset = 0;
    uint64_t textureUploads_ = 0;
};

} // namespace orvo::songview
