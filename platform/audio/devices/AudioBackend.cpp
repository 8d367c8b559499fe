/*
 * Implements the parts common to audio backends, a scriptable backend stepped by its caller, a
 * real-time backend that discards its sound, and the choice between these and RtAudio. A caller
 * picks a backend, opens a stream from a request and starts it; the request's I/O procedure then
 * runs on a step call or on the stream's own thread. Starting a stream stamps its clock anchor and
 * registers it with the base class, which needs both to convert between host and sample time.
 * Streams keep a plain pointer to their backend and use it when they stop, so the backend must
 * outlive them.
 */
#include "platform/audio/devices/AudioBackend.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace orvo {

// Setting the system date does not move this clock, so differences from a stream's start time stay
// meaningful.
uint64_t audioHostTimeNow() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

uint32_t AudioDeviceDescription::channels(bool input) const {
    uint32_t n = 0;
    for (const auto& s : input ? inputStreams : outputStreams) n += s.channels;
    return n;
}

AudioBackend::~AudioBackend() = default;

OSStatus AudioBackend::setNominalSampleRate(AudioObjectID, double) { return kAudioHardwareUnsupportedOperationError; }

// False means either that no device has this id or that the list could not be read; the caller
// cannot tell which.
bool AudioBackend::device(AudioObjectID id, AudioDeviceDescription& out) {
    std::vector<AudioDeviceDescription> all;
    if (!devices(all, nullptr)) return false;
    for (auto& d : all)
        if (d.deviceID == id) {
            out = std::move(d);
            return true;
        }
    return false;
}

OSStatus AudioBackend::translateTime(AudioObjectID device, const AudioTimeStamp& in, AudioTimeStamp& out,
                                     bool hostToSample) {
    double rate = 0;
    uint64_t anchor = 0;
    {
        // The streams here unregister through streamStopped, which needs this same lock, so one
        // found in the list cannot be destroyed while it is read. For the same reason the three
        // getters called below must not take a lock that is held around streamStarted or
        // streamStopped.
        std::lock_guard lock(mutex_);
        // With several running streams on one device, the one started first supplies the clock.
        for (auto* s : running_)
            if (s->device() == device) {
                rate = s->sampleRate();
                anchor = s->startHostTime();
                break;
            }
    }
    // The rate is still 0 when no running stream matched, so this one test also covers "not
    // found".
    if (rate <= 0) return kAudioHardwareNotRunningError;
    if (hostToSample) {
        if (!(in.mFlags & kAudioTimeStampHostTimeValid)) return kAudioHardwareIllegalOperationError;
        // The unsigned difference is read as signed, so a host time before the anchor gives a
        // negative sample time. At 44100 Hz, a host time 500,000,000 ns after the anchor gives 0.5
        // * 44100 = 22050.
        out.mSampleTime = (double(int64_t(in.mHostTime - anchor)) / 1e9) * rate;
    } else {
        if (!(in.mFlags & kAudioTimeStampSampleTimeValid)) return kAudioHardwareIllegalOperationError;
        // The inverse: sample 22050 at 44100 Hz is 0.5 s, so 500,000,000 ns is added to the
        // anchor. A negative sample time wraps in the cast, and the unsigned addition wraps back
        // to a host time before the anchor.
        out.mHostTime = anchor + static_cast<uint64_t>(std::llround(in.mSampleTime / rate * 1e9));
        out.mRateScalar = 1.0;
    }
    return noErr;
}

uint64_t AudioBackend::addListener(Listener listener) {
    uint64_t token;
    {
        std::lock_guard lock(mutex_);
        // Tokens count up from 1 and are not reused after a removal, so a stale token cannot
        // remove a later listener.
        token = nextToken_++;
        listeners_[token] = std::make_shared<Listener>(std::move(listener));
    }
    // Called after the lock is released, because an override may want listenerCount(), which locks
    // the same non-recursive mutex.
    listenersChanged();
    return token;
}

// An unknown token is ignored. A notice already being delivered works on its own copy of the list,
// so the listener may still be called after this returns.
void AudioBackend::removeListener(uint64_t token) {
    {
        std::lock_guard lock(mutex_);
        listeners_.erase(token);
    }
    listenersChanged();
}

std::size_t AudioBackend::listenerCount() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
}

void AudioBackend::streamStarted(AudioDeviceStream* stream) {
    std::lock_guard lock(mutex_);
    running_.push_back(stream);
}

