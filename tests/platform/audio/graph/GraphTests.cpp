// The audio-unit graph: offline chains, varispeed, rate conversion, render
// notifies, node swaps, device output and hardware input on the manual
// backend, and the real-time contract of the render path.
#include "platform/audio/graph/AudioUnitInstance.h"

#include "RealtimeCounter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

using namespace orvo;
namespace ts = orvo::test;

namespace {

// Feeds `channels` copies (scaled by 1, 0.5, ...) of one signal, counting frames asked for.
struct Source {
    ts::Samples signal;
    // Moves with demand alone, not with the time stamp, so a frame that a unit pulls and drops is
    // missing from the output.
    size_t position = 0;
    uint64_t framesAsked = 0;
    // A static function because the callback is a plain function pointer; the ref argument carries
    // the Source. Past the end of the signal it delivers zeros and keeps counting, so framesAsked
    // shows the full demand.
    static OSStatus render(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t, uint32_t frames,
                           AudioBufferList* io) {
        auto* self = static_cast<Source*>(ref);
        self->framesAsked += frames;
        for (uint32_t f = 0; f < frames; ++f) {
            const float v = self->position < self->signal.size() ? self->signal[self->position] : 0.f;
            for (uint32_t c = 0; c < io->mNumberBuffers; ++c)
                static_cast<float*>(io->mBuffers[c].mData)[f] = v / float(c + 1);
            ++self->position;
        }
        return noErr;
    }
};

// A buffer list with its own memory: list points into storage, and its buffers point into data. A
// copy would still point at the original's vectors, so pass the object by reference.
struct OwnedList {
    std::vector<std::vector<float>> data;
    std::vector<unsigned char> storage;
    AudioBufferList* list;
    OwnedList(uint32_t channels, uint32_t frames) : data(channels, std::vector<float>(frames)) {
        storage.assign(audioBufferListSize(channels), 0);
        list = reinterpret_cast<AudioBufferList*>(storage.data());
        list->mNumberBuffers = channels;
        reset(frames);
    }
    // A render may change a buffer's byte size or pointer, so callers restore both before each
    // slice. frames must not exceed the count given to the constructor, as the vectors aren't
    // resized here.
    void reset(uint32_t frames) {
        for (uint32_t c = 0; c < data.size(); ++c) list->mBuffers[c] = {1, frames * 4, data[c].data()};
    }
};

AudioComponentDescription desc(uint32_t type, uint32_t sub) {
    return {type, sub, kAudioUnitManufacturer_System, 0, 0};
}

// Builds source -> mixer -> limiter -> generic output; returns the output unit.
struct OfflineChain {
    // The chain hands the address of its source member to the graph and disposes of the graph in
    // its destructor, so it must stay where it was built and not be copied.
    AUGraph graph = nullptr;
    AUNode out = 0, mixer = 0, limiter = 0;
    AudioUnit outUnit = nullptr, mixerUnit = nullptr, limiterUnit = nullptr;
    Source source;
    OfflineChain(uint32_t mixerType, uint32_t channels, double inRate, double outRate) {
        EXPECT_EQ(NewAUGraph(&graph), noErr);
        auto o = desc(kAudioUnitType_Output, kAudioUnitSubType_GenericOutput);
        auto m = desc(kAudioUnitType_Mixer, mixerType);
        auto l = desc(kAudioUnitType_Effect, kAudioUnitSubType_PeakLimiter);
        EXPECT_EQ(AUGraphAddNode(graph, &o, &out), noErr);
        EXPECT_EQ(AUGraphAddNode(graph, &m, &mixer), noErr);
        EXPECT_EQ(AUGraphAddNode(graph, &l, &limiter), noErr);
        // Opening the graph creates the units, so the unit pointers can be fetched only after
        // this, and formats can be set only after that.
        EXPECT_EQ(AUGraphOpen(graph), noErr);
        AUGraphNodeInfo(graph, out, nullptr, &outUnit);
        AUGraphNodeInfo(graph, mixer, nullptr, &mixerUnit);
        AUGraphNodeInfo(graph, limiter, nullptr, &limiterUnit);
        // Both sides of the mixer run at inRate. Only the output unit's output side gets outRate,
        // which places any rate conversion in that last unit.
        auto in = canonicalAudioFormat(inRate, channels);
        EXPECT_EQ(AudioUnitSetProperty(mixerUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &in,
                                       sizeof in),
                  noErr);
        EXPECT_EQ(AudioUnitSetProperty(mixerUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &in,
                                       sizeof in),
                  noErr);
        EXPECT_EQ(AUGraphConnectNodeInput(graph, mixer, 0, limiter, 0), noErr);
        EXPECT_EQ(AUGraphConnectNodeInput(graph, limiter, 0, out, 0), noErr);
        auto outFormat = canonicalAudioFormat(outRate, channels);
        EXPECT_EQ(AudioUnitSetProperty(outUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &outFormat,
                                       sizeof outFormat),
                  noErr);
        AURenderCallbackStruct cb{&Source::render, &source};
        EXPECT_EQ(AUGraphSetNodeInputCallback(graph, mixer, 0, &cb), noErr);
        EXPECT_EQ(AUGraphInitialize(graph), noErr);
        // Opens the diagonal, input c to output c at gain 1, so the matrix mixer passes channels
        // straight through like the multichannel mixer. The other crosspoints are left alone.
        if (mixerType == kAudioUnitSubType_MatrixMixer)
            for (uint32_t c = 0; c < channels; ++c)
                AudioUnitSetParameter(mixerUnit, kMatrixMixerParam_Volume, kAudioUnitScope_Global,
                                      matrixCrosspoint(c, c), 1.f, 0);
    }
    // The units belong to the graph's nodes, so disposing of the graph is enough.
    ~OfflineChain() { DisposeAUGraph(graph); }
    // Pulls `total` frames in slices of `slice`; returns channel 0.
    std::vector<float> pull(size_t total, uint32_t slice, uint32_t channels = 2) {
        // Renders whole slices and trims the surplus: 22050 frames in slices of 512 take 44
        // slices, or 22528 frames from the output unit. The source keeps its position between
        // calls, so the next pull carries on after the surplus, while the time stamp starts again.
        std::vector<float> result;
        OwnedList buffer(channels, slice);
        AudioTimeStamp t;
        t.mFlags = kAudioTimeStampSampleTimeValid;
        while (result.size() < total) {
            buffer.reset(slice);
            AudioUnitRenderActionFlags flags = 0;
            EXPECT_EQ(AudioUnitRender(outUnit, &flags, &t, 0, slice, buffer.list), noErr);
            result.insert(result.end(), buffer.data[0].begin(), buffer.data[0].end());
            t.mSampleTime += slice;
        }
        result.resize(total);
        return result;
    }
};

} // namespace

