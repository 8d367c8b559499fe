// VELKExtendedAudioFilePlayer plays one audio file on a device (file ->
// VELKAudioFileReader ring of 3 x 4096 frames -> VELKOutputAudioUnit) with
// speed (negative plays backwards), level, position and length, and tells
// its delegate on the main queue when the end of the file is reached.
// VELKExtendedAudioFileRecorder records a device into a file opened for
// recording (VELKInputAudioUnit -> VELKAudioFileWriter ring of 3 x 32768
// frames -> file).
//
// Threads: both are used from the owner's (main) thread. The end-of-stream
// notice travels render thread -> notification worker -> main queue, and the
// block holds the player weakly: a player released meanwhile is simply not
// told. The recorder's capture block runs on the device's input thread; it
// only copies into the writer's ring and counts frames, without locks.
#pragma once

#include "audio/VELKAudioBufferQueue.h"
#include "audio/VELKExtendedAudioFile.h"
#include "audio/VELKInputAudioUnit.h"
#include "audio/VELKOutputAudioUnit.h"

#include <atomic>
#include <memory>
#include <string>

namespace orvo {

class VELKExtendedAudioFilePlayer;
class VELKExtendedAudioFileRecorder;

class VELKExtendedAudioFilePlayerDelegate {
public:
    virtual ~VELKExtendedAudioFilePlayerDelegate() = default;
    virtual void audioFilePlayerDidReachEndOfFile(VELKExtendedAudioFilePlayer&) {}
    virtual void audioFilePlayerDidStop(VELKExtendedAudioFilePlayer&) {}
};

class VELKExtendedAudioFilePlayer : public VELKAudioUnitDelegate,
                                    public std::enable_shared_from_this<VELKExtendedAudioFilePlayer> {
public:
    static std::shared_ptr<VELKExtendedAudioFilePlayer> initWithAudioFile(std::shared_ptr<VELKExtendedAudioFile> file,
                                                                          std::shared_ptr<VELKAudioDevice> device);
    // Null (and a logged error) when the file cannot be opened.
    static std::shared_ptr<VELKExtendedAudioFilePlayer> initWithFileURL(const std::string& url,
                                                                        std::shared_ptr<VELKAudioDevice> device);
    static std::shared_ptr<VELKExtendedAudioFilePlayer> initWithFilename(const std::string& path,
                                                                         std::shared_ptr<VELKAudioDevice> device);
    ~VELKExtendedAudioFilePlayer() override;

    void startFilePlaying();
    void stopFilePlaying();
    bool isPlaying() const;
    // Speed 0 or NaN is a programming error.
    void setPlaybackSpeed(float speed);
    float playbackSpeed() const;
    void setPlaybackVolume(double decibels);
    void setPlaybackLevel(double level);
    void setCurrentFrame(int64_t frame);
    int64_t currentFrame() const;
    void setCurrentTime(double milliseconds);
    double currentTime() const;
    double maxTime() const;
    const std::shared_ptr<VELKOutputAudioUnit>& outputAudioUnit() const { return mOutputAudioUnit; }
    // Any sender: tells the delegate audioFilePlayerDidStop on the main queue.
    void audioUnitDidStop(VELKAudioUnit&) override { notifyDidStop(); }
    void notifyDidStop();

    std::shared_ptr<VELKExtendedAudioFilePlayerDelegate> delegate() const { return mDelegate.lock(); }
    void setDelegate(const std::shared_ptr<VELKExtendedAudioFilePlayerDelegate>& d) { mDelegate = d; }
    // Stored and reported only; it does not reach the reader.
    bool looping() const { return mLooping; }
    void setLooping(bool looping) { mLooping = looping; }

    const std::shared_ptr<VELKAudioFileReader>& fileReader() const { return mFileReader; }

private:
    VELKExtendedAudioFilePlayer() = default;
    std::shared_ptr<VELKExtendedAudioFile> mAudioFile;
    std::shared_ptr<VELKOutputAudioUnit> mOutputAudioUnit;
    std::shared_ptr<VELKAudioFileReader> mFileReader;
    std::weak_ptr<VELKExtendedAudioFilePlayerDelegate> mDelegate;
    bool mLooping = false;
};

class VELKExtendedAudioFileRecorderDelegate {
public:
    virtual ~VELKExtendedAudioFileRecorderDelegate() = default;
    virtual void audioFileRecorderDidStop(VELKExtendedAudioFileRecorder&) {}
};

class VELKExtendedAudioFileRecorder : public VELKAudioUnitDelegate,
                                      public std::enable_shared_from_this<VELKExtendedAudioFileRecorder> {
public:
    // initWithFile:device:recordChannels: — channels, when given, must
    // number the file's channels (precondition).
    static std::shared_ptr<VELKExtendedAudioFileRecorder>
    initWithFile(std::shared_ptr<VELKExtendedAudioFile> file, std::shared_ptr<VELKAudioDevice> device,
                 VELKInputAudioUnit::Channels channels);
    ~VELKExtendedAudioFileRecorder() override;

    void startRecording();
    void stopRecording();
    bool isFileRecording() const;
    double currentTime() const;
    int64_t currentFrame() const { return mCurrentFrame->load(std::memory_order_relaxed); }
    void setCurrentFrame(int64_t frame) { mCurrentFrame->store(frame, std::memory_order_relaxed); }
    void audioUnitDidStop(VELKAudioUnit&) override;

    const std::shared_ptr<VELKExtendedAudioFile>& recordFile() const { return mRecordFile; }
    const std::shared_ptr<VELKInputAudioUnit>& inputAudioUnit() const { return mInputAudioUnit; }
    const std::shared_ptr<VELKAudioFileWriter>& audioFileWriter() const { return mAudioFileWriter; }
    std::shared_ptr<VELKExtendedAudioFileRecorderDelegate> delegate() const { return mDelegate.lock(); }
    void setDelegate(const std::shared_ptr<VELKExtendedAudioFileRecorderDelegate>& d) { mDelegate = d; }

private:
    VELKExtendedAudioFileRecorder() = default;
    std::shared_ptr<VELKExtendedAudioFile> mRecordFile;
    std::shared_ptr<VELKInputAudioUnit> mInputAudioUnit;
    std::shared_ptr<VELKAudioFileWriter> mAudioFileWriter;
    std::shared_ptr<std::atomic<int64_t>> mCurrentFrame = std::make_shared<std::atomic<int64_t>>(0);
    std::weak_ptr<VELKExtendedAudioFileRecorderDelegate> mDelegate;
};

} // namespace orvo
