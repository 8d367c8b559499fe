/*
 * Turns one window of audio and a list of onset positions into a bar length, a beat count per bar
 * and one downbeat position. Process mixes the input to mono and cuts it at the onsets: the chroma
 * analyser then yields a profile per segment, while the bass meter writes its levels straight into
 * bassValues_. FinishWindow spreads both per-onset arrays over a grid of step_ samples, compares
 * that grid with itself at a range of lags to find the bar, then scores bar phases on the mixed
 * grid. BeginWindow fixes the onset range, grid step and lag range that the later stages read, so
 * it has to follow SetOnsets and precede Process.
 */
#include "engines/beat/Downbeat.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "engines/beat/DownbeatFeatures.h"
#include "engines/foundation/EngineCodes.h"
#include "engines/foundation/OstVector.h"

using namespace ostrel;

namespace {
// One limit serves several index spaces: frames per Process call, onsets per window, grid cells
// and lags. BeginWindow clamps the last three to it, so that the buffers never need to grow.
constexpr size_t kLen = CDownbeat::kBufferLength;
}

int32_t CDownbeat::Create(CDownbeat** out, int32_t sampleRate, int32_t channels, int32_t /*unused*/) {
    if (!out) return kErrInvalidArgument;
    *out = nullptr;
    if (sampleRate <= 11024) return kErrSampleRateTooLow;
    if (channels < 1) return kErrNoChannels;
    InitKit();
    CDownbeat* d = new (std::nothrow) CDownbeat();
    if (!d) return kErrCreateFailed;
    // Build can stop half way. The destructor then releases what was already made, and members not
    // yet reached are still null.
    if (!d->Build(sampleRate, channels)) {
        delete d;
        return kErrCreateFailed;
    }
    *out = d;
    return kOk;
}

int32_t CDownbeat::Destroy(CDownbeat** downbeat) {
    if (!downbeat || !*downbeat) return kErrInvalidArgument;
    delete *downbeat;
    *downbeat = nullptr;
    return kOk;
}

CDownbeat::~CDownbeat() {
    for (float* p : {combined_, enhanced_, bassValues_, harmValues_, bassSeq_, harmSeq_, simBass_, simHarm_, sim_, mono_})
        FreeFloat(p);
    CBassIntensity::Destroy(&bass_);
    CChroma::Destroy(&chroma_);
}

bool CDownbeat::Build(int32_t fs, int32_t channels) {
    fs_ = fs;
    channels_ = channels;
    try {
        positions_.reserve(2048);
    } catch (...) {
        return false;
    }
    float** buffers[] = {&combined_, &enhanced_, &bassValues_, &harmValues_, &bassSeq_,
                         &harmSeq_,  &simBass_,  &simHarm_,    &sim_,        &mono_};
    for (float** b : buffers) {
        *b = AllocZeroedFloat(kLen);
        if (!*b) return false;
    }
    // Both analysers are created for one channel because Process hands them the mono mix, not the
    // caller's channels.
    if (CBassIntensity::Create(&bass_, 100.0f, 0.08f, fs, 1) != kOk) return false;
    if (CChroma::Create(&chroma_, fs, 1) != kOk) return false;
    return true;
}

// Copies the positions, so the caller's array is free after the call. Positions must be ascending,
// since BeginWindow searches them by bisection. An empty list is accepted but leaves the previous
// list in force.
int32_t CDownbeat::SetOnsets(const stBeatInfoEntry* onsets, int32_t count) {
    if (!onsets || count < 0) return kErrInvalidArgument;
    if (count == 0) return kOk;
    try {
        positions_.resize(static_cast<size_t>(count));
    } catch (...) {
        return kErrCreateFailed;
    }
    for (int32_t i = 0; i < count; ++i) positions_[static_cast<size_t>(i)] = onsets[i].position;
    n_ = count;
    // The bass meter receives raw pointers into positions_ and bassValues_. A resize can move the
    // vector's storage, so this has to be repeated after each one.
    bass_->SetOnsets(positions_.data(), bassValues_, n_, static_cast<int32_t>(kLen));
    onsetsSet_ = true;
    return Reset();
}

