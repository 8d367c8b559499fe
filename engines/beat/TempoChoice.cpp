#include "engines/beat/TempoChoice.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engines/beat/BeatChoiceConstants.h"
#include "engines/beat/OnsetEvidence.h"

namespace orvo {
namespace {

using K = BeatChoiceConstants;

// Frames within which an onset counts at a grid point of a beat of `beat` frames.
double OnsetWindow(double fs, double beat) {
    return std::min(K::kOnsetWindowSeconds * fs, K::kOnsetWindowBeats * beat);
}

// ---- evidence

// Onset contrast: how plainly `bpm` is the beat of the onsets. The weaker of
// the two alternating beats' mean onset strength less that of the off-beats
// half way between, for the better of the two half-beat phases from `phase`.
double PulseContrast(const COnsetMarks& onsets, double fs, double bpm, double phase) {
    const int32_t n = onsets.GetCount();
    if (n < 2 || !(bpm > 0.0)) return 0.0;
    const double half = 30.0 * fs / bpm;
    const double first = onsets.GetPosition(0), last = onsets.GetPosition(n - 1);
    const double tolerance = OnsetWindow(fs, 2.0 * half);
    double best = -1e30;
    for (int shift = 0; shift < 2; ++shift) {
        const double start = phase + shift * half;
        const double k0 = std::ceil((first - start) / half);
        double sum[4] = {0, 0, 0, 0};
        int32_t count[4] = {0, 0, 0, 0};
        for (double k = k0;; k += 1.0) {
            const double x = start + k * half;
            if (x > last) break;
            const int slot = static_cast<int>(static_cast<int64_t>(std::fabs(k)) % 4);
            sum[slot] += StrengthNear(onsets, x, tolerance);
            ++count[slot];
        }
        auto mean = [&](int a, int b) { return (count[a] + count[b]) > 0 ? (sum[a] + sum[b]) / (count[a] + count[b]) : 0.0; };
        const double even = count[0] ? sum[0] / count[0] : 0.0, odd = count[2] ? sum[2] / count[2] : 0.0;
        best = std::max(best, std::min(even, odd) - mean(1, 3));
    }
    return best;
}

// Subdivision fit: how well the subdivision of a beat of `bpm` explains the
// onsets (the grid coherence of its halves or of its thirds, the better).
double SubdivisionFit(const COnsetMarks& onsets, double fs, double bpm) {
    const double beat = 60.0 * fs / bpm;
    return std::max(PhaseCoherence(onsets, fs, beat / 2.0), PhaseCoherence(onsets, fs, beat / 3.0));
}

// The prior: contrast a candidate pays for lying outside the moderate tempi,
// kPriorWeight times the square of its octaves beyond them. A dotted beat
// slower than kLowestPlainBpm pays nothing: it has passed IsDottedBeat.
double TempoPrior(double bpm) {
    if (bpm < K::kLowestPlainBpm) return 0.0;
    const double octaves = std::log2(bpm / K::kModerateBpm);
    const double beyond = std::max({0.0, -octaves - K::kFreeOctavesBelow, octaves - K::kFreeOctavesAbove});
    return K::kPriorWeight * beyond * beyond;
}

// ---- rules

// A candidate slower than kLowestPlainBpm competes only as a dotted beat:
// nothing half way between its beats, its thirds sounding but plainly below
// the stronger beat (the eighths of a slow 6/8 under its dotted quarters; a
// faster pulse counted in threes sounds as loud at the thirds).
bool IsDottedBeat(const BeatLevels& l) {
    return l.valid && l.half < K::kEmptyStrength && l.third > K::kEmptyStrength &&
           l.third < K::kDottedThirdsBelowBeat * std::max(l.a, l.b);
}

// Alternate beats differ plainly (the weaker under kUnevenBeats of the stronger).
bool UnevenBeats(const BeatLevels& l) {
    return l.valid && std::min(l.a, l.b) < K::kUnevenBeats * std::max(l.a, l.b);
}

// Halving rule 1: nothing sounds between the beats (half way, thirds) and
// the alternate beats are uneven: the eighths of a ballad.
bool IsUnevenPulse(const BeatLevels& l) {
    return UnevenBeats(l) && std::max(l.half, l.third) < K::kEmptyStrength;
}

// Halving rule 2: the slower beat's grid (its beats and two thirds) explains
// the onsets plainly better than the winner's halves and thirds: ballad
// eighths whose sixteenths are played loosely.
bool SlowerGridFitsBetter(double slowerFit, double fit) { return slowerFit > fit + K::kSlowerFitLead; }

// Halving rule 3: a pulse of three notes (thirds nearly as loud as the weaker
// beat, nothing half way, uneven beats) ...
bool IsThreeNotePulse(const BeatLevels& l) {
    return UnevenBeats(l) && l.half < K::kEmptyStrength && l.third >= K::kThirdsLikeBeat * std::min(l.a, l.b);
}
// ... whose slower beat's sixths explain the onsets as well as the pulse's own
// grid: the dotted quarter of a 6/8 played in sixteenths.
bool SixthsFitAsWell(double sixthsFit, double fit) { return sixthsFit >= fit - K::kSameFit; }

// ---- candidates

struct Candidate {
    double bpm;
    bool octave;  // an octave of the bar tempo (else a 2/3 or 3/2 relative)
    double fit;   // SubdivisionFit
};

// The bar tempo's octaves, then its 2/3 and 3/2 relatives, within
// kSlowestBpm .. kHighestBpm; with the bar lag known only those that divide
// it evenly (a cross rhythm's three-three-two beat does not compete).
std::vector<Candidate> Candidates(const COnsetMarks& onsets, double fs, double bpm, double barFrames) {
    const bool barKnown = barFrames > 0.0 && fs > 0.0;
    std::vector<Candidate> candidates;
    for (double factor : {1.0, 2.0 / 3.0, 1.5}) {
        double t = bpm * factor;
        while (t >= K::kSlowestBpm) t *= 0.5;
        for (t *= 2.0; t <= K::kHighestBpm; t *= 2.0) {
            if (t < K::kSlowestBpm || (barKnown && !BeatsFitBar(barFrames, fs, t))) continue;
            candidates.push_back({t, factor == 1.0, SubdivisionFit(onsets, fs, t)});
        }
    }
    return candidates;
}

}  // namespace

const char* nameOf(TempoRule rule) {
    switch (rule) {
    case TempoRule::kBarTempo: return "bar tempo";
    case TempoRule::kPlainerOctave: return "plainer octave";
    case TempoRule::kPlainerMeter: return "plainer 2/3 or 3/2 relative";
    case TempoRule::kHalvedUnevenPulse: return "halved: uneven beats, nothing between";
    case TempoRule::kHalvedSlowerGrid: return "halved: slower grid fits better";
    case TempoRule::kHalvedThreeNotePulse: return "halved: pulse of three notes";
    }
    return "?";
}

BeatLevels LevelsOfBeats(const COnsetMarks& onsets, double fs, double bpm, double phase) {
    BeatLevels best;
    const int32_t n = onsets.GetCount();
    if (n < 2 || !(bpm > 0.0)) return best;
    const double beat = 60.0 * fs / bpm;
    const double first = onsets.GetPosition(0), last = onsets.GetPosition(n - 1);
    const double tolerance = OnsetWindow(fs, beat);
    double bestContrast = 0.0;
    for (int shift = 0; shift < 2; ++shift) {
        const double start = phase + shift * 0.5 * beat;
        double sum[2] = {0.0, 0.0}, half = 0.0, third = 0.0;
        int32_t count[2] = {0, 0}, beats = 0;
        for (double k = std::ceil((first - start) / beat);; k += 1.0) {
            const double x = start + k * beat;
            if (x + beat > last) break;
            const int slot = static_cast<int>(static_cast<int64_t>(std::fabs(k)) % 2);
            sum[slot] += StrengthNear(onsets, x, tolerance);
            ++count[slot];
            half += StrengthNear(onsets, x + 0.5 * beat, tolerance);
            third += std::max(StrengthNear(onsets, x + beat / 3.0, tolerance),
                              StrengthNear(onsets, x + 2.0 * beat / 3.0, tolerance));
            ++beats;
        }
        if (beats == 0 || count[0] == 0 || count[1] == 0) continue;
        BeatLevels l{true, sum[0] / count[0], sum[1] / count[1], half / beats, third / beats};
        const double contrast = std::min(l.a, l.b) - l.half;
        if (!best.valid || contrast > bestContrast) {
            best = l;
            bestContrast = contrast;
        }
    }
    return best;
}

double PhaseCoherence(const COnsetMarks& onsets, double fs, double period) {
    const int32_t n = onsets.GetCount();
    if (n < 1 || !(period > 0.0) || !(fs > 0.0)) return 0.0;
    constexpr double kTwoPi = 6.283185307179586;
    const double stretch = K::kCoherenceStretchSeconds * fs, step = kTwoPi / period;
    double re = 0.0, im = 0.0, coherent = 0.0, total = 0.0;
    int64_t current = -1;
    for (int32_t j = 0; j < n; ++j) {
        const double x = onsets.GetPosition(j), v = onsets.GetValue(j);
        const int64_t k = static_cast<int64_t>(x / stretch);
        if (k != current) {
            coherent += std::hypot(re, im);
            re = im = 0.0;
            current = k;
        }
        const double angle = std::fmod(x, period) * step;
        re += v * std::cos(angle);
        im += v * std::sin(angle);
        total += v;
    }
    coherent += std::hypot(re, im);
    return total > 0.0 ? coherent / total : 0.0;
}

TempoChoice ChooseBeatTempo(const COnsetMarks& onsets, double fs, float bpm, double phase, double barFrames) {
    const bool barKnown = barFrames > 0.0 && fs > 0.0;
    // 1. candidates, each with its grid's fit; the best fit sets the bar for all.
    const std::vector<Candidate> candidates = Candidates(onsets, fs, bpm, barFrames);
    double bestFit = 0.0;
    for (const Candidate& c : candidates) bestFit = std::max(bestFit, c.fit);
    // A grid that explains the onsets far worse than the best counts its beats
    // across the bar's: such a candidate does not compete, and the bar tempo
    // itself yields to any that does.
    auto competes = [&](double fit) { return fit >= K::kFitShare * bestFit; };
    // 2./3. the score: onset contrast less the prior.
    auto score = [&](double t) { return PulseContrast(onsets, fs, t, phase) - TempoPrior(t); };

    // 4. the choice: the plainest candidate, past the bar tempo by a margin.
    TempoChoice chosen{bpm, TempoRule::kBarTempo};
    double best = competes(SubdivisionFit(onsets, fs, bpm)) ? score(bpm) : -1e30;
    for (const Candidate& c : candidates) {
        if (!competes(c.fit)) continue;
        if (c.bpm < K::kLowestPlainBpm && !IsDottedBeat(LevelsOfBeats(onsets, fs, c.bpm, phase))) continue;
        const double s = score(c.bpm);
        if (s > best + (c.octave ? K::kOctaveMargin : K::kMeterMargin)) {
            best = s;
            chosen = {static_cast<float>(c.bpm), c.octave ? TempoRule::kPlainerOctave : TempoRule::kPlainerMeter};
        }
    }

    // The winner halved when it is the subdivision of a slower beat.
    const double slower = 0.5 * chosen.bpm;
    if (slower < K::kLowestPlainBpm || (barKnown && !BeatsFitBar(barFrames, fs, slower))) return chosen;
    const BeatLevels l = LevelsOfBeats(onsets, fs, chosen.bpm, phase);
    const double fit = SubdivisionFit(onsets, fs, chosen.bpm);
    if (IsUnevenPulse(l))
        chosen = {static_cast<float>(slower), TempoRule::kHalvedUnevenPulse};
    else if (SlowerGridFitsBetter(SubdivisionFit(onsets, fs, slower), fit))
        chosen = {static_cast<float>(slower), TempoRule::kHalvedSlowerGrid};
    else if (IsThreeNotePulse(l) && SixthsFitAsWell(PhaseCoherence(onsets, fs, 60.0 * fs / slower / 6.0), fit))
        chosen = {static_cast<float>(slower), TempoRule::kHalvedThreeNotePulse};
    return chosen;
}

}  // namespace orvo

float BeatTempoOfOnsets(const COnsetMarks& onsets, double fs, float bpm, double phase, double barFrames) {
    return orvo::ChooseBeatTempo(onsets, fs, bpm, phase, barFrames).bpm;
}

bool BeatsFitBar(double barFrames, double fs, double bpm) {
    using K = orvo::BeatChoiceConstants;
    const double n = barFrames * bpm / (60.0 * fs);
    for (int32_t k : K::kBarBeatCounts)
        if (std::fabs(n - k) <= K::kBarFitBeats * std::max(1.0, k / K::kBarFitScaleCount)) return true;
    return false;
}
