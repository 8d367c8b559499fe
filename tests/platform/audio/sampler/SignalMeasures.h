// Measuring tools for rendered instrument sounds: level in dBFS, onset,
// fundamental and timbre from the shared Hann-windowed magnitude spectrum
// (TestSignals.h).
#pragma once

#include "TestSignals.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace orvo::test {

inline double rmsDb(const std::vector<float>& x, std::size_t from, std::size_t count) {
    count = std::min(count, x.size() > from ? x.size() - from : 0);
    if (count == 0) return -300;
    const double level = rms(x, from, from + count);
    return 10 * std::log10(level * level + 1e-30);
}

// First frame whose magnitude exceeds `threshold`, or x.size().
inline std::size_t onsetFrame(const std::vector<float>& x, float threshold) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold) return i;
    return x.size();
}

// Frequency of the lowest local spectral peak within `withinDb` of the
// strongest one between lowHz and highHz, refined by parabolic interpolation
// of the log magnitudes.
inline double fundamentalHz(const std::vector<double>& mag, double sampleRate, std::size_t n, double lowHz,
                            double highHz, double withinDb = 20) {
    const double binHz = sampleRate / double(n);
    const std::size_t lo = std::max<std::size_t>(2, std::size_t(lowHz / binHz));
    const std::size_t hi = std::min(mag.size() - 2, std::size_t(highHz / binHz));
    double strongest = 0;
    for (std::size_t i = lo; i <= hi; ++i) strongest = std::max(strongest, mag[i]);
    const double floor = strongest * std::pow(10.0, -withinDb / 20);
    for (std::size_t i = lo; i <= hi; ++i) {
        if (mag[i] >= floor && mag[i] >= mag[i - 1] && mag[i] > mag[i + 1]) {
            const double a = std::log(mag[i - 1] + 1e-30), b = std::log(mag[i] + 1e-30),
                         c = std::log(mag[i + 1] + 1e-30);
            const double delta = 0.5 * (a - c) / (a - 2 * b + c);
            return (double(i) + delta) * binHz;
        }
    }
    return 0;
}

// Energy of the spectrum in bands of a third of an octave from 50 Hz up,
// in dB, normalised so the loudest band is 0 dB; for comparing timbres.
inline std::vector<double> bandProfileDb(const std::vector<double>& mag, double sampleRate, std::size_t n) {
    std::vector<double> bands;
    const double binHz = sampleRate / double(n);
    for (double f = 50; f * std::pow(2.0, 1.0 / 3) < sampleRate / 2; f *= std::pow(2.0, 1.0 / 3)) {
        const std::size_t a = std::size_t(f / binHz), b = std::max(a + 1, std::size_t(f * std::pow(2.0, 1.0 / 3) / binHz));
        double e = 0;
        for (std::size_t i = a; i < b && i < mag.size(); ++i) e += mag[i] * mag[i];
        bands.push_back(10 * std::log10(e + 1e-30));
    }
    const double top = *std::max_element(bands.begin(), bands.end());
    for (double& v : bands) v = std::max(v - top, -60.0);
    return bands;
}

// Root-mean-square difference of two band profiles in dB.
inline double profileDistanceDb(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / double(a.size()));
}

} // namespace orvo::test
