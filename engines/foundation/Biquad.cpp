/*
 * Runs second-order filter sections in place over non-interleaved float audio, one channel after
 * another. CEQ and CParametricEq each turn a frequency, and in the latter also a Q and a gain,
 * into coefficients scaled so that a0 is 1, then hand them to a CBiquadFilter. That filter applies
 * one coefficient set to all its channels but keeps two state values per channel, so splitting a
 * signal into blocks does not alter the result. A SetParam call that fails its checks returns
 * before touching the filter, leaving the earlier setting in force.
 */
#include "engines/foundation/Biquad.h"

#include <cmath>
#include <complex>
#include <new>

#include "engines/foundation/EngineCodes.h"

namespace ostrel {

// Evaluates the transfer function on the unit circle at z^-1 = e^(-j 2 pi f / fs). The result is a
// linear gain, not dB; at f = 0 it reduces to |(b0 + b1 + b2) / (1 + a1 + a2)|.
double BiquadCoefficients::MagnitudeAt(double f, double fs) const {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / fs);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}

// z2_ takes its size from z1_, so z1_ must stay declared before z2_ in the class.
CBiquadFilter::CBiquadFilter(int channels) : z1_(channels > 0 ? channels : 0), z2_(z1_.size()) {}

void CBiquadFilter::ProcessChannel(int channel, float* x, int frames) {
    double s1 = z1_[channel], s2 = z2_[channel];
    for (int i = 0; i < frames; ++i) {
        const double in = x[i];
        const double out = c_.b0 * in + s1;
        // Transposed direct form II: s1 needs the s2 of the previous sample, so it must be updated
        // before s2 is overwritten.
        s1 = c_.b1 * in - c_.a1 * out + s2;
        s2 = c_.b2 * in - c_.a2 * out;
        x[i] = static_cast<float>(out);
    }
    z1_[channel] = s1;
    z2_[channel] = s2;
}

void CBiquadFilter::Process(float* const* channels, int frames) {
    if (!channels || frames <= 0) return;
    // A null channel is skipped and its state stays as it was.
    for (int ch = 0; ch < Channels(); ++ch)
        if (channels[ch]) ProcessChannel(ch, channels[ch], frames);
}

// Clears the signal history only; the coefficients stay set.
void CBiquadFilter::Reset() {
    for (auto& v : z1_) v = 0.0;
    for (auto& v : z2_) v = 0.0;
}

}  // namespace ostrel

namespace ostKeyScan {

CEQ* CEQ::Create(int32_t sampleRate, int32_t channels) {
    if (sampleRate <= 0 || channels < 1) return nullptr;
    return new (std::nothrow) CEQ(sampleRate, channels);
}

// The last two arguments are ignored. The negated comparisons also reject NaN, and freq must lie
// below fs/2, where the tangent has its pole.
int32_t CEQ::SetParam(int32_t type, float freq, float, float) {
    if ((type != kLowPass && type != kHighPass) || !(freq > 0.0f) || !(freq < 0.5f * static_cast<float>(fs_)))
        return ostrel::kErrInvalidArgument;
    // Analog prototype s^2 + sqrt2 s + 1, pre-warped so the -3 dB point lands
    // exactly on freq after the bilinear transform s = (1 - z^-1) / (K (1 + z^-1)).
    const double K = std::tan(M_PI * static_cast<double>(freq) / static_cast<double>(fs_));
    const double r2 = std::sqrt(2.0);
    // Example for a low pass at fs/4: K = 1, norm = 0.2929, so b = 0.2929, 0.5858, 0.2929, a1 = 0
    // and a2 = 0.1716; both sums are 1.1716, giving unity gain at DC.
    const double norm = 1.0 / (1.0 + r2 * K + K * K);
    ostrel::BiquadCoefficients c;
    if (type == kHighPass) {
        c.b0 = norm;
        c.b1 = -2.0 * norm;
        c.b2 = norm;
    } else {
        c.b0 = K * K * norm;
        c.b1 = 2.0 * c.b0;
        c.b2 = c.b0;
    }
    c.a1 = 2.0 * (K * K - 1.0) * norm;
    c.a2 = (1.0 - r2 * K + K * K) * norm;
    filter_.SetCoefficients(c);
    return ostrel::kOk;
}

int32_t CEQ::Process(float* const* channels, int32_t frames) {
    if (!channels || frames < 0) return ostrel::kErrInvalidArgument;
    filter_.Process(channels, frames);
    return ostrel::kOk;
}

}  // namespace ostKeyScan

