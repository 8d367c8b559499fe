/*
 * Joins the frame planner, the renderer and a scroll view to one OpenGL widget. Setters pass their
 * value to the layer and request a redraw; prepareFrame() then plans the frame and drawFrame()
 * draws it. Calls that may create or delete textures run under a ContextGuard when a context
 * exists.
 */
#include "ui/songview/SpectrogramView.h"

#include <cmath>

namespace orvo::songview {

VELKSpectrogramView::VELKSpectrogramView(QWidget* parent) : ui::GLView(parent) {}

VELKSpectrogramView::~VELKSpectrogramView() {
    // The observer's lambda captures this view, so it must be removed before the view goes.
    if (controllingView_ && boundsObserver_ != 0) controllingView_->removeObserver(boundsObserver_);
    // Called here because virtual calls no longer reach this class's overrides once its destructor
    // has finished.
    releaseContextResources();
}

void VELKSpectrogramView::setMusicViewportManager(std::weak_ptr<MusicViewportManager> manager) {
    layer_.setMusicViewportManager(std::move(manager));
    setNeedsDisplay();
}

void VELKSpectrogramView::setSpectrogram(std::shared_ptr<analysis::Spectrogram> spectrogram) {
    if (hasContext()) {
        ui::ContextGuard guard(*this); // the renderer may delete textures
        layer_.setSpectrogram(std::move(spectrogram));
    } else {
        layer_.setSpectrogram(std::move(spectrogram));
    }
    setNeedsDisplay();
}

void VELKSpectrogramView::setControllingView(ui::ScrollView* view) {
    if (controllingView_ && boundsObserver_ != 0) controllingView_->removeObserver(boundsObserver_);
    boundsObserver_ = 0;
    controllingView_ = view;
    if (view) boundsObserver_ = view->onBoundsChanged([this](ui::Rect visible) { setViewportOrigin(visible.origin); });
    // The observer reports only later changes, so the current origin is taken now.
    setViewportOrigin(view ? view->documentVisibleRect().origin : ui::Point{});
}

void VELKSpectrogramView::setPitchAdjustment(double semitones) {
    pitchAdjustment_ = semitones;
    const auto geometry = layer_.musicViewportManager();
    // The offset comes from the geometry's own pitch state, not from `semitones`, so the geometry
    // must be updated before this call.
    layer_.updatePitchValue(geometry ? float(geometry->pointFromPitchAdjustment()) : 0.0f);
    setNeedsDisplay();
}

void VELKSpectrogramView::setIntensity(double intensity) {
    // Kept so that contextCreated() can give it to a new renderer.
    intensity_ = intensity;
    layer_.updateIntensityValue(float(intensity));
    setNeedsDisplay();
}

void VELKSpectrogramView::setViewportOrigin(ui::Point origin) {
    layer_.setViewportOrigin(origin);
    setNeedsDisplay();
}

void VELKSpectrogramView::spectrogramAddedImageSegmentAtIndex(analysis::Spectrogram& spectrogram, uint64_t index) {
    if (hasContext()) {
        ui::ContextGuard guard(*this);
        layer_.spectrogramAddedImageSegmentAtIndex(spectrogram, index);
    }
    setNeedsDisplay();
}

void VELKSpectrogramView::spectrogramDidFinishProcessing(analysis::Spectrogram&) { setNeedsDisplay(); }

void VELKSpectrogramView::contextCreated() {
    renderer_.reset();
    renderer_ = std::make_shared<VELKSpectrogramRenderer>();
    renderer_->prepare();
    layer_.contextCreated(renderer_, intensity_);
}

void VELKSpectrogramView::contextAboutToBeDestroyed() {
    // The layer shares the renderer, so it must let go first; otherwise the reset below would not
    // destroy it.
    layer_.contextDestroyed();
    renderer_.reset(); // deletes its objects in this context, which is current
}

bool VELKSpectrogramView::prepareFrame() {
    return layer_.prepareFrame(ui::Size{double(width()), double(height())}, contentsScale());
}

void VELKSpectrogramView::drawFrame() {
    ui::GLView::drawFrame(); // opaque white
    if (renderer_) renderer_->render();
}

VELKSpectrogramViewHost::VELKSpectrogramViewHost(ui::Rect frame, ui::View* superview)
    : ui::View(frame, superview), view_(new VELKSpectrogramView(this)) {
    // Sizes the child once by hand, since a virtual call made in the base constructor would not
    // reach this override.
    frameDidChange();
}

void VELKSpectrogramViewHost::frameDidChange() {
    const ui::Rect f = frame();
    // The child sits at the host's own origin; sizes round to whole units, 799.5 to 800.
    view_->setGeometry(0, 0, int(std::lround(f.size.width)), int(std::lround(f.size.height)));
}

} // namespace orvo::songview
