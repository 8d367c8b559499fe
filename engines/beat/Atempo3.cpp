#include <algorithm>
#include <numeric>
#include <cstring>
#include <cmath>
#include <new>
#include <vector>

#include "engines/beat/AtempoEngines.h"
#include "engines/beat/BeatTrack.h"
#include "engines/beat/Downbeat.h"
#include "engines/beat/OnsetTracking.h"
#include "engines/foundation/EngineCodes.h"
#include "engines/foundation/OstFft.h"
#include "engines/foundation/OstVector.h"

using namespace ostrel;

namespace {
constexpr int32_t kAtempo3ListCapacity = 8192;
constexpr int32_t kDownbeatChunk = 1024;
// Weights of a tatum's chord change, bass level and onset strength in its
// salience as a downbeat, and how much plainer a bar of eight tatums must be
// than one of four for dotted beats to count four to the bar.
constexpr double kBarHarmonicWeight = 0.5, kBarBassWeight = 1.0, kBarOnsetWeight = 0.5;
constexpr double kBarOfFourMargin = 0.5;
// Dotted beats count four to the bar also when the chords change plainly
// less half way through a bar of eight tatums than at its start: the mean
// chord change at the bar line at least this many times that half way.
constexpr double kBarOfFourHarmonicRatio = 1.7;
// How much more often the bass must sound the root half a bar on than at the
// chosen bar line for the downbeat to move there.
constexpr double kBassRootMargin = 0.45;
// Lead of the bars' one-chord share half a bar on that moves the downbeat
// there when the bass does not tell (ChooseBarOfTatums).
constexpr double kBarChordPurityMargin = 0.03;

// Positions ascending and every value finite: what a stored pre-analysis must
// satisfy before it is copied in.
bool OnsetsUsable(const stBeatInfoEntry* onsets, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (!std::isfinite(onsets[i].strength) || !std::isfinite(onsets[i].value2) ||
            !std::isfinite(onsets[i].value3))
            return false;
        if (i > 0 && onsets[i].position < onsets[i - 1].position) return false;
    }
    return true;
}

// Largest value within `tolerance` of x in an ascending list (0 when none).
template <typename Position, typename Value>
float ValueNear(int32_t n, Position position, Value value, double x, double tolerance) {
    int32_t lo = 0, hi = n;
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (position(mid) < x - tolerance) lo = mid + 1;
        else hi = mid;
    }
    float best = 0.0f;
    for (int32_t j = lo; j < n && position(j) <= x + tolerance; ++j) best = std::max(best, value(j));
    return best;
}

// Strength of the strongest onset within `tolerance` frames of x (0 when none).
float StrengthNear(const COnsetMarks& onsets, double x, double tolerance) {
    return ValueNear(
        onsets.GetCount(), [&](int32_t j) { return static_cast<double>(onsets.GetPosition(j)); },
        [&](int32_t j) { return onsets.GetValue(j); }, x, tolerance);
}

// How plainly `bpm` is the beat of the onsets: the weaker of the two
// alternating beats' mean onset strength less that of the off-beats half way
// between, for the better of the two half-beat phases from `phase`.
double PulseContrast(const COnsetMarks& onsets, double fs, double bpm, double phase) {
    const int32_t n = onsets.GetCount();
    if (n < 2 || !(bpm > 0.0)) return 0.0;
    const double half = 30.0 * fs / bpm;
    const double first = onsets.GetPosition(0), last = onsets.GetPosition(n - 1);
    const double tolerance = std::min(0.03 * fs, 0.25 * half);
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

// Whether the beats (every second tatum from i0) divide in three: the onsets
// a third and two thirds into a beat are clearly stronger than those half way.
bool BeatsDivideInThree(const CBeatMarks& tatums, int32_t i0, const COnsetMarks& onsets, double fs) {
    double third = 0.0, twoThirds = 0.0, half = 0.0;
    int32_t count = 0;
    const int32_t n = tatums.GetCount();
    for (int32_t i = std::max(0, i0) % 2; i + 2 < n; i += 2) {
        const double p = tatums.Entry(i).position, beat = tatums.Entry(i + 2).position - p;
        if (!(beat > 0.0)) continue;
        const double tolerance = std::min(0.03 * fs, beat / 12.0);
        third += StrengthNear(onsets, p + beat / 3.0, tolerance);
        twoThirds += StrengthNear(onsets, p + 2.0 * beat / 3.0, tolerance);
        half += StrengthNear(onsets, p + beat / 2.0, tolerance);
        ++count;
    }
    return count > 0 && (std::min(third, twoThirds) - half) / count > 0.1;
}

} // namespace

int32_t ReduceTatumsPerBar(int32_t tatums) {
    int32_t b = tatums;
    if (b <= 0) return 0;
    // The bar analysis may find two bars: 12 tatums are two bars of 3/4
    // (dividing by 3 made them one bar of 2/4).
    if (b == 12) b = 6;
    while (b % 12 == 0) b /= 3;
    while (b > 10 && b % 2 == 0) b /= 2;
    return b;
}

bool BeatsFitBar(double barFrames, double fs, double bpm) {
    const double n = barFrames * bpm / (60.0 * fs);
    for (int k : {1, 2, 3, 4, 6, 8, 9, 12, 16})
        if (std::fabs(n - k) <= 0.12 * std::max(1.0, k / 6.0)) return true;
    return false;
}

