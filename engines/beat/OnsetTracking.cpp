/*
 * Finds the onsets of sounds in a multichannel stream: the audio is mixed to mono, cut into
 * overlapping frames a hop of 256 samples apart, and the rise of each frame's spectrum is summed
 * per band, smoothed and searched for peaks. Process fills the input buffer and runs AnalyseFrame
 * while a whole frame is there; PickPeak judges a band's smoothed flux and leaves the candidate's
 * position and loudness in members that AnalyseFrame reads. A peak is judged only s_.centre hops
 * later, so Finish must follow the last audio to push the delayed hops through. In mode 0 Finish
 * also merges close onsets; in mode 1 this happens as they arrive.
 */
#include "engines/beat/OnsetTracking.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engines/foundation/EngineCodes.h"
#include "engines/foundation/OstFft.h"
#include "engines/foundation/OstVector.h"

using namespace ostrel;

namespace {
constexpr int32_t kOnsetHop = 256;
constexpr int32_t kOnsetCapacity = 8192;
// With one band this is compared with the loudest hop peak near the candidate, with several bands
// with the largest rise from one hop peak to the next.
constexpr float kLoudnessFloor = 0.01f;
// PickPeak has two ways to accept a peak: clearly above the running mean (kPeakFactor), or nearly
// so (kRatioThreshold) with a rise comparable to earlier accepted ones (kHeightFactor).
constexpr float kPeakFactor = 1.28f;
constexpr float kRatioThreshold = 0.8f;
constexpr float kHeightFactor = 0.7f;
constexpr float kDcFloor = 1e-9f;
// How much the mean power must grow across an onset for a sound to have
// started there: a new sound as loud as what already sounds doubles it
// (3 dB); a steady sound's frame power varies by well under 1 dB, the
// beating of a held chord's partials (which the flux of unwindowed frames
// turns into regular peaks) included.
constexpr double kRisingPowerRatio = 2.0;
}  // namespace

// ---------------------------------------------------------------- CFIRFilter

namespace ostOnsetTracking {

// Copies the coefficients, so the caller may pass a local array, as Build does. Returns null for
// unusable arguments or when memory runs out.
CFIRFilter* CFIRFilter::Create(const float* coefficients, int32_t taps) {
    if (!coefficients || taps < 1) return nullptr;
    auto* f = new (std::nothrow) CFIRFilter;
    if (!f) return nullptr;
    f->taps_ = taps;
    f->coefficients_ = AllocFloat(static_cast<size_t>(taps));
    f->state_ = AllocZeroedFloat(static_cast<size_t>(taps));
    if (!f->coefficients_ || !f->state_) {
        delete f;
        return nullptr;
    }
    std::memcpy(f->coefficients_, coefficients, sizeof(float) * static_cast<size_t>(taps));
    return f;
}

CFIRFilter::~CFIRFilter() {
    FreeFloat(coefficients_);
    FreeFloat(state_);
}

// The state holds the newest input first, so coefficient k weights the input of k samples ago.
// Each call advances the filter by one step; the detector calls it once per frame and band.
float CFIRFilter::ProcessSample(float x) {
    std::memmove(state_ + 1, state_, sizeof(float) * static_cast<size_t>(taps_ - 1));
    state_[0] = x;
    float y = 0.0f;
    for (int32_t k = 0; k < taps_; ++k) y += state_[k] * coefficients_[k];
    return y;
}

void CFIRFilter::Process(const float* in, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[i] = ProcessSample(in[i]);
}

void CFIRFilter::Reset() { vec::Clear(state_, static_cast<size_t>(taps_)); }

}  // namespace ostOnsetTracking

// ---------------------------------------------------------------- COnsetTracking

int32_t COnsetTracking::CreateInstance(COnsetTracking** instance, int32_t fs, int32_t channels, int32_t mode,
                                       int32_t bandCount, const int32_t* bandEdgesHz, int32_t intervalMs) {
    if (!instance) return kErrInvalidArgument;
    *instance = nullptr;
    if (fs <= 11024) return kErrSampleRateTooLow;
    if (channels <= 0) return kErrNoChannels;
    InitKit();
    auto* d = new (std::nothrow) COnsetTrackingIntern;
    if (!d) return kErrCreateFailed;
    if (!d->Build(fs, channels, mode, bandCount, bandEdgesHz, intervalMs)) {
        delete d;
        return kErrCreateFailed;
    }
    *instance = d;
    return kOk;
}

