// Plain records shared by the audio file service and the VELKAudio library:
// the stream-format record, buffer lists, queue buffers, the packet-table
// record and the four-character codes of formats and file types.
//
// These are our own definitions with the field order the library expects;
// they carry no behaviour.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/foundation/FourCC.h"

namespace orvo {

// Format codes.
inline constexpr uint32_t kAudioFormatLinearPCM = fourCC("lpcm");
inline constexpr uint32_t kAudioFormatMPEG4AAC = fourCC("aac ");
inline constexpr uint32_t kAudioFormatAppleLossless = fourCC("alac");
inline constexpr uint32_t kAudioFormatMPEGLayer3 = fourCC(".mp3");

// Linear-PCM flag bits.
inline constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
inline constexpr uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr uint32_t kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr uint32_t kAudioFormatFlagIsAlignedHigh = 1u << 4;
inline constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;

// File types.
inline constexpr uint32_t kAudioFileAIFFType = fourCC("AIFF");
inline constexpr uint32_t kAudioFileAIFCType = fourCC("AIFC");
inline constexpr uint32_t kAudioFileWAVEType = fourCC("WAVE");
inline constexpr uint32_t kAudioFileM4AType = fourCC("m4af");
inline constexpr uint32_t kAudioFileMPEG4Type = fourCC("mp4f");
inline constexpr uint32_t kAudioFileCAFType = fourCC("caff");
inline constexpr uint32_t kAudioFileMP3Type = fourCC("MPG3");

struct AudioStreamBasicDescription {
    double mSampleRate = 0.0;
    uint32_t mFormatID = 0;
    uint32_t mFormatFlags = 0;
    uint32_t mBytesPerPacket = 0;
    uint32_t mFramesPerPacket = 0;
    uint32_t mBytesPerFrame = 0;
    uint32_t mChannelsPerFrame = 0;
    uint32_t mBitsPerChannel = 0;
    uint32_t mReserved = 0;

    bool operator==(const AudioStreamBasicDescription&) const = default;
};

struct AudioBuffer {
    uint32_t mNumberChannels = 0;
    uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

// A count followed by that many buffer records (the record is allocated with
// room for mNumberBuffers entries; see audioBufferListSize).
struct AudioBufferList {
    uint32_t mNumberBuffers = 0;
    AudioBuffer mBuffers[1];
};

// Bytes needed for a list of `buffers` buffer records (at least one record).
constexpr size_t audioBufferListSize(uint32_t buffers) {
    return offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * (buffers > 0 ? buffers : 1);
}

// One audio-queue buffer: capacity, data and the bytes it holds.
struct AudioQueueBuffer {
    uint32_t mAudioDataBytesCapacity = 0;
    void* mAudioData = nullptr;
    uint32_t mAudioDataByteSize = 0;
};

// Valid frames of a file and the encoder's priming and remainder frames.
struct AudioFilePacketTableInfo {
    int64_t mNumberValidFrames = 0;
    int32_t mPrimingFrames = 0;
    int32_t mRemainderFrames = 0;
};

} // namespace orvo
