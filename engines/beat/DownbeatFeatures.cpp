/*
 * Two streaming analysers that supply the downbeat search with its features. CChroma gathers
 * samples in a ring, adds up the cleaned magnitude spectra of overlapping frames and folds them
 * into a 12-class profile when GetProfile closes a segment. CBassIntensity low-passes the signal
 * and keeps a running sum of squares, from which it writes one level per onset into an array owned
 * by the caller. For the latter the order is SetOnsets, BeginWindow, Process, then Flush for the
 * onsets near the end. Both mix their channels down into a scratch block first.
 */
#include "engines/beat/DownbeatFeatures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <new>

#include "engines/foundation/Biquad.h"
#include "engines/foundation/EngineCodes.h"
#include "engines/foundation/OstFft.h"
#include "engines/foundation/OstVector.h"

using namespace ostrel;

namespace {
// Marks a phase that has not been computed yet. NaN compares unequal even to itself, so it has to
// be tested with isnan.
const float kUnknownPhase = std::numeric_limits<float>::quiet_NaN();

// Gives the smallest power of two not below x, for example 4096 for 3528, so that ring positions
// can be wrapped with a bit mask. x must not exceed 2^30, the largest power of two an int32_t
// holds.
int32_t DownbeatNextPowerOfTwo(int32_t x) {
    int32_t p = 1;
    while (p < x) p <<= 1;
    return p;
}

// Wraps a phase difference into (-pi, pi].
float PrincipalArgument(float x) {
    constexpr double kTwoPi = 6.283185307179586;
    double y = std::fmod(static_cast<double>(x) + 3.141592653589793, kTwoPi);
    // fmod keeps the sign of its argument, so negative results are lifted by one turn. An input of
    // 4 gives 4 - 2 pi, about -2.28, and -4 gives about 2.28.
    if (y <= 0.0) y += kTwoPi;
    return static_cast<float>(y - 3.141592653589793);
}

// Averages the channels of frames samples into out (null channels are silent).
void MixDown(float* const* channels, int32_t count, int32_t frames, float* out) {
    vec::Clear(out, static_cast<size_t>(frames));
    for (int32_t c = 0; c < count; ++c) {
        if (!channels[c]) continue;
        for (int32_t i = 0; i < frames; ++i) out[i] += channels[c][i];
    }
    // Null channels still count in the divisor, so they lower the average as silence does.
    const float scale = 1.0f / static_cast<float>(count);
    for (int32_t i = 0; i < frames; ++i) out[i] *= scale;
}
}  // namespace

// ------------------------------------------------------------------ CChroma

int32_t CChroma::Create(CChroma** out, int32_t sampleRate, int32_t channels) {
    if (!out) return kErrInvalidArgument;
    *out = nullptr;
    InitKit();
    CChroma* c = new (std::nothrow) CChroma();
    if (!c) return kErrCreateFailed;
    if (!c->Build(sampleRate, channels)) {
        delete c;
        return kErrCreateFailed;
    }
    *out = c;
    return kOk;
}

int32_t CChroma::Destroy(CChroma** chroma) {
    if (!chroma || !*chroma) return kErrInvalidArgument;
    delete *chroma;
    *chroma = nullptr;
    return kOk;
}

CChroma::~CChroma() {
    FreeFloat(scratch_);
    FreeFloat(frame_);
    FreeFloat(prevFrame_);
    FreeFloat(mag_);
    FreeFloat(acc_);
    FreeFloat(phase_);
    FreeFloat(prevPhase_);
    FreeFloat(ring_);
}

