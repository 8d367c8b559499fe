/*
 * Computes a song's chroma blocks on several threads while one decoding thread feeds the samples
 * through a ring. appendChannelSum() writes samples and publishes their count; calculateBlocks(),
 * run by each worker, claims block numbers, waits for their samples and fills its own result
 * slots. When the ring is shorter than the song, completion flags flow back so that the decoder
 * overwrites only samples no block still needs. finish() settles the number of segments, and
 * segments() is empty before it.
 */
#include "analysis/ChromagramCalculation.h"

#include "platform/dispatch/Threads.h"
#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <cstring>

namespace orvo::analysis {

VELKMutableRealVector::Pointer ChromagramSegment::chromaVector() const {
    return VELKMutableRealVector::realVectorWithComponents(chroma.data(), chroma.size());
}

bool ChromagramSegment::operator==(const ChromagramSegment& other) const {
    // Bit-wise, so that silent (not-a-number) segments compare equal to themselves.
    return location == other.location && std::memcmp(chroma.data(), other.chroma.data(), sizeof chroma) == 0;
}

ChromagramCalculation::ChromagramCalculation(uint64_t expectedSamples, uint64_t blockLength, uint64_t skipLength,
                                             uint64_t ringSamples)
    : _blockLength(blockLength), _skipLength(skipLength), _capacity(expectedSamples),
      _maxSegments(segmentCountForSamples(expectedSamples, blockLength, skipLength)) {
    // The hop is a divisor throughout, and one longer than a block would leave samples that no
    // block reads.
    ORVO_PRECONDITION(skipLength > 0 && blockLength >= skipLength);
    // The whole song and a block of zeros after it never wraps.
    const uint64_t whole = (expectedSamples + blockLength + skipLength - 1) / skipLength * skipLength;
    uint64_t ring = (ringSamples + skipLength - 1) / skipLength * skipLength;
    // At least four blocks long, so the pieces in appendChannelSum(), two blocks short of the
    // ring, are never empty.
    ring = std::max(ring, 4 * ((blockLength + skipLength - 1) / skipLength * skipLength));
    _ringLength = ringSamples == kWholeSong ? whole : std::min(ring, whole);
    // The extra block mirrors the ring's start, so a block near the end can be read as one run.
    _samples.assign(_ringLength + _blockLength, 0.0f);
    // Sized up front, so workers write to separate slots without a lock or a reallocation.
    _results.resize(_maxSegments);
    if (_ringLength < whole) {
        // Flags exist only when the ring is reused; elsewhere a null _blockDone means that nothing
        // is ever overwritten.
        _blockDone = std::make_unique<std::atomic<uint8_t>[]>(_maxSegments);
        for (uint64_t k = 0; k < _maxSegments; ++k) _blockDone[k].store(0, std::memory_order_relaxed);
    }
}

uint64_t ChromagramCalculation::segmentCountForSamples(uint64_t samples, uint64_t blockLength, uint64_t skipLength) {
    if (samples == 0) return 0;
    if (samples < blockLength) return 1;
    // The full blocks plus one that runs into the zeros: 20,000 samples give 11,808 / 4,096 = 2,
    // plus 2 = 4 blocks, the last covering 12,288 ... 20,480.
    return (samples - blockLength) / skipLength + 2;
}

void ChromagramCalculation::waitForBlocksBefore(uint64_t end) {
    if (!_blockDone || end <= _ringLength) return;
    // Blocks starting before end - ringLength read what is to be overwritten.
    const uint64_t needed = std::min(_maxSegments, (end - _ringLength + _skipLength - 1) / _skipLength);
    while (_doneBefore < needed) {
        // Read before the flag: a block finishing in between changes the counter, so the wait
        // below returns at once instead of missing it.
        const uint32_t seen = _completions.load(std::memory_order_acquire);
        if (_blockDone[_doneBefore].load(std::memory_order_acquire)) {
            // Moves over an unbroken run of finished blocks, so workers may finish in any order.
            ++_doneBefore;
            continue;
        }
        if (_abandoned.load(std::memory_order_acquire)) return;
        BlockingRegion waiting;
        _completions.wait(seen, std::memory_order_acquire);
    }
}

void ChromagramCalculation::put(const float* values, uint64_t from, uint64_t n, bool add) {
    while (n > 0) {
        const uint64_t at = from % _ringLength;
        // Stops at the ring's end; the next round continues at its start.
        const uint64_t run = std::min(n, _ringLength - at);
        float* out = _samples.data() + at;
        if (!values) std::fill_n(out, run, 0.0f);
        else if (add) for (uint64_t i = 0; i < run; ++i) out[i] += values[i];
        else std::memcpy(out, values, run * sizeof(float));
        // The ring's first block again after its end, so that a block that
        // wraps reads on without a break.
        if (at < _blockLength) {
            // Copied from the ring, not from `values`, so the mirror holds the channel sum. A run
            // of 1,000 at 8,000 mirrors only the 192 samples below 8,192.
            const uint64_t mirrored = std::min(run, _blockLength - at);
            std::memcpy(_samples.data() + _ringLength + at, out, mirrored * sizeof(float));
        }
        if (values) values += run;
        from += run;
        n -= run;
    }
}

uint64_t ChromagramCalculation::appendChannelSum(const AudioBufferList* list, uint64_t frames) {
    // Frames beyond the expected length are dropped, as ring and results are sized for it.
    frames = std::min(frames, _capacity - _decoded);
    if (!list || list->mNumberBuffers == 0 || frames == 0) return 0;
    // In pieces that leave two blocks of the ring to the workers, so that
    // the block the decoder waits for (also before the zeros after the
    // song's end) has its samples.
    const uint64_t piece = _blockDone ? _ringLength - 2 * _blockLength : frames;
    for (uint64_t done = 0; done < frames;) {
        const uint64_t n = std::min(piece, frames - done);
        waitForBlocksBefore(_decoded + n);
        // The first channel overwrites the old samples and the others are added to it.
        for (uint32_t c = 0; c < list->mNumberBuffers; ++c)
            put(static_cast<const float*>(list->mBuffers[c].mData) + done, _decoded, n, c > 0);
        _decoded += n;
        done += n;
        // The song's end: the block of zeros after it is in place before
        // the last samples are published.
        if (_decoded == _capacity) {
            waitForBlocksBefore(_decoded + _blockLength);
            put(nullptr, _decoded, _blockLength, false);
        }
        // The release pairs with the workers' acquire: whoever sees the new count also sees the
        // samples.
        _published.store(_decoded, std::memory_order_release);
        _published.notify_all();
    }
    return frames;
}

void ChromagramCalculation::finish() {
    if (_published.load(std::memory_order_relaxed) == kFinished) return;
    // A song shorter than announced still needs zeros after its last sample, where a reused ring
    // may hold old ones.
    if (_blockDone && _decoded < _capacity) {
        waitForBlocksBefore(_decoded + _blockLength);
        put(nullptr, _decoded, _blockLength, false);
    }
    // Set before kFinished is published, so a worker that sees the end reads the right count.
    _finalCount = segmentCountForSamples(_decoded, _blockLength, _skipLength);
    _published.store(kFinished, std::memory_order_release);
    _published.notify_all();
}

void ChromagramCalculation::abandon() {
    _abandoned.store(true, std::memory_order_release);
    // An atomic wait ends only when the value changes, so notifying alone would not wake the
    // decoder. The flag is set first, for it to find.
    _completions.fetch_add(1, std::memory_order_release);
    _completions.notify_all();
}

void ChromagramCalculation::calculateBlocks(const VELKChromagramCalculator& calculator,
                                            VELKFastConstantQWorkingSet& workingSet) {
    ORVO_PRECONDITION(_blockLength <= static_cast<uint64_t>(calculator.plan().fftSize()));
    for (;;) {
        // Gives each block to exactly one worker; the ordering of samples comes from _published,
        // so relaxed is enough.
        const uint64_t k = _nextBlock.fetch_add(1, std::memory_order_relaxed);
        if (k >= _maxSegments) return;
        const uint64_t start = k * _skipLength;
        // Zeros after the end are never counted as published, so the last block waits only for the
        // capacity: 20,000 rather than 20,480.
        const uint64_t needed = std::min(start + _blockLength, _capacity);
        uint64_t published = _published.load(std::memory_order_acquire);
        while (published < needed) {
            BlockingRegion waiting;
            _published.wait(published, std::memory_order_acquire);
            published = _published.load(std::memory_order_acquire);
        }
        // Later claims have higher numbers still, so the worker can stop.
        if (published == kFinished && k >= _finalCount) return;
        ChromagramSegment& segment = _results[k];
        calculator.chromaWithInput(_samples.data() + start % _ringLength, _blockLength, workingSet, segment.chroma);
        segment.location = start + _blockLength / 2;
        if (_blockDone) {
            // Only now may the decoder overwrite the block's samples. The flag comes before the
            // counter, so a woken decoder finds it.
            _blockDone[k].store(1, std::memory_order_release);
            _completions.fetch_add(1, std::memory_order_release);
            _completions.notify_all();
        }
    }
}

std::vector<ChromagramSegment> ChromagramCalculation::segments() const {
    // finish() does not wait for the workers, so the caller must do so before taking the results.
    const uint64_t count = _published.load(std::memory_order_acquire) == kFinished ? _finalCount : 0;
    return std::vector<ChromagramSegment>(_results.begin(), _results.begin() + static_cast<long>(count));
}

} // namespace orvo::analysis
