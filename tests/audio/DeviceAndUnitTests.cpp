// VELKAudioUnit, VELKAudioGraph, VELKAudioHardware, VELKAudioDevice,
// VELKInputAudioUnit and VELKAudioInputMeter over the scriptable manual
// backend: no sound card needed.
#include "audio/VELKAudioHardware.h"
#include "audio/VELKAudioUnit.h"
#include "audio/VELKInputAudioUnit.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Precondition.h"

#include "TestSignals.h"
#include "Waits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace orvo;

namespace {

// Checks device queries, change notices, time translation, unit control, graphs and input capture
// by scripting a backend and comparing what comes out. makeDevice builds the device descriptions,
// and the fixture puts them in a fresh ManualAudioBackend that it installs as the shared one,
// where the static queries find it. Hardware and device notices wait on the main queue, so a test
// posts a change, runs the queue until idle and then reads its log. Captured audio moves when a
// test calls stepInput, which keeps slice lengths and contents exact. The backend choice, RtAudio
// and graph tests do without the fixture.
AudioDeviceDescription makeDevice(AudioObjectID id, std::string uid, std::vector<uint32_t> inputStreams,
                                  std::vector<uint32_t> outputStreams, double rate = 44100) {
    AudioDeviceDescription d;
    d.deviceID = id;
    d.uid = std::move(uid);
    d.name = "Device " + d.uid;
    d.nominalSampleRate = rate;
    d.bufferFrameSize = 256;
    // Stream ids run on across both directions while the starting channel begins again at 1 for
    // the outputs. For id 4 with inputs {2, 2} and output {2}, the input streams are 41 (from
    // channel 1) and 42 (from channel 3), and the output stream is 43 (from channel 1).
    uint32_t start = 1, sid = id * 10;
    // The comma makes both expressions the loop body, so start moves on after the stream has been
    // stored with its old value. The last field, 32 per channel, is what the stream latency query
    // reports: 64 for a two-channel stream.
    for (uint32_t n : inputStreams) d.inputStreams.push_back({++sid, start, n, true, 32 * n}), start += n;
    start = 1;
    for (uint32_t n : outputStreams) d.outputStreams.push_back({++sid, start, n, true, 0}), start += n;
    return d;
}

class ManualBackendTest : public ::testing::Test {
protected:
    // The three devices cover output only, mono input only, and both directions with input split
    // over two streams. The devices are in place before the backend is installed, so no query
    // through the shared backend meets an empty list.
    void SetUp() override {
        backend = std::make_shared<ManualAudioBackend>();
        backend->setDevices({makeDevice(2, "out", {}, {2}), makeDevice(3, "mic", {1}, {}, 48000),
                             makeDevice(4, "interface", {2, 2}, {2})});
        // Just the default input is chosen here. The tests rely on device 2 being the default
        // output without having set it.
        backend->setDefaultDevice(kAudioHardwarePropertyDefaultInputDevice, 4);
        setSharedAudioBackend(backend);
    }
    // The queue is drained while the backend is still installed, so notices left over from one
    // test neither run without it nor spill into the next test.
    void TearDown() override {
        mainQueue().runUntilIdle();
        setSharedAudioBackend(nullptr);
    }
    std::shared_ptr<ManualAudioBackend> backend;
};

// Keeps the notices as one ordered list, so a test can check their sequence and repeats as well as
// their number.
struct HardwareLog : VELKAudioHardwareDelegate {
    std::vector<std::string> calls;
    void audioHardwareDeviceListDidChange() override { calls.push_back("list"); }
    void audioHardwareDefaultInputDeviceDidChange() override { calls.push_back("input"); }
    void audioHardwareDefaultOutputDeviceDidChange() override { calls.push_back("output"); }
    void audioHardwareDefaultSystemOutputDeviceDidChange() override { calls.push_back("system"); }
};

// Counts notices without looking at the device, so a test needs one log per delegate to tell who
// was told.
struct RateLog : VELKAudioDeviceDelegate {
    int count = 0;
    void audioDeviceNominalSampleRateDidChange(VELKAudioDevice&) override { ++count; }
};

} // namespace