namespace {

// Mean onset strength at the two alternating beats of `bpm` (a, b), half way
// between beats and a third or two thirds into them, for the better of the
// two half-beat phases from `phase` (the one whose weaker beat stands out
// most from the half beats).
struct BeatLevels {
    bool valid = false;
    double a = 0.0, b = 0.0, half = 0.0, third = 0.0;
};

BeatLevels LevelsOfBeats(const COnsetMarks& onsets, double fs, double bpm, double phase) {
    BeatLevels best;
    const int32_t n = onsets.GetCount();
    if (n < 2 || !(bpm > 0.0)) return best;
    const double beat = 60.0 * fs / bpm;
    const double first = onsets.GetPosition(0), last = onsets.GetPosition(n - 1);
    const double tolerance = std::min(0.03 * fs, 0.125 * beat);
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

// Whether beats with these levels are dotted: nothing half way between them,
// their thirds sounding but plainly below the stronger of the alternating
// beats (the eighths of a slow 6/8 under its dotted quarters; a faster pulse
// counted in threes sounds as loud at the thirds).
bool DottedBeat(const BeatLevels& l) {
    constexpr double kEmpty = 0.05, kBelowBeat = 0.6;
    return l.valid && l.half < kEmpty && l.third > kEmpty && l.third < kBelowBeat * std::max(l.a, l.b);
}

// How well a grid of `period` frames explains the onsets: per stretch of
// kStretchSeconds the length of the strength-weighted sum of the onsets'
// phase vectors on the grid, summed and divided by the whole strength (1:
// every onset on the grid; near 0: onsets spread over its phases). The
// stretches let the grid's phase follow a slightly wrong period.
double PhaseCoherence(const COnsetMarks& onsets, double fs, double period) {
    constexpr double kStretchSeconds = 6.0;
    const int32_t n = onsets.GetCount();
    if (n < 1 || !(period > 0.0) || !(fs > 0.0)) return 0.0;
    constexpr double kTwoPi = 6.283185307179586;
    const double stretch = kStretchSeconds * fs, step = kTwoPi / period;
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

// How well the subdivision of a beat of `bpm` explains the onsets: the grid
// of its halves or of its thirds, whichever fits better.
double SubdivisionFit(const COnsetMarks& onsets, double fs, double bpm) {
    const double beat = 60.0 * fs / bpm;
    return std::max(PhaseCoherence(onsets, fs, beat / 2.0), PhaseCoherence(onsets, fs, beat / 3.0));
}

}  // namespace

float BeatTempoOfOnsets(const COnsetMarks& onsets, double fs, float bpm, double phase, double barFrames) {
    constexpr double kLowest = 60.0, kHighest = 180.0, kMargin = 0.03;
    // Slower than kLowest only a dotted beat (slow 6/8): see DottedBeat.
    constexpr double kSlowest = 45.0;
    const bool barKnown = barFrames > 0.0 && fs > 0.0;
    // Outside the moderate tempi (90 to 145 BPM: kModerate less
    // kSlowerOctaves, more kFasterOctaves) a beat must stand out more
    // plainly: the contrast less kPriorWeight times the square of the octaves
    // beyond them. A dotted beat slower than kLowest has passed DottedBeat
    // instead.
    constexpr double kModerate = 110.0, kSlowerOctaves = 0.3, kFasterOctaves = 0.4, kPriorWeight = 0.8;
    auto plainness = [&](double t) {
        if (t < kLowest) return PulseContrast(onsets, fs, t, phase);
        const double octaves = std::log2(t / kModerate);
        const double beyond = std::max({0.0, -octaves - kSlowerOctaves, octaves - kFasterOctaves});
        return PulseContrast(onsets, fs, t, phase) - kPriorWeight * beyond * beyond;
    };
    // A relative at 2/3 or 3/2 of the bar tempo changes how the bar divides
    // and needs the larger margin.
    constexpr double kMeterMargin = 0.05;
    // The candidates: bpm's octaves, then its 2/3 and 3/2 relatives, within
    // kSlowest .. kHighest. A beat that does not divide the bar evenly is a
    // cross rhythm (three-three-two figures make two thirds of the beat stand
    // out): with the bar known it does not compete.
    struct Candidate {
        double bpm;
        bool octave;
        double fit;
    };
    std::vector<Candidate> candidates;
    double bestFit = 0.0;
    for (double factor : {1.0, 2.0 / 3.0, 1.5}) {
        double t = bpm * factor;
        while (t >= kSlowest) t *= 0.5;
        for (t *= 2.0; t <= kHighest; t *= 2.0) {
            if (t < kSlowest || (barKnown && !BeatsFitBar(barFrames, fs, t))) continue;
            candidates.push_back({t, factor == 1.0, SubdivisionFit(onsets, fs, t)});
            bestFit = std::max(bestFit, candidates.back().fit);
        }
    }
    // A beat whose halves or thirds explain the onsets much worse than
    // another candidate's counts its beats across the bar's real ones (three
    // beats in a bar of four, or two in a bar of three): it does not compete,
    // and the bar tempo itself yields to any candidate that does.
    constexpr double kFitShare = 0.6;
    auto fits = [&](double t) { return SubdivisionFit(onsets, fs, t) >= kFitShare * bestFit; };
    float chosen = bpm;
    double best = fits(bpm) ? plainness(bpm) : -1e30;
    for (const Candidate& c : candidates) {
        if (c.fit < kFitShare * bestFit) continue;
        if (c.bpm < kLowest && !DottedBeat(LevelsOfBeats(onsets, fs, c.bpm, phase))) continue;
        const double contrast = plainness(c.bpm);
        if (contrast > best + (c.octave ? kMargin : kMeterMargin)) {
            best = contrast;
            chosen = static_cast<float>(c.bpm);
        }
    }
    // A pulse with nothing between its beats whose alternate beats differ
    // plainly is the subdivision of a slower beat (the eighths of a ballad).
    // So is a pulse whose own halves and thirds explain the onsets plainly
    // worse than the slower beat's do (its beats and two thirds): the
    // eighths of a ballad whose sixteenths are played loosely. So is a
    // pulse of three notes (its thirds sounding nearly as loud as its weaker
    // beat, nothing half way) whose alternate beats differ plainly, when
    // the slower beat's sixths explain the onsets as well as the pulse's own
    // grid: the dotted quarter of a 6/8 played in sixteenths, whose eighth
    // grid alone puts the sixteenths between its lines.
    const double slower = 0.5 * chosen;
    if (slower >= kLowest && (!barKnown || BeatsFitBar(barFrames, fs, slower))) {
        const BeatLevels l = LevelsOfBeats(onsets, fs, chosen, phase);
        constexpr double kEmpty = 0.045, kUneven = 0.7, kFitLead = 0.12, kThirdsLikeBeat = 0.8, kSameFit = 0.02;
        const bool uneven = l.valid && std::min(l.a, l.b) < kUneven * std::max(l.a, l.b);
        const double fit = SubdivisionFit(onsets, fs, chosen);
        const bool threeInBeat = uneven && l.half < kEmpty && l.third >= kThirdsLikeBeat * std::min(l.a, l.b);
        if ((uneven && std::max(l.half, l.third) < kEmpty) || SubdivisionFit(onsets, fs, slower) > fit + kFitLead ||
            (threeInBeat && PhaseCoherence(onsets, fs, 60.0 * fs / slower / 6.0) >= fit - kSameFit))
            chosen = static_cast<float>(slower);
    }
    return chosen;
}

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

// Share of the half bars starting at the tatums of `phase` (mod 8) whose bass
// note is the root of the triad their four tatums' pitch classes fit best
// (the 12 major and 12 minor triads). 0 when no half bar has a bass note.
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

// Mean over the bars of 8 tatums starting at the tatums of `phase` (mod 8)
// of the best major or minor triad's share of the bar's pitch-class energy:
// near its top where the bars hold one chord each. 0 without pitch energy.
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
}  // namespace

BarOfTatums ChooseBarOfTatums(const CBeatMarks& tatums, const std::vector<OnsetFeature>& features,
                              const COnsetMarks& onsets, double fs) {
    BarOfTatums none;
    const int32_t n = tatums.GetCount(), m = static_cast<int32_t>(features.size());
    if (n < 16 || m < 2 || !(fs > 0.0)) return none;
    std::vector<double> steps;
    steps.reserve(static_cast<size_t>(n - 1));
    for (int32_t i = 1; i < n; ++i) steps.push_back(tatums.Entry(i).position - tatums.Entry(i - 1).position);
    std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
    const double tolerance = std::min(0.05 * fs, 0.25 * steps[steps.size() / 2]);
    const double firstFeature = features.front().position - tolerance, lastFeature = features.back().position + tolerance;

    // Per tatum inside the analysed windows: chord change, bass level and
    // onset strength, each relative to its mean over those tatums.
    std::vector<int32_t> index;
    std::vector<double> harmonic, bass, strength;
    auto featurePosition = [&](int32_t j) { return static_cast<double>(features[static_cast<size_t>(j)].position); };
    for (int32_t i = 0; i < n; ++i) {
        const double x = tatums.Entry(i).position;
        if (x < firstFeature || x > lastFeature) continue;
        index.push_back(i);
        harmonic.push_back(ValueNear(m, featurePosition, [&](int32_t j) { return features[static_cast<size_t>(j)].harmonic; }, x, tolerance));
        bass.push_back(ValueNear(m, featurePosition, [&](int32_t j) { return features[static_cast<size_t>(j)].bass; }, x, tolerance));
        strength.push_back(StrengthNear(onsets, x, tolerance));
    }
    const size_t k = index.size();
    if (k < 16) return none;
    auto meanOf = [&](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()); };
    const double mh = meanOf(harmonic) + 1e-9, mb = meanOf(bass) + 1e-9, ms = meanOf(strength) + 1e-9;
    std::vector<double> salience(k);
    for (size_t i = 0; i < k; ++i)
        salience[i] = kBarHarmonicWeight * harmonic[i] / mh + kBarBassWeight * bass[i] / mb + kBarOnsetWeight * strength[i] / ms;
    const double mean = meanOf(salience);

