// Audio devices and device streams behind one interface.
//
// A backend lists devices (stable numeric ids for the life of the process,
// unique-id strings stable across runs, names, channels per direction as
// streams, nominal rate, latency, safety offset, buffer size), answers the
// default input, output and system-output device, reports changes to
// listeners, and opens streams whose I/O procedure runs on the device's
// render thread. Four kinds:
//   RtAudio  — real devices (ALSA, PulseAudio, JACK) through RtAudio;
//   Null     — one stereo output that renders in real time on a thread of its
//              own, for machines without a sound card (CI, headless runs);
//   Manual   — scriptable devices (tests add, remove and change them and post
//              change notices) whose streams run only when the test steps
//              them, one render cycle at a time;
//   Offline  — a Manual backend with one output, pulled by its caller as
//              fast as it likes (export and analysis).
// makeAudioBackend(kind) picks one; $ORVO_AUDIO_BACKEND=null forces the Null
// backend whatever was asked (CI sets it). Automatic means RtAudio when it
// finds an output device, else Null, so nothing fails without hardware.
//
// Threads. Listing and stream control: any thread, serialised inside the
// backend. Listeners run on a backend thread (RtAudio: its poll thread;
// Manual: the thread that posts the change), never on a render thread, and
// never with a backend lock held. The I/O procedure runs on the render
// thread: it must allocate nothing, take no lock and never wait.
#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/foundation/Error.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvo {

using OSStatus = int32_t;
inline constexpr OSStatus noErr = 0;
using AudioObjectID = uint32_t;
using AudioObjectPropertySelector = uint32_t;

inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

// Selectors of the system object and of devices.
inline constexpr uint32_t kAudioHardwarePropertyDevices = fourCC("dev#");
inline constexpr uint32_t kAudioHardwarePropertyDefaultInputDevice = fourCC("dIn ");
inline constexpr uint32_t kAudioHardwarePropertyDefaultOutputDevice = fourCC("dOut");
inline constexpr uint32_t kAudioHardwarePropertyDefaultSystemOutputDevice = fourCC("sOut");
inline constexpr uint32_t kAudioHardwarePropertyTranslateUIDToDevice = fourCC("duid");
inline constexpr uint32_t kAudioDevicePropertyNominalSampleRate = fourCC("nsrt");
inline constexpr uint32_t kAudioDevicePropertyDeviceUID = fourCC("uid ");
inline constexpr uint32_t kAudioObjectPropertyName = fourCC("lnam");
inline constexpr uint32_t kAudioDevicePropertyStreamConfiguration = fourCC("slay");
inline constexpr uint32_t kAudioDevicePropertyLatency = fourCC("ltnc");
inline constexpr uint32_t kAudioDevicePropertySafetyOffset = fourCC("saft");
inline constexpr uint32_t kAudioDevicePropertyBufferFrameSize = fourCC("fsiz");
inline constexpr uint32_t kAudioDevicePropertyStreams = fourCC("stm#");
inline constexpr uint32_t kAudioStreamPropertyStartingChannel = fourCC("schn");
inline constexpr uint32_t kAudioObjectPropertySelectorWildcard = fourCC("****");
inline constexpr uint32_t kAudioObjectPropertyScopeInput = fourCC("inpt");
inline constexpr uint32_t kAudioObjectPropertyScopeOutput = fourCC("outp");

