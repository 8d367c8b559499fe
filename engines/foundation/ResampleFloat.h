#pragma once
// CResampleFloat: Kaiser-windowed sinc sample-rate converter for 32-bit float
// samples, streaming and in place.
//
// Design: the kernel is sinc(x) * Kaiser(x / Z, beta = 8.6) over x in [-Z, Z]
// zero crossings, Z = 4 * length setting (the key engine's setting 5 gives 20
// crossings a side), tabulated at 512 points per crossing and read with
// linear interpolation. The cut-off is f_c = min(in, out) / 2 * (1 - 2.5 / Z)
// (at least a quarter of the lower Nyquist frequency), so the transition band
// ends at the lower Nyquist frequency and images/aliases are rejected by
// about 80 dB.
//
// Timing: output sample m lies at input time m * in / out exactly; the
// converter holds back outputs until the kernel's right half has arrived, so
// the first call returns fewer samples (by about Z / (2 f_c) input samples
// converted) and later calls return what the new input completes. Joining
// consecutive buffers has no seam: a stream converted in blocks of any size
// gives the same samples as converted whole.
//
// Speed: per rate pair the kernel is laid out once as a polyphase table (up to
// 2,048 phases per input sample, a power of two, each row the taps one output
// needs); an output is one dot product with its phase's row, or the linear
// blend of two neighbouring rows when its phase falls between them. Phases of
// dyadic ratios such as 44100 -> 8192 fall exactly on a row. The tables of the
// last four rate pairs are kept.
//
// The rate pair is given on every call; changing it keeps the history and the
// current input time. Process allocates when it first meets a rate pair (its
// table) or a ratio needs a longer history than the one made at creation;
// this is analysis code, not for a render thread. One thread at a time.

#include <cstdint>
#include <vector>

// The modified Bessel function of the first kind, order 0, by its power
// series (thread-safe, unlike std::cyl_bessel_i, which writes the global
// signgam through lgamma). For Kaiser windows.
double BesselI0(double x);

class CResampleFloat {
public:
    // channels >= 1, lengthSetting 1 .. 120, maxInputFrames >= 1; nullptr
    // otherwise or when memory is short.
    static CResampleFloat* Create(int32_t channels, int32_t lengthSetting, int32_t maxInputFrames);

    // Converts frames samples of each channel buffer from inRate to outRate in
    // place and returns the number of output samples written to the front of
    // each buffer (at most capacity, the buffers' length in samples). Input
    // whose output does not fit stays in the history for the next call.
    // Answers -1 (and changes nothing) for null buffers, frames outside
    // 0 .. maxInputFrames, capacity < 0, or rates that are not positive.
    int32_t Process(float* const* buffers, int32_t frames, int32_t capacity, float inRate, float outRate);

    void Reset();
    int32_t Channels() const { return channels_; }
    // Number of zero crossings of the kernel on each side.
    int32_t ZeroCrossings() const { return zeroCrossings_; }

private:
    CResampleFloat() = default;
    double KernelAt(double x) const;  // x in zero crossings, |x| < Z

    struct PhaseTable {
        double step = 0.0;       // input samples per output
        int64_t taps = 0;        // kernel half-width in input samples
        int64_t width = 0;       // 2 * taps coefficients per row
        int32_t phases = 0;      // rows per input sample (phases + 1 rows stored)
        std::vector<float> coef; // row j: kernel for an output j / phases past its centre sample
    };
    // Table for the rate pair, built on first use; most recent first.
    const PhaseTable* TableFor(double step, double fc, int64_t taps);

    int32_t channels_ = 0;
    int32_t maxInput_ = 0;
    int32_t zeroCrossings_ = 0;
    std::vector<float> table_;                // kernel at x = i / kTableResolution, i = 0 .. Z * res
    std::vector<PhaseTable> tables_;
    std::vector<std::vector<float>> history_; // per channel: input samples
    int64_t historyLength_ = 0;               // valid samples in each history
    double time_ = 0.0;                       // input time of the next output, relative to history[0]
    bool started_ = false;
};
