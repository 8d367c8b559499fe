/*
 * Builds flat quads in GL buffers and draws them as indexed triangle strips. The manager holds the
 * sizes, and its elements read them through a reference whenever they rebuild, so a size must be
 * set before the call that rebuilds the geometry using it. Each rebuild goes through
 * refreshVertexData, which grows the store if needed, lets a callback fill the mapped memory and
 * then sets the populated counts that render draws from. The attribute layout is recorded
 * separately through prepare and has to be in place before drawing. GL calls use whichever context
 * is current at that moment.
 */
#include "ui/songview/VertexBufferElements.h"

#include "platform/foundation/Log.h"
#include "platform/ui/gl/GLView.h"
#include "ui/songview/CoreGL.h"

#include <algorithm>
#include <string>

namespace orvo::songview {

// ---- GL store ----

GLVertexBufferStore::GLVertexBufferStore() {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (!gl) {
        ORVO_LOG_ERROR("No OpenGL 3.2 core context is current for a vertex buffer");
        return;
    }
    ORVO_GL_CHECK(gl->glGenVertexArrays(1, &vao_));
    ORVO_GL_CHECK(gl->glGenBuffers(1, &vbo_));
    ORVO_GL_CHECK(gl->glGenBuffers(1, &ibo_));
}

GLVertexBufferStore::~GLVertexBufferStore() {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (!gl) return;
    // GL ignores the name 0 in its delete calls, so a store whose constructor found no context can
    // still pass through here.
    ORVO_GL_CHECK(gl->glDeleteVertexArrays(1, &vao_));
    ORVO_GL_CHECK(gl->glDeleteBuffers(1, &vbo_));
    ORVO_GL_CHECK(gl->glDeleteBuffers(1, &ibo_));
}

// Callers must already have checked that a context is current; this method does not. For the index
// buffer it leaves the vertex array bound, and the caller unbinds it.
void GLVertexBufferStore::bind(Buffer buffer) {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (buffer == Buffer::Index) {
        // An element-array binding is vertex-array state: bind our own array
        // so the binding does not land in another one.
        ORVO_GL_CHECK(gl->glBindVertexArray(vao_));
        ORVO_GL_CHECK(gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_));
    } else {
        ORVO_GL_CHECK(gl->glBindBuffer(GL_ARRAY_BUFFER, vbo_));
    }
}

void GLVertexBufferStore::allocate(Buffer buffer, size_t bytes) {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (!gl) return;
    bind(buffer);
    const GLenum target = buffer == Buffer::Index ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
    // Respecifying the storage keeps the buffer's name, so a layout recorded earlier still refers
    // to this buffer after it grows.
    ORVO_GL_CHECK(gl->glBufferData(target, GLsizeiptr(bytes), nullptr, GL_STATIC_DRAW));
    if (buffer == Buffer::Index) ORVO_GL_CHECK(gl->glBindVertexArray(0));
}

// Leaves the buffer bound, and for the index buffer the vertex array too, because unmap works on
// the current binding. Code that fills the memory must not change these bindings before unmap.
void* GLVertexBufferStore::map(Buffer buffer) {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (!gl) return nullptr;
    bind(buffer);
    const GLenum target = buffer == Buffer::Index ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
    void* address = nullptr;
    ORVO_GL_CHECK(address = gl->glMapBuffer(target, GL_WRITE_ONLY));
    return address;
}

bool GLVertexBufferStore::unmap(Buffer buffer) {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (!gl) return false;
    const GLenum target = buffer == Buffer::Index ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
    GLboolean intact = GL_FALSE;
    // GL returns false when the contents became undefined while mapped; the caller then has to
    // write the data again.
    ORVO_GL_CHECK(intact = gl->glUnmapBuffer(target));
    if (buffer == Buffer::Index) ORVO_GL_CHECK(gl->glBindVertexArray(0));
    return intact == GL_TRUE;
}

void GLVertexBufferStore::recordLayout(int32_t position, int32_t color, int32_t texCoord) {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (!gl) return;
    constexpr GLsizei stride = sizeof(SpectrogramVertex);
    ORVO_GL_CHECK(gl->glBindVertexArray(vao_));
    // glVertexAttribPointer captures the buffer bound to GL_ARRAY_BUFFER at the time of the call,
    // so the vertex buffer must be bound before the pointers are set.
    ORVO_GL_CHECK(gl->glBindBuffer(GL_ARRAY_BUFFER, vbo_));
    ORVO_GL_CHECK(gl->glEnableVertexAttribArray(GLuint(position)));
    ORVO_GL_CHECK(gl->glVertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, stride, nullptr));
    ORVO_GL_CHECK(gl->glEnableVertexAttribArray(GLuint(color)));
    // GL_TRUE normalizes each byte from 0..255 to 0..1, so an alpha of 15 reaches the shader as
    // about 0.059. The colour starts at byte 8, after the two position floats, and the texture
    // coordinate at byte 12.
    ORVO_GL_CHECK(gl->glVertexAttribPointer(GLuint(color), 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                                            reinterpret_cast<const void*>(offsetof(SpectrogramVertex, color))));
    ORVO_GL_CHECK(gl->glEnableVertexAttribArray(GLuint(texCoord)));
    ORVO_GL_CHECK(gl->glVertexAttribPointer(GLuint(texCoord), 1, GL_FLOAT, GL_FALSE, stride,
                                            reinterpret_cast<const void*>(offsetof(SpectrogramVertex, texCoord))));
    ORVO_GL_CHECK(gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_));
    ORVO_GL_CHECK(gl->glBindVertexArray(0));
}

