// VAudioBuffer: a fixed-size block of non-interleaved float audio (one owned
// one-channel buffer per channel) with a valid frame range [start, end) and
// an end-of-stream flag. VQueueableAudioBuffer adds what a worker needs: a
// processing callback, an in-progress flag, the file start frame of the
// block and a next link for VAtomicStack.
//
// Real time: the copy functions and the accessors take no lock and allocate
// nothing; Create/Destroy allocate and belong to the owning thread. The
// in-progress flag is the hand-over between a worker and the real-time side:
// it is stored with release and read with acquire ordering, so a reader that
// sees it clear sees the finished contents.
#pragma once

#include "platform/audio/AudioTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace orvo {

struct VAudioBuffer {
    AudioBufferList* mBufferList = nullptr; // owned: one buffer per channel
    uint32_t mCapacityBytes = 0;            // per channel = frames x 4
    // The valid frame range as one word, the start frame in the low half and
    // the end frame in the high half: the draining thread moves the start
    // while the owner may read the position or cut the end short, and each
    // change sees the other. Ordering of the samples comes from the
    // in-progress flag.
    std::atomic<uint64_t> mFrameRange{0};
    std::atomic<bool> mReachedEndOfStream{false};
};

bool VAudioBufferInitialize(VAudioBuffer* buffer, uint32_t frames, uint32_t channels);
void VAudioBufferDealloc(VAudioBuffer* buffer);
// `channels` buffers of frames x 4 bytes (not cleared); null when
// channels is 0 or memory is short.
VAudioBuffer* VAudioBufferCreate(uint32_t frames, uint32_t channels);
void VAudioBufferDestroy(VAudioBuffer* buffer);

inline constexpr uint64_t VAudioBufferPackFrameRange(uint32_t start, uint32_t end) {
    return uint64_t(start) | (uint64_t(end) << 32);
}
inline uint32_t VAudioBufferStartFrame(const VAudioBuffer* b) {
    return uint32_t(b->mFrameRange.load(std::memory_order_relaxed));
}
inline uint32_t VAudioBufferEndFrame(const VAudioBuffer* b) {
    return uint32_t(b->mFrameRange.load(std::memory_order_relaxed) >> 32);
}
// Each setter keeps the other half as it stands.
inline void VAudioBufferSetStartFrame(VAudioBuffer* b, uint32_t v) {
    uint64_t seen = b->mFrameRange.load(std::memory_order_relaxed);
    while (!b->mFrameRange.compare_exchange_weak(seen, VAudioBufferPackFrameRange(v, uint32_t(seen >> 32)),
                                                 std::memory_order_relaxed)) {
    }
}
inline void VAudioBufferSetEndFrame(VAudioBuffer* b, uint32_t v) {
    uint64_t seen = b->mFrameRange.load(std::memory_order_relaxed);
    while (!b->mFrameRange.compare_exchange_weak(seen, VAudioBufferPackFrameRange(uint32_t(seen), v),
                                                 std::memory_order_relaxed)) {
    }
}
// Frames left to drain (none when a cut lies at the start).
inline uint32_t VAudioBufferFrameCount(const VAudioBuffer* b) {
    const uint64_t range = b->mFrameRange.load(std::memory_order_relaxed);
    const uint32_t start = uint32_t(range), end = uint32_t(range >> 32);
    return end > start ? end - start : 0;
}
inline void VAudioBufferSetEmpty(VAudioBuffer* b) { b->mFrameRange.store(0, std::memory_order_relaxed); }
// Owner, while another thread may drain the buffer: lowers the end frame to
// `end` unless the start has passed it (then false, the range untouched). A
// copy under way keeps only the frames before the new end.
bool VAudioBufferCutEnd(VAudioBuffer* buffer, uint32_t end);
inline bool VAudioBufferReachedEndOfStream(const VAudioBuffer* b) {
    return b->mReachedEndOfStream.load(std::memory_order_relaxed);
}
inline void VAudioBufferSetReachedEndOfStream(VAudioBuffer* b, bool v) {
    b->mReachedEndOfStream.store(v, std::memory_order_relaxed);
}
inline AudioBufferList* VAudioBufferAudioBufferList(VAudioBuffer* b) { return b->mBufferList; }