// The parameter is the mixer's subtype; the rest of the chain is the same for both.
class OfflineChainAtUnity : public ::testing::TestWithParam<uint32_t> {};

// At equal rates and below full scale the chain must be transparent to the bit: mixer gain 1, no
// limiting at a peak of 0.8, and no added delay. The 40 slices use 20480 of the 22050 source
// frames, so the signal doesn't run out.
TEST_P(OfflineChainAtUnity, MixerLimiterGenericOutputGivesBackTheInput) {
    OfflineChain chain(GetParam(), 2, 44100, 44100);
    chain.source.signal = ts::sine(440, 0.8, 44100, 22050);
    OwnedList buffer(2, 512);
    AudioTimeStamp t;
    t.mFlags = kAudioTimeStampSampleTimeValid;
    size_t checked = 0;
    for (int slice = 0; slice < 40; ++slice) {
        buffer.reset(512);
        AudioUnitRenderActionFlags flags = 0;
        ASSERT_EQ(AudioUnitRender(chain.outUnit, &flags, &t, 0, 512, buffer.list), noErr);
        for (uint32_t f = 0; f < 512; ++f, ++checked) {
            ASSERT_EQ(buffer.data[0][f], chain.source.signal[checked]) << "frame " << checked;
            ASSERT_EQ(buffer.data[1][f], chain.source.signal[checked] / 2) << "frame " << checked;
        }
        t.mSampleTime += 512;
    }
    // With no rate change, one frame is pulled for each frame delivered; a unit that read ahead
    // would raise this count.
    EXPECT_EQ(chain.source.framesAsked, checked);
}

INSTANTIATE_TEST_SUITE_P(Mixers, OfflineChainAtUnity,
                         ::testing::Values(kAudioUnitSubType_MultiChannelMixer, kAudioUnitSubType_MatrixMixer));

