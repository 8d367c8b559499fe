// The bins and windows of the song's constant-Q transform, shared by its two
// paths (the direct time-domain kernel, on OpenCL or in C++, and the
// multirate CPU path), so both compute the same spectrogram.
//
// Sizes, in single precision: r = 2^(1/b), K = lrint(ln(fmax / fmin) / ln r),
// Q = 1 / (r - 1), fsQ = fs x Q, H = lround(fsQ / fmin). Bin k lies at
// f_k = fmin x r^(k - 1) (bin 0 one bin below fmin, bin 1 at fmin); its
// unrounded period count N_k = fsQ / f_k and its window n_k = lrint(N_k)
// taps, except bin 0, whose window is cut to H taps (the table row length).
//
// Frame f of a range starting at sample L is centred on sample
// c = L + f x skip + skip / 2: tap j of bin k reads sample c - n_k / 2 + j
// (integer halves), and samples outside the input count as 0. The bin's value
// is |sum_j x w_j e^(-2 pi i Q j / N_k)| x 2 / sum_j w_j, w the symmetric
// Hamming window of n_k taps, so a full-scale sinusoid at a bin's frequency
// reads about 1.0.
//
// Threads: immutable once made; share freely.
#pragma once

#include <cstdint>
#include <vector>

namespace orvo::analysis {

inline constexpr float kConstantQTwoPi = 6.2831855f;

struct ConstantQGeometry {
    uint32_t sampleRate = 0;
    uint32_t skipLength = 0;
    uint32_t binsPerOctave = 0;
    float minFrequency = 0.0f; // fmin
    float ratio = 0.0f;        // r
    float q = 0.0f;            // Q
    float fsQ = 0.0f;
    int binCount = 0;          // K
    int rowLength = 0;         // H
    std::vector<float> frequencies; // f_k
    std::vector<float> periods;     // N_k, unrounded
    std::vector<int> taps;          // n_k (bin 0: H)

    // Preconditions: fs > 0, skip > 0, 0 < fmin < fmax, b >= 1, K >= 1.
    static ConstantQGeometry make(uint32_t sampleRate, uint32_t skipLength, float minFrequency, float maxFrequency,
                                  uint32_t binsPerOctave);

    // F = floor(length / skip) frames of a range of `length` samples.
    uint64_t frameCount(uint64_t length) const { return length / skipLength; }
    // 2 / (sum of the n-tap Hamming window) = 2 / (0.54 n - 0.46); 2 for n = 1.
    static float magnitudeScale(int n) { return n < 2 ? 2.0f : 2.0f / (0.54f * float(n) - 0.46f); }
    // The n-tap symmetric Hamming window at tap position j (fractional
    // positions allowed); 1 for n = 1.
    static double hamming(double j, int n);
};

// The direct kernel in C++ (the reference, and what the OpenCL kernel
// computes): F x K magnitudes, frame-major, of the frames of `frames` rows
// starting at input sample `location`, from the bins' cosine and sine tables
// (K rows of H values, row k holding n_k windowed taps). Reads no sample
// outside [0, inputLength). Threads: any; pure.
void directConstantQ(const ConstantQGeometry& geometry, const float* cosTable, const float* sinTable,
                     const float* input, uint64_t inputLength, int64_t location, uint64_t frames, float* output);

// The two tables of the direct kernel, K x H floats each: row k, tap n < n_k
// holds cos / sin(-2 pi Q n / N_k) x w_n (w the n_k-tap Hamming window,
// 2 pi as the float 6.2831855), the rest 0.
void makeConstantQTables(const ConstantQGeometry& geometry, float* cosTable, float* sinTable);

} // namespace orvo::analysis
