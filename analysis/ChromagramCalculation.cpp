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

ChromagramCalculation::ChromagramCalculation(uint64_t expectedSamples, uint64_t blockLength, uint64_t skipLength)
    : _blockLength(blockLength), _skipLength(skipLength), _capacity(expectedSamples),
      _maxSegments(segmentCountForSamples(expectedSamples, blockLength, skipLength)) {
    ORVO_PRECONDITION(skipLength > 0 && blockLength >= skipLength);
    _samples.assign(_capacity + _blockLength, 0.0f);
    _results.resize(_maxSegments);
}

uint64_t ChromagramCalculation::segmentCountForSamples(uint64_t samples, uint64_t blockLength, uint64_t skipLength) {
    if (samples == 0) return 0;
    if (samples < blockLength) return 1;
    return (samples - blockLength) / skipLength + 2;
}

uint64_t ChromagramCalculation::appendChannelSum(const AudioBufferList* list, uint64_t frames) {
    frames = std::min(frames, _capacity - _decoded);
    if (!list || list->mNumberBuffers == 0 || frames == 0) return 0;
    float* out = _samples.data() + _decoded;
    for (uint32_t c = 0; c < list->mNumberBuffers; ++c) {
        const float* in = static_cast<const float*>(list->mBuffers[c].mData);
        if (c == 0)
            std::memcpy(out, in, frames * sizeof(float));
        else
            for (uint64_t i = 0; i < frames; ++i) out[i] += in[i];
    }
    _decoded += frames;
    _published.store(_decoded, std::memory_order_release);
    _published.notify_all();
    return frames;
}

void ChromagramCalculation::finish() {
    if (_published.load(std::memory_order_relaxed) == kFinished) return;
    _finalCount = segmentCountForSamples(_decoded, _blockLength, _skipLength);
    _published.store(kFinished, std::memory_order_release);
    _published.notify_all();
}

void ChromagramCalculation::calculateBlocks(const VELKChromagramCalculator& calculator,
                                            VELKFastConstantQWorkingSet& workingSet) {
    ORVO_PRECONDITION(_blockLength <= static_cast<uint64_t>(calculator.plan().fftSize()));
    for (;;) {
        const uint64_t k = _nextBlock.fetch_add(1, std::memory_order_relaxed);
        if (k >= _maxSegments) return;
        const uint64_t start = k * _skipLength;
        const uint64_t needed = std::min(start + _blockLength, _capacity);
        uint64_t published = _published.load(std::memory_order_acquire);
        while (published < needed) {
            BlockingRegion waiting;
            _published.wait(published, std::memory_order_acquire);
            published = _published.load(std::memory_order_acquire);
        }
        if (published == kFinished && k >= _finalCount) return;
        ChromagramSegment& segment = _results[k];
        calculator.chromaWithInput(_samples.data() + start, _blockLength, workingSet, segment.chroma);
        segment.location = start + _blockLength / 2;
    }
}

std::vector<ChromagramSegment> ChromagramCalculation::segments() const {
    const uint64_t count = _published.load(std::memory_order_acquire) == kFinished ? _finalCount : 0;
    return std::vector<ChromagramSegment>(_results.begin(), _results.begin() + static_cast<long>(count));
}

} // namespace orvo::analysis