int32_t COnsetTracking::CreateInstance(COnsetTracking** instance, int32_t channels, float fs) {
    if (!instance) return kErrInvalidArgument;
    *instance = nullptr;
    // The negated comparison also turns away NaN, and the upper limit keeps the conversion to
    // int32_t in range. Adding 0.1 before truncating absorbs rates just below a whole number:
    // 44099.95 becomes 44100.
    if (!(fs >= 11025.0f) || channels <= 0 || fs > 2.0e9f) return kErrInvalidArgument;
    int32_t rc = CreateInstance(instance, static_cast<int32_t>(fs + 0.1f), channels, 0, 1, nullptr, 0);
    // Any failure of the full version, whatever its code, is reported as kErrCreateFailed here.
    if (rc != kOk || !*instance) return kErrCreateFailed;
    return kOk;
}

int32_t COnsetTracking::DestroyInstance(COnsetTracking** instance) {
    if (!instance || !*instance) return kErrInvalidArgument;
    // Clearing the caller's pointer makes a second call return an error instead of deleting twice.
    delete *instance;
    *instance = nullptr;
    return kOk;
}

int32_t COnsetTracking::GetVersion(int32_t index) {
    switch (index) {
    case 0: return 1;
    case 1: return 5;
    case 3: return 17;
    default: return 1;
    }
}

const char* COnsetTracking::GetBuildDate() { return "Nov 28 2012"; }

stBeatInfoEntry* COnsetTracking::GetOnsets() {
    // The entries stay owned by the mark list; MergeClose rewrites them in place.
    stBeatInfoEntry* e = nullptr;
    onsets_.GetEntries(&e);
    return e;
}

// ---------------------------------------------------------------- settings

COnsetTrackingIntern::Settings COnsetTrackingIntern::SettingsFor(int32_t fs, int32_t intervalMs) {
    // 64 bits, because the product with intervalMs can exceed 32 bits: 44100 * 3600000 is about
    // 1.6e11.
    const int64_t f = fs;
    // Tap counts, meanLength, peakWindow and retrigger are in hops, the distance and the
    // statistics interval in samples. At 44100 Hz: frame 2048, binWidth 21, firTaps 16, meanLength
    // 67, centre 33, minOnsetDistance 2205 (50 ms), peakWindow 8, retrigger 20, statisticsInterval
    // 264600.
    Settings s{};
    s.frameLength = fs <= 48000 ? 2048 : 4096;
    s.hop = kOnsetHop;
    s.binWidth = fs / s.frameLength;
    s.firTaps = static_cast<int32_t>(f * 96 / 256000);
    s.meanLength = static_cast<int32_t>(f * 384 / 256000 + 1);
    s.centre = s.meanLength / 2;
    s.minOnsetDistance = fs / 20;
    s.peakWindow = (fs / 20) / kOnsetHop;
    s.retrigger = static_cast<int32_t>(f * 120 / 256000);
    s.statisticsInterval = static_cast<int32_t>(f * (intervalMs > 0 ? intervalMs : 6000) / 1000);
    return s;
}

// ---------------------------------------------------------------- detector

COnsetTrackingIntern::~COnsetTrackingIntern() {
    for (auto& b : bands_) {
        delete b.fir;
        FreeFloat(b.history);
    }
    FreeFloat(input_);
    FreeFloat(frame_);
    FreeFloat(old_);
    FreeFloat(prev_);
    FreeFloat(cur_);
    FreeFloat(peaks_);
    delete[] peakPos_;
    FreeFloat(taper_);
    FreeFloat(zeros_);
    delete[] framePower_;
}

