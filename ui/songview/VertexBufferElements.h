// The spectrogram view's flat geometry: a background quad over the whole
// song, one thin vertical line per downbeat, and a one-point line along the
// bottom edge. Each is a vertex buffer element that writes its vertices and
// 16-bit indices straight into mapped buffer memory and draws them as one
// indexed triangle strip (quads joined by degenerate triangles); the
// manager OrvoSpectrogramVertexBuffer owns the three and the sizes their
// geometry depends on.
//
// Vertex (16 bytes): x, y (float points; x from the song's start, y from the
// view's bottom), colour bytes R G B A (written as 0xAABBGGRR on this
// little-endian machine), one float texture coordinate.
//
// Buffers grow and never shrink; the index buffer is written only when the
// capacity grows (every element's index pattern is the same sequence for
// any count). A buffer that cannot be mapped leaves its element drawing
// nothing (populated counts 0, logged) and is rewritten at the next refresh.
// More than 16,384 lines (65,536 vertices, the 16-bit index limit) are
// clamped to 16,384, logged.
//
// The buffers are reached through a VertexBufferStore: GLVertexBufferStore
// (a vertex array object, a vertex buffer and an index buffer of the current
// context) in the renderer, a memory store in tests.
//
// Threads: main thread, with the renderer's context current for a GL store.
// Ownership: the renderer owns the manager, the manager its elements, each
// element its store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace orvo::songview {

class VertexBufferStore {
public:
    enum class Buffer { Vertex, Index };
    virtual ~VertexBufferStore() = default;
    // A new data store of `bytes` without contents, for static drawing.
    virtual void allocate(Buffer buffer, size_t bytes) = 0;
    // Write-only memory of the whole buffer, or null when it cannot be mapped.
    virtual void* map(Buffer buffer) = 0;
    // False when the contents were lost while mapped.
    virtual bool unmap(Buffer buffer) = 0;
    // Records the spectrogram vertex layout for the three attribute locations.
    virtual void recordLayout(int32_t position, int32_t color, int32_t texCoord) = 0;
    virtual void drawTriangleStrip(uint32_t indexCount) = 0;
    virtual uint32_t vao() const { return 0; }
    virtual uint32_t vbo() const { return 0; }
    virtual uint32_t ibo() const { return 0; }
};

using VertexBufferStoreFactory = std::function<std::unique_ptr<VertexBufferStore>()>;

// Buffers of the current GL context, deleted with the store (context current).
class GLVertexBufferStore final : public VertexBufferStore {
public:
    GLVertexBufferStore();
    ~GLVertexBufferStore() override;
    void allocate(Buffer buffer, size_t bytes) override;
    void* map(Buffer buffer) override;
    bool unmap(Buffer buffer) override;
    void recordLayout(int32_t position, int32_t color, int32_t texCoord) override;
    void drawTriangleStrip(uint32_t indexCount) override;
    uint32_t vao() const override { return vao_; }
    uint32_t vbo() const override { return vbo_; }
    uint32_t ibo() const override { return ibo_; }

private:
    void bind(Buffer buffer);
    uint32_t vao_ = 0, vbo_ = 0, ibo_ = 0;
};

// The sizes the elements read (all in points but contentScale).
class VVertexBufferManager {
public:
    virtual ~VVertexBufferManager() = default;
    virtual float lineWidth() const = 0;
    virtual float contentScale() const = 0;
    virtual float backingWidth() const = 0;
    virtual float backingHeight() const = 0;
};

class OrvoSpectrogramVertexBufferManager : public VVertexBufferManager {
public:
    virtual float totalWidth() const = 0;
};

class VBaseVertexBufferElement {
public:
    using Block = std::function<void(void* address, uint32_t count)>;

    VBaseVertexBufferElement(const VVertexBufferManager& manager, std::unique_ptr<VertexBufferStore> store);
    virtual ~VBaseVertexBufferElement() = default;

    // n vertices of vertexSize bytes and m indices of indexSize bytes: grows
    // the buffers (writing the indices) when n exceeds the capacity, then
    // writes the vertices. The vertex block gets the capacity as its count.
    void refreshVertexData(uint32_t n, uint32_t vertexSize, const Block& vertexBlock, uint32_t indexSize,
                           uint32_t m, const Block& indexBlock);

    virtual void prepare(int32_t position, int32_t color, int32_t texCoord) { (void)position, (void)color, (void)texCoord; }
    virtual void render() {}
    virtual void buildGeometry() {}

    uint32_t vao() const { return store_->vao(); }
    uint32_t vbo() const { return store_->vbo(); }
    uint32_t ibo() const { return store_->ibo(); }
    uint32_t vertexCount() const { return vertexCount_; }
    uint32_t indexCount() const { return indexCount_; }
    uint32_t vertexCountPopulated() const { return vertexCountPopulated_; }
    uint32_t indexCountPopulated() const { return indexCountPopulated_; }
    float lineWidth() const { return manager_.lineWidth(); }
    float contentScale() const { return manager_.contentScale(); }
    float backingWidth() const { return manager_.backingWidth(); }
    float backingHeight() const { return manager_.backingHeight(); }

protected:
    VertexBufferStore& store() { return *store_; }

private:
    const VVertexBufferManager& manager_;
    std::unique_ptr<VertexBufferStore> store_;
    uint32_t vertexCount_ = 0;
    uint32_t indexCount_ = 0;
    uint32_t vertexCountPopulated_ = 0;
    uint32_t indexCountPopulated_ = 0;
};

// One spectrogram vertex, as it lies in the buffer.
struct SpectrogramVertex {
    float x;
    float y;
    uint32_t color; // 0xAABBGGRR: bytes R G B A in memory
    float texCoord;
};
static_assert(sizeof(SpectrogramVertex) == 16);

