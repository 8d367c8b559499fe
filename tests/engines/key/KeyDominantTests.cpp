// Keys a fifth apart: the pitch class that separates a key from the one a
// fifth below decides between them, and a major-key pop progression whose
// melody leans on the dominant is read in its own key, not the dominant's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "KeyLoopSongs.h"
#include "engines/key/KeyRecognition.h"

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

// A major-key pop song, I-V-vi-IV, in the key of the MIDI note `tonic`,
// with a melody of eighth notes on the dominant three times in four (chord
// tones in between).
Samples DominantMelodySong(int tonic, int sampleRate, double seconds) {
    return LoopSong(
        tonic, {{0, 4, 7}, {7, 11, 14}, {9, 12, 16}, {5, 9, 12}},
        [](const std::vector<int>& triad, int e) { return e % 4 != 1 ? 7 : triad[static_cast<size_t>(e / 4) % 3]; },
        sampleRate, seconds);
}

// A major-key I-ii-V-I loop in the key of the MIDI note `tonic`, with a
// melody on the dominant every other eighth (chord tones in between), and a
// drum on every beat whose body rings at drumHz, fading within a fifth of a
// second: the dominant is the song's loudest pitch class, and the key's
// fourth sounds only in the ii chord.
Samples TwoFiveOneWithDrum(int tonic, double drumHz, int sampleRate, double seconds) {
    Samples song = LoopSong(
        tonic, {{0, 4, 7}, {2, 5, 9}, {7, 11, 14}, {0, 4, 7}},
        [](const std::vector<int>& triad, int e) { return e % 2 == 0 ? 7 : triad[static_cast<size_t>(e / 2) % 3]; },
        sampleRate, seconds);
    const auto beat = static_cast<size_t>(0.6 * sampleRate), ring = static_cast<size_t>(0.25 * sampleRate);
    for (size_t start = 0; start < song.size(); start += beat) {
        for (size_t i = 0; i < ring && start + i < song.size(); ++i) {
            const double t = static_cast<double>(i) / sampleRate;
            song[start + i] += static_cast<float>(0.3 * std::sin(2.0 * M_PI * drumHz * t) * std::exp(-t / 0.08));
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
        EXPECT_STREQ(DetectKey(DominantMelodySong(tonic, kRate, 30.0), kRate).name, name);
    }
}

// A drum ringing at the dominant's leading tone (C for Gb major, whose
// dominant is Db) masked, over all octaves, the key's fourth that tells the
// key from its dominant's: such songs were read in the dominant's key.
TEST(KeyDominant, TwoFiveOneWithADrumAtTheDominantsLeadingTone) {
    constexpr int kRate = 22050;
    struct Case {
        int tonic;
        double drumHz;
        const char* name;
    };
    const std::vector<Case> cases = {
        {66, 130.81, "F# Maj"},  // Gb major, drum at C3
        {61, 196.00, "C# Maj"},  // Db major, drum at G3
        {62, 207.65, "D  Maj"},  // D major, drum at G#3
        {64, 155.56, "E  Maj"},  // E major, drum at D#3
    };
    for (const Case& c : cases)
        EXPECT_STREQ(DetectKey(TwoFiveOneWithDrum(c.tonic, c.drumHz, kRate, 30.0), kRate).name, c.name) << c.tonic;
}

// I-V7/V-V7-I with a melody on the dominant every other eighth (chord tones in
// between) and a drum on every beat. Over the song the flat seventh of the
// dominant's key (sounding in V7) and its leading tone (in V7/V) weigh about
// the same, so the pitch classes alone do not tell the key from its
// dominant's; where the dominant's tonic chord sounds it carries its flat
// seventh (it is V7 here), which shows it leads to the key a fifth below.
// Such songs were read in the dominant's key (D major as A major, F major as
// C major).
TEST(KeyDominant, CadenceThroughTheSecondaryDominantWithADrumOnEveryBeat) {
    constexpr int kRate = 22050;
    constexpr double kSeconds = 30.0;
    for (const auto& [tonic, name] : std::vector<std::pair<int, const char*>>{
             {62, "D  Maj"}, {65, "F  Maj"}, {60, "C  Maj"}}) {
        Samples song = LoopSong(
            tonic, {{0, 4, 7}, {2, 6, 9, 12}, {7, 11, 14, 17}, {0, 4, 7}},
            [](const std::vector<int>& chord, int e) { return e % 2 == 0 ? 7 : chord[static_cast<size_t>(e / 2) % chord.size()]; },
            kRate, kSeconds);
        const Rhythm drums = DrumPattern(100.0, 4, 13, kRate, 3);  // bars of 2.4 s, as the loop's
        MixInto(song, drums.samples, 1.0);
        song.resize(static_cast<size_t>(kSeconds * kRate));
        EXPECT_STREQ(DetectKey(song, kRate).name, name) << tonic;
    }
}

// A minor ii(half-diminished seventh)-V7-i-i loop with a melody on the dominant
// every other eighth and a drum on every beat. The fifth partials of the
// tonic and the dominant (the bass's above all) sound the tonic's major third
// and the leading tone, so the whole song's pitch classes lean to the parallel
// major (such songs were read as C major, D major); the chord after each
// dominant seventh holds the minor third.
TEST(KeyDominant, MinorCadenceResolvesToTheMinorTonic) {
    constexpr int kRate = 22050;
    constexpr double kSeconds = 30.0;
    for (const auto& [tonic, name] : std::vector<std::pair<int, const char*>>{{60, "c  min"}, {62, "d  min"}}) {
        Samples song = LoopSong(
            tonic, {{2, 5, 8, 12}, {7, 11, 14, 17}, {0, 3, 7}, {0, 3, 7}},
            [](const std::vector<int>& chord, int e) { return e % 2 == 0 ? 7 : chord[static_cast<size_t>(e / 2) % chord.size()]; },
            kRate, kSeconds);
        const Rhythm drums = DrumPattern(100.0, 4, 13, kRate, 3);
        MixInto(song, drums.samples, 1.0);
        song.resize(static_cast<size_t>(kSeconds * kRate));
        EXPECT_STREQ(DetectKey(song, kRate).name, name) << tonic;
    }
}

// A minor i-iv-V7-i loop whose bass, on every beat, is bright (six
// harmonics, its fifth partial the root's major third two octaves up) and
// louder than quiet chords, with a melody on the dominant every other eighth
// and a drum on every beat. After each dominant seventh the bass's fifth
// partial sounds the tonic's major third about as loud as the chord's minor
// third: such songs were read as the parallel major (F major, G major, A#
// major). What the tonic's root and fifth explain as that partial does not
// count.
TEST(KeyDominant, MinorCadenceOverABrightBass) {
    constexpr int kRate = 22050;
    constexpr double kSeconds = 30.0, kBar = 2.4, kEighth = kBar / 8.0;
    const std::vector<std::vector<int>> chords = {{0, 3, 7}, {5, 8, 12}, {7, 11, 14, 17}, {0, 3, 7}};
    for (const auto& [tonic, name] : std::vector<std::pair<int, const char*>>{
             {65, "f  min"}, {67, "g  min"}, {70, "a# min"}}) {
        Samples song(static_cast<size_t>(kSeconds * kRate), 0.0f);
        auto add = [&](const Samples& s, double at) {
            const auto start = static_cast<size_t>(at * kRate);
            for (size_t i = 0; i < s.size() && start + i < song.size(); ++i) song[start + i] += s[i];
        };
        for (int b = 0; b * kBar < kSeconds; ++b) {
            const std::vector<int>& chord = chords[static_cast<size_t>(b) % chords.size()];
            for (int beat = 0; beat < 4; ++beat)
                add(Chord({static_cast<double>(tonic - 24 + chord[0])}, kBar / 4, kRate, 440.0, 0.5, 6),
                    b * kBar + beat * kBar / 4);
            std::vector<double> notes;
            for (int d : chord) notes.push_back(tonic - 12 + d);
            add(Chord(notes, kBar, kRate, 440.0, 0.1, 3), b * kBar);
            for (int e = 0; e < 8; ++e) {
                const int degree = e % 2 == 0 ? 7 : chord[static_cast<size_t>(e / 2) % chord.size()];
                add(Chord({static_cast<double>(tonic + degree)}, kEighth, kRate, 440.0, 0.2, 3), b * kBar + e * kEighth);
            }
        }
        const Rhythm drums = DrumPattern(100.0, 4, 13, kRate, 3);
        MixInto(song, drums.samples, 1.0);
        song.resize(static_cast<size_t>(kSeconds * kRate));
        EXPECT_STREQ(DetectKey(song, kRate).name, name) << tonic;
    }
}
