/*
 * Follows the pulse of an onset list with seven agents that share one position but predict at
 * different multiples of a common tatum period. Each step runs Evaluate, which matches every
 * prediction to an onset and picks the best agent, then StepUpdate, which moves all agents one
 * tatum using that agent's error. InduceTempo does this forward from the first onsets, while
 * SetGrid or SetGridWithTempo loads a given grid for TrackBeats (backward, inserting at the front)
 * and FinishTracking (forward, appending). Evaluate hands its result to StepUpdate through
 * bestAgent_, stepError_ and stepAbsError_, so their order matters.
 */
#include "engines/beat/BeatTrack.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "engines/foundation/EngineCodes.h"

using namespace ostrel;

namespace {
constexpr float kScoreFloor = 5.8774718e-37f;   // smallest score / correction magnitude
constexpr float kTiny = 1.1754944e-38f;         // below this an error measure counts as 0
// Bounds the exponent lock_, whose target in StepUpdate grows without limit as confidence nears 1.
constexpr float kMaxLock = 50.0f;

struct AgentSpec {
    float ratio, inverseRatio;
};
// The order is fixed: SetUpAgents addresses ratio 1 as index 2, ratio 6 (the longest) as index 4
// and ratio 1.5 as index 6.
constexpr AgentSpec kAgents[kBeatGridCount] = {
    {4.0f, 0.25f}, {2.0f, 0.5f}, {1.0f, 1.0f}, {0.5f, 2.0f}, {6.0f, 1.0f / 6.0f}, {3.0f, 1.0f / 3.0f}, {1.5f, 2.0f / 3.0f},
};

// floor() of a frame value as an int32, saturating (NaN gives INT32_MIN).
int32_t FloorFrame(double x) {
    // The negated test also catches NaN, so the cast below only sees values that fit; casting
    // others is undefined.
    if (!(x >= static_cast<double>(INT32_MIN))) return INT32_MIN;
    if (x >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(std::floor(x));
}
}  // namespace

CBeatTrack::CBeatTrack(float initialBpm, COnsetMarks* onsets, CBeatMarks* beats, float fs)
    : onsets_(onsets), beats_(beats), fs_(fs), B0_(initialBpm) {}

int32_t CBeatTrack::Create(CBeatTrack** out, float initialBpm, COnsetMarks* onsets, CBeatMarks* beats, float fs) {
    if (!out) return kErrInvalidArgument;
    *out = nullptr;
    // Written as a negation so that a NaN rate is refused too.
    if (!onsets || !beats || !(fs > 0.0f)) return kErrInvalidArgument;
    *out = new (std::nothrow) CBeatTrack(initialBpm, onsets, beats, fs);
    return *out ? kOk : kErrCreateFailed;
}

int32_t CBeatTrack::Destroy(CBeatTrack** tracker) {
    if (!tracker || !*tracker) return kErrInvalidArgument;
    delete *tracker;
    *tracker = nullptr;
    return kOk;
}

int32_t CBeatTrack::GetGrid(stBeatGrid** grid, float* lock) {
    // Hands out the live agents, not a copy, so the contents change with each step.
    if (grid) *grid = agents_;
    if (lock) *lock = lock_;
    return kBeatGridCount;
}

// ------------------------------------------------------------ building blocks

float CBeatTrack::OnsetWeight(int32_t j) const {
    // Rates an onset by the gap after it (b) against the gap before it (a), with a slack m of 25
    // ms. At fs = 1000, gaps of 100 before and 200 after give 226 / 101 = 2.24 and weight 1; equal
    // gaps of 100 give 1.25, then 51 / 101 = 0.5, and weight 0.25.
    const float m = 0.025f * fs_;
    // For the first onset the two positions coincide, and the added 1 keeps the divisor from being
    // zero.
    const float a = static_cast<float>(onsets_->GetPosition(j)) -
                    static_cast<float>(onsets_->GetPosition(std::max(j - 1, 0))) + 1.0f;
    const float b = static_cast<float>(onsets_->GetPosition(j + 1)) - static_cast<float>(onsets_->GetPosition(j));
    if ((b + m + 1.0f) / a > 2.0f) return 1.0f;
    if ((b - 2.0f * m + 1.0f) / a <= 1.0f) return 0.25f;
    return 0.5f;
}

float CBeatTrack::Alpha() const {
    // Share of the old confidence kept per step. With the option on, slower tempi let new scores
    // count for more: 0.98 from 140 BPM, 0.955 at 120, and the floor of 0.9 at 100.
    const float tempo = agents_[r1_].tempo;
    if (option_ == 0 || tempo >= 140.0f) return 0.98f;
    const float x = (140.0f - tempo) / 40.0f;
    return std::max(0.9f, 0.98f - 0.1f * x * x);
}

float CBeatTrack::Beta(float bestTempo) const {
    if (option_ == 0) return 0.9f;
    if (bestTempo <= 160.0f) {
        // Share of the old tempo kept per step: 0.7 from 160 BPM upwards, about 0.755 at 100 BPM.
        const float x = 0.0039f * (160.0f - bestTempo);
        return 0.7f + x * x;
    }
    return 0.7f;
}

int32_t CBeatTrack::NearestOnset(int32_t x) const {
    const int32_t n = onsets_->GetCount();
    if (n <= 0) return -1;
    const int32_t j = onsets_->FindNearest(0, x);
    // FindNearest answers -1 for x at or beyond the last onset and for a list of one; in both
    // cases the last onset is the nearest.
    return j >= 0 ? j : n - 1;
}

float CBeatTrack::BeatSalience() const {
    // Evaluate raises its scores to the power lock_, so this root brings the smoothed result back
    // to an unsharpened scale: confidence 0.25 at lock 2 reads as 0.5.
    return static_cast<float>(std::pow(static_cast<double>(agents_[r1_].confidence), 1.0 / static_cast<double>(lock_)));
}

float CBeatTrack::OnsetWeightAtCurrent() const {
    const int32_t j = currentOnset_;
    if (j < 0 || j >= onsets_->GetCount()) return 0.0f;
    const stBeatGrid& r1 = agents_[r1_];
    // StepUpdate moved the position after currentOnset_ was matched, so the distance is tested
    // again; an onset half a period or more away gives weight 0.
    if (std::fabs(r1.position - static_cast<float>(onsets_->GetPosition(j))) < 0.5f * r1.period)
        return onsets_->GetValue(j) * OnsetWeight(j);
    return 0.0f;
}

bool CBeatTrack::GridUsable() const {
    // Seed leaves these indexes at -1 when the grid has no such ratio, so they must be tested
    // before the agents are read. A finite period of at least one frame is what lets the passes
    // advance.
    if (r1_ < 0 || lead_ < 0) return false;
    const stBeatGrid& r1 = agents_[r1_];
    return std::isfinite(r1.period) && r1.period >= 1.0f && std::isfinite(r1.position) &&
           std::isfinite(agents_[lead_].next) && std::isfinite(r1.inverseRatio);
}

void CBeatTrack::Evaluate(bool backward) {
    // Read before the loop, because the loop overwrites onsetIndex while the "further" test needs
    // the onset of the previous step.
    const int32_t k = agents_[r1_].onsetIndex;
    const float alpha = Alpha();
    const float r1Period = agents_[r1_].period;
    float best = 0.0f;
    int32_t b = lead_;
    for (int32_t i = 0; i < kBeatGridCount; ++i) {
        stBeatGrid& ag = agents_[i];
        const int32_t t = FloorFrame(ag.next);
        // FindNearest only walks towards later onsets. Forward it can start at the last match, but
        // backward the target lies before that, so the walk starts at 0.
        const int32_t j = backward ? onsets_->FindNearest(0, t) : onsets_->FindNearest(k, t);
        // Without a match the agent keeps its score, confidence and onset index from before.
        if (j == -1) {
            // In the backward pass a ratio-1 agent without an onset ends the pass.
            if (backward && i == r1_) currentOnset_ = -1;
            continue;
        }
        const float pj = static_cast<float>(onsets_->GetPosition(j));
        // Positive in both directions when the onset lies beyond the prediction along the
        // direction of travel. A prediction of 100 gives e = 3 for an onset at 103 forward and at
        // 97 backward, so a positive error lengthens the period either way.
        const float e = backward ? ag.next - pj : pj - ag.next;
        const float ae = std::fabs(e);
        float score;
        if (ae >= r1Period || ae >= ag.period) {
            score = 0.0f;
        } else {
            // Strength, mixed in by the share p_, times closeness, then sharpened by lock_. An
            // onset 4 frames off a 40-frame period has closeness 0.9; with a strength factor of 1
            // and lock 2 the score is 0.81.
            const float v = ((1.0f - p_) + p_ * onsets_->GetValue(j)) * (1.0f - ae / ag.period);
            const double s = std::pow(static_cast<double>(v), static_cast<double>(lock_));
            score = s > kScoreFloor ? static_cast<float>(s) : kScoreFloor;
        }
        ag.score = score;
        ag.confidence = alpha * ag.confidence + (1.0f - alpha) * score;
        if (i == r1_) currentOnset_ = j;
        const bool further = backward ? j < k : j > k;
        // Only an agent whose onset lies beyond the ratio-1 agent's previous one can win, so the
        // pass makes progress through the onsets. If none does, the lead agent is taken and the
        // error of the previous step stays in place.
        if (ag.confidence > best && further) {
            best = ag.confidence;
            b = i;
            stepError_ = e;
            stepAbsError_ = ae;
            stepOnset_ = j;
        }
        ag.onsetIndex = j;
    }
    bestAgent_ = b;
}

void CBeatTrack::StepUpdate(Pass pass) {
    const stBeatGrid best = agents_[bestAgent_];
    const float c = best.confidence, q = best.inverseRatio, s = best.score;
    // Tolerated error as a share of the tatum. It is 0.25 up to confidence 0.2, where both
    // formulas meet, and tightens to 0.1 at 0.5.
    const float w0 = c > 0.2f ? 0.05f / c : 0.25f;
    // The best agent's tatum period; at least one frame so every pass advances.
    float base = std::floor(q * best.period);
    if (!(base >= 1.0f)) base = 1.0f;

    const bool induction = pass == Pass::kInduction;
    const float g = induction ? 1.0f : lockGain_;
    const float cc = induction ? c : agents_[r1_].confidence;
    // Eases the exponent towards g / (1 - cc)^2, so steady matching makes scoring stricter. With
    // lock 1, gain 1 and confidence 0.5 the target is 4 and the new lock 0.9 + 0.4 = 1.3.
    lock_ = std::min(kMaxLock, 0.9f * lock_ + 0.1f * g / ((1.0f - cc) * (1.0f - cc)));

    float measure, delta;
    // The factor q turns the agent's error into an error per tatum, and confidence and score damp
    // the correction. An error of 8 frames on the ratio-4 agent with c = 0.8 and s = 0.5 gives 8 x
    // 0.25 x 0.4 = 0.8: induction floors that to 0, while the other passes keep the fraction.
    if (induction) {
        measure = stepAbsError_ * q * c * s;
        if (measure < kTiny) measure = 0.0f;
        delta = std::floor(stepError_ * q * c * s);
        if (std::fabs(delta) < kTiny) delta = 0.0f;
    } else {
        measure = std::floor(stepAbsError_ * q);
        if (measure < kTiny) measure = 0.0f;
        delta = stepError_ * q * c * s;
        if (std::fabs(delta) < kScoreFloor) delta = std::copysign(kScoreFloor, delta);
    }
    const float sign = pass == Pass::kBackward ? -1.0f : 1.0f;
    const float thirtyFs = 30.0f * fs_;

    // With a base of 25 frames and confidence 0.5 the limit is 2.5 frames. Beyond it the error is
    // not used as a correction at all.
    if (w0 * base < measure) {
        // Re-anchor on the ratio-1 agent's prediction with the best agent's tempo.
        const float position = std::floor(agents_[r1_].next);
        const float tatum = thirtyFs / best.tempo;
        for (auto& ag : agents_) {
            ag.position = position;
            ag.period = ag.ratio * tatum;
            ag.tempo = thirtyFs * ag.ratio / ag.period;
            ag.next = position + sign * ag.period;
        }
        // Only induction drops the sharpening here; the later passes keep the lock they have built
        // up.
        if (induction) lock_ = 1.0f;
        return;
    }
    // All agents share one position, so each step moves exactly one tatum whichever agent won.
    const float position = pass == Pass::kBackward ? std::floor(best.position - base) : std::floor(base + best.position);
    const float beta = Beta(best.tempo);
    for (auto& ag : agents_) {
        ag.position = position;
        // The period must be set first, since the tempo and the next prediction are derived from
        // it.
        ag.period = (base + delta) * ag.ratio;
        ag.tempo = beta * ag.tempo + (1.0f - beta) * thirtyFs * ag.ratio / ag.period;
        ag.next = position + sign * ag.period;
    }
}

// ------------------------------------------------------------ set-up and induction

void CBeatTrack::SetUpAgents() {
    const float thirtyFs = 30.0f * fs_;
    float P, c0;
    if (B0_ > 0.0f) {
        // Tempo is 30 x fs / P, so a beat spans two tatums: at fs = 100, 120 BPM gives P = 25
        // frames.
        P = thirtyFs / B0_;
        c0 = 0.4f;
    } else {
        // Joins successive intervals until they imply at most 180 BPM. At fs = 100, intervals of
        // 10 frames mean 300 BPM, and two together give 20 frames and 150 BPM.
        P = static_cast<float>(onsets_->GetInterval(0));
        for (int32_t i = 1; i < 6 && thirtyFs / P > 180.0f; ++i) {
            const int32_t iv = onsets_->GetInterval(i);
            if (iv < 0) break;
            P += static_cast<float>(iv);
        }
        // Onsets all on one frame give no period: start from 120 BPM.
        if (!(P > 0.0f)) P = thirtyFs / 120.0f;
        // Folds the tempo by octaves into 80 to 200 BPM; at fs = 100, P = 50 (60 BPM) becomes 25
        // (120 BPM). The band is wider than an octave, so a value halved from above 200 stays
        // above 80.
        for (;;) {
            const float T = thirtyFs / P;
            if (T > 200.0f) P *= 2.0f;
            else if (T < 80.0f) P = std::floor(P / 2.0f);
            else break;
        }
        const float i1 = static_cast<float>(onsets_->GetInterval(0));
        const float i2 = static_cast<float>(onsets_->GetInterval(1));
        if (i2 > 0.0f) {
            const float x = i1 / i2;
            c0 = std::min(x - std::floor(x), 0.4f);
        } else {
            c0 = 0.4f;
        }
    }
    const float start = static_cast<float>(onsets_->GetPosition(0));
    for (int32_t i = 0; i < kBeatGridCount; ++i) {
        stBeatGrid& ag = agents_[i];
        ag.onsetIndex = 0;
        ag.position = start;
        ag.ratio = kAgents[i].ratio;
        ag.inverseRatio = kAgents[i].inverseRatio;
        ag.period = ag.ratio * P;
        ag.next = ag.position + ag.period;
        ag.tempo = thirtyFs / P;
        ag.confidence = c0;
        ag.score = 0.0f;
    }
    r1_ = 2;
    r15_ = 6;
    lead_ = 4;
    initialised_ = 1;
}

int32_t CBeatTrack::InduceTempo() {
    if (!initialised_) {
        // Waits for six onsets, and the call that sets up the agents does no tracking yet; that
        // begins with the next call.
        if (onsets_->GetCount() >= 6) SetUpAgents();
        return kOk;
    }
    const int32_t n = onsets_->GetCount();
    const float last = static_cast<float>(onsets_->GetLastPosition());
    // The lead agent predicts furthest ahead, so until the onsets reach its prediction there is
    // nothing to step through and the caller gets -1.
    if (last < agents_[lead_].next) return -1;
    stepError_ = stepAbsError_ = 0.0f;
    stepOnset_ = currentOnset_;
    while (last > agents_[lead_].next) {
        if (n <= agents_[lead_].onsetIndex + 1) break;
        const stBeatGrid& r1 = agents_[r1_];
        const float strength = currentOnset_ >= 0 ? onsets_->GetValue(currentOnset_) : 0.0f;
        // The mark is stored before the step, with the position the agents are about to leave.
        beats_->AppendEntry(FloorFrame(r1.position), strength, r1.tempo, r1.score);
        const float before = agents_[r1_].position;
        Evaluate(false);
        StepUpdate(Pass::kInduction);
        // Without movement the loop condition might never change, so the pass stops.
        if (!(agents_[r1_].position > before)) break;
    }
    return kOk;
}

// ------------------------------------------------------------ seeding

void CBeatTrack::Seed(const stBeatGrid* grid, int32_t anchor, int32_t mode, float initialBpm, float lock,
                      bool withTempo, float lockGain) {
    for (int32_t i = 0; i < kBeatGridCount; ++i) agents_[i] = grid[i];
    lock_ = lock;
    const float thirtyFs = 30.0f * fs_;
    if (initialBpm != 0.0f) {
        for (auto& ag : agents_) {
            ag.period = ag.ratio * thirtyFs / initialBpm;
            ag.tempo = initialBpm;
        }
    }
    // The grid comes from the caller, so the roles are looked up by ratio rather than by index. A
    // missing ratio leaves -1, and GridUsable then keeps the passes from running.
    lead_ = r1_ = r15_ = -1;
    for (int32_t i = 0; i < kBeatGridCount; ++i) {
        const float ratio = agents_[i].ratio;
        if (ratio > 0.0f && (lead_ < 0 || ratio > agents_[lead_].ratio)) lead_ = i;
        if (ratio == 1.0f) r1_ = i;
        if (ratio == 1.5f) r15_ = i;
    }

    const int32_t n = onsets_->GetCount();
    const int32_t last = onsets_->GetLastPosition();
    float x = 0.0f;
    if (!(withTempo && (r1_ < 0 || agents_[r1_].ratio == 0.0f))) {
        if (anchor == 0) {
            // With anchor 0 the grid starts at the strongest weighted onset between 5% and 25% of
            // the list: indexes 5 to 24 of 100. Below four onsets the range is empty and the first
            // onset is taken.
            const int32_t lo = static_cast<int32_t>(std::floor(0.05 * n));
            const int32_t hi = static_cast<int32_t>(std::floor(0.25 * n)) - 1;
            int32_t best = -1;
            float bestValue = 0.0f;
            for (int32_t j = lo; j <= hi; ++j) {
                const float v = onsets_->GetValue(j) * OnsetWeight(j);
                if (v > bestValue) {
                    bestValue = v;
                    best = j;
                }
            }
            x = n > 0 ? static_cast<float>(onsets_->GetPosition(best >= 0 ? best : 0)) : 0.0f;
        } else if (anchor > 0 && anchor < last) {
            x = static_cast<float>(anchor);
            if (!withTempo && mode != 0) x = static_cast<float>(onsets_->GetPosition(NearestOnset(anchor)));
        } else {
            // A negative anchor ends on the first onset, and one at or past the last onset ends on
            // the last.
            const int32_t j = NearestOnset(anchor);
            x = j >= 0 ? static_cast<float>(onsets_->GetPosition(j)) : 0.0f;
        }
    }

    if (withTempo) {
        lockGain_ = std::max(lockGain, 0.01f);
    } else {
        double sum = 0.0;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t iv = onsets_->GetInterval(i);
            if (iv > 0) sum += iv;
        }
        const float m = static_cast<float>(sum / std::max(n, 1));
        const int32_t im = static_cast<int32_t>(m);
        double sq = 0.0;
        for (int32_t i = 0; i < n; ++i) {
            const double d = static_cast<double>(onsets_->GetInterval(i)) - im;
            sq += d * d;
        }
        float sigma = static_cast<float>(std::sqrt(sq) / std::max(n, 1));
        float P1 = r1_ >= 0 ? agents_[r1_].period : 1.0f;
        if (P1 > 1.0f) sigma /= P1;
        else P1 = 1.0f;
        // Mean onset spacing in ratio-1 periods; a value near a whole number means the onsets
        // agree with the grid.
        float r = m / P1;
        float xr, G;
        if (mode == 0) {
            // In mode 0 denser onsets are folded gently above 1: r = 0.5 becomes 1.125. The gain
            // therefore runs from 5 at xr = 1 to 50 at xr = 2.
            if (r < 1.0f) r = 1.0f + (1.0f - r) / 4.0f;
            xr = std::min(r, 2.0f);
            G = 0.5f * std::pow(10.0f, xr);
        } else if (sigma >= 0.015f && std::fabs(r / std::floor(r + 0.5f) - 1.0f) >= 0.1f) {
            G = 5.0f;
            xr = r;
        } else {
            xr = std::min(r, 2.0f);
            G = 2.0f * std::pow(10.0f, xr);
        }
        lockGain_ = G < 1.0f ? 1.0f : G;
        // Confidence falls with the distance from a whole ratio: xr = 1.25 gives 0.75. The cap of
        // 0.95 keeps 1 - confidence in StepUpdate away from zero at the start.
        const float conf = std::min(0.95f, 1.0f - std::fabs(xr - std::floor(xr + 0.5f)));
        for (auto& ag : agents_) ag.confidence = conf;
    }