TEST(PeakLimiter, KeepsPeaksAtFullScaleAndAppliesPreGain) {
    OfflineChain loud(kAudioUnitSubType_MultiChannelMixer, 1, 44100, 44100);
    // A peak of 3 has to be held to full scale. The lower bound of 0.9 rules out a limiter that
    // passes by turning the signal down too far.
    loud.source.signal = ts::sine(440, 3.0, 44100, 22050);
    auto out = loud.pull(22050, 512, 1);
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::abs(v));
    EXPECT_LE(peak, 1.0f + 1e-6f);
    EXPECT_GT(peak, 0.9f);

    OfflineChain quiet(kAudioUnitSubType_MultiChannelMixer, 1, 44100, 44100);
    // 6 dB is a factor of about 1.995, which takes the peak from 0.25 to about 0.5. That stays
    // below full scale, so the measured ratio is the pre-gain alone, with no limiting in it.
    quiet.source.signal = ts::sine(440, 0.25, 44100, 22050);
    AudioUnitSetParameter(quiet.limiterUnit, kLimiterParam_PreGain, kAudioUnitScope_Global, 0, 6.0f, 0);
    auto boosted = quiet.pull(22050, 512, 1);
    EXPECT_NEAR(ts::rms(boosted) / ts::rms(quiet.source.signal, 0, 22050), std::pow(10.0, 6.0 / 20.0), 1e-3);
}

TEST(MatrixMixer, SumsChannelsThroughCrosspoints) {
    // Stereo in, mono out: both channels reach output 0 (the analysis read).
    AudioUnit m = makeAudioUnit(desc(kAudioUnitType_Mixer, kAudioUnitSubType_MatrixMixer));
    auto in = canonicalAudioFormat(44100, 2), out = canonicalAudioFormat(44100, 1);
    AudioUnitSetProperty(m, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &in, sizeof in);
    AudioUnitSetProperty(m, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &out, sizeof out);
    Source source;
    source.signal.assign(64, 0.25f);
    AURenderCallbackStruct cb{&Source::render, &source};
    AudioUnitSetProperty(m, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb);
    ASSERT_EQ(AudioUnitInitialize(m), noErr);
    AudioUnitSetParameter(m, kMatrixMixerParam_Volume, kAudioUnitScope_Global, matrixCrosspoint(0, 0), 1.f, 0);
    // The first index is the input channel and the second the output channel, so this adds the
    // right input to output 0.
    AudioUnitSetParameter(m, kMatrixMixerParam_Volume, kAudioUnitScope_Global, matrixCrosspoint(1, 0), 1.f, 0);
    // The master volume multiplies the finished sum. Source delivers 0.25 and 0.125, so the result
    // is 2 * 0.375 = 0.75.
    AudioUnitSetParameter(m, kMatrixMixerParam_Volume, kAudioUnitScope_Global, kMatrixMixerMasterElement, 2.f, 0);
    OwnedList buffer(1, 64);
    AudioTimeStamp t;
    ASSERT_EQ(AudioUnitRender(m, nullptr, &t, 0, 64, buffer.list), noErr);
    EXPECT_FLOAT_EQ(buffer.data[0][10], 2.f * (0.25f + 0.125f));
    AudioComponentInstanceDispose(m);
}

TEST(GenericOutput, ConvertsToItsOutputRate) {
    OfflineChain chain(kAudioUnitSubType_MultiChannelMixer, 1, 44100, 11025);
    chain.source.signal = ts::sine(1000, 0.5, 44100, 88200);
    auto out = chain.pull(11025, 512, 1);
    // The first 1024 output frames are left out while the rate converter fills. The 1000 Hz tone
    // is well below half the new rate, 5512.5 Hz, so the conversion must keep it.
    EXPECT_NEAR(ts::zeroCrossingFrequency(std::vector<float>(out.begin() + 1024, out.end()), 11025), 1000.0, 5.0);
    // pull rounds 11025 up to 22 slices of 512, which is where 11264 comes from. Four source
    // frames are due for each, and the tolerance of 0.05 allows about 563 extra frames for the
    // converter to read ahead.
    EXPECT_NEAR(double(chain.source.framesAsked) / 11264.0, 4.0, 0.05);
}