TEST_F(ManualBackendTest, EnumeratesDevicesAndTheirAbilities) {
    EXPECT_EQ(VELKAudioHardware::allDeviceIDs(), (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_EQ(VELKAudioHardware::defaultOutputDeviceID(), 2u);
    EXPECT_EQ(VELKAudioHardware::defaultInputDeviceID(), 4u);
    EXPECT_EQ(VELKAudioHardware::deviceIDForDeviceUID("mic"), 3u);
    // An unknown UID gives id 0 here and a null device in the next check; neither raises.
    EXPECT_EQ(VELKAudioHardware::deviceIDForDeviceUID("nope"), 0u);
    EXPECT_EQ(VELKAudioDevice::deviceWithUID("nope"), nullptr);
    // "out" and "interface" can play, "mic" and "interface" can record. The mono mic drops out of
    // the stereo list, which leaves one entry.
    EXPECT_EQ(VELKAudioHardware::playbackDevices().size(), 2u);
    EXPECT_EQ(VELKAudioHardware::recordingDevices().size(), 2u);
    ASSERT_EQ(VELKAudioHardware::stereoRecordingDevices().size(), 1u);
    EXPECT_EQ(VELKAudioHardware::stereoRecordingDevices()[0]->deviceUID(), "interface");

    auto out = VELKAudioDevice::deviceWithUID("out");
    EXPECT_EQ(out->numberOfRecordChannels(), 0u);
    EXPECT_FALSE(out->canRecord());
    EXPECT_FALSE(out->canRecordStereo());
    auto iface = VELKAudioDevice::defaultRecordDevice();
    // Channels are added up over the input streams: 2 + 2 = 4.
    EXPECT_EQ(iface->numberOfRecordChannels(), 4u);
    EXPECT_TRUE(iface->canRecordStereo());
    EXPECT_EQ(iface->deviceName(), "Device interface");
    // Direction 1 is the input side: the same argument below finds stream 42, which is an input
    // stream.
    EXPECT_EQ(iface->bufferSizeForDirection(1), 256u);
    // Channel 3 lies in the second input stream (starting channel 3).
    EXPECT_EQ(iface->streamIDForChannel(3, 1), 42u);
    EXPECT_EQ(iface->recordingStreamLatencyForChannel(3), 64u);
    auto mic = VELKAudioDevice::deviceWithUID("mic");
    EXPECT_EQ(mic->sampleRateForDirection(1), mic->nominalSampleRateForDirection(1));
    auto native = mic->deviceNativeRecordStreamDescription();
    EXPECT_EQ(native->channelsPerFrame(), 1u);
    EXPECT_EQ(native->sampleRate(), 48000.0);
    EXPECT_FALSE(native->isInterleaved());
    EXPECT_TRUE(*mic == *mic->copy());
    EXPECT_FALSE(*mic == *out);
    // Objects that compare equal must hash alike, so the copy is checked for both.
    EXPECT_EQ(mic->hash(), mic->copy()->hash());
    // An unknown id answers zeros and nothing, without raising.
    auto ghost = VELKAudioDevice::initWithDeviceID(99);
    EXPECT_EQ(ghost->numberOfPlaybackChannels(), 0u);
    EXPECT_EQ(ghost->deviceUID(), std::nullopt);
}

TEST_F(ManualBackendTest, SystemQueriesRaiseWhenTheSystemCannotAnswer) {
    // The failure stays in force across calls: both queries below meet it, until 0 clears it at
    // the end.
    backend->setFailure(kAudioHardwareUnspecifiedError);
    try {
        VELKAudioHardware::defaultOutputDeviceID();
        // FAIL leaves the test at once, so a query that returns normally cannot slip through as a
        // pass.
        FAIL() << "no exception";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.error().code, kAudioHardwareUnspecifiedError);
        EXPECT_STREQ(ErrorException::kUserInfoKey, "error");
    }
    EXPECT_THROW(VELKAudioHardware::allDevices(), ErrorException);
    backend->setFailure(0);
}

TEST_F(ManualBackendTest, ChangeNoticesReachDelegatesOnTheMainQueueForEveryDefault) {
    // This object gets the backend directly and not through the shared one. Its lifetime is then
    // in the test's hands, which the listener count at the end depends on.
    auto hardware = VELKAudioHardware::makeWithBackend(backend);
    auto log = std::make_shared<HardwareLog>();
    hardware->addDelegate(log);
    hardware->addDelegate(log); // added twice: told twice
    // One post carries five addresses. Four belong to the hardware delegate; the nominal rate is a
    // device property and must add nothing to the log.
    backend->postChange(kAudioObjectSystemObject,
                        {kAudioHardwarePropertyDevices, kAudioHardwarePropertyDefaultInputDevice,
                         kAudioHardwarePropertyDefaultOutputDevice, kAudioHardwarePropertyDefaultSystemOutputDevice,
                         kAudioDevicePropertyNominalSampleRate});
    EXPECT_TRUE(log->calls.empty()) << "delegates hear nothing before the main queue runs";
    mainQueue().runUntilIdle();
    // Four notices times two registrations make eight calls, grouped by address in the order
    // posted and not by registration.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"list", "list", "input", "input", "output", "output", "system",
                                                    "system"}));
    // A single removal takes out both registrations: the next device list change leaves the count
    // at 8.
    hardware->removeDelegate(log);
    backend->postChange(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices});
    mainQueue().runUntilIdle();
    EXPECT_EQ(log->calls.size(), 8u);
    // Destroying the object must take its listener off the backend. Zero is the right count
    // because nothing else in this test has registered one.
    hardware.reset();
    EXPECT_EQ(backend->listenerCount(), 0u);
}