bool COnsetTrackingIntern::Build(int32_t fs, int32_t channels, int32_t mode, int32_t bandCount,
                                 const int32_t* edgesHz, int32_t intervalMs) {
    // On any false return the caller deletes the object, and the destructor releases what was
    // allocated so far.
    if (intervalMs < 0 || intervalMs > 3600000) return false;
    fs_ = fs;
    channels_ = channels;
    mode_ = mode == 1 ? 1 : 0;
    s_ = SettingsFor(fs, intervalMs);
    const int32_t N = s_.frameLength, half = N / 2;
    if (bandCount < 0 || bandCount > kMaxBands) return false;
    bandCount_ = bandCount < 1 ? 1 : bandCount;
    // Band edges in bins; the lowest is 0, the top N/2.
    int32_t edges[kMaxBands + 1];
    edges[0] = 0;
    edges[bandCount_] = half;
    if (bandCount_ > 1) {
        if (!edgesHz) return false;
        for (int32_t b = 1; b < bandCount_; ++b) {
            // edgesHz[0] is not read, since the first band starts at bin 0. Both divisions
            // truncate: at 44100 Hz an edge of 200 Hz is 200 / 21 = bin 9. Edges must still ascend
            // strictly as bins, so two that fall in the same bin make Build fail.
            edges[b] = edgesHz[b] / s_.binWidth;
            if (edges[b] <= edges[b - 1] || edges[b] >= half) return false;
        }
    }
    for (int32_t b = 0; b < bandCount_; ++b) {
        bands_[b].lo = edges[b];
        bands_[b].hi = edges[b + 1] - 1;
    }

    if (!onsets_.IsInitialised() && onsets_.Init(kOnsetCapacity) != kOk) return false;
    fft_ = CFft::Create(static_cast<size_t>(N));
    if (!fft_) return false;
    // Room for the less than N samples left after analysing plus the largest piece that Process
    // appends.
    input_ = AllocFloat(static_cast<size_t>(N + kMaxBlock));
    frame_ = AllocFloat(static_cast<size_t>(N));
    old_ = AllocFloat(static_cast<size_t>(half));
    prev_ = AllocFloat(static_cast<size_t>(half));
    cur_ = AllocFloat(static_cast<size_t>(half));
    peaks_ = AllocFloat(static_cast<size_t>(s_.peakWindow + s_.centre));
    peakPos_ = new (std::nothrow) int32_t[static_cast<size_t>(s_.peakWindow + s_.centre)];
    taper_ = AllocFloat(static_cast<size_t>(std::max(s_.retrigger, 1)));
    // Finish feeds N + kOnsetHop zeros at a time from this one buffer, for all channels.
    zeros_ = AllocZeroedFloat(static_cast<size_t>(N + kOnsetHop));
    // From the frame ending a hop before the oldest hop a candidate can lie
    // in to the newest frame.
    powerFrames_ = s_.peakWindow + s_.centre + N / kOnsetHop + 2;
    framePower_ = new (std::nothrow) double[static_cast<size_t>(powerFrames_)];
    if (!input_ || !frame_ || !old_ || !prev_ || !cur_ || !peaks_ || !peakPos_ || !taper_ || !zeros_ || !framePower_)
        return false;

    // Re-trigger taper: 1 for the first T/2 hops, then sin^2 falling to 0.
    const int32_t T = s_.retrigger;
    // With T = 20, distances of 1 to 10 hops get weight 1, 11 hops about 0.99 and 20 hops about
    // 0.02.
    for (int32_t i = 0; i < T; ++i)
        taper_[i] = i < T / 2 ? 1.0f
                              : static_cast<float>(std::pow(std::sin(M_PI * (i + 1) / (T + 1)), 2.0));

    // Flux smoothing window w[k] = sin^2(pi (k + 1) / (M + 1)).
    const int32_t M = s_.firTaps;
    float w[512];
    // w has 512 places, which limits the sample rate that can be built. The window is not
    // normalised: its weights add up to (M + 1) / 2, so 16 taps scale a steady flux by 8.5.
    if (M < 1 || M > 512) return false;
    for (int32_t k = 0; k < M; ++k) w[k] = static_cast<float>(std::pow(std::sin(M_PI * (k + 1) / (M + 1)), 2.0));
    for (int32_t b = 0; b < bandCount_; ++b) {
        bands_[b].fir = ostOnsetTracking::CFIRFilter::Create(w, M);
        bands_[b].history = AllocFloat(static_cast<size_t>(s_.meanLength));
        if (!bands_[b].fir || !bands_[b].history) return false;
    }
    // Must come last, since it writes to the buffers and filters allocated above.
    ClearState();
    return true;
}