void GLVertexBufferStore::drawTriangleStrip(uint32_t indexCount) {
    QOpenGLFunctions_3_2_Core* gl = currentCoreGL();
    if (!gl || indexCount == 0) return;
    ORVO_GL_CHECK(gl->glBindVertexArray(vao_));
    ORVO_GL_CHECK(gl->glDrawElements(GL_TRIANGLE_STRIP, GLsizei(indexCount), GL_UNSIGNED_SHORT, nullptr));
    ORVO_GL_CHECK(gl->glBindVertexArray(0));
}

// ---- Elements ----

VBaseVertexBufferElement::VBaseVertexBufferElement(const VVertexBufferManager& manager,
                                                   std::unique_ptr<VertexBufferStore> store)
    : manager_(manager), store_(std::move(store)) {}

// Only the vertex count decides whether to grow, so callers must keep m in step with n, here six
// indices for four vertices. For example, 10 lines allocate 40 vertices and 60 indices; 3 lines
// then rewrite just 12 vertices and draw 18 indices; 11 lines need 44 vertices and reallocate both
// buffers.
void VBaseVertexBufferElement::refreshVertexData(uint32_t n, uint32_t vertexSize, const Block& vertexBlock,
                                                 uint32_t indexSize, uint32_t m, const Block& indexBlock) {
    using Buffer = VertexBufferStore::Buffer;
    if (vertexCount_ < n) {
        store_->allocate(Buffer::Index, size_t(indexSize) * m);
        void* indices = store_->map(Buffer::Index);
        if (indices) indexBlock(indices, m);
        // The short circuit skips unmap when mapping failed, since nothing is mapped then.
        const bool written = indices && store_->unmap(Buffer::Index);
        if (!written) {
            // Capacity stays as it was, so the next refresh tries again.
            ORVO_LOG_ERROR("Could not write the index buffer of " + std::to_string(m) + " indices; drawing nothing");
            vertexCountPopulated_ = indexCountPopulated_ = 0;
            return;
        }
        // This discards the old vertices, which is harmless because the vertices in use are
        // rewritten on every refresh.
        store_->allocate(Buffer::Vertex, size_t(vertexSize) * n);
        vertexCount_ = n;
        indexCount_ = m;
    }
    // Cleared before writing, so that each early return below leaves the element drawing nothing
    // rather than stale or partial data.
    vertexCountPopulated_ = indexCountPopulated_ = 0;
    if (n == 0) return;
    void* vertices = store_->map(Buffer::Vertex);
    // The count passed is the capacity, which can exceed n; a block that fills only the vertices
    // in use has to carry its own count.
    if (vertices) vertexBlock(vertices, vertexCount_);
    if (!vertices || !store_->unmap(Buffer::Vertex)) {
        ORVO_LOG_ERROR("Could not write the vertex buffer of " + std::to_string(n) + " vertices; drawing nothing");
        return;
    }
    vertexCountPopulated_ = n;
    indexCountPopulated_ = m;
}

// The corner order matters: as a strip, vertices 0, 1, 2 and 1, 2, 3 form the two triangles that
// cover the rectangle.
void writeQuadVertices(SpectrogramVertex* dst, float x0, float y0, float x1, float y1, uint32_t color,
                       float texCoord) {
    dst[0] = {x0, y0, color, texCoord};
    dst[1] = {x1, y0, color, texCoord};
    dst[2] = {x0, y1, color, texCoord};
    dst[3] = {x1, y1, color, texCoord};
}

// Repeating the first and last index of each group joins the quads by zero-area triangles. Two
// quads give 0 0 1 2 3 3 4 4 5 6 7 7, ten triangles of which only 0 1 2, 1 2 3, 4 5 6 and 5 6 7
// have area.
void writeQuadIndices(uint16_t* dst, uint32_t m) {
    for (uint32_t i = 0; i < m / 6; ++i) {
        // With the maximum of 16,384 quads the last group starts at 65,532 and ends at 65,535, the
        // largest value 16 bits hold.
        const auto a = uint16_t(4 * i);
        uint16_t* group = dst + 6 * size_t(i);
        group[0] = a;
        group[1] = a;
        group[2] = uint16_t(a + 1);
        group[3] = uint16_t(a + 2);
        group[4] = uint16_t(a + 3);
        group[5] = uint16_t(a + 3);
    }
}

OrvoBaseSpectrogramVertexBufferElement::OrvoBaseSpectrogramVertexBufferElement(
    const OrvoSpectrogramVertexBufferManager& manager, std::unique_ptr<VertexBufferStore> store)
    : VBaseVertexBufferElement(manager, std::move(store)), manager_(manager) {}