    // Mean of per-tatum values over the tatums of one phase of a bar of
    // `length`; `count` receives how many there are.
    auto meanAtPhase = [&](const std::vector<double>& v, int32_t length, int32_t phase, int32_t& count) {
        double sum = 0.0;
        count = 0;
        for (size_t i = 0; i < k; ++i) {
            if (((index[i] - phase) % length + length) % length != 0) continue;
            sum += v[i];
            ++count;
        }
        return count > 0 ? sum / count : 0.0;
    };

    // The best phase of each bar length (4, 6 or 8 tatums): how much its
    // tatums stand out.
    struct Best {
        bool found = false;
        double score = 0.0;
        int32_t phase = 0;
    } best[9];
    for (int32_t length : {4, 6, 8}) {
        for (int32_t phase = 0; phase < length; ++phase) {
            int32_t count = 0;
            const double score = meanAtPhase(salience, length, phase, count) - mean;
            if (count < 2) continue;
            if (!best[length].found || score > best[length].score) best[length] = {true, score, phase};
        }
    }
    // Mean chord change at the tatums of one phase of a bar of `length`.
    auto harmonicAt = [&](int32_t length, int32_t phase) {
        int32_t count = 0;
        return meanAtPhase(harmonic, length, phase, count) / mh;
    };
    const Best& four = best[4];
    const Best& six = best[6];
    const Best& eight = best[8];
    Best chosen;
    int32_t length = 0;
    if (BeatsDivideInThree(tatums, eight.found ? eight.phase : 0, onsets, fs)) {
        // Dotted beats: a bar of two (6/8) unless eight tatums repeat plainly
        // or the chords change at their start and seldom half way (12/8).
        const bool chordsByEight =
            eight.found && harmonicAt(8, eight.phase) >= kBarOfFourHarmonicRatio * harmonicAt(8, eight.phase + 4);
        if (eight.found && four.found && (eight.score > four.score + kBarOfFourMargin || chordsByEight))
            chosen = eight, length = 8;
        else chosen = four, length = 4;
    } else if (eight.found && (!six.found || eight.score >= six.score)) {
        chosen = eight, length = 8;
        // The bass names the chord's root on the bar line more often than
        // half way, where it passes or takes the fifth: the half bar on wins
        // when its bass matches the root plainly more often.
        const double here = BassOnRoot(tatums, features, tolerance, chosen.phase);
        const double across = BassOnRoot(tatums, features, tolerance, chosen.phase + 4);
        if (across > here + kBassRootMargin) {
            chosen.phase = (chosen.phase + 4) % 8;
        } else if (across >= here && BarChordPurity(tatums, features, tolerance, chosen.phase + 4) >
                                         BarChordPurity(tatums, features, tolerance, chosen.phase) + kBarChordPurityMargin) {
            // The bass does not place the bar line (the root on 1 and 3
            // alike): with one chord a bar, the bars that start there hold
            // one chord and those half a bar off two.
            chosen.phase = (chosen.phase + 4) % 8;
        }
    } else {
        chosen = six, length = 6;
    }
    if (!chosen.found) return none;
    return {length, chosen.phase};
}