TEST(Varispeed, RateTwoConsumesTwiceTheFramesAndDoublesThePitch) {
    // 150 cycles give 76800 output frames. Rate 2 needs about 153600 source frames and rate 0.5
    // about 38400, both well within the signal, and the 441 Hz tone should come out at 882 and
    // 220.5 Hz.
    for (float rate : {2.0f, 0.5f}) {
        AUGraph g;
        NewAUGraph(&g);
        AUNode v, o;
        auto vd = desc(kAudioUnitType_FormatConverter, kAudioUnitSubType_Varispeed);
        auto od = desc(kAudioUnitType_Output, kAudioUnitSubType_GenericOutput);
        AUGraphAddNode(g, &vd, &v);
        AUGraphAddNode(g, &od, &o);
        AUGraphOpen(g);
        AudioUnit vu;
        AUGraphNodeInfo(g, v, nullptr, &vu);
        auto f = canonicalAudioFormat(44100, 2);
        // Equal formats on both sides leave the playback rate as the only cause of a change in
        // speed or pitch.
        AudioUnitSetProperty(vu, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f);
        AudioUnitSetProperty(vu, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f);
        Source source;
        source.signal = ts::sine(441, 0.5, 44100, 441000);
        AURenderCallbackStruct cb{&Source::render, &source};
        AUGraphSetNodeInputCallback(g, v, 0, &cb);
        AUGraphConnectNodeInput(g, v, 0, o, 0);
        ASSERT_EQ(AUGraphInitialize(g), noErr);
        ASSERT_EQ(AudioUnitSetParameter(vu, kVarispeedParam_PlaybackRate, kAudioUnitScope_Global, 0, rate, 0), noErr);
        // Both rates are exact in binary, so the value read back can be compared without a
        // tolerance.
        float back = 0;
        AudioUnitGetParameter(vu, kVarispeedParam_PlaybackRate, kAudioUnitScope_Global, 0, &back);
        EXPECT_EQ(back, rate);
        AudioUnit ou;
        AUGraphNodeInfo(g, o, nullptr, &ou);
        OwnedList buffer(2, 512);
        std::vector<float> out;
        AudioTimeStamp t;
        const int cycles = 150;
        for (int i = 0; i < cycles; ++i) {
            buffer.reset(512);
            ASSERT_EQ(AudioUnitRender(ou, nullptr, &t, 0, 512, buffer.list), noErr);
            out.insert(out.end(), buffer.data[0].begin(), buffer.data[0].end());
        }
        const double produced = cycles * 512.0;
        // The margin is relative to the rate. At rate 2 it comes to 1536 of 153600 source frames,
        // enough for what the converter holds in advance.
        EXPECT_NEAR(source.framesAsked / produced, rate, 0.01 * rate) << "rate " << rate;
        EXPECT_NEAR(ts::zeroCrossingFrequency(std::vector<float>(out.begin() + 4096, out.end()), 44100), 441.0 * rate,
                    0.01 * 441 * rate);
        DisposeAUGraph(g);
    }
}

namespace {
// Stores the flags of each notify call by value and in order, so the test can check both how often
// it fires and which phase comes first.
struct NotifyLog {
    std::vector<AudioUnitRenderActionFlags> flags;
    static OSStatus record(void* ref, AudioUnitRenderActionFlags* f, const AudioTimeStamp*, uint32_t, uint32_t,
                           AudioBufferList*) {
        static_cast<NotifyLog*>(ref)->flags.push_back(*f);
        return noErr;
    }
};
} // namespace

