/*
 * Moves audio through per-channel queues: a block is checked in full, appended to the input
 * queues, turned into as many frames as it completes, and drained from the output queues. Each
 * frame is read, handed to processFFT, published for display, and written back as one finished hop
 * plus a tail for later frames. Channels advance in lockstep, so queue 0 answers for the others.
 * Without input the same output half runs alone, on the spectra already held.
 */
#include "isolation/core/SpectralProcessor.h"

#include "isolation/core/Vector.h"
#include "platform/accelerate/VectorOps.h"
#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>

namespace VELKEffect {

namespace acc = orvo::accelerate;

SpectralProcessor::SpectralProcessor(int sampleRate, int channelCount, int fftSize, int overlap, int displayExtraLength)
    : _sampleRate(sampleRate), _channelCount(channelCount), _fftSize(fftSize), _overlap(overlap) {
    ORVO_PRECONDITION(sampleRate > 0);
    ORVO_PRECONDITION(channelCount > 0);
    ORVO_PRECONDITION(fftSize >= 4 && fftSize % 2 == 0);
    // The second condition keeps the hop at one sample or more; a hop of 0 would stop the frame
    // loops from advancing.
    ORVO_PRECONDITION(overlap > 0 && fftSize / overlap > 0);
    ORVO_PRECONDITION(displayExtraLength >= 0);
    const auto n = static_cast<std::size_t>(fftSize);
    const auto h = n / 2;
    const auto channels = static_cast<std::size_t>(channelCount);
    _hopSize = fftSize / overlap;
    // The part of a frame that later frames still add to: 3072 samples for a frame of 4096 and a
    // hop of 1024.
    const auto tail = n - static_cast<std::size_t>(_hopSize);

    _fft = std::make_unique<acc::RealFFT>(n);
    _window.assign(n, 0.0f);
    acc::sqrtHannPeriodic(_window.data(), n);
    _spectra.assign(channels, SplitComplex<float>(h));
    _workSpectrum = SplitComplex<float>(h);
    _frames.assign(channels, std::vector<float>(n, 0.0f));
    _overlapTails.assign(channels, std::vector<float>(tail, 0.0f));
    _magnitudeScratch.assign(h, 0.0f);
    _rotationScratch.assign(n, 0.0f);
    _averagedSpectra.assign(channels, std::vector<float>(h, 0.0f));
    _inputQueues.reserve(channels);
    _outputQueues.reserve(channels);
    for (std::size_t c = 0; c < channels; ++c) {
        // After a call fewer than N samples remain, and after a reset exactly N zeros, so a
        // further block of at most N always fits in 2N.
        _inputQueues.emplace_back(2 * fftSize);
        _outputQueues.emplace_back(fftSize + _hopSize);
    }
    _zeros.assign(n, 0.0f);
    _display = std::make_unique<orvo::DisplayTripleBuffer>(channels * h + static_cast<std::size_t>(displayExtraLength));
    // Needs the queues and the zeros built above, since it primes each input queue.
    reset();
}

void SpectralProcessor::reset() noexcept {
    _inputPosition = 0;
    _outputPosition = 0;
    // Zero tails and N queued zeros are what an all-passthrough past leaves.
    _bypassedFrames = _overlap;
    for (int c = 0; c < _channelCount; ++c) {
        auto& tail = _overlapTails[static_cast<std::size_t>(c)];
        std::fill(tail.begin(), tail.end(), 0.0f);
        _inputQueues[static_cast<std::size_t>(c)].clear();
        _outputQueues[static_cast<std::size_t>(c)].clear();
        // The N zeros create the latency and let the first sample complete a frame. After k input
        // samples, (k / hop + 1) * hop output samples have been made, so equal-sized blocks never
        // run short.
        _inputQueues[static_cast<std::size_t>(c)].append(_zeros.data(), _fftSize);
    }
}

int SpectralProcessor::process(float** input, int inputFrames, float** output, int outputFrames) noexcept {
    if (outputFrames <= 0) return 0;
    // Returns directly because _refuse would have to read the null array. These checks come before
    // any queue changes, which lets a refused call leave the stream where it was.
    ORVO_RENDER_CHECK(_renderFault, output != nullptr, return 0);
    for (int c = 0; c < _channelCount; ++c) ORVO_RENDER_CHECK(_renderFault, output[c] != nullptr, return _refuse(output, outputFrames));
    if (input && inputFrames > 0) {
        ORVO_RENDER_CHECK(_renderFault, inputFrames <= _fftSize, return _refuse(output, outputFrames));
        for (int c = 0; c < _channelCount; ++c) ORVO_RENDER_CHECK(_renderFault, input[c] != nullptr, return _refuse(output, outputFrames));
        // The frames this block completes must fit the output queue (they do
        // when every block asks for as many frames as it brings).
        const int queued = _inputQueues[0].used() + inputFrames;
        // For N 4096, hop 1024 and 6000 samples queued, this gives 1904 / 1024 + 1 = 2 frames;
        // they consume 2048 and leave 3952, too few for a third.
        const int framesDue = queued >= _fftSize ? (queued - _fftSize) / _hopSize + 1 : 0;
        ORVO_RENDER_CHECK(_renderFault, framesDue * _hopSize <= _outputQueues[0].space(), return _refuse(output, outputFrames));
        return _processInputOutputKernel(input, inputFrames, output, outputFrames);
    }
    // The output queue holds N + hop. A hop is added only while fewer than N samples are queued,
    // so this limit keeps each append within space.
    ORVO_RENDER_CHECK(_renderFault, outputFrames <= _fftSize, return _refuse(output, outputFrames));
    return _processOutputKernel(output, outputFrames);
}

int SpectralProcessor::_refuse(float** out, int frames) noexcept {
    for (int c = 0; c < _channelCount; ++c)
        if (out[c]) std::memset(out[c], 0, sizeof(float) * static_cast<std::size_t>(frames));
    return 0;
}

unsigned SpectralProcessor::getAveragedSpectrum(float** spectra, unsigned length) const {
    // The length is also the distance between channels in the published frame, so it must be
    // exact.
    if (length != static_cast<unsigned>(_fftSize / 2) || !spectra) return 0;
    readDisplay([&](const float* frame) {
        for (int c = 0; c < _channelCount; ++c)
            std::memcpy(spectra[c], frame + static_cast<std::size_t>(c) * length, sizeof(float) * length);
    });
    return length;
}

int SpectralProcessor::_processInputOutputKernel(float** in, int inFrames, float** out, int outFrames) noexcept {
    bool ok = true;
    // All input is copied before any output is written, which allows both to be the same buffers.
    // The &= still runs the append for each channel after one fails.
    for (int c = 0; c < _channelCount; ++c) ok &= _inputQueues[static_cast<std::size_t>(c)].append(in[c], inFrames);
    while (ok && _inputQueues[0].used() >= _fftSize) {
        ok &= _readSpectralInputs();
        processFFT();
        _publishDisplay();
        // A hop sums parts of the last _overlap frames, so a single altered frame restarts the
        // count. At overlap 4, the fourth bypassed frame in a row is the first whose hop holds
        // nothing altered.
        _bypassedFrames = _bypass ? std::min(_bypassedFrames + 1, _overlap) : 0;
        ok &= _writeSpectralOutputs();
        if (_bypass && _bypassedFrames >= _overlap) {
            // Replace the hop just queued by the input it stands for: output
            // position p carries queued input sample p (N zeros lead the queue).
            for (int c = 0; c < _channelCount; ++c) {
                auto& out = _outputQueues[static_cast<std::size_t>(c)];
                ok &= out.dropNewest(_hopSize);
                // Must run before the advance below, while the oldest queued samples are still the
                // ones this hop stands for.
                ok &= _inputQueues[static_cast<std::size_t>(c)].read(_rotationScratch.data(), _hopSize);
                ok &= out.append(_rotationScratch.data(), _hopSize);
            }
        }
        // Drops only one hop, so the next frame shares the remaining N - hop samples with this
        // one.
        for (auto& q : _inputQueues) ok &= q.advance(_hopSize);
        _inputPosition = (_inputPosition + static_cast<std::size_t>(_hopSize)) % static_cast<std::size_t>(_fftSize);
    }
    // The checks in process() keep every queue operation in range; this
    // guards against a change that breaks them.
    ORVO_RENDER_CHECK(_renderFault, ok, return _refuse(out, outFrames));
    return _pullOutput(out, outFrames);
}

int SpectralProcessor::_processOutputKernel(float** out, int frames) noexcept {
    bool ok = true;
    // Testing ok as well ends the loop if an append fails and the queue stops growing.
    while (ok && _outputQueues[0].used() < frames) {
        processFFT();
        _publishDisplay();
        ok &= _writeSpectralOutputs();
    }
    ORVO_RENDER_CHECK(_renderFault, ok, return _refuse(out, frames));
    return _pullOutput(out, frames);
}

bool SpectralProcessor::_readSpectralInputs() noexcept {
    const std::size_t r = _inputPosition % static_cast<std::size_t>(_fftSize);
    bool ok = true;
    for (int c = 0; c < _channelCount; ++c) {
        auto& frame = _frames[static_cast<std::size_t>(c)];
        ok &= _inputQueues[static_cast<std::size_t>(c)].read(frame.data(), _fftSize);
        ok &= Vector::vmul(frame, _window, frame);
        // Places each sample at its stream position modulo N, so phases refer to one fixed origin
        // instead of the frame start. A frame starting at 1024 has its first sample moved to index
        // 1024. The window goes on first because it belongs to the unrotated frame.
        if (r != 0) ok &= Vector::rotateRight(frame, _rotationScratch, r);
        forwardFFT(frame.data(), _spectra[static_cast<std::size_t>(c)].split(),
                   _averagedSpectra[static_cast<std::size_t>(c)].data());
    }
    return ok;
}

void SpectralProcessor::_publishDisplay() noexcept {
    float* frame = _display->back();
    const auto h = static_cast<std::size_t>(_fftSize / 2);
    for (std::size_t c = 0; c < static_cast<std::size_t>(_channelCount); ++c)
        std::memcpy(frame + c * h, _averagedSpectra[c].data(), sizeof(float) * h);
    writeDisplayExtra(frame + static_cast<std::size_t>(_channelCount) * h);
    _display->publish();
}

void SpectralProcessor::forwardFFT(float* frame, const OrvoSplitComplex& spectrum, float* average) noexcept {
    const auto h = static_cast<std::size_t>(_fftSize / 2);
    _fft->forward(frame, spectrum.realp, spectrum.imagp, 1.0f);
    if (!average) return;
    // Element 0 packs DC and Nyquist as its two parts, so its magnitude combines both.
    acc::zvabs(spectrum, _magnitudeScratch.data(), h);
    if (_averagedSpectrumCount < 1) {
        acc::vadd(average, _magnitudeScratch.data(), average, h);
    } else {
        // A new frame counts for a quarter: an average of 1 and a magnitude of 5 give (3 + 5) / 4
        // = 2.
        for (std::size_t k = 0; k < h; ++k) average[k] = (3.0f * average[k] + _magnitudeScratch[k]) / 4.0f;
    }
    if (_averagedSpectrumCount < INT_MAX) ++_averagedSpectrumCount;
}

void SpectralProcessor::inverseFFT(float* frame, const OrvoSplitComplex& spectrum) noexcept {
    // Both window passes together form a Hann window, whose copies at overlap 4 sum to 2 at every
    // sample. At overlap 8 they would sum to 4, so this fixed scale and the overlap must be
    // changed together.
    _fft->inverse(spectrum.realp, spectrum.imagp, frame, 0.5f / static_cast<float>(_fftSize));
}

bool SpectralProcessor::_writeSpectralOutputs() noexcept {
    const std::size_t s = _outputPosition % static_cast<std::size_t>(_fftSize);
    const auto hop = static_cast<std::size_t>(_hopSize);
    bool ok = true;
    for (int c = 0; c < _channelCount; ++c) {
        auto& frame = _frames[static_cast<std::size_t>(c)];
        auto& tail = _overlapTails[static_cast<std::size_t>(c)];
        inverseFFT(frame.data(), _spectra[static_cast<std::size_t>(c)].split());
        // Undoes the rotation before windowing, so the window's fades fall on the true frame
        // edges.
        if (s != 0) ok &= Vector::rotateLeft(frame, _rotationScratch, s);
        ok &= Vector::vmul(frame, _window, frame);
        // Adding the tail completes the first hop, as no later frame reaches it. That hop is
        // queued and the rest, from index hop to N, becomes the next tail.
        acc::vadd(frame.data(), tail.data(), frame.data(), tail.size());
        ok &= _outputQueues[static_cast<std::size_t>(c)].append(frame.data(), _hopSize);
        std::memcpy(tail.data(), frame.data() + hop, sizeof(float) * tail.size());
    }
    _outputPosition = (_outputPosition + hop) % static_cast<std::size_t>(_fftSize);
    return ok;
}

int SpectralProcessor::_pullOutput(float** out, int frames) noexcept {
    const int n = std::min(frames, _outputQueues[0].used());
    bool ok = true;
    for (int c = 0; c < _channelCount; ++c) {
        float* destination = out[c];
        // A shortfall is padded at the front: with 512 frames asked and 256 queued, the block is
        // 256 zeros, then 256 samples, and 256 is returned.
        if (n < frames) std::memset(destination, 0, sizeof(float) * static_cast<std::size_t>(frames));
        ok &= _outputQueues[static_cast<std::size_t>(c)].read(destination + (frames - n), n);
        ok &= _outputQueues[static_cast<std::size_t>(c)].advance(n);
    }
    ORVO_RENDER_CHECK(_renderFault, ok, return _refuse(out, frames));
    return n;
}

} // namespace VELKEffect