// Drops the window, its result and the analysers' signal history, but keeps the onset list and the
// feature mix. A result must therefore be fetched before the next BeginWindow, which calls this.
int32_t CDownbeat::Reset() {
    if (!onsetsSet_) return kOk;
    start_ = length_ = first_ = last_ = 0;
    currentFrame_ = currentOnset_ = segmentEnd_ = 0;
    windowBegun_ = complete_ = resultValid_ = tooFewOnsets_ = false;
    result_ = {};
    step_ = 0.0f;
    gridLength_ = minLag_ = maxLag_ = 0;
    vec::Clear(bassValues_, kLen);
    vec::Clear(harmValues_, kLen);
    std::fill(profile_, profile_ + 12, 0.0f);
    std::fill(previousProfile_, previousProfile_ + 12, 0.0f);
    bass_->Reset();
    chroma_->Reset();
    return kOk;
}

int32_t CDownbeat::BeginWindow(int32_t start, int32_t length) {
    if (!onsetsSet_) return kErrNotReady;
    if (start < 0 || length < 0) return kErrInvalidArgument;
    // A zero length returns before Reset, so an earlier window and its result stay as they were.
    if (length == 0) return kOk;
    Reset();
    start_ = start;
    length_ = length;
    const int64_t end = static_cast<int64_t>(start) + length;
    const int32_t* p = positions_.data();
    // first_ is the first onset at or after start and last_ the last one before the end. With
    // onsets 100, 500, 900, 1300 and a window of 600 frames from 400, first_ is 1, atEnd is 3 and
    // last_ is 2.
    first_ = static_cast<int32_t>(std::lower_bound(p, p + n_, start) - p);
    const int32_t atEnd = static_cast<int32_t>(
        std::lower_bound(p, p + n_, static_cast<int32_t>(std::min<int64_t>(end, INT32_MAX))) - p);
    last_ = std::max(atEnd - 1, first_);
    currentFrame_ = start;
    currentOnset_ = first_;
    windowBegun_ = true;
    bass_->BeginWindow(length, start, first_);
    // At least two onsets are needed to form an interval. The window still counts as begun, so
    // Process accepts and ignores its audio, while FinishWindow answers not ready because
    // complete_ stays false.
    if (last_ - first_ < 1 || last_ >= n_) {
        tooFewOnsets_ = true;
        return kErrNotReady;
    }
    // Onsets beyond the per-onset buffers are left out of the window.
    last_ = std::min(last_, first_ + static_cast<int32_t>(kLen) - 1);
    // The first segment ends at the second onset; audio ahead of the first onset is withheld from
    // the chroma in Process.
    segmentEnd_ = first_ < last_ ? p[first_ + 1] : static_cast<int32_t>(std::min<int64_t>(end, INT32_MAX));
    ComputeGridStep();
    const double span = static_cast<double>(p[last_] - p[first_]);
    // One cell more than the number of steps, so that both the first and the last onset have a
    // cell. A span of 44100 with a step of 1378.125 gives 32 + 1 = 33 cells.
    gridLength_ = static_cast<int32_t>(std::min<double>(std::ceil(span / step_) + 1.0, static_cast<double>(kLen)));
    // Lags are counted in grid steps. At 44100 Hz with a step of 1378.125 the range is 24 - 1 = 23
    // to 128 - 1 = 127, which makes 105 lags.
    minLag_ = static_cast<int32_t>(0.75 * fs_ / step_ + 0.5) - 1;
    maxLag_ = static_cast<int32_t>(4.0 * fs_ / step_ + 0.5) - 1;
    minLag_ = std::max(minLag_, 1);
    // Keeps at least one lag in the range and no more lags than the similarity buffers hold.
    maxLag_ = std::min(std::max(maxLag_, minLag_), minLag_ + static_cast<int32_t>(kLen) - 1);
    return kOk;
}

