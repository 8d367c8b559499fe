#pragma once
// CBeatTrack: tempo induction and beat placement from an onset list. Seven
// tempo agents (ratios 4, 2, 1, 0.5, 6, 3, 1.5 of the tatum, half a beat)
// each predict the next event one ratio ahead, look for the onset nearest
// their prediction and score the match; the most confident agent corrects
// the common phase and tempo. Forward induction over the whole song yields
// the 7-agent grid stored with a pre-analysis; a backward pass from an
// anchor and a forward pass to the end write the beats (one per tatum) into
// the beat list.
//
// The onset and beat lists belong to the caller and must outlive the
// tracker. One thread at a time; no locks, no global state.

#include <cstdint>

#include "engines/beat/BeatMarks.h"
#include "engines/beat/BeatRecords.h"

class CBeatTrackIf {
public:
    virtual ~CBeatTrackIf() = default;
    virtual int32_t SetGrid(const stBeatGrid* grid, int32_t anchor, int32_t mode, float initialBpm, float lock) = 0;
    virtual int32_t SetGridWithTempo(const stBeatGrid* grid, int32_t anchor, float initialBpm, float lockGain,
                                     float lock) = 0;
    virtual int32_t GetGrid(stBeatGrid** grid, float* lock) = 0;
    virtual int32_t FinishTracking() = 0;
    virtual int32_t TrackBeats() = 0;
    virtual int32_t InduceTempo() = 0;
    virtual int32_t GetBestPhase(int32_t period) = 0;
    virtual void SetParameter(float p) = 0;
    virtual void SetOption(int32_t option) = 0;
};

class CBeatTrack : public CBeatTrackIf {
public:
    // Answers 0, or 5000003 for a null out pointer or list, or a sample rate
    // that is not positive (the out pointer is then null).
    static int32_t Create(CBeatTrack** out, float initialBpm, COnsetMarks* onsets, CBeatMarks* beats, float fs);
    static int32_t Destroy(CBeatTrack** tracker);

    int32_t SetGrid(const stBeatGrid* grid, int32_t anchor, int32_t mode, float initialBpm, float lock) override;
    int32_t SetGridWithTempo(const stBeatGrid* grid, int32_t anchor, float initialBpm, float lockGain,
                             float lock) override;
    int32_t GetGrid(stBeatGrid** grid, float* lock) override;
    int32_t FinishTracking() override;
    int32_t TrackBeats() override;
    int32_t InduceTempo() override;
    int32_t GetBestPhase(int32_t period) override;
    void SetParameter(float p) override { p_ = p; }
    void SetOption(int32_t option) override { option_ = option; }

    // Inspection for tests and the driver.
    float LockGain() const { return lockGain_; }
    float Lock() const { return lock_; }
    bool IsInitialised() const { return initialised_ != 0; }
    int32_t CurrentOnset() const { return currentOnset_; }
    // Onset weight w(j) from the intervals around onset j.
    float OnsetWeight(int32_t j) const;
    // Confidence smoothing alpha (from the ratio-1 agent's tempo) and tempo
    // smoothing beta (from the best agent's tempo T).
    float Alpha() const;
    float Beta(float bestTempo) const;

private:
    enum class Pass { kInduction, kBackward, kForward };
    CBeatTrack(float initialBpm, COnsetMarks* onsets, CBeatMarks* beats, float fs);

    void SetUpAgents();
    void Seed(const stBeatGrid* grid, int32_t anchor, int32_t mode, float initialBpm, float lock, bool withTempo,
              float lockGain);
    bool GridUsable() const;
    int32_t NearestOnset(int32_t x) const;
    void Evaluate(bool backward);
    void StepUpdate(Pass pass);
    float BeatSalience() const;
    float OnsetWeightAtCurrent() const;

    stBeatGrid agents_[kBeatGridCount] = {};
    float lock_ = 1.0f;
    COnsetMarks* onsets_;
    CBeatMarks* beats_;
    int32_t initialised_ = 0;
    int32_t option_ = 1;
    int32_t r1_ = 2, lead_ = 4, r15_ = 6;
    int32_t currentOnset_ = 0;
    float fs_;
    float B0_;
    float lockGain_ = 0.1f;
    float p_ = 0.0f;
    // Error of the current step (kept from the previous step when no agent
    // finds a further onset; zero and the current onset at a pass's start).
    int32_t bestAgent_ = 4;
    float stepError_ = 0.0f;
    float stepAbsError_ = 0.0f;
    int32_t stepOnset_ = 0;
};
