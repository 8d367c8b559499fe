#include "analysis/MultirateConstantQ.h"

#include "engines/foundation/ResampleFloat.h"

#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <utility>

namespace orvo::analysis {

namespace {

// Highest bin frequency, as a fraction of an octave's rate, computed there.
constexpr double kOctaveTopFraction = 0.375;
// Half-band filter: 2 x kHalfBandDelay + 1 taps, Kaiser beta.
constexpr int kHalfBandDelay = 47;
constexpr double kHalfBandBeta = 10.0;

std::vector<float> makeHalfBandFilter() {
    std::vector<double> h(2 * kHalfBandDelay + 1);
    const double i0Beta = BesselI0(kHalfBandBeta);
    double sum = 0.0;
    for (int n = 0; n < int(h.size()); ++n) {
        const double x = double(n - kHalfBandDelay);
        const double sinc = x == 0.0 ? 0.5 : std::sin(M_PI * x / 2.0) / (M_PI * x);
        const double t = x / kHalfBandDelay;
        const double kaiser = BesselI0(kHalfBandBeta * std::sqrt(std::max(0.0, 1.0 - t * t))) / i0Beta;
        h[std::size_t(n)] = sinc * kaiser;
        sum += h[std::size_t(n)];
    }
    std::vector<float> taps;
    for (double v : h) taps.push_back(float(v / sum));
    return taps;
}

// y[p] = sum_i h[i] x[2p + i - D] for every p the filter reaches, x being 0
// outside [first, last). The half band's taps at even distances from the
// centre are zero, so y[p] = h[D] x[2p] + sum_k h[D + 2k + 1] (x[2p - 2k - 1]
// + x[2p + 2k + 1]): the even samples once, the odd ones in pairs, computed
// tap by tap over contiguous zero-padded arrays. Returns y and the count of
// its values before p = 0.
std::pair<std::vector<float>, std::size_t> halve(const float* x, int64_t first, int64_t last) {
    if (last <= first) return {};
    const std::vector<float>& h = MultirateConstantQ::halfBandFilter();
    constexpr int64_t kPairs = (kHalfBandDelay + 1) / 2; // odd taps on each side
    // 2p + D >= first and 2p - D <= last - 1.
    const int64_t from = -((kHalfBandDelay - first) / 2); // ceil((first - D) / 2), first - D < 0
    const int64_t to = (last - 1 + kHalfBandDelay) / 2;    // floor, inclusive
    const std::size_t count = std::size_t(to - from + 1);
    auto at = [&](int64_t i) { return i >= first && i < last ? x[i] : 0.0f; };
    // odd[j] = x[2 (from - kPairs + j) + 1]: covers 2p - 2k - 1 and 2p + 2k + 1.
    std::vector<float> odd(count + 2 * std::size_t(kPairs));
    for (std::size_t j = 0; j < odd.size(); ++j) odd[j] = at(2 * (from - kPairs + int64_t(j)) + 1);
    std::vector<float> y(count);
    for (std::size_t q = 0; q < count; ++q) y[q] = h[kHalfBandDelay] * at(2 * (from + int64_t(q)));
    for (int64_t k = 0; k < kPairs; ++k) {
        const float tap = h[std::size_t(kHalfBandDelay + 2 * k + 1)];
        const float* left = odd.data() + (kPairs - k - 1);  // x[2p - 2k - 1]
        const float* right = odd.data() + (kPairs + k);     // x[2p + 2k + 1]
        for (std::size_t q = 0; q < count; ++q) y[q] += tap * (left[q] + right[q]);
    }
    return {std::move(y), std::size_t(-from)};
}

} // namespace

const std::vector<float>& MultirateConstantQ::halfBandFilter() {
    // Never destroyed: analysis threads read it, and none may find it gone
    // while the program's static objects are destroyed.
    static const auto* filter = new std::vector<float>(makeHalfBandFilter());
    return *filter;
}

MultirateConstantQ::WorkingSet::WorkingSet(std::size_t fftSize)
    : fft_(fftSize), frame_(fftSize), real_(fftSize / 2), imaginary_(fftSize / 2) {}

MultirateConstantQ::MultirateConstantQ(const ConstantQGeometry& geometry) : geometry_(geometry) {
    const int K = geometry.binCount;
    const std::size_t deepest = std::size_t(std::countr_zero(geometry.skipLength));
    binOctave_.resize(std::size_t(K));
    std::size_t octaveCount = 1, span = 2;
    for (int k = 0; k < K; ++k) {
        std::size_t o = 0;
        while (o < deepest &&
               double(geometry.frequencies[std::size_t(k)]) * double(1u << (o + 1)) <=
                   kOctaveTopFraction * geometry.sampleRate)
            ++o;
        binOctave_[std::size_t(k)] = o;
        octaveCount = std::max(octaveCount, o + 1);
        const std::size_t taps = std::size_t(geometry.taps[std::size_t(k)]);
        span = std::max(span, (taps >> o) + 6);
    }
    fftSize_ = std::bit_ceil(span);
    octaves_.resize(octaveCount);

    const std::size_t m = fftSize_;
    accelerate::RealFFT fft(m);
    std::vector<float> kernelReal(m), kernelImaginary(m);
    std::vector<float> rr(m / 2), ri(m / 2), ir(m / 2), ii(m / 2);
    std::vector<std::complex<float>> spectrum(m / 2);
    for (std::size_t o = 0; o < octaveCount; ++o) {
        const int64_t factor = int64_t(1) << o;
        octaves_[o].centreOffset = int64_t(geometry.skipLength / 2) % factor;
        const int64_t d = octaves_[o].centreOffset;
        for (int k = 0; k < K; ++k) {
            if (binOctave_[std::size_t(k)] != o) continue;
            const int n = geometry.taps[std::size_t(k)];
            const double period = geometry.periods[std::size_t(k)];
            // Buffer index i stands for input sample centre + factor (i - m/2) - d,
            // that is direct tap j = factor (i - m/2) - d + n/2.
            for (std::size_t i = 0; i < m; ++i) {
                const int64_t j = factor * (int64_t(i) - int64_t(m / 2)) - d + n / 2;
                if (j < 0 || j >= n) {
                    kernelReal[i] = kernelImaginary[i] = 0.0f;
                    continue;
                }
                const double w = double(factor) * ConstantQGeometry::hamming(double(j), n);
                const double phase = -2.0 * M_PI * double(geometry.q) * double(j) / period;
                kernelReal[i] = float(w * std::cos(phase));
                kernelImaginary[i] = float(w * std::sin(phase));
            }
            fft.forward(kernelReal.data(), rr.data(), ri.data());
            fft.forward(kernelImaginary.data(), ir.data(), ii.data());
            // The kernel's transform with e^(+i), over m: conj(R) + i conj(I).
            float peak = 0.0f;
            for (std::size_t b = 1; b < m / 2; ++b) {
                spectrum[b] = std::complex<float>(rr[b] + ii[b], ir[b] - ri[b]) / float(m);
                peak = std::max(peak, std::abs(spectrum[b]));
            }
            std::size_t first = 0, last = 0;
            for (std::size_t b = 1; b < m / 2; ++b)
                if (std::abs(spectrum[b]) >= kMultirateKernelThreshold * peak) {
                    if (first == 0) first = b;
                    last = b;
                }
            Band band;
            band.bin = k;
            band.scale = ConstantQGeometry::magnitudeScale(n);
            if (first != 0) {
                band.start = first;
                for (std::size_t b = first; b <= last; ++b) {
                    band.real.push_back(spectrum[b].real());
                    band.imaginary.push_back(spectrum[b].imag());
                }
            }
            octaves_[o].bands.push_back(std::move(band));
        }
    }
}

std::size_t MultirateConstantQ::bandValueCount() const {
    std::size_t count = 0;
    for (const Octave& octave : octaves_)
        for (const Band& band : octave.bands) count += band.real.size();
    return count;
}

std::size_t MultirateConstantQ::inputNeededFor(uint64_t frames) const {
    if (frames == 0) return 0;
    const int64_t skip = geometry_.skipLength;
    const int64_t centre = int64_t(frames - 1) * skip + skip / 2, m = int64_t(fftSize_);
    int64_t needed = 0;
    for (std::size_t o = 0; o < octaves_.size(); ++o) {
        if (octaves_[o].bands.empty()) continue;
        // The last decimated sample a frame reads, and the input reach of o
        // halvings: sample p of octave o depends on inputs up to
        // 2^o p + D (2^o - 1).
        const int64_t last = (centre >> o) + m / 2 - 1, factor = int64_t(1) << o;
        needed = std::max(needed, factor * last + int64_t(kHalfBandDelay) * (factor - 1) + 1);
    }
    return std::size_t(needed);
}

MultirateConstantQ::DecimatedSignal MultirateConstantQ::decimate(const float* input, std::size_t length) const {
    DecimatedSignal signal;
    signal.input_ = input;
    signal.inputLength_ = length;
    signal.octaves_.resize(octaves_.size());
    for (std::size_t o = 1; o < octaves_.size(); ++o) {
        auto [values, before] = halve(signal.samples(o - 1), signal.first(o - 1), signal.last(o - 1));
        signal.octaves_[o].values = std::move(values);
        signal.octaves_[o].before = before;
    }
    return signal;
}

void MultirateConstantQ::transform(const DecimatedSignal& signal, uint64_t firstFrame, uint64_t frames, float* output,
                                   WorkingSet& ws) const {
    ORVO_PRECONDITION(signal.octaveCount() == octaves_.size() && ws.frame_.size() == fftSize_);
    const std::size_t m = fftSize_, K = std::size_t(geometry_.binCount);
    const int64_t skip = geometry_.skipLength;
    for (uint64_t f = 0; f < frames; ++f) {
        const int64_t centre = int64_t(firstFrame + f) * skip + skip / 2;
        float* row = output + f * K;
        for (std::size_t o = 0; o < octaves_.size(); ++o) {
            const Octave& octave = octaves_[o];
            if (octave.bands.empty()) continue;
            const int64_t first = (centre >> o) - int64_t(m / 2);
            const float* x = signal.samples(o);
            const int64_t from = std::clamp<int64_t>(signal.first(o) - first, 0, int64_t(m));
            const int64_t to = std::clamp<int64_t>(signal.last(o) - first, from, int64_t(m));
            std::fill(ws.frame_.begin(), ws.frame_.begin() + from, 0.0f);
            if (to > from) std::memcpy(ws.frame_.data() + from, x + first + from, std::size_t(to - from) * sizeof(float));
            std::fill(ws.frame_.begin() + to, ws.frame_.end(), 0.0f);
            ws.fft_.forward(ws.frame_.data(), ws.real_.data(), ws.imaginary_.data());
            for (const Band& band : octave.bands) {
                const float* xr = ws.real_.data() + band.start;
                const float* xi = ws.imaginary_.data() + band.start;
                const float* pr = band.real.data();
                const float* pi = band.imaginary.data();
                const std::size_t n = band.real.size();
                // Four independent sums (the loop is bound by their latency).
                float re[4] = {}, im[4] = {};
                std::size_t b = 0;
                for (; b + 4 <= n; b += 4)
                    for (std::size_t l = 0; l < 4; ++l) {
                        re[l] += xr[b + l] * pr[b + l] - xi[b + l] * pi[b + l];
                        im[l] += xr[b + l] * pi[b + l] + xi[b + l] * pr[b + l];
                    }
                for (; b < n; ++b) {
                    re[0] += xr[b] * pr[b] - xi[b] * pi[b];
                    im[0] += xr[b] * pi[b] + xi[b] * pr[b];
                }
                const float sumRe = (re[0] + re[1]) + (re[2] + re[3]), sumIm = (im[0] + im[1]) + (im[2] + im[3]);
                row[std::size_t(band.bin)] = std::sqrt(sumRe * sumRe + sumIm * sumIm) * band.scale;
            }
        }
    }
}

} // namespace orvo::analysis