namespace {

// Index of the entry nearest x in an ascending list; on equal distance the
// earlier entry (a walk from the start that stops unless the distance
// strictly shrinks). -1 for an empty list.
int32_t NearestEarlier(const CBeatMarks& list, double x) {
    const int32_t n = list.GetCount();
    if (n <= 0) return -1;
    int32_t lo = 0, hi = n;  // first index with position >= x
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (list.Entry(mid).position < x) lo = mid + 1;
        else hi = mid;
    }
    if (lo == n) return n - 1;
    if (lo == 0) return 0;
    const double before = x - list.Entry(lo - 1).position, after = list.Entry(lo).position - x;
    return before <= after ? lo - 1 : lo;
}
}  // namespace

int32_t CAtempo3::Create(CAtempo3** out, int32_t sampleRate, int32_t channels, float windowSeconds) {
    *out = nullptr;
    InitKit();
    CAtempo3* e = new (std::nothrow) CAtempo3();
    if (!e) return kErrCreateFailed;
    if (!e->Build(sampleRate, channels, windowSeconds)) {
        delete e;
        return kErrCreateFailed;
    }
    *out = e;
    return kOk;
}

bool CAtempo3::Build(int32_t fs, int32_t channels, float windowSeconds) {
    if (fs <= 11024 || channels < 1 || !(windowSeconds > 0.0f)) return false;
    fs_ = fs;
    channels_ = channels;
    window_ = windowSeconds;
    windowFrames_ = static_cast<float>(static_cast<float>(fs) * windowSeconds);
    // A window must hold at least a few downbeat chunks and fit the positions.
    if (windowFrames_ < 2.0 * kDownbeatChunk || windowFrames_ > 0.25 * INT32_MAX) return false;
    monoCapacity_ = static_cast<int32_t>(2.0 * windowFrames_ + 1.5);
    mono_ = AllocZeroedFloat(static_cast<size_t>(monoCapacity_));
    if (!mono_) return false;
    if (CDownbeat::Create(&downbeat_, fs, 1, 0) != kOk) return false;
    // The note spectrum: the first power of two of at least 0.28 s (16,384
    // at 44.1 kHz: 0.37 s, 2.7 Hz a bin), fine enough to name bass notes from
    // 35 Hz.
    int32_t noteLength = 1024;
    while (noteLength < 0.28 * fs) noteLength *= 2;
    noteFft_ = CFft::Create(static_cast<size_t>(noteLength), Window::kHann);
    noteFrame_ = AllocZeroedFloat(static_cast<size_t>(noteLength));
    if (!noteFft_ || !noteFrame_) return false;
    try {
        binPitch_.assign(static_cast<size_t>(noteLength / 2), -1);
    } catch (...) {
        return false;
    }
    for (int32_t k = 1; k < noteLength / 2; ++k) {
        const double hz = static_cast<double>(k) * fs / noteLength;
        if (hz < 35.0 || hz > 2000.0) continue;
        binPitch_[static_cast<size_t>(k)] = static_cast<int8_t>(((static_cast<int32_t>(std::lround(12.0 * std::log2(hz / 440.0))) + 9) % 12 + 12) % 12);
        if (hz <= 180.0) bassBins_ = k + 1;
        if (hz < 130.0) chromaFirstBin_ = k + 1;
    }
    if (beats0_.Init(kAtempo3ListCapacity) != kOk || beats1_.Init(kAtempo3ListCapacity) != kOk) return false;
    try {
        features_.reserve(kAtempo3ListCapacity);
    } catch (...) {
        return false;
    }
    if (COnsetTracking::CreateInstance(&detector_, fs, channels, 0, 1, nullptr, 0) != kOk) return false;
    onsets_ = detector_->OnsetList();
    try {
        chunk_.assign(static_cast<size_t>(channels), nullptr);
    } catch (...) {
        return false;
    }
    return true;
}