TEST_F(ManualBackendTest, DeviceRegistersItsListenerWithTheFirstDelegateAndTellsOfRateChanges) {
    auto mic = VELKAudioDevice::deviceWithUID("mic");
    auto a = std::make_shared<RateLog>(), b = std::make_shared<RateLog>();
    // The count is compared with this starting value, so the test does not depend on listeners
    // that were there before.
    const auto before = backend->listenerCount();
    mic->addDelegate(a);
    mic->addDelegate(b);
    // Two delegates share one backend listener; the second adds none.
    EXPECT_EQ(backend->listenerCount(), before + 1);
    EXPECT_TRUE(mic->hasPropertyListener());
    // Two nominal-rate addresses among others: two notices each.
    backend->postChange(3, {kAudioDevicePropertyNominalSampleRate, kAudioDevicePropertyLatency,
                            kAudioDevicePropertyNominalSampleRate});
    // Device 4 changes its rate too, but the mic's delegates must stay at two notices each.
    backend->postChange(4, {kAudioDevicePropertyNominalSampleRate}); // another device
    mainQueue().runUntilIdle();
    EXPECT_EQ(a->count, 2);
    EXPECT_EQ(b->count, 2);
    // Setting a rate through the device comes back as an ordinary change notice by way of the main
    // queue, which takes the count from 2 to 3.
    mic->setRecordingNominalSampleRate(44100);
    mainQueue().runUntilIdle();
    EXPECT_EQ(a->count, 3);
    EXPECT_EQ(mic->recordingNominalSampleRate(), 44100.0);
    // The listener has to outlive the first removal, since b is still registered, and go with the
    // last one.
    mic->removeDelegate(a);
    EXPECT_TRUE(mic->hasPropertyListener());
    mic->removeDelegate(b);
    EXPECT_FALSE(mic->hasPropertyListener());
    EXPECT_EQ(backend->listenerCount(), before);
}

