// orvo-fit-chord-model: fits the chord detector's models and writes
// resources/modelParameters.json.
//
//   orvo-fit-chord-model [--seed N] [--songs N] [--out FILE]
//
// Generates chord songs (acoustic and bright pianos, nylon and jazz
// guitars, string ensemble, church organ, warm pad; acoustic or finger bass in
// two songs of three; drums in three of four; close voicings in every
// inversion and open voicings; 70-110 BPM; detuned by up to 20 cents),
// renders them with fluidsynth and computes their chromagrams. Fits, per
// chord kind, one Gaussian over the chroma rotated to root C (segments within
// 0.25 s of a chord change left out) and one for no chord (segments less than
// 0.8 s after a chord left out too: the chord still rings). The chord kinds
// share one covariance, pooled over their segments; no chord has its own.
// The decoder's priors are uniform; its transitions keep a state with a
// probability p and move to another state in proportion to how often the
// songs changed to its kind. The ridge added to the covariances and p (the
// measured one or 0.8, 0.6, 0.4) are those that decode a quarter as many
// held-out songs of the same style best. The same seed gives the same file.
// Songs live in a temporary folder that is removed.
#include "ChordSongs.h"

#include "analysis/ModelInformedChordDetector.h"
#include "platform/foundation/Json.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

using namespace orvo;
using namespace orvo::chordsongs;

namespace {

constexpr double kRidge = 2e-5; // added to the covariance's diagonal

struct Accumulator {
    std::size_t count = 0;
    double sum[12] = {};
    double products[12][12] = {};
    void add(const double* x) {
        ++count;
        for (int i = 0; i < 12; ++i) {
            sum[i] += x[i];
            for (int j = 0; j < 12; ++j) products[i][j] += x[i] * x[j];
        }
    }
    void mean(double* out) const {
        for (int i = 0; i < 12; ++i) out[i] = sum[i] / double(count);
    }
    // The scatter about the mean, added into `out`.
    void addScatter(double (*out)[12]) const {
        double m[12];
        mean(m);
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j) out[i][j] += products[i][j] - double(count) * m[i] * m[j];
    }
    Json model(const double (*covariance)[12], double ridge) const {
        double m[12];
        mean(m);
        Json mu = Json::array(), sigma = Json::array();
        for (int i = 0; i < 12; ++i) {
            mu.push_back(round6(m[i]));
            Json row = Json::array();
            for (int j = 0; j < 12; ++j) row.push_back(round6(covariance[i][j] + (i == j ? ridge : 0.0)));
            sigma.push_back(row);
        }
        return Json{{"mu", mu}, {"sigma", sigma}};
    }
    static double round6(double v) { return std::round(v * 1e7) / 1e7; }
};


constexpr double kReleaseSeconds = 0.8;

bool finite(const analysis::Chroma& chroma) {
    for (const float c : chroma)
        if (!std::isfinite(c)) return false;
    return true;
}

// What the training songs teach: per model, the chroma rotated to root C;
// how often a segment keeps its state; where changes go.
struct Corpus {
    Accumulator models[analysis::kChordModelCount];
    std::size_t stays = 0, steps = 0;
    double arrivals[analysis::kChordModelCount] = {1, 1, 1, 1, 1, 1, 1, 1}; // changes into each group, plus one

    void add(const analysis::Chromagram& chromagram, const Song& song) {
        const double rate = double(chromagram.processingSampleRate());
        std::size_t previous = SIZE_MAX;
        for (const auto& segment : chromagram.copyOfSegments()) {
            const double t = double(segment.location) / rate;
            const std::size_t state = truthAt(song.truth, t);
            if (previous != SIZE_MAX) {
                ++steps;
                stays += previous == state;
                if (previous != state) ++arrivals[state == 0 ? 0 : 1 + (state - 1) / 12];
            }
            previous = state;
            if (!finite(segment.chroma) || nearChange(song.truth, t, 0.25)) continue;
            // No chord while the last chord still rings out is not taken as no chord.
            if (state == 0 && truthAt(song.truth, t - kReleaseSeconds) != 0) continue;
            double w[12];
            const std::size_t root = state == 0 ? 0 : (state - 1) % 12;
            for (int i = 0; i < 12; ++i) w[i] = segment.chroma[(std::size_t(i) + root) % 12];
            models[state == 0 ? 0 : 1 + (state - 1) / 12].add(w);
        }
    }
    double measuredStay() const { return double(stays) / double(steps); }

    // No chord keeps its own covariance; the chord kinds share one, pooled
    // over all their segments, so that no kind wins merely by being broad.
    // `ridge` is added to the diagonals. A change goes to a state in
    // proportion to how often changes went to its group (no chord, or a kind
    // on any of the 12 roots).
    Json json(double ridge, double stay) const {
        double own[12][12] = {}, pooled[12][12] = {};
        std::size_t pooledCount = 0;
        models[0].addScatter(own);
        for (std::size_t k = 1; k < analysis::kChordModelCount; ++k) {
            models[k].addScatter(pooled);
            pooledCount += models[k].count;
        }
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j) {
                own[i][j] /= double(models[0].count);
                pooled[i][j] /= double(pooledCount);
            }
        Json result;
        result["models"] = Json::array();
        result["models"].push_back(models[0].model(own, ridge));
        for (std::size_t k = 1; k < analysis::kChordModelCount; ++k)
            result["models"].push_back(models[k].model(pooled, ridge));
        const std::size_t n = analysis::kChordStateCount;
        std::vector<double> weight(n);
        for (std::size_t i = 0; i < n; ++i) weight[i] = i == 0 ? arrivals[0] : arrivals[1 + (i - 1) / 12] / 12.0;
        double total = 0;
        for (const double w : weight) total += w;
        Json priors = Json::array(), transitions = Json::array();
        for (std::size_t i = 0; i < n; ++i) {
            priors.push_back(Accumulator::round6(1.0 / double(n)));
            Json row = Json::array();
            for (std::size_t j = 0; j < n; ++j)
                row.push_back(Accumulator::round6(i == j ? stay : (1.0 - stay) * weight[i] / (total - weight[j])));
            transitions.push_back(row);
        }
        result["viterbi"] = Json{{"priors", priors}, {"transitions", transitions}};
        return result;
    }
};

