/*
 * Holds float audio in one heap block per channel and moves it in and out with memcpy, tracking
 * progress by two frame indexes instead of shifting samples. Filling appends at the end index and
 * draining advances the start index, so a buffer takes new data from its beginning only after both
 * are set back to 0. Both copies update the caller's produced and required counts in place, which
 * lets one request run across several buffers. The free functions below handle bare lists, where
 * who owns the sample memory depends on how the list was made.
 */
#include "audio/VELKAudioBuffer.h"

#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace orvo {

namespace {
constexpr uint32_t kBytesPerSample = 4; // 32-bit float

// Zeroed memory, so the buffer count and data pointers start as 0 and null until the caller fills
// them in.
AudioBufferList* allocateList(uint32_t buffers) {
    void* p = std::calloc(1, audioBufferListSize(buffers));
    if (!p) throw std::bad_alloc();
    return static_cast<AudioBufferList*>(p);
}
} // namespace

VELKAudioBuffer::VELKAudioBuffer(uint32_t frames, uint32_t channels) {
    ORVO_PRECONDITION(channels >= 1);
    mByteSize = frames * kBytesPerSample;
    mAudioBufferList = allocateList(channels);
    mAudioBufferList->mNumberBuffers = channels;
    for (uint32_t c = 0; c < channels; ++c) {
        AudioBuffer& b = mAudioBufferList->mBuffers[c];
        b.mNumberChannels = 1;
        b.mDataByteSize = mByteSize;
        // malloc(0) may return null, which the next check would take for a failure, so at least
        // one byte is requested.
        b.mData = std::malloc(mByteSize > 0 ? mByteSize : 1);
        if (!b.mData) {
            // The destructor does not run when a constructor throws, so the channels allocated so
            // far, 0 to c - 1, are freed here.
            for (uint32_t k = 0; k < c; ++k) std::free(mAudioBufferList->mBuffers[k].mData);
            std::free(mAudioBufferList);
            throw std::bad_alloc();
        }
    }
}

VELKAudioBuffer::~VELKAudioBuffer() {
    for (uint32_t c = 0; c < mAudioBufferList->mNumberBuffers; ++c) std::free(mAudioBufferList->mBuffers[c].mData);
    std::free(mAudioBufferList);
}

void VELKAudioBuffer::resetByteSizes() {
    for (uint32_t c = 0; c < mAudioBufferList->mNumberBuffers; ++c)
        mAudioBufferList->mBuffers[c].mDataByteSize = mByteSize;
}

// With start 100, end 512 and 256 frames required, the first call takes 256, moves the start to
// 356 and returns false. A second call for 256 takes the last 156, returns true and leaves 100
// required for the next buffer. An empty buffer also returns true unless it is marked as end of
// stream.
bool VELKAudioBuffer::copyFramesIntoAudioBufferList(AudioBufferList* destination, uint32_t bytesPerFrame,
                                                    uint32_t* framesProduced, uint32_t* framesRequired) {
    ORVO_PRECONDITION(framesRequired);
    ORVO_PRECONDITION(framesProduced);
    const uint32_t valid = frameCount();
    uint32_t n = std::min(valid, *framesRequired);
    // Never read past the channel memory, whatever the frame tags say.
    const uint32_t capacity = bytesPerFrame ? mByteSize / bytesPerFrame : 0;
    // The comparison comes first because the subtraction is unsigned: a start beyond the capacity
    // would wrap to a huge count.
    const uint32_t readable = mStartFrame < capacity ? capacity - mStartFrame : 0;
    const uint32_t copied = std::min(n, readable);
    if (n > 0) {
        const uint32_t channels = std::min(destination->mNumberBuffers, mAudioBufferList->mNumberBuffers);
        for (uint32_t i = 0; i < channels && copied > 0; ++i) {
            auto* dst = static_cast<uint8_t*>(destination->mBuffers[i].mData);
            const auto* src = static_cast<const uint8_t*>(mAudioBufferList->mBuffers[i].mData);
            std::memcpy(dst + size_t(*framesProduced) * bytesPerFrame, src + size_t(mStartFrame) * bytesPerFrame,
                        size_t(copied) * bytesPerFrame);
        }
        *framesProduced += n;
        *framesRequired -= n;
        mStartFrame += n;
    }
    return n == valid && !mEndOfStream;
}