    for (auto& ag : agents_) {
        ag.position = x;
        ag.next = x + ag.period;
        ag.score = 0.0f;
        ag.onsetIndex = 0;
    }
    currentOnset_ = 0;
    // A later InduceTempo therefore sets its agents up afresh from the onsets instead of
    // continuing this grid.
    initialised_ = 0;
}

int32_t CBeatTrack::SetGrid(const stBeatGrid* grid, int32_t anchor, int32_t mode, float initialBpm, float lock) {
    if (!grid) return kErrInvalidArgument;
    Seed(grid, anchor, mode, initialBpm, lock, false, 0.0f);
    return kOk;
}

int32_t CBeatTrack::SetGridWithTempo(const stBeatGrid* grid, int32_t anchor, float initialBpm, float lockGain,
                                     float lock) {
    if (!grid) return kErrInvalidArgument;
    Seed(grid, anchor, 0, initialBpm, lock, true, lockGain);
    return kOk;
}

// ------------------------------------------------------------ passes

int32_t CBeatTrack::TrackBeats() {
    const int32_t n = onsets_->GetCount();
    if (!GridUsable() || n <= 0) return kOk;
    currentOnset_ = n - 1;
    // Turns the agents round. With the anchor at 1000 and a ratio-1 period of 25, position becomes
    // 975 and next goes from 1025 to 950, so the first mark stored is one tatum before the anchor.
    const float back = std::floor(agents_[r1_].period);
    for (auto& ag : agents_) {
        ag.onsetIndex = n - 1;
        ag.position -= back;
        ag.next -= std::floor(3.0f * ag.period);
    }
    stepError_ = stepAbsError_ = 0.0f;
    stepOnset_ = currentOnset_;
    bool endedBelowZero = true;
    while (FloorFrame(agents_[r1_].position) >= 0) {
        const stBeatGrid& r1 = agents_[r1_];
        // Inserting at the front keeps the marks in ascending order while the pass runs towards
        // frame 0.
        beats_->Insert(0, FloorFrame(r1.position), OnsetWeightAtCurrent(), r1.tempo, BeatSalience());
        const float before = agents_[r1_].position;
        Evaluate(true);
        if (currentOnset_ == -1) {
            endedBelowZero = false;
            break;
        }
        StepUpdate(Pass::kBackward);
        if (!(agents_[r1_].position < before)) {
            endedBelowZero = false;
            break;
        }
    }
    // Having run past frame 0, the agents are turned forward again from the earliest beat, ready
    // for FinishTracking. If the pass stopped for another reason they stay where they are.
    if (endedBelowZero) {
        float x;
        if (beats_->GetCount() > 0) {
            x = static_cast<float>(beats_->GetPosition(0));
        } else {
            x = agents_[r1_].position;
            while (x < 0.0f) x += agents_[r1_].period;
        }
        for (auto& ag : agents_) {
            ag.position = x;
            ag.next = x + ag.period;
        }
    }
    return kOk;
}

