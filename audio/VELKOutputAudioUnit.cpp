/*
 * Builds a two-node graph and drives it: the output unit asks the varispeed for frames, and the
 * varispeed asks OAUOutputProc, which copies them from the buffer queue. Start and stop switch the
 * graph and the notification worker together. Ordinary threads reach the owning pointers under
 * mutex_, while the render procedure reads atomic fields instead. The done flag links the two
 * sides: rendering raises it at the end of the stream and start clears it.
 */
#include "audio/VELKOutputAudioUnit.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvo {

#define VELK_THROW_IF_STATUS(expr) ORVO_THROW_IF_STATUS(expr, kAudioUnitErrorDomain)

// A stream rate above the device rate makes the output unit pull more than its own slice. With 512
// frames, 96000 Hz in and 44100 Hz out, the ratio 2.18 rounds up to 3, giving 1536 + 16 = 1552,
// already a multiple of 16.
uint32_t VELKOutputAudioUnit::varispeedMaximumFrames(uint32_t outputMaximum, double inputRate, double outputRate) {
    const double scale = std::max(std::ceil(inputRate / outputRate), 1.0);
    const uint32_t n = uint32_t(scale * outputMaximum) + 16;
    // Adding 16 before rounding down keeps the result above the scaled maximum: 500 at equal rates
    // gives 516, then 512.
    return n / 16 * 16;
}

std::shared_ptr<VELKOutputAudioUnit>
VELKOutputAudioUnit::initWithStreamDescription(std::shared_ptr<VELKAudioStreamBasicDescription> description,
                                               std::shared_ptr<VELKAudioDevice> device) {
    // The shared pointer owns the unit before build runs, so if a step throws, the destructor
    // still releases the graph and worker made so far.
    std::shared_ptr<VELKOutputAudioUnit> unit(new VELKOutputAudioUnit);
    // Must not be null: build reads the description without testing it.
    unit->mStreamDescription = std::move(description);
    unit->build(device);
    return unit;
}

void VELKOutputAudioUnit::build(const std::shared_ptr<VELKAudioDevice>& device) {
    VELK_THROW_IF_STATUS(NewAUGraph(&mGraph));
    // AUGraphNodeInfo below can hand back the units only from an open graph.
    VELK_THROW_IF_STATUS(AUGraphOpen(mGraph));
    const AudioComponentDescription varispeed{kAudioUnitType_FormatConverter, kAudioUnitSubType_Varispeed,
                                              kAudioUnitManufacturer_System, 0, 0};
    const AudioComponentDescription output{kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput,
                                           kAudioUnitManufacturer_System, 0, 0};
    VELK_THROW_IF_STATUS(AUGraphAddNode(mGraph, &varispeed, &mVarispeedNode));
    VELK_THROW_IF_STATUS(AUGraphAddNode(mGraph, &output, &mOutputNode));
    VELK_THROW_IF_STATUS(AUGraphNodeInfo(mGraph, mVarispeedNode, nullptr, &mVarispeedUnit));
    VELK_THROW_IF_STATUS(AUGraphNodeInfo(mGraph, mOutputNode, nullptr, &mOutputUnit));
    const uint32_t deviceID = device ? device->deviceID() : 0;
    VELK_THROW_IF_STATUS(AudioUnitSetProperty(mOutputUnit, kAudioOutputUnitProperty_CurrentDevice,
                                              kAudioUnitScope_Global, 0, &deviceID, sizeof deviceID));
    const AURenderCallbackStruct callback{&VELKOutputAudioUnit::OAUOutputProc, this};
    VELK_THROW_IF_STATUS(AudioUnitSetProperty(mVarispeedUnit, kAudioUnitProperty_SetRenderCallback,
                                              kAudioUnitScope_Input, 0, &callback, sizeof callback));
    // One format goes to both sides of the varispeed and to the output unit's input, so the
    // varispeed changes only the speed and the output unit adapts to the device's rate.
    const AudioStreamBasicDescription format = mStreamDescription->audioStreamBasicDescription();
    VELK_THROW_IF_STATUS(AudioUnitSetProperty(mVarispeedUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input,
                                              0, &format, sizeof format));
    VELK_THROW_IF_STATUS(AudioUnitSetProperty(mVarispeedUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output,
                                              0, &format, sizeof format));
    VELK_THROW_IF_STATUS(AudioUnitSetProperty(mOutputUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                                              &format, sizeof format));
    uint32_t maximum = 0, size = sizeof maximum;
    VELK_THROW_IF_STATUS(AudioUnitGetProperty(mOutputUnit, kAudioUnitProperty_MaximumFramesPerSlice,
                                              kAudioUnitScope_Global, 0, &maximum, &size));
    double inRate = 0, outRate = 0;
    // The property call reads size as well as writing it, so it is set again before each value of
    // a different type.
    size = sizeof inRate;
    VELK_THROW_IF_STATUS(
        AudioUnitGetProperty(mOutputUnit, kAudioUnitProperty_SampleRate, kAudioUnitScope_Input, 0, &inRate, &size));
    size = sizeof outRate;
    VELK_THROW_IF_STATUS(
        AudioUnitGetProperty(mOutputUnit, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, &outRate, &size));
    const uint32_t slice = varispeedMaximumFrames(maximum, inRate, outRate);
    VELK_THROW_IF_STATUS(AudioUnitSetProperty(mVarispeedUnit, kAudioUnitProperty_MaximumFramesPerSlice,
                                              kAudioUnitScope_Global, 0, &slice, sizeof slice));
    VELK_THROW_IF_STATUS(
        AudioUnitSetParameter(mVarispeedUnit, kVarispeedParam_PlaybackRate, kAudioUnitScope_Global, 0, 1.0f, 0));
    VELK_THROW_IF_STATUS(AUGraphConnectNodeInput(mGraph, mVarispeedNode, 0, mOutputNode, 0));
    mAudioNotificationQueueWorker = VAudioNotificationQueueWorkerCreate();
    if (!mAudioNotificationQueueWorker)
        throw ErrorException(ORVO_ERROR_HERE(kAudioUnitErrorDomain, kAudioUnitErr_FailedInitialization,
                                             "The notification worker could not be made."));
    // Initialising comes last because the formats and the slice limit must be in place before the
    // units prepare to render.
    VELK_THROW_IF_STATUS(AUGraphInitialize(mGraph));
}

