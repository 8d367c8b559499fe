// orvo-fit-chord-model: fits the chord detector's models and writes
// resources/modelParameters.json.
//
//   orvo-fit-chord-model [--seed N] [--songs N] [--out FILE]
//
// Generates chord songs (piano, nylon guitar, string ensemble, church organ;
// acoustic or finger bass; drums in half of them; close voicings in every
// inversion; 70-110 BPM; detuned by up to 20 cents), renders them with
// fluidsynth, computes their chromagrams and fits, per chord kind, one
// Gaussian over the chroma rotated to root C (segments within 0.25 s of a
// chord change left out), and one for no chord. The chord kinds share one
// covariance, pooled over their segments; no chord has its own. The
// decoder's priors are uniform; its transitions keep a state with the
// probability measured from the songs' segment sequences and move to another
// state in proportion to how often the songs changed to its kind. The same seed gives
// the same file. Songs live in a temporary folder that is removed.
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
    Json model(const double (*covariance)[12]) const {
        double m[12];
        mean(m);
        Json mu = Json::array(), sigma = Json::array();
        for (int i = 0; i < 12; ++i) {
            mu.push_back(round6(m[i]));
            Json row = Json::array();
            for (int j = 0; j < 12; ++j) row.push_back(round6(covariance[i][j] + (i == j ? kRidge : 0.0)));
            sigma.push_back(row);
        }
        return Json{{"mu", mu}, {"sigma", sigma}};
    }
    static double round6(double v) { return std::round(v * 1e7) / 1e7; }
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
    style.programs = {0, 24, 48, 19};
    style.bassPrograms = {32, 33};
    style.drumsProbability = 0.75;
    style.bpmLow = 70;
    style.bpmHigh = 110;
    style.voicings = {Voicing::close, Voicing::open};
    style.maxDetuneCents = 20;

    std::mt19937 rng(seed);
    TempFolder folder("orvo-chord-fit");
    Accumulator models[analysis::kChordModelCount];
    std::size_t stays = 0, steps = 0;
    double arrivals[analysis::kChordModelCount] = {1, 1, 1, 1, 1, 1, 1, 1}; // changes into each group, plus one
    for (int s = 0; s < songs; ++s) {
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
        const double rate = double(chromagram->processingSampleRate());
        std::size_t previous = SIZE_MAX;
        for (const auto& segment : chromagram->copyOfSegments()) {
            const double t = double(segment.location) / rate;
            const std::size_t state = truthAt(song.truth, t);
            if (previous != SIZE_MAX) {
                ++steps;
                stays += previous == state;
                if (previous != state) ++arrivals[state == 0 ? 0 : 1 + (state - 1) / 12];
            }
            previous = state;
            bool finite = true;
            for (const float c : segment.chroma) finite = finite && std::isfinite(c);
            if (!finite || nearChange(song.truth, t, 0.25)) continue;
            double w[12];
            const std::size_t root = state == 0 ? 0 : (state - 1) % 12;
            for (int i = 0; i < 12; ++i) w[i] = segment.chroma[(std::size_t(i) + root) % 12];
            models[state == 0 ? 0 : 1 + (state - 1) / 12].add(w);
        }
        std::filesystem::remove(wav);
        std::cerr << "song " << s + 1 << "/" << songs << "\r";
    }
    std::cerr << "\n";

    Json json;
    // No chord keeps its own covariance; the chord kinds share one, pooled
    // over all their segments, so that no kind wins merely by being broad.
    for (const auto& m : models)
        if (m.count < 50) {
            std::cerr << "Too few segments for a model (" << m.count << "): use more songs.\n";
            return 1;
        }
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
    json["models"] = Json::array();
    json["models"].push_back(models[0].model(own));
    for (std::size_t k = 1; k < analysis::kChordModelCount; ++k) json["models"].push_back(models[k].model(pooled));
    const std::size_t n = analysis::kChordStateCount;
    const double stay = double(stays) / double(steps);
    // A change goes to a state in proportion to how often changes went to
    // its group (no chord, or a kind on any of the 12 roots).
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
    json["viterbi"] = Json{{"priors", priors}, {"transitions", transitions}};
    std::ofstream file(out, std::ios::binary);
    file << dumpJSON(json) << "\n";
    if (!file) {
        std::cerr << "Cannot write " << out << "\n";
        return 1;
    }
    std::cerr << "segments per model:";
    for (const auto& m : models) std::cerr << " " << m.count;
    std::cerr << "; stay probability " << stay << "\n";
    return 0;
}