bool VELKAudioBuffer::copyFramesFromAudioBufferList(const AudioBufferList* source, uint32_t bytesPerFrame,
                                                    uint32_t* framesProduced, uint32_t* framesRequired) {
    ORVO_PRECONDITION(framesRequired);
    ORVO_PRECONDITION(framesProduced);
    // Frames are appended at endFrame and room is counted up to the
    // capacity, so a buffer whose start was advanced can never overrun.
    const uint32_t capacity = bytesPerFrame ? mByteSize / bytesPerFrame : 0;
    const uint32_t room = mEndFrame < capacity ? capacity - mEndFrame : 0;
    const uint32_t n = std::min(room, *framesRequired);
    // Nothing to copy: true if the buffer is already full, false if the caller simply had no
    // frames left.
    if (n == 0) return room == 0;
    const uint32_t channels = std::min(source->mNumberBuffers, mAudioBufferList->mNumberBuffers);
    for (uint32_t i = 0; i < channels; ++i) {
        const auto* src = static_cast<const uint8_t*>(source->mBuffers[i].mData);
        auto* dst = static_cast<uint8_t*>(mAudioBufferList->mBuffers[i].mData);
        std::memcpy(dst + size_t(mEndFrame) * bytesPerFrame, src + size_t(*framesProduced) * bytesPerFrame,
                    size_t(n) * bytesPerFrame);
    }
    *framesProduced += n;
    *framesRequired -= n;
    mEndFrame += n;
    return n == room;
}

// Returns null when out of memory, where VELKAudioBufferListCreate throws for its list record.
// Passing the copy to VELKAudioBufferListDestroy would free the samples the original still points
// to.
AudioBufferList* VELKAudioBufferListCopy(const AudioBufferList* list) {
    const size_t size = audioBufferListSize(list->mNumberBuffers);
    auto* copy = static_cast<AudioBufferList*>(std::malloc(size));
    if (!copy) return nullptr;
    std::memcpy(copy, list, size);
    return copy;
}

// Overwrites the destination's data pointers without freeing them, so memory they own must be
// reachable elsewhere. The two lists must not overlap.
AudioBufferList* VELKAudioBufferListCopyTo(const AudioBufferList* source, AudioBufferList* destination) {
    std::memcpy(destination, source, audioBufferListSize(source->mNumberBuffers));
    return destination;
}

AudioBufferList* VELKAudioBufferListCreate(uint32_t channels, uint32_t frames, uint32_t bytesPerSample,
                                           bool interleaved) {
    const uint32_t buffers = interleaved ? 1 : channels;
    AudioBufferList* list = allocateList(buffers);
    list->mNumberBuffers = buffers;
    for (uint32_t i = 0; i < buffers; ++i) {
        AudioBuffer& b = list->mBuffers[i];
        b.mNumberChannels = interleaved ? channels : 1;
        // For 2 channels, 512 frames and 4 bytes per sample: one buffer of 4096 bytes interleaved,
        // or two of 2048.
        b.mDataByteSize = frames * bytesPerSample * b.mNumberChannels;
        b.mData = std::malloc(b.mDataByteSize > 0 ? b.mDataByteSize : 1);
    }
    return list;
}

void VELKAudioBufferListDestroy(AudioBufferList* list) {
    if (!list) return;
    for (uint32_t i = 0; i < list->mNumberBuffers; ++i) std::free(list->mBuffers[i].mData);
    std::free(list);
}

uint32_t VELKAudioBufferListCapacityInFrames(const AudioBufferList* list, uint32_t bytesPerSample) {
    if (!list || list->mNumberBuffers == 0 || list->mBuffers[0].mNumberChannels == 0 || bytesPerSample == 0)
        return 0;
    // Reads the current byte size, so a list whose size was lowered reports fewer frames than were
    // allocated. 4096 bytes, 2 channels and 4 bytes per sample give 512.
    return list->mBuffers[0].mDataByteSize / list->mBuffers[0].mNumberChannels / bytesPerSample;
}

} // namespace orvo
