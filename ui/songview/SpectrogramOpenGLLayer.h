// VELKSpectrogramOpenGLLayer: the spectrogram view's frame planner, free of
// OpenGL. Before every frame it hands the renderer the clip rectangle (the
// scroll position and the drawable size in backing pixels), the zoom as
// points per spectrogram sample, the content scale, the downbeat lines, the
// 4096-frame audio delay and the song's width; when the view gets a new
// context it takes the new renderer and replays every segment into it, then
// the intensity and the pitch offset.
//
// The renderer is reached through SpectrogramRendering (the OpenGL renderer
// in the view, a recording fake in tests). Segment notices that arrive while
// there is no renderer are dropped: the replay covers them.
//
// Spectrogram changes: removing the spectrogram, or replacing it by one with
// another row count, makes the renderer drop its quads and textures; a
// replacement of the same size keeps them until its own segments arrive
// (they have the same sample ranges, so they replace the old ones in place).
// A spectrogram set while the renderer holds none of it (bound after the
// context was made, or after a drop) is replayed as a new context would.
//
// A frame prepared before the geometry or the spectrogram is bound has no
// finite zoom scale: the renderer then draws the background alone.
//
// Threads: main thread only. Ownership: the view owns the layer; the layer
// shares the renderer with the view, holds the geometry weakly.
#pragma once

#include "analysis/Spectrogram.h"
#include "platform/ui/drawing/Drawing.h"
#include "ui/songview/Mapping.h"
#include "ui/songview/MusicViewportManager.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace orvo::songview {

// What the layer tells the renderer.
class SpectrogramRendering {
public:
    virtual ~SpectrogramRendering() = default;
    // Cuts segment `index` of the spectrogram and adds or replaces its quad
    // and texture.
    virtual void spectrogramAddedImageSegmentAtIndex(const analysis::Spectrogram& spectrogram, uint64_t index) = 0;
    // Drops every quad and texture.
    virtual void removeAllSegments() = 0;
    // Clip rectangle in backing pixels, points per spectrogram sample, pixels
    // per point.
    virtual void resize(ui::Rect clipRect, double zoomScale, double contentScale) = 0;
    virtual void setIntensity(double intensity) = 0;
    virtual void setPitchAdjustmentOffset(float points) = 0;
    virtual void setAudioDelayOffset(float points) = 0;
    virtual void setOverallSongWidth(float points) = 0;
    virtual void setMajorLines(const float* points, uint64_t length) = 0;
};

class VELKSpectrogramOpenGLLayer {
public:
    // The spectrogram is drawn this many song frames earlier than its samples.
    static constexpr int64_t kAudioDelayFrames = 4096;

    VELKSpectrogramOpenGLLayer();

    // openGLContextForPixelFormat: the new context's renderer (made and
    // prepared by the view): replays segments 0 … imageSegmentCount, then
    // the intensity (0 … 1) and the geometry's pitch offset.
    void contextCreated(std::shared_ptr<SpectrogramRendering> renderer, double intensity);
    // The context is going away: the renderer is dropped.
    void contextDestroyed();
    const std::shared_ptr<SpectrogramRendering>& renderer() const { return _spectrogramRenderer; }

    // canDrawInOpenGLContext: plans the frame for a view of `frameSize`
    // points at `contentsScale` pixels a point. Always true.
    bool prepareFrame(ui::Size frameSize, double contentsScale);

    void spectrogramAddedImageSegmentAtIndex(const analysis::Spectrogram& spectrogram, uint64_t index);
    // 0 … 1, mapped to 0.2 … 15.
    void updateIntensityValue(float value);
    void updatePitchValue(float points);

    // The song's rate ÷ the spectrogram's processing rate (0 without either).
    double downsampleAmount() const;
    // Points per spectrogram sample; not finite before the geometry and the
    // spectrogram are bound.
    double scaleForZoom() const;
    // The labelled downbeats of the whole song to the renderer (none without
    // a spectrogram).
    void refreshMajorLineData();

    const std::shared_ptr<analysis::Spectrogram>& spectrogram() const { return _spectrogram; }
    void setSpectrogram(std::shared_ptr<analysis::Spectrogram> spectrogram);
    std::shared_ptr<MusicViewportManager> musicViewportManager() const { return _musicViewportManager.lock(); }
    void setMusicViewportManager(std::weak_ptr<MusicViewportManager> manager) { _musicViewportManager = std::move(manager); }
    ui::Point viewportOrigin() const { return _viewportOrigin; }
    void setViewportOrigin(ui::Point origin) { _viewportOrigin = origin; }
    const VELKLinearMapping& intensityMap() const { return *_intensityMap; }

    // The last frame's plan (for tests and the view).
    ui::Rect clipRect() const { return clipRect_; }
    const std::vector<float>& majorLinePoints() const { return _majorLinePointBuffer; }

private:
    // Segments 0 … imageSegmentCount to the renderer.
    void replaySegments();

    std::shared_ptr<SpectrogramRendering> _spectrogramRenderer;
    std::shared_ptr<analysis::Spectrogram> _spectrogram;
    std::weak_ptr<MusicViewportManager> _musicViewportManager;
    std::vector<float> _majorLinePointBuffer;
    std::shared_ptr<VELKLinearMapping> _intensityMap;
    ui::Point _viewportOrigin;
    ui::Rect clipRect_;
};

} // namespace orvo::songview