// Writes the quad (x0, y0) … (x1, y1) as vertices lower-left, lower-right,
// upper-left, upper-right at dst.
void writeQuadVertices(SpectrogramVertex* dst, float x0, float y0, float x1, float y1, uint32_t color,
                       float texCoord);
// Writes ⌊m / 6⌋ groups 4i, 4i, 4i+1, 4i+2, 4i+3, 4i+3.
void writeQuadIndices(uint16_t* dst, uint32_t m);

class OrvoBaseSpectrogramVertexBufferElement : public VBaseVertexBufferElement {
public:
    OrvoBaseSpectrogramVertexBufferElement(const OrvoSpectrogramVertexBufferManager& manager,
                                           std::unique_ptr<VertexBufferStore> store);
    // 16 bytes a vertex, 2 an index.
    void refreshVertexData(uint32_t n, const Block& vertexBlock, uint32_t m, const Block& indexBlock);
    void prepare(int32_t position, int32_t color, int32_t texCoord) override;
    void render() override;
    float totalWidth() const { return manager_.totalWidth(); }

protected:
    // One quad from x = 0 to totalWidth, y0 … y1.
    void buildSongWideQuad(float y0, float y1, uint32_t color, float texCoord);

private:
    const OrvoSpectrogramVertexBufferManager& manager_;
};

// Transparent black, texture coordinate 1: (0, 0) … (totalWidth, backingHeight).
class OrvoSpectrogramBackgroundVertexBufferElement final : public OrvoBaseSpectrogramVertexBufferElement {
public:
    static constexpr uint32_t kColor = 0x00000000;
    static constexpr float kTexCoord = 1.0f;
    using OrvoBaseSpectrogramVertexBufferElement::OrvoBaseSpectrogramVertexBufferElement;
    void buildGeometry() override;
};

// The bottom line: grey CB CB CB, opaque, texture coordinate 15:
// (0, 0) … (totalWidth, 1).
class OrvoSpectrogramForegroundVertexBufferElement final : public OrvoBaseSpectrogramVertexBufferElement {
public:
    static constexpr uint32_t kColor = 0xFFCBCBCB;
    static constexpr float kTexCoord = 15.0f;
    using OrvoBaseSpectrogramVertexBufferElement::OrvoBaseSpectrogramVertexBufferElement;
    void buildGeometry() override;
};

// One quad per x: (x, 0) … (x + lineWidth, backingHeight).
class OrvoSpectrogramVerticalLinesVertexBufferElement : public OrvoBaseSpectrogramVertexBufferElement {
public:
    static constexpr uint64_t kMaximumLineCount = 65536 / 4;
    static constexpr float kTexCoord = 15.0f;
    OrvoSpectrogramVerticalLinesVertexBufferElement(const OrvoSpectrogramVertexBufferManager& manager,
                                                    std::unique_ptr<VertexBufferStore> store,
                                                    uint32_t color = 0x00000000);
    // x positions in points; at most kMaximumLineCount are drawn (logged).
    void setValues(const float* values, uint64_t length);
    uint32_t color() const { return color_; }

private:
    uint32_t color_;
};

// The downbeat lines: black at alpha 15 of 255.
class OrvoSpectrogramMajorLinesVertexBufferElement final : public OrvoSpectrogramVerticalLinesVertexBufferElement {
public:
    static constexpr uint32_t kColor = 0x0F000000;
    OrvoSpectrogramMajorLinesVertexBufferElement(const OrvoSpectrogramVertexBufferManager& manager,
                                                 std::unique_ptr<VertexBufferStore> store)
        : OrvoSpectrogramVerticalLinesVertexBufferElement(manager, std::move(store), kColor) {}
};

class OrvoSpectrogramVertexBuffer final : public OrvoSpectrogramVertexBufferManager {
public:
    // Elements made in the order background, major lines, foreground, each
    // with a store from `stores` (GL stores of the current context when none).
    explicit OrvoSpectrogramVertexBuffer(VertexBufferStoreFactory stores = {});

    float lineWidth() const override { return lineWidth_; }
    float contentScale() const override { return contentScale_; }
    float backingWidth() const override { return backingWidth_; }
    float backingHeight() const override { return backingHeight_; }
    float totalWidth() const override { return totalWidth_; }
    void setLineWidth(float width) { lineWidth_ = width; }
    void setContentScale(float scale) { contentScale_ = scale; }
    void setBackingWidth(float width) { backingWidth_ = width; }
    void setBackingHeight(float height) { backingHeight_ = height; }

    void prepareBackground(int32_t position, int32_t color, int32_t texCoord);
    // The background, then the downbeat lines.
    void renderBackground();
    // The bottom line.
    void renderForeground();
    // Stores the width and rebuilds the background and the bottom line.
    void setOverallSongWidth(float width);
    void setMajorLines(const float* values, uint64_t length);

    OrvoSpectrogramBackgroundVertexBufferElement& background() { return *background_; }
    OrvoSpectrogramMajorLinesVertexBufferElement& majorLines() { return *majorLines_; }
    OrvoSpectrogramForegroundVertexBufferElement& foreground() { return *foreground_; }

private:
    float lineWidth_ = 1.0f;
    float contentScale_ = 1.0f;
    float backingWidth_ = 0;
    float backingHeight_ = 0;
    float totalWidth_ = 0;
    std::unique_ptr<OrvoSpectrogramBackgroundVertexBufferElement> background_;
    std::unique_ptr<OrvoSpectrogramMajorLinesVertexBufferElement> majorLines_;
    std::unique_ptr<OrvoSpectrogramForegroundVertexBufferElement> foreground_;
};

} // namespace orvo::songview
