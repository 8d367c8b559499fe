// Shared pieces of the chord detector tests: a toy model file whose chord
// means are the chord templates, chromagrams with hand-made segments, and
// songs of chords played by a plain additive synthesizer (not any timbre the
// bundled models were fitted on).
#pragma once

#include "ChromagramTestSupport.h"
#include "analysis/ChordTemplates.h"
#include "analysis/ModelInformedChordDetector.h"
#include "platform/foundation/Json.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace chordtest {

using chromagramtest::ManualQueue;
using chromagramtest::TempFolder;

// A 12-component chroma scaled to unit length.
inline orvo::analysis::Chroma unitChroma(const VELKRealVector& v) {
    orvo::analysis::Chroma c{};
    double norm = 0;
    for (std::size_t i = 0; i < 12; ++i) norm += double(v[i]) * v[i];
    for (std::size_t i = 0; i < 12; ++i) c[i] = float(v[i] / std::sqrt(norm));
    return c;
}

// The unit chroma of a detector state: its chord's template, or flat for none.
inline orvo::analysis::Chroma stateChroma(std::size_t state) {
    if (state == 0) return unitChroma(VELKRealVector(std::vector<float>(12, 1.0f)));
    return unitChroma(*orvo::analysis::chromaVector(*orvo::analysis::chordForState(state)));
}

// Models centred on the templates with covariance `variance` I; uniform
// priors; a state is kept with probability `stay`, the rest shared evenly.
inline orvo::Json toyModelJson(double variance, double stay) {
    using orvo::Json;
    Json models = Json::array();
    for (std::size_t m = 0; m < orvo::analysis::kChordModelCount; ++m) {
        const auto mean = stateChroma(m == 0 ? 0 : 1 + 12 * (m - 1));
        Json mu = Json::array(), sigma = Json::array();
        for (std::size_t i = 0; i < 12; ++i) {
            mu.push_back(mean[i]);
            Json row = Json::array();
            for (std::size_t j = 0; j < 12; ++j) row.push_back(i == j ? variance : 0.0);
            sigma.push_back(row);
        }
        models.push_back(Json{{"mu", mu}, {"sigma", sigma}});
    }
    const std::size_t n = orvo::analysis::kChordStateCount;
    Json priors = Json::array(), transitions = Json::array();
    for (std::size_t i = 0; i < n; ++i) {
        priors.push_back(1.0 / double(n));
        Json row = Json::array();
        for (std::size_t j = 0; j < n; ++j) row.push_back(i == j ? stay : (1.0 - stay) / double(n - 1));
        transitions.push_back(row);
    }
    return Json{{"models", models}, {"viterbi", Json{{"priors", priors}, {"transitions", transitions}}}};
}

inline std::string writeText(const TempFolder& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

inline orvo::analysis::VELKModelInformedChordDetectorPtr toyDetector(const TempFolder& dir, double variance = 0.001,
                                                                     double stay = 0.9) {
    return orvo::analysis::VELKModelInformedChordDetector::initWithJSONModelAtURL(
        writeText(dir, "toy.json", orvo::dumpJSON(toyModelJson(variance, stay))));
}

// A chromagram of a short 44,100 Hz song (so the rates are 22,050 and
// 44,100), its segments then replaced: segment k has location 4,096 (k + 1)
// and the chroma of states[k] (SIZE_MAX: a silent, not-a-number segment).
inline std::shared_ptr<orvo::analysis::Chromagram> chromagramOfStates(const TempFolder& dir, ManualQueue& notices,
                                                                      const std::vector<std::size_t>& states) {
    const std::string path = chromagramtest::writeSong(dir, "short.wav", std::vector<float>(44100, 0.1f), 44100);
    auto chromagram = orvo::analysis::Chromagram::initWithAudioFileAtURL(path, &notices);
    chromagram->setWorkerCount(1);
    if (!chromagram->process()) return nullptr;
    std::vector<orvo::analysis::ChromagramSegment> segments;
    for (std::size_t k = 0; k < states.size(); ++k) {
        orvo::analysis::ChromagramSegment segment;
        if (states[k] == SIZE_MAX)
            segment.chroma.fill(std::numeric_limits<float>::quiet_NaN());
        else
            segment.chroma = stateChroma(states[k]);
        segment.location = 4096 * (k + 1);
        segments.push_back(segment);
    }
    chromagram->setSegments(std::move(segments));
    return chromagram;
}

// One chord of a synthesized song: MIDI keys sounding for `seconds`.
struct PlayedChord {
    std::size_t state; // the truth
    std::vector<int> keys;
    double seconds;
};

// Keys of a chord in a voicing: 0 close root position from C4 upwards with
// the root an octave below; 1 first inversion around C4 with a low bass
// root; 2 wide (root low, fifth, then the other tones an octave up).
inline std::vector<int> voiced(std::size_t state, int voicing) {
    const auto chord = orvo::analysis::chordForState(state);
    const int root = chord->root()->noteValue();
    std::vector<int> tones = {0};
    for (const auto i : chord->chordIntervals().mIntervals) {
        if (i == 0) break;
        tones.push_back(i);
    }
    std::vector<int> keys;
    if (voicing == 0) {
        keys.push_back(48 + root);
        for (const int t : tones) keys.push_back(60 + root + t);
    } else if (voicing == 1) {
        keys.push_back(36 + root);
        for (std::size_t i = 0; i < tones.size(); ++i) keys.push_back(55 + (root + tones[i] + 5) % 12 + (i == 0 ? 12 : 0));
    } else {
        keys.push_back(36 + root);
        keys.push_back(43 + root);
        for (std::size_t i = 1; i < tones.size(); ++i) keys.push_back(48 + root + tones[i]);
    }
    return keys;
}

// Mono samples at `rate`: every key a tone of six harmonics (amplitudes
// 0.6^(h - 1)) with a 10 ms attack and a decay of 1.5 s, restruck per chord.
inline std::vector<float> renderChords(const std::vector<PlayedChord>& chords, int rate) {
    std::vector<float> out;
    for (const auto& chord : chords) {
        const std::size_t n = std::size_t(chord.seconds * rate);
        const std::size_t start = out.size();
        out.resize(start + n, 0.0f);
        for (const int key : chord.keys) {
            const double f = 440.0 * std::pow(2.0, (key - 69) / 12.0);
            for (std::size_t i = 0; i < n; ++i) {
                const double t = double(i) / rate;
                const double envelope = std::min(1.0, t / 0.01) * std::exp(-t / 1.5);
                double v = 0;
                for (int h = 1; h <= 6 && f * h < rate / 2.0; ++h)
                    v += std::pow(0.6, h - 1) * std::sin(2 * M_PI * f * h * t);
                out[start + i] += float(0.05 * envelope * v);
            }
        }
    }
    return out;
}

// The chromagram of a synthesized song written as a 22,050 Hz WAV.
inline std::shared_ptr<orvo::analysis::Chromagram> chromagramOfChords(const TempFolder& dir, ManualQueue& notices,
                                                                      const std::vector<PlayedChord>& chords) {
    const std::string path = chromagramtest::writeSong(dir, "chords.wav", renderChords(chords, 22050), 22050);
    auto chromagram = orvo::analysis::Chromagram::initWithAudioFileAtURL(path, &notices);
    chromagram->setWorkerCount(2);
    if (!chromagram->process()) return nullptr;
    return chromagram;
}

} // namespace chordtest
