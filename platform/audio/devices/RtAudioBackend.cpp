// The RtAudio backend: ALSA first (its "default" device reaches PipeWire and
// PulseAudio), else whatever RtAudio was built with. RtAudio numbers devices
// by position, which moves when devices come and go; we key devices by a
// unique id "<api>:<name>" and hand out numeric ids from a table that lives
// as long as the backend, so an id always means the same device. RtAudio has
// no change notices: while listeners exist, a thread polls the list once a
// second and reports added or removed devices, changed defaults and changed
// nominal rates.
#include "platform/audio/devices/AudioBackend.h"

#include "platform/foundation/Log.h"

#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace orvo {
namespace {

// This sizes the two pointer arrays that the audio callback keeps on its stack, so the callback
// needs no allocation. Channels past this limit never reach the I/O procedure.
constexpr uint32_t kMaxStreamChannels = 64;

// The place is passed in by the caller, so the error names the method that caught the RtAudio
// exception and not this helper.
Error rtError(const char* file, int line, const char* function, const std::string& message) {
    return Error(kAudioHardwareErrorDomain, kAudioHardwareUnspecifiedError, message).at(file, line, function);
}

// One open stream on its own RtAudio instance. The order is construct, open(), then start();
// stop() may come at any point. The backend is held as a plain pointer and is called from start()
// and stop(), the destructor included, so it must outlive the stream.
class RtAudioStream : public AudioDeviceStream {
public:
    RtAudioStream(AudioBackend* backend, RtAudio::Api api, AudioStreamRequest request)
        : backend_(backend), rt_(api), request_(std::move(request)) {
        // Read from the member, because the parameter has just been moved from.
        device_ = request_.device;
        rt_.showWarnings(false);
    }
    ~RtAudioStream() override {
        stop();
        // A destructor must not let an exception out, which would end the program, so a failed
        // close is only logged.
        try {
            if (rt_.isStreamOpen()) rt_.closeStream();
        } catch (const RtAudioError& e) {
            ORVO_LOG_ERROR(e.getMessage());
        }
    }
    // Opens without starting. One index serves both directions, so a duplex stream runs on a
    // single device.
    bool open(unsigned int index, double rate, uint32_t frames, Error* error) {
        RtAudio::StreamParameters out, in;
        out.deviceId = in.deviceId = index;
        out.nChannels = request_.outputChannels;
        in.nChannels = request_.inputChannels;
        RtAudio::StreamOptions options;
        options.flags = RTAUDIO_NONINTERLEAVED | RTAUDIO_SCHEDULE_REALTIME;
        options.streamName = "Orvo";
        // RtAudio treats this as in and out: it may replace the requested size with one the device
        // accepts. That is why frames_ is taken from it after opening, and why the rate is
        // likewise read back from the stream.
        unsigned int bufferFrames = frames;
        try {
            // A direction with no channels is passed as null, which tells RtAudio not to open it.
            rt_.openStream(out.nChannels ? &out : nullptr, in.nChannels ? &in : nullptr, RTAUDIO_FLOAT32,
                           static_cast<unsigned int>(rate), &bufferFrames, &RtAudioStream::callback, this, &options);
        } catch (const RtAudioError& e) {
            return fail(error, rtError(__FILE__, __LINE__, __func__, e.getMessage()));
        }
        frames_ = bufferFrames;
        rate_ = rt_.getStreamSampleRate();
        return true;
    }
    bool start(Error* error) override {
        try {
            // Leaving early here keeps the sample time of a running stream from jumping back to 0.
            if (rt_.isStreamRunning()) return true;
            // The time fields are set before startStream(), because from then on the callback may
            // run on another thread and advance sampleTime_.
            sampleTime_ = 0;
            startHostTime_.store(audioHostTimeNow(), std::memory_order_release);
            rt_.startStream();
            backend_->streamStarted(this);
        } catch (const RtAudioError& e) {
            return fail(error, rtError(__FILE__, __LINE__, __func__, e.getMessage()));
        }
        return true;
    }
    void stop() override {
        try {
            // The check pairs each streamStopped() with a stream that was really running, so the
            // stop() in the destructor does nothing after an explicit one, or when open() failed.
            if (rt_.isStreamOpen() && rt_.isStreamRunning()) {
                rt_.stopStream();
                backend_->streamStopped(this);
            }
        } catch (const RtAudioError& e) {
            ORVO_LOG_ERROR(e.getMessage());
        }
    }
    bool isRunning() const override { return const_cast<RtAudio&>(rt_).isStreamRunning(); }
    double sampleRate() const override { return rate_; }
    uint32_t bufferFrames() const override { return frames_; }
    uint32_t latency() const override {
        try {
            return static_cast<uint32_t>(const_cast<RtAudio&>(rt_).getStreamLatency());
        } catch (...) {
            return 0;
        }
    }

private:
    // Static because RtAudio takes a plain function pointer; open() passed the stream itself as
    // the user pointer. Returning 0 tells RtAudio to keep going.
    static int callback(void* output, void* input, unsigned int frames, double, RtAudioStreamStatus, void* user) {
        auto* self = static_cast<RtAudioStream*>(user);
        // Non-interleaved: channel c starts at c * frames.
        float* outPtrs[kMaxStreamChannels];
        const float* inPtrs[kMaxStreamChannels];
        const uint32_t nOut = std::min(self->request_.outputChannels, kMaxStreamChannels);
        const uint32_t nIn = std::min(self->request_.inputChannels, kMaxStreamChannels);
        for (uint32_t c = 0; c < nOut; ++c) outPtrs[c] = static_cast<float*>(output) + size_t(c) * frames;
        for (uint32_t c = 0; c < nIn; ++c) inPtrs[c] = static_cast<const float*>(input) + size_t(c) * frames;
        // The device buffer holds whatever was there before: channels the
        // I/O procedure does not write (beyond kMaxStreamChannels, or all of
        // them without a procedure) play silence.
        const uint32_t written = self->request_.ioProc ? nOut : 0;
        // With 80 output channels and 512 frames, the procedure gets channels 0 to 63, and the 16
        // after them are cleared from float 32768 onwards. With 2 channels and a procedure,
        // nothing is cleared.
        if (output && self->request_.outputChannels > written)
            std::memset(static_cast<float*>(output) + size_t(written) * frames, 0,
                        sizeof(float) * size_t(self->request_.outputChannels - written) * frames);
        if (self->request_.ioProc)
            self->request_.ioProc(nIn ? inPtrs : nullptr, nIn, nOut ? outPtrs : nullptr, nOut, frames,
                                  self->sampleTime_);
        // Advanced after the procedure ran, so it sees the time of the buffer's first frame: 0,
        // 512, 1024 and so on for 512-frame buffers.
        self->sampleTime_ += frames;
        return 0;
    }
    AudioBackend* backend_;
    RtAudio rt_;
    AudioStreamRequest request_;
    double rate_ = 0;
    uint32_t frames_ = 0;
    double sampleTime_ = 0;
};

// Each query enumerates the devices afresh through snapshot(); only the id table is kept between
// calls. The poll thread uses the same snapshot() and compares successive results.
class RtAudioBackend : public AudioBackend {
public:
    explicit RtAudioBackend(RtAudio::Api api) : api_(api) {}
    // The thread uses the members below, and destroying a std::thread that is still joinable ends
    // the program.
    ~RtAudioBackend() override { stopPolling(); }

