#pragma once
// Signals and sizes shared by the constant-Q tests: the song spectrogram's
// configuration, a chord, noise and a sine sweep at its rate, and the largest
// difference between two magnitude arrays. Header only.

#include "analysis/ConstantQGeometry.h"
#include "platform/math/RealVector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace orvo::test {

inline constexpr uint32_t kCQRate = 11025;
// Tolerance of the multirate path against the direct kernel (C++ or OpenCL),
// in the spectrogram's units (a full-scale sine reads 1): -56 dB, under half
// of one level of an 8-bit display of 0 ... 1. Measured: 3.8e-4 on the chord,
// 9.6e-4 on the noise.
inline constexpr float kMultirateTolerance = 1.5e-3f;
inline constexpr uint32_t kCQSkip = 128;
// MIDI note -> Hz at A4 = 440.
inline float cqNoteFrequency(double note) { return float(440.0 * std::pow(2.0, (note - 69.0) / 12.0)); }
inline analysis::ConstantQGeometry songGeometry() {
    return analysis::ConstantQGeometry::make(kCQRate, kCQSkip, cqNoteFrequency(22), cqNoteFrequency(108), 60);
}
// The column of MIDI note `note` (bin 1 is note 22, five bins per note).
inline int cqColumnOfNote(double note) { return 1 + int(std::lround((note - 22.0) * 5.0)); }

// A chord with harmonics: A1 (a low note, long windows), C4, E4, G4, C6; peak near 0.9.
inline VELKRealVector::Pointer cqChord(std::size_t samples) {
    auto v = VELKRealVector::realVectorWithLength(samples);
    const double notes[] = {33, 60, 64, 67, 84};
    for (std::size_t i = 0; i < samples; ++i) {
        double x = 0.0;
        for (double note : notes)
            for (int h = 1; h <= 3; ++h)
                x += 0.06 / h * std::sin(2.0 * M_PI * cqNoteFrequency(note) * h * double(i) / kCQRate + note);
        (*v)[i] = float(x);
    }
    return v;
}

// White noise, uniform in [-0.5, 0.5], fixed seed.
inline VELKRealVector::Pointer cqNoise(std::size_t samples, unsigned seed = 7) {
    auto v = VELKRealVector::realVectorWithLength(samples);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (std::size_t i = 0; i < samples; ++i) (*v)[i] = uniform(random);
    return v;
}

// A full-scale sine whose pitch glides linearly in MIDI notes from `from` to `to`.
inline VELKRealVector::Pointer cqSweep(std::size_t samples, double from, double to) {
    auto v = VELKRealVector::realVectorWithLength(samples);
    double phase = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
        const double note = from + (to - from) * double(i) / double(samples);
        phase += 2.0 * M_PI * cqNoteFrequency(note) / kCQRate;
        (*v)[i] = float(std::sin(phase));
    }
    return v;
}

inline float cqMaxDifference(const float* a, const float* b, std::size_t n) {
    float d = 0.0f;
    for (std::size_t i = 0; i < n; ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

} // namespace orvo::test