void OrvoBaseSpectrogramVertexBufferElement::refreshVertexData(uint32_t n, const Block& vertexBlock, uint32_t m,
                                                               const Block& indexBlock) {
    VBaseVertexBufferElement::refreshVertexData(n, sizeof(SpectrogramVertex), vertexBlock, sizeof(uint16_t), m,
                                                indexBlock);
}

void OrvoBaseSpectrogramVertexBufferElement::prepare(int32_t position, int32_t color, int32_t texCoord) {
    store().recordLayout(position, color, texCoord);
}

// Draws the populated count, not the capacity, so quads left over from a larger earlier refresh
// stay out of the picture.
void OrvoBaseSpectrogramVertexBufferElement::render() { store().drawTriangleStrip(indexCountPopulated()); }

// Capturing the arguments by reference is fine because refreshVertexData runs the blocks before it
// returns.
void OrvoBaseSpectrogramVertexBufferElement::buildSongWideQuad(float y0, float y1, uint32_t color, float texCoord) {
    refreshVertexData(
        4,
        [&](void* address, uint32_t) {
            writeQuadVertices(static_cast<SpectrogramVertex*>(address), 0, y0, totalWidth(), y1, color, texCoord);
        },
        6, [](void* address, uint32_t m) { writeQuadIndices(static_cast<uint16_t*>(address), m); });
}

void OrvoSpectrogramBackgroundVertexBufferElement::buildGeometry() {
    buildSongWideQuad(0, backingHeight(), kColor, kTexCoord);
}

void OrvoSpectrogramForegroundVertexBufferElement::buildGeometry() { buildSongWideQuad(0, 1.0f, kColor, kTexCoord); }

OrvoSpectrogramVerticalLinesVertexBufferElement::OrvoSpectrogramVerticalLinesVertexBufferElement(
    const OrvoSpectrogramVertexBufferManager& manager, std::unique_ptr<VertexBufferStore> store, uint32_t color)
    : OrvoBaseSpectrogramVertexBufferElement(manager, std::move(store)), color_(color) {}

// The array must hold length values and is read only during this call. Line width and backing
// height are baked into the vertices, so changing either takes effect at the next call.
void OrvoSpectrogramVerticalLinesVertexBufferElement::setValues(const float* values, uint64_t length) {
    // Clamping comes before the narrowing to 32 bits, so a huge length cannot wrap to a small
    // count.
    if (length > kMaximumLineCount) {
        ORVO_LOG_ERROR("Too many lines to draw (" + std::to_string(length) + "); drawing the first " +
                       std::to_string(kMaximumLineCount));
        length = kMaximumLineCount;
    }
    const auto n = uint32_t(length);
    const float width = lineWidth();
    const float height = backingHeight();
    refreshVertexData(
        4 * n,
        [&](void* address, uint32_t) {
            auto* vertices = static_cast<SpectrogramVertex*>(address);
            for (uint32_t i = 0; i < n; ++i)
                writeQuadVertices(vertices + 4 * size_t(i), values[i], 0, values[i] + width, height, color_,
                                  kTexCoord);
        },
        6 * n, [](void* address, uint32_t m) { writeQuadIndices(static_cast<uint16_t*>(address), m); });
}

// ---- Manager ----

OrvoSpectrogramVertexBuffer::OrvoSpectrogramVertexBuffer(VertexBufferStoreFactory stores) {
    // Each element calls the factory for a store of its own, so with GL stores a context must be
    // current here.
    if (!stores) stores = [] { return std::make_unique<GLVertexBufferStore>(); };
    background_ = std::make_unique<OrvoSpectrogramBackgroundVertexBufferElement>(*this, stores());
    majorLines_ = std::make_unique<OrvoSpectrogramMajorLinesVertexBufferElement>(*this, stores());
    foreground_ = std::make_unique<OrvoSpectrogramForegroundVertexBufferElement>(*this, stores());
}

// Covers the foreground as well, despite the name. It is needed again only if the attribute
// locations change, not when buffers grow.
void OrvoSpectrogramVertexBuffer::prepareBackground(int32_t position, int32_t color, int32_t texCoord) {
    background_->prepare(position, color, texCoord);
    majorLines_->prepare(position, color, texCoord);
    foreground_->prepare(position, color, texCoord);
}

void OrvoSpectrogramVertexBuffer::renderBackground() {
    background_->render();
    majorLines_->render();
}

void OrvoSpectrogramVertexBuffer::renderForeground() { foreground_->render(); }

// The width is stored first because both rebuilds read it back through totalWidth(). The downbeat
// lines are not rebuilt here, so a new backing height reaches them only through setMajorLines.
void OrvoSpectrogramVertexBuffer::setOverallSongWidth(float width) {
    totalWidth_ = width;
    background_->buildGeometry();
    foreground_->buildGeometry();
}

void OrvoSpectrogramVertexBuffer::setMajorLines(const float* values, uint64_t length) {
    majorLines_->setValues(values, length);
}

} // namespace orvo::songview
