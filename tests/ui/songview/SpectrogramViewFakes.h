// Fakes for the spectrogram view's tests and benchmarks: the geometry role
// over SongViewGeometry, a renderer that records what the layer tells it,
// and vertex buffers in memory that can refuse to be mapped.
#pragma once

#include "tests/ui/songview/SongViewFakes.h"
#include "ui/songview/SpectrogramGeometry.h"
#include "ui/songview/SpectrogramOpenGLLayer.h"
#include "ui/songview/VertexBufferElements.h"

#include <cstring>
#include <memory>
#include <vector>

namespace orvo::songview::test {


// Records what the layer hands over.
class RecordingRenderer final : public SpectrogramRendering {
public:
    struct Segment {
        uint64_t index;
        uint64_t rows;
    };
    std::vector<Segment> segments;
    int removals = 0;
    ui::Rect clipRect;
    double zoomScale = 0;
    double contentScale = 0;
    double intensity = -1;
    float pitch = -1;
    float audioDelay = 0;
    float songWidth = 0;
    std::vector<float> lines;

    void spectrogramAddedImageSegmentAtIndex(const analysis::Spectrogram& spectrogram, uint64_t index) override {
        const auto segment = imageSegmentAtIndex(spectrogram, uint32_t(index));
        segments.push_back({index, segment ? uint64_t(segment->spectralImage()->size().height) : 0});
    }
    void removeAllSegments() override { ++removals; }
    void resize(ui::Rect clip, double zoom, double scale) override {
        clipRect = clip;
        zoomScale = zoom;
        contentScale = scale;
    }
    void setIntensity(double value) override { intensity = value; }
    void setPitchAdjustmentOffset(float points) override { pitch = points; }
    void setAudioDelayOffset(float points) override { audioDelay = points; }
    void setOverallSongWidth(float points) override { songWidth = points; }
    void setMajorLines(const float* points, uint64_t length) override { lines.assign(points, points + length); }
};

// Buffers in memory. Mapping fails while `failMaps` is set; counts the
// index-buffer writes.
class MemoryBufferStore final : public VertexBufferStore {
public:
    struct Shared {
        bool failMaps = false;
    };
    explicit MemoryBufferStore(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    std::vector<uint8_t> vertices;
    std::vector<uint8_t> indices;
    int indexWrites = 0;
    uint32_t drawnIndices = 0;

    void allocate(Buffer buffer, size_t bytes) override { bytesOf(buffer).assign(bytes, 0xEE); }
    void* map(Buffer buffer) override {
        if (shared_->failMaps) return nullptr;
        if (buffer == Buffer::Index) ++indexWrites;
        return bytesOf(buffer).data();
    }
    bool unmap(Buffer) override { return true; }
    void recordLayout(int32_t, int32_t, int32_t) override {}
    void drawTriangleStrip(uint32_t count) override { drawnIndices = count; }

    const SpectrogramVertex* vertex(size_t i) const {
        return reinterpret_cast<const SpectrogramVertex*>(vertices.data()) + i;
    }
    const uint16_t* index(size_t i) const { return reinterpret_cast<const uint16_t*>(indices.data()) + i; }

private:
    std::vector<uint8_t>& bytesOf(Buffer buffer) { return buffer == Buffer::Index ? indices : vertices; }
    std::shared_ptr<Shared> shared_;
};

// A manager over memory stores, with the stores at hand.
struct MemoryVertexBuffer {
    std::shared_ptr<MemoryBufferStore::Shared> shared = std::make_shared<MemoryBufferStore::Shared>();
    std::vector<MemoryBufferStore*> stores; // background, major lines, foreground
    OrvoSpectrogramVertexBuffer manager{[this] {
        auto store = std::make_unique<MemoryBufferStore>(shared);
        stores.push_back(store.get());
        return store;
    }};
    MemoryBufferStore& background() { return *stores[0]; }
    MemoryBufferStore& majorLines() { return *stores[1]; }
    MemoryBufferStore& foreground() { return *stores[2]; }
};

} // namespace orvo::songview::test
