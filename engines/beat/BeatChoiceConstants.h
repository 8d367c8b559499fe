#pragma once
// Every tuning number of the tempo choice (TempoChoice.h) and the bar choice
// (BarChoice.h), one line each: what it measures, its unit, why this value
// and the songs it was chosen on. "Tuning grooves" is the tuning part of the
// band-groove set of bench/analysis/eval/orvo-analysis-eval, "generated" its
// generated songs (seed 1); the held-out part was never used to choose.
// Onset strengths are the detector's (about 0 to 1). Constants only: no state.

#include <cstdint>

namespace orvo {

struct BeatChoiceConstants {
    // ---- Tempo choice: candidates
    // BPM; below it a candidate must pass the dotted-beat test (slow 6/8 only). Generated 6/8 at 60-100.
    static constexpr double kLowestPlainBpm = 60.0;
    // BPM; fastest candidate. Generated songs reach 180.
    static constexpr double kHighestBpm = 180.0;
    // BPM; slowest candidate (a slow 6/8 at 45-60 dotted quarters). Tuning grooves: slow 6/8 at 51-54.
    static constexpr double kSlowestBpm = 45.0;
    // Beats; how far a bar lag may miss a whole number of beats (scaled up by count/6 for counts above 6).
    // Tuning grooves: two thirds of a 4/4 beat give 2.67 or 5.33 a bar and drop out.
    static constexpr double kBarFitBeats = 0.12;
    // Beats per bar lag that count as fitting: one bar or two, or the dotted beat of a slow compound bar.
    static constexpr int32_t kBarBeatCounts[] = {1, 2, 3, 4, 6, 8, 9, 12, 16};
    // Beats; the count above which kBarFitBeats grows in proportion (longer counts tolerate more drift).
    static constexpr double kBarFitScaleCount = 6.0;

    // ---- Tempo choice: evidence
    // Seconds; an onset counts at a grid point within this distance (at most kOnsetWindowBeats of a beat).
    // Generated and tuning grooves: the timing spread of played notes.
    static constexpr double kOnsetWindowSeconds = 0.03;
    // Beats; the same window as a share of the beat, so fast tempi do not read half beats as beats.
    static constexpr double kOnsetWindowBeats = 0.125;
    // Seconds; stretch over which the grid coherence lets the phase follow a slightly wrong period.
    // Tuning grooves: tempo drift of the rendered grooves stays within a tatum over this stretch.
    static constexpr double kCoherenceStretchSeconds = 6.0;
    // Share of the best candidate's subdivision fit below which a candidate counts its beats across
    // the bar's (three beats in a bar of four) and does not compete. Tuning grooves, third pass.
    static constexpr double kFitShare = 0.6;

    // ---- Tempo choice: score and prior
    // BPM; centre of the moderate tempi, which pay no prior.
    static constexpr double kModerateBpm = 110.0;
    // Octaves below kModerateBpm that stay free (down to 90 BPM). Tuning grooves: two-feel rock at 138.
    static constexpr double kFreeOctavesBelow = 0.3;
    // Octaves above kModerateBpm that stay free (up to 145 BPM). Tuning grooves: fast latin and swing.
    static constexpr double kFreeOctavesAbove = 0.4;
    // Contrast per squared octave beyond the free band. Tuning grooves; 0.2 read a two-feel rock at half.
    static constexpr double kPriorWeight = 0.8;
    // Contrast; how much plainer another octave of the bar tempo must stand out to replace it.
    // Generated: octave errors of the folded bar tempo, 0.51 -> 0.96 tempo.
    static constexpr double kOctaveMargin = 0.03;
    // Contrast; the same for a 2/3 or 3/2 relative (it changes how the bar divides).
    // Generated: a 171 BPM song without drums went to two thirds at 0.03.
    static constexpr double kMeterMargin = 0.05;

    // ---- Tempo choice: dotted beat and halving
    // Onset strength; "nothing sounds" at a grid point below this (half way, thirds). Shared by the
    // dotted-beat test and the halving tests; tuning grooves: a western swing at 129 has 0.047 half
    // way and keeps its tempo.
    static constexpr double kEmptyStrength = 0.045;
    // Share of the stronger beat below which a dotted beat's thirds must stay (a faster pulse counted
    // in threes sounds as loud at its thirds). Generated 6/8 and the tuning grooves' slow 6/8.
    static constexpr double kDottedThirdsBelowBeat = 0.6;
    // Share of the stronger alternate beat below which the weaker one makes beats uneven (a
    // subdivision). Generated: at 0.8 a kick-snare pattern at 150 BPM was halved.
    static constexpr double kUnevenBeats = 0.7;
    // Subdivision fit; lead of the slower beat's grid that halves the winner. Tuning grooves: mended
    // ballads lead by 0.19-0.23, songs read right by at most 0.06.
    static constexpr double kSlowerFitLead = 0.12;
    // Share of the weaker beat the thirds must reach for a pulse of three notes. Tuning grooves:
    // songs read right reach at most 0.49, the mended 6/8 in sixteenths 1.16.
    static constexpr double kThirdsLikeBeat = 0.8;
    // Grid coherence; how much worse the slower beat's sixths may explain the onsets than the
    // winner's grid and still count as well. Tuning grooves, fifth pass.
    static constexpr double kSameFit = 0.02;

    // ---- Bar choice
    // Tatums; fewest tatums inside the analysed windows (two bars of eight) for a choice.
    static constexpr int32_t kFewestTatums = 16;
    // Tatums at one phase; fewest for that phase to compete (one repetition is no evidence).
    static constexpr int32_t kFewestAtPhase = 2;
    // Seconds; a feature or onset counts at a tatum within this distance (at most kTatumWindow tatums).
    static constexpr double kTatumWindowSeconds = 0.05;
    // Tatums; the same window as a share of the median tatum.
    static constexpr double kTatumWindow = 0.25;
    // Weights of a tatum's chord change, bass level and onset strength (each over its mean) in its
    // salience. Chosen from six weightings on the tuning grooves and generated songs.
    static constexpr double kHarmonicWeight = 0.5;
    static constexpr double kBassWeight = 1.0;
    static constexpr double kOnsetWeight = 0.5;
    // Onset strength; lead of the thirds of a beat over its half that makes the beat divide in three
    // (mean per beat). Generated 6/8 songs.
    static constexpr double kThreeInBeatLead = 0.1;
    // Parts of a beat; the divide-in-three test's onset window is the beat over this (a quarter of a
    // third of the beat, so neighbouring thirds never share an onset).
    static constexpr double kThreeInBeatWindowParts = 12.0;
    // Salience; how much more eight tatums must stand out than four for dotted beats to count four to
    // the bar (12/8). Tuning grooves and generated: 0.3 put a bar of four in two generated 6/8 songs.
    static constexpr double kBarOfFourMargin = 0.5;
    // Ratio of the mean chord change at the bar line to that half a bar on that makes dotted beats count
    // four (12/8). Tuning grooves: 2.0-3.2 in twelve, 1.2-1.4 in 6/8; generated 6/8 0.9-1.4.
    static constexpr double kBarOfFourHarmonicRatio = 1.7;
    // Share of half bars; lead of the bass on the root half a bar on that moves the downbeat there.
    // Tuning grooves: right songs below 0.3, mended ones 0.53-1.0.
    static constexpr double kBassRootLead = 0.45;
    // Share of pitch-class energy; lead of the bars' best triad half a bar on that moves the downbeat
    // there when the bass does not tell. Tuning grooves: right songs at most 0.004, the mended 0.066.
    static constexpr double kChordPurityLead = 0.03;
};

}  // namespace orvo
