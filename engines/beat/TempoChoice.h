#pragma once
// The beat tempo that seeds tracking, chosen among the relatives of the bar
// tempo by what the onsets say. A pipeline in four steps:
//  1. candidates: the bar tempo's octaves and its 2/3 and 3/2 relatives
//     within 45-180 BPM; with the bar lag known only those that divide it
//     evenly (BeatsFitBar);
//  2. evidence per candidate: onset contrast (its beats against the half
//     beats, PulseContrast), grid coherence of its halves or thirds
//     (SubdivisionFit), and the levels at its beats, halves and thirds
//     (LevelsOfBeats) for the dotted-beat test;
//  3. one score: the onset contrast less the prior, which grows with the
//     square of the octaves beyond the moderate tempi (90-145 BPM); a
//     candidate whose grid fits far worse than the best does not compete, and
//     one below 60 BPM competes only as a dotted beat;
//  4. the choice: the plainest candidate when it beats the bar tempo's score
//     by a margin; then the winner is halved when it is the subdivision of a
//     slower beat (three named tests).
// TempoChoice names the rule that decided. All numbers: BeatChoiceConstants.
// Pure functions; any thread.

#include <cstdint>

#include "engines/beat/BeatMarks.h"

namespace orvo {

// Which rule decided the beat tempo.
enum class TempoRule : int32_t {
    kBarTempo,            // the bar tempo itself: no relative stood out plainly more
    kPlainerOctave,       // another octave's beats stand out more plainly (by kOctaveMargin)
    kPlainerMeter,        // a 2/3 or 3/2 relative's beats stand out more plainly (by kMeterMargin)
    kHalvedUnevenPulse,   // halved: nothing between the beats, alternate beats uneven
    kHalvedSlowerGrid,    // halved: the slower beat's grid explains the onsets plainly better
    kHalvedThreeNotePulse,  // halved: a pulse of three notes under a dotted beat (6/8 in sixteenths)
};

// Short name of a rule for logs and reports ("plainer octave", ...); "?" for
// a value that is no rule. The analysis report writes these names.
const char* nameOf(TempoRule rule);

struct TempoChoice {
    float bpm = 0.0f;
    TempoRule rule = TempoRule::kBarTempo;
};

// The choice described above for the bar tempo `bpm` (already folded into
// 65-165), beat phase from `phase` (the downbeat frame) and the bar lag
// `barFrames` (0: unknown).
TempoChoice ChooseBeatTempo(const COnsetMarks& onsets, double fs, float bpm, double phase, double barFrames = 0.0);

// Mean onset strength at the two alternating beats of a tempo (a, b), half
// way between beats and at the louder of a third or two thirds into them,
// for the half-beat phase whose weaker beat stands out most from the half
// beats. valid is false when the onsets hold no whole beat.
struct BeatLevels {
    bool valid = false;
    double a = 0.0, b = 0.0, half = 0.0, third = 0.0;
};
BeatLevels LevelsOfBeats(const COnsetMarks& onsets, double fs, double bpm, double phase);

// How well a grid of `period` frames explains the onsets: per stretch of
// kCoherenceStretchSeconds the length of the strength-weighted sum of the
// onsets' phase vectors, summed over stretches and divided by the whole
// strength (1: every onset on the grid; near 0: spread over its phases).
double PhaseCoherence(const COnsetMarks& onsets, double fs, double period);

}  // namespace orvo

// The beat tempo of ChooseBeatTempo alone.
float BeatTempoOfOnsets(const COnsetMarks& onsets, double fs, float bpm, double phase, double barFrames = 0.0);

// Whether a lag of barFrames holds a whole number of beats of bpm: 1, 2, 3,
// 4, 6, 8, 9, 12 or 16 within 0.12 beat (more for the longer counts: the lag
// is one bar or two, or the dotted beat of a slow compound bar).
bool BeatsFitBar(double barFrames, double fs, double bpm);