TEST_F(ManualBackendTest, TimeTranslationNeedsARunningDevice) {
    auto out = VELKAudioDevice::defaultPlaybackDevice();
    AudioTimeStamp in;
    in.mHostTime = audioHostTimeNow();
    // The flags say which fields of a stamp are filled in, so both the input and the result are
    // judged by them.
    in.mFlags = kAudioTimeStampHostTimeValid;
    Error error;
    AudioTimeStamp stamp = out->translateTimeHostToSample(in, &error);
    // A failed translation returns a stamp with no flag set, which tells the caller that none of
    // its times may be used.
    EXPECT_EQ(stamp.mFlags, 0u);
    EXPECT_EQ(error.domain, VELKAudioDeviceErrorDomain);
    EXPECT_EQ(error.code, -1);
    EXPECT_EQ(error.localizedDescription, "Failed to translate device's host to sample timestamp");
    EXPECT_EQ(error.userInfo["NSLocalizedFailureReason"], "Device not running");
    // The error pointer is optional: with null, the empty flags are the one sign of failure.
    EXPECT_EQ(out->translateTimeSampleToHost(in, nullptr).mFlags, 0u);

    AudioStreamRequest request;
    request.device = 2;
    request.outputChannels = 2;
    // A started stream on device 2 makes that device count as running, so the translations that
    // failed above now work.
    auto stream = backend->openStream(request, nullptr);
    ASSERT_TRUE(stream->start(nullptr));
    AudioTimeStamp sample;
    sample.mSampleTime = 44100;
    sample.mFlags = kAudioTimeStampSampleTimeValid;
    AudioTimeStamp host = out->translateTimeSampleToHost(sample, &error);
    EXPECT_EQ(host.mFlags, kAudioTimeStampHostTimeValid | kAudioTimeStampRateScalarValid);
    // Sample 44,100 at 44,100 Hz lies one second after the start, which is 1,000,000,000 in host
    // time; the host clock therefore counts nanoseconds here.
    EXPECT_EQ(host.mHostTime - stream->startHostTime(), 1000000000u);
    // The result also carried a rate scalar flag. It is cut back to host time alone so that the
    // way back starts from that one field.
    host.mFlags = kAudioTimeStampHostTimeValid;
    EXPECT_NEAR(out->translateTimeHostToSample(host, nullptr).mSampleTime, 44100.0, 1e-6);
}

TEST(AudioBackendChoice, EnvironmentForcesTheNullDeviceAndNothingFailsWithoutHardware) {
    const char* was = std::getenv(kAudioBackendEnvironmentVariable);
    // The value is copied because the setenv and unsetenv calls below may invalidate the pointer
    // from getenv.
    const std::string saved = was ? was : "";
    setenv(kAudioBackendEnvironmentVariable, "null", 1);
    auto b = makeAudioBackend(AudioBackendKind::Automatic);
    EXPECT_EQ(b->kind(), AudioBackendKind::Null);
    // The variable overrides even an explicit request for RtAudio, while a request for Manual
    // still gets Manual.
    EXPECT_EQ(makeAudioBackend(AudioBackendKind::RtAudio)->kind(), AudioBackendKind::Null);
    EXPECT_EQ(makeAudioBackend(AudioBackendKind::Manual)->kind(), AudioBackendKind::Manual);
    unsetenv(kAudioBackendEnvironmentVariable);
    // Without the variable, Automatic gives RtAudio only when it has an output.
    auto automatic = makeAudioBackend(AudioBackendKind::Automatic);
    AudioObjectID out = 0;
    ASSERT_TRUE(automatic->defaultDevice(kAudioHardwarePropertyDefaultOutputDevice, out, nullptr));
    EXPECT_NE(out, kAudioObjectUnknown);
    // If the variable was not set at the start, the unsetenv above has already restored that
    // state.
    if (was) setenv(kAudioBackendEnvironmentVariable, saved.c_str(), 1);
}

TEST(AudioBackendChoice, NullDeviceRendersOnItsOwnThread) {
    NullAudioBackend backend;
    // Atomic because the device's thread adds to it while the test thread polls it.
    std::atomic<uint64_t> frames{0};
    AudioStreamRequest request;
    request.device = NullAudioBackend::kNullOutputDeviceID;
    request.outputChannels = 2;
    request.ioProc = [&](const float* const*, uint32_t, float* const* out, uint32_t n, uint32_t f, double) {
        for (uint32_t c = 0; c < n; ++c) out[c][0] = 0;
        frames += f;
    };
    auto stream = backend.openStream(request, nullptr);
    ASSERT_TRUE(stream);
    // The clock starts before the stream and is read after the stop, so the measured time covers
    // all the rendering and can only be too long, which loosens the upper bound.
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(stream->start(nullptr));
    // 2,048 frames last about 46 ms at 44,100 Hz, so the callback has to run repeatedly and not
    // just once.
    EXPECT_TRUE(test::waitUntil([&] { return frames.load() >= 4 * 512; }));
    stream->stop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(frames.load(), 4u * 512);
    // Paced, not free-running: never far ahead of real time (a bound that a
    // slow, loaded machine only makes looser).
    EXPECT_LE(double(frames.load()), (seconds * 44100 + 512) * 1.5 + 512);
    // The same request with one input channel is refused: this backend opens no stream that
    // records from its output device.
    request.inputChannels = 1;
    EXPECT_EQ(backend.openStream(request, nullptr), nullptr);
}

