#pragma once
// The key engine behind CKeyScan_If: pre-processing to mono 8192 Hz
// (CKeyPreProcess) -> a ring of 16384 samples -> analysis of non-overlapping
// 4096-sample blocks (CKeyAnalysisV2: block profile and tuning) -> running
// key scores (CKeyRecognition).
//
// The ring is drained while it is filled: converted samples go in at most
// 4096 at a time and every complete block is analysed before more arrive, so
// no unread sample is ever overwritten, whatever the input rate and call size.
// One thread at a time; no allocation while processing except the
// recognition's averages at the first block.

#include <cstdint>

#include "engines/key/KeyPreProcess.h"
#include "engines/key/KeyScan.h"

namespace ostKeyScan {

class CKeyAnalysisIf;
class CKeyRecognition;

// Ring of mono samples: at most kSize - 1 unread samples.
struct CSampleRing {
    static constexpr uint32_t kSize = 16384;
    static constexpr uint32_t kMask = kSize - 1;

    uint32_t read = 0;
    uint32_t write = 0;
    uint32_t previous = 0;
    uint32_t size = kSize;
    uint32_t mask = kMask;
    float* buffer = nullptr;  // kSize floats, cleared at creation

    uint32_t Unread() const { return (write - read) & mask; }
    uint32_t Free() const { return mask - Unread(); }
    void Write(const float* x, uint32_t n);  // n <= Free()
    void Read(float* x, uint32_t n);         // n <= Unread()
};

class CKeyDetect : public CKeyScan_If, private CSampleSink {
public:
    static constexpr int32_t kAnalysisRate = 8192;
    static constexpr int32_t kMaxFrames = 16384;
    static constexpr int32_t kOctaves = 4;

    ~CKeyDetect() override;

    int32_t Process(float* samples, int32_t frameCount) override;
    int32_t Process(float** channels, int32_t frameCount) override;
    int32_t GetKey(stKeyResult* result) override;
    int32_t FinishAndGetKey(stKeyResult* result, float* profileOut, float* keyScoresOut) override;

    // For tests: blocks analysed so far and samples waiting in the ring.
    int64_t BlocksAnalysed() const { return blocksAnalysed_; }
    uint32_t PendingSamples() const { return ring_.Unread(); }

    // The name of a key index ("-" for a negative index).
    static const char* KeyName(int32_t keyIndex);

private:
    friend class ::CKeyScan_If;
    CKeyDetect() = default;
    int32_t Build(int32_t sampleRate, int32_t channelCount, float initialTuning);
    void Append(const float* samples, int32_t count) override;
    void AnalyseCompleteBlocks();
    // Hands the recognition the song's profile above the lowest octave before ranking.
    void PassUpperProfile();
    void Fill(stKeyResult* result, int32_t rankCode, const int32_t* index, const float* confidence) const;

    CKeyPreProcess* preProcess_ = nullptr;
    CKeyAnalysisIf* analysis_ = nullptr;
    CKeyRecognition* recognition_ = nullptr;
    CSampleRing ring_;
    float tuningFrequency_ = 0.0f;
    int32_t blockLength_ = 0;
    int32_t channelCount_ = 0;
    float* block_ = nullptr;  // one block copied out of the ring
    int64_t blocksAnalysed_ = 0;
};

}  // namespace ostKeyScan
