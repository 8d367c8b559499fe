// VELKEffect::SpectralProcessor: the short-time Fourier transform engine.
//
// Cuts every channel into overlapping frames of _fftSize samples (hop =
// _fftSize / overlap), weights them with a square-root periodic Hann window,
// transforms them to packed spectra (element 0 = DC and Nyquist), lets the
// subclass rewrite all channels' spectra in `processFFT`, transforms back,
// windows again and overlap-adds. Unity gain at overlap 4; the output is the
// input delayed by exactly _fftSize frames (`latency()`).
//
// Real time: `process` and `reset` allocate nothing, take no lock and never
// wait; every buffer is made in the constructor (off the render thread). One
// thread at a time calls `process`/`reset`; blocks are at most _fftSize frames.
#pragma once

#include "isolation/core/BufferQueue.h"
#include "isolation/core/SplitComplex.h"
#include "platform/accelerate/RealFFT.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace VELKEffect {

class SpectralProcessor {
public:
    SpectralProcessor(int sampleRate, int channelCount, int fftSize, int overlap);
    virtual ~SpectralProcessor() = default;
    SpectralProcessor(const SpectralProcessor&) = delete;
    SpectralProcessor& operator=(const SpectralProcessor&) = delete;

    // Back to the stream state of a new object; averages are kept.
    void reset();
    // input/output: _channelCount channel pointers each; may be the same
    // buffers. With no input, frames are made from the current spectra.
    // Returns the frames written per channel.
    int process(float** input, int inputFrames, float** output, int outputFrames);
    // Copies each channel's averaged magnitude spectrum (length must be
    // _fftSize / 2, else 0 is returned and nothing copied).
    unsigned getAveragedSpectrum(float** spectra, unsigned length) const;

    virtual void processFFT() {}

    int sampleRate() const { return _sampleRate; }
    int channelCount() const { return _channelCount; }
    int fftSize() const { return _fftSize; }
    int hopSize() const { return _hopSize; }
    int latency() const { return _fftSize; }
    int spectrumLength() const { return _fftSize / 2; }
    // Stream positions, kept modulo _fftSize (only the rotation uses them),
    // so they never overflow however long the stream runs.
    int inputPosition() const { return static_cast<int>(_inputPosition); }
    int outputPosition() const { return static_cast<int>(_outputPosition); }
    const std::vector<float>& window() const { return _window; }
    SplitComplex<float>& spectrum(int channel) { return _spectra[static_cast<std::size_t>(channel)]; }

protected:
    void forwardFFT(float* frame, const OrvoSplitComplex& spectrum, float* average);
    void inverseFFT(float* frame, const OrvoSplitComplex& spectrum);

    int _sampleRate;
    int _channelCount;
    std::unique_ptr<orvo::accelerate::RealFFT> _fft; // both directions share one set-up
    int _fftSize;
    int _hopSize;
    std::vector<float> _window;
    std::vector<SplitComplex<float>> _spectra;
    SplitComplex<float> _workSpectrum;
    std::vector<std::vector<float>> _frames;
    std::vector<std::vector<float>> _overlapTails;
    std::vector<float> _magnitudeScratch;
    std::vector<float> _rotationScratch;
    std::vector<std::vector<float>> _averagedSpectra;
    int _averagedSpectrumCount = 0; // saturates; only "< 1" is asked
    std::vector<BufferQueue> _inputQueues;
    std::vector<BufferQueue> _outputQueues;
    // Set by a subclass's processFFT when it left the spectra unchanged on
    // purpose. Once the whole overlap consists of such frames the engine emits
    // the queued input itself, so passthrough is bit-exact, not merely equal
    // to rounding; the overlap tails keep running, so leaving it is seamless.
    bool _bypass = false;
    std::size_t _inputPosition = 0;  // modulo _fftSize
    std::size_t _outputPosition = 0; // modulo _fftSize

private:
    int _processInputOutputKernel(float** in, int inFrames, float** out, int outFrames);
    int _processOutputKernel(float** out, int frames);
    void _readSpectralInputs();
    int _writeSpectralOutputs();
    int _pullOutput(float** out, int frames);
    std::vector<float> _zeros; // N zeros for reset, made once
    int _overlap;
    int _bypassedFrames = 0; // consecutive bypassed frames, saturating at _overlap
};

} // namespace VELKEffect