TEST(RtAudioBackend, SmokeTestWhereADeviceExists) {
    Error error;
    auto rt = makeRtAudioBackend(&error);
    AudioObjectID out = 0;
    // The null check comes first, since the backend may not exist at all. A missing backend, a
    // failed query and device 0 all skip the test instead of failing it.
    if (!rt || !rt->defaultDevice(kAudioHardwarePropertyDefaultOutputDevice, out, nullptr) || out == 0)
        GTEST_SKIP() << "no RtAudio output device on this machine";
    std::vector<AudioDeviceDescription> devices;
    ASSERT_TRUE(rt->devices(devices, &error));
    ASSERT_FALSE(devices.empty());
    AudioDeviceDescription d;
    ASSERT_TRUE(rt->device(out, d));
    EXPECT_FALSE(d.uid.empty());
    EXPECT_GT(d.channels(false), 0u);
    std::atomic<uint64_t> frames{0};
    AudioStreamRequest request;
    request.device = out;
    // Capped at what the device has, so that a mono output can be opened as well.
    request.outputChannels = std::min(2u, d.channels(false));
    request.ioProc = [&](const float* const*, uint32_t, float* const* o, uint32_t n, uint32_t f, double) {
        // Whole buffers are cleared because this may be a real sound card, which would otherwise
        // play whatever the memory held.
        for (uint32_t c = 0; c < n; ++c) std::fill(o[c], o[c] + f, 0.f);
        frames += f;
    };
    auto stream = rt->openStream(request, &error);
    // A listed device may still refuse to open, which says nothing about the code under test, so
    // this skips too.
    if (!stream) GTEST_SKIP() << "the device could not be opened: " << error.description();
    ASSERT_TRUE(stream->start(&error));
    EXPECT_TRUE(test::waitUntil([&] { return frames.load() > 0; }));
    stream->stop();
    EXPECT_GT(frames.load(), 0u);
}

// --- Units and graphs --------------------------------------------------------------------

namespace {
struct UnitLog : VELKAudioUnitDelegate {
    std::vector<std::string> calls;
    void audioUnitDidStart(VELKAudioUnit&) override { calls.push_back("start"); }
    void audioUnitDidStop(VELKAudioUnit&) override { calls.push_back("stop"); }
};
// Overrides nothing, so start and stop fall through to the base class's own methods.
struct Silent : VELKAudioUnitDelegate {};

// A wrapper around a default output unit (the base class makes no unit).
class OutputWrapper : public VELKAudioUnit {
public:
    using VELKAudioUnit::VELKAudioUnit;
    // The unit is uninitialised before it is disposed of. The pointer is then cleared because the
    // base destructor runs after this body and must not find a dead unit.
    ~OutputWrapper() override {
        if (mAudioUnit) {
            AudioUnitUninitialize(mAudioUnit);
            AudioComponentInstanceDispose(mAudioUnit);
            mAudioUnit = nullptr;
        }
    }
    // The order matters: the unit must exist before properties can be set, the stream format goes
    // in before initialisation, and the base class initialises last, with the listener already in
    // place.
    void audioUnitInitialize() override {
        setAudioUnit(openDefaultComponentType(fourCC("xxxx"), fourCC("yyyy")));
        const auto f = streamDescription()->audioStreamBasicDescription();
        // Input scope, element 0 is the side of an output unit that takes the client's audio, so
        // this is the format the unit will be fed.
        setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f);
        installPropertyListener();
        VELKAudioUnit::audioUnitInitialize();
    }
};
} // namespace

