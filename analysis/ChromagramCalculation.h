// One chromagram calculation in flight: the song's mono samples at the
// processing rate as they are decoded, and one chroma per block of 8,192
// samples every 4,096, computed by workers that run side by side.
//
// Blocks: for N samples there are 0 blocks when N = 0, 1 when N < 8,192 and
// floor((N - 8,192) / 4,096) + 2 otherwise; block k covers samples
// [4,096 k, 4,096 k + 8,192), zero past the end, and its segment's location
// is its centre, 4,096 k + 4,096.
//
// Threads: one decoder thread appends and finishes; any number of workers,
// which may start before, during or after decoding,
// call calculateBlocks at the same time, each with its own working set. A
// worker takes the next block, waits (futex) until its samples are decoded,
// computes it into its slot and goes on; slots are written once, by index,
// so results come out in location order. Sample memory and result slots are
// made up front for the expected sample count, so a block allocates
// nothing. segments() is read once finish() was called and every worker has
// returned.
#pragma once

#include "analysis/ChromagramCalculator.h"
#include "platform/audio/AudioTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvo::analysis {

// One 12-bin pitch-class vector and its location (the block's centre, in
// samples of the processing rate).
struct ChromagramSegment {
    Chroma chroma{};
    uint64_t location = 0;
    // The chroma as a new vector of 12 components.
    VELKMutableRealVector::Pointer chromaVector() const;
    bool operator==(const ChromagramSegment& other) const;
};

class ChromagramCalculation {
public:
    // expectedSamples: the most samples the decoder will append.
    ChromagramCalculation(uint64_t expectedSamples, uint64_t blockLength, uint64_t skipLength);
    ChromagramCalculation(const ChromagramCalculation&) = delete;
    ChromagramCalculation& operator=(const ChromagramCalculation&) = delete;

    static uint64_t segmentCountForSamples(uint64_t samples, uint64_t blockLength, uint64_t skipLength);

    // ---- Decoder ----
    // Appends the sum of the list's channels over `frames` frames (no more
    // than the expected count); returns the frames taken.
    uint64_t appendChannelSum(const AudioBufferList* list, uint64_t frames);
    // No more samples: the blocks are those of the samples appended so far.
    void finish();
    uint64_t sampleCount() const { return _decoded; }

    // ---- Workers ----
    // Computes blocks with the calculator until none is left (every worker
    // of a calculation passes the same calculator; its plan must take a block).
    void calculateBlocks(const VELKChromagramCalculator& calculator, VELKFastConstantQWorkingSet& workingSet);

    // After finish() and every worker: the segments in location order.
    std::vector<ChromagramSegment> segments() const;

private:
    static constexpr uint64_t kFinished = UINT64_MAX;

    uint64_t _blockLength;
    uint64_t _skipLength;
    uint64_t _capacity;
    uint64_t _maxSegments;
    std::vector<float> _samples;              // capacity + one block of zeros
    std::vector<ChromagramSegment> _results;  // one slot per possible block
    uint64_t _decoded = 0;                    // decoder's own count
    uint64_t _finalCount = 0;                 // published by the kFinished store
    std::atomic<uint64_t> _published{0};      // samples readable by workers, or kFinished
    std::atomic<uint64_t> _nextBlock{0};
};

} // namespace orvo::analysis