// Held-out songs of the fitting's own style: their usable segments and truth.
struct Validation {
    std::vector<std::vector<analysis::Chroma>> chroma;
    std::vector<std::vector<std::size_t>> truth;

    void add(const analysis::Chromagram& chromagram, const Song& song) {
        const double rate = double(chromagram.processingSampleRate());
        chroma.emplace_back();
        truth.emplace_back();
        for (const auto& segment : chromagram.copyOfSegments()) {
            if (!finite(segment.chroma)) continue;
            chroma.back().push_back(segment.chroma);
            truth.back().push_back(truthAt(song.truth, double(segment.location) / rate));
        }
    }
    // The fraction of segments decoded to their true state.
    double accuracy(const Json& model, const std::filesystem::path& scratch) const {
        std::ofstream(scratch, std::ios::binary) << dumpJSON(model);
        const auto detector = analysis::VELKModelInformedChordDetector::initWithJSONModelAtURL(scratch);
        if (!detector) return 0;
        std::size_t right = 0, total = 0;
        for (std::size_t s = 0; s < chroma.size(); ++s) {
            std::vector<VELKRealDoubleVector::Pointer> likelihoods;
            for (const auto& c : chroma[s]) likelihoods.push_back(detector->modelFitsForChromaVector(c.data()));
            const auto path = detector->decode(likelihoods);
            for (std::size_t t = 0; t < path.size(); ++t) right += path[t] == truth[s][t];
            total += path.size();
        }
        return total ? double(right) / double(total) : 0;
    }
};

} // namespace

int main(int argc, char** argv) {
    unsigned seed = 36;
    int songs = 96;
    std::string out = "resources/modelParameters.json";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seed")) seed = unsigned(std::stoul(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--songs")) songs = std::stoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--out")) out = argv[i + 1];
    }
    if (!soundFontAvailable()) {
        std::cerr << "The General MIDI SoundFont is missing: run scripts/setup.\n";
        return 1;
    }
    Style style;
    style.programs = {0, 1, 24, 26, 48, 19, 89};
    style.bassPrograms = {32, 33};
    style.drumsProbability = 0.75;
    style.bpmLow = 70;
    style.bpmHigh = 110;
    style.voicings = {Voicing::close, Voicing::open};
    style.maxDetuneCents = 20;

    std::mt19937 rng(seed);
    TempFolder folder("orvo-chord-fit");
    Corpus corpus;
    Validation validation;
    const int held = std::max(4, songs / 4); // songs kept for choosing the ridge and the stay probability
    for (int s = 0; s < songs + held; ++s) {
        Style songStyle = style;
        if (s % 3 == 2) songStyle.bassPrograms.clear(); // some songs without bass
        const Song song = makeSong(rng, songStyle, 24);
        std::filesystem::path wav;
        if (!renderSong(song, folder.path(), "song" + std::to_string(s), wav)) {
            std::cerr << "fluidsynth failed on song " << s << "\n";
            return 1;
        }
        const auto chromagram = chromagramOfFile(wav);
        if (!chromagram) return 1;
        if (s < songs)
            corpus.add(*chromagram, song);
        else
            validation.add(*chromagram, song);
        std::filesystem::remove(wav);
        std::cerr << "song " << s + 1 << "/" << songs + held << "\r";
    }
    std::cerr << "\n";
    for (const auto& m : corpus.models)
        if (m.count < 50) {
            std::cerr << "Too few segments for a model (" << m.count << "): use more songs.\n";
            return 1;
        }

    // The ridge and the stay probability that decode the held-out songs best
    // (the first of equals); the likelihoods of neighbouring segments are not
    // independent, so the measured stay probability is only one candidate.
    double bestRidge = 0, bestStay = 0, best = -1;
    for (const double ridge : {5e-6, 2e-5, 1e-4, 5e-4})
        for (const double stay : {corpus.measuredStay(), 0.8, 0.6, 0.4}) {
            const double accuracy = validation.accuracy(corpus.json(ridge, stay), folder.path() / "candidate.json");
            std::cerr << "ridge " << ridge << ", stay " << stay << ": " << accuracy << "\n";
            if (accuracy > best) {
                best = accuracy;
                bestRidge = ridge;
                bestStay = stay;
            }
        }
    std::ofstream file(out, std::ios::binary);
    file << dumpJSON(corpus.json(bestRidge, bestStay)) << "\n";
    if (!file) {
        std::cerr << "Cannot write " << out << "\n";
        return 1;
    }
    std::cerr << "segments per model:";
    for (const auto& m : corpus.models) std::cerr << " " << m.count;
    std::cerr << "; ridge " << bestRidge << ", stay " << bestStay << " (held-out accuracy " << best << ")\n";
    return 0;
}