    AudioBackendKind kind() const override { return AudioBackendKind::RtAudio; }
    std::string name() const override { return "RtAudio/" + RtAudio::getApiName(api_); }

    bool devices(std::vector<AudioDeviceDescription>& out, Error* error) override {
        Snapshot s;
        if (!snapshot(s, error)) return false;
        out = std::move(s.devices);
        return true;
    }
    bool defaultDevice(AudioObjectPropertySelector which, AudioObjectID& out, Error* error) override {
        Snapshot s;
        if (!snapshot(s, error)) return false;
        // Any selector other than the default input gets the default output. The result is 0 when
        // no listed device is marked as default.
        out = which == kAudioHardwarePropertyDefaultInputDevice ? s.defaultInput : s.defaultOutput;
        return true;
    }
    // Looks the id up in a snapshot taken in this very call, because the RtAudio position it maps
    // to can shift between calls. A request with rate 0 gets the device's nominal rate, and one
    // with buffer size 0 gets 512 frames.
    std::unique_ptr<AudioDeviceStream> openStream(const AudioStreamRequest& request, Error* error) override {
        Snapshot s;
        if (!snapshot(s, error)) return nullptr;
        auto it = std::find_if(s.devices.begin(), s.devices.end(),
                               [&](auto& d) { return d.deviceID == request.device; });
        if (it == s.devices.end())
            return fail(error, ORVO_ERROR_HERE(kAudioHardwareErrorDomain, kAudioHardwareBadDeviceError,
                                               "There is no audio device with that id.")),
                   nullptr;
        auto stream = std::make_unique<RtAudioStream>(this, api_, request);
        const double rate = request.sampleRate > 0 ? request.sampleRate : it->nominalSampleRate;
        if (!stream->open(s.indexOf[request.device], rate, request.bufferFrames ? request.bufferFrames : 512, error))
            return nullptr;
        return stream;
    }

protected:
    void listenersChanged() override {
        if (listenerCount() > 0) startPolling();
        else stopPolling();
    }

private:
    // One enumeration. indexOf turns a lasting id back into RtAudio's position, which holds for
    // this enumeration only.
    struct Snapshot {
        std::vector<AudioDeviceDescription> devices;
        std::map<AudioObjectID, unsigned int> indexOf;
        AudioObjectID defaultInput = 0, defaultOutput = 0;
    };

