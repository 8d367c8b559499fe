// VELKAudioHardware and VELKAudioDevice: the machine's audio devices, over
// the shared AudioBackend (platform/audio/devices).
//
// VELKAudioHardware answers system-wide questions (default devices, every
// device, lookup by unique id, lists filtered by ability; these raise
// ErrorException when the system cannot answer) and tells its delegates, on
// the main queue, when the device list or the default input, output or
// system-output device changes. VELKAudioDevice is one device by id: unique
// id, name, channels, latency, safety offset, buffer size and nominal rate
// per direction (1 = recording, anything else = playback; unknown devices
// give 0 or nothing), host/sample time translation, and nominal-rate change
// notices to its delegates on the main queue.
//
// Threads: queries from any thread; delegates are added and removed on the
// main thread and always called there. Backend notices arrive on a backend
// thread and only queue blocks on the main queue.
#pragma once

#include "audio/VELKAudioStreamBasicDescription.h"
#include "audio/VELKExtendedAudioFile.h"
#include "platform/audio/devices/AudioBackend.h"
#include "platform/foundation/Error.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

inline constexpr const char* VELKAudioDeviceErrorDomain = "VELKAudioDeviceErrorDomain";

class VELKAudioDevice;

// Every method is optional.
class VELKAudioHardwareDelegate {
public:
    virtual ~VELKAudioHardwareDelegate() = default;
    virtual void audioHardwareDeviceListDidChange() {}
    virtual void audioHardwareDefaultInputDeviceDidChange() {}
    virtual void audioHardwareDefaultOutputDeviceDidChange() {}
    virtual void audioHardwareDefaultSystemOutputDeviceDidChange() {}
};

class VELKAudioDeviceDelegate {
public:
    virtual ~VELKAudioDeviceDelegate() = default;
    virtual void audioDeviceNominalSampleRateDidChange(VELKAudioDevice&) {}
};

class VELKAudioHardware : public std::enable_shared_from_this<VELKAudioHardware> {
public:
    // The one instance over the shared backend, made on first use.
    static std::shared_ptr<VELKAudioHardware> sharedInstance();
    // An instance over a given backend (tests, or a second backend).
    static std::shared_ptr<VELKAudioHardware> makeWithBackend(std::shared_ptr<AudioBackend> backend);
    ~VELKAudioHardware();

    static uint32_t defaultInputDeviceID();
    static uint32_t defaultOutputDeviceID();
    static std::shared_ptr<VELKAudioDevice> defaultInputDevice();
    static std::shared_ptr<VELKAudioDevice> defaultOutputDevice();
    // kAudioObjectUnknown (0) when no device has that unique id.
    static uint32_t deviceIDForDeviceUID(const std::string& uid);
    static std::vector<uint32_t> allDeviceIDs();
    static std::vector<std::shared_ptr<VELKAudioDevice>> allDevices();
    static std::vector<std::shared_ptr<VELKAudioDevice>> playbackDevices();
    static std::vector<std::shared_ptr<VELKAudioDevice>> recordingDevices();
    static std::vector<std::shared_ptr<VELKAudioDevice>> stereoRecordingDevices();

    // Delegates are held strongly; the same one may be added twice;
    // removeDelegate removes every entry of it. Main thread.
    void addDelegate(std::shared_ptr<VELKAudioHardwareDelegate> delegate);
    void removeDelegate(const std::shared_ptr<VELKAudioHardwareDelegate>& delegate);
    std::vector<std::shared_ptr<VELKAudioHardwareDelegate>> delegates() const { return _delegates; }
    void setDelegates(std::vector<std::shared_ptr<VELKAudioHardwareDelegate>> d) { _delegates = std::move(d); }

    const std::shared_ptr<AudioBackend>& backend() const { return backend_; }

private:
    explicit VELKAudioHardware(std::shared_ptr<AudioBackend> backend) : backend_(std::move(backend)) {}
    void deliver(AudioObjectPropertySelector selector);
    std::shared_ptr<AudioBackend> backend_;
    uint64_t listener_ = 0;
    std::vector<std::shared_ptr<VELKAudioHardwareDelegate>> _delegates;
};

class VELKAudioDevice : public VELKAudioRecordingDevice, public std::enable_shared_from_this<VELKAudioDevice> {
public:
    // initWithDeviceID: over the shared backend (or the one given).
    static std::shared_ptr<VELKAudioDevice> initWithDeviceID(uint32_t deviceID,
                                                             std::shared_ptr<AudioBackend> backend = nullptr);
    // initWithDeviceUID: — null when no device has that unique id.
    static std::shared_ptr<VELKAudioDevice> initWithDeviceUID(const std::string& uid);
    static std::shared_ptr<VELKAudioDevice> deviceWithUID(const std::string& uid) { return initWithDeviceUID(uid); }
    static std::shared_ptr<VELKAudioDevice> defaultRecordDevice();
    static std::shared_ptr<VELKAudioDevice> defaultPlaybackDevice();
    static std::vector<std::shared_ptr<VELKAudioDevice>> allDevices();
    ~VELKAudioDevice() override;

