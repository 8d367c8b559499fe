/*
 * Lists audio devices, reads their properties through an AudioBackend, and passes hardware changes
 * on to delegates. A device object is a light handle made of an ID and a backend; its getters
 * fetch a fresh description through describe() on each call, so nothing is cached. Device-list and
 * default-device queries raise when the backend fails, whereas the device getters fall back to
 * zero or an empty optional. Change notices go from a backend listener to the main queue, where
 * the delegate list is read without a lock, so delegates should be added and removed there too.
 */
#include "audio/VELKAudioHardware.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace orvo {

namespace {

void raise(const Error& e) { throw ErrorException(e); }

// Keeps the location the backend recorded, if there is one; otherwise stamps the error with the
// name of the calling function.
Error backendError(Error e, const char* function) {
    if (e.function.empty()) e.at(__FILE__, __LINE__, function);
    return e;
}

// An empty result means that there are no devices, since a failed query raises.
std::vector<AudioDeviceDescription> listDevices(const char* function) {
    std::vector<AudioDeviceDescription> all;
    Error error;
    if (!sharedAudioBackend()->devices(all, &error)) raise(backendError(error, function));
    return all;
}

uint32_t defaultID(AudioObjectPropertySelector which, const char* function) {
    AudioObjectID id = 0;
    Error error;
    if (!sharedAudioBackend()->defaultDevice(which, id, &error)) raise(backendError(error, function));
    return id;
}

// The default devices' nominal rates for stream descriptions.
const bool kRateProviderInstalled = [] {
    // The backend is looked up each time a rate is requested, not while this static is being
    // initialised. A missing default device, a failed query or a rate that is not positive gives
    // an empty optional instead of an exception.
    VELKAudioStreamBasicDescription::setDefaultDeviceSampleRateProvider([](bool input) -> std::optional<double> {
        auto backend = sharedAudioBackend();
        AudioObjectID id = 0;
        AudioDeviceDescription d;
        if (!backend->defaultDevice(input ? kAudioHardwarePropertyDefaultInputDevice
                                          : kAudioHardwarePropertyDefaultOutputDevice,
                                    id, nullptr) ||
            id == 0 || !backend->device(id, d) || d.nominalSampleRate <= 0)
            return std::nullopt;
        return d.nominalSampleRate;
    });
    return true;
}();

} // namespace

// --- Hardware ---------------------------------------------------------------------

std::shared_ptr<VELKAudioHardware> VELKAudioHardware::sharedInstance() {
    // Built on the first call and kept until the program exits, so its backend listener stays
    // registered for that whole time.
    static std::shared_ptr<VELKAudioHardware> instance = makeWithBackend(sharedAudioBackend());
    return instance;
}

std::shared_ptr<VELKAudioHardware> VELKAudioHardware::makeWithBackend(std::shared_ptr<AudioBackend> backend) {
    std::shared_ptr<VELKAudioHardware> h(new VELKAudioHardware(std::move(backend)));
    // The listener holds only a weak reference. A strong one would keep the object alive for as
    // long as the backend kept the listener, and the destructor that removes it would not run. The
    // weak pointer needs an existing shared_ptr, so registration happens here and not in the
    // constructor.
    std::weak_ptr<VELKAudioHardware> weak = h;
    // Listens for the device list and for all three default devices.
    h->listener_ = h->backend_->addListener(
        [weak](AudioObjectID object, const std::vector<AudioObjectPropertySelector>& changed) {
            // Changes on individual devices are ignored here; VELKAudioDevice listens for its own.
            if (object != kAudioObjectSystemObject) return;
            auto self = weak.lock();
            if (!self) return;
            // Each changed property is delivered separately, so one backend notice can lead to
            // several delegate calls.
            for (auto selector : changed) self->deliver(selector);
        });
    return h;
}

VELKAudioHardware::~VELKAudioHardware() {
    if (listener_) backend_->removeListener(listener_);
}

// Maps the property to a delegate method and queues one call of it for the main queue. Properties
// outside the four cases are dropped.
void VELKAudioHardware::deliver(AudioObjectPropertySelector selector) {
    using Method = void (VELKAudioHardwareDelegate::*)();
    Method method = nullptr;
    switch (selector) {
    case kAudioHardwarePropertyDevices: method = &VELKAudioHardwareDelegate::audioHardwareDeviceListDidChange; break;
    case kAudioHardwarePropertyDefaultInputDevice:
        method = &VELKAudioHardwareDelegate::audioHardwareDefaultInputDeviceDidChange;
        break;
    case kAudioHardwarePropertyDefaultOutputDevice:
        method = &VELKAudioHardwareDelegate::audioHardwareDefaultOutputDeviceDidChange;
        break;
    case kAudioHardwarePropertyDefaultSystemOutputDevice:
        method = &VELKAudioHardwareDelegate::audioHardwareDefaultSystemOutputDeviceDidChange;
        break;
    default: return;
    }
    // The block keeps the hardware object alive until it runs and reads the
    // delegates as they are then.
    dispatchAsyncMain([self = shared_from_this(), method] {
        // Iterating over a copy lets a delegate add or remove delegates during the callback. A
        // delegate removed by an earlier one in the same pass is still called.
        const auto delegates = self->_delegates;
        for (const auto& d : delegates) ((*d).*method)();
    });
}

