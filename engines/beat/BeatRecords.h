#pragma once
// Fixed-size records of the beat-tracking engine. Layouts are exact (no
// padding): they are archived byte for byte with a song's pre-analysis.

#include <cstdint>

// One onset or mark: frame position and three values (for onsets value1 is the
// strength and value2/value3 are 0; for beats value1 is the onset weight,
// value2 the tempo in BPM and value3 the salience).
struct stBeatInfoEntry {
    int32_t position;
    float strength;
    float value2;
    float value3;
};
static_assert(sizeof(stBeatInfoEntry) == 16);

// One tempo agent of the beat grid.
struct stBeatGrid {
    int32_t onsetIndex;   // onset matched last
    float position;       // current position, frames
    float period;         // prediction distance, frames (ratio x tatum period)
    float next;           // predicted frame
    float ratio;          // metrical ratio
    float inverseRatio;   // 1 / ratio
    float tempo;          // 30 x fs x ratio / period, BPM
    float confidence;     // smoothed match quality, 0 .. 1
    float score;          // latest match score
};
static_assert(sizeof(stBeatGrid) == 36);

constexpr int32_t kBeatGridCount = 7;

// One beat as the engine reports it.
struct stBeatInfo {
    int32_t position;
    float tempo;
    float salience;
};
static_assert(sizeof(stBeatInfo) == 12);

// Result of one downbeat-analysis window.
struct stDownbeatResult {
    int32_t barLength;
    float barConfidence;
    int32_t downbeatLocation;
    float downbeatConfidence;
    int32_t beatsPerBar;
};
static_assert(sizeof(stDownbeatResult) == 20);