    AudioObjectID idForUID(const std::string& uid) {
        std::lock_guard lock(idMutex_);
        // try_emplace leaves a known uid alone, so a device that returns gets its old number. The
        // first uid gets 0x100, the next new one 0x101.
        auto [it, inserted] = ids_.try_emplace(uid, nextID_);
        if (inserted) ++nextID_;
        return it->second;
    }

    bool snapshot(Snapshot& s, Error* error) {
        try {
            RtAudio rt(api_);
            rt.showWarnings(false);
            const unsigned int count = rt.getDeviceCount();
            for (unsigned int i = 0; i < count; ++i) {
                RtAudio::DeviceInfo info = rt.getDeviceInfo(i);
                // Skipped devices still use up a position: if the second of three is not probed,
                // indexOf holds positions 0 and 2.
                if (!info.probed) continue;
                AudioDeviceDescription d;
                d.uid = RtAudio::getApiName(api_) + ":" + info.name;
                d.name = info.name;
                d.deviceID = idForUID(d.uid);
                d.nominalSampleRate = info.preferredSampleRate ? info.preferredSampleRate : 44100;
                d.bufferFrameSize = 512;
                // Stream ids derive from the device id: device 0x100 has input stream 0x1001 and
                // output stream 0x1002, and device 0x101 starts at 0x1011.
                if (info.inputChannels) d.inputStreams = {AudioStreamInfo{d.deviceID * 16 + 1, 1, info.inputChannels, false, 0}};
                if (info.outputChannels) d.outputStreams = {AudioStreamInfo{d.deviceID * 16 + 2, 1, info.outputChannels, false, 0}};
                if (info.isDefaultInput) s.defaultInput = d.deviceID;
                if (info.isDefaultOutput) s.defaultOutput = d.deviceID;
                s.indexOf[d.deviceID] = i;
                s.devices.push_back(std::move(d));
            }
        } catch (const RtAudioError& e) {
            return fail(error, rtError(__FILE__, __LINE__, __func__, e.getMessage()));
        }
        return true;
    }