void VELKAudioHardware::addDelegate(std::shared_ptr<VELKAudioHardwareDelegate> delegate) {
    // The list owns its delegates and does not check for duplicates: one added twice is called
    // twice. Entries must not be null, because delivery dereferences them.
    _delegates.push_back(std::move(delegate));
}

void VELKAudioHardware::removeDelegate(const std::shared_ptr<VELKAudioHardwareDelegate>& delegate) {
    // Removes every matching entry, so one call undoes repeated additions.
    std::erase(_delegates, delegate);
}

uint32_t VELKAudioHardware::defaultInputDeviceID() {
    return defaultID(kAudioHardwarePropertyDefaultInputDevice, __func__);
}
uint32_t VELKAudioHardware::defaultOutputDeviceID() {
    return defaultID(kAudioHardwarePropertyDefaultOutputDevice, __func__);
}
std::shared_ptr<VELKAudioDevice> VELKAudioHardware::defaultInputDevice() {
    return VELKAudioDevice::initWithDeviceID(defaultInputDeviceID());
}
std::shared_ptr<VELKAudioDevice> VELKAudioHardware::defaultOutputDevice() {
    return VELKAudioDevice::initWithDeviceID(defaultOutputDeviceID());
}

// Returns the first match, or kAudioObjectUnknown when no device has this UID. A failed listing
// still raises.
uint32_t VELKAudioHardware::deviceIDForDeviceUID(const std::string& uid) {
    for (const auto& d : listDevices(__func__))
        if (d.uid == uid) return d.deviceID;
    return kAudioObjectUnknown;
}

std::vector<uint32_t> VELKAudioHardware::allDeviceIDs() {
    std::vector<uint32_t> ids;
    for (const auto& d : listDevices(__func__)) ids.push_back(d.deviceID);
    return ids;
}

std::vector<std::shared_ptr<VELKAudioDevice>> VELKAudioHardware::allDevices() {
    std::vector<std::shared_ptr<VELKAudioDevice>> out;
    // The device may disappear between listing and use; its handle is then still valid, but
    // describe() fails.
    for (uint32_t id : allDeviceIDs()) out.push_back(VELKAudioDevice::initWithDeviceID(id));
    return out;
}

namespace {
// Builds a handle for each device and drops those for which the given member test returns false,
// so the order of the list is kept.
std::vector<std::shared_ptr<VELKAudioDevice>> filtered(bool (VELKAudioDevice::*test)() const) {
    auto all = VELKAudioHardware::allDevices();
    std::erase_if(all, [&](const auto& d) { return !((*d).*test)(); });
    return all;
}
} // namespace

std::vector<std::shared_ptr<VELKAudioDevice>> VELKAudioHardware::playbackDevices() {
    return filtered(&VELKAudioDevice::canPlayback);
}
std::vector<std::shared_ptr<VELKAudioDevice>> VELKAudioHardware::recordingDevices() {
    return filtered(&VELKAudioDevice::canRecord);
}
std::vector<std::shared_ptr<VELKAudioDevice>> VELKAudioHardware::stereoRecordingDevices() {
    return filtered(&VELKAudioDevice::canRecordStereo);
}

// --- Device --------------------------------------------------------------------------

std::shared_ptr<VELKAudioDevice> VELKAudioDevice::initWithDeviceID(uint32_t id, std::shared_ptr<AudioBackend> backend) {
    // A null backend selects the shared one. The ID is not checked here, so an unknown device
    // shows up only when a property is read.
    return std::shared_ptr<VELKAudioDevice>(new VELKAudioDevice(id, backend ? std::move(backend) : sharedAudioBackend()));
}

std::shared_ptr<VELKAudioDevice> VELKAudioDevice::initWithDeviceUID(const std::string& uid) {
    const uint32_t id = VELKAudioHardware::deviceIDForDeviceUID(uid);
    // Null means that no device has this UID.
    return id == kAudioObjectUnknown ? nullptr : initWithDeviceID(id);
}

std::shared_ptr<VELKAudioDevice> VELKAudioDevice::defaultRecordDevice() {
    return initWithDeviceID(VELKAudioHardware::defaultInputDeviceID());
}
std::shared_ptr<VELKAudioDevice> VELKAudioDevice::defaultPlaybackDevice() {
    return initWithDeviceID(VELKAudioHardware::defaultOutputDeviceID());
}
std::vector<std::shared_ptr<VELKAudioDevice>> VELKAudioDevice::allDevices() { return VELKAudioHardware::allDevices(); }