TEST(Graph, NodesErrorsNotifiesAndOutputSwap) {
    AUGraph g;
    ASSERT_EQ(NewAUGraph(&g), noErr);
    AudioComponentDescription unknown{fourCC("auou"), fourCC("none"), kAudioUnitManufacturer_System, 0, 0};
    AUNode bad = 0;
    EXPECT_NE(AUGraphAddNode(g, &unknown, &bad), noErr);
    // A failed add leaves the caller's node at 0.
    EXPECT_EQ(bad, 0);
    AudioUnit none = nullptr;
    EXPECT_EQ(AUGraphNodeInfo(g, 99, nullptr, &none), kAUGraphErr_NodeNotFound);

    OfflineChain chain(kAudioUnitSubType_MultiChannelMixer, 2, 44100, 44100);
    chain.source.signal = ts::sine(440, 0.5, 44100, 8820);
    NotifyLog log;
    ASSERT_EQ(AUGraphAddRenderNotify(chain.graph, &NotifyLog::record, &log), noErr);
    // One slice, so one call before the render and one after it.
    chain.pull(512, 512);
    ASSERT_EQ(log.flags.size(), 2u);
    EXPECT_TRUE(log.flags[0] & kAudioUnitRenderAction_PreRender);
    EXPECT_TRUE(log.flags[1] & kAudioUnitRenderAction_PostRender);

    // Replace the output node (what an export does) and the notify follows.
    ASSERT_EQ(AUGraphUninitialize(chain.graph), noErr);
    // Removing the node takes its connection along, so the limiter has to be connected again to
    // the new output node below.
    ASSERT_EQ(AUGraphRemoveNode(chain.graph, chain.out), noErr);
    auto od = desc(kAudioUnitType_Output, kAudioUnitSubType_GenericOutput);
    AUNode fresh;
    ASSERT_EQ(AUGraphAddNode(chain.graph, &od, &fresh), noErr);
    ASSERT_EQ(AUGraphConnectNodeInput(chain.graph, chain.limiter, 0, fresh, 0), noErr);
    // The old outUnit belonged to the removed node, and pull renders through this pointer, so it
    // must be replaced before the next pull. The graph is still open, so the new node has a unit
    // at once.
    ASSERT_EQ(AUGraphNodeInfo(chain.graph, fresh, nullptr, &chain.outUnit), noErr);
    ASSERT_EQ(AUGraphInitialize(chain.graph), noErr);
    auto out = chain.pull(512, 512);
    EXPECT_EQ(log.flags.size(), 4u);
    // The first pull used source frames 0 to 511, so frame 100 of this one is 512 + 100 = 612.
    // Swapping the output and initialising again must neither consume nor repeat input.
    EXPECT_EQ(out[100], chain.source.signal[612]);

    // Too many frames for a slice is refused, not overrun.
    OwnedList big(2, 8192);
    AudioTimeStamp t;
    EXPECT_EQ(AudioUnitRender(chain.outUnit, nullptr, &t, 0, 8192, big.list), kAudioUnitErr_TooManyFramesToProcess);
    DisposeAUGraph(g);
}

TEST(Graph, ReleasingAGraphThatWasNeverInitialisedIsSafe) {
    AUGraph g;
    NewAUGraph(&g);
    auto m = desc(kAudioUnitType_Mixer, kAudioUnitSubType_MultiChannelMixer);
    AUNode n;
    AUGraphAddNode(g, &m, &n);
    // Opening has already created the mixer unit, so disposal has something to release although
    // AUGraphInitialize never ran.
    AUGraphOpen(g);
    EXPECT_EQ(DisposeAUGraph(g), noErr);
}

// --- Device output and input on the manual backend ----------------------------

namespace {
struct RunningLog {
    std::vector<uint32_t> states;
    // The notification says which property changed but not its value, so the listener reads the
    // property back from the unit.
    static void listener(void* ref, AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement e) {
        uint32_t running = 0, size = 4;
        AudioUnitGetProperty(unit, id, scope, e, &running, &size);
        static_cast<RunningLog*>(ref)->states.push_back(running);
    }
};

// Installs a backend whose cycles run when a test calls stepOutput or stepInput, so no sound
// hardware or timing is involved. The shared backend is set before a test makes its units and
// cleared afterwards.
class ManualDevice : public ::testing::Test {
protected:
    void SetUp() override {
        backend = std::make_shared<ManualAudioBackend>();
        setSharedAudioBackend(backend);
    }
    void TearDown() override { setSharedAudioBackend(nullptr); }
    std::shared_ptr<ManualAudioBackend> backend;
};
} // namespace