// Derives the grid step from a histogram of onset intervals with bins of about 1 ms. The commonest
// interval is replaced by a fraction of itself if that is also frequent, then halved until it is
// at most 1/32 s. With six intervals of 0.5 s and three of 0.25 s, the fraction 1/2 is taken and
// 0.25 s is halved three times to 0.03125 s.
void CDownbeat::ComputeGridStep() {
    const int32_t* p = positions_.data();
    const double lo = 0.01 * fs_, hi = 1000.0 * fs_;
    double dmin = std::numeric_limits<double>::max(), dmax = 0.0;
    for (int32_t i = first_; i < last_; ++i) {
        const double d = static_cast<double>(p[i + 1]) - p[i];
        if (d < lo || d > hi) continue;
        dmin = std::min(dmin, d);
        dmax = std::max(dmax, d);
    }
    if (dmax == 0.0) dmin = 0.0;  // no usable interval
    const int32_t bins = static_cast<int32_t>((dmax - dmin) / (0.001 * fs_) + 0.99);
    double step;
    // No bins means that the usable intervals are practically equal, or that there are none. In
    // the latter case dmax is 0 and the default of 1/32 s applies.
    if (bins <= 0) {
        step = dmax >= 2.0 ? dmax : fs_ / 32.0;
    } else {
        std::vector<int32_t> hist(static_cast<size_t>(bins) + 1, 0);
        const double scale = bins / (dmax - dmin);
        for (int32_t i = first_; i < last_; ++i) {
            const double d = static_cast<double>(p[i + 1]) - p[i];
            if (d < lo || d > hi) continue;
            // The longest interval maps exactly onto index bins, which is why the histogram has
            // one element more than bins.
            const int32_t b = std::clamp(static_cast<int32_t>((d - dmin) * scale), 0, bins);
            ++hist[static_cast<size_t>(b)];
        }
        int32_t fullest = 0;
        for (int32_t b = 1; b <= bins; ++b)
            if (hist[static_cast<size_t>(b)] > hist[static_cast<size_t>(fullest)]) fullest = b;
        const int32_t maxCount = hist[static_cast<size_t>(fullest)];
        auto interval = [&](int32_t b) { return dmin + b * (dmax - dmin) / bins; };
        const double m = interval(fullest);
        step = m;
        // Looks within two bins of m / k for an interval at least a third as frequent as the
        // commonest. A later k overwrites an earlier hit, so the finest subdivision found wins.
        // Fractions get shorter as k grows, so the first one below the histogram ends the search.
        for (int k = 2; k <= 16; ++k) {
            const int32_t c = static_cast<int32_t>(std::lround((m / k - dmin) * scale));
            if (c < 0) break;
            int32_t t = 0;
            for (int32_t b = std::max(0, c - 2); b <= std::min(c + 2, bins); ++b) {
                const int32_t count = hist[static_cast<size_t>(b)];
                // The integer division gives 0 when maxCount is below 3; the test for count > 0
                // then keeps empty bins from being chosen.
                if (count >= maxCount / 3 && count >= t && count > 0) {
                    step = interval(b);
                    t = count;
                }
            }
        }
    }
    if (!(step > 0.0)) step = fs_ / 32.0;
    while (step > fs_ / 32.0) step /= 2.0;
    step_ = static_cast<float>(step);
}

// Called when the segment after an onset ends, so profile_ describes the sound after it and
// previousProfile_ the sound before it. The change is the root mean square difference over the 12
// classes: a single class at 1 that moves to another class gives sqrt(2 / 12), about 0.41. The
// first onset has no predecessor and gets 0.
void CDownbeat::StoreHarmonicChange(int32_t onset) {
    chroma_->GetProfile(profile_);
    float change = 0.0f;
    if (onset != first_) {
        float sum = 0.0f;
        for (int c = 0; c < 12; ++c) {
            const float d = profile_[c] - previousProfile_[c];
            sum += d * d;
        }
        change = std::sqrt(sum / 12.0f);
    }
    harmValues_[onset - first_] = change;
    std::copy(profile_, profile_ + 12, previousProfile_);
}