    // copyWithZone: — a new object for the same device id.
    std::shared_ptr<VELKAudioDevice> copy() const;
    // Equality and hash go by the unique id.
    bool operator==(const VELKAudioDevice& other) const;
    std::size_t hash() const;

    uint32_t deviceID() const { return _deviceID; }
    std::optional<std::string> deviceUID() const;
    std::optional<std::string> deviceName() const;
    std::optional<std::string> getStringProperty(uint32_t selector) const;

    uint32_t numberOfChannelsForDirection(int direction) const;
    uint32_t latencyForDirection(int direction) const;
    uint32_t safetyOffsetForDirection(int direction) const;
    uint32_t bufferSizeForDirection(int direction) const;
    double nominalSampleRateForDirection(int direction) const;
    double sampleRateForDirection(int direction) const { return nominalSampleRateForDirection(direction); }
    // setNominalSampleRate:forDirection: (status ignored).
    void setNominalSampleRate(double rate, int direction);
    uint32_t streamIDForChannel(uint32_t channel, int direction) const;
    uint32_t streamLatencyForChannel(uint32_t channel, int direction) const;
    std::shared_ptr<VELKAudioStreamBasicDescription> deviceNativeStreamDescriptionForDirection(int direction) const;
    AudioTimeStamp translateTimeHostToSample(const AudioTimeStamp& in, Error* error) const;
    AudioTimeStamp translateTimeSampleToHost(const AudioTimeStamp& in, Error* error) const;

    bool canPlayback() const { return numberOfChannelsForDirection(0) != 0; }
    bool canRecord() const { return numberOfChannelsForDirection(1) != 0; }
    bool canRecordStereo() const { return numberOfChannelsForDirection(1) > 1; }

    uint32_t numberOfRecordChannels() const { return numberOfChannelsForDirection(1); }
    uint32_t numberOfPlaybackChannels() const { return numberOfChannelsForDirection(0); }
    uint32_t recordingLatency() const { return latencyForDirection(1); }
    uint32_t playbackLatency() const { return latencyForDirection(0); }
    uint32_t recordingSafetyOffset() const { return safetyOffsetForDirection(1); }
    uint32_t playbackSafetyOffset() const { return safetyOffsetForDirection(0); }
    uint32_t recordingBufferSize() const { return bufferSizeForDirection(1); }
    uint32_t playbackBufferSize() const { return bufferSizeForDirection(0); }
    double recordingNominalSampleRate() const { return nominalSampleRateForDirection(1); }
    double playbackNominalSampleRate() const { return nominalSampleRateForDirection(0); }
    void setRecordingNominalSampleRate(double r) { setNominalSampleRate(r, 1); }
    void setPlaybackNominalSampleRate(double r) { setNominalSampleRate(r, 0); }
    uint32_t recordingStreamLatencyForChannel(uint32_t c) const { return streamLatencyForChannel(c, 1); }
    uint32_t playbackStreamLatencyForChannel(uint32_t c) const { return streamLatencyForChannel(c, 0); }
    std::shared_ptr<VELKAudioStreamBasicDescription> deviceNativeRecordStreamDescription() const {
        return deviceNativeStreamDescriptionForDirection(1);
    }
    std::shared_ptr<VELKAudioStreamBasicDescription> deviceNativeRecordStreamDescription() override {
        return deviceNativeStreamDescriptionForDirection(1);
    }
    std::shared_ptr<VELKAudioStreamBasicDescription> deviceNativePlaybackStreamDescription() const {
        return deviceNativeStreamDescriptionForDirection(0);
    }

    // Main thread. The first delegate registers the device's listener, the
    // last one removed unregisters it.
    void addDelegate(std::shared_ptr<VELKAudioDeviceDelegate> delegate);
    void removeDelegate(const std::shared_ptr<VELKAudioDeviceDelegate>& delegate);
    std::vector<std::shared_ptr<VELKAudioDeviceDelegate>> delegates() const { return _delegates; }
    bool hasPropertyListener() const { return _hasPropertyListener; }

    const std::shared_ptr<AudioBackend>& backend() const { return backend_; }

private:
    VELKAudioDevice(uint32_t id, std::shared_ptr<AudioBackend> backend) : _deviceID(id), backend_(std::move(backend)) {}
    bool describe(AudioDeviceDescription& out) const;
    AudioTimeStamp translate(const AudioTimeStamp& in, bool hostToSample, Error* error) const;

    uint32_t _deviceID;
    std::shared_ptr<AudioBackend> backend_;
    std::vector<std::shared_ptr<VELKAudioDeviceDelegate>> _delegates;
    bool _hasPropertyListener = false;
    uint64_t listener_ = 0;
};

} // namespace orvo