// Returns the analysis to the start of a stream. The mark list onsets_ is not touched here.
void COnsetTrackingIntern::ClearState() {
    const int32_t N = s_.frameLength, half = N / 2;
    vec::Clear(input_, static_cast<size_t>(N + kMaxBlock));
    fill_ = 0;
    vec::Clear(frame_, static_cast<size_t>(N));
    vec::Clear(old_, static_cast<size_t>(half));
    vec::Clear(prev_, static_cast<size_t>(half));
    vec::Clear(cur_, static_cast<size_t>(half));
    const int32_t ph = s_.peakWindow + s_.centre;
    vec::Clear(peaks_, static_cast<size_t>(ph));
    for (int32_t i = 0; i < ph; ++i) peakPos_[i] = 0;
    std::fill(framePower_, framePower_ + powerFrames_, 0.0);
    risingOnsets_ = 0;
    lastRisingPos_ = 0;
    for (int32_t b = 0; b < bandCount_; ++b) {
        Band& band = bands_[b];
        band.fir->Reset();
        vec::Clear(band.history, static_cast<size_t>(s_.meanLength));
        band.mean = band.lastMin = band.lastStrength = band.lastFlux = 0.0f;
        band.lastHop = 0;
        band.acceptedSum = band.rejectedSum = 0.0f;
        band.acceptedCount = band.rejectedCount = 0;
    }
    frameCounter_ = 0;
    statsCounter_ = 0;
    candidatePos_ = 0;
    candidateLoudness_ = 0.0f;
    // PickPeak divides by this, so it must not start at zero. Later values come from appended
    // onsets and therefore exceed kLoudnessFloor.
    lastOnsetLoudness_ = 1.0f;
}

int32_t COnsetTrackingIntern::Reset() {
    ClearState();
    return kOk;
}

float COnsetTrackingIntern::TaperAt(int32_t d) const {
    // A candidate at 0 hops or less from the band's last onset (a later band
    // onset placed at an earlier sample) is compared like one at 1 hop.
    if (d < 1) d = 1;
    if (d > s_.retrigger) return 0.0f;
    return taper_[d - 1];
}

void COnsetTrackingIntern::AppendBlock(float* const* channels, int32_t frames) {
    float* dst = input_ + fill_;
    const float inv = 1.0f / static_cast<float>(channels_);
    for (int32_t i = 0; i < frames; ++i) {
        // A null channel counts as silence but still as a channel: in stereo with one null
        // pointer, 0.5 in the other gives 0.25.
        float sum = 0.0f;
        for (int32_t ch = 0; ch < channels_; ++ch)
            if (channels[ch]) sum += channels[ch][i] * inv;
        dst[i] = sum;
    }
    fill_ += frames;
}

int32_t COnsetTrackingIntern::Process(float* const* channels, int32_t frames) {
    if (!channels || frames <= 0) {
        AnalyseFrames();
        return kOk;
    }
    // The input buffer holds N + 32768 samples and never keeps N or more
    // after analysing, so larger blocks are fed in pieces.
    int32_t done = 0;
    float* parts[64];
    float** offset = channels_ <= 64 ? parts : new float*[static_cast<size_t>(channels_)];
    while (done < frames) {
        const int32_t n = std::min(kMaxBlock, frames - done);
        // The caller's pointers are left alone; a second array carries them advanced by the
        // samples already fed.
        for (int32_t ch = 0; ch < channels_; ++ch) offset[ch] = channels[ch] ? channels[ch] + done : nullptr;
        AppendBlock(offset, n);
        AnalyseFrames();
        done += n;
    }
    if (offset != parts) delete[] offset;
    return kOk;
}

void COnsetTrackingIntern::AnalyseFrames() {
    while (fill_ >= s_.frameLength) AnalyseFrame();
}

