#include "engines/beat/BarChoice.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "engines/beat/BeatChoiceConstants.h"
#include "engines/beat/OnsetEvidence.h"

using K = orvo::BeatChoiceConstants;
using orvo::BarRule;
using orvo::StrengthNear;
using orvo::ValueNear;

namespace {

// Index of the feature nearest x within tolerance frames, -1 when none.
int32_t NearestFeature(const std::vector<OnsetFeature>& features, double x, double tolerance) {
    const auto after = std::lower_bound(features.begin(), features.end(), x,
                                        [](const OnsetFeature& f, double v) { return f.position < v; });
    int32_t best = -1;
    double distance = tolerance;
    for (auto it : {after - (after == features.begin() ? 0 : 1), after}) {
        if (it == features.end()) continue;
        const double d = std::abs(it->position - x);
        if (d <= distance) distance = d, best = static_cast<int32_t>(it - features.begin());
    }
    return best;
}

// Energy of the 12 major and 12 minor triads' best fit to pitch-class
// energies; `root` receives its root, -1 when no triad has any.
double BestTriad(const double (&pitch)[12], int32_t& root) {
    root = -1;
    double fit = 0.0;
    for (int32_t r = 0; r < 12; ++r) {
        for (int32_t third : {3, 4}) {
            const double f = pitch[r] + pitch[(r + third) % 12] + pitch[(r + 7) % 12];
            if (f > fit) fit = f, root = r;
        }
    }
    return fit;
}

// Evidence, bass on the root: share of the half bars starting at the tatums
// of `phase` (mod 8) whose bass note is the root of the triad their four
// tatums' pitch classes fit best. 0 when no half bar has a bass note.
double BassOnRoot(const CBeatMarks& tatums, const std::vector<OnsetFeature>& features, double tolerance,
                  int32_t phase) {
    const int32_t n = tatums.GetCount();
    int32_t matches = 0, halves = 0;
    for (int32_t t = ((phase % 8) + 8) % 8; t + 4 <= n; t += 8) {
        const int32_t start = NearestFeature(features, tatums.Entry(t).position, tolerance);
        if (start < 0 || features[static_cast<size_t>(start)].bassPitch < 0) continue;
        double pitch[12] = {};
        for (int32_t i = t; i < t + 4; ++i) {
            const int32_t j = NearestFeature(features, tatums.Entry(i).position, tolerance);
            if (j < 0) continue;
            for (int32_t c = 0; c < 12; ++c) pitch[c] += features[static_cast<size_t>(j)].pitch[c];
        }
        int32_t root = -1;
        BestTriad(pitch, root);
        if (root < 0) continue;
        ++halves;
        if (features[static_cast<size_t>(start)].bassPitch == root) ++matches;
    }
    return halves > 0 ? static_cast<double>(matches) / halves : 0.0;
}

// Evidence, chord purity: mean over the bars of 8 tatums starting at the
// tatums of `phase` (mod 8) of the best major or minor triad's share of the
// bar's pitch-class energy; near its top where the bars hold one chord each.
// 0 without pitch energy.
double BarChordPurity(const CBeatMarks& tatums, const std::vector<OnsetFeature>& features, double tolerance,
                      int32_t phase) {
    const int32_t n = tatums.GetCount();
    double sum = 0.0;
    int32_t bars = 0;
    for (int32_t t = ((phase % 8) + 8) % 8; t + 8 <= n; t += 8) {
        double pitch[12] = {};
        double total = 0.0;
        for (int32_t i = t; i < t + 8; ++i) {
            const int32_t j = NearestFeature(features, tatums.Entry(i).position, tolerance);
            if (j < 0) continue;
            for (int32_t c = 0; c < 12; ++c) {
                pitch[c] += features[static_cast<size_t>(j)].pitch[c];
                total += features[static_cast<size_t>(j)].pitch[c];
            }
        }
        if (!(total > 0.0)) continue;
        int32_t root = -1;
        sum += BestTriad(pitch, root) / total;
        ++bars;
    }
    return bars > 0 ? sum / bars : 0.0;
}

// Per tatum inside the analysed windows (index: the tatum's), the evidence
// and the salience that scores it as a downbeat.
struct TatumEvidence {
    std::vector<int32_t> index;
    std::vector<double> harmonic, bass, strength, salience;
    double meanHarmonic = 0.0, meanSalience = 0.0;
};

double MeanOf(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

TatumEvidence EvidenceAtTatums(const CBeatMarks& tatums, const std::vector<OnsetFeature>& features,
                               const COnsetMarks& onsets, double tolerance) {
    TatumEvidence e;
    const int32_t n = tatums.GetCount(), m = static_cast<int32_t>(features.size());
    const double firstFeature = features.front().position - tolerance, lastFeature = features.back().position + tolerance;
    auto featurePosition = [&](int32_t j) { return static_cast<double>(features[static_cast<size_t>(j)].position); };
    for (int32_t i = 0; i < n; ++i) {
        const double x = tatums.Entry(i).position;
        if (x < firstFeature || x > lastFeature) continue;
        e.index.push_back(i);
        e.harmonic.push_back(ValueNear(m, featurePosition, [&](int32_t j) { return features[static_cast<size_t>(j)].harmonic; }, x, tolerance));
        e.bass.push_back(ValueNear(m, featurePosition, [&](int32_t j) { return features[static_cast<size_t>(j)].bass; }, x, tolerance));
        e.strength.push_back(StrengthNear(onsets, x, tolerance));
    }
    if (e.index.size() < static_cast<size_t>(K::kFewestTatums)) return e;
    // The salience: each measure over its mean (a small floor keeps silence
    // finite), weighed.
    const double mh = MeanOf(e.harmonic) + 1e-9, mb = MeanOf(e.bass) + 1e-9, ms = MeanOf(e.strength) + 1e-9;
    e.meanHarmonic = mh;
    e.salience.resize(e.index.size());
    for (size_t i = 0; i < e.index.size(); ++i)
        e.salience[i] = K::kHarmonicWeight * e.harmonic[i] / mh + K::kBassWeight * e.bass[i] / mb +
                        K::kOnsetWeight * e.strength[i] / ms;
    e.meanSalience = MeanOf(e.salience);
    return e;
}

// Mean of per-tatum values over the tatums of one phase of a bar of
// `length`; `count` receives how many there are.
double MeanAtPhase(const TatumEvidence& e, const std::vector<double>& v, int32_t length, int32_t phase, int32_t& count) {
    double sum = 0.0;
    count = 0;
    for (size_t i = 0; i < e.index.size(); ++i) {
        if (((e.index[i] - phase) % length + length) % length != 0) continue;
        sum += v[i];
        ++count;
    }
    return count > 0 ? sum / count : 0.0;
}

// A candidate bar: the phase of a bar of `length` tatums whose tatums'
// salience stands out most from the mean, and by how much.
struct BarCandidate {
    bool found = false;
    double score = 0.0;
    int32_t phase = 0;
};

BarCandidate BestPhase(const TatumEvidence& e, int32_t length) {
    BarCandidate best;
    for (int32_t phase = 0; phase < length; ++phase) {
        int32_t count = 0;
        const double score = MeanAtPhase(e, e.salience, length, phase, count) - e.meanSalience;
        if (count < K::kFewestAtPhase) continue;
        if (!best.found || score > best.score) best = {true, score, phase};
    }
    return best;
}

// 12/8 rule: the mean chord change at the bar line of eight tatums is
// plainly above that half a bar on (chords change at the bar, seldom half way).
bool ChordsChangeByEight(const TatumEvidence& e, const BarCandidate& eight) {
    if (!eight.found) return false;
    int32_t count = 0;
    const double atBar = MeanAtPhase(e, e.harmonic, 8, eight.phase, count) / e.meanHarmonic;
    const double halfWay = MeanAtPhase(e, e.harmonic, 8, eight.phase + 4, count) / e.meanHarmonic;
    return atBar >= K::kBarOfFourHarmonicRatio * halfWay;
}

// 12/8 rule: eight tatums stand out plainly more than four.
bool EightPlainerThanFour(const BarCandidate& eight, const BarCandidate& four) {
    return eight.score > four.score + K::kBarOfFourMargin;
}

// Downbeat rule: the bass names the chord's root on the bar line more often
// than half way (where it passes or takes the fifth).
bool BassRootLeads(double across, double here) { return across > here + K::kBassRootLead; }

// Downbeat rule, the bass not telling (the root as often half a bar on): with
// one chord a bar, the bars that start at the bar line hold one chord and
// those half a bar off two.
bool BassDoesNotTell(double across, double here) { return across >= here; }
bool OneChordLeads(double acrossPurity, double herePurity) { return acrossPurity > herePurity + K::kChordPurityLead; }

}  // namespace

namespace orvo {
const char* nameOf(BarRule rule) {
    switch (rule) {
    case BarRule::kNone: return "none";
    case BarRule::kDottedBarOfTwo: return "dotted beats, two a bar";
    case BarRule::kDottedEightStandOut: return "dotted beats, four a bar: eight tatums stand out";
    case BarRule::kDottedChordsByEight: return "dotted beats, four a bar: chords change by the bar";
    case BarRule::kEightStandOut: return "eight tatums stand out";
    case BarRule::kSixStandOut: return "six tatums stand out";
    case BarRule::kBassOnRootHalfBarOn: return "half a bar on: bass on the root";
    case BarRule::kOneChordHalfBarOn: return "half a bar on: one chord a bar";
    }
    return "?";
}
}  // namespace orvo

bool BeatsDivideInThree(const CBeatMarks& tatums, int32_t i0, const COnsetMarks& onsets, double fs) {
    double third = 0.0, twoThirds = 0.0, half = 0.0;
    int32_t count = 0;
    const int32_t n = tatums.GetCount();
    for (int32_t i = std::max(0, i0) % 2; i + 2 < n; i += 2) {
        const double p = tatums.Entry(i).position, beat = tatums.Entry(i + 2).position - p;
        if (!(beat > 0.0)) continue;
        const double tolerance = std::min(K::kOnsetWindowSeconds * fs, beat / K::kThreeInBeatWindowParts);
        third += StrengthNear(onsets, p + beat / 3.0, tolerance);
        twoThirds += StrengthNear(onsets, p + 2.0 * beat / 3.0, tolerance);
        half += StrengthNear(onsets, p + beat / 2.0, tolerance);
        ++count;
    }
    return count > 0 && (std::min(third, twoThirds) - half) / count > K::kThreeInBeatLead;
}

BarOfTatums ChooseBarOfTatums(const CBeatMarks& tatums, const std::vector<OnsetFeature>& features,
                              const COnsetMarks& onsets, double fs) {
    const BarOfTatums none;
    const int32_t n = tatums.GetCount();
    if (n < K::kFewestTatums || features.size() < 2 || !(fs > 0.0)) return none;
    std::vector<double> steps;
    steps.reserve(static_cast<size_t>(n - 1));
    for (int32_t i = 1; i < n; ++i) steps.push_back(tatums.Entry(i).position - tatums.Entry(i - 1).position);
    std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
    const double tolerance = std::min(K::kTatumWindowSeconds * fs, K::kTatumWindow * steps[steps.size() / 2]);

    // 1./2. evidence and salience per tatum; 3. the candidate bars.
    const TatumEvidence e = EvidenceAtTatums(tatums, features, onsets, tolerance);
    if (e.salience.empty()) return none;
    const BarCandidate four = BestPhase(e, 4), six = BestPhase(e, 6), eight = BestPhase(e, 8);

    // 4. the choice.
    BarCandidate chosen;
    BarOfTatums bar;
    if (BeatsDivideInThree(tatums, eight.found ? eight.phase : 0, onsets, fs)) {
        // Dotted beats: a bar of two (6/8) unless four (12/8) are plainer.
        const bool plainer = eight.found && four.found && EightPlainerThanFour(eight, four);
        const bool chords = eight.found && four.found && ChordsChangeByEight(e, eight);
        if (plainer || chords)
            chosen = eight, bar = {8, 0, plainer ? BarRule::kDottedEightStandOut : BarRule::kDottedChordsByEight};
        else chosen = four, bar = {4, 0, BarRule::kDottedBarOfTwo};
    } else if (eight.found && (!six.found || eight.score >= six.score)) {
        chosen = eight, bar = {8, 0, BarRule::kEightStandOut};
        const double here = BassOnRoot(tatums, features, tolerance, chosen.phase);
        const double across = BassOnRoot(tatums, features, tolerance, chosen.phase + 4);
        if (BassRootLeads(across, here)) {
            chosen.phase = (chosen.phase + 4) % 8, bar.rule = BarRule::kBassOnRootHalfBarOn;
        } else if (BassDoesNotTell(across, here) &&
                   OneChordLeads(BarChordPurity(tatums, features, tolerance, chosen.phase + 4),
                                 BarChordPurity(tatums, features, tolerance, chosen.phase))) {
            chosen.phase = (chosen.phase + 4) % 8, bar.rule = BarRule::kOneChordHalfBarOn;
        }
    } else {
        chosen = six, bar = {6, 0, BarRule::kSixStandOut};
    }
    if (!chosen.found) return none;
    bar.firstDownbeat = chosen.phase;
    return bar;
}