TEST_F(ManualBackendTest, AudioUnitReportsRunningStateToDelegateAndNotifications) {
    auto description = VELKAudioStreamBasicDescription::nativeStreamDescription();
    description->setSampleRate(44100);
    description->setChannelsPerFrame(2);
    description->normalizeBytesForChannels();
    description->setIsInterleaved(false);
    auto unit = std::make_shared<OutputWrapper>(description);
    // Called separately after construction, because the constructor leaves the wrapper without a
    // unit.
    unit->audioUnitInitialize();
    ASSERT_NE(unit->audioUnit(), nullptr);
    auto log = std::make_shared<UnitLog>();
    unit->setDelegate(log);
    std::vector<std::string> notices;
    auto t1 = NotificationCenter::defaultCenter().addObserver(kAudioUnitDidStartNotification, unit,
                                                              [&](const Notification&) { notices.push_back("start"); });
    auto t2 = NotificationCenter::defaultCenter().addObserver(kAudioUnitDidStopNotification, unit,
                                                              [&](const Notification&) { notices.push_back("stop"); });
    unit->start();
    EXPECT_TRUE(unit->isRunning());
    unit->stop();
    // No queue is run before this check: unit notices arrive during start and stop themselves,
    // unlike the hardware and device notices.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(notices, (std::vector<std::string>{"start", "stop"}));

    // A listener call for another unit or property delivers nothing.
    AudioUnit other = VELKAudioUnit::openDefaultComponentType(0, 0);
    // The listener is called directly, first with the right property on the wrong unit, then with
    // the right unit and the wrong property. Each must be filtered out on its own.
    VELKAudioUnit::audioUnitPropertyListener(unit.get(), other, kAudioOutputUnitProperty_IsRunning, 0, 0);
    VELKAudioUnit::audioUnitPropertyListener(unit.get(), unit->audioUnit(), kAudioUnitProperty_StreamFormat, 0, 0);
    AudioComponentInstanceDispose(other);
    EXPECT_EQ(notices.size(), 2u);

    // A delegate without the methods, or one that is gone: notifications only.
    auto silent = std::make_shared<Silent>();
    unit->setDelegate(silent);
    unit->start();
    // The delegate is set again and the test's reference then dropped, so the stop comes when
    // there is no delegate left to tell.
    unit->setDelegate(log);
    log.reset();
    unit->stop();
    // One start under the silent delegate and one stop after the log has gone: notifications do
    // not depend on either.
    EXPECT_EQ(notices, (std::vector<std::string>{"start", "stop", "start", "stop"}));

    // Failing calls raise with the error under "error".
    unit->audioUnitUninitialize();
    EXPECT_THROW(unit->start(), ErrorException);
    EXPECT_THROW(unit->setProperty(9999, 0, 0, nullptr, 0), ErrorException);
}

TEST(VELKAudioGraphTest, AddsNodesReportsErrorsAndTearsDown) {
    auto graph = VELKAudioGraph::init();
    ASSERT_TRUE(graph);
    Error error;
    const AUNode out = graph->addNodeWithType(kAudioUnitType_Output, kAudioUnitSubType_GenericOutput,
                                              kAudioUnitManufacturer_System, &error);
    const AUNode mixer = graph->addNodeWithType(kAudioUnitType_Mixer, kAudioUnitSubType_MatrixMixer,
                                                kAudioUnitManufacturer_System, &error);
    const AUNode limiter = graph->addNodeWithType(kAudioUnitType_Effect, kAudioUnitSubType_PeakLimiter,
                                                  kAudioUnitManufacturer_System, &error);
    // One Error is passed to all three calls and is still empty, so success leaves it untouched.
    EXPECT_TRUE(error.domain.empty());
    EXPECT_NE(out, 0);
    EXPECT_NE(graph->audioUnitForNode(mixer, &error), nullptr);
    EXPECT_NE(graph->audioUnitForNode(limiter, &error), nullptr);
    // Node 0 means failure. The next call repeats it with a null error to show that the pointer
    // may be left out.
    EXPECT_EQ(graph->addNodeWithType(fourCC("zzzz"), fourCC("zzzz"), 0, &error), 0);
    EXPECT_EQ(error.domain, kAudioUnitErrorDomain);
    EXPECT_NE(error.code, 0);
    EXPECT_EQ(graph->addNodeWithType(fourCC("zzzz"), fourCC("zzzz"), 0, nullptr), 0);
    // A fresh object, because the earlier one already holds an error and could make this check
    // pass by itself.
    Error nodeError;
    EXPECT_EQ(graph->audioUnitForNode(12345, &nodeError), nullptr);
    EXPECT_EQ(nodeError.code, kAUGraphErr_NodeNotFound);
    // The chain is built from source to sink, mixer to limiter to output, and all connections are
    // made before the graph is initialised.
    ASSERT_EQ(AUGraphConnectNodeInput(graph->graph(), mixer, 0, limiter, 0), noErr);
    ASSERT_EQ(AUGraphConnectNodeInput(graph->graph(), limiter, 0, out, 0), noErr);
    ASSERT_EQ(AUGraphInitialize(graph->graph()), noErr);
    graph.reset(); // uninitialises, closes and disposes (ASan checks the rest)
}