// Statuses of the device layer.
inline constexpr OSStatus kAudioHardwareNotRunningError = static_cast<OSStatus>(fourCC("stop"));
inline constexpr OSStatus kAudioHardwareBadDeviceError = static_cast<OSStatus>(fourCC("!dev"));
inline constexpr OSStatus kAudioHardwareUnspecifiedError = static_cast<OSStatus>(fourCC("what"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = static_cast<OSStatus>(fourCC("nope"));
inline constexpr OSStatus kAudioHardwareUnsupportedOperationError = static_cast<OSStatus>(fourCC("unop"));
inline constexpr const char* kAudioHardwareErrorDomain = "OrvoAudioHardwareErrorDomain";

struct AudioTimeStamp {
    double mSampleTime = 0;
    uint64_t mHostTime = 0; // nanoseconds of the steady clock
    double mRateScalar = 0;
    uint64_t mWordClockTime = 0;
    uint32_t mFlags = 0;
};
inline constexpr uint32_t kAudioTimeStampSampleTimeValid = 1;
inline constexpr uint32_t kAudioTimeStampHostTimeValid = 2;
inline constexpr uint32_t kAudioTimeStampRateScalarValid = 4;

// Host time now (steady clock, nanoseconds).
uint64_t audioHostTimeNow();

struct AudioStreamInfo {
    AudioObjectID streamID = 0;
    uint32_t startingChannel = 1; // 1-based first device channel
    uint32_t channels = 0;
    bool hasLatency = true;
    uint32_t latency = 0; // frames
};

struct AudioDeviceDescription {
    AudioObjectID deviceID = kAudioObjectUnknown;
    std::string uid;
    std::string name;
    double nominalSampleRate = 44100;
    uint32_t bufferFrameSize = 512;
    std::vector<AudioStreamInfo> inputStreams;
    std::vector<AudioStreamInfo> outputStreams;
    uint32_t inputLatency = 0, outputLatency = 0;
    uint32_t inputSafetyOffset = 0, outputSafetyOffset = 0;

    uint32_t channels(bool input) const;
};

// The render-thread procedure of a stream: `input` has inputChannels
// channel pointers (null when none), `output` outputChannels; both hold
// `frames` frames. sampleTime counts frames from the stream's start.
using AudioDeviceIOProc = std::function<void(const float* const* input, uint32_t inputChannels, float* const* output,
                                             uint32_t outputChannels, uint32_t frames, double sampleTime)>;

struct AudioStreamRequest {
    AudioObjectID device = kAudioObjectUnknown;
    uint32_t inputChannels = 0;  // device channels 0..inputChannels-1 are captured
    uint32_t outputChannels = 0;
    double sampleRate = 0;       // 0: the device's nominal rate
    uint32_t bufferFrames = 0;   // 0: the device's buffer frame size
    AudioDeviceIOProc ioProc;
};

class AudioBackend;

// An open stream. Control calls come from the owner's thread.
class AudioDeviceStream {
public:
    virtual ~AudioDeviceStream() = default;
    virtual bool start(Error* error) = 0;
    virtual void stop() = 0; // returns when the I/O procedure no longer runs
    virtual bool isRunning() const = 0;
    virtual double sampleRate() const = 0;
    virtual uint32_t bufferFrames() const = 0;
    virtual uint32_t latency() const { return 0; }
    AudioObjectID device() const { return device_; }
    // Anchor of the stream clock, for host/sample time translation.
    uint64_t startHostTime() const { return startHostTime_.load(std::memory_order_acquire); }

protected:
    AudioObjectID device_ = kAudioObjectUnknown;
    std::atomic<uint64_t> startHostTime_{0};
};

enum class AudioBackendKind { Automatic, RtAudio, Null, Manual, Offline };

class AudioBackend : public std::enable_shared_from_this<AudioBackend> {
public:
    virtual ~AudioBackend();
    virtual AudioBackendKind kind() const = 0;
    virtual std::string name() const = 0;

    // Every device, in the backend's order. False and *error when the
    // system cannot answer.
    virtual bool devices(std::vector<AudioDeviceDescription>& out, Error* error) = 0;
    // The default device for 'dIn ', 'dOut' or 'sOut'; kAudioObjectUnknown
    // when there is none.
    virtual bool defaultDevice(AudioObjectPropertySelector which, AudioObjectID& out, Error* error) = 0;
    virtual OSStatus setNominalSampleRate(AudioObjectID device, double rate);
    virtual std::unique_ptr<AudioDeviceStream> openStream(const AudioStreamRequest& request, Error* error) = 0;

    // One device by id; false when unknown.
    bool device(AudioObjectID id, AudioDeviceDescription& out);

    // Host time <-> sample time of the device's running stream; 'stop'
    // when no stream of that device runs.
    OSStatus translateTime(AudioObjectID device, const AudioTimeStamp& in, AudioTimeStamp& out, bool hostToSample);

    // Change notices: (object, changed selectors in order). Object is
    // kAudioObjectSystemObject for 'dev#', 'dIn ', 'dOut', 'sOut' and the
    // device id for 'nsrt'.
    using Listener = std::function<void(AudioObjectID object, const std::vector<AudioObjectPropertySelector>& changed)>;
    uint64_t addListener(Listener listener);
    void removeListener(uint64_t token);
    std::size_t listenerCount() const;

    // Streams register while they run, for translateTime.
    void streamStarted(AudioDeviceStream* stream);
    void streamStopped(AudioDeviceStream* stream);

protected:
    void notifyListeners(AudioObjectID object, const std::vector<AudioObjectPropertySelector>& changed);
    virtual void listenersChanged() {}

private:
    mutable std::mutex mutex_;
    std::map<uint64_t, std::shared_ptr<Listener>> listeners_;
    uint64_t nextToken_ = 1;
    std::vector<AudioDeviceStream*> running_;
};

// --- Manual (scriptable) backend ----------------------------------------
class ManualAudioBackend : public AudioBackend {
public:
    // Starts with one stereo output "Manual Output" (id 2, 44100 Hz, 512
    // frames) as default output and system output, and no input.
    ManualAudioBackend();
    ~ManualAudioBackend() override;
    AudioBackendKind kind() const override { return kind_; }
    std::string name() const override { return kind_ == AudioBackendKind::Offline ? "Offline" : "Manual"; }

    bool devices(std::vector<AudioDeviceDescription>& out, Error* error) override;
    bool defaultDevice(AudioObjectPropertySelector which, AudioObjectID& out, Error* error) override;
    OSStatus setNominalSampleRate(AudioObjectID device, double rate) override;
    std::unique_ptr<AudioDeviceStream> openStream(const AudioStreamRequest& request, Error* error) override;

    // Scripting (test thread). Changes post no notice by themselves, except
    // setNominalSampleRate; postChange delivers on the calling thread.
    void setDevices(std::vector<AudioDeviceDescription> devices);
    void setDefaultDevice(AudioObjectPropertySelector which, AudioObjectID device);
    void postChange(AudioObjectID object, std::vector<AudioObjectPropertySelector> changed);
    // Makes queries fail with `status` (0 clears), to test error paths.
    void setFailure(OSStatus status) { failure_ = status; }

    // Runs one render cycle of the first running output stream on `device`
    // (0: any) into buffers owned by the stream and returns their channel
    // pointers, or null when no output stream runs. Allocates nothing and
    // takes no lock: call it on the thread that opens and closes streams.
    float* const* stepOutput(uint32_t frames, AudioObjectID device = 0);
    uint32_t runningOutputChannels(AudioObjectID device = 0) const;
    // Runs one cycle of the first running input stream with these samples.
    bool stepInput(const float* const* channels, uint32_t channelCount, uint32_t frames, AudioObjectID device = 0);

    struct Stream;
    void setKind(AudioBackendKind k) { kind_ = k; }

private:
    friend struct Stream;
    Stream* findRunning(AudioObjectID device, bool output) const;
    mutable std::mutex scriptMutex_;
    std::vector<AudioDeviceDescription> devices_;
    AudioObjectID defaultInput_ = 0, defaultOutput_ = 2, defaultSystemOutput_ = 2;
    std::vector<Stream*> streams_;
    std::atomic<OSStatus> failure_{0};
    AudioBackendKind kind_ = AudioBackendKind::Manual;
};

// --- Null backend --------------------------------------------------------
// One stereo output "Null Output" (uid "orvo.null.output"); its streams run
// the I/O procedure on a thread paced to the stream's rate and discard the
// output. Input streams are refused (the device has no input).
class NullAudioBackend : public AudioBackend {
public:
    explicit NullAudioBackend(double nominalSampleRate = 44100, uint32_t bufferFrames = 512);
    AudioBackendKind kind() const override { return AudioBackendKind::Null; }
    std::string name() const override { return "Null"; }
    bool devices(std::vector<AudioDeviceDescription>& out, Error* error) override;
    bool defaultDevice(AudioObjectPropertySelector which, AudioObjectID& out, Error* error) override;
    std::unique_ptr<AudioDeviceStream> openStream(const AudioStreamRequest& request, Error* error) override;

    static constexpr AudioObjectID kNullOutputDeviceID = 2;

private:
    AudioDeviceDescription device_;
};

// Environment variable that forces a backend ("null" is what CI sets;
// "rtaudio", "manual" and "offline" are also understood).
inline constexpr const char* kAudioBackendEnvironmentVariable = "ORVO_AUDIO_BACKEND";

// The RtAudio backend, or null with *error when RtAudio cannot start.
std::shared_ptr<AudioBackend> makeRtAudioBackend(Error* error);
// The backend of `kind`, after the environment override. Automatic and
// RtAudio without an output device fall back to Null (never fails then).
std::shared_ptr<AudioBackend> makeAudioBackend(AudioBackendKind kind, Error* error = nullptr);
// The kind the environment forces, or `requested`.
AudioBackendKind audioBackendKindFromEnvironment(AudioBackendKind requested);

// The process-wide backend the device and unit classes use; made with
// Automatic on first use unless one was installed.
std::shared_ptr<AudioBackend> sharedAudioBackend();
void setSharedAudioBackend(std::shared_ptr<AudioBackend> backend);

} // namespace orvo
