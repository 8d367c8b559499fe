// VELKEffect::Isolator: keeps or removes what sits at one pan position, width
// and frequency band of a stereo signal, frame by frame.
//
// Per STFT frame each bin gets a pan index (-1 full left .. +1 full right)
// from the magnitudes of its left and right values; a soft pan window around
// `pan` (of width `panWidth`) times a band window (16th-order Butterworth
// shapes at the start and end frequencies) weights it. Isolate mode outputs
// the weighted part summed to mono on both channels; mute mode outputs the
// input minus the weighted part. Bypass passes the input through unchanged
// (delayed by fftSize frames like everything else).
//
// Threads: `process`/`reset` on one (render) thread: no allocation, no lock,
// no exception (see SpectralProcessor for refused calls and renderFault()).
// The settings are atomics that any thread may write; each is read once per
// frame, so a change takes effect at the next frame. The display readers
// (getPowerSpread, getPanWindow, the averaged pan indexes and isolated
// magnitudes) may run on any non-real-time threads while `process` runs: the
// averages come from the whole frame the render thread published last.
#pragma once

#include "isolation/core/SpectralProcessor.h"

#include <atomic>

namespace VELKEffect {

class Isolator : public SpectralProcessor {
public:
    static const float MinPan;
    static const float MaxPan;
    static const float MinPanWidth;
    static const float MaxPanWidth;

    Isolator(int sampleRate, int channelCount, int fftSize);

    void processFFT() override;

    // Pan index of count bins into out; updates the averaged pan indexes.
    void panIndexes(float* out, const OrvoSplitComplex* left, const OrvoSplitComplex* right, int count);
    // Pan-window weight of each value (pan index or pan position).
    static void panTheta(const float* values, float* weights, float pan, float width, int count);
    // Power per pan position (count >= 2; smaller counts are refused and
    // leave out untouched).
    void getPowerSpread(float* out, int count) const;
    // The pan window sampled at count positions from -1 to +1 (count >= 2;
    // smaller counts are refused).
    void getPanWindow(float* out, int count) const;

    // Settings (any thread).
    void setPan(float v) { _pan.store(v, std::memory_order_relaxed); }
    float pan() const { return _pan.load(std::memory_order_relaxed); }
    void setPanWidth(float v) { _panWidth.store(v, std::memory_order_relaxed); }
    float panWidth() const { return _panWidth.load(std::memory_order_relaxed); }
    void setStartFrequencyHz(float v) { _startFrequencyHz.store(v, std::memory_order_relaxed); }
    float startFrequencyHz() const { return _startFrequencyHz.load(std::memory_order_relaxed); }
    void setEndFrequencyHz(float v) { _endFrequencyHz.store(v, std::memory_order_relaxed); }
    float endFrequencyHz() const { return _endFrequencyHz.load(std::memory_order_relaxed); }
    void setMute(bool v) { _mute.store(v, std::memory_order_relaxed); }
    bool mute() const { return _mute.load(std::memory_order_relaxed); }
    void setBypass(bool v) { _bypassSetting.store(v, std::memory_order_relaxed); }
    bool bypass() const { return _bypassSetting.load(std::memory_order_relaxed); }

    // Display readers: the first count (0 .. fftSize / 2) averaged pan
    // indexes, and averaged isolated magnitudes of the left and right channel.
    void copyAveragedPanIndexes(float* out, int count) const;
    void copyAveragedIsolatedMagnitudes(float* left, float* right, int count) const;
    // All fftSize / 2 averaged pan indexes (allocates: not for the render thread).
    std::vector<float> averagedPanIndexes() const;
    // Band-window factor of element i for the given edges (no NaN for any
    // input: edges at or below 0 Hz, or not a number, count as 0 Hz).
    static void bandWindow(float* factors, int count, int fftSize, int sampleRate, float startHz, float endHz);

protected:
    // Publishes the averaged pan indexes, then both isolated averages.
    void writeDisplayExtra(float* destination) const noexcept override;

private:
    void updateBandWindow(float startHz, float endHz);

    std::vector<float> _leftPower, _rightPower;
    std::vector<float> _ratio, _panMagnitude, _leftCross, _rightCross, _sideDifference;
    SplitComplex<float> _crossSpectrum;
    std::vector<float> _panIndexes;
    std::vector<float> _panWeights;
    std::vector<float> _averagedPanIndexes;
    int _panIndexFrameCount = 0; // saturates; only "!= 0" is asked
    int _isolatedFrameCount = 0; // saturates; only "!= 0" is asked
    std::vector<std::vector<float>> _averagedIsolatedMagnitudes;
    std::vector<std::vector<float>> _isolatedMagnitudes;
    // Band factors for the edges last seen; recomputed only when they change.
    std::vector<float> _bandFactors;
    float _bandStartHz = 0.0f, _bandEndHz = 0.0f;

    std::atomic<float> _startFrequencyHz{200.0f};
    std::atomic<float> _endFrequencyHz{8000.0f};
    std::atomic<float> _pan{0.0f};
    std::atomic<float> _panWidth{1.0f};
    std::atomic<bool> _mute{false};
    std::atomic<bool> _bypassSetting{false}; // mirrored into _bypass each frame
};

} // namespace VELKEffect
