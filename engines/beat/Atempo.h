#pragma once
// The beat-tracking engine behind one abstract interface. CAtempo_If turns a
// stream of audio into onsets, a tempo, a beat list, the beats per bar and
// the first downbeat, and hands out the pre-analysis state (onsets, 7-entry
// tempo grid, lock, downbeat, bar length, initial BPM) that lets a later
// instance track beats again without the audio. Failures are integer codes
// (engines/foundation/EngineCodes.h); no operation throws.
//
// Engine version 1 (CAtempo3) is the one the application creates: onset
// detection, downbeat and bar analysis on 30-second windows, tempo induction
// and beat tracking, and a constant-tempo grid (tempo mode 1). Version 0
// (CAtempo) estimates its starting tempo by periodicity analysis of a
// 24-second stretch and has no bar analysis.
//
// Calling order: CreateInstance -> PreAnalysis per block, FinishPreAnalysis
// (or SetPreAnalysisResult + SetInitialBpmEstimate) -> TrackBeats -> queries
// -> DestroyInstance. Reset returns to the second step.
//
// Tracked beats are tatums (two per beat); tempi are beat BPM; beats per bar
// counts tatums (a 4/4 bar has 8). Positions are frames from the first frame
// handed to the engine after creation or Reset.
//
// One thread at a time per instance; no locks, no threads, no mutable global
// state (FFT plans are made at creation under the kit's planner lock).

#include <cstdint>

#include "engines/beat/BeatRecords.h"

class CAtempo_If {
public:
    // Sets *instance to null first. Version 0 makes a CAtempo, version 1 a
    // CAtempo3 with windowSeconds per downbeat window. Any failure of the
    // creation (memory, sample rate of 11,024 Hz or less, channel count below
    // 1, a window that is not positive) answers 1000001; an unknown version
    // answers 5000003. The pointer stays null on every failure.
    static int32_t CreateInstance(CAtempo_If** instance, int32_t sampleRate, int32_t channels, int32_t version,
                                  float windowSeconds);
    // 5000003 for a null instance; otherwise destroys it, nulls the pointer, 0.
    static int32_t DestroyInstance(CAtempo_If** instance);
    static int32_t GetVersion(int32_t index);  // 3, 1, 6, 186; the major number otherwise
    static const char* GetBuildDate();         // "Nov 28 2012"

    virtual ~CAtempo_If() = default;

    virtual int32_t Reset() = 0;
    // channels: one pointer per channel (non-interleaved). Blocks of any size.
    virtual int32_t PreAnalysis(float* const* channels, int32_t frames) = 0;
    virtual int32_t FinishPreAnalysis(bool useBarTempo) = 0;
    virtual int32_t HasPreAnalysisEstimate() = 0;
    virtual float EstimateInitialBpm() = 0;
    // The pointers point into the instance and stay valid until the next
    // operation that changes it. downbeatLocation and barLength may be null.
    virtual int32_t GetPreAnalysisResult(stBeatInfoEntry** onsets, int32_t* onsetCount, stBeatGrid** grid,
                                         int32_t* gridCount, float* lock, int32_t* downbeatLocation,
                                         int32_t* barLength) = 0;
    // Copies what it is given. 5000003 (instance unchanged) for a null
    // pointer, a negative onset count, a grid count other than 7, or onsets
    // not in ascending order.
    virtual int32_t SetPreAnalysisResult(const stBeatInfoEntry* onsets, int32_t onsetCount, const stBeatGrid* grid,
                                         int32_t gridCount, float lock, int32_t downbeatLocation,
                                         int32_t barLength) = 0;
    virtual float GetInitialBpmEstimate() = 0;
    virtual int32_t SetInitialBpmEstimate(float bpm) = 0;
    virtual int32_t TrackBeats(int32_t firstDownbeat, bool secondPass, bool trackerOption, float lockGain) = 0;
    virtual int32_t GetNumBeats(int32_t tempoMode) = 0;
    virtual float GetOverallTempo(int32_t tempoMode) = 0;
    virtual int32_t GetBeatsPerBar(int32_t tempoMode) = 0;
    virtual int32_t GetFirstDownbeat(int32_t beatsPerBar, int32_t tempoMode) = 0;
    virtual int32_t GetBeat(stBeatInfo* beat, int32_t index, int32_t tempoMode) = 0;
    virtual void SetBeatMusicOpt(bool on) = 0;
};
