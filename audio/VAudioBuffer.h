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
    // Relaxed atomics: the draining thread moves the start frame while the
    // owner may read the position; ordering comes from the in-progress flag.
    std::atomic<uint32_t> mStartFrame{0};
    std::atomic<uint32_t> mEndFrame{0};
    std::atomic<bool> mReachedEndOfStream{false};
};

bool VAudioBufferInitialize(VAudioBuffer* buffer, uint32_t frames, uint32_t channels);
void VAudioBufferDealloc(VAudioBuffer* buffer);
// `channels` buffers of frames x 4 bytes (not cleared); null when
// channels is 0 or memory is short.
VAudioBuffer* VAudioBufferCreate(uint32_t frames, uint32_t channels);
void VAudioBufferDestroy(VAudioBuffer* buffer);

inline uint32_t VAudioBufferStartFrame(const VAudioBuffer* b) { return b->mStartFrame.load(std::memory_order_relaxed); }
inline void VAudioBufferSetStartFrame(VAudioBuffer* b, uint32_t v) { b->mStartFrame.store(v, std::memory_order_relaxed); }
inline uint32_t VAudioBufferEndFrame(const VAudioBuffer* b) { return b->mEndFrame.load(std::memory_order_relaxed); }
inline void VAudioBufferSetEndFrame(VAudioBuffer* b, uint32_t v) { b->mEndFrame.store(v, std::memory_order_relaxed); }
inline uint32_t VAudioBufferFrameCount(const VAudioBuffer* b) { return VAudioBufferEndFrame(b) - VAudioBufferStartFrame(b); }
inline void VAudioBufferSetEmpty(VAudioBuffer* b) {
    VAudioBufferSetStartFrame(b, 0);
    VAudioBufferSetEndFrame(b, 0);
}
inline bool VAudioBufferReachedEndOfStream(const VAudioBuffer* b) {
    return b->mReachedEndOfStream.load(std::memory_order_relaxed);
}
inline void VAudioBufferSetReachedEndOfStream(VAudioBuffer* b, bool v) {
    b->mReachedEndOfStream.store(v, std::memory_order_relaxed);
}
inline AudioBufferList* VAudioBufferAudioBufferList(VAudioBuffer* b) { return b->mBufferList; }

// Drains valid frames into `list` at offset *framesProduced, at most
// *framesRequired; advances start. True when the buffer is now drained and
// does not carry the end of the stream. Copies the channels both sides have;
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