int32_t CBeatTrack::FinishTracking() {
    if (!GridUsable()) return kOk;
    const float last = static_cast<float>(onsets_->GetLastPosition());
    stepError_ = stepAbsError_ = 0.0f;
    stepOnset_ = currentOnset_;
    while (last > agents_[lead_].next) {
        const stBeatGrid& r1 = agents_[r1_];
        beats_->AppendEntry(FloorFrame(r1.position), OnsetWeightAtCurrent(), r1.tempo, BeatSalience());
        const float before = agents_[r1_].position;
        Evaluate(false);
        StepUpdate(Pass::kForward);
        if (!(agents_[r1_].position > before)) break;
    }
    const stBeatGrid& r1 = agents_[r1_];
    const float strength =
        currentOnset_ >= 0 && currentOnset_ < onsets_->GetCount() ? onsets_->GetValue(currentOnset_) : 0.0f;
    // The loop stores each position before leaving it, so the last one reached is added here; it
    // is stored even if the loop never ran.
    beats_->AppendEntry(FloorFrame(r1.position), strength, r1.tempo, BeatSalience());
    return kOk;
}

int32_t CBeatTrack::GetBestPhase(int32_t period) {
    if (period <= 0) return 0;
    const int32_t n = beats_->GetCount();
    int32_t bestPhase = 0;
    float best = 0.0f;
    for (int32_t phi = 0; phi < period; ++phi) {
        float sum = 0.0f;
        // Adds strength times salience over every period-th mark: with ten marks and period 4,
        // phase 1 sums marks 1, 5 and 9. The strict comparison below keeps the lowest phase on a
        // tie, and phase 0 if no sum is positive.
        for (int32_t i = phi; i < n; i += period) sum += beats_->Entry(i).strength * beats_->Entry(i).value3;
        if (sum > best) {
            best = sum;
            bestPhase = phi;
        }
    }
    return bestPhase;
}