TEST_F(ManualDevice, DefaultOutputPlaysTheChainOneCycleAtATime) {
    AUGraph g;
    NewAUGraph(&g);
    AUNode mixer, varispeed, out;
    auto md = desc(kAudioUnitType_Mixer, kAudioUnitSubType_MultiChannelMixer);
    auto vd = desc(kAudioUnitType_FormatConverter, kAudioUnitSubType_Varispeed);
    auto od = desc(kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput);
    AUGraphAddNode(g, &md, &mixer);
    AUGraphAddNode(g, &vd, &varispeed);
    AUGraphAddNode(g, &od, &out);
    AUGraphOpen(g);
    Source source;
    // The silence checks below mean something only while the source still has signal. The 245
    // cycles stepped in this test need about 125440 frames at normal speed, well under 220500.
    source.signal = ts::sine(441, 0.5, 44100, 220500);
    AURenderCallbackStruct cb{&Source::render, &source};
    AUGraphSetNodeInputCallback(g, mixer, 0, &cb);
    AUGraphConnectNodeInput(g, mixer, 0, varispeed, 0);
    AUGraphConnectNodeInput(g, varispeed, 0, out, 0);
    ASSERT_EQ(AUGraphInitialize(g), noErr);
    AudioUnit outUnit, mixerUnit;
    AUGraphNodeInfo(g, out, nullptr, &outUnit);
    AUGraphNodeInfo(g, mixer, nullptr, &mixerUnit);
    RunningLog running;
    // Added before the start, so that the change to running is recorded as well as the change
    // back.
    AudioUnitAddPropertyListener(outUnit, kAudioOutputUnitProperty_IsRunning, &RunningLog::listener, &running);
    double outRate = 0;
    uint32_t size = sizeof outRate;
    AudioUnitGetProperty(outUnit, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, &outRate, &size);
    EXPECT_EQ(outRate, 44100.0);

    // A null pointer means that no cycle ran; it is different from a cycle of silence.
    EXPECT_EQ(backend->stepOutput(512), nullptr) << "nothing runs before start";
    ASSERT_EQ(AUGraphStart(g), noErr);
    bool isRunning = false;
    AUGraphIsRunning(g, &isRunning);
    EXPECT_TRUE(isRunning);
    std::vector<float> heard;
    for (int i = 0; i < 40; ++i) {
        float* const* ch = backend->stepOutput(512);
        ASSERT_NE(ch, nullptr);
        // The samples are copied at once, before the next step can write new ones.
        heard.insert(heard.end(), ch[0], ch[0] + 512);
    }
    EXPECT_NEAR(ts::zeroCrossingFrequency(std::vector<float>(heard.begin() + 2048, heard.end()), 44100), 441.0, 5.0);

    // Real time: after the warm-up above, a cycle allocates nothing and
    // takes no lock.
    {
        // Counting lasts as long as this object, so the block holds nothing but the steps.
        // Collecting samples in a vector here would count as allocations of the render path.
        orvo::test::RealtimeScope scope;
        for (int i = 0; i < 200; ++i) backend->stepOutput(512);
        EXPECT_EQ(scope.allocations(), 0);
        EXPECT_EQ(scope.locks(), 0);
    }
    // Volumes: output level 0 and mixer input 0 silence the device.
    AudioUnitSetParameter(outUnit, kHALOutputParam_Volume, kAudioUnitScope_Global, 0, 0.f, 0);
    // The output level is applied at the end of the chain, so the very next cycle is silent and
    // needs no flushing.
    float* const* ch = backend->stepOutput(512);
    // A maximum of 0 is enough to show silence: one period of 441 Hz is 100 frames, so 512 frames
    // of the tone would contain positive samples.
    EXPECT_EQ(*std::max_element(ch[0], ch[0] + 512), 0.f);
    // Back to full level, so the second silence can come only from the mixer input.
    AudioUnitSetParameter(outUnit, kHALOutputParam_Volume, kAudioUnitScope_Global, 0, 1.f, 0);
    AudioUnitSetParameter(mixerUnit, kMultiChannelMixerParam_Volume, kAudioUnitScope_Input, 0, 0.f, 0);
    for (int i = 0; i < 3; ++i) backend->stepOutput(512); // the varispeed's converter holds a few frames
    ch = backend->stepOutput(512);
    EXPECT_EQ(*std::max_element(ch[0], ch[0] + 512), 0.f);

    ASSERT_EQ(AUGraphStop(g), noErr);
    EXPECT_EQ(backend->stepOutput(512), nullptr);
    // One entry for the start and one for the stop, in that order; a repeated notification would
    // fail here.
    EXPECT_EQ(running.states, (std::vector<uint32_t>{1, 0}));
    DisposeAUGraph(g);
}

