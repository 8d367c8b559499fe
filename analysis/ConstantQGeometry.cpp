/*
 * Computes a constant-Q spectrogram directly in the time domain, one windowed sum of products per
 * bin and frame. The geometry comes first, since it fixes each bin's period, its tap count and the
 * table row length. The tables are filled from it, and the transform must be given that same
 * geometry, because both find row k at k times the row length.
 */
#include "analysis/ConstantQGeometry.h"

#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <cmath>

namespace orvo::analysis {

ConstantQGeometry ConstantQGeometry::make(uint32_t sampleRate, uint32_t skipLength, float minFrequency,
                                          float maxFrequency, uint32_t binsPerOctave) {
    ORVO_PRECONDITION(sampleRate > 0 && skipLength > 0 && binsPerOctave > 0);
    ORVO_PRECONDITION(minFrequency > 0.0f && minFrequency < maxFrequency);
    ConstantQGeometry g;
    g.sampleRate = sampleRate;
    g.skipLength = skipLength;
    g.binsPerOctave = binsPerOctave;
    g.minFrequency = minFrequency;
    g.ratio = std::pow(2.0f, 1.0f / float(binsPerOctave));
    // Rounded rather than cut, because the float quotient can land just below a whole number: 55
    // to 880 Hz at 12 bins per octave is 4 octaves, so 48 bins.
    g.binCount = int(std::lrint(std::log(maxFrequency / minFrequency) / std::log(g.ratio)));
    ORVO_PRECONDITION(g.binCount >= 1);
    g.q = 1.0f / (g.ratio - 1.0f);
    g.fsQ = float(sampleRate) * g.q;
    g.rowLength = int(std::lround(g.fsQ / minFrequency));
    for (int k = 0; k < g.binCount; ++k) {
        const float f = minFrequency * std::pow(g.ratio, float(k - 1));
        const float n = g.fsQ / f;
        g.frequencies.push_back(f);
        g.periods.push_back(n);
        // A window may not outgrow its row, or its taps would run into the next bin's; the lower
        // limit of 1 keeps a period under half a sample from giving an empty window.
        g.taps.push_back(k == 0 ? g.rowLength : std::min(g.rowLength, std::max(1, int(std::lrint(n)))));
    }
    return g;
}

double ConstantQGeometry::hamming(double j, int n) {
    if (n < 2) return 1.0;
    return 0.54 - 0.46 * std::cos(2.0 * M_PI * j / double(n - 1));
}

void makeConstantQTables(const ConstantQGeometry& g, float* cosTable, float* sinTable) {
    const std::size_t h = std::size_t(g.rowLength);
    for (int k = 0; k < g.binCount; ++k) {
        float* c = cosTable + std::size_t(k) * h;
        float* s = sinTable + std::size_t(k) * h;
        const int n = g.taps[std::size_t(k)];
        const float period = g.periods[std::size_t(k)];
        for (int j = 0; j < n; ++j) {
            // The unrounded period keeps the bin on its own frequency although the window has a
            // whole number of taps: Q / N_k equals f_k / fs, the cycles per sample.
            const float phase = -kConstantQTwoPi * g.q * float(j) / period;
            const float w = float(ConstantQGeometry::hamming(j, n));
            c[j] = std::cos(phase) * w;
            s[j] = std::sin(phase) * w;
        }
        for (std::size_t j = std::size_t(n); j < h; ++j) c[j] = s[j] = 0.0f;
    }
}

void directConstantQ(const ConstantQGeometry& g, const float* cosTable, const float* sinTable, const float* input,
                     uint64_t inputLength, int64_t location, uint64_t frames, float* output) {
    const std::size_t h = std::size_t(g.rowLength);
    const int64_t length = int64_t(inputLength);
    for (uint64_t f = 0; f < frames; ++f) {
        const int64_t centre = location + int64_t(f) * g.skipLength + g.skipLength / 2;
        for (int k = 0; k < g.binCount; ++k) {
            const int n = g.taps[std::size_t(k)];
            const int64_t start = centre - n / 2;
            // Clips the window to the input: with 8 taps centred on sample 1, start is -3, so taps
            // 3 to 7 read samples 0 to 4. A window wholly outside leaves last at or below first,
            // and the sums stay 0.
            const int64_t first = std::max<int64_t>(0, -start);
            const int64_t last = std::min<int64_t>(n, length - start); // exclusive
            const float* c = cosTable + std::size_t(k) * h;
            const float* s = sinTable + std::size_t(k) * h;
            double re = 0.0, im = 0.0; // partial sums of 1024 taps in float, added in double
            for (int64_t part = first; part < last; part += 1024) {
                const int64_t end = std::min<int64_t>(last, part + 1024);
                float reF = 0.0f, imF = 0.0f;
                for (int64_t j = part; j < end; ++j) {
                    const float x = input[start + j];
                    reF += x * c[j];
                    imF += x * s[j];
                }
                re += reF;
                im += imF;
            }
            // Scaled by the full window even when it was clipped, so frames near the ends read
            // lower, as if zeros had been summed.
            output[f * std::size_t(g.binCount) + std::size_t(k)] =
                float(std::sqrt(re * re + im * im)) * ConstantQGeometry::magnitudeScale(n);
        }
    }
}

} // namespace orvo::analysis
