/*
 * Configures a hardware unit for capture and moves its input to a client block. On each device
 * callback the unit renders the slice into a buffer made during initialization, then calls the
 * block through an atomic pointer, so the input thread needs no lock to find it. The meter is one
 * such client: its block writes samples into a ring of atomics per channel, and levels() averages
 * that ring from another thread. Buffers must exist before a block is installed, and capture must
 * stop before they are freed.
 */
#include "audio/VELKInputAudioUnit.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

#include <cmath>

namespace orvo {

#define VELK_THROW_IF_STATUS(expr) ORVO_THROW_IF_STATUS(expr, kAudioUnitErrorDomain)

std::shared_ptr<VELKInputAudioUnit> VELKInputAudioUnit::initWithStreamDescription(
    std::shared_ptr<VELKAudioStreamBasicDescription> description, std::shared_ptr<VELKAudioDevice> device,
    Channels channels) {
    if (!(!channels || description->channelsPerFrame() == channels->size()))
        preconditionFailed("!inChannels || sd.channelsPerFrame == [inChannels count]", __FILE__, __LINE__, __func__);
    std::shared_ptr<VELKInputAudioUnit> unit(new VELKInputAudioUnit(std::move(description)));
    unit->mDevice = std::move(device);
    unit->mChannels = std::move(channels);
    // Runs after the device and channels are stored, because it reads both to configure the unit.
    unit->audioUnitInitialize();
    return unit;
}

std::shared_ptr<VELKInputAudioUnit> VELKInputAudioUnit::initWithDevice(std::shared_ptr<VELKAudioDevice> device,
                                                                       Channels channels) {
    auto description = device->deviceNativeRecordStreamDescription();
    return initWithStreamDescription(std::move(description), std::move(device), std::move(channels));
}

VELKInputAudioUnit::~VELKInputAudioUnit() {
    // Null when no hardware component was found or the instance could not be made; there is then
    // nothing to stop or dispose.
    if (!mAudioUnit) return;
    // Stopped before anything is torn down, since the input callback holds a raw pointer to this
    // object. A failure to uninitialize is only logged, as a destructor must not throw.
    AudioOutputUnitStop(mAudioUnit);
    if (AudioUnitUninitialize(mAudioUnit) != noErr) logError(__FILE__, "Could not uninitialize the input unit.");
    AudioUnit unit = mAudioUnit;
    AudioUnitRemovePropertyListenerWithUserData(unit, kAudioOutputUnitProperty_IsRunning,
                                                &VELKAudioUnit::audioUnitPropertyListener, this);
    mAudioUnit = nullptr;
    AudioComponentInstanceDispose(unit);
}

void VELKInputAudioUnit::audioUnitInitialize() {
    // Zero for the manufacturer and flag fields matches any value in the component search.
    const AudioComponentDescription hal{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, 0, 0, 0};
    AudioComponent component = AudioComponentFindNext(nullptr, &hal);
    if (!component) {
        logError(__FILE__, "Could not find HAL Output Component!");
        return;
    }
    AudioUnit unit = nullptr;
    VELK_THROW_IF_STATUS(AudioComponentInstanceNew(component, &unit));
    // Handed over at once, so if a later step throws, the destructor disposes of the instance.
    setAudioUnit(unit);
    const uint32_t one = 1, zero = 0;
    // On this kind of unit element 1 is the device's input side and element 0 its output side.
    // Input and output are switched before the device is chosen.
    setProperty(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &one, 4);
    setProperty(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &zero, 4);
    const uint32_t deviceID = mDevice ? mDevice->deviceID() : 0;
    setProperty(kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &deviceID, 4);
    setProperty(kAudioOutputUnitProperty_StartTimestampsAtZero, kAudioUnitScope_Global, 0, &one, 4);
    const AURenderCallbackStruct callback{&VELKInputAudioUnit::IAUInputProc, this};
    setProperty(kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 0, &callback, sizeof callback);
    const auto description = streamDescription();
    const AudioStreamBasicDescription format = description->audioStreamBasicDescription();
    setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &format, sizeof format);
    const uint32_t channels = description->channelsPerFrame();
    // An empty list counts as no map. Otherwise entry i names the device channel that feeds client
    // channel i: {2, 3} puts device channels 2 and 3 into client channels 0 and 1. The creation
    // precondition keeps the index in range.
    if (mChannels && !mChannels->empty()) {
        std::vector<int32_t> map(channels);
        for (uint32_t i = 0; i < channels; ++i) map[i] = (*mChannels)[i];
        setProperty(kAudioOutputUnitProperty_ChannelMap, kAudioUnitScope_Input, 1, map.data(), channels * 4);
    }
    uint32_t bufferFrames = 0, size = 4;
    VELK_THROW_IF_STATUS(AudioUnitGetProperty(mAudioUnit, kAudioUnitProperty_DeviceBufferFrameSize,
                                              kAudioUnitScope_Global, 0, &bufferFrames, &size));
    // Sized for one device buffer per channel, and for at least one frame should the device report
    // zero.
    mInputAudioBuffer = std::make_unique<VELKAudioBuffer>(std::max<uint32_t>(bufferFrames, 1), channels);
    installPropertyListener();
    VELKAudioUnit::audioUnitInitialize();
}