// A cycle whose graph fails plays silence on the device and raises the output
// unit's render fault; the next good cycle plays again.
TEST_F(ManualDevice, AFailedCycleIsSilenceAndARenderFault) {
    // The callback writes 0.5 even when it reports failure. Silence in that cycle therefore proves
    // that the output unit discards the data of a failed render, not just that nothing was
    // written.
    struct Failing {
        bool fail = false;
        static OSStatus render(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t,
                               uint32_t frames, AudioBufferList* io) {
            for (uint32_t c = 0; c < io->mNumberBuffers; ++c)
                std::fill_n(static_cast<float*>(io->mBuffers[c].mData), frames, 0.5f);
            return static_cast<Failing*>(ref)->fail ? kAudioUnitErr_CannotDoInCurrentContext : noErr;
        }
    } source;
    auto od = desc(kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput);
    AudioUnit out = makeAudioUnit(od);
    ASSERT_TRUE(out);
    AURenderCallbackStruct cb{&Failing::render, &source};
    ASSERT_EQ(AudioUnitSetProperty(out, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb),
              noErr);
    ASSERT_EQ(AudioUnitInitialize(out), noErr);
    ASSERT_EQ(AudioOutputUnitStart(out), noErr);
    // Fetched once and read after each cycle, so the later checks see the same counter change.
    RenderFault* fault = AudioOutputUnitRenderFault(out);
    ASSERT_TRUE(fault);
    float* const* ch = backend->stepOutput(256);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch[0][100], 0.5f);
    EXPECT_EQ(fault->count(), 0u);
    source.fail = true;
    ch = backend->stepOutput(256);
    EXPECT_EQ(*std::max_element(ch[0], ch[0] + 256), 0.f);
    EXPECT_EQ(fault->count(), 1u);
    // The reason contains the text of the failed check, so rewording that condition in the output
    // unit's code breaks this line.
    EXPECT_NE(std::string(fault->lastReason()).find("status == noErr"), std::string::npos);
    source.fail = false;
    ch = backend->stepOutput(256);
    EXPECT_EQ(ch[0][100], 0.5f);
    // A good cycle brings the sound back but doesn't clear the count, which runs on as a total.
    EXPECT_EQ(fault->count(), 1u);
    AudioOutputUnitStop(out);
    AudioUnitUninitialize(out);
    auto md = desc(kAudioUnitType_Mixer, kAudioUnitSubType_MultiChannelMixer);
    AudioUnit mixer = makeAudioUnit(md);
    // A unit that isn't an output unit has no render fault to hand out, and callers get null.
    EXPECT_EQ(AudioOutputUnitRenderFault(mixer), nullptr);
    AudioComponentInstanceDispose(mixer);
    AudioComponentInstanceDispose(out);
}

