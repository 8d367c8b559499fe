// Keys a fifth apart: the pitch class that separates a key from the one a
// fifth below decides between them, and a major-key pop progression whose
// melody leans on the dominant is read in its own key, not the dominant's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TestSignals.h"
#include "engines/key/KeyRecognition.h"
#include "engines/key/KeyScan.h"

using namespace orvo::test;
using ostKeyScan::CKeyRecognition;

namespace {

// A profile (index 0 = A) with the given weight on pitch classes counted
// from `tonic`, normalised to sum 1.
std::vector<float> Profile(int tonic, const std::vector<std::pair<int, float>>& degrees) {
    std::vector<float> p(12, 0.01f);
    for (const auto& [degree, weight] : degrees) p[static_cast<size_t>((tonic + degree) % 12)] = weight;
    float sum = 0.0f;
    for (float v : p) sum += v;
    for (float& v : p) v /= sum;
    return p;
}

// A major-key pop song, I-V-vi-IV one chord a bar at 100 BPM, in the key of
// the MIDI note `tonic` (octave 4): bass on the root two octaves down (below
// the key engine's analysed range, so only its overtones count), the triad
// an octave down, and a melody of eighth notes on the dominant three times in
// four (chord tones in between).
Samples DominantMelodySong(int tonic, int sampleRate, double seconds) {
    const std::vector<int> roots = {0, 7, 9, 5};
    const std::vector<std::vector<int>> triads = {{0, 4, 7}, {7, 11, 14}, {9, 12, 16}, {5, 9, 12}};
    const double bar = 2.4, eighth = bar / 8.0;
    Samples song(static_cast<size_t>(seconds * sampleRate), 0.0f);
    auto add = [&](const Samples& s, double at) {
        const auto start = static_cast<size_t>(at * sampleRate);
        for (size_t i = 0; i < s.size() && start + i < song.size(); ++i) song[start + i] += s[i];
    };
    for (int b = 0; b * bar < seconds; ++b) {
        const size_t c = static_cast<size_t>(b) % roots.size();
        add(Chord({static_cast<double>(tonic - 24 + roots[c])}, bar, sampleRate, 440.0, 0.35, 4), b * bar);
        std::vector<double> chord;
        for (int d : triads[c]) chord.push_back(tonic - 12 + d);
        add(Chord(chord, bar, sampleRate, 440.0, 0.2, 3), b * bar);
        for (int e = 0; e < 8; ++e) {
            const int note = e % 4 != 1 ? tonic + 7 : tonic + triads[c][static_cast<size_t>(e / 4) % 3];
            add(Chord({static_cast<double>(note)}, eighth, sampleRate, 440.0, 0.25, 3), b * bar + e * eighth);
        }
    }
    return song;
}

}  // namespace

TEST(KeyDominant, ThePitchClassBetweenNeighboursDecides) {
    const int C = 3, G = 10, A = 0;  // pitch classes (index 0 = A)
    struct Case {
        const char* name;
        std::vector<float> profile;
        int32_t key;
        bool below;
    };
    const std::vector<Case> cases = {
        // C major material (F, no F#) read as G major: C major wins.
        {"F against F# in G major", Profile(C, {{0, 0.12f}, {2, 0.1f}, {4, 0.1f}, {5, 0.08f}, {7, 0.3f}, {9, 0.08f}, {11, 0.06f}}), G, true},
        // G major material (F#, hardly F): G major stays.
        {"F# against F in G major", Profile(G, {{0, 0.2f}, {2, 0.1f}, {4, 0.1f}, {5, 0.08f}, {7, 0.2f}, {9, 0.08f}, {11, 0.08f}}), G, false},
        // Both about equal: the winner stays.
        {"no plain difference", Profile(G, {{0, 0.2f}, {7, 0.2f}, {10, 0.05f}, {11, 0.04f}}), G, false},
        // A minor: Bb (the flat second, D minor's sixth) against B.
        {"Bb against B in A minor", Profile(A, {{0, 0.2f}, {1, 0.1f}, {2, 0.02f}, {3, 0.1f}, {7, 0.2f}}), 12 + A, true},
        {"B against Bb in A minor", Profile(A, {{0, 0.2f}, {1, 0.02f}, {2, 0.1f}, {3, 0.1f}, {7, 0.2f}}), 12 + A, false},
        {"no key", Profile(C, {{5, 0.5f}}), -1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKeyRecognition::NeighbourBelowWins(c.profile.data(), c.key), c.below) << c.name;
}

// Such songs were read in the dominant's key (F major as C major, C major as
// G major).
TEST(KeyDominant, MajorProgressionWithAMelodyOnTheDominant) {
    constexpr int kRate = 22050;
    for (const auto& [tonic, name] : std::vector<std::pair<int, const char*>>{{65, "F  Maj"}, {60, "C  Maj"}}) {
        const Samples song = DominantMelodySong(tonic, kRate, 30.0);
        CKeyScan_If* engine = nullptr;
        ASSERT_EQ(CKeyScan_If::CreateInstance(&engine, kRate, 1, 0.0f), 0);
        std::vector<float> block;
        for (size_t done = 0; done < song.size(); done += block.size()) {
            block.assign(song.begin() + static_cast<long>(done),
                         song.begin() + static_cast<long>(std::min(song.size(), done + 8192)));
            float* ch[1] = {block.data()};
            ASSERT_EQ(engine->Process(ch, static_cast<int32_t>(block.size())), 0);
        }
        stKeyResult result;
        std::memset(&result, 0, sizeof(result));
        EXPECT_EQ(engine->FinishAndGetKey(&result, nullptr, nullptr), 0);
        CKeyScan_If::DestroyInstance(&engine);
        EXPECT_STREQ(result.name, name);
    }
}