VELKInputProcessingBlock VELKInputAudioUnit::inputProcessingBlock() const {
    auto* b = mInputProcessingBlock.load(std::memory_order_acquire);
    return b ? *b : VELKInputProcessingBlock{};
}

void VELKInputAudioUnit::setInputProcessingBlock(VELKInputProcessingBlock block) {
    if (!block) {
        mInputProcessingBlock.store(nullptr, std::memory_order_release);
        return;
    }
    auto owned = std::make_shared<VELKInputProcessingBlock>(std::move(block));
    // Stored before the pointer is published, so the input thread cannot load a block that nothing
    // owns. The release store pairs with the acquire load in IAUInputProc, which therefore sees
    // the block fully built.
    blocks_.push_back(owned);
    mInputProcessingBlock.store(owned.get(), std::memory_order_release);
}

OSStatus VELKInputAudioUnit::IAUInputProc(void* refCon, AudioUnitRenderActionFlags* flags,
                                          const AudioTimeStamp* timeStamp, uint32_t bus, uint32_t frames,
                                          AudioBufferList*) {
    auto* self = static_cast<VELKInputAudioUnit*>(refCon);
    VELKAudioBuffer* capture = self->mInputAudioBuffer.get();
    if (!capture) return kAudioUnitErr_Uninitialized;
    // The render sets the byte sizes to what it delivered: give every slice
    // the whole buffer again, and never more frames than it holds.
    capture->resetByteSizes();
    // Four bytes per float sample: a 2048-byte channel buffer holds 512 frames, so a slice of 600
    // is cut to 512. The block is given this count as well, not the device's.
    const uint32_t n = std::min(frames, capture->byteSize() / 4);
    AudioBufferList* list = capture->audioBufferList();
    const OSStatus status = AudioUnitRender(self->mAudioUnit, flags, timeStamp, bus, n, list);
    if (n != 0 && status == noErr)
        if (auto* block = self->mInputProcessingBlock.load(std::memory_order_acquire))
            (*block)(flags, *timeStamp, bus, n, list);
    return status;
}

// --- Meter ---------------------------------------------------------------------------