VELKOutputAudioUnit::~VELKOutputAudioUnit() {
    // Failures are logged, not thrown, since an exception leaving a destructor ends the program.
    auto logStatus = [](OSStatus s, const char* what) {
        if (s != noErr) logError(__FILE__, Error(kAudioUnitErrorDomain, s, what).localizedDescription);
    };
    // The graph goes first because its render procedure uses the queue, the notice and the worker
    // through raw pointers. The notice goes last, as the worker may still hold it until torn down.
    if (mGraph) {
        logStatus(AUGraphStop(mGraph), "The graph could not be stopped.");
        logStatus(AUGraphUninitialize(mGraph), "The graph could not be uninitialised.");
        logStatus(DisposeAUGraph(mGraph), "The graph could not be disposed of.");
    }
    {
        std::lock_guard lock(mutex_);
        mAudioBufferQueue.reset();
        mStreamDescription.reset();
    }
    if (mAudioNotificationQueueWorker) {
        VAudioNotificationQueueWorkerTeardown(mAudioNotificationQueueWorker);
        VAudioNotificationQueueWorkerDestroy(mAudioNotificationQueueWorker);
    }
    if (auto* n = mAudioNotification.exchange(nullptr)) VQueueableAudioNotificationDestroy(n);
}

void VELKOutputAudioUnit::start() {
    // Cleared before the graph starts, or the first callbacks would see the previous run's flag
    // and play silence.
    mDone.store(false, std::memory_order_release);
    // The worker starts before rendering, so even a very short stream finds it ready for the
    // notice; stop uses the reverse order.
    VAudioNotificationQueueWorkerStart(mAudioNotificationQueueWorker);
    AUGraphStart(mGraph);
}

void VELKOutputAudioUnit::stop() {
    AUGraphStop(mGraph);
    VAudioNotificationQueueWorkerStop(mAudioNotificationQueueWorker);
}

void VELKOutputAudioUnit::setPlaybackRate(double rate) {
    VELK_THROW_IF_STATUS(AudioUnitSetParameter(mVarispeedUnit, kVarispeedParam_PlaybackRate, kAudioUnitScope_Global,
                                               0, float(rate), 0));
}

double VELKOutputAudioUnit::playbackRate() const {
    float rate = 0;
    VELK_THROW_IF_STATUS(
        AudioUnitGetParameter(mVarispeedUnit, kVarispeedParam_PlaybackRate, kAudioUnitScope_Global, 0, &rate));
    return rate;
}

void VELKOutputAudioUnit::setPlaybackLevel(double level) {
    VELK_THROW_IF_STATUS(
        AudioUnitSetParameter(mOutputUnit, kHALOutputParam_Volume, kAudioUnitScope_Global, 0, float(level), 0));
}