VELKAudioDevice::~VELKAudioDevice() {
    // The flag, not the listener's value, records whether a registration is in force;
    // removeDelegate() may already have ended it.
    if (_hasPropertyListener) backend_->removeListener(listener_);
}

// The copy shares the ID and backend but starts without the delegates and the listener.
std::shared_ptr<VELKAudioDevice> VELKAudioDevice::copy() const { return initWithDeviceID(_deviceID, backend_); }

// Compares UIDs, not IDs. Two handles whose devices can no longer be described both yield an empty
// optional and therefore compare equal.
bool VELKAudioDevice::operator==(const VELKAudioDevice& other) const { return deviceUID() == other.deviceUID(); }

// A missing UID is replaced by one fixed string, so handles that compare equal also hash equal.
// The UID is read afresh, so the hash of a handle can change when its device goes away.
std::size_t VELKAudioDevice::hash() const { return std::hash<std::string>()(deviceUID().value_or("")); }

// Returns false when the backend does not know the ID, and out should then not be used. Two calls
// in a row may see different states of the device.
bool VELKAudioDevice::describe(AudioDeviceDescription& out) const { return backend_->device(_deviceID, out); }

std::optional<std::string> VELKAudioDevice::deviceUID() const { return getStringProperty(kAudioDevicePropertyDeviceUID); }
std::optional<std::string> VELKAudioDevice::deviceName() const { return getStringProperty(kAudioObjectPropertyName); }

std::optional<std::string> VELKAudioDevice::getStringProperty(uint32_t selector) const {
    AudioDeviceDescription d;
    if (!describe(d)) return std::nullopt;
    if (selector == kAudioDevicePropertyDeviceUID) return d.uid;
    if (selector == kAudioObjectPropertyName) return d.name;
    return std::nullopt;
}

// Direction 1 selects input and any other value selects output, as in the other direction-based
// getters. The error code in the log text is a constant, not a status from the backend.
uint32_t VELKAudioDevice::numberOfChannelsForDirection(int direction) const {
    AudioDeviceDescription d;
    if (!describe(d)) {
        char message[96];
        std::snprintf(message, sizeof message, "ERROR: Call to AudioObjectGetPropertyDataSize failed. Error=%d.",
                      int(kAudioHardwareBadDeviceError));
        logError(__FILE__, message);
        return 0;
    }
    return d.channels(direction == 1);
}

// A result of 0 can mean either no latency or a device that could not be described.
uint32_t VELKAudioDevice::latencyForDirection(int direction) const {
    AudioDeviceDescription d;
    return describe(d) ? (direction == 1 ? d.inputLatency : d.outputLatency) : 0;
}

uint32_t VELKAudioDevice::safetyOffsetForDirection(int direction) const {
    AudioDeviceDescription d;
    return describe(d) ? (direction == 1 ? d.inputSafetyOffset : d.outputSafetyOffset) : 0;
}

// The direction has no effect because the description holds a single buffer size for the whole
// device.
uint32_t VELKAudioDevice::bufferSizeForDirection(int) const {
    AudioDeviceDescription d;
    return describe(d) ? d.bufferFrameSize : 0;
}

double VELKAudioDevice::nominalSampleRateForDirection(int) const {
    AudioDeviceDescription d;
    return describe(d) ? d.nominalSampleRate : 0.0;
}

void VELKAudioDevice::setNominalSampleRate(double rate, int) { backend_->setNominalSampleRate(_deviceID, rate); }

// Suppose two stereo streams start at channels 1 and 3. Channel 3 fails the first test, as 3 is
// not below 1 + 2, and matches the second, as it lies between 3 and 4. Channel 9 matches neither
// and gets the first stream. A result of 0 means that there is no stream to choose.
uint32_t VELKAudioDevice::streamIDForChannel(uint32_t channel, int direction) const {
    AudioDeviceDescription d;
    if (!describe(d)) return 0;
    const auto& streams = direction == 1 ? d.inputStreams : d.outputStreams;
    if (streams.empty()) return 0;
    // The stream whose channels hold `channel` (1-based, like starting
    // channels); else the first stream.
    for (const auto& s : streams)
        if (channel >= s.startingChannel && channel < s.startingChannel + s.channels) return s.streamID;
    return streams.front().streamID;
}