CAtempo3::~CAtempo3() {
    CBeatTrack::Destroy(&tracker_);
    COnsetTracking::DestroyInstance(&detector_);
    FreeFloat(mono_);
    FreeFloat(noteFrame_);
    CDownbeat::Destroy(&downbeat_);
}

int32_t CAtempo3::Reset() {
    bestBar_ = {0, 0.0f, 0, 0.0f, 0};
    beatsPerBarScratch_ = -1;
    bars_[0] = bars_[1] = BarOfTatums{};
    initialBpm_ = 0.0f;
    lockGain_ = 1.0f;
    gridTempo_ = 0.0f;
    fill_ = 0;
    windowStart_ = 0;
    windowsAnalysed_ = 0;
    ready_ = 0;
    onsets_->Clear();
    features_.clear();
    detector_->Reset();
    downbeat_->Reset();
    beats0_.Clear();
    beats1_.Clear();
    if (tracker_) tracker_->SetGrid(grid_, 1, 0, 0.0f, lock_);
    return kOk;
}

// ------------------------------------------------------------ pre-analysis

void CAtempo3::SumInto(float* const* channels, int32_t frames, int32_t at) {
    float* dst = mono_ + at;
    vec::Clear(dst, static_cast<size_t>(frames));
    for (int32_t c = 0; c < channels_; ++c) {
        if (!channels[c]) continue;
        for (int32_t i = 0; i < frames; ++i) dst[i] += channels[c][i];
    }
}

int32_t CAtempo3::PreAnalysis(float* const* channels, int32_t frames) {
    if (!channels || frames < 0) return kErrInvalidArgument;
    // Blocks of at most a quarter window keep the buffer's bookkeeping within
    // its 2 W samples whatever the caller's block size, and every window is
    // analysed once the onsets of its whole length are known, so the results
    // do not depend on how the caller cuts the stream.
    const int32_t most = std::max(1, static_cast<int32_t>(0.25 * windowFrames_));
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(most, frames - done);
        for (int32_t c = 0; c < channels_; ++c) chunk_[static_cast<size_t>(c)] = channels[c] ? channels[c] + done : nullptr;
        const int32_t rc = PreAnalyseChunk(chunk_.data(), n);
        if (rc != kOk) return rc;
        done += n;
    }
    return kOk;
}

int32_t CAtempo3::PreAnalyseChunk(float* const* channels, int32_t n) {
    detector_->Process(channels, n);
    const double W = windowFrames_;
    if (static_cast<double>(fill_) + n <= 1.5 * W) {
        SumInto(channels, n, fill_);
        fill_ += n;
        return kOk;
    }
    const int32_t length = static_cast<int32_t>(W);
    const int32_t rest = static_cast<int32_t>(fill_ - W);
    AnalyseWindow(length, false);
    windowStart_ += length;
    std::memmove(mono_, mono_ + length, static_cast<size_t>(rest) * sizeof(float));
    SumInto(channels, n, rest);
    fill_ = rest + n;
    return kOk;
}

void CAtempo3::AnalyseWindow(int32_t length, bool finalWindow) {
    stBeatInfoEntry* entries = nullptr;
    onsets_->GetEntries(&entries);
    const int32_t count = onsets_->GetCount();
    // Fewer than two onsets so far: no bar can be found in this window.
    if (count < 2 || length <= 0) return;
    if (downbeat_->SetOnsets(entries, count) != kOk) return;
    if (downbeat_->BeginWindow(windowStart_, length) != kOk) return;
    for (int32_t done = 0; done < length;) {
        const int32_t n = std::min(kDownbeatChunk, length - done);
        float* ch[1] = {mono_ + done};
        downbeat_->Process(ch, n);
        done += n;
    }
    ++windowsAnalysed_;
    const int32_t finished = downbeat_->FinishWindow();
    const float* bass = downbeat_->BassValues();
    const float* harmonic = downbeat_->HarmonicValues();
    for (int32_t i = 0, m = downbeat_->WindowOnsetCount(); i < m && bass && harmonic; ++i) {
        features_.push_back({downbeat_->WindowOnsetPosition(i), bass[i], harmonic[i]});
        MeasureNotes(features_.back());
    }
    stDownbeatResult r{};
    const int32_t got = downbeat_->GetResult(&r);
    if (finished != kOk || got != kOk) {
        if (finalWindow || got != kOk) return;
    }
    float barConfidence = r.barConfidence;
    if (musicOption_ && r.beatsPerBar % 4 == 0) barConfidence *= 1.5f;
    if (r.downbeatConfidence * barConfidence > bestBar_.downbeatConfidence * bestBar_.barConfidence) {
        bestBar_ = r;
        bestBar_.barConfidence = barConfidence;
        if (r.barLength > 0)
            initialBpm_ = static_cast<float>(r.beatsPerBar) * 60.0f * static_cast<float>(fs_) /
                          static_cast<float>(r.barLength);
    }
}

