/*
 * Stores one magnitude spectrum per channel and, for each frame, overwrites the working spectra
 * with those magnitudes at random phases. setFrozenWindow derives the magnitudes from audio, while
 * setFrozenSpectrum copies them in directly; both fill the same arrays, so the later call wins.
 */
#include "isolation/core/Freezer.h"

#include "isolation/core/Vector.h"
#include "platform/accelerate/VectorOps.h"
#include "platform/foundation/Precondition.h"

#include <cstring>

namespace VELKEffect {

namespace acc = orvo::accelerate;

namespace {
// 2 pi / 2^31 in single precision: an int32 becomes a phase in [-2 pi, 2 pi).
constexpr float kPhasePerUnit = 2.925836e-9f;
} // namespace

Freezer::Freezer(int sampleRate, int channelCount, int fftSize, RandomSource* randomSource)
    : SpectralProcessor(sampleRate, channelCount, fftSize, 4),
      _randomSource(randomSource ? randomSource : &SystemRandomSource::shared()) {
    const auto n = static_cast<std::size_t>(fftSize);
    const auto h = n / 2;
    const auto channels = static_cast<std::size_t>(channelCount);
    // Every buffer gets its final size here so that captures and frames need not allocate.
    // Magnitudes of zero give zero spectra until something is captured.
    _frozenSpectra.assign(channels, SplitComplex<float>(h));
    _frozenMagnitudes.assign(channels, std::vector<float>(h, 0.0f));
    _frozenFrames.assign(channels, std::vector<float>(n, 0.0f));
    _polarScratch.assign(n, 0.0f);
    _randomPhases.assign(h, 0);
}

void Freezer::setFrozenWindow(float** signal, int inWindowLength) noexcept {
    ORVO_RENDER_CHECK(_renderFault, inWindowLength == _fftSize, return);
    ORVO_RENDER_CHECK(_renderFault, signal != nullptr, return);
    // All pointers are checked before any channel is written, so a refused capture cannot leave
    // one channel new and another old.
    for (int c = 0; c < _channelCount; ++c) ORVO_RENDER_CHECK(_renderFault, signal[c] != nullptr, return);
    const auto h = static_cast<std::size_t>(_fftSize / 2);
    for (std::size_t c = 0; c < static_cast<std::size_t>(_channelCount); ++c) {
        auto& frame = _frozenFrames[c];
        acc::vmul(signal[c], _window.data(), frame.data(), frame.size());
        // Twice the plain DFT, as the packed transform yields it unscaled.
        _fft->forward(frame.data(), _frozenSpectra[c].realp(), _frozenSpectra[c].imagp(), 2.0f);
        // Element 0 packs DC and Nyquist as one complex number, so they merge into one magnitude:
        // 3 and 4 become 5.
        acc::zvabs(_frozenSpectra[c].split(), _frozenMagnitudes[c].data(), h);
    }
}

// Copies without scaling, so the values need the doubled scale of setFrozenWindow to sound equally
// loud.
void Freezer::setFrozenSpectrum(float** magnitudes, int inSpectrumLength) {
    ORVO_PRECONDITION(inSpectrumLength == _fftSize);
    const auto h = static_cast<std::size_t>(_fftSize / 2);
    for (std::size_t c = 0; c < static_cast<std::size_t>(_channelCount); ++c)
        std::memcpy(_frozenMagnitudes[c].data(), magnitudes[c], sizeof(float) * h);
}

void Freezer::processFFT() {
    if (_channelCount != 2) return;
    const auto h = static_cast<std::size_t>(_fftSize / 2);
    _randomSource->fill(_randomPhases.data(), sizeof(std::int32_t) * h);
    float* phases = _polarScratch.data();
    // For example, 2^30 becomes about pi.
    for (std::size_t k = 0; k < h; ++k) phases[k] = static_cast<float>(_randomPhases[k]) * kPhasePerUnit;
    for (std::size_t c = 0; c < 2; ++c) acc::polarToRect(_frozenMagnitudes[c].data(), phases, _spectra[c].split(), h);
}

} // namespace VELKEffect
