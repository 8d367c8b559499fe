#pragma once
// Features of the downbeat analysis, fed segment by segment with the mono
// audio of one analysis window (a segment runs from one onset to the next):
//   CChroma         accumulates the spectral peaks of a segment (Hann FFT,
//                   adaptive per-band thresholds, instantaneous-frequency and
//                   peak checks) and reports its 12-value pitch-class profile;
//   CBassIntensity  low-passes the signal at 100 Hz (RBJ biquad) and reports,
//                   for every onset, the RMS level of the 80 ms that follow it.
// Every buffer is allocated at creation; Process and GetProfile allocate
// nothing. One thread at a time (the engine's); no locks, no global state.

#include <cstdint>
#include <memory>

namespace ostrel {
class CFft;
}
namespace zParamEQ {
class CParametricEq;
}

class CChroma {
public:
    static constexpr int32_t kMaxBlock = 32768;

    // 0, or 1000001 when memory runs out or the arguments cannot be used
    // (sample rate or channel count below 1).
    static int32_t Create(CChroma** out, int32_t sampleRate, int32_t channels);
    static int32_t Destroy(CChroma** chroma);  // 5000003 for null
    virtual ~CChroma();

    // Non-interleaved channels; 5000003 for a null pointer or a negative
    // count. Blocks of any size are taken (split internally).
    int32_t Process(float* const* channels, int32_t frames);
    // The profile of the segment fed since the last profile (index 0 = C),
    // scaled to a maximum of 1 (all zeros stay zeros). A segment with no
    // frame yet gives zeros and keeps its samples for the next segment.
    int32_t GetProfile(float out[12]);
    void Reset();

    int32_t FrameLength() const { return n_; }
    int32_t Hop() const { return hop_; }
    int32_t FrameCount() const { return frameCount_; }

private:
    CChroma() = default;
    bool Build(int32_t fs, int32_t channels);
    int32_t Unread() const { return static_cast<int32_t>(write_ - read_); }
    void AnalyseFrame();

    int32_t fs_ = 0, channels_ = 0;
    int32_t n_ = 0, hop_ = 0;
    int32_t frameCount_ = 0;
    float profile_[12] = {};
    std::unique_ptr<ostrel::CFft> fft_;
    float* scratch_ = nullptr;   // kMaxBlock
    float* frame_ = nullptr;     // n (packed spectrum after the FFT)
    float* mag_ = nullptr;       // n/2
    float* acc_ = nullptr;       // n/2 accumulated peak magnitudes
    float* prevFrame_ = nullptr; // n (the previous frame's packed spectrum)
    // Phases of this and the previous frame, worked out only for the bins
    // that need them (most bins fall below the threshold); NaN = not yet.
    float* phase_ = nullptr;     // n/2
    float* prevPhase_ = nullptr; // n/2
    float* ring_ = nullptr;
    int32_t ringSize_ = 0, mask_ = 0;
    int64_t read_ = 0, write_ = 0;  // sample counters; index = counter & mask
};

class CBassIntensity {
public:
    static constexpr int32_t kMaxBlock = 32768;

    // 0, or 1000001 when memory runs out or an argument cannot be used.
    static int32_t Create(CBassIntensity** out, float cutoffHz, float windowSeconds, int32_t sampleRate,
                          int32_t channels);
    static int32_t Destroy(CBassIntensity** bass);  // 5000003 for null
    virtual ~CBassIntensity();

    // Onset positions (stream frames, ascending) and the array that receives
    // one level per onset of a window, indexed from the window's first onset.
    // count bounds the onset list and capacity the output array (values are
    // never written beyond either). 5000003 for a null pointer.
    int32_t SetOnsets(const int32_t* positions, float* values, int32_t count, int32_t capacity);
    // 5000003 for a negative length or start; else begins a window of length
    // frames at stream frame start whose first onset has index firstOnset.
    int32_t BeginWindow(int32_t length, int32_t start, int32_t firstOnset);
    // Clears the running state, the ring and the filter state.
    void Reset();
    // 5000003 for a null pointer or a negative count; 0 for no frames.
    // Averages the channels, low-passes them and stores the level of every
    // onset whose 80 ms have passed. Frames beyond the window are ignored.
    int32_t Process(float* const* channels, int32_t frames);
    // Stores the levels of the onsets whose 80 ms reach past the audio fed so
    // far, mirroring the end of the window (called when a window ends).
    void Flush();

    int32_t Window() const { return w_; }

private:
    CBassIntensity() = default;
    void StoreLevel(int32_t onsetIndex, double sumSquares);

    int32_t fs_ = 0, channels_ = 0;
    int32_t w_ = 0;
    int32_t start_ = 0, length_ = 0, first_ = 0, current_ = 0;
    int32_t handled_ = 0;
    double sum_ = 0.0;
    const int32_t* positions_ = nullptr;
    float* values_ = nullptr;
    int32_t count_ = 0, capacity_ = 0;
    float* scratch_ = nullptr;  // kMaxBlock
    zParamEQ::CParametricEq* filter_ = nullptr;
    float* ring_ = nullptr;     // filtered samples, last ringSize_
    int32_t ringSize_ = 0, mask_ = 0;
};
