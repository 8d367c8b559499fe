// Small signal helpers for the DSP tests: tones, noise, and measurement of a
// tone's amplitude with a Hann-weighted single-frequency DFT.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <algorithm>
#include <vector>

namespace orvo::test {

inline std::vector<float> sine(double hz, double amplitude, double sampleRate, std::size_t count, double phase = 0.0) {
    std::vector<float> x(count);
    for (std::size_t n = 0; n < count; ++n)
        x[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / sampleRate + phase));
    return x;
}

inline std::vector<float> noise(std::size_t count, std::uint32_t seed, float amplitude = 0.5f) {
    std::vector<float> x(count);
    std::uint32_t s = seed ? seed : 1;
    for (auto& v : x) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        v = amplitude * (static_cast<float>(s) / 4294967296.0f * 2.0f - 1.0f);
    }
    return x;
}

// Amplitude of the component at hz in x[start, start + length).
inline double toneAmplitude(const float* x, std::size_t length, double hz, double sampleRate) {
    std::complex<double> sum = 0;
    double weights = 0;
    for (std::size_t n = 0; n < length; ++n) {
        const double w = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(length)));
        const double angle = -2.0 * std::numbers::pi * hz * static_cast<double>(n) / sampleRate;
        sum += w * static_cast<double>(x[n]) * std::complex<double>(std::cos(angle), std::sin(angle));
        weights += w;
    }
    return 2.0 * std::abs(sum) / weights;
}

inline double decibels(double ratio) { return 20.0 * std::log10(ratio); }

inline double rms(const float* x, std::size_t length) {
    double s = 0;
    for (std::size_t n = 0; n < length; ++n) s += static_cast<double>(x[n]) * x[n];
    return std::sqrt(s / static_cast<double>(length));
}

// Naive DFT bin k of x (length N): sum x[n] e^(-2 pi i k n / N).
inline std::complex<double> dftBin(const float* x, std::size_t length, std::size_t k) {
    std::complex<double> sum = 0;
    for (std::size_t n = 0; n < length; ++n) {
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(k * n % length) / static_cast<double>(length);
        sum += static_cast<double>(x[n]) * std::complex<double>(std::cos(angle), std::sin(angle));
    }
    return sum;
}

// Runs a stereo (or n-channel) signal through a process function in blocks
// and returns the concatenated output per channel.
template <typename Process>
std::vector<std::vector<float>> runBlocks(const std::vector<std::vector<float>>& input, int block, Process&& process) {
    const std::size_t channels = input.size();
    const std::size_t total = input[0].size();
    std::vector<std::vector<float>> output(channels, std::vector<float>(total, 0.0f));
    std::vector<float*> in(channels), out(channels);
    for (std::size_t start = 0; start < total; start += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), total - start));
        for (std::size_t c = 0; c < channels; ++c) {
            in[c] = const_cast<float*>(input[c].data()) + start;
            out[c] = output[c].data() + start;
        }
        process(in.data(), n, out.data(), n);
    }
    return output;
}

} // namespace orvo::test