void AudioBackend::streamStopped(AudioDeviceStream* stream) {
    std::lock_guard lock(mutex_);
    running_.erase(std::remove(running_.begin(), running_.end(), stream), running_.end());
}

void AudioBackend::notifyListeners(AudioObjectID object, const std::vector<AudioObjectPropertySelector>& changed) {
    // Copying the shared pointers lets the calls run without the lock, so a listener may add or
    // remove listeners or translate times without deadlock. It also keeps a listener alive if it
    // is removed during delivery. The map is ordered by token, so listeners run in the order they
    // were added.
    std::vector<std::shared_ptr<Listener>> copy;
    {
        std::lock_guard lock(mutex_);
        for (auto& [token, l] : listeners_) copy.push_back(l);
    }
    for (auto& l : copy) (*l)(object, changed);
}

// --- Manual ---------------------------------------------------------------

struct ManualAudioBackend::Stream : AudioDeviceStream {
    ManualAudioBackend* backend;
    AudioStreamRequest request;
    double rate;
    uint32_t frames;
    std::vector<std::vector<float>> storage;
    // One pointer per output channel into storage; resizing storage after these are filled would
    // leave them dangling.
    std::vector<float*> pointers;
    std::vector<const float*> inputPointers;
    std::atomic<bool> running{false};
    // Not atomic: start and the step calls are expected on the same thread.
    double sampleTime = 0;

