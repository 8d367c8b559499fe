// VELKInputAudioUnit captures one device's input; VELKAudioInputMeter keeps
// the last eighth of a second of each channel and reports RMS levels.
//
// The input unit is a VELKAudioUnit around the graph layer's hardware input
// unit: input on, output off, the device, an optional channel map (device
// channel for each channel of the description). Each captured slice is
// rendered into the unit's own capture buffer and handed to the processing
// block on the device's input thread.
//
// Real time: the capture path (IAUInputProc and the block it calls) must
// allocate nothing and take no lock; the capture buffer and the meter's
// history are made before capture starts. A slice longer than the capture
// buffer is cut to its length (never written past it). Set the processing
// block while the unit is stopped; a replaced block is kept alive until the
// unit is released, so a late slice never runs a freed block.
#pragma once

#include "audio/VELKAudioBuffer.h"
#include "audio/VELKAudioHardware.h"
#include "audio/VELKAudioUnit.h"

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace orvo {

using VELKInputProcessingBlock = std::function<void(AudioUnitRenderActionFlags* flags, const AudioTimeStamp& timeStamp,
                                                    uint32_t bus, uint32_t frames, AudioBufferList* list)>;

class VELKInputAudioUnit : public VELKAudioUnit {
public:
    using Channels = std::optional<std::vector<int32_t>>;
    // initWithStreamDescription:device:channels: — channels, when given,
    // must number the description's channels (precondition).
    static std::shared_ptr<VELKInputAudioUnit> initWithStreamDescription(
        std::shared_ptr<VELKAudioStreamBasicDescription> description, std::shared_ptr<VELKAudioDevice> device,
        Channels channels);
    // initWithDevice:channels: — the device's native record description.
    static std::shared_ptr<VELKInputAudioUnit> initWithDevice(std::shared_ptr<VELKAudioDevice> device,
                                                              Channels channels);
    ~VELKInputAudioUnit() override;

    void audioUnitInitialize() override;

    std::shared_ptr<VELKAudioDevice> device() const { return mDevice; }
    void setDevice(std::shared_ptr<VELKAudioDevice> d) { mDevice = std::move(d); }
    const Channels& channels() const { return mChannels; }
    void setChannels(Channels c) { mChannels = std::move(c); }
    VELKInputProcessingBlock inputProcessingBlock() const;
    void setInputProcessingBlock(VELKInputProcessingBlock block);
    // Frames the capture buffer holds (the device buffer frame size).
    uint32_t captureCapacity() const { return mInputAudioBuffer ? mInputAudioBuffer->byteSize() / 4 : 0; }

    // The unit's input callback.
    static OSStatus IAUInputProc(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                                 uint32_t bus, uint32_t frames, AudioBufferList* data);

private:
    explicit VELKInputAudioUnit(std::shared_ptr<VELKAudioStreamBasicDescription> d) : VELKAudioUnit(std::move(d)) {}
    std::shared_ptr<VELKAudioDevice> mDevice;
    Channels mChannels;
    std::vector<std::shared_ptr<VELKInputProcessingBlock>> blocks_; // every block ever set, owner thread
    std::atomic<VELKInputProcessingBlock*> mInputProcessingBlock{nullptr};
    std::unique_ptr<VELKAudioBuffer> mInputAudioBuffer;
};

class VELKAudioInputMeter {
public:
    static std::shared_ptr<VELKAudioInputMeter> initWithDevice(std::shared_ptr<VELKAudioDevice> device,
                                                               VELKInputAudioUnit::Channels channels);
    ~VELKAudioInputMeter();
    void start();
    void stop();
    // RMS level of up to two channels in dB relative to full scale
    // (negative infinity on silence); the pointer stays valid.
    const double* levels();
    void createBuffers();
    void destroyBuffers();

    const std::shared_ptr<VELKInputAudioUnit>& inputAudioUnit() const { return mInputAudioUnit; }
    uint64_t historyLength() const { return mPeakBufLength; }

private:
    VELKAudioInputMeter() = default;
    void capture(uint32_t frames, AudioBufferList* list);
    std::shared_ptr<VELKInputAudioUnit> mInputAudioUnit;
    std::vector<std::unique_ptr<std::atomic<float>[]>> mPeakBuf;
    uint64_t mPeakBufLength = 0;
    std::atomic<uint64_t> mPeakBufIndex{0};
    double mLevels[2] = {0.0, 0.0};
};

} // namespace orvo
