// Render cost of the audio-unit graph per 512-frame stereo slice at 44.1 kHz:
// the offline chain mixer -> peak limiter -> generic output (the analysis
// read and the export pull this shape), the same with the output converting
// to 11,025 Hz, and a varispeed at rate 1.5. A slice lasts 11.6 ms of audio;
// the figures say how much of that a render takes.
#include "platform/audio/graph/AudioUnitGraph.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace orvo;

namespace {

// Builds an audio graph that pulls a synthetic sine through a mixer and one interchangeable middle
// unit into a generic output, then times single 512-frame renders of it. Chain wires the graph in
// its constructor and owns the buffers the render writes to. run() drives it with a sample time
// that moves on by 512 per pull. The callback computes its samples from the time stamp alone,
// about 100 frames per period, so it keeps no state between calls.
OSStatus sine(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, uint32_t, uint32_t frames,
              AudioBufferList* io) {
    for (uint32_t c = 0; c < io->mNumberBuffers; ++c) {
        auto* d = static_cast<float*>(io->mBuffers[c].mData);
        for (uint32_t f = 0; f < frames; ++f) d[f] = 0.5f * std::sin(0.0628f * float(ts->mSampleTime + f));
    }
    return noErr;
}

struct Chain {
    AUGraph g = nullptr;
    AudioUnit out = nullptr;
    std::vector<std::vector<float>> data{2, std::vector<float>(512)};
    // Raw bytes, because an AudioBufferList has a variable length: audioBufferListSize(2) leaves
    // room for the second buffer entry behind the header.
    std::vector<unsigned char> storage = std::vector<unsigned char>(audioBufferListSize(2));
    Chain(uint32_t middleType, uint32_t middleSub, double outRate, float rate) {
        NewAUGraph(&g);
        AudioComponentDescription o{kAudioUnitType_Output, kAudioUnitSubType_GenericOutput, 0, 0, 0};
        AudioComponentDescription m{kAudioUnitType_Mixer, kAudioUnitSubType_MultiChannelMixer, 0, 0, 0};
        AudioComponentDescription x{middleType, middleSub, 0, 0, 0};
        AUNode on, mn, xn;
        AUGraphAddNode(g, &o, &on);
        AUGraphAddNode(g, &m, &mn);
        AUGraphAddNode(g, &x, &xn);
        AUGraphOpen(g);
        AudioUnit mu, xu;
        // Units are fetched only once AUGraphOpen has run, since opening the graph is what
        // instantiates them. The pointers come from the graph and are not disposed of on their
        // own.
        AUGraphNodeInfo(g, on, nullptr, &out);
        AUGraphNodeInfo(g, mn, nullptr, &mu);
        AUGraphNodeInfo(g, xn, nullptr, &xu);
        auto f = canonicalAudioFormat(44100, 2);
        AudioUnitSetProperty(mu, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f);
        AudioUnitSetProperty(mu, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f);
        AudioUnitSetProperty(xu, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f);
        // Only the output's client side takes outRate. At 11,025 Hz a 512-frame pull needs about
        // 2,048 frames from the 44.1 kHz side, while at 44,100 Hz the two rates match.
        auto of = canonicalAudioFormat(outRate, 2);
        AudioUnitSetProperty(out, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &of, sizeof of);
        AURenderCallbackStruct cb{&sine, nullptr};
        AUGraphSetNodeInputCallback(g, mn, 0, &cb);
        AUGraphConnectNodeInput(g, mn, 0, xn, 0);
        AUGraphConnectNodeInput(g, xn, 0, on, 0);
        AUGraphInitialize(g);
        // The rate argument matters only for a varispeed; the limiter chains pass 1 and it is
        // ignored. At 1.5 a 512-frame pull consumes about 768 source frames.
        if (middleSub == kAudioUnitSubType_Varispeed)
            AudioUnitSetParameter(xu, kVarispeedParam_PlaybackRate, kAudioUnitScope_Global, 0, rate, 0);
    }
    ~Chain() { DisposeAUGraph(g); }
    void render(double t) {
        auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
        list->mNumberBuffers = 2;
        // Filled in again before each pull, so nothing a render left in the list carries over.
        // Each buffer is one planar channel of 512 floats, 2,048 bytes, which is exactly what data
        // holds; a larger frame count in the render call would need larger vectors.
        for (int c = 0; c < 2; ++c) list->mBuffers[c] = {1, 512 * 4, data[c].data()};
        AudioTimeStamp ts;
        ts.mSampleTime = t;
        AudioUnitRender(out, nullptr, &ts, 0, 512, list);
    }
};

void run(benchmark::State& state, Chain& chain) {
    double t = 0;
    for (auto _ : state) {
        chain.render(t);
        t += 512;
        benchmark::DoNotOptimize(chain.data[0][0]);
    }
    // Counts output frames, so the varispeed and 11,025 Hz figures do not reflect the larger
    // number of source frames they pull.
    state.SetItemsProcessed(state.iterations() * 512);
}

void BM_MixerLimiterGenericOutput(benchmark::State& state) {
    Chain chain(kAudioUnitType_Effect, kAudioUnitSubType_PeakLimiter, 44100, 1);
    run(state, chain);
}
void BM_MixerLimiterGenericOutputTo11025(benchmark::State& state) {
    Chain chain(kAudioUnitType_Effect, kAudioUnitSubType_PeakLimiter, 11025, 1);
    run(state, chain);
}
void BM_MixerVarispeed1_5(benchmark::State& state) {
    Chain chain(kAudioUnitType_FormatConverter, kAudioUnitSubType_Varispeed, 44100, 1.5f);
    run(state, chain);
}

BENCHMARK(BM_MixerLimiterGenericOutput);
BENCHMARK(BM_MixerLimiterGenericOutputTo11025);
BENCHMARK(BM_MixerVarispeed1_5);

} // namespace

BENCHMARK_MAIN();