bool CChroma::Build(int32_t fs, int32_t channels) {
    if (fs < 1 || channels < 1) return false;
    fs_ = fs;
    channels_ = channels;
    // The small offset keeps an exact multiple of 44100 from being rounded down. 22050 Hz gives 0
    // and a frame of 2048, 44100 Hz gives 4096 and 96000 Hz gives 8192.
    const int32_t multiple = static_cast<int32_t>(std::floor(fs / 44100.0 + 0.00001));
    n_ = multiple == 0 ? 2048 : 4096 * multiple;
    // The kit's FFT is a power of two: at 132.3 kHz and above the frame is the
    // largest power of two not above 4096 x multiple.
    while ((n_ & (n_ - 1)) != 0) n_ &= n_ - 1;
    // About 23 ms, or 1024 samples at 44100 Hz, which is a quarter of the frame there.
    hop_ = std::max(1, static_cast<int32_t>(fs * 0.02322 + 0.5));
    hop_ = std::min(hop_, n_);
    // Twice the frame, so that there is room for new samples while nearly a whole frame is still
    // waiting.
    ringSize_ = DownbeatNextPowerOfTwo(2 * n_);
    mask_ = ringSize_ - 1;
    const size_t half = static_cast<size_t>(n_ / 2);
    scratch_ = AllocZeroedFloat(kMaxBlock);
    frame_ = AllocZeroedFloat(static_cast<size_t>(n_));
    prevFrame_ = AllocZeroedFloat(static_cast<size_t>(n_));
    mag_ = AllocZeroedFloat(half);
    acc_ = AllocZeroedFloat(half);
    phase_ = AllocZeroedFloat(half);
    prevPhase_ = AllocZeroedFloat(half);
    ring_ = AllocZeroedFloat(static_cast<size_t>(ringSize_));
    fft_ = CFft::Create(static_cast<size_t>(n_), Window::kHann);
    if (!(scratch_ && frame_ && prevFrame_ && mag_ && acc_ && phase_ && prevPhase_ && ring_ && fft_)) return false;
    std::fill(prevPhase_, prevPhase_ + half, kUnknownPhase);
    return true;
}

// Forgets samples, spectra and phases, so the next segment starts without a trace of this one.
// phase_ needs no clearing because AnalyseFrame refills it before use.
void CChroma::Reset() {
    frameCount_ = 0;
    const size_t half = static_cast<size_t>(n_ / 2);
    vec::Clear(acc_, half);
    vec::Clear(prevFrame_, static_cast<size_t>(n_));
    std::fill(prevPhase_, prevPhase_ + half, kUnknownPhase);
    vec::Clear(scratch_, kMaxBlock);
    vec::Clear(ring_, static_cast<size_t>(ringSize_));
    std::fill(profile_, profile_ + 12, 0.0f);
    read_ = write_ = 0;
}

int32_t CChroma::Process(float* const* channels, int32_t frames) {
    if (!channels || frames < 0) return kErrInvalidArgument;
    int32_t done = 0;
    while (done < frames) {
        // Never more than the ring has room for; frames are analysed as soon
        // as N samples wait, so unread samples are never overwritten.
        const int32_t room = ringSize_ - Unread();
        const int32_t n = std::min({frames - done, kMaxBlock, room});
        float* shifted[64];
        const int32_t count = std::min(channels_, 64);
        for (int32_t c = 0; c < count; ++c) shifted[c] = channels[c] ? channels[c] + done : nullptr;
        MixDown(shifted, count, n, scratch_);
        for (int32_t i = 0; i < n; ++i) ring_[(write_ + i) & mask_] = scratch_[i];
        write_ += n;
        done += n;
        while (Unread() >= n_) AnalyseFrame();
    }
    return kOk;
}

