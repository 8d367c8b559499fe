// The bar of band grooves written here as MIDI and played with the General
// MIDI SoundFont: grooves whose beats were tracked right but whose bar came
// out wrong must give the beats of their bar and their downbeats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BandGrooveSongs.h"
#include "RenderedSong.h"
#include "WavWriter.h"

namespace band_grooves {
namespace {

struct MeterSong {
    std::vector<uint8_t> midi;
    std::vector<double> downbeats;  // seconds
};

// A slow ballad in twelve: bars of four dotted beats of three triplet eighths,
// one triad a bar of a I-vi-IV-V loop in D. Ride and piano arpeggio on every
// triplet eighth, kick on beats 1 and 3, snare on 2 and 4, the bass on the
// root on beats 1 and 3 (`fifthOnThree`: the fifth on 3). The drums and bass
// repeat every two dotted beats; only the chords change once a bar.
MeterSong WriteTwelveBallad(double bpm, int bars, bool fifthOnThree, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> jitter(-6, 6);
    MidiSong song(bpm * 3.0 / 2.0);  // the file's quarter note: two triplet eighths
    song.program(0, 33);             // finger bass
    song.program(1, 0);              // piano
    const int64_t eighth = kTicks / 2, bar = 12 * eighth;
    const int roots[4] = {2, 11, 7, 9};
    const int thirds[4] = {4, 3, 4, 4};
    MeterSong out;
    for (int b = 0; b < bars; ++b) {
        const int64_t at = b * bar;
        out.downbeats.push_back(double(b) * 4.0 * 60.0 / bpm);
        const int root = roots[b % 4];
        const int arpeggio[3] = {0, thirds[b % 4], 7};
        auto drum = [&](int e, int key, int velocity) { song.note(9, at + e * eighth, eighth / 2, key, velocity + jitter(rng)); };
        for (int e = 0; e < 12; ++e) {
            drum(e, 51, e % 3 ? 55 : 75);
            song.note(1, at + e * eighth, eighth, 60 + (root + arpeggio[e % 3]) % 12, 70 + jitter(rng));
        }
        for (int e : {0, 6}) {
            drum(e, 36, 105);
            const int key = 36 + root + (e && fifthOnThree ? 7 : 0);
            song.note(0, at + e * eighth, 6 * eighth - 30, key, 95 + jitter(rng));
        }
        for (int e : {3, 9}) drum(e, 38, 95);
    }
    out.midi = song.bytes();
    return out;
}

// Renders the song, writes it as `dumpName` when asked, and expects its
// tempo (the bar is judged on songs with the right beat), four beats a bar
// and most of its downbeats.
void ExpectFourBeatsFromTheBarLine(const MeterSong& song, double bpm, const char* name, const std::string& dumpName) {
    const std::vector<float> audio = Render(song.midi);
    ASSERT_GT(audio.size(), size_t(30 * kRate)) << name;
    orvo::test::DumpWavIfRequested(dumpName, {audio}, kRate);
    const Analysed a = Analyse(audio);
    ASSERT_NEAR(a.tempo, bpm, 0.04 * bpm) << name << ": the bar is judged on songs with the right beat";
    EXPECT_EQ(a.beatsPerBar, 4) << name;
    EXPECT_GE(DownbeatsFound(song.downbeats, a.downbeats), 0.8) << name;
}

// A slow ballad in twelve whose drums and bass repeat every two dotted beats
// used to be counted two beats a bar, as a 6/8; its chords change only at
// the bar line of four dotted beats.
TEST(BandGrooveMeter, TwelveBalladCountsFourDottedBeats) {
    if (!std::filesystem::exists(kSoundFont)) GTEST_SKIP() << kSoundFont << " is not installed (scripts/setup)";
    struct Case {
        const char* name;
        double bpm;
        bool fifthOnThree;
    };
    const std::vector<Case> cases = {
        {"twelve ballad at 58, root on 1 and 3", 58.0, false},
        {"twelve ballad at 58, fifth on 3", 58.0, true},
        {"twelve ballad at 66, fifth on 3", 66.0, true},
    };
    for (const Case& c : cases) {
        const int bars = int(std::ceil(36.0 * c.bpm / 60.0 / 4.0));
        ExpectFourBeatsFromTheBarLine(WriteTwelveBallad(c.bpm, bars, c.fifthOnThree, 11), c.bpm, c.name,
                                      std::string("twelve-ballad-") + std::to_string(int(c.bpm)) + (c.fifthOnThree ? "-fifth" : "-root") + ".wav");
    }
}

// A groove of two chords a bar (I-vi-IV-V in D, a chord on beats 1 and 3):
// closed hi-hat and piano on every eighth, kick on 1 and 3, snare on 2 and 4,
// the bass on the chord's root on beat 1 and on the fifth of the next chord
// on beat 3. Kick and bass lean on beat 3 (`accentOnThree`), as in grooves
// that push into the second half of the bar. `oneChord`: one chord a bar,
// the bass on its root on beats 1 and 3 (a ballad's bass).
MeterSong WriteTwoChordGroove(double bpm, int bars, bool accentOnThree, unsigned seed, bool oneChord = false) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> jitter(-6, 6);
    MidiSong song(bpm);
    song.program(0, 33);  // finger bass
    song.program(1, 0);   // piano
    const int64_t eighth = kTicks / 2, bar = 8 * eighth;
    const int roots[4] = {2, 11, 7, 9};
    const int thirds[4] = {4, 3, 4, 4};
    const int lift = accentOnThree ? (oneChord ? 30 : 15) : 0;
    MeterSong out;
    for (int b = 0; b < bars; ++b) {
        const int64_t at = b * bar;
        out.downbeats.push_back(double(b) * 4.0 * 60.0 / bpm);
        auto drum = [&](int e, int key, int velocity) { song.note(9, at + e * eighth, eighth / 2, key, velocity + jitter(rng)); };
        for (int half = 0; half < 2; ++half) {
            const int chord = oneChord ? b % 4 : (2 * b + half) % 4;
            for (int e = 4 * half; e < 4 * half + 4; ++e) {
                drum(e, 42, e % 2 ? 55 : 75);
                for (int tone : {0, thirds[chord], 7})
                    song.note(1, at + e * eighth, eighth, 60 + (roots[chord] + tone) % 12, 80 + jitter(rng));
            }
            drum(4 * half, 36, 100 + lift * half);
            drum(4 * half + 2, 38, 95);
            const int key = 36 + (roots[chord] + (half && !oneChord ? 7 : 0)) % 12;
            song.note(0, at + 4 * half * eighth, 4 * eighth - 30, key, 80 + lift * half + jitter(rng));
        }
    }
    out.midi = song.bytes();
    return out;
}

// With two chords a bar the chord change, bass level and onset strength mark
// beats 1 and 3 alike; the bar line is where the bass sounds the chord's
// root. These grooves were read with the downbeat on beat 3.
TEST(BandGrooveMeter, TwoChordGrooveFindsTheBarLineByTheBassRoot) {
    if (!std::filesystem::exists(kSoundFont)) GTEST_SKIP() << kSoundFont << " is not installed (scripts/setup)";
    struct Case {
        const char* name;
        double bpm;
        bool accentOnThree;
    };
    const std::vector<Case> cases = {
        {"two chords a bar at 100, accent on 3", 100.0, true},
        {"two chords a bar at 124, accent on 3", 124.0, true},
        {"two chords a bar at 112, even", 112.0, false},
    };
    for (const Case& c : cases) {
        const int bars = int(std::ceil(36.0 * c.bpm / 60.0 / 4.0));
        ExpectFourBeatsFromTheBarLine(WriteTwoChordGroove(c.bpm, bars, c.accentOnThree, 5), c.bpm, c.name,
                                      std::string("two-chord-groove-") + std::to_string(int(c.bpm)) + (c.accentOnThree ? "-accent" : "-even") + ".wav");
    }
}

// One chord a bar with the bass on the root on beats 1 and 3 and kick and
// bass leaning on 3: the bass names the root at both half bars, so it cannot
// place the bar line; the bar line is where a bar's notes make one chord.
// These grooves were read with the downbeat on beat 3.
TEST(BandGrooveMeter, OneChordBalladFindsTheBarLineWhereItsNotesMakeOneChord) {
    if (!std::filesystem::exists(kSoundFont)) GTEST_SKIP() << kSoundFont << " is not installed (scripts/setup)";
    for (double bpm : {92.0, 108.0}) {
        const std::string name = "one chord a bar at " + std::to_string(int(bpm)) + ", accent on 3";
        const int bars = int(std::ceil(36.0 * bpm / 60.0 / 4.0));
        ExpectFourBeatsFromTheBarLine(WriteTwoChordGroove(bpm, bars, true, 5, true), bpm, name.c_str(),
                                      "one-chord-ballad-" + std::to_string(int(bpm)) + ".wav");
    }
}

}  // namespace
}  // namespace band_grooves
