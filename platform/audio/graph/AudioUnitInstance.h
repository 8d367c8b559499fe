// The unit classes behind the AudioUnit handles of AudioUnitGraph.h. Engine
// code uses the plain functions; tests and adapters may reach a unit's class
// here (for example the SamplerNode inside a sampler unit).
#pragma once

#include "platform/audio/graph/AudioUnitGraph.h"
#include "platform/audio/graph/RateConverter.h"
#include "platform/realtime/RenderFault.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace orvo {

// A forward declaration is enough here, since this header only passes pointers to the class.
class SamplerNode;

// Base of the units a graph holds. Callers enter through the public, non-virtual render, while a
// subclass supplies its own signal work in the protected process. The other virtuals default to
// refusal or to doing nothing, so a unit overrides just what it supports. Copying is deleted
// because other units keep raw pointers to a unit as their input's source.
class AudioUnitInstance {
public:
    AudioUnitInstance(const AudioComponentDescription& description, uint32_t inputs, uint32_t outputs);
    // Must stay virtual: the graph deletes units through pointers to this base class.
    virtual ~AudioUnitInstance();
    AudioUnitInstance(const AudioUnitInstance&) = delete;
    AudioUnitInstance& operator=(const AudioUnitInstance&) = delete;

    const AudioComponentDescription& description() const { return description_; }
    bool isInitialized() const { return initialized_; }

    virtual OSStatus initialize();
    virtual OSStatus uninitialize();
    // Succeeds by default, so a unit without state to clear need not override it.
    virtual OSStatus reset(AudioUnitScope, AudioUnitElement) { return noErr; }
    virtual OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 const void* data, uint32_t size);
    virtual OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                                 uint32_t* ioSize);
    virtual OSStatus setParameter(AudioUnitParameterID, AudioUnitScope, AudioUnitElement, float) noexcept {
        return kAudioUnitErr_InvalidParameter;
    }
    virtual OSStatus getParameter(AudioUnitParameterID, AudioUnitScope, AudioUnitElement, float*) noexcept {
        return kAudioUnitErr_InvalidParameter;
    }
    // A unit that drives no device refuses start and stop and reports that it isn't running. Graph
    // code can therefore ask isRunning of each node's unit without knowing its kind.
    virtual OSStatus start() { return kAudioUnitErr_InvalidProperty; }
    virtual OSStatus stop() { return kAudioUnitErr_InvalidProperty; }
    virtual bool isRunning() const { return false; }
    virtual SamplerNode* samplerNode() { return nullptr; }

    // Being noexcept, this must report failure through its status: an exception that escaped would
    // end the program. The same holds for process and pullInput.
    OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, uint32_t bus, uint32_t frames,
                    AudioBufferList* io) noexcept;

    OSStatus addPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* refCon);
    OSStatus removePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* refCon);
    OSStatus addRenderNotify(AURenderCallback proc, void* refCon);
    OSStatus removeRenderNotify(AURenderCallback proc, void* refCon);

    uint32_t maximumFramesPerSlice() const { return maxFrames_; }
    // Neither format accessor checks its index, so e must be below inputCount() or outputCount().
    // The references point into vectors and don't survive a change in their size.
    const AudioStreamBasicDescription& inputFormat(uint32_t e) const { return inputs_[e].format; }
    const AudioStreamBasicDescription& outputFormat(uint32_t e) const { return outputFormats_[e]; }
    uint32_t inputCount() const { return uint32_t(inputs_.size()); }
    uint32_t outputCount() const { return uint32_t(outputFormats_.size()); }
    // Graph initialisation copies a source's output format to the input it
    // feeds (as a connection does), unless this unit is initialised.
    void adoptInputFormat(uint32_t element, const AudioStreamBasicDescription& format);
    static constexpr uint32_t kMaxChannels = 64;

