// VELKExtendedAudioFile: one audio file on disk, read as 32-bit float,
// one buffer per channel, at the file's or a requested client rate and
// channel count; or a new AAC / Apple Lossless file written from float.
//
// Frame counts and positions are client frames (at the client rate) and are
// exact: priming and remainder frames are removed, seeks land on the exact
// frame, and all frame arithmetic is 64-bit.
//
// Threading: reads and seeks of one object are serialised by its own
// recursive lock; a seek by one user moves the position of every user.
// Format getters, frameCount and the recording side take no lock and belong
// to the owning thread. Not for the render thread (reads decode and allocate).
#pragma once

#include "audio/VELKAudioStreamBasicDescription.h"
#include "platform/audio/ExtAudioFile.h"
#include "platform/foundation/Error.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace orvo {

inline constexpr const char* kVELKExtendedAudioFileClientDataFormatKey = "VELKExtendedAudioFileClientDataFormat";
inline constexpr const char* kVELKExtendedAudioFileClientSampleRateKey = "VELKExtendedAudioFileClientSampleRate";

// The options dictionary: a description under the format key, a number under
// the sample-rate key.
using VELKExtendedAudioFileOptions =
    std::map<std::string, std::variant<std::shared_ptr<VELKAudioStreamBasicDescription>, double>>;

// What the recording side needs of a device: its native recording format.
// The library's audio device class implements it.
class VELKAudioRecordingDevice {
public:
    virtual ~VELKAudioRecordingDevice() = default;
    virtual std::shared_ptr<VELKAudioStreamBasicDescription> deviceNativeRecordStreamDescription() = 0;
};

// The encoder's priming record.
struct VELKAudioPrimeInfo {
    uint32_t leadingFrames = 0;
    uint32_t trailingFrames = 0;
};

class VELKExtendedAudioFile {
public:
    virtual ~VELKExtendedAudioFile();
    VELKExtendedAudioFile(const VELKExtendedAudioFile&) = delete;
    VELKExtendedAudioFile& operator=(const VELKExtendedAudioFile&) = delete;

    // Opening for reading: null, with *error filled, when the file cannot be
    // opened or the client format cannot be set.
    static std::shared_ptr<VELKExtendedAudioFile>
    initForPlaybackWithFileURLOptionsError(const std::string& url, const VELKExtendedAudioFileOptions* options,
                                           Error* error);
    static std::shared_ptr<VELKExtendedAudioFile> initForPlaybackWithFileURLError(const std::string& url, Error* error);
    static std::shared_ptr<VELKExtendedAudioFile>
    initForPlaybackWithFileURLOptions(const std::string& url, const VELKExtendedAudioFileOptions* options);
    static std::shared_ptr<VELKExtendedAudioFile> initForPlaybackWithFileURL(const std::string& url);
    static std::shared_ptr<VELKExtendedAudioFile>
    initForPlaybackWithFilenameOptions(const std::string& path, const VELKExtendedAudioFileOptions* options);
    static std::shared_ptr<VELKExtendedAudioFile> initForPlaybackWithFilename(const std::string& path);

    bool setClientDataFormatForPlaybackError(Error* error);

    // Recording: AAC ('mp4f' file) or Apple Lossless ('m4af' file). Raise
    // ErrorException on failure.
    static std::shared_ptr<VELKExtendedAudioFile>
    initForRecordingWithFileURL(const std::string& url, std::shared_ptr<VELKAudioStreamBasicDescription> description,
                                uint32_t bitrate, VELKAudioRecordingDevice* audioDevice);
    static std::shared_ptr<VELKExtendedAudioFile>
    initForRecordingWithFilename(const std::string& path, std::shared_ptr<VELKAudioStreamBasicDescription> description,
                                 uint32_t bitrate, VELKAudioRecordingDevice* audioDevice);
    void setClientDataFormatForRecordingWithDevice(VELKAudioRecordingDevice* audioDevice);
    // Writes *framesWritten frames (a null pointer fails the precondition
    // "oNumFrames"); sets every buffer's byte size first. Raises on failure.
    void writeAudioBufferList(AudioBufferList* list, uint32_t* framesWritten);
    uint32_t bitrate() const;
    void setBitrate(uint32_t bitrate);

    // Formats and lengths (raise ErrorException when the file is closed).
    AudioStreamBasicDescription clientDataFormat() const;
    AudioStreamBasicDescription fileDataFormat() const;
    std::shared_ptr<VELKAudioStreamBasicDescription> streamDescription() const;
    std::shared_ptr<VELKAudioStreamBasicDescription> fileStreamDescription() const;
    float rateScalar() const; // file rate / client rate, single precision
    int64_t frameCount() const;
    double estimatedDuration() const; // milliseconds
    uint32_t maxPacketSize() const;
    bool isEqual(const VELKExtendedAudioFile* other) const;
    VELKAudioPrimeInfo primeInfo() const;
    uint32_t primeOffset() const;

    // Reading and seeking. seekToFrame raises on failure; reads never do.
    void seekToFrame(int64_t frame);
    void readIntoAudioBufferList(AudioBufferList* list, int64_t startFrame, uint32_t* framesRead);
    bool reverse() const { return mReverse; }
    void setReverse(bool reverse) { mReverse = reverse; }

    std::shared_ptr<ExtAudioFile> audioFile() const { return mAudioFile; }
    void setAudioFile(std::shared_ptr<ExtAudioFile> file) { mAudioFile = std::move(file); }
    std::string url() const;
    void setUrl(const std::string& url);
    double clientSampleRate() const { return mClientSampleRate; }
    void setClientSampleRate(double rate) { mClientSampleRate = rate; }

    // Finishes and releases the file (a file being written is completed).
    void closeFile();

protected:
    VELKExtendedAudioFile() = default;
    ExtAudioFile& file() const;
    // Client frames from file frames at the current rates, 64-bit exact.
    int64_t clientFramesFromFileFrames(int64_t fileFrames) const;

    std::shared_ptr<ExtAudioFile> mAudioFile;
    std::shared_ptr<VELKAudioStreamBasicDescription> mPreferredClientDataFormat;
    bool mReverse = false;
    mutable std::mutex mUrlMutex;
    std::string mUrl;
    double mClientSampleRate = 0.0;
    mutable std::recursive_mutex mLock;
};

} // namespace orvo
