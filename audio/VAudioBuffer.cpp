/*
 * Allocates the channel memory and moves frames between it and caller-supplied buffer lists.
 * Filling appends at the end frame and draining advances the start frame; both halves share one
 * atomic word, so a cut by the owner and a drain under way settle by compare-and-swap. Both copy
 * functions use the caller's two counters as a running cursor, so one request can be served from
 * several buffers in turn. The queueable variant adds a callback to the same storage.
 */
#include "audio/VAudioBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace orvo {

bool VAudioBufferInitialize(VAudioBuffer* buffer, uint32_t frames, uint32_t channels) {
    // The widened product catches byte counts that do not fit 32 bits: 1073741823 frames give
    // 4294967292 bytes and pass, one more frame is refused.
    if (channels == 0 || uint64_t(frames) * 4 > UINT32_MAX) return false;
    auto* list = static_cast<AudioBufferList*>(std::calloc(1, audioBufferListSize(channels)));
    if (!list) return false;
    list->mNumberBuffers = channels;
    const uint32_t bytes = frames * 4;
    for (uint32_t i = 0; i < channels; ++i) {
        list->mBuffers[i].mNumberChannels = 1;
        list->mBuffers[i].mDataByteSize = bytes;
        // malloc(0) may return null, which would look like a failure; asking for one byte keeps a
        // zero-frame buffer valid.
        list->mBuffers[i].mData = std::malloc(bytes ? bytes : 1);
        if (!list->mBuffers[i].mData) {
            // Only the channels before i hold memory. The buffer record has not been written yet,
            // so the caller is not left with a half-built list.
            for (uint32_t j = 0; j < i; ++j) std::free(list->mBuffers[j].mData);
            std::free(list);
            return false;
        }
    }
    buffer->mBufferList = list;
    buffer->mCapacityBytes = bytes;
    VAudioBufferSetEmpty(buffer);
    VAudioBufferSetReachedEndOfStream(buffer, false);
    return true;
}

void VAudioBufferDealloc(VAudioBuffer* buffer) {
    if (!buffer || !buffer->mBufferList) return;
    for (uint32_t i = 0; i < buffer->mBufferList->mNumberBuffers; ++i) std::free(buffer->mBufferList->mBuffers[i].mData);
    std::free(buffer->mBufferList);
    // A second Dealloc then returns early instead of freeing twice.
    buffer->mBufferList = nullptr;
}

