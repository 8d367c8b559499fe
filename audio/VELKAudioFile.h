// VELKAudioFile: the older audio file class, kept as public interface beside
// VELKExtendedAudioFile. It reads and writes audio-queue buffers (one buffer
// carrying all client channels) at the file's own rate; its playback
// constructor raises instead of returning null, and frameCount is in file
// frames. Queue-buffer reads and writes accept only 1-channel client formats:
// a multichannel call raises an error instead of overrunning the buffer.
//
// Threading: one owning thread; not for the render thread.
#pragma once

#include "audio/VELKAudioStreamBasicDescription.h"
#include "platform/audio/ExtAudioFile.h"

#include <memory>
#include <string>

namespace orvo {

class VELKAudioFile {
public:
    ~VELKAudioFile();
    VELKAudioFile(const VELKAudioFile&) = delete;
    VELKAudioFile& operator=(const VELKAudioFile&) = delete;

    // Raise ErrorException when the file cannot be opened or set up.
    static std::shared_ptr<VELKAudioFile> initForPlaybackWithFileURL(const std::string& url);
    static std::shared_ptr<VELKAudioFile> initForPlaybackWithFilename(const std::string& path);
    void setClientDataFormatForPlayback();

    // File type from the path's extension ('caff' without one); raise on failure.
    static std::shared_ptr<VELKAudioFile>
    initForRecordingWithFileURL(const std::string& url, std::shared_ptr<VELKAudioStreamBasicDescription> description,
                                uint32_t bitrate);
    static std::shared_ptr<VELKAudioFile>
    initForRecordingWithFilename(const std::string& path, std::shared_ptr<VELKAudioStreamBasicDescription> description,
                                 uint32_t bitrate);
    void setClientDataFormatForRecording();

    AudioStreamBasicDescription clientDataFormat() const;
    AudioStreamBasicDescription fileDataFormat() const;
    std::shared_ptr<VELKAudioStreamBasicDescription> streamDescription() const;
    std::shared_ptr<VELKAudioStreamBasicDescription> fileStreamDescription() const;
    // File frames; 0 when unknown.
    int64_t frameCount() const;
    double estimatedDuration() const; // milliseconds
    uint32_t maxPacketSize() const;
    bool isEqual(const VELKAudioFile* other) const;
    uint32_t bitrate() const;
    void setBitrate(uint32_t bitrate);

    // Seeks to startFrame (file frames), fills the queue buffer up to its
    // capacity and stores the frames read. Raises on failure.
    void readIntoQueueBuffer(AudioQueueBuffer* buffer, int64_t startFrame, uint32_t* framesRead);
    // Writes the buffer's byte size worth of frames. Raises on failure.
    void writeQueueBuffer(const AudioQueueBuffer* buffer);

    std::shared_ptr<ExtAudioFile> audioFile() const { return mAudioFile; }
    std::string url() const { return mUrl; }
    bool reverse() const { return mReverse; }
    void setReverse(bool reverse) { mReverse = reverse; }
    void closeFile();

private:
    VELKAudioFile() = default;
    ExtAudioFile& file() const;
    void requireOneChannel(const char* function) const;

    std::shared_ptr<ExtAudioFile> mAudioFile;
    bool mReverse = false;
    std::string mUrl;
};

} // namespace orvo
