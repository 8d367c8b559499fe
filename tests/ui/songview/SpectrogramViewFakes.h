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

// MusicViewportManager as the song view controller implements it: every
// call forwarded to a SongViewGeometry over a SongViewFixture.
class GeometryViewport final : public MusicViewportManager {
public:
    explicit GeometryViewport(SongViewFixture& doc) : geometry(doc.sources()) {}
    SongViewGeometry geometry;

    int64_t sampleRate() const override { return geometry.sampleRate(); }
    double fractionalSampleFromPoint(double x) override { return geometry.fractionalSampleFromPoint(x); }
    double pointFromFractionalSample(double frame) override { return geometry.pointFromFractionalSample(frame); }
    int64_t sampleFromPoint(double x) override { return geometry.sampleFromPoint(x); }
    double pointFromSample(int64_t frame) override { return geometry.pointFromSample(frame); }
    double pointFromPitchAdjustment() const override { return geometry.pointFromPitchAdjustment(); }
    double pointFromNote(int32_t note) const override { return geometry.pointFromNote(note); }
    int32_t noteFromPoint(double y) const override { return geometry.noteFromPoint(y); }
    double pointFromNote(int32_t note, bool transposed) const override { return geometry.pointFromNote(note, transposed); }
    int32_t noteFromPoint(double y, bool transposed) const override { return geometry.noteFromPoint(y, transposed); }
    int64_t idealSampleStep() override { return geometry.idealSampleStep(); }
    uint64_t barIndexOfSample(int64_t frame) const override { return geometry.barIndexOfSample(frame); }
    std::vector<OrvoBeatEntryPtr> visibleBeatEntriesForPixelRange(PixelRange range) override {
        return geometry.visibleBeatEntriesForPixelRange(range);
    }
    std::vector<OrvoBeatEntryPtr> visibleDownbeatEntriesForPixelRange(PixelRange range) override {
        return geometry.visibleDownbeatEntriesForPixelRange(range);
    }
    int64_t startFrame() const override { return geometry.startFrame(); }
    void setStartFrame(int64_t frame) override { geometry.setStartFrame(frame); }
    int64_t currentFrame() const override { return geometry.currentFrame(); }
    void setCurrentFrame(int64_t frame) override { geometry.setCurrentFrame(frame); }
    int64_t totalFrames() const override { return geometry.totalFrames(); }
    double zoomLevel() const override { return geometry.zoomLevel(); }
    void setZoomLevel(double zoomLevel) override { geometry.setZoomLevel(zoomLevel); }
    double maximumZoomLevel() const override { return geometry.maximumZoomLevel(); }
    uint8_t startNote() const override { return geometry.startNote(); }
    uint8_t endNote() const override { return geometry.endNote(); }
    ui::Rect viewportRect() const override { return geometry.viewportRect(); }
    uint32_t downbeatLabelInterval() const override { return geometry.downbeatLabelInterval(); }
    const ui::TextAttributes& timeTextAttributes() const override { return songview::timeTextAttributes(); }
    double beatIndicatorSpacing() const override { return geometry.beatIndicatorSpacing(); }
};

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