VAudioBuffer* VAudioBufferCreate(uint32_t frames, uint32_t channels) {
    auto* buffer = new (std::nothrow) VAudioBuffer{};
    if (buffer && !VAudioBufferInitialize(buffer, frames, channels)) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

void VAudioBufferDestroy(VAudioBuffer* buffer) {
    VAudioBufferDealloc(buffer);
    delete buffer;
}

bool VAudioBufferCopyInto(VAudioBuffer* buffer, AudioBufferList* list, uint32_t bytesPerFrame,
                          uint32_t* framesProduced, uint32_t* framesRequired) {
    uint64_t range = buffer->mFrameRange.load(std::memory_order_relaxed);
    const uint32_t start = uint32_t(range);
    const uint32_t end = uint32_t(range >> 32);
    const uint32_t valid = end > start ? end - start : 0;
    uint32_t n = std::min(valid, *framesRequired);
    // Nothing to copy: an empty buffer reports drained unless it carries the end of the stream,
    // whereas a zero request on a buffer with frames left reports false.
    if (n == 0) return valid == 0 && !VAudioBufferReachedEndOfStream(buffer);
    // Never read past the channel memory, whatever the frame range says.
    const uint32_t capacity = bytesPerFrame ? buffer->mCapacityBytes / bytesPerFrame : 0;
    const uint32_t readable = start < capacity ? capacity - start : 0;
    const uint32_t copied = std::min(n, readable);
    const uint32_t channels = std::min(list->mNumberBuffers, buffer->mBufferList->mNumberBuffers);
    for (uint32_t i = 0; i < channels; ++i) {
        auto* dst = static_cast<uint8_t*>(list->mBuffers[i].mData) + size_t(*framesProduced) * bytesPerFrame;
        const auto* src = static_cast<const uint8_t*>(buffer->mBufferList->mBuffers[i].mData);
        if (copied > 0) std::memcpy(dst, src + size_t(start) * bytesPerFrame, size_t(copied) * bytesPerFrame);
        // Frames the range claims beyond the channel memory are silence,
        // not whatever the list held.
        if (copied < n) std::memset(dst + size_t(copied) * bytesPerFrame, 0, size_t(n - copied) * bytesPerFrame);
    }
    // Only the owner's cut changes the range meanwhile (never below the
    // start): the frames copied from beyond the new end are given back.
    uint32_t endNow = end;
    // Suppose start 100, end 512 and 1000 frames wanted: n is 412. If the end is cut to 300
    // meanwhile, the exchange fails and reloads range, n drops to 200, and the retry stores 300 as
    // both start and end.
    while (!buffer->mFrameRange.compare_exchange_weak(range, VAudioBufferPackFrameRange(start + n, endNow),
                                                      std::memory_order_seq_cst, std::memory_order_relaxed)) {
        endNow = uint32_t(range >> 32);
        n = std::min(n, endNow > start ? endNow - start : 0);
    }
    *framesProduced += n;
    *framesRequired -= n;
    return start + n >= endNow && !VAudioBufferReachedEndOfStream(buffer);
}

bool VAudioBufferCutEnd(VAudioBuffer* buffer, uint32_t end) {
    uint64_t range = buffer->mFrameRange.load(std::memory_order_seq_cst);
    do {
        // An end above the present one is refused too, so this can only shorten the range; an
        // equal end succeeds.
        if (uint32_t(range) > end || uint32_t(range >> 32) < end) return false;
    } while (!buffer->mFrameRange.compare_exchange_weak(range, VAudioBufferPackFrameRange(uint32_t(range), end),
                                                        std::memory_order_seq_cst));
    return true;
}

bool VAudioBufferCopyFrom(VAudioBuffer* buffer, const AudioBufferList* list, uint32_t bytesPerFrame,
                          uint32_t* framesProduced, uint32_t* framesRequired) {
    const uint32_t capacity = bytesPerFrame ? buffer->mCapacityBytes / bytesPerFrame : 0;
    const uint32_t end = VAudioBufferEndFrame(buffer);
    const uint32_t room = end < capacity ? capacity - end : 0;
    const uint32_t n = std::min(room, *framesRequired);
    // With no room this reports full; with room but no frames wanted it reports false.
    if (n == 0) return room == 0;
    const uint32_t channels = std::min(list->mNumberBuffers, buffer->mBufferList->mNumberBuffers);
    for (uint32_t i = 0; i < channels; ++i) {
        const auto* src = static_cast<const uint8_t*>(list->mBuffers[i].mData);
        auto* dst = static_cast<uint8_t*>(buffer->mBufferList->mBuffers[i].mData);
        std::memcpy(dst + size_t(end) * bytesPerFrame, src + size_t(*framesProduced) * bytesPerFrame,
                    size_t(n) * bytesPerFrame);
    }
    *framesProduced += n;
    *framesRequired -= n;
    // Moved only after the samples are in place. With a capacity of 1024 frames and the end at
    // 1000, a request for 100 copies 24, leaves 76 in framesRequired and returns true.
    VAudioBufferSetEndFrame(buffer, end + n);
    return n == room;
}

VQueueableAudioBuffer* VQueueableAudioBufferCreate(VQueueableAudioBufferCallback processingBlock, uint32_t frames,
                                                   uint32_t channels) {
    auto* buffer = new (std::nothrow) VQueueableAudioBuffer{};
    if (!buffer) return nullptr;
    if (!VAudioBufferInitialize(buffer, frames, channels)) {
        delete buffer;
        return nullptr;
    }
    buffer->mProcessingBlock = std::move(processingBlock);
    return buffer;
}

void VQueueableAudioBufferDestroy(VQueueableAudioBuffer* buffer) {
    if (!buffer) return;
    // Releases whatever the callback captured before the channel memory goes.
    buffer->mProcessingBlock = nullptr;
    VAudioBufferDealloc(buffer);
    delete buffer;
}

} // namespace orvo