// Drains valid frames into `list` at offset *framesProduced, at most
// *framesRequired; advances start. True when the buffer is now drained and
// does not carry the end of the stream. An end cut short while it copies
// (VAudioBufferCutEnd) counts: what it wrote beyond the new end is not
// counted as produced (the caller fills that part again). Copies the channels both sides have;
// frames of the range that lie beyond the channel memory come out as silence.
bool VAudioBufferCopyInto(VAudioBuffer* buffer, AudioBufferList* list, uint32_t bytesPerFrame,
                          uint32_t* framesProduced, uint32_t* framesRequired);
// Appends frames from `list` (from offset *framesProduced) after end, up to
// the capacity. True when the buffer became full.
bool VAudioBufferCopyFrom(VAudioBuffer* buffer, const AudioBufferList* list, uint32_t bytesPerFrame,
                          uint32_t* framesProduced, uint32_t* framesRequired);

struct OpaqueVQueueableAudioBuffer;
using VQueueableAudioBufferCallback = std::function<void(OpaqueVQueueableAudioBuffer*)>;

// The VAudioBuffer fields come first (it is one), so every VAudioBuffer
// function applies.
struct OpaqueVQueueableAudioBuffer : VAudioBuffer {
    VQueueableAudioBufferCallback mProcessingBlock;
    std::atomic<bool> mInProgress{false};
    std::atomic<int64_t> mFileStartFrame{0};
    std::atomic<bool> mReversed{false}; // frames run from the file start frame downwards
    double mPlaybackRate = 0.0;
    OpaqueVQueueableAudioBuffer* mNext = nullptr;
};
using VQueueableAudioBuffer = OpaqueVQueueableAudioBuffer;

// A buffer of that size holding a copy of the callback; in-progress NO, file
// start frame 0, rate 0, no next link. Null on failure.
VQueueableAudioBuffer* VQueueableAudioBufferCreate(VQueueableAudioBufferCallback processingBlock,
                                                   uint32_t frames, uint32_t channels);
void VQueueableAudioBufferDestroy(VQueueableAudioBuffer* buffer);

inline const VQueueableAudioBufferCallback& VQueueableAudioBufferProcessingBlock(VQueueableAudioBuffer* b) {
    return b->mProcessingBlock;
}
inline bool VQueueableAudioBufferInProgress(const VQueueableAudioBuffer* b) {
    return b->mInProgress.load(std::memory_order_acquire);
}
inline void VQueueableAudioBufferSetInProgress(VQueueableAudioBuffer* b, bool v) {
    b->mInProgress.store(v, std::memory_order_release);
}
inline int64_t VQueueableAudioBufferFileStartFrame(const VQueueableAudioBuffer* b) {
    return b->mFileStartFrame.load(std::memory_order_relaxed);
}
inline void VQueueableAudioBufferSetFileStartFrame(VQueueableAudioBuffer* b, int64_t v) {
    b->mFileStartFrame.store(v, std::memory_order_relaxed);
}
inline bool VQueueableAudioBufferReversed(const VQueueableAudioBuffer* b) {
    return b->mReversed.load(std::memory_order_relaxed);
}
inline void VQueueableAudioBufferSetReversed(VQueueableAudioBuffer* b, bool v) {
    b->mReversed.store(v, std::memory_order_relaxed);
}
inline double VQueueableAudioBufferPlaybackRate(const VQueueableAudioBuffer* b) { return b->mPlaybackRate; }
inline void VQueueableAudioBufferSetPlaybackRate(VQueueableAudioBuffer* b, double v) { b->mPlaybackRate = v; }
inline VQueueableAudioBuffer* VQueueableAudioBufferNext(const VQueueableAudioBuffer* b) { return b->mNext; }
inline void VQueueableAudioBufferSetNext(VQueueableAudioBuffer* b, VQueueableAudioBuffer* next) { b->mNext = next; }

} // namespace orvo