TEST_F(ManualDevice, HardwareInputDeliversMappedChannelsToTheInputCallback) {
    AudioDeviceDescription mic;
    mic.deviceID = 7;
    mic.uid = "test.mic";
    mic.name = "Test Mic";
    mic.inputStreams = {AudioStreamInfo{70, 1, 4, true, 0}};
    backend->setDevices({mic});
    // The ID must be that of the device registered just above, since the input unit finds its
    // microphone through this default.
    backend->setDefaultDevice(kAudioHardwarePropertyDefaultInputDevice, 7);

    // Zero for the manufacturer acts as a wildcard in the component search.
    AudioComponentDescription hal{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, 0, 0, 0};
    AudioUnit unit = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &hal), &unit), noErr);
    uint32_t one = 1, zero = 0;
    // On a HAL unit element 1 is the input side and element 0 the output side. Input is off by
    // default and output on, so both are switched, and this has to happen before the unit is
    // initialised.
    AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &one, 4);
    AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &zero, 4);
    auto client = canonicalAudioFormat(44100, 2);
    // The client format for recording goes on the output scope of element 1, the side from which
    // the application takes the captured audio.
    AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &client, sizeof client);
    // Index is the client channel, value the device channel counted from 0. Device channel c is
    // filled with c + 1 below, so the left side must read 4 and the right side 2.
    int32_t map[2] = {3, 1};
    AudioUnitSetProperty(unit, kAudioOutputUnitProperty_ChannelMap, kAudioUnitScope_Input, 1, map, sizeof map);
    // An input callback receives no samples, only notice that some are ready. It has to pull them
    // by calling AudioUnitRender on the same unit with the flags, time stamp and bus it was given.
    struct Capture {
        AudioUnit unit;
        OwnedList buffer{2, 256};
        std::vector<float> left, right;
        static OSStatus proc(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, uint32_t bus,
                             uint32_t frames, AudioBufferList*) {
            auto* self = static_cast<Capture*>(ref);
            // The buffer was built for 256 frames, which is also the size of the cycle stepped
            // below; a longer cycle needs a larger buffer.
            self->buffer.reset(frames);
            OSStatus s = AudioUnitRender(self->unit, flags, ts, bus, frames, self->buffer.list);
            if (s == noErr) {
                self->left.insert(self->left.end(), self->buffer.data[0].begin(), self->buffer.data[0].begin() + frames);
                self->right.insert(self->right.end(), self->buffer.data[1].begin(), self->buffer.data[1].begin() + frames);
            }
            return s;
        }
    } capture{unit, {2, 256}, {}, {}};
    AURenderCallbackStruct cb{&Capture::proc, &capture};
    AudioUnitSetProperty(unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 0, &cb, sizeof cb);
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    ASSERT_EQ(AudioOutputUnitStart(unit), noErr);
    std::vector<std::vector<float>> device(4, std::vector<float>(256));
    for (int c = 0; c < 4; ++c) std::fill(device[c].begin(), device[c].end(), float(c + 1));
    const float* ptrs[4] = {device[0].data(), device[1].data(), device[2].data(), device[3].data()};
    ASSERT_TRUE(backend->stepInput(ptrs, 4, 256));
    // Exactly one cycle's worth: the callback ran once for the single step, and its render
    // succeeded.
    ASSERT_EQ(capture.left.size(), 256u);
    EXPECT_EQ(capture.left[0], 4.f);
    EXPECT_EQ(capture.right[0], 2.f);
    AudioOutputUnitStop(unit);
    AudioComponentInstanceDispose(unit);
}

TEST_F(ManualDevice, SamplerUnitPlaysANoteAtItsPitch) {
    AudioUnit sampler = makeAudioUnit(desc(kAudioUnitType_MusicDevice, kAudioUnitSubType_Sampler));
    auto f = canonicalAudioFormat(44100, 2);
    AudioUnitSetProperty(sampler, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f);
    // The sampler can't initialise without a SoundFont on the machine. The unit is disposed of
    // first because GTEST_SKIP returns from the test.
    if (AudioUnitInitialize(sampler) != noErr) {
        AudioComponentInstanceDispose(sampler);
        GTEST_SKIP() << "no General MIDI SoundFont installed";
    }
    NoteInstanceID id = 0;
    MusicDeviceNoteParams params;
    params.mPitch = 69; // A4
    params.mVelocity = 110;
    ASSERT_EQ(MusicDeviceStartNote(sampler, kMusicNoteEvent_UseGroupInstrument, 0, &id, 0, &params), noErr);
    EXPECT_NE(id, 0u);
    OwnedList buffer(2, 512);
    std::vector<float> out;
    AudioTimeStamp t;
    // 40 slices make 20480 frames, about 0.46 seconds, which gives the frequency estimate many
    // periods of the note.
    for (int i = 0; i < 40; ++i) {
        buffer.reset(512);
        ASSERT_EQ(AudioUnitRender(sampler, nullptr, &t, 0, 512, buffer.list), noErr);
        out.insert(out.end(), buffer.data[0].begin(), buffer.data[0].end());
        t.mSampleTime += 512;
    }
    // Checked first because a peak frequency says nothing about a silent buffer.
    EXPECT_GT(ts::rms(out), 1e-3);
    // 3% is 13.2 Hz, while the neighbouring semitones lie about 25 Hz away at 415.3 and 466.2 Hz,
    // so a note that is one key off fails.
    EXPECT_NEAR(ts::peakFrequency(out, 44100), 440.0, 440.0 * 0.03);
    // A list with fewer buffers than the stereo node writes is refused, not overrun.
    OwnedList mono(1, 512);
    EXPECT_EQ(AudioUnitRender(sampler, nullptr, &t, 0, 512, mono.list), kAudioUnitErr_FormatNotSupported);
    AudioComponentInstanceDispose(sampler);
}
