// VELKSpectrogramView: the OpenGL view that shows the spectrogram behind the
// note lane. Its GLView hooks are the layer's steps: contextCreated makes and
// prepares a renderer and lets the layer replay the segments, the intensity
// and the pitch offset; prepareFrame plans the frame; drawFrame clears to
// opaque white and renders; contextAboutToBeDestroyed releases the renderer
// (also from the destructor). A widget moved to another window gets a new
// context and replays.
//
// The bound properties (geometry, spectrogram, intensity 0 … 1, pitch
// adjustment in semitones, the controlling scroll view) are plain setters
// that pass each change to the layer and ask for a frame. The controlling
// view is the note lane's scroll view: its scroll position is the viewport
// origin, set directly on every bounds change (no implicit animation here).
// Segment insertions and spectrogram changes run under a ContextGuard.
//
// VELKSpectrogramViewHost is a View holding the GL view over its whole
// bounds, so the song view controller can place it among Views (below the
// note lane's scroll view).
//
// Threads: main thread only. Ownership: the view owns its layer and shares
// the renderer with it; it holds the geometry weakly and the controlling
// view by a guarded pointer.
#pragma once

#include "analysis/Spectrogram.h"
#include "platform/ui/gl/GLView.h"
#include "platform/ui/scroll/ScrollView.h"
#include "platform/ui/views/View.h"
#include "ui/songview/SpectrogramOpenGLLayer.h"
#include "ui/songview/SpectrogramRenderer.h"

#include <QPointer>

#include <memory>

namespace orvo::songview {

class VELKSpectrogramView final : public ui::GLView {
public:
    explicit VELKSpectrogramView(QWidget* parent = nullptr);
    ~VELKSpectrogramView() override;

    std::shared_ptr<MusicViewportManager> musicViewportManager() const { return layer_.musicViewportManager(); }
    void setMusicViewportManager(std::weak_ptr<MusicViewportManager> manager);
    const std::shared_ptr<analysis::Spectrogram>& spectrogram() const { return layer_.spectrogram(); }
    void setSpectrogram(std::shared_ptr<analysis::Spectrogram> spectrogram);
    ui::ScrollView* controllingView() const { return controllingView_.data(); }
    void setControllingView(ui::ScrollView* view);
    double pitchAdjustment() const { return pitchAdjustment_; }
    void setPitchAdjustment(double semitones);
    double intensity() const { return intensity_; }
    void setIntensity(double intensity);
    ui::Point viewportOrigin() const { return layer_.viewportOrigin(); }
    void setViewportOrigin(ui::Point origin);

    // From the spectrogram (through the song view controller).
    void spectrogramAddedImageSegmentAtIndex(analysis::Spectrogram& spectrogram, uint64_t index);
    void spectrogramDidFinishProcessing(analysis::Spectrogram& spectrogram);

    VELKSpectrogramOpenGLLayer& spectrogramGLLayer() { return layer_; }
    // The current context's renderer (null without a context). It dies with
    // its context: do not keep it beyond (it could not delete its objects).
    const std::shared_ptr<VELKSpectrogramRenderer>& renderer() const { return renderer_; }

protected:
    void contextCreated() override;
    void contextAboutToBeDestroyed() override;
    bool prepareFrame() override;
    void drawFrame() override;

private:
    VELKSpectrogramOpenGLLayer layer_;
    std::shared_ptr<VELKSpectrogramRenderer> renderer_;
    QPointer<ui::ScrollView> controllingView_;
    int boundsObserver_ = 0;
    double pitchAdjustment_ = 0;
    double intensity_ = 0;
};

class VELKSpectrogramViewHost final : public ui::View {
public:
    explicit VELKSpectrogramViewHost(ui::Rect frame = {}, ui::View* superview = nullptr);
    VELKSpectrogramView& spectrogramView() { return *view_; }

protected:
    void frameDidChange() override;

private:
    VELKSpectrogramView* view_;
};

} // namespace orvo::songview
