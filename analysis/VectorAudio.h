// Vectors from and to audio: channel buffers of an AudioBufferList as
// vectors, whole files read into one vector per channel, and a vector written
// as a mono linear-PCM file.
//
// Files go through the audio file library (VELKExtendedAudioFile and the file
// service under it, FFmpeg). Not for the render thread (they allocate and do
// I/O); any other thread, one call at a time per vector.
#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/foundation/Error.h"
#include "platform/math/RealVector.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo::analysis {

// Domain and code of the writer's errors.
inline constexpr const char* kVELKFoundationErrorDomain = "VELKFoundation";
inline constexpr long kVELKFoundationErrorCode = -1;
// Frames per read when a whole file is read into vectors.
inline constexpr uint32_t kVectorFileReadFrames = 32768;

// ---- Buffer lists (one non-interleaved float buffer per channel) ----
// A vector over a copy of channel `channel`'s bytes (byte size / 4 values).
VELKRealVector::Pointer initWithAudioBufferListForChannel(const AudioBufferList* list, uint32_t channel);
// The same without copying: the vector refers to the buffer's memory and
// must not outlive it.
VELKRealVector::Pointer initWithAudioBufferListNoCopyForChannel(AudioBufferList* list, uint32_t channel);
// Null for a list of 0 buffers; otherwise channel 0 plus, element-wise, every
// further channel: the sum of the channels (no division). A channel shorter
// than channel 0 adds over its own length.
VELKMutableRealVector::Pointer initWithAudioBufferList(const AudioBufferList* list);
inline VELKRealVector::Pointer realVectorWithAudioBufferList(const AudioBufferList* list) {
    return initWithAudioBufferList(list);
}

// ---- Files ----
// One vector of frameCount values per channel at the file's own rate;
// *sampleRate (optional) receives the file's rate. The file library's open
// error is returned as it is, with no vectors.
std::optional<std::vector<VELKMutableRealVector::Pointer>>
realVectorsWithContentsOfAudioFileAtURL(const std::string& url, uint32_t* sampleRate, Error* error);
// Channel 0 of the above for a path, or null.
VELKRealVector::Pointer realVectorWithContentsOfAIFFFile(const std::string& path, uint32_t* sampleRate);

// The linear-PCM file format a vector is written in: mono at `sampleRate`,
// `bitDepth` bits; float for 'caff', signed big-endian for 'AIFF', signed
// little-endian for every other type.
AudioStreamBasicDescription exportFileFormat(double sampleRate, uint32_t bitDepth, uint32_t fileType);
// Writes the vector as a mono linear-PCM file, replacing whatever is at the
// path. Bit depth 16, 24 or 32; rate not 0. Failures answer false with an
// error of domain "VELKFoundation", code -1, and one of the texts
// "Invalid bit depth supplied for export.", "Invalid sample rate specified for
// export.", "Could not create destination audio file.", "AudioConverterNew
// failed (status=%d)", "AudioFileWriteBytes failed (status=%d)",
// "AudioFileClose failed (status=%d)".
bool writeToAudioFileAtURL(const VELKRealVector& v, const std::string& url, double sampleRate, uint32_t bitDepth,
                           uint32_t fileType, Error* error);
// The same with the type 'AIFF'.
bool writeToAIFFFile(const VELKRealVector& v, const std::string& path, double sampleRate, uint32_t bitDepth,
                     Error* error);

} // namespace orvo::analysis
