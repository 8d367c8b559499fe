#pragma once
// The bar of a tracked tatum list: how many tatums a bar holds (4, 6 or 8)
// and where its downbeat falls. A pipeline in four steps:
//  1. evidence per tatum inside the analysed windows: chord change, bass
//     level and onset strength (nearest within a quarter tatum or 50 ms),
//     each over its mean;
//  2. one score per tatum, its salience: those three weighed 1/2, 1, 1/2;
//  3. candidates: for bars of 4, 6 and 8 tatums the phase whose tatums'
//     salience stands out most from the mean;
//  4. the choice: beats that divide in three make a bar of two dotted beats
//     (4 tatums) unless four dotted beats (8) stand out plainly more or the
//     chords change at their start and seldom half way; otherwise 8 unless 6
//     stand out more. A bar of 8 then moves half a bar when the bass sounds
//     the root there plainly more often, or, the bass not telling, when the
//     bars starting there hold one chord more purely.
// BarOfTatums names the rule that decided. All numbers: BeatChoiceConstants.
// Pure functions; any thread.

#include <cstdint>
#include <vector>

#include "engines/beat/BeatMarks.h"

// What the bar analysis measured at one onset: the bass level just after it
// and the change of the pitch-class profile across it (a chord change); and,
// from one spectrum of the ~0.37 s after it, the pitch class of the loudest
// partial between 35 and 180 Hz (the bass note; -1 when nothing sounds
// there) and the pitch-class magnitudes between 130 Hz and 2 kHz (index 0 = C).
struct OnsetFeature {
    int32_t position = 0;
    float bass = 0.0f;
    float harmonic = 0.0f;
    int32_t bassPitch = -1;
    float pitch[12] = {};
};

namespace orvo {

// Which rule decided the bar.
enum class BarRule : int32_t {
    kNone,                  // no choice: fewer than 16 tatums inside the windows, or no features
    kDottedBarOfTwo,        // beats divide in three: two dotted beats (6/8)
    kDottedEightStandOut,   // beats divide in three, eight tatums stand out plainly more (12/8)
    kDottedChordsByEight,   // beats divide in three, chords change at eight tatums' start (12/8)
    kEightStandOut,         // a bar of eight tatums stands out at least as much as six
    kSixStandOut,           // a bar of six tatums stands out more (3/4)
    kBassOnRootHalfBarOn,   // bar of eight moved half a bar: the bass sounds the root there
    kOneChordHalfBarOn,     // bar of eight moved half a bar: its bars hold one chord there
};

// Short name of a rule for logs and reports ("eight tatums stand out", ...);
// "?" for a value that is no rule. The analysis report writes these names.
const char* nameOf(BarRule rule);

}  // namespace orvo

// Tatums per bar (4, 6 or 8; 0 when it cannot tell), the index of a downbeat
// among the first bar's tatums, and the rule that decided.
struct BarOfTatums {
    int32_t tatums = 0;
    int32_t firstDownbeat = 0;
    orvo::BarRule rule = orvo::BarRule::kNone;
};

// The choice described above, from each onset's features (sorted by
// position) and onset strengths. Needs 16 tatums inside the windows.
BarOfTatums ChooseBarOfTatums(const CBeatMarks& tatums, const std::vector<OnsetFeature>& features,
                              const COnsetMarks& onsets, double fs);

// Whether the beats (every second tatum from i0) divide in three: the onsets
// a third and two thirds into a beat are clearly stronger than those half way.
bool BeatsDivideInThree(const CBeatMarks& tatums, int32_t i0, const COnsetMarks& onsets, double fs);
