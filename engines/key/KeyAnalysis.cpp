#include "engines/key/KeyAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engines/foundation/EngineCodes.h"
#include "engines/foundation/OstFft.h"
#include "engines/foundation/OstVector.h"
#include "engines/foundation/VectorClones.h"

namespace ostrel {

void CResonantFilter::SetPending(float frequency, float r) {
    const float omega = 6.2831855f * frequency / static_cast<float>(sampleRate_);
    const float c = std::cos(omega);
    const float s = std::sin(omega);
    pa1_ = 2.0f * r * c;
    pa2_ = -r * r;
    // |1 - 2r cos w e^-jw + r^2 e^-2jw|: unit gain at the resonator's frequency.
    const float re = (1.0f + r * r) * c - 2.0f * r * c;
    const float im = (1.0f - r * r) * s;
    pg_ = std::sqrt(re * re + im * im);
    pending_ = 1;
}

void CResonantFilter::AdoptPending() {
    if (!pending_) return;
    a1_ = pa1_;
    a2_ = pa2_;
    g_ = pg_;
    pending_ = 0;
}

}  // namespace ostrel

namespace ostKeyScan {

using namespace ostrel;

namespace {
constexpr float kSemitoneRatio = 1.0594631f;     // 2^(1/12)
constexpr float kQuarterToneRatio = 1.0293022f;  // 2^(1/24)
constexpr float kBandwidthPi = 5.0265484f;       // 1.6 pi: resonator bandwidth 1.6 Hz x 2^(k/12)
constexpr float kSilencePower = 1e-8f;
constexpr float kSpectrumPeak = 15.0f;
constexpr int32_t kProfileAverageLength = 15;
constexpr float kDeadBand = 0.005f;
constexpr float kMaxStep = 0.001f;
constexpr float kMinStep = 1e-9f;
// Sub-blocks whose levels sum to less than this share of the loudest so far
// (60 dB down) leave the tracker alone.
constexpr float kQuietShare = 0.001f;
// Spectral tuning estimate: peaks count above this log value (about 19 dB
// below the block's largest magnitude), between 100 and 2000 Hz; the mode is
// the ±kSeedWindow-cent span holding most peak weight, clear when it holds at
// least kSeedShare of it (twice what evenly spread peaks would give); the
// tracker moves when it is more than kSeedApart cents away.
constexpr float kPeakFloor = 0.5f;
constexpr float kPeakLowHz = 100.0f, kPeakHighHz = 2000.0f;
constexpr int32_t kSeedWindow = 5;
constexpr float kSeedShare = 0.2f;
constexpr float kSeedApart = 5.0f;
// A note's fifth partial sounds its major third two octaves up, beside its
// second and fourth (the note) and its third (its fifth). In the folded
// block profiles (share of the block's weight) that partial lies at about a
// third to a half of the lesser of the note and its fifth: in the minor-chord
// blocks of the evaluation's cadence songs (tuning part), where only
// partials sound the root's major third, it is at a median 0.35 and an upper
// quartile 0.5 of that lesser weight; a played major third (major-chord
// blocks) at a median 0.69. The music after a dominant seventh counts a
// pitch class only beyond this share of the lesser of the note a major third
// below it and that note's fifth. Chosen on the cadence songs' tuning part
// (three minor songs read in the parallel major): 0.4 mends one, 0.5 two,
// 0.6 all three but brings a major generated song within 2 % of the
// parallel minor's ratio; at 0.5 no song of the generated set or the band
// grooves' tuning part changes.
constexpr float kFifthPartialShare = 0.5f;

// x cents brought into -50 ... 50 (the nearest semitone's frame).
float WrapCents(float x) { return x - 100.0f * std::round(x / 100.0f); }

constexpr int32_t kLanes = 8;
typedef float Lanes __attribute__((vector_size(kLanes * sizeof(float))));

constexpr int32_t kGroupsPerRun = 3;

// Eight resonators with their envelope followers.
struct ResonatorLanes {
    Lanes a1, a2, g;  // coefficients
    Lanes y1, y2, e;  // state
};

// Runs kGroupsPerRun x 8 resonators and followers over n samples. Built for
// AVX too (eight lanes in one register) where the processor has it; either
// way each lane does IEEE single-precision arithmetic in the same order, so
// the results are the same.
ORVO_VECTOR_CLONES void RunResonators(ResonatorLanes* run, const float* x,
                                                                     int32_t n) {
    const Lanes keep = Lanes{} + CAverage::Coefficient();
    const Lanes take = Lanes{} + (1.0f - CAverage::Coefficient());
    const Lanes zero = Lanes{};
    Lanes y1[kGroupsPerRun], y2[kGroupsPerRun], e[kGroupsPerRun];
    for (int32_t r = 0; r < kGroupsPerRun; ++r) {
        y1[r] = run[r].y1;
        y2[r] = run[r].y2;
        e[r] = run[r].e;
    }
    for (int32_t i = 0; i < n; ++i) {
        const Lanes xi = Lanes{} + x[i];
        for (int32_t r = 0; r < kGroupsPerRun; ++r) {
            const Lanes y = run[r].a1 * y1[r] + run[r].a2 * y2[r] + run[r].g * xi;
            y2[r] = y1[r];
            y1[r] = y;
            e[r] = keep * e[r] + take * (y < zero ? -y : y);
        }
    }
    for (int32_t r = 0; r < kGroupsPerRun; ++r) {
        run[r].y1 = y1[r];
        run[r].y2 = y2[r];
        run[r].e = e[r];
    }
}

int32_t NextPowerOfTwo(int32_t n) {
    int32_t p = 1;
    while (p < n && p < (1 << 29)) p <<= 1;
    return p;
}
}  // namespace

// ------------------------------------------------------------ CMovingAverage

int32_t CMovingAverage::Create(CMovingAverage** out, int32_t length, int32_t rows, int32_t type) {
    if (!out) return kErrInvalidArgument;
    *out = nullptr;
    if (length < 1 || rows < 1 || (type != kRectangular && type != kTriangular) || length > (1 << 20) ||
        rows > (1 << 20))
        return kErrInvalidArgument;
    auto* m = new (std::nothrow) CMovingAverage;
    if (!m) return kErrCreateFailed;
    m->length_ = length;
    m->rows_ = rows;
    m->type_ = type;
    m->weights_ = AllocZeroedFloat(static_cast<size_t>(length));
    m->mean_ = AllocZeroedFloat(static_cast<size_t>(rows));
    m->history_ = AllocZeroedFloat(static_cast<size_t>(rows) * static_cast<size_t>(length));
    if (!m->weights_ || !m->mean_ || !m->history_) {
        delete m;
        return kErrCreateFailed;
    }
    double sum = 0.0;
    for (int32_t i = 0; i < length; ++i) {
        m->weights_[i] = type == kRectangular ? 1.0f : 2.0f * static_cast<float>(std::min(i, length - 1 - i));
        sum += m->weights_[i];
    }
    if (sum <= 0.0) {  // triangular of length 1 or 2: every weight is 0
        for (int32_t i = 0; i < length; ++i) m->weights_[i] = 1.0f;
        sum = length;
    }
    const float scale = static_cast<float>(1.0 / sum);
    for (int32_t i = 0; i < length; ++i) m->weights_[i] *= scale;
    *out = m;
    return kOk;
}

int32_t CMovingAverage::Destroy(CMovingAverage** instance) {
    if (!instance || !*instance) return kErrInvalidArgument;
    delete *instance;
    *instance = nullptr;
    return kOk;
}

CMovingAverage::~CMovingAverage() {
    FreeFloat(weights_);
    FreeFloat(mean_);
    FreeFloat(history_);
}

void CMovingAverage::Push(const float* values) {
    const size_t L = static_cast<size_t>(length_);
    for (int32_t r = 0; r < rows_; ++r) {
        float* h = history_ + static_cast<size_t>(r) * L;
        std::memmove(h, h + 1, (L - 1) * sizeof(float));
        h[L - 1] = values[r];
        mean_[r] = (static_cast<float>(count_) * mean_[r] + values[r]) / static_cast<float>(count_ + 1);
    }
    ++count_;
}

void CMovingAverage::GetWindowedAverage(float* out) const {
    const size_t L = static_cast<size_t>(length_);
    for (int32_t r = 0; r < rows_; ++r) {
        const float* h = history_ + static_cast<size_t>(r) * L;
        float acc = 0.0f;
        for (size_t j = 0; j < L; ++j) acc += weights_[j] * h[j];
        out[r] = acc;
    }
}

void CMovingAverage::GetRunningMean(float* out) const {
    std::memcpy(out, mean_, static_cast<size_t>(rows_) * sizeof(float));
}

// ------------------------------------------------------------ CKeyAnalysisIf

CKeyAnalysisIf::~CKeyAnalysisIf() {
    for (auto& f : followers_) delete f;
    for (auto& r : resonators_) delete r;
    FreeFloat(levels_);
}

bool CKeyAnalysisIf::BuildBase(int32_t sampleRate, int32_t blockLength, int32_t octaves, float tuning) {
    sampleRate_ = sampleRate;
    blockLength_ = blockLength;
    semitoneCount_ = 12 * octaves;
    resonatorCount_ = kResonators;
    tuning_ = tuning;
    levels_ = AllocZeroedFloat(kResonators);
    if (!levels_) return false;
    for (int32_t j = 0; j < kResonators; ++j) {
        followers_[j] = new (std::nothrow) CAverage;
        resonators_[j] = new (std::nothrow) CResonantFilter(sampleRate);
        if (!followers_[j] || !resonators_[j]) return false;
    }
    subBlockLength_ = 2 * NextPowerOfTwo(static_cast<int32_t>(static_cast<float>(sampleRate) / 110.0f + 0.5f));
    step_ = InitialStep();
    lastDirection_ = 0.0f;
    SetResonatorCoefficients();
    return true;
}

void CKeyAnalysisIf::SetResonatorCoefficients() {
    const float fs = static_cast<float>(sampleRate_);
    float mult = 1.0f;  // 2^(k/12) by repeated multiplication
    for (int32_t k = 0; k < kGroups; ++k) {
        const float f = tuning_ / 440.0f * 220.0f * mult;
        const float b = 1.6f * mult;
        const float r = std::exp(-kBandwidthPi * mult / fs);
        resonators_[3 * k]->SetPending(f - b, r);
        resonators_[3 * k + 1]->SetPending(f, r);
        resonators_[3 * k + 2]->SetPending(f + b, r);
        mult *= kSemitoneRatio;
    }
}

bool CKeyAnalysisIf::ProcessSubBlock(const float* x, int32_t n) {
    // Eight resonators at a time in the lanes of a vector, three vectors side
    // by side: the same arithmetic, in the same order, as
    // CResonantFilter::ProcessSample and CAverage::Process for each of them,
    // without one resonator's feedback latency holding up the next.
    static_assert(kResonators % (kLanes * kGroupsPerRun) == 0, "resonators come in whole runs");
    for (int32_t j0 = 0; j0 < kResonators; j0 += kLanes * kGroupsPerRun) {
        ResonatorLanes run[kGroupsPerRun];
        for (int32_t r = 0; r < kGroupsPerRun; ++r) {
            for (int32_t l = 0; l < kLanes; ++l) {
                const int32_t j = j0 + r * kLanes + l;
                CResonantFilter* res = resonators_[j];
                res->AdoptPending();
                run[r].a1[l] = res->A1();
                run[r].a2[l] = res->A2();
                run[r].g[l] = res->Gain();
                run[r].y1[l] = res->Y1();
                run[r].y2[l] = res->Y2();
                run[r].e[l] = followers_[j]->Value();
            }
        }
        RunResonators(run, x, n);
        for (int32_t r = 0; r < kGroupsPerRun; ++r) {
            for (int32_t l = 0; l < kLanes; ++l) {
                const int32_t j = j0 + r * kLanes + l;
                resonators_[j]->SetState(run[r].y1[l], run[r].y2[l]);
                followers_[j]->SetValue(run[r].e[l]);
                levels_[j] = run[r].e[l];
            }
        }
    }
    float lower = 0.0f, centre = 0.0f, upper = 0.0f;
    for (int32_t k = 0; k < kGroups; ++k) {
        lower += levels_[3 * k];
        centre += levels_[3 * k + 1];
        upper += levels_[3 * k + 2];
    }
    const float total = lower + centre + upper;
    if (total == 0.0f) return false;
    // The balance does not depend on the level, so the last whisper of a
    // song's tail (where the converter's and filters' residue, richer low
    // down, pulls every group down) would steer the tracker as much as music.
    if (total > loudestTotal_) loudestTotal_ = total;
    if (total < kQuietShare * loudestTotal_) return false;
    const float d = (upper - lower) / total;
    if (!(std::fabs(d) > kDeadBand)) return false;  // also for a sum that is not a number
    const float direction = d > 0.0f ? 1.0f : -1.0f;
    if (direction == lastDirection_)
        step_ = std::min(step_ * 1.1f, kMaxStep);
    else
        step_ = std::max(step_ * 0.5f, kMinStep);
    lastDirection_ = direction;
    const float previous = tuning_;
    tuning_ = tuning_ * (1.0f + step_ * static_cast<float>(subBlockLength_) * 0.001f * direction);
    tuning_ = std::clamp(tuning_, kMinTuning, kMaxTuning);
    return tuning_ != previous;
}

// ------------------------------------------------------------ CKeyAnalysisV2

int32_t CKeyAnalysisV2::Create(CKeyAnalysisIf** out, int32_t sampleRate, int32_t blockLength, int32_t octaves,
                               float initialTuning) {
    if (!out) return kErrInvalidArgument;
    *out = nullptr;
    if (sampleRate < 1 || blockLength < 1 || blockLength > (1 << 20) || octaves < 1 || octaves > 8)
        return kErrInvalidArgument;
    if (110.0 * std::pow(2.0, octaves) > sampleRate / 2.0) return kErrInvalidArgument;
    if (!(initialTuning == initialTuning)) initialTuning = 440.0f;
    initialTuning = std::clamp(initialTuning, kMinTuning, kMaxTuning);

    auto* a = new (std::nothrow) CKeyAnalysisV2;
    if (!a) return kErrCreateFailed;
    if (!a->BuildBase(sampleRate, blockLength, octaves, initialTuning)) {
        delete a;
        return kErrCreateFailed;
    }
    a->blockLength_ = 2 * blockLength;  // the spectrum covers the previous and the current block
    InitKit();
    const size_t n = static_cast<size_t>(a->blockLength_);
    a->spectrum_ = AllocZeroedFloat(n);
    a->scratch_ = AllocZeroedFloat(n);
    a->semitonePositions_ = AllocZeroedFloat(static_cast<size_t>(a->semitoneCount_));
    if (!a->spectrum_ || !a->scratch_ || !a->semitonePositions_ ||
        CMovingAverage::Create(&a->profileAverage_, kProfileAverageLength, 12, CMovingAverage::kRectangular) !=
            kOk) {
        delete a;
        return kErrCreateFailed;
    }
    a->fft_ = CFft::Create(n, Window::kHann);
    if (!a->fft_) {
        delete a;
        return kErrCreateFailed;
    }
    a->UpdateSemitoneBins();
    *out = a;
    return kOk;
}

int32_t CKeyAnalysisV2::Destroy(CKeyAnalysisIf** instance) {
    if (!instance || !*instance) return kErrInvalidArgument;
    delete *instance;
    *instance = nullptr;
    return kOk;
}

CKeyAnalysisV2::~CKeyAnalysisV2() {
    FreeFloat(spectrum_);
    FreeFloat(scratch_);
    FreeFloat(semitonePositions_);
    CMovingAverage::Destroy(&profileAverage_);
}

void CKeyAnalysisV2::UpdateSemitoneBins() {
    float position = tuning_ * 110.0f / 440.0f / static_cast<float>(sampleRate_) * static_cast<float>(blockLength_);
    for (int32_t k = 0; k < semitoneCount_; ++k) {
        semitonePositions_[k] = position;
        position *= kSemitoneRatio;
    }
}

void CKeyAnalysisV2::FoldSpectrum(float* s, float* profile, float* upper) const {
    const int32_t bins = blockLength_ / 2;
    std::fill(profile, profile + 12, 0.0f);
    std::fill(upper, upper + 12, 0.0f);
    for (int32_t k = 0; k < semitoneCount_; ++k) {
        const float p = semitonePositions_[k];
        const float lo = p / kQuarterToneRatio;
        const float hi = p * kQuarterToneRatio;
        const int32_t i0 = static_cast<int32_t>(std::ceil(lo));
        const int32_t i1 = static_cast<int32_t>(std::floor(hi));
        // The tuning bound keeps every window inside; a window that would
        // still reach the spectrum's ends (or hold no bin) adds nothing.
        if (i0 < 1 || i1 > bins - 2 || i0 > i1) continue;
        for (int32_t j = i0; j <= i1; ++j) {
            const float fj = static_cast<float>(j);
            if (fj <= p)
                s[j] *= (fj - lo) / (p - lo);
            else
                s[j] *= (hi - fj) / (hi - p);
        }
        int32_t t = i0;
        float m = s[i0];
        for (int32_t j = i0 + 1; j <= i1; ++j) {
            if (s[j] > m) {
                m = s[j];
                t = j;
            }
        }
        // A peak on the window's edge while the spectrum still rises outside
        // it belongs to a neighbour.
        if ((t == i0 && s[i0 - 1] > s[i0]) || (t == i1 && s[i1 + 1] > s[i1])) continue;
        profile[k % 12] += m;
        if (k >= 12) upper[k % 12] += m;
    }
    float sum = 0.0f;
    for (int32_t i = 0; i < 12; ++i) sum += profile[i];
    if (sum != 0.0f) {
        for (int32_t i = 0; i < 12; ++i) profile[i] /= sum;
        for (int32_t i = 0; i < 12; ++i) upper[i] /= sum;
    }
}

float CKeyAnalysisV2::ProcessBlock(const float* block, int32_t length, float* profileOut) {
    const int32_t half = blockLength_ / 2;
    const int32_t n = std::clamp(length, 0, half);

    // Tuning tracker, one sub-block at a time (a shorter remainder is ignored).
    for (int32_t start = 0; start + subBlockLength_ <= n; start += subBlockLength_) {
        if (ProcessSubBlock(block + start, subBlockLength_)) {
            UpdateSemitoneBins();
            SetResonatorCoefficients();
        }
    }

    // Spectrum over the previous and the current block.
    float* current = spectrum_ + half;
    std::memcpy(current, block, static_cast<size_t>(n) * sizeof(float));
    std::fill(current + n, current + half, 0.0f);
    const size_t total = static_cast<size_t>(blockLength_);
    vec::Multiply(spectrum_, spectrum_, scratch_, total);
    double power = 0.0;
    for (size_t i = 0; i < total; ++i) power += scratch_[i];
    power /= static_cast<double>(total);

    if (!(power >= kSilencePower)) {
        std::fill(blockProfile_, blockProfile_ + 12, 0.0f);
    } else {
        fft_->Forward(spectrum_, spectrum_);
        CFft::Magnitudes(spectrum_, spectrum_, total);  // bins 0 .. half-1 into the first half
        size_t peakIndex = 0;
        const float peak = vec::MaxIndex(spectrum_, static_cast<size_t>(half), &peakIndex);
        if (!(peak > 1e-37f)) {
            vec::Clear(spectrum_, static_cast<size_t>(half));
        } else {
            vec::Scale(spectrum_, kSpectrumPeak / peak, spectrum_, static_cast<size_t>(half));
            vec::ClampLog(spectrum_, 1.0f, kSpectrumPeak, spectrum_, static_cast<size_t>(half));
        }
        if (seed_ == Seed::kCollecting) CollectTuningPeaks(spectrum_);
        float upper[12];
        FoldSpectrum(spectrum_, blockProfile_, upper);
        for (int32_t i = 0; i < 12; ++i) upperSum_[i] += upper[i];
    }
    AddChordContext(blockProfile_);

    profileAverage_->Push(blockProfile_);
    profileAverage_->GetWindowedAverage(profileOut);

    // The current block opens the next block's window.
    std::memcpy(spectrum_, block, static_cast<size_t>(n) * sizeof(float));
    std::fill(spectrum_ + n, spectrum_ + half, 0.0f);
    return tuning_;
}

void CKeyAnalysisV2::CollectTuningPeaks(const float* s) {
    const float binHz = static_cast<float>(sampleRate_) / static_cast<float>(blockLength_);
    const int32_t lo = std::max(2, static_cast<int32_t>(kPeakLowHz / binHz));
    const int32_t hi = std::min(blockLength_ / 2 - 2, static_cast<int32_t>(kPeakHighHz / binHz));
    for (int32_t j = lo; j <= hi; ++j) {
        const float a = s[j - 1], b = s[j], c = s[j + 1];
        if (!(b > kPeakFloor && b > a && b >= c)) continue;
        // The peak's position from a parabola through the three log values.
        const float curve = a - 2.0f * b + c;
        const float offset = curve < 0.0f ? 0.5f * (a - c) / curve : 0.0f;
        const float hz = (static_cast<float>(j) + offset) * binHz;
        const float cents = WrapCents(1200.0f * std::log2(hz / 440.0f));
        peakCents_[std::clamp(static_cast<int32_t>(std::floor(cents + 50.0f)), 0, 99)] += b;
    }
    ++seedBlocks_;
    if (seedBlocks_ >= kSeedBlocks && SeedTuning()) return;
    if (seedBlocks_ >= kSeedLastBlock) seed_ = Seed::kKept;
}

bool CKeyAnalysisV2::SeedTuning() {
    float total = 0.0f;
    for (float v : peakCents_) total += v;
    int32_t mode = 0;
    float modeWeight = 0.0f;
    for (int32_t c = 0; c < 100; ++c) {
        float w = 0.0f;
        for (int32_t d = -kSeedWindow; d <= kSeedWindow; ++d) w += peakCents_[(c + d + 100) % 100];
        if (w > modeWeight) {
            modeWeight = w;
            mode = c;
        }
    }
    if (!(total > 0.0f) || modeWeight < kSeedShare * total) return false;
    // The weighted mean of the span around the mode, in cents from 440 Hz's semitones.
    float moment = 0.0f;
    for (int32_t d = -kSeedWindow; d <= kSeedWindow; ++d)
        moment += peakCents_[(mode + d + 100) % 100] * static_cast<float>(d);
    const float estimate = static_cast<float>(mode) - 50.0f + 0.5f + moment / modeWeight;
    // Moved within the frame of the tracker's semitone, so a tuning a
    // semitone off 440 Hz (an initial tuning of 415 Hz) stays where it is.
    const float apart = WrapCents(estimate - 1200.0f * std::log2(tuning_ / 440.0f));
    seed_ = Seed::kKept;
    if (!(std::fabs(apart) > kSeedApart)) return true;
    tuning_ = std::clamp(tuning_ * std::exp2(apart / 1200.0f), kMinTuning, kMaxTuning);
    step_ = InitialStep();
    lastDirection_ = 0.0f;
    UpdateSemitoneBins();
    SetResonatorCoefficients();
    seed_ = Seed::kMoved;
    return true;
}

namespace {
// Divides a 12-value profile by its sum unless 0.
void NormaliseProfile(float* p) {
    float sum = 0.0f;
    for (int32_t i = 0; i < 12; ++i) sum += p[i];
    if (sum != 0.0f)
        for (int32_t i = 0; i < 12; ++i) p[i] /= sum;
}
}  // namespace

int32_t CKeyAnalysisV2::GetSongProfile(float* profileOut) {
    profileAverage_->GetRunningMean(profileOut);
    NormaliseProfile(profileOut);
    return kOk;
}

void CKeyAnalysisV2::AddChordContext(const float* p) {
    float sum = 0.0f;
    for (int32_t i = 0; i < 12; ++i) sum += p[i];
    // The spectrum spans this block and the one before, so the block two
    // after a dominant seventh is the first to hold none of its samples:
    // what the chord resolved to. A silent block follows as nothing.
    // What followed counts each pitch class beyond what the fifth partial of
    // the note a major third below explains where that note sounds with its
    // fifth: a minor tonic's root (its bass above all) sounds the tonic's
    // major third that way, as loud as a quiet played minor third.
    float played[12];
    for (int32_t i = 0; i < 12; ++i)
        played[i] = std::max(0.0f, p[i] - kFifthPartialShare * std::min(p[(i + 8) % 12], p[(i + 3) % 12]));
    float latest[12];
    for (int32_t t = 0; t < 12; ++t) {
        const int32_t r = (t + 7) % 12;
        latest[t] = sum > 0.0f ? std::min({p[r], p[(r + 4) % 12], p[(r + 10) % 12]}) : 0.0f;
        const float w = dominantWeight_[0][t];
        if (w > 0.0f && sum > 0.0f)
            for (int32_t i = 0; i < 12; ++i) resolution_[t][i] += w * played[i];
    }
    std::memcpy(dominantWeight_[0], dominantWeight_[1], sizeof(dominantWeight_[0]));
    std::memcpy(dominantWeight_[1], latest, sizeof(latest));
    if (!(sum > 0.0f)) return;
    ++soundingBlocks_;
    for (int32_t minor = 0; minor < 2; ++minor) {
        const int32_t third = minor ? 3 : 4;
        for (int32_t r = 0; r < 12; ++r) {
            const float w = std::min({p[r], p[(r + third) % 12], p[(r + 7) % 12]});
            if (!(w > 0.0f)) continue;
            triadWeight_[minor][r] += w;
            for (int32_t i = 0; i < 12; ++i) triadCompanions_[minor][r][i] += w * p[i];
        }
    }
}

float CKeyAnalysisV2::GetSongTriadCompanions(int32_t root, int32_t minor, float* profileOut) {
    std::fill(profileOut, profileOut + 12, 0.0f);
    if (root < 0 || root >= 12 || minor < 0 || minor > 1 || soundingBlocks_ == 0) return 0.0f;
    const float weight = triadWeight_[minor][root];
    if (!(weight > 0.0f)) return 0.0f;
    std::memcpy(profileOut, triadCompanions_[minor][root], sizeof(triadCompanions_[minor][root]));
    NormaliseProfile(profileOut);
    return weight / static_cast<float>(soundingBlocks_);
}

void CKeyAnalysisV2::GetSongResolution(int32_t tonic, float* profileOut) {
    std::fill(profileOut, profileOut + 12, 0.0f);
    if (tonic < 0 || tonic >= 12) return;
    std::memcpy(profileOut, resolution_[tonic], sizeof(resolution_[tonic]));
    NormaliseProfile(profileOut);
}

int32_t CKeyAnalysisV2::GetSongUpperProfile(float* profileOut) {
    // Silent blocks add nothing, as they add zeros to the running mean.
    std::memcpy(profileOut, upperSum_, sizeof(upperSum_));
    NormaliseProfile(profileOut);
    return kOk;
}

}  // namespace ostKeyScan