// Accepts blocks of varying size and carries the position across calls in currentFrame_,
// currentOnset_ and segmentEnd_. Once the window is complete, further audio is accepted and
// ignored.
int32_t CDownbeat::Process(float* const* channels, int32_t frames) {
    if (!windowBegun_) return kErrNotReady;
    if (tooFewOnsets_ || complete_) return kOk;
    if (!channels || frames < 0 || frames > static_cast<int32_t>(kLen)) return kErrInvalidArgument;
    vec::Clear(mono_, static_cast<size_t>(frames));
    for (int32_t c = 0; c < channels_; ++c) {
        if (!channels[c]) continue;
        for (int32_t i = 0; i < frames; ++i) mono_[i] += channels[c][i];
    }
    // Divides by the full channel count, so a null channel lowers the level just as a silent one
    // would.
    if (channels_ > 1) vec::Scale(mono_, 1.0f / static_cast<float>(channels_), mono_, static_cast<size_t>(frames));

    const int64_t windowEnd = static_cast<int64_t>(start_) + length_;
    // Frames of this block that lie past the window end are left out.
    const int32_t available = static_cast<int32_t>(std::min<int64_t>(frames, windowEnd - currentFrame_));
    const int32_t firstPosition = positions_[static_cast<size_t>(first_)];
    int32_t offset = 0;
    while (!complete_) {
        // A piece ends at the block end, the next onset or the window end, whichever comes first.
        // Two onsets at the same position give a piece of length 0, and the loop merely moves on
        // to the next onset.
        const int64_t pieceEnd =
            std::min<int64_t>({static_cast<int64_t>(currentFrame_) + (available - offset), segmentEnd_, windowEnd});
        const int32_t len = static_cast<int32_t>(std::max<int64_t>(0, pieceEnd - currentFrame_));
        if (mix_ < 1.0f) {
            // Audio before the first onset is kept out of the chroma, as it belongs to no onset.
            // The bass meter below still gets the whole piece, because it counts its samples from
            // the window start.
            const int32_t skip = std::clamp(firstPosition - currentFrame_, 0, len);
            if (len > skip) {
                float* piece[1] = {mono_ + offset + skip};
                int32_t rc = chroma_->Process(piece, len - skip);
                if (rc != kOk) return rc;
            }
        }
        if (mix_ > 0.0f && len > 0) {
            float* piece[1] = {mono_ + offset};
            int32_t rc = bass_->Process(piece, len);
            if (rc != kOk) return rc;
        }
        currentFrame_ += len;
        offset += len;
        if (currentFrame_ >= windowEnd) {
            complete_ = true;
            break;
        }
        if (currentFrame_ >= segmentEnd_ && currentOnset_ < last_) {
            // The value must be stored before currentOnset_ advances, as the profile just gathered
            // belongs to the onset that opened this segment.
            if (mix_ < 1.0f) StoreHarmonicChange(currentOnset_);
            ++currentOnset_;
            segmentEnd_ = currentOnset_ < last_ ? positions_[static_cast<size_t>(currentOnset_ + 1)]
                                                : static_cast<int32_t>(std::min<int64_t>(windowEnd, INT32_MAX));
            if (currentOnset_ >= n_ - 1) complete_ = true;  // no onset follows in the whole list
            continue;
        }
        if (offset >= available) break;
    }
    return kOk;
}