void CAtempo3::MeasureNotes(OnsetFeature& f) {
    const int32_t n = static_cast<int32_t>(noteFft_->Length());
    const int32_t from = f.position - windowStart_;
    const int32_t have = std::clamp(fill_ - from, 0, n);
    if (from < 0 || have <= 0) return;
    std::memcpy(noteFrame_, mono_ + from, static_cast<size_t>(have) * sizeof(float));
    std::fill(noteFrame_ + have, noteFrame_ + n, 0.0f);
    noteFft_->Forward(noteFrame_, noteFrame_);
    CFft::Magnitudes(noteFrame_, noteFrame_, static_cast<size_t>(n));
    float loudest = 0.0f;
    for (int32_t k = 1; k < bassBins_; ++k) {
        if (binPitch_[static_cast<size_t>(k)] < 0 || noteFrame_[k] <= loudest) continue;
        loudest = noteFrame_[k];
        f.bassPitch = binPitch_[static_cast<size_t>(k)];
    }
    for (int32_t k = chromaFirstBin_; k < n / 2; ++k) {
        const int8_t pc = binPitch_[static_cast<size_t>(k)];
        if (pc >= 0) f.pitch[pc] += noteFrame_[k];
    }
}

bool CAtempo3::MakeTracker() {
    if (tracker_) return true;
    return CBeatTrack::Create(&tracker_, initialBpm_, onsets_, &beats0_, static_cast<float>(fs_)) == kOk;
}

int32_t CAtempo3::FinishPreAnalysis(bool useBarTempo) {
    const int32_t length = static_cast<int32_t>(windowFrames_);
    if (fill_ > windowFrames_ || windowStart_ == 0) {
        fill_ = std::min(fill_, length);
        AnalyseWindow(fill_, true);
    }
    // A tempo needs sounds that start: the beating of a held chord's partials
    // gives regular onsets at which nothing gets louder. Without four of
    // either, the stream has no tempo and no bar.
    if (onsets_->GetCount() <= 3 || detector_->GetNumRisingOnsets() <= 3) {
        bestBar_ = {0, 0.0f, 0, 0.0f, 0};
        initialBpm_ = 0.0f;
        return kErrTooFewOnsets;
    }

    float estimate = 0.0f;
    if (bestBar_.barLength > 0 && useBarTempo) {
        estimate = 60.0f * static_cast<float>(fs_) / static_cast<float>(bestBar_.barLength) *
                   static_cast<float>(bestBar_.beatsPerBar);
        while (estimate > 165.0f) estimate *= 0.5f;
        while (estimate > 0.0f && estimate < 65.0f) estimate *= 2.0f;
    }
    detector_->Finish();
    // The bar tempo is the beat's only up to its octave and, in compound
    // meters, to the dotted beat: the onsets choose among those relatives.
    if (estimate > 0.0f) estimate = BeatTempoOfOnsets(*onsets_, fs_, estimate, bestBar_.downbeatLocation, bestBar_.barLength);
    initialBpm_ = estimate;

    // A fresh tracker over the finished onsets, seeded with the estimate.
    CBeatTrack::Destroy(&tracker_);
    if (!MakeTracker()) return kErrCreateFailed;
    tracker_->SetParameter(0.0f);
    tracker_->SetOption(1);
    tracker_->InduceTempo();
    tracker_->InduceTempo();
    stBeatGrid* grid = nullptr;
    tracker_->GetGrid(&grid, &lock_);
    std::copy(grid, grid + kBeatGridCount, grid_);
    // Induction leaves its agents' path in the beat list; beats are reported
    // only after TrackBeats.
    beats0_.Clear();
    beats1_.Clear();
    ready_ = 1;
    if (initialBpm_ > 180.0f) initialBpm_ *= 0.5f;
    tracker_->SetParameter(0.05f);
    return kOk;
}

int32_t CAtempo3::HasPreAnalysisEstimate() { return bestBar_.barLength != 0 ? 1 : 0; }

float CAtempo3::EstimateInitialBpm() {
    float bpm = initialBpm_;
    if (!(bpm > 0.0f)) {
        bpm = 0.0f;
    } else {
        while (bpm > 180.0f) bpm *= 0.5f;
        while (bpm < 65.0f) bpm *= 2.0f;
    }
    initialBpm_ = bpm;
    return bpm;
}

int32_t CAtempo3::GetPreAnalysisResult(stBeatInfoEntry** onsets, int32_t* onsetCount, stBeatGrid** grid,
                                       int32_t* gridCount, float* lock, int32_t* downbeatLocation,
                                       int32_t* barLength) {
    if (!ready_) return kErrNotReady;
    if (!onsets || !onsetCount || !grid || !gridCount || !lock) return kErrInvalidArgument;
    onsets_->GetEntries(onsets);
    *onsetCount = onsets_->GetCount();
    *grid = grid_;
    *gridCount = kBeatGridCount;
    *lock = lock_;
    if (downbeatLocation) *downbeatLocation = bestBar_.downbeatLocation;
    if (barLength) *barLength = bestBar_.barLength;
    return kOk;
}

int32_t CAtempo3::SetPreAnalysisResult(const stBeatInfoEntry* onsets, int32_t onsetCount, const stBeatGrid* grid,
                                       int32_t gridCount, float lock, int32_t downbeatLocation, int32_t barLength) {
    if (onsetCount < 0 || (onsetCount > 0 && !onsets) || !grid || gridCount != kBeatGridCount) return kErrInvalidArgument;
    if (!OnsetsUsable(onsets, onsetCount) || !std::isfinite(lock) || barLength < 0) return kErrInvalidArgument;
    if (!MakeTracker()) return kErrCreateFailed;
    if (onsets_->SetEntries(onsets, onsetCount) != kOk) return kErrCreateFailed;
    // The stored state carries no per-onset bar features: none of an earlier
    // song may mix with its onsets.
    features_.clear();
    // Tracking uses the strength mix a finished pre-analysis leaves behind, so
    // a restored state tracks the same beats as the analysis it came from.
    tracker_->SetParameter(0.05f);
    tracker_->SetGrid(grid, 1, 0, initialBpm_, lock);
    stBeatGrid* seeded = nullptr;
    tracker_->GetGrid(&seeded, &lock_);
    std::copy(seeded, seeded + kBeatGridCount, grid_);
    ready_ = 1;
    bestBar_.downbeatLocation = downbeatLocation;
    bestBar_.barLength = barLength;
    return kOk;
}