// Asks the output unit itself. The answer can stay true once isDone is true, because the end of
// the stream leaves the graph running on silence until stop.
bool VELKOutputAudioUnit::isRunning() const {
    uint32_t running = 0, size = sizeof running;
    VELK_THROW_IF_STATUS(AudioUnitGetProperty(mOutputUnit, kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global,
                                              0, &running, &size));
    return running != 0;
}

void VELKOutputAudioUnit::setEndOfStreamNotificationBlock(VQueueableAudioNotificationCallback block) {
    // The old notice leaves the field before it is destroyed. An empty block leaves null, and the
    // stream then ends without a notice.
    if (auto* old = mAudioNotification.exchange(nullptr)) VQueueableAudioNotificationDestroy(old);
    if (block) mAudioNotification.store(VQueueableAudioNotificationCreate(std::move(block)));
}

std::shared_ptr<VELKAudioBufferQueue> VELKOutputAudioUnit::audioBufferQueue() const {
    std::lock_guard lock(mutex_);
    return mAudioBufferQueue;
}

void VELKOutputAudioUnit::setAudioBufferQueue(std::shared_ptr<VELKAudioBufferQueue> queue) {
    std::lock_guard lock(mutex_);
    // The raw pointer is taken before the move empties queue. mAudioBufferQueue keeps the object
    // alive for the render thread; a null queue plays silence and does not count as the end.
    queue_.store(queue.get(), std::memory_order_release);
    mAudioBufferQueue = std::move(queue);
}

std::shared_ptr<VELKAudioStreamBasicDescription> VELKOutputAudioUnit::streamDescription() const {
    std::lock_guard lock(mutex_);
    return mStreamDescription;
}

// Changes only the stored description; the units keep the format build gave them.
void VELKOutputAudioUnit::setStreamDescription(std::shared_ptr<VELKAudioStreamBasicDescription> description) {
    std::lock_guard lock(mutex_);
    mStreamDescription = std::move(description);
}

namespace {
// Render thread: zeroes frames [from, to) of every buffer, never past a
// buffer's own byte size.
void silenceFrom(AudioBufferList* data, uint32_t from, uint32_t to) {
    for (uint32_t b = 0; b < data->mNumberBuffers; ++b) {
        AudioBuffer& buffer = data->mBuffers[b];
        if (!buffer.mData) continue;
        // Samples are 4-byte floats, and a channel count of 0 is taken as 1. With two interleaved
        // channels, frame 200 begins at byte 200 * 2 * 4 = 1600.
        const size_t bytesPerFrame = size_t(buffer.mNumberChannels ? buffer.mNumberChannels : 1) * 4;
        const size_t begin = std::min<size_t>(size_t(from) * bytesPerFrame, buffer.mDataByteSize);
        const size_t end = std::min<size_t>(size_t(to) * bytesPerFrame, buffer.mDataByteSize);
        if (end > begin) std::memset(static_cast<char*>(buffer.mData) + begin, 0, end - begin);
    }
}
} // namespace

OSStatus VELKOutputAudioUnit::OAUOutputProc(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                            uint32_t, uint32_t frames, AudioBufferList* data) {
    auto* self = static_cast<VELKOutputAudioUnit*>(refCon);
    if (data->mNumberBuffers == 0) return noErr;
    if (self->mDone.load(std::memory_order_acquire)) {
        silenceFrom(data, 0, frames);
        return noErr;
    }
    VELKAudioBufferQueue* queue = self->queue_.load(std::memory_order_acquire);
    // Goes in as the frames wanted and comes back as the frames delivered. If 200 of 512 arrive,
    // frames 200 to 511 are zeroed; a short copy alone does not end the stream.
    uint32_t copied = frames;
    if (queue) VELKAudioBufferQueueCopyInto(queue, data, &copied);
    else copied = 0;
    if (copied < frames) silenceFrom(data, copied, frames);
    // Tested after the copy, so the last partial slice is still played. The flag goes up after
    // posting, so a thread that sees isDone true knows any notice was already handed over.
    if (queue && VELKAudioBufferQueueReachedEndOfStream(queue)) {
        if (auto* notice = self->mAudioNotification.load(std::memory_order_acquire))
            VAudioNotificationQueueWorkerAddNotification(self->mAudioNotificationQueueWorker, notice);
        self->mDone.store(true, std::memory_order_release);
    }
    return noErr;
}

} // namespace orvo
