// Relative keys: a minor key and the major key a minor third above share
// their pitch classes, so the tonic and (at half the weight) fifth of each,
// in the latest profile and in the song's opening, decide between them, the
// minor key needing a small lead; minor-key loops that weigh
// both alike over the song are read in the minor key they open on.
#include <gtest/gtest.h>

#include <vector>

#include "KeyLoopSongs.h"
#include "engines/key/KeyRecognition.h"

using namespace orvo::test;
using ostKeyScan::CKeyRecognition;

namespace {

// A profile (index 0 = A) with the given weights on pitch classes, the rest
// 0.02, normalised to sum 1.
std::vector<float> Weights(const std::vector<std::pair<int, float>>& pitchClasses) {
    std::vector<float> p(12, 0.02f);
    for (const auto& [pc, weight] : pitchClasses) p[static_cast<size_t>(pc)] = weight;
    float sum = 0.0f;
    for (float v : p) sum += v;
    for (float& v : p) v /= sum;
    return p;
}

constexpr int A = 0, C = 3, E = 7, G = 10;
constexpr int kCMajor = C, kAMinor = 12 + A;

}  // namespace

TEST(KeyRelative, TonicAndFifthDecideBetweenRelativeKeys) {
    const std::vector<float> restsOnC = Weights({{C, 0.2f}, {G, 0.2f}, {E, 0.12f}, {A, 0.1f}});
    const std::vector<float> restsOnA = Weights({{A, 0.2f}, {E, 0.2f}, {C, 0.12f}, {G, 0.1f}});
    const std::vector<float> even = Weights({{A, 0.15f}, {E, 0.15f}, {C, 0.15f}, {G, 0.15f}});
    // A major song whose third rings as much as its tonic (the third of I,
    // the fifth of vi and iii): tonic and fifth added alike made it A minor.
    const std::vector<float> thirdRings = Weights({{C, 0.18f}, {E, 0.2f}, {G, 0.15f}, {A, 0.14f}});
    struct Case {
        const char* name;
        const std::vector<float>* latest;
        const std::vector<float>* opening;
        int32_t key;
        bool relative;
    };
    const std::vector<Case> cases = {
        {"C major resting on C and G", &restsOnC, &restsOnC, kCMajor, false},
        {"C major winner, music on A and E", &restsOnA, &restsOnA, kCMajor, true},
        {"A minor winner, music on C and G", &restsOnC, &restsOnC, kAMinor, true},
        {"A minor resting on A and E", &restsOnA, nullptr, kAMinor, false},
        // A song even over its whole length goes with its opening.
        {"even song opening on A minor", &even, &restsOnA, kCMajor, true},
        {"even song opening on C major", &even, &restsOnC, kAMinor, true},
        {"even song, no opening: the winner stays", &even, nullptr, kCMajor, false},
        {"C major winner whose third rings", &thirdRings, &thirdRings, kCMajor, false},
        {"A minor winner, music on C with its third", &thirdRings, &thirdRings, kAMinor, true},
        {"no key", &restsOnA, &restsOnA, -1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKeyRecognition::RelativeWins(c.latest->data(), c.opening ? c.opening->data() : nullptr, c.key),
                  c.relative)
            << c.name;
}

// Natural-minor loops of pop songs hold the relative major's pitch classes
// and weigh its tonic as much as their own; they were read in the relative
// major (A minor as C major).
TEST(KeyRelative, MinorLoopsAreReadInTheMinorKey) {
    constexpr int kRate = 22050;
    const auto chordTones = [](const std::vector<int>& triad, int e) { return triad[static_cast<size_t>(e) % 3]; };
    const std::vector<std::vector<int>> iVIIIIVII = {{0, 3, 7}, {8, 12, 15}, {3, 7, 10}, {10, 14, 17}};
    const std::vector<std::vector<int>> iVIIVIVII = {{0, 3, 7}, {10, 14, 17}, {8, 12, 15}, {10, 14, 17}};
    struct Case {
        const char* loop;
        const std::vector<std::vector<int>>* triads;
        int tonic;
        const char* name;
    };
    for (const Case& c : {Case{"i-VI-III-VII", &iVIIIIVII, 69, "a  min"}, Case{"i-VI-III-VII", &iVIIIIVII, 64, "e  min"},
                          Case{"i-VII-VI-VII", &iVIIVIVII, 69, "a  min"}, Case{"i-VII-VI-VII", &iVIIVIVII, 62, "d  min"}})
        EXPECT_STREQ(DetectKey(LoopSong(c.tonic, *c.triads, chordTones, kRate, 30.0), kRate).name, c.name) << c.loop;
}