// Analyses up to N waiting samples, padded with zeros if there are fewer, and adds the bins that
// look like steady spectral peaks to acc_. A bin must pass a level threshold, a frequency check
// against the previous frame and a peak shape test.
void CChroma::AnalyseFrame() {
    const int32_t take = std::min(Unread(), n_);
    vec::Clear(frame_, static_cast<size_t>(n_));
    for (int32_t i = 0; i < take; ++i) frame_[i] = ring_[(read_ + i) & mask_];
    read_ += take;
    // A full frame of 4096 with a hop of 1024 thus moves read_ on by 1024 and leaves 3072 samples
    // for the next frame.
    read_ -= std::min<int64_t>(n_ - hop_, take);  // consecutive frames start H samples apart

    fft_->Forward(frame_, frame_);
    const int32_t half = n_ / 2;
    CFft::Magnitudes(frame_, mag_, static_cast<size_t>(n_));
    std::fill(phase_, phase_ + half, kUnknownPhase);
    // atan2 of a bin, once per frame and only for bins that pass the threshold.
    auto phaseOf = [](float* phases, const float* packed, int32_t k) {
        float& p = phases[k];
        if (std::isnan(p)) p = CFft::PhaseAt(packed, static_cast<size_t>(k));
        return p;
    };

    // Thresholds: the larger of the spectrum's mean and the band's mean.
    const float mu = vec::Mean(mag_, static_cast<size_t>(half));
    const int32_t edges[9] = {0, 28, 60, 100, 158, 254, 440, 800, half};
    float threshold[8];
    for (int b = 0; b < 8; ++b) {
        const int32_t lo = std::min(edges[b], half);
        const int32_t hi = std::min(edges[b + 1], half);
        const int32_t count = b == 0 ? hi - lo : hi - lo - 1;
        // The band mean raises the threshold in loud bands, while the overall mean keeps quiet
        // bands from passing their noise.
        threshold[b] = count > 0 ? std::max(mu, vec::Mean(mag_ + lo, static_cast<size_t>(count))) : mu;
    }

    constexpr float kTwoPi = 6.2831855f;
    const float hop = static_cast<float>(hop_);
    const float fsf = static_cast<float>(fs_);
    const float halfMinus1 = static_cast<float>(half - 1);
    int band = 0;
    for (int32_t k = 0; k < half; ++k) {
        while (band < 7 && k >= edges[band + 1]) ++band;
        float v = mag_[k];
        if (v < threshold[band]) {
            v = 0.0f;
        } else if (v > 0.0f) {
            // The first frame after a reset has no predecessor to compare phases with, so the
            // frequency check is skipped.
            if (frameCount_ > 0) {
                // The phase this bin would advance by in one hop if the tone sat exactly on its
                // centre. The wrapped deviation from it refines that to the tone's actual
                // frequency fi. For bin 10, N = 4096 and a hop of 1024 it is 2.5 turns, or about
                // 107.7 Hz at 44100 Hz.
                const float omega = kTwoPi * static_cast<float>(k) * hop / static_cast<float>(n_);
                const float advance = omega + PrincipalArgument(phaseOf(phase_, frame_, k) - phaseOf(prevPhase_, prevFrame_, k) - omega);
                const float fi = fsf * advance / (kTwoPi * hop);
                const float fk = (fsf / 2.0f) * static_cast<float>(k) / halfMinus1;
                // The limit is about half a bin, some 5.4 Hz for N = 4096 at 44100 Hz. Writing the
                // test as a negated <= also rejects NaN.
                if (!(std::fabs(fk - fi) <= (fsf / 4.0f) / halfMinus1)) v = 0.0f;
            }
            // The shape test reads two bins to either side, so bins at the edges go without it. It
            // uses mag_, which stays unmodified, so bins zeroed earlier do not influence it.
            if (v > 0.0f && k > 1 && k <= half - 3) {
                if (v - mag_[k - 1] < 0.001f || v - mag_[k + 1] < 0.001f || mag_[k - 1] - mag_[k - 2] < 0.001f ||
                    mag_[k + 1] - mag_[k + 2] < 0.001f)
                    v = 0.0f;
            }
        }
        acc_[k] += v;
    }
    // Keeps this spectrum as well as its phases, since a bin skipped now may need its phase
    // computed from it in the next frame.
    std::swap(frame_, prevFrame_);
    std::swap(phase_, prevPhase_);
    ++frameCount_;
}

