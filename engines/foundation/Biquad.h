#pragma once
// Second-order IIR filters of the engines' kit.
//   ostKeyScan::CEQ          Butterworth low- or high-pass by the bilinear
//                            transform (with frequency pre-warping).
//   zParamEQ::CParametricEq  biquads from the RBJ audio-EQ cookbook.
// Each is made for a sample rate and a channel count, filters buffers in
// place and keeps its state between calls, so a stream filtered in blocks of
// any size gives the same samples as one filtered whole. Coefficients are
// designed in double; the state is kept in double (transposed direct form II).
// State is allocated at creation; Process never allocates.

#include <cstdint>
#include <vector>

namespace ostrel {

struct BiquadCoefficients {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;  // a0 normalised to 1
    // |H(e^{j 2 pi f / fs})|, for checking a design.
    double MagnitudeAt(double f, double fs) const;
};

class CBiquadFilter {
public:
    CBiquadFilter(int channels);
    void SetCoefficients(const BiquadCoefficients& c) { c_ = c; }
    const BiquadCoefficients& Coefficients() const { return c_; }
    int Channels() const { return static_cast<int>(z1_.size()); }
    // Filters frames samples of each channel in place; null channel pointers
    // are skipped.
    void Process(float* const* channels, int frames);
    void ProcessChannel(int channel, float* x, int frames);
    void Reset();

private:
    BiquadCoefficients c_;
    std::vector<double> z1_, z2_;
};

}  // namespace ostrel

namespace ostKeyScan {

class CEQ {
public:
    enum Type : int32_t { kLowPass = 0, kHighPass = 1 };
    // Answers nullptr for fs <= 0 or channels < 1.
    static CEQ* Create(int32_t sampleRate, int32_t channels);
    // Designs the filter: a second-order Butterworth of the type at freq Hz
    // (0 < freq < fs/2). Gain and Q are accepted for the shape of the call and
    // not used (a Butterworth has Q = 1/sqrt 2). Answers 0, or 5000003 for a
    // frequency outside (0, fs/2) or an unknown type (the filter is unchanged).
    int32_t SetParam(int32_t type, float freq, float gainDb, float q);
    int32_t Process(float* const* channels, int32_t frames);
    void Reset() { filter_.Reset(); }
    const ostrel::BiquadCoefficients& Coefficients() const { return filter_.Coefficients(); }

private:
    CEQ(int32_t sampleRate, int32_t channels) : fs_(sampleRate), filter_(channels) {}
    int32_t fs_;
    ostrel::CBiquadFilter filter_;
};

}  // namespace ostKeyScan

namespace zParamEQ {

class CParametricEq {
public:
    enum Type : int32_t {
        kPeaking = 0,
        kLowPass = 1,
        kHighPass = 2,
        kBandPass = 3,   // constant 0 dB peak gain
        kNotch = 4,
        kLowShelf = 5,
        kHighShelf = 6,
    };
    static CParametricEq* Create(int32_t sampleRate, int32_t channels);
    // RBJ cookbook design at freq Hz with quality q (> 0) and gain in dB
    // (peaking and shelves only; the shelves take q as their Q). Answers 0, or
    // 5000003 for bad arguments (the filter is unchanged).
    int32_t SetParam(int32_t type, float freq, float q, float gainDb);
    int32_t Process(float* const* channels, int32_t frames);
    void Reset() { filter_.Reset(); }
    const ostrel::BiquadCoefficients& Coefficients() const { return filter_.Coefficients(); }

private:
    CParametricEq(int32_t sampleRate, int32_t channels) : fs_(sampleRate), filter_(channels) {}
    int32_t fs_;
    ostrel::CBiquadFilter filter_;
};

}  // namespace zParamEQ