void COnsetTrackingIntern::AnalyseFrame() {
    const int32_t N = s_.frameLength, half = N / 2;
    const int32_t ph = s_.peakWindow + s_.centre;

    ++frameCounter_;
    // The power and the hop peak need the time signal, so they are taken before the mean is
    // removed and the transform overwrites frame_.
    std::memcpy(frame_, input_, sizeof(float) * static_cast<size_t>(N));
    double power = 0.0;
    for (int32_t i = 0; i < N; ++i) power += static_cast<double>(frame_[i]) * frame_[i];
    // framePower_ is a ring indexed by frame number modulo its size; CountIfRising relies on the
    // same indexing.
    framePower_[frameCounter_ % powerFrames_] = power / N;

    // Hop peak of the frame's oldest 256 samples.
    int32_t peakIndex = 0;
    float peak = std::fabs(frame_[0]);
    for (int32_t i = 1; i < kOnsetHop; ++i) {
        const float a = std::fabs(frame_[i]);
        if (a > peak) {
            peak = a;
            peakIndex = i;
        }
    }
    std::memmove(peaks_, peaks_ + 1, sizeof(float) * static_cast<size_t>(ph - 1));
    std::memmove(peakPos_, peakPos_ + 1, sizeof(int32_t) * static_cast<size_t>(ph - 1));
    peaks_[ph - 1] = peak;
    // Frames are numbered from 1, and frame f starts at sample (f - 1) * 256, so this is a stream
    // position.
    peakPos_[ph - 1] = (frameCounter_ - 1) * kOnsetHop + peakIndex;

    // DC removal (a negative mean is left in).
    const float mean = vec::Mean(frame_, static_cast<size_t>(N));
    if (mean >= kDcFloor) vec::AddConstant(frame_, -mean, frame_, static_cast<size_t>(N));

    fft_->Forward(frame_, frame_);
    CFft::Magnitudes(frame_, cur_, static_cast<size_t>(N));

    // Folds each band's sums into their mean with a count of 1, so that older peaks together weigh
    // as much as one new peak. A sum of 6 over 4 peaks becomes 1.5; a following rise of 2.5 moves
    // the mean to 2.0.
    if (statsCounter_ > s_.statisticsInterval) {
        for (int32_t b = 0; b < bandCount_; ++b) {
            Band& band = bands_[b];
            if (band.acceptedCount != 0) {
                band.acceptedSum /= static_cast<float>(band.acceptedCount);
                band.acceptedCount = 1;
            }
            if (band.rejectedCount != 0) {
                band.rejectedSum /= static_cast<float>(band.rejectedCount);
                band.rejectedCount = 1;
            }
        }
        statsCounter_ = 0;
    }

    const int32_t L = s_.meanLength;
    float S = 0.0f, Q = 0.0f;
    for (int32_t b = 0; b < bandCount_; ++b) {
        Band& band = bands_[b];
        float flux = 0.0f;
        for (int32_t k = band.lo; k <= band.hi; ++k) {
            // The reference is the largest of the bin and its neighbours two frames ago, within
            // the band, so a partial drifting by one bin adds no flux. Both later frames must
            // exceed it: with 1, 3, 2 there and 4 then 5 here, the bin adds 5 - 3 = 2; with 2 then
            // 5 it adds nothing.
            float m = old_[k];
            if (k > band.lo) m = std::max(m, old_[k - 1]);
            if (k < band.hi) m = std::max(m, old_[k + 1]);
            if (std::min(prev_[k], cur_[k]) > m) flux += std::max(prev_[k], cur_[k]) - m;
        }
        const float filtered = band.fir->ProcessSample(flux);
        // Updates the running mean without summing the history again. The oldest value must be
        // read before the shift drops it, and mean and history must be cleared together.
        band.mean += (filtered - band.history[0]) / static_cast<float>(L);
        std::memmove(band.history, band.history + 1, sizeof(float) * static_cast<size_t>(L - 1));
        band.history[L - 1] = filtered;

        const float u = PickPeak(band);
        if (u != 0.0f) {
            S += u;
            // Roughly the inverse of the band's mean rise, the added 1 keeping the divisor from
            // vanishing. It puts strengths of loud and quiet material on a common scale in mode 1.
            Q += static_cast<float>(band.acceptedCount + band.rejectedCount) /
                 (band.acceptedSum + 1.0f + band.rejectedSum);
        }
    }

    // The first s_.centre frames cannot yield an onset, because the judged history entry still
    // lies before the stream.
    if (frameCounter_ > s_.centre && S != 0.0f && candidateLoudness_ > kLoudnessFloor) {
        bool append = true;
        if (mode_ == 1) {
            // Maps the strength into 0 to 1. One band with 4 counted peaks whose rises total 7
            // gives Q = 4 / 8 = 0.5, so S = 2 becomes 1 - exp(-1), about 0.63.
            S = 1.0f - std::exp(-S * Q);
            const int32_t last = onsets_.GetLastPosition();
            const int32_t n = onsets_.GetCount();
            // Within 50 ms of the last onset only the stronger of the two survives, and the
            // newcomer takes over position and strength. Both strengths are already on the 0 to 1
            // scale here.
            if (last >= 1 && candidatePos_ - last < s_.minOnsetDistance) {
                append = false;
                if (S > onsets_.GetValue(n - 1)) {
                    onsets_.RemoveLast();
                    onsets_.Append(candidatePos_, S);
                    lastOnsetLoudness_ = candidateLoudness_;
                    CountIfRising(candidatePos_);
                }
            }
        }
        if (append) {
            onsets_.Append(candidatePos_, S);
            lastOnsetLoudness_ = candidateLoudness_;
            CountIfRising(candidatePos_);
        }
    }

    // Rotate the spectra: current -> previous -> two frames ago.
    float* t = old_;
    old_ = prev_;
    prev_ = cur_;
    cur_ = t;
    (void)half;
    std::memmove(input_, input_ + kOnsetHop, sizeof(float) * static_cast<size_t>(fill_ - kOnsetHop));
    fill_ -= kOnsetHop;
    statsCounter_ += kOnsetHop;
}

