#pragma once
// The two engines behind CAtempo_If. Clients use the interface only; the
// concrete classes are visible for the interface's create and destroy
// functions.

#include <cstdint>
#include <memory>
#include <vector>

#include "engines/beat/Atempo.h"
#include "engines/beat/BeatMarks.h"

class COnsetTracking;
class CBeatTrack;
class CDownbeat;
namespace ostrel {
class CFft;
}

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

// The beat tempo that seeds tracking, from the bar tempo `bpm` (already
// folded into 65-165): among bpm, its octaves and its 2/3 and 3/2 relatives
// within 45-180 BPM (below 60 only a dotted beat), the one whose beats stand
// out most plainly from the onsets half way between them (the weaker of two
// alternating beats' mean onset strength less the off-beats', for a beat
// phase from `phase`, the downbeat frame), less a penalty that grows with
// the square of the octaves beyond 90-145 BPM (none for the dotted beats
// below 60 BPM); another octave of bpm only when it stands out by more than
// 0.03, a 2/3 or 3/2 relative by more than 0.05. With the bar analysis' lag
// `barFrames` (0: unknown) only tempi that fit it (BeatsFitBar) compete.
// Tempi whose halves or thirds explain the onsets less than 0.6 times as
// well as the best candidate's (phase coherence of the onsets on that grid,
// per 6 s) do not compete, and bpm yields to any that does. The winner is
// then halved when nothing sounds between its beats (half way, a third or
// two thirds: below 0.05) and its weaker alternate beats fall below 0.7 of
// the stronger: it is the subdivision of the beat. So it is when the slower
// beat's grid fits plainly better (by 0.12), or when the winner's thirds
// sound nearly as loud as its weaker beat (0.8 of it, nothing half way, the
// alternate beats uneven) and the slower beat's sixths fit as well as the
// winner's grid (three sixteenths of a 6/8 in sixteenths). Pure.
float BeatTempoOfOnsets(const COnsetMarks& onsets, double fs, float bpm, double phase, double barFrames = 0.0);

// Whether a lag of barFrames holds a whole number of beats of bpm: 1, 2, 3,
// 4, 6, 8, 9, 12 or 16 within 0.12 beat (more for the longer counts: the lag
// is one bar or two, or the dotted beat of a slow compound bar).
bool BeatsFitBar(double barFrames, double fs, double bpm);

// The bar of a tracked tatum list: tatums per bar (4, 6 or 8) and the index
// of a downbeat among the first bar's tatums; 0 tatums when it cannot tell.
struct BarOfTatums {
    int32_t tatums = 0;
    int32_t firstDownbeat = 0;
};

// Chooses the bar from what sounds at the tatums inside the analysed
// windows: each tatum's chord change, bass level and onset strength (nearest
// within a quarter tatum or 50 ms), each relative to its mean, weighed 1/2,
// 1 and 1/2, are its salience; for bars of 4, 6 and 8 tatums the phase
// whose tatums stand out most from the mean wins. Beats that divide in three
// (BeatsDivideInThree) make a bar of 4 (two dotted beats) unless 8 stand out
// by more than 0.5 or the mean chord change at the best phase of 8 is at
// least 1.7 times that half way (12/8); otherwise 8 unless 6 stand out more.
// A bar of 8 then moves half a bar when the bass sounds the root of the half
// bar's triad there in at least 0.45 more of the bars than at the phase found
// (the bass takes the root on 1, the fifth or a passing note on 3, also with
// two chords a bar); when the bass sounds the root there at least as often,
// it moves when the bars starting there hold one triad plainly more (its
// share of their pitch-class energy 0.03 higher: one chord a bar). Needs 16
// tatums inside the windows. Pure.
BarOfTatums ChooseBarOfTatums(const CBeatMarks& tatums, const std::vector<OnsetFeature>& features,
                              const COnsetMarks& onsets, double fs);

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