namespace zParamEQ {

CParametricEq* CParametricEq::Create(int32_t sampleRate, int32_t channels) {
    if (sampleRate <= 0 || channels < 1) return nullptr;
    return new (std::nothrow) CParametricEq(sampleRate, channels);
}

int32_t CParametricEq::SetParam(int32_t type, float freq, float q, float gainDb) {
    if (type < kPeaking || type > kHighShelf || !(freq > 0.0f) ||
        !(freq < 0.5f * static_cast<float>(fs_)) || !(q > 0.0f) || !std::isfinite(gainDb))
        return ostrel::kErrInvalidArgument;
    // Dividing by 40 makes A the square root of the linear gain, since peaks and shelves reach A *
    // A: +6 dB gives A = 1.413 and a gain of 1.995.
    const double A = std::pow(10.0, static_cast<double>(gainDb) / 40.0);
    const double w0 = 2.0 * M_PI * static_cast<double>(freq) / static_cast<double>(fs_);
    const double cw = std::cos(w0), sw = std::sin(w0);
    // Positive because freq lies strictly between 0 and fs/2 and q is above 0, which also keeps
    // every a0 below positive.
    const double alpha = sw / (2.0 * static_cast<double>(q));
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (type) {
    case kPeaking:
        b0 = 1 + alpha * A; b1 = -2 * cw; b2 = 1 - alpha * A;
        a0 = 1 + alpha / A; a1 = -2 * cw; a2 = 1 - alpha / A;
        break;
    case kLowPass:
        b0 = (1 - cw) / 2; b1 = 1 - cw; b2 = (1 - cw) / 2;
        a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
        break;
    case kHighPass:
        b0 = (1 + cw) / 2; b1 = -(1 + cw); b2 = (1 + cw) / 2;
        a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
        break;
    case kBandPass:
        // Scaling by alpha holds the gain at the centre frequency at 1 whatever the Q.
        b0 = alpha; b1 = 0; b2 = -alpha;
        a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
        break;
    case kNotch:
        b0 = 1; b1 = -2 * cw; b2 = 1;
        a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
        break;
    // Gain is A * A at DC and 1 at fs/2; the high shelf mirrors this. At 0 dB, A is 1 and
    // numerator equals denominator, so the signal passes unchanged.
    case kLowShelf: {
        const double sa = 2 * std::sqrt(A) * alpha;
        b0 = A * ((A + 1) - (A - 1) * cw + sa);
        b1 = 2 * A * ((A - 1) - (A + 1) * cw);
        b2 = A * ((A + 1) - (A - 1) * cw - sa);
        a0 = (A + 1) + (A - 1) * cw + sa;
        a1 = -2 * ((A - 1) + (A + 1) * cw);
        a2 = (A + 1) + (A - 1) * cw - sa;
        break;
    }
    case kHighShelf: {
        const double sa = 2 * std::sqrt(A) * alpha;
        b0 = A * ((A + 1) + (A - 1) * cw + sa);
        b1 = -2 * A * ((A - 1) + (A + 1) * cw);
        b2 = A * ((A + 1) + (A - 1) * cw - sa);
        a0 = (A + 1) - (A - 1) * cw + sa;
        a1 = 2 * ((A - 1) - (A + 1) * cw);
        a2 = (A + 1) - (A - 1) * cw - sa;
        break;
    }
    }
    // The filter's recursion assumes a leading denominator coefficient of 1, hence the division by
    // a0.
    ostrel::BiquadCoefficients c{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    filter_.SetCoefficients(c);
    return ostrel::kOk;
}

// Zero frames succeed and do nothing; a negative count is an error.
int32_t CParametricEq::Process(float* const* channels, int32_t frames) {
    if (!channels || frames < 0) return ostrel::kErrInvalidArgument;
    filter_.Process(channels, frames);
    return ostrel::kOk;
}

}  // namespace zParamEQ
