#pragma once
// The two engines behind CAtempo_If. Clients use the interface only; the
// concrete classes are visible for the interface's create and destroy
// functions.

#include <cstdint>
#include <memory>
#include <vector>

#include "engines/beat/Atempo.h"
#include "engines/beat/BarChoice.h"
#include "engines/beat/BeatMarks.h"
#include "engines/beat/TempoChoice.h"

class COnsetTracking;
class CBeatTrack;
class CDownbeat;
namespace ostrel {
class CFft;
}

// The tempo choice (BeatTempoOfOnsets, BeatsFitBar: TempoChoice.h) and the
// bar choice (OnsetFeature, BarOfTatums, ChooseBarOfTatums: BarChoice.h)
// that version 1 makes after the bar analysis and after tracking.

// Tatums between a downbeat and the next bar's, reduced to one bar: 12 (two
// bars of 3/4) become 6; then divided by 3 while a multiple of 12 and halved
// while above 10 and even. 0 and below give 0.
int32_t ReduceTatumsPerBar(int32_t tatums);

// Engine version 1: onsets, downbeat windows, tempo induction, beat
// tracking and a constant-tempo grid.
class CAtempo3 final : public CAtempo_If {
public:
    // 0, or 1000001 (nothing is left allocated).
    static int32_t Create(CAtempo3** out, int32_t sampleRate, int32_t channels, float windowSeconds);
    ~CAtempo3() override;

    int32_t Reset() override;
    int32_t PreAnalysis(float* const* channels, int32_t frames) override;
    int32_t FinishPreAnalysis(bool useBarTempo) override;
    int32_t HasPreAnalysisEstimate() override;
    float EstimateInitialBpm() override;
    int32_t GetPreAnalysisResult(stBeatInfoEntry** onsets, int32_t* onsetCount, stBeatGrid** grid,
                                 int32_t* gridCount, float* lock, int32_t* downbeatLocation,
                                 int32_t* barLength) override;
    int32_t SetPreAnalysisResult(const stBeatInfoEntry* onsets, int32_t onsetCount, const stBeatGrid* grid,
                                 int32_t gridCount, float lock, int32_t downbeatLocation, int32_t barLength) override;
    float GetInitialBpmEstimate() override { return initialBpm_; }
    int32_t SetInitialBpmEstimate(float bpm) override;
    int32_t TrackBeats(int32_t firstDownbeat, bool secondPass, bool trackerOption, float lockGain) override;
    int32_t GetNumBeats(int32_t tempoMode) override;
    float GetOverallTempo(int32_t tempoMode) override;
    int32_t GetBeatsPerBar(int32_t tempoMode) override;
    int32_t GetFirstDownbeat(int32_t beatsPerBar, int32_t tempoMode) override;
    int32_t GetBeat(stBeatInfo* beat, int32_t index, int32_t tempoMode) override;
    void SetBeatMusicOpt(bool on) override { musicOption_ = on ? 1 : 0; }

    // The best bar found so far (for tests and diagnostics).
    const stDownbeatResult& BestBar() const { return bestBar_; }
    int32_t WindowsAnalysed() const { return windowsAnalysed_; }
    // The seed tempo's choice of the last FinishPreAnalysis (its rule says
    // why) and the bar chosen for a tempo mode's list after TrackBeats.
    const orvo::TempoChoice& TempoChoiceMade() const { return tempoChoice_; }
    const BarOfTatums& BarChoiceMade(int32_t tempoMode) const { return bars_[tempoMode == 1 ? 1 : 0]; }

private:
    CAtempo3() = default;
    bool Build(int32_t fs, int32_t channels, float windowSeconds);
    int32_t PreAnalyseChunk(float* const* channels, int32_t frames);
    void SumInto(float* const* channels, int32_t frames, int32_t at);
    // Analyses the first `length` samples of the mono buffer as the window at
    // windowStart_; strict = the final window (weighed only when finishing
    // and reading the result succeed).
    void AnalyseWindow(int32_t length, bool finalWindow);
    // Bass note and pitch classes of the spectrum after the onset of f, from
    // the mono buffer (the window at windowStart_). Allocates nothing.
    void MeasureNotes(OnsetFeature& f);
    bool MakeTracker();
    void BuildConstantGrid();
    CBeatMarks& List(int32_t mode) { return mode == 1 ? beats1_ : beats0_; }
    int32_t NearestStrict(const CBeatMarks& list, int32_t from, int32_t x, int64_t startDistance) const;