// --- Input unit and meter -------------------------------------------------------------------

TEST_F(ManualBackendTest, InputUnitDeliversSlicesAndNeverOverrunsItsCaptureBuffer) {
    auto device = VELKAudioDevice::deviceWithUID("interface");
    auto description = device->deviceNativeRecordStreamDescription();
    description->setChannelsPerFrame(2);
    description->normalizeBytesForChannels();
    // The map needs one entry for each channel of the description: one entry against two channels
    // breaks the precondition.
    EXPECT_THROW(VELKInputAudioUnit::initWithStreamDescription(description, device, std::vector<int32_t>{1}),
                 PreconditionFailure);
    // Entry i names the zero-based device channel that feeds client channel i. Client channel 0
    // takes the device's fourth channel and client channel 1 its first.
    auto unit = VELKInputAudioUnit::initWithStreamDescription(description, device, std::vector<int32_t>{3, 0});
    int32_t map[4] = {};
    // The size goes in as the room available, 16 bytes, and comes back as the bytes used: two
    // 4-byte entries make 8.
    uint32_t size = sizeof map;
    ASSERT_EQ(AudioUnitGetProperty(unit->audioUnit(), kAudioOutputUnitProperty_ChannelMap, kAudioUnitScope_Input, 1,
                                   map, &size),
              noErr);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(map[0], 3);
    EXPECT_EQ(map[1], 0);
    // The capacity is the device's buffer size, the 256 frames set in makeDevice.
    EXPECT_EQ(unit->captureCapacity(), 256u);

    std::vector<uint32_t> sliceFrames;
    std::vector<float> first, second;
    // Samples the first frame of one buffer and the last frame of the other, so both ends of a
    // slice are checked. Reading frames - 1 relies on empty slices being held back: with 0 frames
    // it would wrap round.
    unit->setInputProcessingBlock(
        [&](AudioUnitRenderActionFlags*, const AudioTimeStamp&, uint32_t bus, uint32_t frames, AudioBufferList* l) {
            EXPECT_EQ(bus, 1u);
            sliceFrames.push_back(frames);
            first.push_back(static_cast<float*>(l->mBuffers[0].mData)[0]);
            second.push_back(static_cast<float*>(l->mBuffers[1].mData)[frames - 1]);
        });
    unit->start();
    std::vector<std::vector<float>> in(4, std::vector<float>(1024));
    // Each device channel holds a constant, its number counted from 1, so one sample is enough to
    // tell which channel arrived. With the map {3, 0} the buffers must hold 4 and 1.
    for (int c = 0; c < 4; ++c) std::fill(in[c].begin(), in[c].end(), float(c + 1));
    const float* ptrs[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
    ASSERT_TRUE(backend->stepInput(ptrs, 4, 128));
    ASSERT_TRUE(backend->stepInput(ptrs, 4, 0));    // rendered, not passed on
    ASSERT_TRUE(backend->stepInput(ptrs, 4, 1024)); // longer than the capture buffer: cut to it
    ASSERT_TRUE(backend->stepInput(ptrs, 4, 64));   // and the next slice is whole again
    // Four steps give three slices: the empty one is missing and 1,024 has become 256. The 64 at
    // the end shows that the cut did not shrink the buffer for later slices.
    EXPECT_EQ(sliceFrames, (std::vector<uint32_t>{128, 256, 64}));
    EXPECT_EQ(first, (std::vector<float>{4, 4, 4}));
    EXPECT_EQ(second, (std::vector<float>{1, 1, 1}));
    unit->stop();
    EXPECT_FALSE(unit->isRunning());

    // Without channels no map is set.
    auto plain = VELKInputAudioUnit::initWithDevice(device, std::nullopt);
    // The earlier call left 8 here, so the full room has to be given again before the next query.
    size = sizeof map;
    AudioUnitGetProperty(plain->audioUnit(), kAudioOutputUnitProperty_ChannelMap, kAudioUnitScope_Input, 1, map, &size);
    EXPECT_EQ(size, 0u);
}

TEST_F(ManualBackendTest, InputMeterLevels) {
    namespace ts = orvo::test;
    struct Case {
        const char* uid;
        uint64_t history;
    };
    // Replaces the fixture's devices, so that "interface" now has a single stereo input stream.
    backend->setDevices({makeDevice(3, "mic", {1}, {}, 48000), makeDevice(4, "interface", {2}, {}, 44100)});
    for (Case c : {Case{"mic", 6000}, Case{"interface", 5513}}) {
        auto meter = VELKAudioInputMeter::initWithDevice(VELKAudioDevice::deviceWithUID(c.uid), std::nullopt);
        // The history spans an eighth of a second, rounded up from a half: 48,000 / 8 = 6,000, and
        // 44,100 / 8 = 5,512.5 gives 5,513.
        EXPECT_EQ(meter->historyLength(), c.history);
        EXPECT_TRUE(std::isinf(meter->levels()[0])) << "an empty history is silence";
    }
    auto meter = VELKAudioInputMeter::initWithDevice(VELKAudioDevice::deviceWithUID("interface"), std::nullopt);
    meter->start();
    const auto sine = ts::sine(1000, 1.0, 44100, 22050);
    std::vector<float> square(sine.size());
    // A full-scale square wave has an RMS of 1, or 0 dB. The sine it is cut from has 1/√2, or
    // -3.0103 dB, so the two channels have known and different levels.
    for (size_t i = 0; i < sine.size(); ++i) square[i] = sine[i] >= 0 ? 1.f : -1.f;
    // Whole blocks only: 86 * 256 = 22,016 of the 22,050 samples. That is far more than the 5,513
    // frames of history, so the start-up silence has been pushed out.
    for (size_t at = 0; at + 256 <= sine.size(); at += 256) {
        const float* p[2] = {square.data() + at, sine.data() + at};
        backend->stepInput(p, 2, 256, 4);
    }
    const double* levels = meter->levels();
    EXPECT_NEAR(levels[0], 0.0, 1e-4);
    EXPECT_NEAR(levels[1], -3.0103, 0.01);
    std::vector<float> zeros(256, 0.f);
    // 30 * 256 = 7,680 zero frames exceed the history, so no trace of the signal is left and the
    // level falls to minus infinity.
    for (int i = 0; i < 30; ++i) {
        const float* p[2] = {zeros.data(), zeros.data()};
        backend->stepInput(p, 2, 256, 4);
    }
    levels = meter->levels();
    EXPECT_TRUE(std::isinf(levels[0]) && levels[0] < 0);
    meter->stop();

    // A mono device reports one level; the second stays as it was.
    auto mono = VELKAudioInputMeter::initWithDevice(VELKAudioDevice::deviceWithUID("mic"), std::nullopt);
    mono->start();
    const float* p[1] = {square.data()};
    // The last argument picks device 3, the mic. Its history of 6,000 frames is filled by 7,680
    // frames of the square wave's first block, repeated.
    for (int i = 0; i < 30; ++i) backend->stepInput(p, 1, 256, 3);
    EXPECT_NEAR(mono->levels()[0], 0.0, 1e-4);
    EXPECT_EQ(mono->levels()[1], 0.0);
}