int32_t CAtempo3::SetInitialBpmEstimate(float bpm) {
    if (!MakeTracker()) return kErrCreateFailed;
    initialBpm_ = std::isfinite(bpm) ? bpm : 0.0f;
    tracker_->SetGrid(grid_, 1, 0, initialBpm_, lock_);
    return kOk;
}

// ------------------------------------------------------------ tracking

int32_t CAtempo3::TrackBeats(int32_t anchor, bool secondPass, bool trackerOption, float lockGain) {
    if (!ready_ || onsets_->GetCount() <= 6) return kErrNotReady;
    if (!MakeTracker()) return kErrCreateFailed;
    if (anchor == 0) {
        anchor = bestBar_.downbeatLocation;
        if (anchor != 0) secondPass = true;
    }
    auto seed = [&] {
        if (lockGain != 0.0f) {
            tracker_->SetGridWithTempo(grid_, anchor, initialBpm_, lockGain, lock_);
            lockGain_ = lockGain;
        } else {
            tracker_->SetGrid(grid_, anchor, 1, initialBpm_, lock_);
        }
    };
    seed();
    beats0_.Clear();
    beats1_.Clear();
    tracker_->SetOption(trackerOption ? 1 : 0);
    tracker_->TrackBeats();
    if (secondPass) {
        seed();
    } else {
        beats0_.Clear();
        beats1_.Clear();
    }
    tracker_->FinishTracking();
    BuildConstantGrid();
    bars_[0] = ChooseBarOfTatums(beats0_, features_, *onsets_, fs_);
    bars_[1] = ChooseBarOfTatums(beats1_, features_, *onsets_, fs_);
    return kOk;
}

void CAtempo3::BuildConstantGrid() {
    beats1_.Clear();
    gridTempo_ = 0.0f;
    const int32_t n = beats0_.GetCount();
    const float t0 = GetOverallTempo(0);
    // Fewer than two beats or no tempo: no grid (instead of dividing by zero).
    if (n < 2 || !(t0 > 0.0f)) return;

    const double fs = fs_;
    const double R = 0.01 * fs;
    const int32_t half = static_cast<int32_t>(R + 0.5);
    std::vector<float> weight(static_cast<size_t>(2 * half + 1));
    for (int32_t d = -half; d <= half; ++d)
        weight[static_cast<size_t>(d + half)] = std::fabs(d) <= R ? static_cast<float>(1.0 - std::fabs(d) / R) : 0.0f;
    auto w = [&](int64_t d) -> double {
        if (d < -half || d > half || std::fabs(static_cast<double>(d)) > R) return 0.0;
        return weight[static_cast<size_t>(d + half)];
    };
    auto p = [&](int32_t i) { return static_cast<int64_t>(beats0_.Entry(i).position); };

    double salienceSum = 0.0;
    for (int32_t i = 0; i < n; ++i) salienceSum += beats0_.Entry(i).value3;
    const double theta = 0.99 * (salienceSum / n);

    auto score = [&](int32_t lag) {
        double s = 0.0;
        for (int32_t i = 1; i < n; ++i) {
            const int64_t t = p(i) + lag;
            const int32_t j = NearestEarlier(beats0_, static_cast<double>(t));
            if (beats0_.Entry(j).value3 >= theta && std::fabs(static_cast<double>(t - p(j))) <= R) s += w(t - p(j));
        }
        return s;
    };

    // Lag of 32 tatums, refined by a shrinking three-point search.
    const double L = 60.0 / t0 * fs * 0.5 * 32.0;
    int32_t lo = static_cast<int32_t>(0.99 * L), hi = static_cast<int32_t>(1.01 * L);
    int32_t mid = (lo + hi) / 2;
    double sLo = score(lo), sMid = score(mid), sHi = score(hi);
    int32_t step = mid - lo;
    while (true) {
        step = static_cast<int32_t>(std::floor(step * 0.75 + 0.5) + 0.1);
        if (sMid > sLo && sMid > sHi) {
            lo = mid - step;
            hi = mid + step;
            sLo = score(lo);
            sHi = score(hi);
        } else {
            if (sLo > sMid && sLo > sHi) {
                hi = mid;
                mid = (mid + lo) / 2;
                sHi = sMid;
                sMid = score(mid);
            }
            if (sHi > sMid && sHi > sLo) {
                lo = mid;
                mid = (mid + hi) / 2;
                sLo = sMid;
                sMid = score(mid);
            }
        }
        if (std::abs(lo - mid) <= 2 || step <= 2) break;
    }
    const double P = mid / 32.0;
    if (!(P > 0.0)) return;
    gridTempo_ = static_cast<float>(60.0 / P * fs * 0.5);

    // Phase of the grid against the beats around the downbeat.
    const double D = bestBar_.downbeatLocation;
    int32_t k0 = 0;  // nearest D; on equal distance the later beat
    for (int32_t i = 1; i < n; ++i) {
        if (std::fabs(p(i) - D) <= std::fabs(p(k0) - D)) k0 = i;
        else break;
    }
    const int32_t offset = k0 - static_cast<int32_t>(D / P);
    double phase = mid;
    double bestScore = 0.0;
    for (int32_t phi = 0; phi < P + 1.0; ++phi) {
        double s = 0.0;
        for (int32_t i = 1; i < n; ++i) {
            const int32_t idx = std::clamp(i + offset, 0, n - 1);
            const int64_t e = static_cast<int64_t>(std::floor(p(idx) - (i * P + phi) + 0.5));
            if (std::fabs(static_cast<double>(e)) <= R) s += w(e);
        }
        if (s > bestScore) {
            bestScore = s;
            phase = phi;
        }
    }
    double start = phase - 2.0 * P;
    while (start < 0.0) start += P;
    start = std::floor(start + 0.5);
    const int32_t last = beats0_.GetLastPosition();
    for (int64_t m = 0;; ++m) {
        const double point = std::floor(static_cast<double>(m) * P + start + 0.5);
        if (point > INT32_MAX) break;
        beats1_.AppendEntry(static_cast<int32_t>(point), 1.0f, gridTempo_, 1.0f);
        if (point >= last) break;
    }
}