    void startPolling() {
        std::lock_guard lock(pollMutex_);
        if (poller_.joinable()) return;
        // Cleared here because an earlier stopPolling() left it true, which would end the new
        // thread at its first wait.
        quit_ = false;
        poller_ = std::thread([this] { poll(); });
    }
    void stopPolling() {
        {
            std::lock_guard lock(pollMutex_);
            if (!poller_.joinable()) return;
            quit_ = true;
        }
        // The lock is released first: poll() needs pollMutex_ to wake and see quit_, so joining
        // while holding it would never finish.
        wake_.notify_all();
        // A thread cannot join itself, so when this runs on the poll thread, as it would if a
        // listener called from report() dropped the last registration, the thread is detached.
        if (poller_.get_id() == std::this_thread::get_id()) poller_.detach();
        else poller_.join();
    }
    void poll() {
        Snapshot last;
        // The baseline for the first comparison, so devices already present are not reported as
        // new.
        snapshot(last, nullptr);
        std::unique_lock lock(pollMutex_);
        while (!wake_.wait_for(lock, std::chrono::seconds(1), [&] { return quit_; })) {
            // Enumeration and listeners run unlocked. pollMutex_ is not recursive, so a listener
            // that led back to startPolling() or stopPolling() on this thread would otherwise
            // block.
            lock.unlock();
            Snapshot now;
            if (snapshot(now, nullptr)) report(last, now);
            last = std::move(now);
            lock.lock();
        }
    }
    void report(const Snapshot& a, const Snapshot& b) {
        std::vector<AudioObjectPropertySelector> system;
        auto uids = [](const Snapshot& s) {
            std::vector<std::string> v;
            for (auto& d : s.devices) v.push_back(d.uid);
            return v;
        };
        // The lists are compared in order, so a mere reordering counts as a change too.
        if (uids(a) != uids(b)) system.push_back(kAudioHardwarePropertyDevices);
        if (a.defaultInput != b.defaultInput) system.push_back(kAudioHardwarePropertyDefaultInputDevice);
        if (a.defaultOutput != b.defaultOutput) {
            // Both selectors are sent because defaultDevice() answers both from the same field.
            system.push_back(kAudioHardwarePropertyDefaultOutputDevice);
            system.push_back(kAudioHardwarePropertyDefaultSystemOutputDevice);
        }
        if (!system.empty()) notifyListeners(kAudioObjectSystemObject, system);
        // Only devices found in both snapshots are compared, so a new device causes no rate
        // notice.
        for (auto& d : b.devices)
            for (auto& old : a.devices)
                if (old.deviceID == d.deviceID && old.nominalSampleRate != d.nominalSampleRate)
                    notifyListeners(d.deviceID, {kAudioDevicePropertyNominalSampleRate});
    }

    RtAudio::Api api_;
    std::mutex idMutex_;
    std::map<std::string, AudioObjectID> ids_;
    AudioObjectID nextID_ = 0x100;
    std::mutex pollMutex_;
    std::condition_variable wake_;
    std::thread poller_;
    bool quit_ = false;
};

} // namespace

std::shared_ptr<AudioBackend> makeRtAudioBackend(Error* error) {
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    RtAudio::Api api = RtAudio::RTAUDIO_DUMMY;
    // The order of this list decides, not the order RtAudio reports: with PulseAudio and JACK
    // built in but no ALSA, PulseAudio is taken. The dummy API stands for "none found".
    for (auto want : {RtAudio::LINUX_ALSA, RtAudio::LINUX_PULSE, RtAudio::UNIX_JACK})
        if (std::find(apis.begin(), apis.end(), want) != apis.end()) {
            api = want;
            break;
        }
    if (api == RtAudio::RTAUDIO_DUMMY)
        return fail(error, ORVO_ERROR_HERE(kAudioHardwareErrorDomain, kAudioHardwareUnsupportedOperationError,
                                           "RtAudio was built without a Linux audio API.")),
               nullptr;
    return std::make_shared<RtAudioBackend>(api);
}

} // namespace orvo
