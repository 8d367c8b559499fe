/*
 * Feeds a spectrogram renderer from the spectrogram and the viewport manager's geometry. The
 * renderer is held from contextCreated until contextDestroyed; without one, updates are dropped. A
 * new context therefore gets the segments, intensity and pitch again, while prepareFrame supplies
 * what depends on viewport and zoom: clip rectangle, scale, downbeat lines, delay and song width.
 */
#include "ui/songview/SpectrogramOpenGLLayer.h"

#include "ui/songview/SpectrogramGeometry.h"

#include <cmath>

namespace orvo::songview {

VELKSpectrogramOpenGLLayer::VELKSpectrogramOpenGLLayer() : _intensityMap(std::make_shared<VELKLinearMapping>()) {
    // Callers pass intensity as a value and the renderer takes the matching point, so the map is
    // read from value to point: 0 pairs with 0.2 and 1 with 15.
    _intensityMap->setMinPoint(0.2f);
    _intensityMap->setMaxPoint(15.0f);
    _intensityMap->setMinValue(0.0f);
    _intensityMap->setMaxValue(1.0f);
}

void VELKSpectrogramOpenGLLayer::contextCreated(std::shared_ptr<SpectrogramRendering> renderer, double intensity) {
    _majorLinePointBuffer.clear();
    _spectrogramRenderer.reset();
    // The member has to be set before the calls below, because replaySegments and the update
    // methods work through it and do nothing while it is null.
    _spectrogramRenderer = std::move(renderer);
    if (!_spectrogramRenderer) return;
    replaySegments();
    updateIntensityValue(float(intensity));
    const auto geometry = musicViewportManager();
    updatePitchValue(geometry ? float(geometry->pointFromPitchAdjustment()) : 0.0f);
}

void VELKSpectrogramOpenGLLayer::contextDestroyed() { _spectrogramRenderer.reset(); }

bool VELKSpectrogramOpenGLLayer::prepareFrame(ui::Size frameSize, double contentsScale) {
    const double c = contentsScale;
    // Converts points to pixels: at contents scale 2, an origin of 100 becomes 200. Set before the
    // renderer test, so the rectangle is current even without a renderer.
    clipRect_ = ui::Rect{{_viewportOrigin.x * c, _viewportOrigin.y * c}, {frameSize.width * c, frameSize.height * c}};
    if (!_spectrogramRenderer) return true;
    _spectrogramRenderer->resize(clipRect_, scaleForZoom(), c);
    refreshMajorLineData();
    const auto geometry = musicViewportManager();
    const double delay = geometry ? -geometry->pointFromSample(kAudioDelayFrames) : 0.0;
    _spectrogramRenderer->setAudioDelayOffset(float(delay));
    const double width = geometry ? geometry->pointFromSample(geometry->totalFrames()) : 0.0;
    _spectrogramRenderer->setOverallSongWidth(float(width));
    return true;
}

void VELKSpectrogramOpenGLLayer::spectrogramAddedImageSegmentAtIndex(const analysis::Spectrogram& spectrogram,
                                                                     uint64_t index) {
    if (_spectrogramRenderer) _spectrogramRenderer->spectrogramAddedImageSegmentAtIndex(spectrogram, index);
}

void VELKSpectrogramOpenGLLayer::updateIntensityValue(float value) {
    if (_spectrogramRenderer) _spectrogramRenderer->setIntensity(_intensityMap->pointForValue(value));
}

void VELKSpectrogramOpenGLLayer::updatePitchValue(float points) {
    if (_spectrogramRenderer) _spectrogramRenderer->setPitchAdjustmentOffset(points);
}

double VELKSpectrogramOpenGLLayer::downsampleAmount() const {
    const auto geometry = musicViewportManager();
    const double songRate = geometry ? double(geometry->sampleRate()) : 0.0;
    const double processingRate = _spectrogram ? double(_spectrogram->sampleRate()) : 0.0;
    return songRate / processingRate;
}

double VELKSpectrogramOpenGLLayer::scaleForZoom() const {
    const auto geometry = musicViewportManager();
    const double framesPerPoint = geometry ? geometry->fractionalSampleFromPoint(1.0) : 0.0;
    // Song frames per processing sample over song frames per point leaves points per processing
    // sample: 4 / 512 = 1/128.
    return downsampleAmount() / framesPerPoint;
}

void VELKSpectrogramOpenGLLayer::refreshMajorLineData() {
    if (!_spectrogramRenderer) return;
    const auto geometry = musicViewportManager();
    if (!_spectrogram || !geometry) {
        _spectrogramRenderer->setMajorLines(_majorLinePointBuffer.data(), 0);
        return;
    }
    double width = geometry->pointFromSample(geometry->totalFrames());
    // Converting a negative, infinite or not-a-number width to uint64_t below would be undefined,
    // so these count as 0 and ask for an empty pixel range.
    if (!std::isfinite(width) || width < 0) width = 0;
    const auto entries = geometry->visibleDownbeatEntriesForPixelRange(PixelRange{0, uint64_t(width)});
    // The buffer is a member, so the pointer handed to the renderer stays valid after this method
    // returns, until the next resize or clear.
    if (_majorLinePointBuffer.size() != entries.size()) _majorLinePointBuffer.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        _majorLinePointBuffer[i] = float(geometry->pointFromSample(entries[i]->location()));
    _spectrogramRenderer->setMajorLines(_majorLinePointBuffer.data(), _majorLinePointBuffer.size());
}

void VELKSpectrogramOpenGLLayer::setSpectrogram(std::shared_ptr<analysis::Spectrogram> spectrogram) {
    if (_spectrogram == spectrogram) return;
    // Both flags compare against the old spectrogram, so they must be taken before the move below
    // replaces it.
    const bool sameSize = _spectrogram && spectrogram && _spectrogram->length() == spectrogram->length();
    const bool hadOne = _spectrogram != nullptr;
    _spectrogram = std::move(spectrogram);
    if (!_spectrogramRenderer || sameSize) return;
    if (hadOne) _spectrogramRenderer->removeAllSegments();
    // The renderer holds nothing of this spectrogram: hand it what it has,
    // as a new context would (a complete one may send no notices at all).
    replaySegments();
}

// Index imageSegmentCount is included because it is the trailing, partly filled segment: 2500 rows
// in blocks of 1000 replay indices 0, 1 and 2.
void VELKSpectrogramOpenGLLayer::replaySegments() {
    if (!_spectrogram || !_spectrogramRenderer) return;
    // The count is read again each round: the analysis may add rows.
    for (uint64_t i = 0; i <= imageSegmentCount(*_spectrogram); ++i)
        _spectrogramRenderer->spectrogramAddedImageSegmentAtIndex(*_spectrogram, i);
}

} // namespace orvo::songview
