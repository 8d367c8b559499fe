// VELKOutputAudioUnit plays a stream of float frames on a device: the render
// procedure pulls them from a VELKAudioBufferQueue (usually a file reader)
// through a varispeed (rate, and with it pitch) into the device's output
// unit. At the end of the stream it stops taking frames, plays silence and
// posts the end-of-stream notice once to its notification worker, which
// runs the owner's block on its own thread.
//
// Real time: OAUOutputProc allocates nothing, takes no lock and never waits;
// it reads the queue through the queue's render-thread functions and posts
// through the worker's lock-free add. Fields it shares with other threads
// (the done flag, the queue and the notice) are atomic. Set the queue and the
// end-of-stream block only while the unit is stopped.
#pragma once

#include "audio/VAudioNotificationQueueWorker.h"
#include "audio/VELKAudioBufferQueue.h"
#include "audio/VELKAudioHardware.h"
#include "audio/VELKAudioStreamBasicDescription.h"
#include "platform/audio/graph/AudioUnitGraph.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace orvo {

class VELKOutputAudioUnit {
public:
    // initWithStreamDescription:device: — raises ErrorException at the first
    // failing step.
    static std::shared_ptr<VELKOutputAudioUnit>
    initWithStreamDescription(std::shared_ptr<VELKAudioStreamBasicDescription> description,
                              std::shared_ptr<VELKAudioDevice> device);
    ~VELKOutputAudioUnit();
    VELKOutputAudioUnit(const VELKOutputAudioUnit&) = delete;
    VELKOutputAudioUnit& operator=(const VELKOutputAudioUnit&) = delete;

    void start(); // statuses ignored
    void stop();
    void setPlaybackRate(double rate); // raises
    double playbackRate() const;       // raises
    void setPlaybackLevel(double level);
    bool isRunning() const;
    void setEndOfStreamNotificationBlock(VQueueableAudioNotificationCallback block);

    std::shared_ptr<VELKAudioBufferQueue> audioBufferQueue() const;
    void setAudioBufferQueue(std::shared_ptr<VELKAudioBufferQueue> queue);
    std::shared_ptr<VELKAudioStreamBasicDescription> streamDescription() const;
    void setStreamDescription(std::shared_ptr<VELKAudioStreamBasicDescription> description);
    // Kept for the owner; the unit sends it nothing.
    std::weak_ptr<void> delegate() const { return mDelegate; }
    void setDelegate(std::weak_ptr<void> delegate) { mDelegate = std::move(delegate); }

    AudioUnit varispeedUnit() const { return mVarispeedUnit; }
    AudioUnit outputUnit() const { return mOutputUnit; }
    bool isDone() const { return mDone.load(std::memory_order_acquire); }

    // The varispeed's maximum slice for an output unit of `outputMaximum`
    // frames: the rate ratio's ceiling (at least 1) times it, plus 16,
    // rounded down to a multiple of 16 (512 at equal rates gives 528).
    static uint32_t varispeedMaximumFrames(uint32_t outputMaximum, double inputRate, double outputRate);

    static OSStatus OAUOutputProc(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                                  uint32_t bus, uint32_t frames, AudioBufferList* data);

private:
    VELKOutputAudioUnit() = default;
    void build(const std::shared_ptr<VELKAudioDevice>& device);

    mutable std::mutex mutex_;
    std::shared_ptr<VELKAudioStreamBasicDescription> mStreamDescription;
    std::weak_ptr<void> mDelegate;
    AUGraph mGraph = nullptr;
    AUNode mVarispeedNode = 0, mOutputNode = 0;
    AudioUnit mVarispeedUnit = nullptr, mOutputUnit = nullptr;
    std::shared_ptr<VELKAudioBufferQueue> mAudioBufferQueue;
    std::atomic<VELKAudioBufferQueue*> queue_{nullptr};
    std::atomic<VQueueableAudioNotification*> mAudioNotification{nullptr};
    VAudioNotificationQueueWorker* mAudioNotificationQueueWorker = nullptr;
    std::atomic<bool> mDone{false};
};

} // namespace orvo
