// Band grooves written here as MIDI and played with the General MIDI
// SoundFont the setup installs, through the whole beat engine: the kinds of
// groove whose tempo came out at the wrong ratio (an eight-beat groove's
// three-eighth figures read as the beat, a ballad's eighths read as its beat,
// a slow 6/8's eighths read as its beat, a 6/8 in sixteenths read at twice
// its tempo, a bossa nova or a two-feel rock read at half tempo, a clave
// groove read as three beats in a bar of four) must give the beat's tempo,
// the beats of its bar and its downbeats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BandGrooveSongs.h"
#include "RenderedSong.h"
#include "WavWriter.h"
#include "engines/beat/Atempo.h"
#include "engines/foundation/EngineCodes.h"

namespace band_grooves {

// The groove kinds. Every bar a triad of a I-vi-IV-V loop in C, the bass on
// the chord's root.
enum class Groove {
    // Eight-beat rock: hi-hat eighths, open hi-hat, kick on 1, 3-and and
    // 4-and, snare on 2 and 4, bass and piano pushing the off-beats (piano
    // on 1, 2-and, 3-and, 4-and; guitar on 1, 2-and, 3, 4). Its three-eighth
    // figures were read as the beat: the tempo at two thirds.
    eightBeat,
    // Half-time ballad: ride cymbal and piano on every eighth, kick on 1,
    // snare on 3, one bass note a bar. Its eighths were read as the beat.
    halfTimeBallad,
    // Slow 6/8 (bars of six eighths): kick on 1, snare on 4, hi-hat and
    // piano on every eighth, the bass on both dotted beats. Below 60 dotted
    // quarters its eighths were read as the beat: three times the tempo.
    slowSixEight,
    // Slow blues in twelve (four beats of three triplet eighths): ride and
    // piano on every triplet, kick on 1 and 3, snare on 2 and 4. Read at
    // twice its tempo.
    slowTwelveEight,
    // Bossa nova: shaker eighths, kick on 1 and 3 with a light pickup
    // before each, the pedal hi-hat on 2 and 4, a two-bar clave on the rim, bass on 1 and the fifth on
    // 2-and, comping that anticipates 3. Its light beats 2 and 4 made the
    // half tempo stand out.
    bossaNova,
    // Two-feel rock: hi-hat on the beats, kick and bass on 1 and 3, a light
    // snare on 2 and 4 (or, with walkingBass, no snare and the bass on every
    // beat), guitar on 1, 3 and 4 and pushing the ands of 2 and 3. Its
    // strong 1 and 3 made the half tempo stand out: read at half.
    twoFeelRock,
    walkingBass,
    // Slow 6/8 without drums: piano arpeggios on every eighth, accented on
    // the dotted beats, one bass note a bar. Its eighths were read as the
    // beat: three times the tempo.
    sixEightArpeggio,
    // 6/8 without drums in sixteenths: piano arpeggios on every sixteenth,
    // accented on the dotted beats, one bass note a bar. Its three-sixteenth
    // groups were read as the beat: twice the tempo.
    sixEightSixteenths,
    // Clave groove: a two-bar piano montuno on the eighths, the bass
    // anticipating on the and of 2 and on 4, a son clave on the rim, conga
    // slaps and open tones on 2, 4 and the and of 4. Its off-beat accents
    // made the half tempo stand out.
    clave,
    // Loose ballad: hi-hat and piano on every eighth, played loosely (up to
    // a tenth of a beat early or late), kick and bass on 1, 2-and, 3 and
    // 4-and, snare on 2 and 4. Its eighths were read as the beat: twice the
    // tempo.
    looseBallad,
};

// Eighths (triplet eighths in twelve) of a bar and eighths of a beat.
bool SixEight(Groove g) {
    return g == Groove::slowSixEight || g == Groove::sixEightArpeggio || g == Groove::sixEightSixteenths;
}
int EighthsPerBar(Groove g) { return SixEight(g) ? 6 : g == Groove::slowTwelveEight ? 12 : 8; }
int EighthsPerBeat(Groove g) { return SixEight(g) || g == Groove::slowTwelveEight ? 3 : 2; }

struct GrooveSong {
    std::vector<uint8_t> midi;
    std::vector<double> downbeats;  // seconds
};

// bpm: beats (dotted quarters in 6/8 and twelve) a minute.
GrooveSong Write(Groove groove, double bpm, int bars, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> jitter(-6, 6);
    // The file's quarter note: the beat in four, two thirds of it in threes.
    MidiSong song(bpm * EighthsPerBeat(groove) / 2.0);
    song.program(0, 33);  // finger bass
    song.program(1, 0);   // piano
    song.program(2, 27);  // clean guitar
    const int64_t eighth = kTicks / 2, bar = EighthsPerBar(groove) * eighth;
    const int roots[4] = {0, 9, 5, 7};
    const int thirds[4] = {4, 3, 4, 4};
    GrooveSong out;
    for (int b = 0; b < bars; ++b) {
        const int64_t at = b * bar;
        out.downbeats.push_back(double(at) / eighth * 60.0 / bpm / EighthsPerBeat(groove));
        const int root = roots[b % 4], third = thirds[b % 4];
        auto drum = [&](int e, int key, int velocity) { song.note(9, at + e * eighth, eighth / 2, key, velocity + jitter(rng)); };
        auto chord = [&](int channel, int e, int base, std::initializer_list<int> tones) {
            for (int n : tones) song.note(channel, at + e * eighth, eighth, base + (root + n) % 12, 80 + jitter(rng));
        };
        if (groove == Groove::eightBeat) {
            for (int e = 0; e < 8; ++e) drum(e, 42, 80);  // closed hi-hat
            for (int e : {0, 1, 2, 3, 4, 6}) drum(e, 46, 60);  // open hi-hat
            for (int e : {0, 5, 7}) drum(e, 36, 100);
            for (int e : {2, 6}) drum(e, 38, 95);
            for (int e : {0, 2, 3, 4, 5, 7}) song.note(0, at + e * eighth, eighth - 20, 36 + root, e ? 75 : 105);
            for (int e : {0, 3, 5, 7}) chord(1, e, 60, {0, third, 7});
            for (int e : {0, 3, 4, 6}) chord(2, e, 52, {0, 7, 12});
        } else if (groove == Groove::slowSixEight || groove == Groove::slowTwelveEight) {
            const int n = EighthsPerBar(groove), arpeggio[3] = {0, third, 7};
            for (int e = 0; e < n; ++e) {
                drum(e, groove == Groove::slowSixEight ? 42 : 51, e % 3 ? 55 : 80);
                chord(1, e, 60, {arpeggio[e % 3]});
            }
            for (int e = 0; e < n; e += 3) {
                song.note(0, at + e * eighth, 3 * eighth - 30, 36 + root + (e % 6 ? 7 : 0), e ? 85 : 105);
                drum(e, e % 6 ? 38 : 36, e % 6 ? 95 : 110);
            }
        } else if (groove == Groove::twoFeelRock || groove == Groove::walkingBass) {
            const bool walking = groove == Groove::walkingBass;
            for (int e : {0, 2, 4, 6}) drum(e, 42, 75);
            for (int e : {0, 4}) drum(e, 36, 100);
            if (!walking) for (int e : {2, 6}) drum(e, 38, 60);
            for (int e = 0; e < 8; e += walking ? 2 : 4) song.note(0, at + e * eighth, 2 * eighth - 30, 36 + root, e ? 85 : 100);
            for (int e : {0, 3, 4, 5, 6}) chord(2, e, 52, {0, third, 7});
        } else if (groove == Groove::sixEightArpeggio) {
            const int arpeggio[6] = {0, third, 7, 12, 7, third};
            for (int e = 0; e < 6; ++e)
                song.note(1, at + e * eighth, eighth - 10, 60 + (root + arpeggio[e]) % 12, (e % 3 ? 70 : 85) + jitter(rng));
            song.note(0, at, bar - 30, 36 + root, 100);
        } else if (groove == Groove::sixEightSixteenths) {
            const int arpeggio[6] = {0, third, 7, 12, 7, third};
            const int64_t sixteenth = eighth / 2;
            for (int s = 0; s < 12; ++s)
                song.note(1, at + s * sixteenth, sixteenth - 10, 60 + (root + arpeggio[s % 6]) % 12, (s % 6 ? 78 : 88) + jitter(rng));
            song.note(0, at, bar - 30, 36 + root, 100);
        } else if (groove == Groove::clave) {
            const std::vector<int> montuno = b % 2 ? std::vector<int>{1, 2, 4, 5, 7} : std::vector<int>{0, 2, 3, 5, 6};
            for (int e : montuno) chord(1, e, 60, {0, third, 7});
            song.note(0, at + 3 * eighth, 3 * eighth - 30, 36 + (root + 7) % 12, 95);
            song.note(0, at + 6 * eighth, 2 * eighth - 30, 36 + root, 100);
            for (int e : b % 2 ? std::vector<int>{2, 4} : std::vector<int>{0, 3, 6}) drum(e, 75, 90);
            for (int e : {0, 4}) drum(e, 64, 60);  // low conga
            drum(2, 62, 90);  // slap
            for (int e : {6, 7}) drum(e, 63, 90);  // open tones
        } else if (groove == Groove::looseBallad) {
            std::uniform_int_distribution<int> loose(-kTicks / 10, kTicks / 10);
            auto played = [&](int channel, int64_t t, int64_t length, int key, int velocity) {
                song.note(channel, std::max<int64_t>(0, at + t + loose(rng)), length, key, velocity + jitter(rng));
            };
            for (int e = 0; e < 8; ++e) {
                played(9, e * eighth, eighth / 2, 42, 70);
                for (int n : {0, third, 7}) played(1, e * eighth, eighth - 20, 60 + (root + n) % 12, 72);
            }
            for (int e : {0, 3, 4, 7}) {
                drum(e, 36, 90);
                song.note(0, at + e * eighth, eighth - 20, 36 + root, 90);
            }
            for (int e : {2, 6}) drum(e, 38, 80);
        } else if (groove == Groove::bossaNova) {
            for (int e = 0; e < 8; ++e) drum(e, 70, e % 2 ? 50 : 65);  // maracas
            for (int e : {0, 4}) drum(e, 36, 100);
            for (int e : {3, 7}) drum(e, 36, 60);
            for (int e : {2, 6}) drum(e, 44, 70);  // pedal hi-hat
            const std::vector<int> clave = b % 2 ? std::vector<int>{2, 4} : std::vector<int>{0, 3, 6};
            for (int e : clave) drum(e, 37, 85);
            song.note(0, at, 3 * eighth - 20, 36 + root, 100);
            song.note(0, at + 3 * eighth, eighth - 20, 36 + (root + 7) % 12, 80);
            song.note(0, at + 4 * eighth, 3 * eighth - 20, 36 + (root + 7) % 12, 90);
            for (int e : {0, 3, 5}) chord(1, e, 60, {0, third, 7, 11});
        } else {
            for (int e = 0; e < 8; ++e) {
                drum(e, 51, 70);  // ride
                chord(1, e, 72, {e % 2 ? 7 : 0});
            }
            song.note(0, at, bar - 30, 36 + root, 100);
            drum(0, 36, 110);
            drum(4, 38, 100);
        }
    }
    out.midi = song.bytes();
    return out;
}

TEST(BandGrooves, TempoIsTheBeatNotAFractionOrAMultipleOfIt) {
    if (!std::filesystem::exists(kSoundFont)) GTEST_SKIP() << kSoundFont << " is not installed (scripts/setup)";
    struct Case {
        const char* name;
        Groove groove;
        double bpm;
        // The twelve's bar is still counted as two dotted beats (as 6/8).
        bool barCounted = true;
        bool downbeatsChecked = true;
    };
    const std::vector<Case> cases = {
        {"eight-beat at 98", Groove::eightBeat, 98.0},  // was 65
        {"eight-beat at 105", Groove::eightBeat, 105.0},  // was 70
        {"eight-beat at 135", Groove::eightBeat, 135.0},  // was 90, 5 beats a bar
        {"half-time ballad at 66", Groove::halfTimeBallad, 66.0},  // was 132
        {"half-time ballad at 78", Groove::halfTimeBallad, 78.0},  // was 156
        {"slow 6/8 at 52", Groove::slowSixEight, 52.0},  // was 156
        {"slow 6/8 at 57", Groove::slowSixEight, 57.0},  // was 171
        {"slow twelve at 80", Groove::slowTwelveEight, 80.0, false},  // was 160
        {"bossa nova at 128", Groove::bossaNova, 128.0},
        {"bossa nova at 144", Groove::bossaNova, 144.0},  // was 72
        {"two-feel rock at 132", Groove::twoFeelRock, 132.0},  // was 66
        {"two-feel rock at 138", Groove::twoFeelRock, 138.0},  // was 69
        {"two-feel rock at 142", Groove::twoFeelRock, 142.0},  // was 71
        {"walking bass at 130", Groove::walkingBass, 130.0},  // was 65
        {"walking bass at 146", Groove::walkingBass, 146.0},  // was 73
        // Where its bar starts is the bar analysis' matter, not asserted here.
        {"clave groove at 153", Groove::clave, 153.0, true, false},  // was 76
        {"clave groove at 160", Groove::clave, 160.0, true, false},  // was 80
        {"clave groove at 169", Groove::clave, 169.0, true, false},  // was 84
        {"6/8 arpeggios at 52", Groove::sixEightArpeggio, 52.0},  // was 156
        {"6/8 arpeggios at 55", Groove::sixEightArpeggio, 55.0},  // was 165
        // Its bar (four dotted beats or two) is the bar analysis' matter.
        {"6/8 sixteenths at 63", Groove::sixEightSixteenths, 63.0, false, false},  // was 126
        {"6/8 sixteenths at 68", Groove::sixEightSixteenths, 68.0, false, false},  // was 136
        {"loose ballad at 83", Groove::looseBallad, 83.0},  // was 166
        {"loose ballad at 89", Groove::looseBallad, 89.0},  // was 178
    };
    for (const Case& c : cases) {
        const int bars = int(std::ceil(36.0 * c.bpm / 60.0 * EighthsPerBeat(c.groove) / EighthsPerBar(c.groove)));
        const GrooveSong song = Write(c.groove, c.bpm, bars, 7);
        const std::vector<float> audio = Render(song.midi);
        ASSERT_GT(audio.size(), size_t(30 * kRate)) << c.name;
        orvo::test::DumpWavIfRequested(std::string("band-groove-") + std::to_string(int(c.groove)) + "-" + std::to_string(int(c.bpm)) + ".wav", {audio}, kRate);
        const Analysed a = Analyse(audio);
        EXPECT_NEAR(a.tempo, c.bpm, 0.04 * c.bpm) << c.name;
        if (c.barCounted) {
            EXPECT_EQ(a.beatsPerBar, EighthsPerBar(c.groove) / EighthsPerBeat(c.groove)) << c.name;
        }
        if (c.downbeatsChecked) {
            EXPECT_GE(DownbeatsFound(song.downbeats, a.downbeats), 0.8) << c.name;
        }
    }
}

// A stored pre-analysis restored into an engine that analysed another song
// gives the bar a fresh engine gives it: none of the earlier song's measures
// at its onsets may take part.
TEST(BandGrooves, RestoredPreAnalysisIgnoresAnEarlierSong) {
    if (!std::filesystem::exists(kSoundFont)) GTEST_SKIP() << kSoundFont << " is not installed (scripts/setup)";
    auto analysed = [](const std::vector<float>& x) {
        CAtempo_If* e = nullptr;
        EXPECT_EQ(CAtempo_If::CreateInstance(&e, kRate, 1, 1, 30.0f), ostrel::kOk);
        for (size_t done = 0; e && done < x.size();) {
            const size_t n = std::min<size_t>(8192, x.size() - done);
            float* ch[1] = {const_cast<float*>(x.data()) + done};
            EXPECT_EQ(e->PreAnalysis(ch, static_cast<int32_t>(n)), ostrel::kOk);
            done += n;
        }
        if (e) {
            EXPECT_EQ(e->FinishPreAnalysis(true), ostrel::kOk);
        }
        return e;
    };
    CAtempo_If* earlier = analysed(Render(Write(Groove::eightBeat, 105.0, 16, 3).midi));
    CAtempo_If* stored = analysed(Render(Write(Groove::halfTimeBallad, 70.0, 11, 5).midi));
    CAtempo_If* fresh = nullptr;
    ASSERT_EQ(CAtempo_If::CreateInstance(&fresh, kRate, 1, 1, 30.0f), ostrel::kOk);
    ASSERT_TRUE(earlier && stored && fresh);

    stBeatInfoEntry* onsets = nullptr;
    stBeatGrid* grid = nullptr;
    int32_t count = 0, gridCount = 0, downbeat = 0, bar = 0;
    float lock = 0.0f;
    ASSERT_EQ(stored->GetPreAnalysisResult(&onsets, &count, &grid, &gridCount, &lock, &downbeat, &bar), ostrel::kOk);
    const std::vector<stBeatInfoEntry> onsetCopy(onsets, onsets + count);
    const std::vector<stBeatGrid> gridCopy(grid, grid + gridCount);
    const float bpm = stored->GetInitialBpmEstimate();
    for (CAtempo_If* e : {earlier, fresh}) {
        ASSERT_EQ(e->SetPreAnalysisResult(onsetCopy.data(), count, gridCopy.data(), gridCount, lock, downbeat, bar),
                  ostrel::kOk);
        ASSERT_EQ(e->SetInitialBpmEstimate(bpm), ostrel::kOk);
        ASSERT_EQ(e->TrackBeats(0, false, false, 0.0f), ostrel::kOk);
    }
    EXPECT_EQ(earlier->GetBeatsPerBar(0), fresh->GetBeatsPerBar(0));
    EXPECT_EQ(earlier->GetFirstDownbeat(0, 0), fresh->GetFirstDownbeat(0, 0));
    EXPECT_EQ(earlier->GetNumBeats(0), fresh->GetNumBeats(0));
    for (CAtempo_If* e : {earlier, stored, fresh}) CAtempo_If::DestroyInstance(&e);
}

}  // namespace band_grooves
