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
// made up front, so a block allocates nothing. segments() is read once
// finish() was called and every worker has returned.
//
// Sample memory: the whole song (the default), or a ring of `ringSamples`
// that the decoder refills as the blocks before it are done, so a long song
// is never held whole. With a ring the decoder waits for the workers (the
// blocks of the samples it would overwrite), so workers must run while it
// decodes, or abandon() must be called when none will.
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
    static constexpr uint64_t kWholeSong = 0;
    // expectedSamples: the most samples the decoder will append. ringSamples:
    // kWholeSong, or the ring's length (rounded up to whole hops and to at
    // least four blocks; a ring as long as the song is the whole song).
    ChromagramCalculation(uint64_t expectedSamples, uint64_t blockLength, uint64_t skipLength,
                          uint64_t ringSamples = kWholeSong);
    ChromagramCalculation(const ChromagramCalculation&) = delete;
    ChromagramCalculation& operator=(const ChromagramCalculation&) = delete;

    static uint64_t segmentCountForSamples(uint64_t samples, uint64_t blockLength, uint64_t skipLength);

    // ---- Decoder ----
    // Appends the sum of the list's channels over `frames` frames (no more
    // than the expected count); returns the frames taken.
    uint64_t appendChannelSum(const AudioBufferList* list, uint64_t frames);
    // No more samples: the blocks are those of the samples appended so far.
    void finish();
    // No worker will run (its plan could not be made): the decoder stops
    // waiting for them; the results are not to be used.
    void abandon();
    uint64_t sampleCount() const { return _decoded; }
    // Samples held at once (the song, or the ring).
    uint64_t samplesHeld() const { return _ringLength; }

    // ---- Workers ----
    // Computes blocks with the calculator until none is left (every worker
    // of a calculation passes the same calculator; its plan must take a block).
    void calculateBlocks(const VELKChromagramCalculator& calculator, VELKFastConstantQWorkingSet& workingSet);

    // After finish() and every worker: the segments in location order.
    std::vector<ChromagramSegment> segments() const;

private:
    static constexpr uint64_t kFinished = UINT64_MAX;

    // Decoder: writes samples [from, from + n) (null: zeros) into the ring.
    void put(const float* values, uint64_t from, uint64_t n, bool add);
    // Decoder: waits until no block still to compute reads a sample before `end` - ringLength.
    void waitForBlocksBefore(uint64_t end);

    uint64_t _blockLength;
    uint64_t _skipLength;
    uint64_t _capacity;
    uint64_t _maxSegments;
    uint64_t _ringLength;                     // sample p is at p mod ringLength
    std::vector<float> _samples;              // the ring, then a copy of its first block (for blocks that wrap)
    std::vector<ChromagramSegment> _results;  // one slot per possible block
    std::unique_ptr<std::atomic<uint8_t>[]> _blockDone; // with a ring: block k computed
    uint64_t _doneBefore = 0;                 // decoder's own: blocks below it are all computed
    std::atomic<uint32_t> _completions{0};    // bumped after each block (the decoder waits on it)
    std::atomic<bool> _abandoned{false};
    uint64_t _decoded = 0;                    // decoder's own count
    uint64_t _finalCount = 0;                 // published by the kFinished store
    std::atomic<uint64_t> _published{0};      // samples readable by workers, or kFinished
    std::atomic<uint64_t> _nextBlock{0};
};

} // namespace orvo::analysis
