// VELKAudioBuffer: a block of non-interleaved 32-bit float audio (one owned
// buffer per channel) with a valid frame range [startFrame, endFrame) and an
// end-of-stream mark; plus plain functions that create, copy and free
// AudioBufferList records.
//
// Real time: the two copy operations are plain memory moves with no
// allocation and no locks, safe on the render thread. Construction,
// destruction and VELKAudioBufferListCopy/Create/Destroy allocate: never call
// them there. A buffer belongs to one thread at a time.
#pragma once

#include "platform/audio/AudioTypes.h"

#include <cstdint>

namespace orvo {

class VELKAudioBuffer {
public:
    // initWithNumberFrames:channels: — `channels` buffers of frames x 4 bytes
    // (not cleared). A channel count of 0 is refused (PreconditionFailure).
    VELKAudioBuffer(uint32_t frames, uint32_t channels);
    ~VELKAudioBuffer();
    VELKAudioBuffer(const VELKAudioBuffer&) = delete;
    VELKAudioBuffer& operator=(const VELKAudioBuffer&) = delete;

    // The owned list. A file read sets the byte sizes to what it delivered;
    // they are not set back (see resetByteSizes).
    AudioBufferList* audioBufferList() { return mAudioBufferList; }
    uint32_t channelCount() const { return mAudioBufferList->mNumberBuffers; }
    uint32_t byteSize() const { return mByteSize; }
    // Sets every channel buffer's byte size back to the capacity.
    void resetByteSizes();

    uint32_t frameCount() const { return mEndFrame - mStartFrame; }
    void setEmpty() { mStartFrame = mEndFrame = 0; }
    uint32_t startFrame() const { return mStartFrame; }
    void setStartFrame(uint32_t v) { mStartFrame = v; }
    uint32_t endFrame() const { return mEndFrame; }
    void setEndFrame(uint32_t v) { mEndFrame = v; }
    bool endOfStream() const { return mEndOfStream; }
    void setEndOfStream(bool v) { mEndOfStream = v; }

    // Drains valid frames into `destination` at offset *framesProduced; takes
    // at most *framesRequired. YES when drained and not the end-of-stream block.
    // Copies only the channels both sides have.
    bool copyFramesIntoAudioBufferList(AudioBufferList* destination, uint32_t bytesPerFrame,
                                       uint32_t* framesProduced, uint32_t* framesRequired);
    // Fills from `source` at offset *framesProduced, appending after endFrame;
    // takes at most *framesRequired. YES when this buffer became full.
    // Copies only the channels both sides have.
    bool copyFramesFromAudioBufferList(const AudioBufferList* source, uint32_t bytesPerFrame,
                                       uint32_t* framesProduced, uint32_t* framesRequired);

private:
    AudioBufferList* mAudioBufferList = nullptr;
    uint32_t mByteSize = 0;
    uint32_t mStartFrame = 0;
    uint32_t mEndFrame = 0;
    bool mEndOfStream = false;
};

// A new allocation holding a copy of the list's header (count and buffer
// records); data pointers are shared. Free it with std::free.
AudioBufferList* VELKAudioBufferListCopy(const AudioBufferList* list);
// Copies the source header over `destination`, which must have room for as
// many buffer records. Returns destination.
AudioBufferList* VELKAudioBufferListCopyTo(const AudioBufferList* source, AudioBufferList* destination);
// A list with its own sample memory (not cleared): interleaved, one buffer of
// all channels; otherwise one buffer per channel (0 channels: an empty list).
AudioBufferList* VELKAudioBufferListCreate(uint32_t channels, uint32_t frames, uint32_t bytesPerSample,
                                           bool interleaved);
// Frees each buffer's data, then the list.
void VELKAudioBufferListDestroy(AudioBufferList* list);
// First buffer's byte size / its channel count / bytes per sample (0 for an
// empty list or a buffer of 0 channels).
uint32_t VELKAudioBufferListCapacityInFrames(const AudioBufferList* list, uint32_t bytesPerSample);

} // namespace orvo
