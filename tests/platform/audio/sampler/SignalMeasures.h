// Small measuring tools for rendered test audio: RMS in dBFS, onset, a
// Hann-windowed magnitude spectrum and its peaks.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace orvo::test {

inline double rmsDb(const std::vector<float>& x, std::size_t from, std::size_t count) {
    count = std::min(count, x.size() > from ? x.size() - from : 0);
    if (count == 0) return -300;
    double sum = 0;
    for (std::size_t i = from; i < from + count; ++i) sum += double(x[i]) * x[i];
    return 10 * std::log10(sum / double(count) + 1e-30);
}

// First frame whose magnitude exceeds `threshold`, or x.size().
inline std::size_t onsetFrame(const std::vector<float>& x, float threshold) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold) return i;
    return x.size();
}

// Magnitudes of bins 0..n/2 of x[from, from+n) under a Hann window; n a power of two.
inline std::vector<double> magnitudeSpectrum(const std::vector<float>& x, std::size_t from, std::size_t n) {
    std::vector<std::complex<double>> a(n);
    const double pi = std::acos(-1.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * pi * double(i) / double(n));
        a[i] = from + i < x.size() ? w * x[from + i] : 0.0;
    }
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * pi / double(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    std::vector<double> mag(n / 2 + 1);
    for (std::size_t i = 0; i < mag.size(); ++i) mag[i] = std::abs(a[i]);
    return mag;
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