// Closes the current segment: analyses what is left, converts the sums to a profile whose largest
// class is 1 and starts afresh. Calling it twice in a row therefore gives zeros the second time.
int32_t CChroma::GetProfile(float out[12]) {
    if (!out) return kErrInvalidArgument;
    // A segment too short for a full frame yields zeros and no reset; its samples stay in the ring
    // and count towards the next segment.
    if (frameCount_ == 0) {
        std::fill(out, out + 12, 0.0f);
        return kOk;
    }
    while (Unread() >= n_) AnalyseFrame();
    // The rest after the last full frame (at least the frames' overlap).
    if (Unread() > 0) AnalyseFrame();

    const int32_t half = n_ / 2;
    const float count = static_cast<float>(frameCount_);
    for (int32_t k = 0; k < half; ++k) {
        // Averaging over the frames makes the profile independent of segment length, and squaring
        // turns magnitudes into energies that can be summed per class.
        const float mean = acc_[k] / count;
        acc_[k] = mean * mean;
    }
    const double lower = std::pow(2.0, -1.0 / 24.0), upper = std::pow(2.0, 1.0 / 24.0);
    float profile[12] = {};
    for (int c = 0; c < 12; ++c) {
        for (int o = 3; o <= 8; ++o) {
            // With o = 4, c = 9 gives 440 Hz and c = 0 gives about 261.6 Hz, so class 0 is C and
            // class 9 is A. For 440 Hz, N = 4096 and 44100 Hz, the bins are 40 to 42.
            const double f = 440.0 * std::pow(2.0, o + c / 12.0 - 4.75);
            // The bins whose centre frequency lies within a quarter tone of
            // the note (lower edge included, upper excluded): neighbouring
            // semitones share no bin, so a note counts in its own class only.
            const int32_t lo = std::max(0, static_cast<int32_t>(std::ceil(lower * f * n_ / fs_)));
            const int32_t hi = std::min(half - 1, static_cast<int32_t>(std::ceil(upper * f * n_ / fs_)) - 1);
            for (int32_t k = lo; k <= hi; ++k) profile[c] += acc_[k];
        }
    }
    float maxValue = 0.0f;
    for (float& p : profile) {
        p = std::sqrt(p);
        maxValue = std::max(maxValue, p);
    }
    if (maxValue > 0.0f)
        for (float& p : profile) p /= maxValue;
    std::copy(profile, profile + 12, out);
    // acc_ now holds squares and must be cleared before more frames are added. Reset also clears
    // profile_, which is why that is filled afterwards.
    Reset();
    std::copy(profile, profile + 12, profile_);
    return kOk;
}

// ----------------------------------------------------------- CBassIntensity

int32_t CBassIntensity::Create(CBassIntensity** out, float cutoffHz, float windowSeconds, int32_t sampleRate,
                               int32_t channels) {
    if (!out) return kErrInvalidArgument;
    *out = nullptr;
    // The negated comparisons also reject NaN. The cutoff has to lie below half the sample rate.
    if (sampleRate < 1 || channels < 1 || !(windowSeconds > 0.0f) || !(cutoffHz > 0.0f) ||
        !(cutoffHz < sampleRate / 2.0f))
        return kErrCreateFailed;
    InitKit();
    CBassIntensity* b = new (std::nothrow) CBassIntensity();
    if (!b) return kErrCreateFailed;
    b->fs_ = sampleRate;
    b->channels_ = channels;
    // 0.08 s at 44100 Hz makes a window of 3528 samples and a ring of 4096.
    b->w_ = std::max(1, static_cast<int32_t>(sampleRate * windowSeconds + 0.5f));
    b->ringSize_ = DownbeatNextPowerOfTwo(b->w_);
    b->mask_ = b->ringSize_ - 1;
    b->scratch_ = AllocZeroedFloat(kMaxBlock);
    b->ring_ = AllocZeroedFloat(static_cast<size_t>(b->ringSize_));
    b->filter_ = zParamEQ::CParametricEq::Create(sampleRate, 1);
    if (!b->scratch_ || !b->ring_ || !b->filter_ ||
        b->filter_->SetParam(zParamEQ::CParametricEq::kLowPass, cutoffHz, 0.70710677f, 0.0f) != kOk) {
        delete b;
        return kErrCreateFailed;
    }
    *out = b;
    return kOk;
}

int32_t CBassIntensity::Destroy(CBassIntensity** bass) {
    if (!bass || !*bass) return kErrInvalidArgument;
    delete *bass;
    *bass = nullptr;
    return kOk;
}

CBassIntensity::~CBassIntensity() {
    FreeFloat(scratch_);
    FreeFloat(ring_);
    delete filter_;
}

// Keeps the two pointers without copying or owning the arrays, so both must stay in place while
// Process or Flush may run.
int32_t CBassIntensity::SetOnsets(const int32_t* positions, float* values, int32_t count, int32_t capacity) {
    if (!positions || !values || count < 0 || capacity < 0) return kErrInvalidArgument;
    positions_ = positions;
    values_ = values;
    count_ = count;
    capacity_ = capacity;
    return kOk;
}