// Returns the strength of an onset in this band, or 0 for none. It looks at the middle of the
// history, so the mean covers hops on both sides of the candidate. In one frame the bands read the
// same hop peaks, so those that find a peak agree on its position and loudness.
float COnsetTrackingIntern::PickPeak(Band& band) {
    const int32_t C = s_.centre, H = s_.peakWindow;
    const float v = band.history[C];
    const float before = band.history[C - 1], after = band.history[C + 1];
    // Remembers the latest valley; the peak's rise is measured from it. Both comparisons are
    // strict, so a flat top is no peak.
    if (v < before && v < after) band.lastMin = v;
    if (!(v > before && v > after)) return 0.0f;

    float t = 0.0f;
    if (bandCount_ == 1) {
        float loud = peaks_[0];
        for (int32_t i = 1; i < H; ++i) loud = std::max(loud, peaks_[i]);
        candidateLoudness_ = loud;
        // Used when no hop peak rises above the one before it. Otherwise the onset is placed at
        // the steepest rise among the first H hops, which lead up to the candidate; the smoothing
        // filter delays the flux by about half its length, so the sound began earlier than the
        // flux peak.
        int32_t pos = peakPos_[H];
        float bestRise = 0.0f;
        for (int32_t i = 1; i < H; ++i) {
            const float rise = peaks_[i] - peaks_[i - 1];
            if (rise > bestRise) {
                bestRise = rise;
                pos = peakPos_[i];
            }
        }
        candidatePos_ = pos;
        // Large when the sound is loud but its flux is small against the last onset's. At equal
        // loudness, a last flux of 2.0 and v = 0.5 give 4, which closes the first way of
        // acceptance below.
        t = (candidateLoudness_ / lastOnsetLoudness_) * (band.lastFlux / (v + 1e-12f));
    } else {
        float bestRise = 0.0f;
        bool found = false;
        for (int32_t i = 1; i < H; ++i) {
            const float rise = peaks_[i] - peaks_[i - 1];
            if (rise > bestRise) {
                bestRise = rise;
                candidatePos_ = peakPos_[i];
                found = true;
            }
        }
        // With no rise candidatePos_ keeps an older value; loudness 0 then stops AnalyseFrame from
        // appending it.
        candidateLoudness_ = found ? bestRise : 0.0f;
        t = 0.0f;
    }

    const float a = v - band.lastMin;
    const float c = kPeakFactor * band.mean;
    const float r = c != 0.0f ? v / c : 0.0f;
    const float f = band.rejectedCount ? band.rejectedSum / static_cast<float>(band.rejectedCount) : 0.0f;
    const float g = band.acceptedCount ? band.acceptedSum / static_cast<float>(band.acceptedCount) : 0.0f;

    // Example with mean 1.0, so c = 1.28: v = 1.1 misses the first test, but r is 0.86, so a rise
    // of 0.8 passes when accepted rises average 1.0 (0.8 > 0.7). Before any peak has been counted,
    // f and g are 0.
    const bool accept = (v > c && a > f && t < 4.0f) || (r > kRatioThreshold && a > kHeightFactor * g);
    if (!accept) {
        band.rejectedSum += a;
        band.rejectedCount += 1;
        return 0.0f;
    }
    const float u = (0.8f * a + v) / 2.0f;
    const int32_t hop = candidatePos_ / kOnsetHop;
    const int32_t d = hop - band.lastHop;
    // Soon after an onset a weaker peak is taken for its aftermath, the demand fading with the
    // taper. Such a peak enters neither statistic and leaves the band's last onset unchanged.
    if (d <= s_.retrigger && u < TaperAt(d) * band.lastStrength) return 0.0f;
    band.lastStrength = u;
    band.lastHop = hop;
    band.lastFlux = v;
    // Only peaks above the full threshold shape the accepted mean; those let in by the laxer test
    // would pull it down.
    if (r > 1.0f) {
        band.acceptedSum += a;
        band.acceptedCount += 1;
    }
    return u;
}