    float initialBpm_ = 0.0f;
    float lockGain_ = 1.0f;
    float* mono_ = nullptr;
    int32_t monoCapacity_ = 0;
    stBeatGrid grid_[kBeatGridCount] = {};
    float lock_ = 1.0f;
    float window_ = 30.0f;
    double windowFrames_ = 0.0;  // W = fs x window as a float
    int32_t ready_ = 0;
    int32_t fs_ = 0, channels_ = 0;
    int32_t fill_ = 0;
    int32_t windowStart_ = 0;
    int32_t beatsPerBarScratch_ = -1;
    CDownbeat* downbeat_ = nullptr;
    stDownbeatResult bestBar_{0, 0.0f, 0, 0.0f, 8};
    int32_t windowsAnalysed_ = 0;
    float gridTempo_ = 0.0f;
    COnsetMarks* onsets_ = nullptr;
    CBeatMarks beats0_, beats1_;
    CBeatTrack* tracker_ = nullptr;
    int32_t musicOption_ = 0;
    COnsetTracking* detector_ = nullptr;
    std::vector<float*> chunk_;  // channel pointers of a chunk
    // Bass level and harmonic change of every onset of the analysed windows.
    std::vector<OnsetFeature> features_;
    // The spectrum after each onset (bass note and pitch classes of features_):
    // transform, its buffer and every bin's pitch class (-1: outside 35 Hz ..
    // 2 kHz), made in Build.
    std::unique_ptr<ostrel::CFft> noteFft_;
    float* noteFrame_ = nullptr;
    std::vector<int8_t> binPitch_;
    int32_t bassBins_ = 0;  // bins below 180 Hz (bass note), above: pitch classes from 80 Hz
    int32_t chromaFirstBin_ = 0;
    BarOfTatums bars_[2];  // of the mode-0 and mode-1 lists, chosen after tracking
    orvo::TempoChoice tempoChoice_;
};

// Engine version 0: periodicity analysis of a 24-second stretch for the
// starting tempo, no bar analysis, one beat list.
class CAtempo final : public CAtempo_If {
public:
    static int32_t Create(CAtempo** out, int32_t sampleRate, int32_t channels);
    ~CAtempo() override;

    int32_t Reset() override;
    int32_t PreAnalysis(float* const* channels, int32_t frames) override;
    int32_t FinishPreAnalysis(bool useLoopTempo) override;
    int32_t HasPreAnalysisEstimate() override;
    float EstimateInitialBpm() override;
    int32_t GetPreAnalysisResult(stBeatInfoEntry** onsets, int32_t* onsetCount, stBeatGrid** grid,
                                 int32_t* gridCount, float* lock, int32_t* downbeatLocation,
                                 int32_t* barLength) override;
    int32_t SetPreAnalysisResult(const stBeatInfoEntry* onsets, int32_t onsetCount, const stBeatGrid* grid,
                                 int32_t gridCount, float lock, int32_t downbeatLocation, int32_t barLength) override;
    float GetInitialBpmEstimate() override { return initialBpm_; }
    int32_t SetInitialBpmEstimate(float bpm) override;
    int32_t TrackBeats(int32_t firstDownbeat, bool secondPass, bool trackerOption, float lockGain) override;
    int32_t GetNumBeats(int32_t tempoMode) override;
    float GetOverallTempo(int32_t tempoMode) override;
    int32_t GetBeatsPerBar(int32_t) override { return 8; }
    int32_t GetFirstDownbeat(int32_t beatsPerBar, int32_t tempoMode) override;
    int32_t GetBeat(stBeatInfo* beat, int32_t index, int32_t tempoMode) override;
    void SetBeatMusicOpt(bool) override {}

    int32_t BufferedSamples() const { return fill_; }

private:
    CAtempo() = default;
    bool Build(int32_t fs, int32_t channels);
    int32_t PreAnalyseChunk(float* const* channels, int32_t frames);
    bool MakeTracker();
    float LoopTempo() const;
    float HistogramEstimate();

    float initialBpm_ = 0.0f;
    float lockGain_ = 1.0f;
    float* mono_ = nullptr;  // fs x 24 samples until FinishPreAnalysis
    int32_t capacity_ = 0;
    stBeatGrid grid_[kBeatGridCount] = {};
    float lock_ = 1.0f;
    int32_t ready_ = 0;
    int32_t aligned_ = 0;
    int32_t fs_ = 0, channels_ = 0;
    int32_t fill_ = 0;
    int32_t shift_ = 0;
    COnsetMarks* onsets_ = nullptr;
    CBeatMarks beats_;
    CBeatTrack* tracker_ = nullptr;
    COnsetTracking* detector_ = nullptr;
    std::vector<float*> chunk_;
};