std::shared_ptr<VELKAudioInputMeter> VELKAudioInputMeter::initWithDevice(std::shared_ptr<VELKAudioDevice> device,
                                                                         VELKInputAudioUnit::Channels channels) {
    auto description = device->deviceNativeRecordStreamDescription();
    if (channels && !channels->empty()) {
        // Narrows the device's native format to the requested channels, so that the channel-count
        // precondition of the input unit holds.
        description->setChannelsPerFrame(uint32_t(channels->size()));
        description->normalizeBytesForChannels();
    }
    std::shared_ptr<VELKAudioInputMeter> meter(new VELKAudioInputMeter);
    meter->mInputAudioUnit = VELKInputAudioUnit::initWithStreamDescription(description, device, channels);
    meter->createBuffers();
    VELKAudioInputMeter* raw = meter.get(); // the meter owns the unit, which stops before the meter goes
    meter->mInputAudioUnit->setInputProcessingBlock(
        [raw](AudioUnitRenderActionFlags*, const AudioTimeStamp&, uint32_t, uint32_t, AudioBufferList* list) {
            // The count comes from the byte size the render left in the list, so only delivered
            // frames enter the history.
            raw->capture(list->mBuffers[0].mDataByteSize / 4, list);
        });
    return meter;
}

VELKAudioInputMeter::~VELKAudioInputMeter() {
    if (mInputAudioUnit && mInputAudioUnit->audioUnit()) AudioOutputUnitStop(mInputAudioUnit->audioUnit());
    // Released before the rings, because the block it runs writes into them through the raw meter
    // pointer.
    mInputAudioUnit.reset();
    destroyBuffers();
}

void VELKAudioInputMeter::start() { mInputAudioUnit->start(); }
void VELKAudioInputMeter::stop() { mInputAudioUnit->stop(); }

void VELKAudioInputMeter::createBuffers() {
    const auto d = mInputAudioUnit->streamDescription();
    // An eighth of a second, rounded up: 48000 Hz gives 6000 samples, 44100 Hz gives 5513. The
    // rings start at zero, so readings include silence until they have filled once.
    mPeakBufLength = uint64_t(std::ceil(float(d->sampleRate()) * 0.125f));
    mPeakBufIndex.store(0);
    mPeakBuf.clear();
    for (uint32_t c = 0; c < d->channelsPerFrame(); ++c) {
        mPeakBuf.emplace_back(new std::atomic<float>[mPeakBufLength]);
        for (uint64_t i = 0; i < mPeakBufLength; ++i) mPeakBuf.back()[i].store(0.f, std::memory_order_relaxed);
    }
}

void VELKAudioInputMeter::destroyBuffers() {
    mPeakBuf.clear();
    mPeakBufLength = 0;
}

void VELKAudioInputMeter::capture(uint32_t frames, AudioBufferList* list) {
    // An empty ring would make the modulo below divide by zero.
    if (mPeakBufLength == 0) return;
    const uint32_t channels = std::min<uint32_t>(list->mNumberBuffers, uint32_t(mPeakBuf.size()));
    uint64_t index = mPeakBufIndex.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < frames; ++i) {
        for (uint32_t j = 0; j < channels; ++j)
            mPeakBuf[j][index].store(static_cast<const float*>(list->mBuffers[j].mData)[i], std::memory_order_relaxed);
        // One index serves all channels and wraps over the oldest sample: with 6000 entries, 5999
        // is followed by 0.
        index = (index + 1) % mPeakBufLength;
    }
    mPeakBufIndex.store(index, std::memory_order_relaxed);
}

// Averages the whole ring and ignores the write index, since order does not affect a mean. During
// capture the window may mix older and newer samples, but each one is read whole.
const double* VELKAudioInputMeter::levels() {
    if (mPeakBuf.empty() || mPeakBufLength == 0) return mLevels;
    for (std::size_t c = 0; c < mPeakBuf.size() && c < 2; ++c) {
        double sum = 0;
        for (uint64_t i = 0; i < mPeakBufLength; ++i) {
            const float v = mPeakBuf[c][i].load(std::memory_order_relaxed);
            const float square = v * v;
            sum += square;
        }
        const float mean = float(sum / double(mPeakBufLength));
        // A steady amplitude of 0.5 has a mean square of 0.25, a root of 0.5 and a level of about
        // -6.02 dB.
        mLevels[c] = double(20.f * std::log10(std::sqrt(mean)));
    }
    return mLevels;
}

} // namespace orvo
