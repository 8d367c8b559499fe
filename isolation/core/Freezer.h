// VELKEffect::Freezer: the spectral freeze. Captures one window of a stereo
// signal, keeps each channel's magnitude spectrum and resynthesises an
// endless, steady sound from it with fresh random phases every frame (the same
// phase for both channels in each element), through the overlap-add engine.
//
// Driven by output-only `process` calls; it never reads input and ignores
// bypass. A freezer that captured nothing, or has not exactly two channels,
// outputs silence. Random phases come from a RandomSource (the kernel's
// cryptographic generator unless one is injected).
//
// Threads: `setFrozenWindow`, `setFrozenSpectrum` and `process` of one freezer
// must not overlap. Per frame and in `setFrozenWindow`: no allocation, no
// lock, no waiting, no exception; a capture of the wrong length (or without
// signal) is refused, keeps the previous capture and raises renderFault().
// `setFrozenSpectrum` is a set-up call: a wrong length fails a precondition.
#pragma once

#include "isolation/core/RandomSource.h"
#include "isolation/core/SpectralProcessor.h"

#include <cstdint>

namespace VELKEffect {

class Freezer : public SpectralProcessor {
public:
    // randomSource: not owned, must outlive the freezer; null = the system's.
    Freezer(int sampleRate, int channelCount, int fftSize, RandomSource* randomSource = nullptr);

    // signal: one pointer per channel to inWindowLength (== fftSize) samples.
    void setFrozenWindow(float** signal, int inWindowLength) noexcept;
    // magnitudes: one pointer per channel to fftSize / 2 magnitudes;
    // inSpectrumLength must equal fftSize (the frame length).
    void setFrozenSpectrum(float** magnitudes, int inSpectrumLength);

    void processFFT() override;

    const std::vector<float>& frozenMagnitudes(int channel) const {
        return _frozenMagnitudes[static_cast<std::size_t>(channel)];
    }
    void setRandomSource(RandomSource* source) { _randomSource = source ? source : &SystemRandomSource::shared(); }

private:
    std::vector<SplitComplex<float>> _frozenSpectra;
    std::vector<std::vector<float>> _frozenMagnitudes;
    std::vector<std::vector<float>> _frozenFrames;
    std::vector<float> _polarScratch; // phases, H values (magnitudes are read in place)
    std::vector<std::int32_t> _randomPhases;
    RandomSource* _randomSource;
};

} // namespace VELKEffect