void COnsetTrackingIntern::CountIfRising(int32_t position) {
    // Rising onsets within 50 ms of the last counted one count once, which also covers an onset
    // replaced by a stronger one in mode 1.
    if (risingOnsets_ > 0 && position - lastRisingPos_ < s_.minOnsetDistance) return;
    // Frame `hop + 1` starts on the onset's hop; frame `before` ends a hop
    // before it (a frame number below 1 lies before the stream: silence).
    const int32_t hop = position / kOnsetHop;
    // For an onset at sample 25600 and N = 2048, hop is 100: frame 101 starts at 25600, and frame
    // 92 covers 23296 up to 25344, so it holds nothing of the new sound.
    const int32_t after = hop + 1, before = hop - s_.frameLength / kOnsetHop;
    // Gives up when the later frame has not been analysed yet or the earlier one has been
    // overwritten in the ring.
    if (after > frameCounter_ || frameCounter_ - std::max(before, 1) >= powerFrames_) return;
    const double prior = before >= 1 ? framePower_[before % powerFrames_] : 0.0;
    // Strictly greater, so silence followed by silence does not count, while any sound after
    // silence does.
    if (!(framePower_[after % powerFrames_] > kRisingPowerRatio * prior)) return;
    ++risingOnsets_;
    lastRisingPos_ = position;
}

int32_t COnsetTrackingIntern::Finish() {
    // s_.centre more frames bring the last real hop to the middle of the history. Each pass feeds
    // more than a frame, so the counter advances even from an empty buffer, possibly past the
    // target.
    const int32_t target = frameCounter_ + s_.centre;
    float* zeros[64];
    float** chans = channels_ <= 64 ? zeros : new float*[static_cast<size_t>(channels_)];
    for (int32_t ch = 0; ch < channels_; ++ch) chans[ch] = zeros_;
    while (frameCounter_ < target) Process(chans, s_.frameLength + kOnsetHop);
    if (chans != zeros) delete[] chans;
    if (mode_ == 0) MergeClose();
    return kOk;
}

// Takes the strongest open onset, adds the strengths of open neighbours closer than 50 ms and
// zeroes them, then repeats. A negative strength marks a finished onset. The neighbour loops stop
// at the first entry too far away, so they count on ascending positions. At 44100 Hz, strengths 1,
// 3, 2 at 10000, 11000, 12500 become one onset of 6 at 11000.
void COnsetTrackingIntern::MergeClose() {
    const int32_t n = onsets_.CBeatMarks::GetCount();
    if (n == 0) return;
    stBeatInfoEntry* e = nullptr;
    onsets_.GetEntries(&e);
    const int32_t dist = s_.minOnsetDistance;
    float G = 0.0f;
    for (;;) {
        int32_t best = -1;
        for (int32_t i = 0; i < n; ++i)
            if (e[i].strength > 0.0f && (best < 0 || e[i].strength > e[best].strength)) best = i;
        if (best < 0) break;
        float g = e[best].strength;
        for (int32_t j = best - 1; j >= 0 && e[best].position - e[j].position < dist; --j) {
            if (e[j].strength > 0.0f) g += e[j].strength;
            if (e[j].strength > 0.0f) e[j].strength = 0.0f;
        }
        for (int32_t j = best + 1; j < n && e[j].position - e[best].position < dist; ++j) {
            if (e[j].strength > 0.0f) g += e[j].strength;
            if (e[j].strength > 0.0f) e[j].strength = 0.0f;
        }
        e[best].strength = -g;
        G = std::max(G, g);
    }
    int32_t out = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (e[i].strength < 0.0f) {
            const float g = -e[i].strength;
            // The strongest group gets 1 - exp(-3), about 0.95, and one half as strong about 0.78.
            // out never passes i, so compacting in place overwrites no unread entry.
            e[out] = stBeatInfoEntry{e[i].position, 1.0f - std::exp(-3.0f * g / G), 0.0f, 0.0f};
            ++out;
        }
    }
    onsets_.Truncate(out);
}