// ------------------------------------------------------------ queries

int32_t CAtempo3::GetNumBeats(int32_t tempoMode) { return ready_ ? List(tempoMode).GetCount() : 0; }

float CAtempo3::GetOverallTempo(int32_t tempoMode) {
    if (tempoMode == 1) return gridTempo_;
    const int32_t n = beats0_.GetCount();
    if (n <= 0) return 0.0f;
    float lo = 500.0f, hi = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const float t = beats0_.Entry(i).value2;
        if (!std::isfinite(t)) continue;
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    if (hi < lo) return 0.0f;
    const int32_t bins = std::max(1, static_cast<int32_t>((hi - lo) / 10.0f + 1.5f));
    std::vector<int32_t> hist(static_cast<size_t>(bins), 0);
    for (int32_t i = 0; i < n; ++i) {
        const float t = beats0_.Entry(i).value2;
        if (!std::isfinite(t)) continue;
        const int32_t b = std::clamp(static_cast<int32_t>((t - lo) / 10.0f + 0.5f), 0, bins - 1);
        ++hist[static_cast<size_t>(b)];
    }
    const int32_t bin = static_cast<int32_t>(std::max_element(hist.begin(), hist.end()) - hist.begin());
    const float lower = lo + 10.0f * static_cast<float>(bin) - 5.0f;
    double sum = 0.0;
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        const float t = beats0_.Entry(i).value2;
        if (t >= lower && t <= lower + 20.0f) {
            sum += t;
            ++count;
        }
    }
    return count > 0 ? static_cast<float>(sum / count) : 0.0f;
}

int32_t CAtempo3::NearestStrict(const CBeatMarks& list, int32_t from, int32_t x, int64_t startDistance) const {
    // Walks on from `from` while the distance strictly shrinks; answers the
    // index before `from` when no entry beats startDistance.
    int32_t best = from - 1;
    int64_t bestDistance = startDistance;
    for (int32_t j = from; j < list.GetCount(); ++j) {
        const int64_t d = std::llabs(static_cast<int64_t>(list.Entry(j).position) - x);
        if (d < bestDistance) {
            best = j;
            bestDistance = d;
        } else {
            break;
        }
    }
    return best;
}

int32_t CAtempo3::GetBeatsPerBar(int32_t tempoMode) {
    if (!ready_) return -1;
    const CBeatMarks& list = List(tempoMode);
    if (list.GetCount() <= 0) return 0;
    const BarOfTatums& bar = bars_[tempoMode == 1 ? 1 : 0];
    if (bar.tatums > 0) {
        beatsPerBarScratch_ = bar.tatums;
        return bar.tatums;
    }
    const int32_t i0 = NearestStrict(list, 0, bestBar_.downbeatLocation, INT64_MAX);
    const int64_t target = static_cast<int64_t>(list.Entry(i0).position) + bestBar_.barLength;
    const int32_t i1 = NearestStrict(list, i0 + 1, static_cast<int32_t>(std::clamp<int64_t>(target, INT32_MIN, INT32_MAX)),
                                     std::llabs(static_cast<int64_t>(bestBar_.barLength)));
    int32_t b = ReduceTatumsPerBar(std::max(0, i1 - i0));
    if (b == 0) return 0;
    // A compound meter is tracked at its dotted beat, two tatums of three
    // eighths each: 8 tatums are then two bars of 6/8.
    if (b % 4 == 0 && b >= 8 && BeatsDivideInThree(list, i0, *onsets_, fs_)) b /= 2;
    beatsPerBarScratch_ = b;
    return b;
}

int32_t CAtempo3::GetFirstDownbeat(int32_t beatsPerBar, int32_t tempoMode) {
    if (!ready_) return -1;
    if (beatsPerBar == 0) {
        beatsPerBar = GetBeatsPerBar(tempoMode);
        if (beatsPerBar == 0) return 0;
    }
    if (beatsPerBar < 0) return -1;
    const CBeatMarks& list = List(tempoMode);
    if (list.GetCount() <= 0) return 0;
    const BarOfTatums& bar = bars_[tempoMode == 1 ? 1 : 0];
    if (bar.tatums > 0 && bar.tatums == beatsPerBar) return bar.firstDownbeat % beatsPerBar;
    const int32_t i0 = NearestStrict(list, 0, bestBar_.downbeatLocation, INT64_MAX);
    return i0 % beatsPerBar;
}

int32_t CAtempo3::GetBeat(stBeatInfo* beat, int32_t index, int32_t tempoMode) {
    const CBeatMarks& list = List(tempoMode);
    if (!beat || index < 0 || index >= GetNumBeats(tempoMode)) return kErrInvalidArgument;
    const stBeatInfoEntry& e = list.Entry(index);
    *beat = {e.position, e.value2, e.value3};
    return kOk;
}