uint32_t VELKAudioDevice::streamLatencyForChannel(uint32_t channel, int direction) const {
    const uint32_t stream = streamIDForChannel(channel, direction);
    // The description is fetched again after the lookup, so the stream may have gone in between.
    // The search below then finds nothing and the last log line reports it.
    AudioDeviceDescription d;
    if (stream == 0 || !describe(d)) return 0;
    for (const auto& s : direction == 1 ? d.inputStreams : d.outputStreams)
        if (s.streamID == stream) {
            if (!s.hasLatency) {
                logError(__FILE__, "Does not have latency property!");
                return 0;
            }
            return s.latency;
        }
    logError(__FILE__, "Could not query latency property!");
    return 0;
}

std::shared_ptr<VELKAudioStreamBasicDescription>
VELKAudioDevice::deviceNativeStreamDescriptionForDirection(int direction) const {
    auto d = VELKAudioStreamBasicDescription::nativeStreamDescription();
    // If the device cannot be described, the channel count is 0 and the description is returned
    // anyway.
    d->setChannelsPerFrame(numberOfChannelsForDirection(direction));
    d->setSampleRate(sampleRateForDirection(direction));
    d->setNativeFormat();
    d->setIsInterleaved(false);
    return d;
}

AudioTimeStamp VELKAudioDevice::translate(const AudioTimeStamp& in, bool hostToSample, Error* error) const {
    AudioTimeStamp out;
    // These flags tell the backend which fields to fill in: sample time in one direction, host
    // time and rate scalar in the other.
    out.mFlags = hostToSample ? kAudioTimeStampSampleTimeValid
                              : (kAudioTimeStampHostTimeValid | kAudioTimeStampRateScalarValid);
    const OSStatus status = backend_->translateTime(_deviceID, in, out, hostToSample);
    if (status == noErr) return out;
    // With the flags cleared, no field counts as valid. A caller that passes no error pointer can
    // detect failure this way.
    out.mFlags = 0;
    if (error) {
        Error e(VELKAudioDeviceErrorDomain, -1,
                localizedString(hostToSample ? "Failed to translate device's host to sample timestamp"
                                             : "Failed to translate device's sample to host timestamp",
                                {}, {}));
        std::string reason;
        if (status == kAudioHardwareNotRunningError) {
            reason = localizedString("Device not running", {}, {});
        } else {
            std::string format =
                localizedString("An unknown error occurred with code %@. Please contact support.", {}, {});
            // Puts the status in place of the two-character marker, so -50 reads "code -50". A
            // translation without the marker is used unchanged.
            const auto at = format.find("%@");
            if (at != std::string::npos) format.replace(at, 2, std::to_string(status));
            reason = format;
        }
        e.userInfo["NSLocalizedFailureReason"] = reason;
        // Both directions share this function, so the error records the public method that was
        // called.
        e.at(__FILE__, __LINE__, hostToSample ? "translateTimeHostToSample" : "translateTimeSampleToHost",
             "AudioDeviceTranslateTime");
        *error = e;
    }
    return out;
}

AudioTimeStamp VELKAudioDevice::translateTimeHostToSample(const AudioTimeStamp& in, Error* error) const {
    return translate(in, true, error);
}
AudioTimeStamp VELKAudioDevice::translateTimeSampleToHost(const AudioTimeStamp& in, Error* error) const {
    return translate(in, false, error);
}

// One backend listener serves all delegates and is registered when the first arrives. The device
// must be owned by a shared_ptr, or the weak reference taken here is empty and notices are
// dropped.
void VELKAudioDevice::addDelegate(std::shared_ptr<VELKAudioDeviceDelegate> delegate) {
    _delegates.push_back(std::move(delegate));
    if (_delegates.empty() || _hasPropertyListener) return;
    std::weak_ptr<VELKAudioDevice> weak = weak_from_this();
    // Copying the ID lets the listener reject notices for other devices without locking the weak
    // pointer.
    const uint32_t id = _deviceID;
    listener_ = backend_->addListener([weak, id](AudioObjectID object, const std::vector<uint32_t>& changed) {
        if (object != id) return;
        for (auto selector : changed) {
            if (selector != kAudioDevicePropertyNominalSampleRate) continue;
            auto self = weak.lock();
            if (!self) return;
            // The block holds a strong reference, so the device lives until its delegates have
            // been called. They are read when the block runs, so one removed before then is not
            // notified.
            dispatchAsyncMain([self] {
                const auto delegates = self->_delegates;
                for (const auto& d : delegates) d->audioDeviceNominalSampleRateDidChange(*self);
            });
        }
    });
    _hasPropertyListener = true;
}

void VELKAudioDevice::removeDelegate(const std::shared_ptr<VELKAudioDeviceDelegate>& delegate) {
    std::erase(_delegates, delegate);
    if (_delegates.empty() && _hasPropertyListener) {
        backend_->removeListener(listener_);
        // Clearing the flag stops the destructor from removing the listener a second time and lets
        // a later addDelegate() register a new one.
        _hasPropertyListener = false;
    }
}

} // namespace orvo
