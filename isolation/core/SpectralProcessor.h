// VELKEffect::SpectralProcessor: the short-time Fourier transform engine.
//
// Cuts every channel into overlapping frames of _fftSize samples (hop =
// _fftSize / overlap), weights them with a square-root periodic Hann window,
// transforms them to packed spectra (element 0 = DC and Nyquist), lets the
// subclass rewrite all channels' spectra in `processFFT`, transforms back,
// windows again and overlap-adds. Unity gain at overlap 4; the output is the
// input delayed by exactly _fftSize frames (`latency()`).
//
// Real time: `process` and `reset` allocate nothing, take no lock, never wait
// and never throw; every buffer is made in the constructor (off the render
// thread). One thread at a time calls `process`/`reset`; blocks are at most
// _fftSize frames. A call the engine cannot serve (a block above _fftSize, a
// null channel pointer, more input than output drains) writes silence,
// changes no stream state and raises `renderFault()`, which the owner logs
// from another thread.
//
// Display data (the averaged spectra, and what a subclass adds) is published
// once per frame as a whole through a triple buffer: its readers
// (getAveragedSpectrum and the subclasses' readers) may run on any
// non-real-time thread while `process` runs, and always see one whole frame.
#pragma once

#include "isolation/core/BufferQueue.h"
#include "isolation/core/DisplayTripleBuffer.h"
#include "isolation/core/SplitComplex.h"
#include "platform/accelerate/RealFFT.h"
#include "platform/realtime/RenderFault.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace VELKEffect {

class SpectralProcessor {
public:
    // displayExtraLength: floats a subclass publishes per frame after the
    // averaged spectra (see writeDisplayExtra).
    SpectralProcessor(int sampleRate, int channelCount, int fftSize, int overlap, int displayExtraLength = 0);
    virtual ~SpectralProcessor() = default;
    SpectralProcessor(const SpectralProcessor&) = delete;
    SpectralProcessor& operator=(const SpectralProcessor&) = delete;

    // Back to the stream state of a new object; averages are kept.
    void reset() noexcept;
    // input/output: _channelCount channel pointers each; may be the same
    // buffers. With no input, frames are made from the current spectra.
    // Returns the frames written per channel; 0 for an empty call and for a
    // refused one (its output is silence and renderFault() is raised).
    int process(float** input, int inputFrames, float** output, int outputFrames) noexcept;
    // Display reader: copies each channel's averaged magnitude spectrum as of
    // the latest frame (length must be _fftSize / 2, else 0 is returned and
    // nothing copied).
    unsigned getAveragedSpectrum(float** spectra, unsigned length) const;
    // Failures met on the render thread, for the owner to log.
    orvo::RenderFault& renderFault() noexcept { return _renderFault; }
    const orvo::RenderFault& renderFault() const noexcept { return _renderFault; }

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
    // Render thread, once per frame after processFFT: writes the subclass's
    // displayExtraLength floats of display data.
    virtual void writeDisplayExtra(float* /*destination*/) const noexcept {}
    // Display readers: calls read(const float* frame) with the latest whole
    // frame: channel c's averaged spectrum at c * spectrumLength(), the
    // subclass's data at channelCount() * spectrumLength().
    template <typename Read> void readDisplay(Read&& read) const { _display->read(std::forward<Read>(read)); }

    void forwardFFT(float* frame, const OrvoSplitComplex& spectrum, float* average) noexcept;
    void inverseFFT(float* frame, const OrvoSplitComplex& spectrum) noexcept;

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
    orvo::RenderFault _renderFault;

private:
    int _processInputOutputKernel(float** in, int inFrames, float** out, int outFrames) noexcept;
    int _processOutputKernel(float** out, int frames) noexcept;
    bool _readSpectralInputs() noexcept;
    bool _writeSpectralOutputs() noexcept;
    int _pullOutput(float** out, int frames) noexcept;
    void _publishDisplay() noexcept;
    int _refuse(float** out, int frames) noexcept;
    std::unique_ptr<orvo::DisplayTripleBuffer> _display;
    std::vector<float> _zeros; // N zeros for reset, made once
    int _overlap;
    int _bypassedFrames = 0; // consecutive bypassed frames, saturating at _overlap
};

} // namespace VELKEffect