protected:
    virtual OSStatus process(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, uint32_t bus,
                             uint32_t frames, AudioBufferList* io) noexcept = 0;
    virtual bool canChangeInputCount() const { return false; }
    virtual bool inputFollowsOutput() const { return false; }
    // Pulls `frames` frames of input `element` into its own buffers.
    OSStatus pullInput(uint32_t element, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts,
                       uint32_t frames, AudioBufferList** out) noexcept;
    // An input counts as connected through either route, a render callback or another unit, so
    // code that needs just one of them must look at the field itself.
    bool inputConnected(uint32_t element) const {
        return inputs_[element].callback.inputProc || inputs_[element].source;
    }
    void propertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);
    static bool formatSupported(const AudioStreamBasicDescription& f);

    // What one input element pulls from and the buffers it pulls into. The source is a raw pointer
    // that this struct doesn't own, so it must be cleared before that unit is deleted, as
    // AUGraphRemoveNode does.
    struct Input {
        AudioStreamBasicDescription format;
        AURenderCallbackStruct callback;
        AudioUnit source = nullptr;
        uint32_t sourceBus = 0;
        std::vector<float> storage;
        // An AudioBufferList ends in an array of variable length, so its memory is held as raw
        // bytes rather than as a typed member.
        std::vector<unsigned char> listStorage;
        AudioBufferList* list = nullptr;
    };
    AudioComponentDescription description_;
    std::vector<Input> inputs_;
    std::vector<AudioStreamBasicDescription> outputFormats_;
    std::vector<bool> outputFormatSet_;
    uint32_t maxFrames_ = 4096;
    bool initialized_ = false;

private:
    // The same procedure may be registered for several properties or contexts; removal takes all
    // three values to tell such entries apart.
    struct Listener {
        AudioUnitPropertyID id;
        AudioUnitPropertyListenerProc proc;
        void* refCon;
    };
    std::vector<Listener> listeners_;
    struct Notify {
        AURenderCallback proc = nullptr;
        void* refCon = nullptr;
    };
    // Room for eight notifies at most. The array never reallocates, unlike listeners_.
    std::array<Notify, 8> notifies_{};
    std::atomic<int> notifyCount_{0};
};

// An output unit: pulls input 0, converts to its output rate when the two
// differ, applies its volume (kHALOutputParam_Volume, any scope). A device
// output that renders on a device's thread raises renderFault() for every
// cycle its graph fails (the cycle is silence); the owner logs it.
class OutputUnit : public AudioUnitInstance {
public:
    explicit OutputUnit(const AudioComponentDescription& d);
    OSStatus initialize() override;
    OSStatus uninitialize() override;
    OSStatus reset(AudioUnitScope, AudioUnitElement) override;
    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                         uint32_t* ioSize) override;
    OSStatus setParameter(AudioUnitParameterID, AudioUnitScope, AudioUnitElement, float) noexcept override;
    OSStatus getParameter(AudioUnitParameterID, AudioUnitScope, AudioUnitElement, float*) noexcept override;
    OSStatus start() override;
    OSStatus stop() override;
    // The acquire load means that a thread seeing a value stored with release order also sees the
    // writes made before that store.
    bool isRunning() const override { return running_.load(std::memory_order_acquire); }
    RenderFault& renderFault() noexcept { return renderFault_; }

protected:
    OSStatus process(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, uint32_t bus, uint32_t frames,
                     AudioBufferList* io) noexcept override;
    void setRunning(bool running);
    // Static because the converter calls back through a plain function with a context pointer. Its
    // signature has no room for render flags, a time stamp or an OSStatus, hence the members for
    // these below.
    static long pullForConverter(void* context, float* const* planar, uint32_t frames) noexcept;

    std::atomic<bool> running_{false};
    // Linear gain, where 1 leaves samples unchanged. Atomic, so it can be set while another thread
    // renders.
    std::atomic<float> volume_{1.0f};
    RateConverter converter_;
    // With 2 channels and the default slice of 4096 frames this comes to 8192 floats.
    std::vector<float> converted_; // converter output, channels x maxFrames
    bool converting_ = false;
    // Input time can't be taken from output time when the rates differ: 480 frames at 48000 Hz
    // span the same time as 441 frames at 44100 Hz.
    double inputSampleTime_ = 0;
    AudioUnitRenderActionFlags* pullFlags_ = nullptr;
    OSStatus pullStatus_ = noErr;
    RenderFault renderFault_;
};

// Ties a component's description to the function that makes its unit. The maker returns a raw
// pointer, and whoever receives the unit must delete it.
struct AudioComponentEntry {
    AudioComponentDescription description;
    AudioUnit (*make)(const AudioComponentDescription&);
};

// Makes the unit of a registered component, or null.
AudioUnit makeAudioUnit(const AudioComponentDescription& description);

} // namespace orvo