// Draws one peak per onset, falling linearly to 0 at the midpoint between neighbours, then scales
// the highest cell to 1. Values 1 and 0.5 at cells 0 and 4 give 1, 0.5, 0, 0.25, 0.5 before
// scaling.
void CDownbeat::BuildSequence(const float* values, float* q) const {
    const int32_t* p = positions_.data();
    vec::Clear(q, static_cast<size_t>(gridLength_));
    const int32_t count = last_ - first_ + 1;
    auto gridIndex = [&](int32_t i) {
        // Rounds to the nearest cell, counted from the first onset. The clamp gathers onsets
        // beyond a shortened grid in its last cell.
        const double g = (static_cast<double>(p[first_ + i]) - p[first_]) / step_ + 0.5;
        return std::clamp(static_cast<int32_t>(g), 0, gridLength_ - 1);
    };
    // The last onset's segment is never closed by a following onset, so no harmonic value is
    // stored for it. It counts as 0 for both features.
    auto value = [&](int32_t i) { return i == count - 1 ? 0.0f : values[i]; };
    int32_t previous = gridIndex(0);
    q[previous] = value(0);
    for (int32_t i = 1; i < count; ++i) {
        const int32_t g = gridIndex(i);
        const float a = value(i - 1), b = value(i);
        const double mid = (previous + g) / 2.0;
        for (int32_t j = previous + 1; j < g; ++j) {
            if (j < mid)
                q[j] = static_cast<float>(a * (1.0 - (j - previous) / (mid - previous)));
            else if (j > mid)
                q[j] = static_cast<float>(b * (1.0 - (g - j) / (g - mid)));
            else
                q[j] = 0.0f;
        }
        // Onsets that fall into the same cell keep the larger value instead of the later one.
        q[g] = g == previous ? std::max(q[g], b) : b;
        previous = g;
    }
    size_t at = 0;
    const float maxValue = vec::MaxIndex(q, static_cast<size_t>(gridLength_), &at);
    if (maxValue > 0.0f) vec::Scale(q, 1.0f / maxValue, q, static_cast<size_t>(gridLength_));
}

// Averages 1 - |difference| over the overlapping cells, so a perfect repeat scores 1. For q = 1,
// 0, 1, 0 a lag of 2 gives 1 and a lag of 1 gives 0. Dividing by the overlap keeps long lags
// comparable with short ones.
void CDownbeat::LagSimilarity(const float* q, float* out) const {
    const int32_t n = gridLength_;
    for (int32_t lag = minLag_; lag <= maxLag_; ++lag) {
        float& s = out[lag - minLag_];
        if (n <= lag) {
            s = 0.0f;
            continue;
        }
        double sum = 0.0;
        for (int32_t i = 0; i < n - lag; ++i) sum += 1.0 - std::fabs(q[i] - q[i + lag]);
        s = static_cast<float>(sum / (n - lag));
    }
}