    Stream(ManualAudioBackend* b, AudioStreamRequest r, double sr, uint32_t bf)
        : backend(b), request(std::move(r)), rate(sr), frames(bf) {
        device_ = request.device;
    }
    ~Stream() override {
        // Stopping first unregisters the stream from the base class and releases that lock before
        // scriptMutex_ is taken, so the two are not nested here.
        stop();
        std::lock_guard lock(backend->scriptMutex_);
        auto& v = backend->streams_;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    bool start(Error*) override {
        // The exchange makes a second start a no-op: the stream is registered once and its sample
        // count is not reset.
        if (running.exchange(true)) return true;
        sampleTime = 0;
        // The anchor is stored before registration, so translateTime cannot find this stream with
        // an unset or earlier start time.
        startHostTime_.store(audioHostTimeNow(), std::memory_order_release);
        backend->streamStarted(this);
        return true;
    }
    void stop() override {
        if (running.exchange(false)) backend->streamStopped(this);
    }
    bool isRunning() const override { return running.load(); }
    double sampleRate() const override { return rate; }
    uint32_t bufferFrames() const override { return frames; }
};

namespace {
AudioDeviceDescription manualOutputDevice() {
    AudioDeviceDescription d;
    // Must match the initial defaultOutput_ and defaultSystemOutput_, or the defaults would name a
    // device that is not in the list.
    d.deviceID = 2;
    d.uid = "orvo.manual.output";
    d.name = "Manual Output";
    d.outputStreams = {AudioStreamInfo{0x1002, 1, 2, true, 0}};
    return d;
}
} // namespace

ManualAudioBackend::ManualAudioBackend() { devices_.push_back(manualOutputDevice()); }
ManualAudioBackend::~ManualAudioBackend() = default;

bool ManualAudioBackend::devices(std::vector<AudioDeviceDescription>& out, Error* error) {
    // Checked on each query without the lock, since the status is atomic. Zero means no failure is
    // scripted.
    if (OSStatus f = failure_.load())
        return fail(error, ORVO_ERROR_HERE(kAudioHardwareErrorDomain, f, "The device list could not be read."));
    std::lock_guard lock(scriptMutex_);
    out = devices_;
    return true;
}

bool ManualAudioBackend::defaultDevice(AudioObjectPropertySelector which, AudioObjectID& out, Error* error) {
    if (OSStatus f = failure_.load())
        return fail(error, ORVO_ERROR_HERE(kAudioHardwareErrorDomain, f, "The default device could not be read."));
    std::lock_guard lock(scriptMutex_);
    // Any selector other than default input or default output is answered with the system output.
    out = which == kAudioHardwarePropertyDefaultInputDevice    ? defaultInput_
          : which == kAudioHardwarePropertyDefaultOutputDevice ? defaultOutput_
                                                               : defaultSystemOutput_;
    return true;
}

OSStatus ManualAudioBackend::setNominalSampleRate(AudioObjectID device, double rate) {
    {
        // The lock ends before the notice goes out, so a listener can call devices() to read the
        // new rate. Streams already open keep the rate they were opened with.
        std::lock_guard lock(scriptMutex_);
        auto it = std::find_if(devices_.begin(), devices_.end(), [&](auto& d) { return d.deviceID == device; });
        if (it == devices_.end()) return kAudioHardwareBadDeviceError;
        it->nominalSampleRate = rate;
    }
    notifyListeners(device, {kAudioDevicePropertyNominalSampleRate});
    return noErr;
}

// Replaces the list only: the defaults and any open streams stay as they are, even if their device
// is gone. Call postChange afterwards to tell listeners.
void ManualAudioBackend::setDevices(std::vector<AudioDeviceDescription> devices) {
    std::lock_guard lock(scriptMutex_);
    devices_ = std::move(devices);
}

void ManualAudioBackend::setDefaultDevice(AudioObjectPropertySelector which, AudioObjectID device) {
    std::lock_guard lock(scriptMutex_);
    if (which == kAudioHardwarePropertyDefaultInputDevice) defaultInput_ = device;
    else if (which == kAudioHardwarePropertyDefaultOutputDevice) defaultOutput_ = device;
    else defaultSystemOutput_ = device;
}

void ManualAudioBackend::postChange(AudioObjectID object, std::vector<AudioObjectPropertySelector> changed) {
    notifyListeners(object, changed);
}

std::unique_ptr<AudioDeviceStream> ManualAudioBackend::openStream(const AudioStreamRequest& request, Error* error) {
    AudioDeviceDescription d;
    // A failure set with setFailure also ends up here as a bad-device error, because device()
    // returns false for it too. The comma expression reports the error and then returns null.
    if (!device(request.device, d))
        return fail(error, ORVO_ERROR_HERE(kAudioHardwareErrorDomain, kAudioHardwareBadDeviceError,
                                           "There is no audio device with that id.")),
               nullptr;
    // The initial device has no inputs and two outputs, so 1 input, 3 outputs, or no channels at
    // all are refused.
    if (request.inputChannels > d.channels(true) || request.outputChannels > d.channels(false) ||
        (request.inputChannels == 0 && request.outputChannels == 0))
        return fail(error, ORVO_ERROR_HERE(kAudioHardwareErrorDomain, kAudioHardwareIllegalOperationError,
                                           "The device does not have the channels asked for.")),
               nullptr;
    const double rate = request.sampleRate > 0 ? request.sampleRate : d.nominalSampleRate;
    const uint32_t frames = request.bufferFrames ? request.bufferFrames : d.bufferFrameSize;
    auto s = std::make_unique<Stream>(this, request, rate, frames);
    // Room for the largest cycle a test steps: 16 buffers' worth.
    const uint32_t capacity = std::max<uint32_t>(frames, 512) * 16;
    // Sized once, so the pointers taken next stay valid for the stream's life. A 256 or 512 frame
    // buffer gives 512 * 16 = 8192 frames per channel; 1024 gives 16384.
    s->storage.assign(request.outputChannels, std::vector<float>(capacity, 0.f));
    for (auto& ch : s->storage) s->pointers.push_back(ch.data());
    s->inputPointers.assign(std::max<uint32_t>(request.inputChannels, 1), nullptr);
    // Taken only now because device() above locks the same mutex through devices().
    std::lock_guard lock(scriptMutex_);
    streams_.push_back(s.get());
    return s;
}

// Searches in the order streams were opened, not started. Device 0 matches any device, and a
// stream with both inputs and outputs is found for either direction.
ManualAudioBackend::Stream* ManualAudioBackend::findRunning(AudioObjectID device, bool output) const {
    for (auto* s : streams_)
        if (s->running.load() && (device == 0 || s->device() == device) &&
            (output ? s->request.outputChannels > 0 : s->request.inputChannels > 0))
            return s;
    return nullptr;
}

float* const* ManualAudioBackend::stepOutput(uint32_t frames, AudioObjectID device) {
    // No lock: stepping and opening or closing streams happen on the
    // test's thread, one after the other.
    Stream* s = findRunning(device, true);
    // storage[0] exists because findRunning only returns streams with output channels here. A step
    // larger than the buffers, such as 8193 frames against 8192, returns null without running the
    // procedure or advancing the clock.
    if (!s || frames > s->storage[0].size()) return nullptr;
    if (s->request.ioProc)
        s->request.ioProc(nullptr, 0, s->pointers.data(), s->request.outputChannels, frames, s->sampleTime);
    // Advances by the frames stepped, not by elapsed time: three steps of 512 pass sample times 0,
    // 512 and 1024.
    s->sampleTime += frames;
    return s->pointers.data();
}

uint32_t ManualAudioBackend::runningOutputChannels(AudioObjectID device) const {
    auto* s = findRunning(device, true);
    return s ? s->request.outputChannels : 0;
}

bool ManualAudioBackend::stepInput(const float* const* channels, uint32_t channelCount, uint32_t frames,
                                   AudioObjectID device) {
    Stream* s = findRunning(device, false);
    if (!s) return false;
    const uint32_t n = std::min(channelCount, s->request.inputChannels);
    // Slots without supplied samples are nulled so that no pointer from an earlier step remains.
    // With 2 channels requested and 1 supplied, slot 1 is null and the procedure is told there is
    // 1 input channel.
    for (uint32_t c = 0; c < s->request.inputChannels; ++c) s->inputPointers[c] = c < n ? channels[c] : nullptr;
    if (s->request.ioProc)
        s->request.ioProc(s->inputPointers.data(), n, s->pointers.data(), s->request.outputChannels, frames,
                          s->sampleTime);
    s->sampleTime += frames;
    return true;
}

// --- Null ---------------------------------------------------------------

namespace {
class NullStream : public AudioDeviceStream {
public:
    NullStream(AudioBackend* backend, AudioStreamRequest request, double rate, uint32_t frames)
        : backend_(backend), request_(std::move(request)), rate_(rate), frames_(frames) {
        device_ = request_.device;
        storage_.assign(request_.outputChannels, std::vector<float>(frames_, 0.f));
        for (auto& c : storage_) pointers_.push_back(c.data());
    }
    ~NullStream() override { stop(); }
    bool start(Error*) override {
        // Held through the whole of start and stop, so concurrent calls cannot create two threads
        // or join one twice. A joinable thread_ is what marks the stream as started.
        std::lock_guard lock(control_);
        if (thread_.joinable()) return true;
        // A previous stop left this true; without the reset, the thread of a restarted stream
        // would exit at once.
        quit_.store(false);
        running_.store(true);
        startHostTime_.store(audioHostTimeNow(), std::memory_order_release);
        backend_->streamStarted(this);
        thread_ = std::thread([this] { run(); });
        return true;
    }
    void stop() override {
        std::lock_guard lock(control_);
        if (!thread_.joinable()) return;
        quit_.store(true);
        // Waits for the current cycle and its sleep to end, about 12 ms at 512 frames and 44100
        // Hz. Must not be reached from the I/O procedure, since a thread cannot join itself.
        thread_.join();
        running_.store(false);
        backend_->streamStopped(this);
    }
    bool isRunning() const override { return running_.load(); }
    double sampleRate() const override { return rate_; }
    uint32_t bufferFrames() const override { return frames_; }

private:
    // The render loop: one procedure call per period, 512 / 44100 = about 11.6 ms. Deadlines are
    // added to the previous deadline rather than to the current time, so the time spent in the
    // procedure does not accumulate as drift.
    void run() {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration<double>(frames_ / rate_);
        auto next = clock::now();
        double sampleTime = 0;
        while (!quit_.load(std::memory_order_acquire)) {
            if (request_.ioProc)
                request_.ioProc(nullptr, 0, pointers_.data(), request_.outputChannels, frames_, sampleTime);
            sampleTime += frames_;
            next += std::chrono::duration_cast<clock::duration>(period);
            const auto now = clock::now();
            // Up to 200 ms behind, sleep_until returns at once and the missed cycles run back to
            // back to catch up. Beyond that the backlog is dropped, though sampleTime still counts
            // only rendered frames.
            if (next < now - std::chrono::milliseconds(200)) next = now; // resynchronise after a stall
            std::this_thread::sleep_until(next);
        }
    }
    AudioBackend* backend_;
    AudioStreamRequest request_;
    double rate_;
    uint32_t frames_;
    std::vector<std::vector<float>> storage_;
    std::vector<float*> pointers_;
    std::mutex control_;
    std::thread thread_;
    std::atomic<bool> quit_{false}, running_{false};
};
} // namespace

NullAudioBackend::NullAudioBackend(double nominalSampleRate, uint32_t bufferFrames) {
    device_.deviceID = kNullOutputDeviceID;
    device_.uid = "orvo.null.output";
    device_.name = "Null Output";
    device_.nominalSampleRate = nominalSampleRate;
    device_.bufferFrameSize = bufferFrames;
    device_.outputStreams = {AudioStreamInfo{0x1002, 1, 2, true, 0}};
}

// Needs no lock: device_ is written only in the constructor.
bool NullAudioBackend::devices(std::vector<AudioDeviceDescription>& out, Error*) {
    out = {device_};
    return true;
}

bool NullAudioBackend::defaultDevice(AudioObjectPropertySelector which, AudioObjectID& out, Error*) {
    out = which == kAudioHardwarePropertyDefaultInputDevice ? kAudioObjectUnknown : kNullOutputDeviceID;
    return true;
}

std::unique_ptr<AudioDeviceStream> NullAudioBackend::openStream(const AudioStreamRequest& request, Error* error) {
    if (request.device != kNullOutputDeviceID || request.inputChannels > 0 || request.outputChannels == 0)
        return fail(error, ORVO_ERROR_HERE(kAudioHardwareErrorDomain, kAudioHardwareIllegalOperationError,
                                           "The null device only plays.")),
               nullptr;
    return std::make_unique<NullStream>(this, request,
                                        request.sampleRate > 0 ? request.sampleRate : device_.nominalSampleRate,
                                        request.bufferFrames ? request.bufferFrames : device_.bufferFrameSize);
}

// --- Choice ---------------------------------------------------------------

AudioBackendKind audioBackendKindFromEnvironment(AudioBackendKind requested) {
    // The match is exact and case-sensitive, so "Null" or an unknown word counts as unset and
    // yields the requested kind.
    const char* v = std::getenv(kAudioBackendEnvironmentVariable);
    if (!v) return requested;
    std::string s(v);
    if (s == "null") return AudioBackendKind::Null;
    if (s == "rtaudio") return AudioBackendKind::RtAudio;
    if (s == "manual") return AudioBackendKind::Manual;
    if (s == "offline") return AudioBackendKind::Offline;
    return requested;
}

std::shared_ptr<AudioBackend> makeAudioBackend(AudioBackendKind kind, Error* error) {
    // The environment may force the null device (CI); it never turns a
    // manual or offline backend, which tests ask for, into something else.
    const char* forced = std::getenv(kAudioBackendEnvironmentVariable);
    // Only "null" overrides an explicit RtAudio request. Other values matter just for Automatic:
    // with "manual" set, Automatic gives a Manual backend while RtAudio stays RtAudio.
    if (forced && std::string(forced) == "null" && kind != AudioBackendKind::Manual &&
        kind != AudioBackendKind::Offline)
        kind = AudioBackendKind::Null;
    else if (kind == AudioBackendKind::Automatic)
        kind = audioBackendKindFromEnvironment(kind);
    switch (kind) {
    case AudioBackendKind::Null:
        return std::make_shared<NullAudioBackend>();
    case AudioBackendKind::Manual:
        return std::make_shared<ManualAudioBackend>();
    case AudioBackendKind::Offline: {
        auto b = std::make_shared<ManualAudioBackend>();
        // Only the reported kind and name differ; devices and stepping are those of the Manual
        // backend.
        b->setKind(AudioBackendKind::Offline);
        return b;
    }
    case AudioBackendKind::RtAudio:
    case AudioBackendKind::Automatic: {
        // Collected locally because falling back is normal for Automatic. Only an explicit RtAudio
        // request passes the error on, and even then the caller receives a working Null backend
        // rather than a null pointer.
        Error e;
        auto rt = makeRtAudioBackend(&e);
        AudioObjectID out = kAudioObjectUnknown;
        if (rt && rt->defaultDevice(kAudioHardwarePropertyDefaultOutputDevice, out, &e) &&
            out != kAudioObjectUnknown)
            return rt;
        if (kind == AudioBackendKind::RtAudio && error) *error = e;
        logInfo("No audio output device found; using the null device.");
        return std::make_shared<NullAudioBackend>();
    }
    }
    return std::make_shared<NullAudioBackend>();
}

namespace {
std::mutex gSharedMutex;
std::shared_ptr<AudioBackend> gShared;
} // namespace

std::shared_ptr<AudioBackend> sharedAudioBackend() {
    // Held while the backend is made, so two first callers share one instance. Making a backend
    // must therefore not call this function.
    std::lock_guard lock(gSharedMutex);
    if (!gShared) gShared = makeAudioBackend(AudioBackendKind::Automatic);
    return gShared;
}

// Holders of the previous backend keep it through their own shared pointers. Passing null makes
// the next sharedAudioBackend() call build a new one.
void setSharedAudioBackend(std::shared_ptr<AudioBackend> backend) {
    std::lock_guard lock(gSharedMutex);
    gShared = std::move(backend);
}

} // namespace orvo
