#pragma once
// CDownbeat: bar length, beats per bar and a downbeat for one window of mono
// audio and the onsets inside it. For every onset it measures the harmonic
// change (distance of the pitch-class profiles before and after it, CChroma)
// and the bass level just after it (CBassIntensity); both become trains of
// triangular pulses on a fine grid, the bar length is the lag (0.75 .. 4 s)
// at which the trains repeat best, the beats per bar come from the secondary
// peaks of the lag curve and the downbeat is the strongest event of the best
// bar phase.
//
// Order per window: SetOnsets -> BeginWindow -> Process (pieces of at most
// 32,768 frames) until the window is complete -> FinishWindow -> GetResult.
// All large buffers are allocated at creation; SetOnsets grows the position
// array when more onsets arrive, and only the grid-step histogram and the
// phase tables are allocated per window. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engines/beat/BeatRecords.h"

class CChroma;
class CBassIntensity;

class CDownbeat {
public:
    static constexpr int32_t kBufferLength = 32768;

    // 5000004 for a sample rate of 11,024 Hz or less, 5000005 for fewer than
    // one channel, 1000001 when memory runs out, else 0. The last argument has
    // no effect.
    static int32_t Create(CDownbeat** out, int32_t sampleRate, int32_t channels, int32_t unused = 0);
    static int32_t Destroy(CDownbeat** downbeat);  // 5000003 for null
    virtual ~CDownbeat();

    int32_t SetOnsets(const stBeatInfoEntry* onsets, int32_t count);
    int32_t Reset();
    int32_t BeginWindow(int32_t start, int32_t length);
    int32_t Process(float* const* channels, int32_t frames);
    int32_t FinishWindow();
    int32_t GetResult(stDownbeatResult* out) const;

    // Share of the bass feature (0 .. 1; the harmonic feature gets the rest).
    void SetFeatureMix(float m) { mix_ = m < 0.0f ? 0.0f : (m > 1.0f ? 1.0f : m); }

    // Inspection for tests.
    float GridStep() const { return step_; }
    int32_t GridLength() const { return gridLength_; }
    int32_t SmallestLag() const { return minLag_; }
    int32_t LargestLag() const { return maxLag_; }
    bool WindowComplete() const { return complete_; }
    // Per-onset feature values of the current window (index 0 = its first onset).
    const float* BassValues() const { return bassValues_; }
    const float* HarmonicValues() const { return harmValues_; }
    int32_t WindowOnsetCount() const { return windowBegun_ ? last_ - first_ + 1 : 0; }
    // Position of the window's onset i (0 = its first onset).
    int32_t WindowOnsetPosition(int32_t i) const { return positions_[static_cast<std::size_t>(first_ + i)]; }

private:
    CDownbeat() = default;
    bool Build(int32_t fs, int32_t channels);
    void ComputeGridStep();
    void BuildSequence(const float* values, float* sequence) const;
    void LagSimilarity(const float* q, float* out) const;
    void StoreHarmonicChange(int32_t onset);

    int32_t fs_ = 0, channels_ = 0;
    std::vector<int32_t> positions_;
    int32_t n_ = 0;
    float mix_ = 0.5f;
    float* combined_ = nullptr;    // combined sequence
    float* enhanced_ = nullptr;    // E
    float* bassValues_ = nullptr;  // per onset
    float* harmValues_ = nullptr;  // per onset
    float* bassSeq_ = nullptr;
    float* harmSeq_ = nullptr;
    float* simBass_ = nullptr;     // S_b
    float* simHarm_ = nullptr;     // S_c
    float* sim_ = nullptr;         // S
    float* mono_ = nullptr;        // mixed input
    CBassIntensity* bass_ = nullptr;
    CChroma* chroma_ = nullptr;

    int32_t start_ = 0, length_ = 0, first_ = 0, last_ = 0;
    int32_t currentFrame_ = 0, currentOnset_ = 0, segmentEnd_ = 0;
    float step_ = 0.0f;
    int32_t gridLength_ = 0, minLag_ = 0, maxLag_ = 0;
    float profile_[12] = {}, previousProfile_[12] = {};
    bool onsetsSet_ = false, windowBegun_ = false, complete_ = false, resultValid_ = false;
    bool tooFewOnsets_ = false;
    stDownbeatResult result_{};
};