int32_t CDownbeat::FinishWindow() {
    if (!windowBegun_ || !complete_) return kErrNotReady;
    // Must run before the sequences are built: it fills in bass levels for onsets too close to the
    // end of the audio to have been measured during Process.
    bass_->Flush();
    const float m = mix_;
    const int32_t K = maxLag_ - minLag_ + 1;
    // A local maximum needs a neighbour on both sides, and the phase kernel below spans five
    // cells.
    if (K < 3 || gridLength_ < 5) return kErrNoDownbeat;

    // A feature without weight was not measured, so its arrays are zeroed to let the later sums
    // run without special cases.
    if (m < 1.0f) BuildSequence(harmValues_, harmSeq_);
    else vec::Clear(harmSeq_, static_cast<size_t>(gridLength_));
    if (m > 0.0f) BuildSequence(bassValues_, bassSeq_);
    else vec::Clear(bassSeq_, static_cast<size_t>(gridLength_));

    if (m < 1.0f) LagSimilarity(harmSeq_, simHarm_);
    else vec::Clear(simHarm_, static_cast<size_t>(K));
    if (m > 0.0f) LagSimilarity(bassSeq_, simBass_);
    else vec::Clear(simBass_, static_cast<size_t>(K));

    // Combined and enhanced lag curves.
    float sMax = -std::numeric_limits<float>::max();
    int32_t sMaxAt = 0;
    for (int32_t k = 0; k < K; ++k) {
        sim_[k] = m * simBass_[k] + (1.0f - m) * simHarm_[k];
        if (sim_[k] > sMax) {
            sMax = sim_[k];
            sMaxAt = k;
        }
    }
    float eMin = std::numeric_limits<float>::max();
    for (int32_t k = 0; k < K; ++k) {
        const int32_t lag = k + minLag_;
        // Converts twice and half the lag back to array indices. With minLag_ 23, lag 46 has its
        // half at index 0, whereas lag 45 gives -1 and has none in range. A lag backed by its half
        // or double gains half of the stronger one's similarity.
        const int32_t dbl = static_cast<int32_t>(2.0 * lag + 0.5) - minLag_;
        const int32_t half = static_cast<int32_t>(std::round(lag / 2.0 - minLag_));
        float extra = 0.0f;
        const bool hasDouble = dbl <= K - 1, hasHalf = half >= 0;
        if (hasDouble && hasHalf) extra = std::max(sim_[dbl], sim_[half]);
        else if (hasDouble) extra = sim_[dbl];
        else if (hasHalf) extra = sim_[half];
        enhanced_[k] = sim_[k] + 0.5f * extra;
        eMin = std::min(eMin, enhanced_[k]);
    }

    // Bar lag: the highest local maximum of E.
    int32_t best = 0;
    float barConfidence = 0.0f;
    for (int32_t k = 1; k <= K - 2; ++k) {
        // Plateaus qualify as maxima, but the strict test against barConfidence lets the shortest
        // lag win a tie.
        if (enhanced_[k] >= enhanced_[k - 1] && enhanced_[k] >= enhanced_[k + 1] && enhanced_[k] > barConfidence) {
            barConfidence = enhanced_[k];
            best = k;
        }
    }
    // Reference lag: the double, or the half when the double is out of range
    // or the half is stronger.
    const int32_t barLag = best + minLag_;
    int32_t reference = static_cast<int32_t>(2.0 * barLag - minLag_ + 0.5);
    const int32_t halfRef = static_cast<int32_t>(barLag / 2.0 - minLag_ + 0.5);
    // The range test comes first so that enhanced_ is not read past its end. With 105 lags from
    // 23, a bar lag of 64 has its double at index 105, just out of range, so its half at index 9
    // is taken.
    if (reference > K - 1 || (halfRef > 0 && halfRef < K && enhanced_[halfRef] > enhanced_[reference])) reference = halfRef;
    if (reference < 0 || reference > K - 1) reference = best;

    // Beats per bar from the peaks between the bar lag and the reference.
    int32_t beatsPerBar = 1;
    float bestScore = 0.0f;
    const int32_t lower = std::min(best, reference);
    for (int32_t n = 2; n <= 8; ++n) {
        // Splits the stretch between the two lags into n equal parts and probes the n - 1 inner
        // borders for peaks. Indices 41 and 9 with n = 4 give a spacing of 8 and probes at 17, 25
        // and 33, each compared with the cells 2 away.
        const float sigma = static_cast<float>(std::abs(best - reference)) / static_cast<float>(n);
        const int32_t h = std::max(2, static_cast<int32_t>(sigma / 2.0f + 0.5f)) / 2;
        float score = 0.0f;
        for (int32_t i = 1; i <= n - 1; ++i) {
            const int32_t j = static_cast<int32_t>(static_cast<float>(i) * sigma + 0.5f + static_cast<float>(lower));
            if (j - h < 0 || j + h > K - 1) continue;
            const bool peakE = enhanced_[j] > enhanced_[j - h] && enhanced_[j] > enhanced_[j + h];
            const bool peakS = sim_[j] > sim_[j - h] && sim_[j] > sim_[j + h];
            if (peakE || peakS) score += enhanced_[j] - eMin + 1.0f;
        }
        // Dividing by n rather than by the number of peaks penalises a split whose borders show
        // few of them. If no split scores, one beat per bar remains.
        score /= static_cast<float>(n);
        if (score > bestScore) {
            bestScore = score;
            beatsPerBar = n;
        }
    }
    // Without a local maximum the highest plain similarity serves as the bar lag, at half its
    // value as confidence.
    if (barConfidence == 0.0f) {
        best = sMaxAt;
        barConfidence = 0.5f * sMax;
    }
    const int32_t barLength = static_cast<int32_t>((best + minLag_) * static_cast<double>(step_) + 0.5);

    // Standardised similarity curves weigh the two sequences.
    auto standardise = [&](float* s) {
        const float mean = vec::Mean(s, static_cast<size_t>(K));
        const float sd = vec::StdDev(s, static_cast<size_t>(K));
        for (int32_t k = 0; k < K; ++k) {
            float v = s[k] - mean;
            if (sd > 0.0f) v /= sd;
            s[k] = std::max(0.0f, v);
        }
    };
    standardise(simHarm_);
    standardise(simBass_);
    float wb = 0.5f, wc = 0.5f;
    // The chosen mix applies if either feature stands above its own average at the bar lag;
    // otherwise both count equally.
    if (simHarm_[best] + simBass_[best] > 0.0f) {
        wb = m;
        wc = 1.0f - m;
    }
    const int32_t N = gridLength_;
    for (int32_t i = 0; i < N; ++i) combined_[i] = wb * bassSeq_[i] + wc * harmSeq_[i];

    // Downbeat phase over two bars.
    static constexpr float kKernel[5] = {0.25f, 0.75f, 1.0f, 0.75f, 0.25f};
    const int32_t period = 2 * (best + minLag_);
    int32_t bestPhase = 0, bestIndex = -1;
    float bestPhaseScore = 0.0f;
    bool anyCounted = false;
    for (int32_t phi = 0; phi < period; ++phi) {
        double sum = 0.0;
        int32_t counted = 0;
        float bestV = -std::numeric_limits<float>::max();
        int32_t index = -1;
        for (int32_t j = phi; j < N - 2; j += period) {
            // Together with the loop bound this keeps the five-cell kernel inside the grid.
            if (j <= 2) continue;
            // Empty cells before the first event of a phase are not counted; after that, empty
            // ones count and lower the average.
            if (counted == 0 && combined_[j] == 0.0f) continue;
            float v = 0.0f;
            for (int d = -2; d <= 2; ++d) v += kKernel[d + 2] * combined_[j + d];
            sum += v;
            ++counted;
            if (j > 0.1 * N && j < 0.9 * N && v > bestV) {
                bestV = v;
                index = j;
            }
        }
        if (counted > 0) anyCounted = true;
        // The extra 1 in the divisor favours phases seen more often. Kernel sums of 3 give 3 / 4.5
        // = 0.67 for one event and 9 / 9 = 1 for three; longer runs can exceed 1 and are capped in
        // the result.
        const float score = counted > 0 ? static_cast<float>(sum / ((counted + 1) * 2.25)) : 0.0f;
        if (score > bestPhaseScore) {
            bestPhaseScore = score;
            bestPhase = phi;
            bestIndex = index;
        }
        // If nothing scores above 0, phase 0 stays the winner and its own event supplies the
        // location.
        if (phi == 0 && bestPhaseScore == 0.0f) bestIndex = index;
    }
    if (!anyCounted) return kErrNoDownbeat;
    // A winning phase without an event in the central part of the window
    // places the downbeat on the phase itself.
    if (bestIndex < 0) bestIndex = bestPhase;

    result_.barLength = barLength;
    result_.barConfidence = barConfidence;
    // Grid cells count from the first onset, so its position is added to get back to the
    // positions' own time base.
    result_.downbeatLocation =
        static_cast<int32_t>(bestIndex * static_cast<double>(step_) + 0.5) + positions_[static_cast<size_t>(first_)];
    result_.downbeatConfidence = std::min(1.0f, bestPhaseScore);
    result_.beatsPerBar = beatsPerBar;
    resultValid_ = true;
    return kOk;
}

int32_t CDownbeat::GetResult(stDownbeatResult* out) const {
    if (!resultValid_) return kErrNotReady;
    if (!out) return kErrInvalidArgument;
    *out = result_;
    return kOk;
}
