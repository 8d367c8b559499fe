// Audio file service: reading any audio file FFmpeg can demux and decode as
// 32-bit float at a client sample rate and channel count, and writing aif,
// aifc, wav, caf, m4a (AAC, Apple Lossless) and mp3 files from float.
//
// Reading
// - Opening demuxes the whole audio stream once (no decoding) and builds a
//   packet index: byte position, raw start and duration of every packet, plus
//   the encoder's priming (leading frames to drop) and remainder (trailing
//   frames to drop) as the container records them. Lengths are therefore
//   exact: fileLengthFrames() is the number of frames a full decode delivers
//   after priming and remainder are removed.
// - Seeks are exact: decoding restarts a few packets before the target (lossy
//   codecs need that warm-up) and output is discarded up to the exact frame.
// - The client format is float, interleaved or not, at any rate and channel
//   count. Rate conversion uses libswresample restarted on a grid that keeps
//   seek-then-read equal to read-from-start. Channel conversion is fixed:
//     to 1 channel: the mean of all file channels;
//     from 1 channel: the mono signal copied to every client channel;
//     otherwise client channel j is the mean of the file channels k with
//     k mod clientChannels == j (stereo to stereo is a plain copy; extra
//     client channels beyond the file's are silent).
// - Bad input (not audio, truncated, corrupt, zero length, lying header)
//   gives an Error from open or read; a truncated file reads what exists.
//
// Writing
// - createWithURL makes the file; the encoder opens on the first write (or
//   the empty priming write), at the file format's rate, or the client rate
//   when the file format leaves the rate at 0. dispose() finishes the file.
//
// Threading: an object is used by one thread at a time (callers lock).
#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/foundation/Error.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

// Error domain of the audio file service; codes are FFmpeg statuses (negative)
// or the kAudioFileService… codes below.
inline constexpr const char* kAudioFileServiceErrorDomain = "OrvoAudioFileServiceErrorDomain";
inline constexpr long kAudioFileServiceUnsupportedFileTypeError = fourCC("typ?");
inline constexpr long kAudioFileServiceUnsupportedDataFormatError = fourCC("fmt?");
inline constexpr long kAudioFileServiceInvalidFileError = fourCC("dta?");
inline constexpr long kAudioFileServiceInvalidPropertyError = fourCC("prop");
inline constexpr long kAudioFileServiceNotOpenError = fourCC("open");

class ExtAudioFile {
public:
    ~ExtAudioFile();
    ExtAudioFile(const ExtAudioFile&) = delete;
    ExtAudioFile& operator=(const ExtAudioFile&) = delete;

    // Opens an existing file for reading. Null and *error filled on failure.
    static std::unique_ptr<ExtAudioFile> openURL(const std::string& path, Error* error);
    // Creates (erasing) a file of `fileType` holding `fileFormat` data.
    static std::unique_ptr<ExtAudioFile> createWithURL(const std::string& path, uint32_t fileType,
                                                       const AudioStreamBasicDescription& fileFormat,
                                                       Error* error);

    bool isWriting() const;

    AudioStreamBasicDescription fileDataFormat() const;
    AudioStreamBasicDescription clientDataFormat() const;
    // Client formats must be float linear PCM (32 bit), any rate > 0 and
    // 1 to kMaxChannels channels.
    bool setClientDataFormat(const AudioStreamBasicDescription& format, Error* error);

    // Reading side. Packet counts and the packet-table record describe the
    // file's own packets; frames are file frames.
    uint64_t packetCount() const;
    uint32_t maxPacketSize() const; // largest packet of the file in bytes
    // Present when the container records priming or remainder frames.
    std::optional<AudioFilePacketTableInfo> packetTableInfo() const;
    // First raw frame of a packet (priming not removed), as packet-to-frame.
    std::optional<int64_t> packetToFrame(uint64_t packet) const;
    // Exact number of file frames after priming and remainder are removed.
    int64_t fileLengthFrames() const;
    // Exact number of client frames a read from 0 delivers.
    int64_t clientLengthFrames() const;

    // Moves the read position to a file frame (clamped to [0, length]).
    bool seek(int64_t fileFrame, Error* error);
    // Moves the read position to a client frame (clamped to [0, client length]).
    bool seekClient(int64_t clientFrame, Error* error);
    int64_t clientPosition() const;
    // Reads up to ioFrames client frames into the list (one buffer per channel
    // for non-interleaved formats, one buffer otherwise); sets ioFrames and
    // every buffer's byte size to what was delivered. At the end: 0 frames,
    // no error. A list too small for the request is an error.
    bool read(uint32_t& ioFrames, AudioBufferList* list, Error* error);

    // Writing side. A write of 0 frames opens the encoder without data.
    bool write(uint32_t frames, const AudioBufferList* list, Error* error);
    uint32_t bitrate() const;
    bool setBitrate(uint32_t bitsPerSecond, Error* error);
    // Finishes a written file (flushes the encoder, writes the trailer) and
    // closes everything. Safe to call twice; the destructor calls it.
    bool dispose(Error* error);

    static constexpr uint32_t kMaxChannels = 64;

    struct Impl;

private:
    explicit ExtAudioFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The file type for a path extension ("aif" → 'AIFF'); 0 when unknown.
uint32_t audioFileTypeForExtension(const std::string& extension);
// Linear-PCM data formats a file type can hold (empty when it holds none).
std::vector<AudioStreamBasicDescription> availableLinearPCMFormats(uint32_t fileType);

} // namespace orvo