// Sets the window's bounds and counters but leaves the filter and ring alone. Reset has to be
// called as well if earlier audio should not linger in the filter.
int32_t CBassIntensity::BeginWindow(int32_t length, int32_t start, int32_t firstOnset) {
    if (length < 0 || start < 0 || firstOnset < 0) return kErrInvalidArgument;
    length_ = length;
    start_ = start;
    first_ = current_ = firstOnset;
    handled_ = 0;
    sum_ = 0.0;
    return kOk;
}

void CBassIntensity::Reset() {
    handled_ = 0;
    sum_ = 0.0;
    vec::Clear(scratch_, kMaxBlock);
    vec::Clear(ring_, static_cast<size_t>(ringSize_));
    filter_->Reset();
}

// Writes the root mean square over W samples; a constant 0.5 gives 0.5. Slots count from the
// window's first onset, and those beyond the array are dropped. The tiny threshold turns rounding
// residue of the running sum, which may even be negative, into 0.
void CBassIntensity::StoreLevel(int32_t onsetIndex, double sumSquares) {
    const int32_t slot = onsetIndex - first_;
    if (slot < 0 || slot >= capacity_) return;
    values_[slot] = sumSquares > 1e-35 ? static_cast<float>(std::sqrt(std::fabs(sumSquares) / w_)) : 0.0f;
}

// Consumes samples up to the window length and ignores the rest. handled_ counts from the window
// start, so onset positions are compared after subtracting start_.
int32_t CBassIntensity::Process(float* const* channels, int32_t frames) {
    if (!channels || frames < 0) return kErrInvalidArgument;
    int32_t done = 0;
    while (done < frames && handled_ < length_) {
        const int32_t n = std::min({frames - done, kMaxBlock, length_ - handled_});
        float* shifted[64];
        const int32_t count = std::min(channels_, 64);
        for (int32_t c = 0; c < count; ++c) shifted[c] = channels[c] ? channels[c] + done : nullptr;
        MixDown(shifted, count, n, scratch_);
        float* one[1] = {scratch_};
        filter_->Process(one, n);
        for (int32_t i = 0; i < n; ++i) {
            // Running sum of the squares of the last W filtered samples.
            const int32_t t = handled_;
            const double y = scratch_[i];
            sum_ += y * y;
            if (t >= w_) {
                // Must be read before the write below: when W is itself a power of two, both use
                // the same slot.
                const double old = ring_[(t - w_) & mask_];
                sum_ -= old * old;
            }
            ring_[t & mask_] = scratch_[i];
            ++handled_;
            // Onsets before the window get no value; an onset's value is the
            // level of the W samples after it, complete at t = onset + W.
            while (current_ < count_ && positions_ && positions_[current_] - start_ + w_ <= t) {
                // An onset at offset 100 with W = 3528 is stored at t = 3628, when the sum covers
                // samples 101 to 3628. Onsets that share a position are stored in the same pass.
                if (positions_[current_] - start_ + w_ == t) StoreLevel(current_, sum_);
                ++current_;
            }
        }
        done += n;
    }
    return kOk;
}

// Gives a level to the onsets whose W following samples were cut off by the end of the audio. It
// adds up the squares afresh from the ring, because the running sum covers a different stretch.
void CBassIntensity::Flush() {
    const int32_t h = handled_;
    while (current_ < count_ && positions_) {
        const int32_t r = positions_[current_] - start_;
        if (r < 0) {
            ++current_;
            continue;
        }
        // Positions ascend, so once an onset lies at or past the end, the later ones do too.
        if (r >= h) break;
        // Samples r + 1 .. r + W; those at or beyond the end mirror back from it.
        double sum = 0.0;
        for (int32_t x = r + 1; x <= r + w_; ++x) {
            // With h = 1000, sample 1000 is read from 999 and sample 1001 from 998. The index
            // turns negative when the audio was shorter than W, and such samples are left out of
            // the sum.
            const int32_t j = x < h ? x : 2 * h - 1 - x;
            if (j < 0 || j < h - ringSize_) continue;
            const double y = ring_[j & mask_];
            sum += y * y;
        }
        StoreLevel(current_, sum);
        ++current_;
    }
}
