// The built-in units and the component registry.
#include "platform/audio/graph/AudioUnitInstance.h"

#include "platform/audio/sampler/SamplerNode.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvo {

namespace {

// Buffers are non-interleaved, one channel in each. The index is not checked, so callers keep c
// below mNumberBuffers.
float* channelData(AudioBufferList* list, uint32_t c) { return static_cast<float*>(list->mBuffers[c].mData); }

// On entry mDataByteSize is the room the caller offers, at 4 bytes per float: 512 frames need 2048
// bytes in each buffer. The process() methods call this before they write anything, so a list that
// is too small is refused untouched.
bool outputFits(AudioBufferList* io, uint32_t frames) {
    for (uint32_t c = 0; c < io->mNumberBuffers; ++c)
        if (!io->mBuffers[c].mData || io->mBuffers[c].mDataByteSize < frames * 4) return false;
    return true;
}

// On return mDataByteSize is the amount written, so 256 frames leave 1024 there. A caller that
// reuses the list for a longer slice has to restore the sizes first, or outputFits() refuses it.
void setByteSizes(AudioBufferList* io, uint32_t frames) {
    for (uint32_t c = 0; c < io->mNumberBuffers; ++c) io->mBuffers[c].mDataByteSize = frames * 4;
}

// --- Multichannel mixer ------------------------------------------------------
// Sums its inputs, each with its own volume, then applies the output volume.
// A mono input feeds every output channel; extra input channels are dropped.
class MultiChannelMixer final : public AudioUnitInstance {
public:
    // The slots get their values before any rendering: unity volume and enabled, so a newly
    // connected input is heard without any parameter being set.
    explicit MultiChannelMixer(const AudioComponentDescription& d) : AudioUnitInstance(d, 8, 1) {
        for (auto& v : volumes_) v.store(1.0f);
        for (auto& e : enabled_) e.store(true);
    }
    OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement e,
                          float v) noexcept override {
        // find() returns the volume slot for both parameters, so for Enable it only proves that
        // the scope and element exist; the flag itself is reached through index(). With no slot,
        // IDs 0 and 1 report a bad element and larger IDs a bad parameter.
        auto* slot = find(id, scope, e);
        if (!slot) return slot == nullptr && id <= 1 ? kAudioUnitErr_InvalidElement : kAudioUnitErr_InvalidParameter;
        // Negative volumes become 0, so this mixer cannot invert an input's polarity.
        if (id == kMultiChannelMixerParam_Volume) slot->store(std::max(v, 0.f), std::memory_order_relaxed);
        else enabled_[index(scope, e)].store(v != 0, std::memory_order_relaxed);
        return noErr;
    }
    OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement e,
                          float* v) noexcept override {
        auto* slot = find(id, scope, e);
        if (!slot || !v) return kAudioUnitErr_InvalidElement;
        *v = id == kMultiChannelMixerParam_Volume ? slot->load(std::memory_order_relaxed)
                                                  : (enabled_[index(scope, e)].load() ? 1.f : 0.f);
        return noErr;
    }

protected:
    bool canChangeInputCount() const override { return true; }
    OSStatus process(AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, uint32_t, uint32_t frames,
                     AudioBufferList* io) noexcept override {
        if (!outputFits(io, frames)) return kAudioUnitErr_TooManyFramesToProcess;
        const uint32_t outCh = io->mNumberBuffers;
        // The inputs are added into the output, so it has to start at zero. This also makes the
        // result silence when no input contributes.
        for (uint32_t c = 0; c < outCh; ++c) std::memset(channelData(io, c), 0, sizeof(float) * frames);
        for (uint32_t e = 0; e < inputs_.size(); ++e) {
            // A disabled input is not pulled, so its source stands still until it is enabled
            // again. An input at volume 0 is pulled below before its gain is tested, so its source
            // keeps moving while it is muted.
            if (!inputConnected(e) || !enabled_[1 + e].load(std::memory_order_relaxed)) continue;
            // The flags are local to one input, so a silent input can be skipped without marking
            // the whole mix as silent. An input whose pull fails is left out in the same way, and
            // the others still sound.
            AudioUnitRenderActionFlags f = 0;
            AudioBufferList* in = nullptr;
            if (pullInput(e, &f, ts, frames, &in) != noErr) continue;
            if (f & kAudioUnitRenderAction_OutputIsSilence) continue;
            const float g = volumes_[1 + e].load(std::memory_order_relaxed);
            if (g == 0.f) continue;
            const uint32_t inCh = in->mNumberBuffers;
            for (uint32_t c = 0; c < outCh; ++c) {
                // A mono input reads channel 0 for each output. Otherwise channels pair by number:
                // a 4-channel input into stereo gives its channels 0 and 1, and a stereo input
                // into 4 outputs adds nothing to outputs 2 and 3.
                const uint32_t from = inCh == 1 ? 0 : c;
                if (from >= inCh) continue;
                const float* src = channelData(in, from);
                float* dst = channelData(io, c);
                for (uint32_t i = 0; i < frames; ++i) dst[i] += g * src[i];
            }
        }
        // The output volume scales the finished sum. Two inputs at sample value 0.5 with volumes 1
        // and 0.5 add up to 0.75, and an output volume of 0.5 makes that 0.375. Nothing limits the
        // sum, so it may exceed full scale. At unity the pass over the samples is skipped.
        const float og = volumes_[0].load(std::memory_order_relaxed);
        if (og != 1.f)
            for (uint32_t c = 0; c < outCh; ++c) {
                float* dst = channelData(io, c);
                for (uint32_t i = 0; i < frames; ++i) dst[i] *= og;
            }
        setByteSizes(io, frames);
        return noErr;
    }

private:
    // Slot 0: the output; 1 + e: input e.
    std::size_t index(AudioUnitScope scope, AudioUnitElement e) const {
        return scope == kAudioUnitScope_Output ? 0 : 1 + e;
    }
    // Returns null for an unknown parameter, scope or element, which the callers turn into an
    // error. Input elements stop at 63, which lands on slot 64, the last one. The bound is the
    // size of the arrays and not the current number of inputs, so a volume can be set before its
    // input exists.
    std::atomic<float>* find(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement e) {
        if (id != kMultiChannelMixerParam_Volume && id != kMultiChannelMixerParam_Enable) return nullptr;
        if (scope == kAudioUnitScope_Output) return e == 0 ? &volumes_[0] : nullptr;
        if (scope == kAudioUnitScope_Input) return e < 64 ? &volumes_[1 + e] : nullptr;
        return nullptr;
    }
    // One output slot and room for 64 inputs. The slots are atomic because parameters may change
    // while another thread renders; relaxed order is enough, as no slot guards other data.
    std::array<std::atomic<float>, 65> volumes_;
    std::array<std::atomic<bool>, 65> enabled_;
};

// --- Matrix mixer --------------------------------------------------------------
// Every input channel (across all inputs, in order) reaches every output
// channel through a crosspoint gain (global scope, element in<<16 | out,
// 0 at start), scaled by the input channel's volume (input scope, element =
// input channel), the output channel's volume (output scope) and the master
// volume (global, 0xFFFFFFFF). Up to 16 x 16 channels.
class MatrixMixer final : public AudioUnitInstance {
public:
    static constexpr uint32_t kMax = 16;
    // Only the crosspoints start at 0. The input, output and master volumes start at 1, so setting
    // a single crosspoint to 1 is enough to route that channel at full level.
    explicit MatrixMixer(const AudioComponentDescription& d) : AudioUnitInstance(d, 1, 1) {
        for (auto& v : cross_) v.store(0.f);
        for (auto& v : inVol_) v.store(1.f);
        for (auto& v : outVol_) v.store(1.f);
    }
    // Channels are numbered across all inputs, so their sum has to fit the matrix, whether the
    // inputs are connected or not. Three stereo inputs and one of 8 channels make 14 and pass; two
    // of 10 channels make 20 and are refused.
    OSStatus initialize() override {
        uint32_t total = 0;
        for (auto& in : inputs_) total += in.format.mChannelsPerFrame;
        if (total > kMax || outputFormats_[0].mChannelsPerFrame > kMax) return kAudioUnitErr_FormatNotSupported;
        return AudioUnitInstance::initialize();
    }
    OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement e,
                          float v) noexcept override {
        // Enable is accepted without effect, and getParameter() answers 1 for it, so a client that
        // switches the mixer on gets no error. Writing 0 does not mute anything.
        if (id == kMatrixMixerParam_Enable) return noErr;
        auto* slot = find(id, scope, e);
        if (!slot) return kAudioUnitErr_InvalidElement;
        // The value is stored as given, with no clamp. A negative gain therefore inverts the
        // polarity of that path.
        slot->store(v, std::memory_order_relaxed);
        return noErr;
    }
    OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement e,
                          float* v) noexcept override {
        if (id == kMatrixMixerParam_Enable) return v ? (*v = 1.f, noErr) : kAudioUnitErr_InvalidParameter;
        auto* slot = find(id, scope, e);
        if (!slot || !v) return kAudioUnitErr_InvalidElement;
        *v = slot->load(std::memory_order_relaxed);
        return noErr;
    }

protected:
    bool canChangeInputCount() const override { return true; }
    OSStatus process(AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, uint32_t, uint32_t frames,
                     AudioBufferList* io) noexcept override {
        if (!outputFits(io, frames)) return kAudioUnitErr_TooManyFramesToProcess;
        // Mixing stops at 16 output channels, but the clearing below covers every buffer in the
        // list, so channels beyond the matrix come out silent instead of holding old data.
        const uint32_t outCh = std::min(io->mNumberBuffers, kMax);
        for (uint32_t c = 0; c < io->mNumberBuffers; ++c) std::memset(channelData(io, c), 0, sizeof(float) * frames);
        const float master = master_.load(std::memory_order_relaxed);
        // Number of the current input's first channel within the matrix.
        uint32_t first = 0;
        for (uint32_t e = 0; e < inputs_.size(); ++e) {
            const uint32_t inCh = inputs_[e].format.mChannelsPerFrame;
            AudioBufferList* in = nullptr;
            AudioUnitRenderActionFlags f = 0;
            if (inputConnected(e) && pullInput(e, &f, ts, frames, &in) == noErr)
                for (uint32_t i = 0; i < inCh && first + i < kMax; ++i) {
                    const float* src = channelData(in, i);
                    const float iv = inVol_[first + i].load(std::memory_order_relaxed);
                    for (uint32_t o = 0; o < outCh; ++o) {
                        // The four gains multiply. Input channel 3 to output 1 uses crosspoint 3 *
                        // 16 + 1 = 49; with master 0.5, input volume 1, crosspoint 0.8 and output
                        // volume 0.5 the path gets 0.2. The gain is read once for the slice and is
                        // not ramped, so a change arrives as a step.
                        const float g = master * iv * cross_[(first + i) * kMax + o].load(std::memory_order_relaxed) *
                                        outVol_[o].load(std::memory_order_relaxed);
                        // Closed crosspoints cost no pass over the samples, which matters as the
                        // matrix has up to 256 paths and most setups open few of them.
                        if (g == 0.f) continue;
                        float* dst = channelData(io, o);
                        for (uint32_t k = 0; k < frames; ++k) dst[k] += g * src[k];
                    }
                }
            // This advances for unconnected and failed inputs too, so that the numbering stays
            // fixed. With stereo, mono and stereo inputs, the third input holds channels 3 and 4
            // even while the mono one is absent.
            first += inCh;
        }
        setByteSizes(io, frames);
        return noErr;
    }

private:
    // Input and output scope address a channel volume directly, and global scope a crosspoint or
    // the master. The master element is tested before the split, because its halves are both out
    // of range and would be refused. Element 0x00030001 splits into input 3 and output 1, which is
    // slot 49. Null means there is no such slot.
    std::atomic<float>* find(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement e) {
        if (id != kMatrixMixerParam_Volume) return nullptr;
        if (scope == kAudioUnitScope_Input) return e < kMax ? &inVol_[e] : nullptr;
        if (scope == kAudioUnitScope_Output) return e < kMax ? &outVol_[e] : nullptr;
        if (scope != kAudioUnitScope_Global) return nullptr;
        if (e == kMatrixMixerMasterElement) return &master_;
        const uint32_t i = e >> 16, o = e & 0xFFFF;
        return i < kMax && o < kMax ? &cross_[i * kMax + o] : nullptr;
    }
    // Stored by rows, one row of kMax outputs for each input channel. process() and find() must
    // use the same input * kMax + output order.
    std::array<std::atomic<float>, kMax * kMax> cross_;
    std::array<std::atomic<float>, kMax> inVol_, outVol_;
    std::atomic<float> master_{1.f};
};

// --- Peak limiter --------------------------------------------------------------
// Pre-gain (dB), then a gain that keeps every channel at or below full scale:
// the envelope follows a peak above full scale at once (no overs) and falls
// back with the decay time. Below full scale the signal passes unchanged.
class PeakLimiter final : public AudioUnitInstance {
public:
    explicit PeakLimiter(const AudioComponentDescription& d) : AudioUnitInstance(d, 1, 1) {}
    // With no output format set, the output takes over the input's format. This happens before the
    // base initialises so that it sees the final format. The envelope is cleared so that gain
    // reduction from an earlier run does not pull down the new one.
    OSStatus initialize() override {
        if (!outputFormatSet_[0]) outputFormats_[0] = inputs_[0].format;
        envelope_ = 0;
        return AudioUnitInstance::initialize();
    }
    OSStatus reset(AudioUnitScope, AudioUnitElement) override {
        envelope_ = 0;
        return noErr;
    }
    // Values are clamped and not refused, so getParameter() may return something other than what
    // was set: a decay of 0.5 s reads back as 0.06. Times are in seconds and the pre-gain in dB.
    // Scope and element are ignored.
    OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope, AudioUnitElement, float v) noexcept override {
        switch (id) {
        case kLimiterParam_AttackTime: attack_.store(std::clamp(v, 0.001f, 0.03f)); return noErr;
        case kLimiterParam_DecayTime: decay_.store(std::clamp(v, 0.001f, 0.06f)); return noErr;
        case kLimiterParam_PreGain: preGain_.store(std::clamp(v, -40.f, 40.f)); return noErr;
        default: return kAudioUnitErr_InvalidParameter;
        }
    }
    OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope, AudioUnitElement, float* v) noexcept override {
        if (!v) return kAudioUnitErr_InvalidParameter;
        switch (id) {
        case kLimiterParam_AttackTime: *v = attack_.load(); return noErr;
        case kLimiterParam_DecayTime: *v = decay_.load(); return noErr;
        case kLimiterParam_PreGain: *v = preGain_.load(); return noErr;
        default: return kAudioUnitErr_InvalidParameter;
        }
    }

protected:
    // Presumably read by the base class when formats are set.
    bool inputFollowsOutput() const override { return true; }
    OSStatus process(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, uint32_t, uint32_t frames,
                     AudioBufferList* io) noexcept override {
        if (!outputFits(io, frames)) return kAudioUnitErr_TooManyFramesToProcess;
        AudioBufferList* in = nullptr;
        // The caller's own flags go to the pull, so what the input reports in them reaches the
        // caller. A failed pull ends the slice here, before the output is written.
        if (OSStatus s = pullInput(0, flags, ts, frames, &in)) return s;
        const uint32_t ch = std::min(in->mNumberBuffers, io->mNumberBuffers);
        // Turns dB into a linear factor: 0 dB gives 1, 20 dB gives 10 and -20 dB gives 0.1.
        const float pre = std::pow(10.f, preGain_.load(std::memory_order_relaxed) / 20.f);
        const double rate = outputFormats_[0].mSampleRate;
        // Factor by which the envelope falls per frame, so that it drops to about 37 percent (1/e)
        // within the decay time. At 48000 Hz, 0.024 s is 1152 frames and the factor is about
        // 0.99913. The lower bound keeps the division away from zero.
        const float fall = float(std::exp(-1.0 / (std::max<double>(decay_.load(), 1e-3) * rate)));
        for (uint32_t k = 0; k < frames; ++k) {
            float peak = 0;
            // The peak is taken over all channels after the pre-gain, and one gain is then used
            // for all of them. A separate gain per channel would shift the stereo image whenever
            // one side is louder.
            for (uint32_t c = 0; c < ch; ++c) peak = std::max(peak, std::abs(channelData(in, c)[k] * pre));
            // The envelope is never below the current peak, so dividing by it cannot leave a
            // sample above full scale. With pre at 2, a sample of 0.8 gives a peak of 1.6 and g =
            // 2 / 1.6 = 1.25, so it comes out at 1.0. While the envelope is at or below 1 just the
            // pre-gain applies.
            envelope_ = std::max(peak, envelope_ * fall);
            const float g = envelope_ > 1.f ? pre / envelope_ : pre;
            for (uint32_t c = 0; c < ch; ++c) channelData(io, c)[k] = channelData(in, c)[k] * g;
        }
        // Output channels without a matching input channel are silenced, as the loop above does
        // not write them.
        for (uint32_t c = ch; c < io->mNumberBuffers; ++c) std::memset(channelData(io, c), 0, sizeof(float) * frames);
        setByteSizes(io, frames);
        return noErr;
    }

private:
    std::atomic<float> attack_{0.012f}, decay_{0.024f}, preGain_{0.f};
    // Kept between slices so that the decay runs on smoothly across their boundaries.
    float envelope_ = 0;
};

// --- Varispeed -------------------------------------------------------------------
// Plays its input faster or slower (and higher or lower): at rate r it
// consumes r input frames per output frame. libsamplerate does the work.
class Varispeed final : public AudioUnitInstance {
public:
    explicit Varispeed(const AudioComponentDescription& d) : AudioUnitInstance(d, 1, 1) {}
    // A single converter handles all channels together, so input and output must have the same
    // channel count; sample rates may differ, as the ratio in process() covers that.
    OSStatus initialize() override {
        if (!outputFormatSet_[0]) outputFormats_[0] = inputs_[0].format;
        if (outputFormats_[0].mChannelsPerFrame != inputs_[0].format.mChannelsPerFrame)
            return kAudioUnitErr_FormatNotSupported;
        if (OSStatus s = AudioUnitInstance::initialize()) return s;
        // The chunk is what pull() asks of the input at one time, so it may not exceed maxFrames_.
        // A small chunk also limits how far the input is read ahead of the output.
        if (!converter_.prepare(inputs_[0].format.mChannelsPerFrame, std::min<uint32_t>(maxFrames_, 128),
                                RateConverter::Quality::Fastest, &Varispeed::pull, this)) {
            // The base has already initialised at this point, so the flag is taken back by hand;
            // otherwise the unit would count as ready without a converter.
            initialized_ = false;
            return kAudioUnitErr_FailedInitialization;
        }
        inputSampleTime_ = 0;
        return noErr;
    }
    OSStatus uninitialize() override {
        converter_.release();
        return AudioUnitInstance::uninitialize();
    }
    OSStatus reset(AudioUnitScope, AudioUnitElement) override {
        converter_.reset();
        return noErr;
    }
    // Rate and cents are two views of one value, so the last one set wins. 1200 cents is an octave
    // and gives rate 2. The clamp to 0.25..4 equals -2400..2400 cents: setting 3000 cents stores
    // rate 4 and reads back as about 2400.
    OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope, AudioUnitElement, float v) noexcept override {
        if (id == kVarispeedParam_PlaybackRate) rate_.store(std::clamp(v, 0.25f, 4.f));
        else if (id == kVarispeedParam_PlaybackCents) rate_.store(std::clamp(std::pow(2.f, v / 1200.f), 0.25f, 4.f));
        else return kAudioUnitErr_InvalidParameter;
        return noErr;
    }
    OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope, AudioUnitElement, float* v) noexcept override {
        if (!v) return kAudioUnitErr_InvalidParameter;
        if (id == kVarispeedParam_PlaybackRate) *v = rate_.load();
        else if (id == kVarispeedParam_PlaybackCents) *v = 1200.f * std::log2(rate_.load());
        else return kAudioUnitErr_InvalidParameter;
        return noErr;
    }
    // Covers what the converter has pulled since it was prepared or last reset. Frames that pass
    // through unchanged at unity do not go through the converter and are not counted.
    uint64_t framesConsumed() const { return converter_.framesConsumed(); }

protected:
    OSStatus process(AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, uint32_t, uint32_t frames,
                     AudioBufferList* io) noexcept override {
        if (!outputFits(io, frames) || io->mNumberBuffers < inputs_[0].format.mChannelsPerFrame)
            return kAudioUnitErr_TooManyFramesToProcess;
        float* out[kMaxChannels];
        for (uint32_t c = 0; c < io->mNumberBuffers && c < kMaxChannels; ++c) out[c] = channelData(io, c);
        // pull() runs inside converter_.read() below and has no flags argument, so it finds them
        // here. The pointer belongs to this call and is replaced by the next one.
        flags_ = flags;
        // Output frames per input frame, which is the inverse of the playback rate. From 44100 Hz
        // to 48000 Hz at rate 2 it is 48000 / 44100 / 2, about 0.544.
        const double ratio =
            outputFormats_[0].mSampleRate / inputs_[0].format.mSampleRate / double(rate_.load(std::memory_order_relaxed));
        // The exact comparison is meant: equal sample rates at rate 1 give precisely 1.0. The
        // rates can also cancel out, as with 24000 Hz in, 48000 Hz out and rate 2, where one input
        // frame again makes one output frame.
        if (ratio == 1.0) {
            // At unity the input passes unchanged; the converter starts
            // afresh when the rate leaves unity.
            bypassing_ = true;
            // The input gets a time of its own and not the caller's, because away from unity it
            // advances at a different pace than the output.
            AudioTimeStamp ts;
            ts.mSampleTime = inputSampleTime_;
            ts.mFlags = kAudioTimeStampSampleTimeValid;
            inputSampleTime_ += frames;
            AudioBufferList* in = nullptr;
            const OSStatus s = pullInput(0, flags, &ts, frames, &in);
            for (uint32_t c = 0; c < io->mNumberBuffers; ++c) {
                // A failed pull plays as silence and the slice still succeeds. The status is
                // tested first, so the input list is not touched after an error.
                if (s == noErr && c < in->mNumberBuffers) std::memcpy(out[c], in->mBuffers[c].mData, frames * 4);
                else std::memset(out[c], 0, frames * 4);
            }
        } else {
            // The converter still holds input from before the bypass. Without the reset, that old
            // audio would be heard when the rate leaves unity.
            if (bypassing_) converter_.reset();
            bypassing_ = false;
            converter_.read(ratio, out, frames);
        }
        setByteSizes(io, frames);
        return noErr;
    }

private:
    // Called by the converter when it runs out of input, possibly several times in one slice or
    // not at all. At rate 1.5, 256 output frames use about 384 input frames, fetched in chunks of
    // at most 128. It returns the whole request, so the converter does not take a short count for
    // the end of the input.
    static long pull(void* context, float* const* planar, uint32_t frames) noexcept {
        auto* self = static_cast<Varispeed*>(context);
        AudioTimeStamp ts;
        ts.mSampleTime = self->inputSampleTime_;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        self->inputSampleTime_ += frames;
        AudioBufferList* in = nullptr;
        const OSStatus s = self->pullInput(0, self->flags_, &ts, frames, &in);
        for (uint32_t c = 0; c < in->mNumberBuffers; ++c) {
            if (s == noErr) std::memcpy(planar[c], in->mBuffers[c].mData, sizeof(float) * frames);
            else std::memset(planar[c], 0, sizeof(float) * frames);
        }
        return frames;
    }
    RateConverter converter_;
    std::atomic<float> rate_{1.f};
    bool bypassing_ = false;
    // Input frames asked for so far, in frames of the input's rate. The unity path and pull() both
    // advance it, so the input sees its time run on without a jump when the rate passes through
    // unity.
    double inputSampleTime_ = 0;
    AudioUnitRenderActionFlags* flags_ = nullptr;
};

// --- Sampler -------------------------------------------------------------------------
// A SamplerNode (FluidSynth) as a unit with no input and one output. The node
// is made at the first initialisation (and again only when the output rate
// or channel count changes); kAUSamplerProperty_LoadInstrument loads one of
// our preset files into it.
class SamplerUnit final : public AudioUnitInstance {
public:
    explicit SamplerUnit(const AudioComponentDescription& d) : AudioUnitInstance(d, 0, 1) {}
    OSStatus initialize() override {
        if (initialized_) return noErr;
        const auto& f = outputFormats_[0];
        // The node is made for at most two channels, so a 6-channel format compares as 2 and does
        // not force a new node. Keeping a matching node also keeps its loaded preset.
        if (!node_ || node_->sampleRate() != f.mSampleRate || node_->channelCount() != int(std::min(f.mChannelsPerFrame, 2u))) {
            SamplerNode::Configuration config;
            config.sampleRate = f.mSampleRate;
            config.channels = int(std::min(f.mChannelsPerFrame, 2u));
            // A preset loaded before the node existed, or into the one being replaced, is handed
            // over here, so clients need not load it again after a format change.
            config.preset = preset_;
            Error error;
            node_ = SamplerNode::create(config, &error);
            if (!node_) {
                ORVO_LOG_ERROR(error.description());
                return kAudioUnitErr_FailedInitialization;
            }
        }
        return AudioUnitInstance::initialize();
    }
    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement e, const void* data,
                         uint32_t size) override {
        // The file is loaded in full before anything is changed, so an unreadable file leaves the
        // current instrument in place. The preset is then kept for nodes made later and, if a node
        // exists, loaded into it at once. The struct is copied out because the client's pointer is
        // untyped.
        if (id != kAUSamplerProperty_LoadInstrument) return AudioUnitInstance::setProperty(id, scope, e, data, size);
        if (!data || size < sizeof(AUSamplerInstrumentData)) return kAudioUnitErr_InvalidPropertyValue;
        AUSamplerInstrumentData d;
        std::memcpy(&d, data, sizeof d);
        if (!d.fileURL) return kAudioUnitErr_InvalidPropertyValue;
        Error error;
        auto preset = SamplerPreset::loadFromFile(d.fileURL, &error);
        if (!preset) return kAudioUnitErr_InvalidPropertyValue;
        preset_ = *preset;
        if (node_ && !node_->loadPreset(*preset, &error)) return kAudioUnitErr_InvalidPropertyValue;
        return noErr;
    }
    OSStatus reset(AudioUnitScope, AudioUnitElement) override {
        if (node_) node_->reset();
        return noErr;
    }
    // Gives the MusicDevice functions below their way to the node. It is null until the first
    // successful initialisation, and they then report the unit as uninitialised.
    SamplerNode* samplerNode() override { return node_.get(); }

protected:
    OSStatus process(AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, uint32_t, uint32_t frames,
                     AudioBufferList* io) noexcept override {
        if (!outputFits(io, frames)) return kAudioUnitErr_TooManyFramesToProcess;
        // The node writes every channel it was made with.
        if (!node_ || io->mNumberBuffers < uint32_t(node_->channelCount())) return kAudioUnitErr_FormatNotSupported;
        float* out[2] = {channelData(io, 0), io->mNumberBuffers > 1 ? channelData(io, 1) : nullptr};
        node_->render(frames, out, int64_t(ts->mSampleTime));
        // The node fills at most two channels, and the further ones repeat them in turn: with four
        // outputs, channel 2 copies 0 and channel 3 copies 1.
        for (uint32_t c = 2; c < io->mNumberBuffers; ++c) std::memcpy(channelData(io, c), out[c % 2], frames * 4);
        setByteSizes(io, frames);
        return noErr;
    }

private:
    std::unique_ptr<SamplerNode> node_;
    std::optional<SamplerPreset> preset_;
};

// --- Default output --------------------------------------------------------------------
// Plays input 0 on a device of the shared backend (the default output unless
// kAudioOutputUnitProperty_CurrentDevice names another). The device stream is
// opened by initialisation at the input's rate; when the device runs at
// another rate the unit converts, and its output-scope rate is the device's.
class DefaultOutput final : public OutputUnit {
public:
    explicit DefaultOutput(const AudioComponentDescription& d) : OutputUnit(d) {}
    // The stream's callback holds this, so the stream has to go while the object is still whole.
    // The qualified call names this class's version outright, as a destructor does not dispatch
    // further down.
    ~DefaultOutput() override { DefaultOutput::uninitialize(); }
    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement e, const void* data,
                         uint32_t size) override {
        if (id != kAudioOutputUnitProperty_CurrentDevice) return OutputUnit::setProperty(id, scope, e, data, size);
        if (!data || size < 4) return kAudioUnitErr_InvalidPropertyValue;
        // The stream is bound to a device when it is opened, so the device can change only while
        // the unit is uninitialised.
        if (initialized_) return kAudioUnitErr_CannotDoInCurrentContext;
        std::memcpy(&device_, data, 4);
        return noErr;
    }
    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement e, void* data,
                         uint32_t* ioSize) override {
        if (id == kAudioOutputUnitProperty_CurrentDevice || id == kAudioUnitProperty_DeviceBufferFrameSize) {
            if (!data || !ioSize || *ioSize < 4) return kAudioUnitErr_InvalidPropertyValue;
            // Without a stream there is no real buffer size yet, and 512 is reported in its place.
            uint32_t v = id == kAudioOutputUnitProperty_CurrentDevice ? device_ : (stream_ ? stream_->bufferFrames() : 512);
            std::memcpy(data, &v, 4);
            *ioSize = 4;
            return noErr;
        }
        return OutputUnit::getProperty(id, scope, e, data, ioSize);
    }
    OSStatus initialize() override {
        if (initialized_) return noErr;
        auto backend = sharedAudioBackend();
        AudioObjectID device = device_;
        // The default device is looked up only when none was chosen.
        if (device == kAudioObjectUnknown &&
            !backend->defaultDevice(kAudioHardwarePropertyDefaultOutputDevice, device, nullptr))
            return kAudioUnitErr_FailedInitialization;
        AudioDeviceDescription info;
        if (!backend->device(device, info) || info.channels(false) == 0) return kAudioUnitErr_FailedInitialization;
        // At least one channel and no more than the device has: a 6-channel input on a stereo
        // device opens 2, and an input format with 0 channels opens 1.
        const uint32_t channels = std::min(std::max(inputs_[0].format.mChannelsPerFrame, 1u), info.channels(false));
        AudioStreamRequest request;
        request.device = device;
        request.outputChannels = channels;
        request.sampleRate = inputs_[0].format.mSampleRate;
        // Keeps the device slice within what the unit can render at once where possible;
        // renderDevice() splits slices that are larger all the same.
        request.bufferFrames = std::min<uint32_t>(info.bufferFrameSize, maxFrames_);
        request.ioProc = [this](const float* const*, uint32_t, float* const* out, uint32_t n, uint32_t frames,
                                double sampleTime) { renderDevice(out, n, frames, sampleTime); };
        Error error;
        auto stream = backend->openStream(request, &error);
        if (!stream) {
            ORVO_LOG_ERROR(error.description());
            return kAudioUnitErr_FailedInitialization;
        }
        // The rate is taken from the opened stream, which need not match the request. If 44100 Hz
        // was asked for and the device runs at 48000 Hz, the output format says 48000 and the
        // difference is left to conversion. This must come before the base initialises.
        outputFormats_[0] = canonicalAudioFormat(stream->sampleRate(), channels);
        outputFormatSet_[0] = true;
        // Allocated here so that renderDevice() does not allocate on the device's thread.
        listStorage_.assign(audioBufferListSize(channels), 0);
        // The stream stays in a local variable until the base has initialised. On failure it is
        // destroyed on return, and the unit keeps no half-open state.
        if (OSStatus s = OutputUnit::initialize()) return s;
        stream_ = std::move(stream);
        backend_ = backend;
        device_ = device;
        return noErr;
    }
    OSStatus uninitialize() override {
        OutputUnit::uninitialize();
        stream_.reset();
        backend_.reset();
        // The output format came from the device, so it no longer counts as set once the stream is
        // gone; initialize() fills it in again.
        outputFormatSet_[0] = false;
        return noErr;
    }
    OSStatus start() override {
        if (!initialized_ || !stream_) return kAudioUnitErr_Uninitialized;
        Error error;
        if (!stream_->start(&error)) return kAudioHardwareUnspecifiedError;
        // The running state changes only after the stream has really started, so a failed start
        // leaves it as it was.
        setRunning(true);
        return noErr;
    }
    OSStatus stop() override {
        if (stream_) stream_->stop();
        setRunning(false);
        return noErr;
    }

private:
    // Runs on the device's thread. A slice longer than maxFrames_ is rendered in parts: 1024
    // frames with a limit of 512 become two renders, the second one with its sample time moved on
    // by 512.
    void renderDevice(float* const* out, uint32_t channels, uint32_t frames, double sampleTime) noexcept {
        auto* list = reinterpret_cast<AudioBufferList*>(listStorage_.data());
        uint32_t done = 0;
        while (done < frames) {
            const uint32_t n = std::min(frames - done, maxFrames_);
            list->mNumberBuffers = channels;
            // The buffers point straight into the device's memory, offset by the frames already
            // done, so nothing is copied afterwards. They are filled in anew for each part,
            // because the pointers move and rendering may change the sizes.
            for (uint32_t c = 0; c < channels; ++c) list->mBuffers[c] = {1, n * 4, out[c] + done};
            AudioTimeStamp ts;
            ts.mSampleTime = sampleTime + done;
            ts.mHostTime = 0;
            ts.mFlags = kAudioTimeStampSampleTimeValid;
            AudioUnitRenderActionFlags flags = 0;
            const OSStatus status = render(&flags, &ts, 0, n, list);
            // The fallback clears just the n frames of this part, so a failed render is heard as a
            // gap and parts rendered before it stay intact.
            ORVO_RENDER_CHECK(renderFault_, status == noErr,
                              for (uint32_t c = 0; c < channels; ++c) std::memset(out[c] + done, 0, n * 4));
            done += n;
        }
    }
    AudioObjectID device_ = kAudioObjectUnknown;
    std::shared_ptr<AudioBackend> backend_;
    std::unique_ptr<AudioDeviceStream> stream_;
    std::vector<unsigned char> listStorage_;
};

// --- Hardware input --------------------------------------------------------------------------
// Captures a device's input (element 1). The input callback
// (kAudioOutputUnitProperty_SetInputCallback) runs on the device's thread for
// each slice and calls AudioUnitRender on bus 1 to fetch it in the client
// format (output scope, element 1), through the channel map (input scope,
// element 1: device channel for each client channel). Output (element 0) is
// not offered: enabling it makes initialisation fail.
class HALInput final : public AudioUnitInstance {
public:
    // No inputs and two output elements: element 1 carries the captured audio, and process()
    // refuses element 0.
    explicit HALInput(const AudioComponentDescription& d) : AudioUnitInstance(d, 0, 2) {}
    // Stops and closes the stream while the members used by capture() still exist.
    ~HALInput() override { HALInput::uninitialize(); }
    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement e, const void* data,
                         uint32_t size) override {
        // Copies a 4-byte value out of the client's data. On a null pointer or a short size the
        // target keeps its old value.
        auto u32 = [&](uint32_t& v) {
            if (!data || size < 4) return kAudioUnitErr_InvalidPropertyValue;
            std::memcpy(&v, data, 4);
            return noErr;
        };
        switch (id) {
        case kAudioOutputUnitProperty_EnableIO:
            if (initialized_) return kAudioUnitErr_CannotDoInCurrentContext;
            // Two pairs are valid: input scope with element 1 switches capture, and output scope
            // with element 0 switches playback. Other combinations are errors.
            if (scope == kAudioUnitScope_Input && e == 1) return u32(inputEnabled_);
            if (scope == kAudioUnitScope_Output && e == 0) return u32(outputEnabled_);
            return kAudioUnitErr_InvalidElement;
        case kAudioOutputUnitProperty_CurrentDevice:
            if (initialized_) return kAudioUnitErr_CannotDoInCurrentContext;
            return u32(device_);
        case kAudioOutputUnitProperty_StartTimestampsAtZero:
            return u32(zeroStamps_);
        case kAudioOutputUnitProperty_SetInputCallback:
            if (!data || size < sizeof(AURenderCallbackStruct)) return kAudioUnitErr_InvalidPropertyValue;
            std::memcpy(&inputCallback_, data, sizeof inputCallback_);
            return noErr;
        case kAudioOutputUnitProperty_ChannelMap: {
            if (scope != kAudioUnitScope_Input || e != 1) return kAudioUnitErr_InvalidScope;
            if (initialized_) return kAudioUnitErr_CannotDoInCurrentContext;
            // Null data or a size below 4 gives an empty map, which means that client channel c
            // reads device channel c.
            const uint32_t n = data ? size / 4 : 0;
            channelMap_.assign(n, 0);
            if (n) std::memcpy(channelMap_.data(), data, n * 4);
            // The new map has already replaced the old one here. One entry out of range therefore
            // empties the map and does not bring the earlier one back.
            for (int32_t c : channelMap_)
                if (c < 0 || c >= int32_t(kMaxChannels)) return channelMap_.clear(), kAudioUnitErr_InvalidPropertyValue;
            return noErr;
        }
        default:
            return AudioUnitInstance::setProperty(id, scope, e, data, size);
        }
    }
    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement e, void* data,
                         uint32_t* ioSize) override {
        auto put = [&](uint32_t v) {
            if (!data || !ioSize || *ioSize < 4) return kAudioUnitErr_InvalidPropertyValue;
            std::memcpy(data, &v, 4);
            *ioSize = 4;
            return noErr;
        };
        switch (id) {
        case kAudioOutputUnitProperty_IsRunning: return put(running_.load() ? 1 : 0);
        case kAudioOutputUnitProperty_CurrentDevice: return put(device_);
        case kAudioOutputUnitProperty_EnableIO: return put(scope == kAudioUnitScope_Input ? inputEnabled_ : outputEnabled_);
        case kAudioUnitProperty_DeviceBufferFrameSize: {
            // An open stream knows its actual size; before that, the device's current setting is
            // the best answer.
            if (stream_) return put(stream_->bufferFrames());
            AudioDeviceDescription info;
            return sharedAudioBackend()->device(resolvedDevice(), info) ? put(info.bufferFrameSize)
                                                                        : kAudioUnitErr_InvalidPropertyValue;
        }
        case kAudioOutputUnitProperty_ChannelMap: {
            // With null data just the size is returned, so a client can ask first and then
            // allocate: a map of 3 entries needs 12 bytes.
            const uint32_t bytes = uint32_t(channelMap_.size() * 4);
            if (!ioSize || (data && *ioSize < bytes)) return kAudioUnitErr_InvalidPropertyValue;
            if (data && bytes) std::memcpy(data, channelMap_.data(), bytes);
            *ioSize = bytes;
            return noErr;
        }
        default:
            return AudioUnitInstance::getProperty(id, scope, e, data, ioSize);
        }
    }
    OSStatus initialize() override {
        if (initialized_) return noErr;
        // The defaults are playback on and capture off, so a client has to change both through
        // EnableIO before this can succeed.
        if (outputEnabled_ || !inputEnabled_) return kAudioUnitErr_FailedInitialization;
        auto backend = sharedAudioBackend();
        const AudioObjectID device = resolvedDevice();
        AudioDeviceDescription info;
        if (device == kAudioObjectUnknown || !backend->device(device, info)) return kAudioUnitErr_FailedInitialization;
        const auto& client = outputFormats_[1];
        if (!formatSupported(client)) return kAudioUnitErr_FormatNotSupported;
        uint32_t needed = client.mChannelsPerFrame;
        for (int32_t c : channelMap_) needed = std::max(needed, uint32_t(c) + 1);
        // With a map, the highest device channel it names decides how many are opened: a map of 2
        // and 3 needs 4 channels, even for a stereo client. Without one, the client's channel
        // count is used. A device with fewer input channels is refused below.
        if (!channelMap_.empty()) {
            needed = 0;
            for (int32_t c : channelMap_) needed = std::max(needed, uint32_t(c) + 1);
        }
        if (needed > info.channels(true)) return kAudioUnitErr_FailedInitialization;
        AudioStreamRequest request;
        request.device = device;
        request.inputChannels = needed;
        request.sampleRate = client.mSampleRate;
        request.bufferFrames = std::min<uint32_t>(info.bufferFrameSize, maxFrames_);
        request.ioProc = [this](const float* const* in, uint32_t n, float* const*, uint32_t, uint32_t frames,
                                double sampleTime) { capture(in, n, frames, sampleTime); };
        Error error;
        stream_ = backend->openStream(request, &error);
        if (!stream_) {
            ORVO_LOG_ERROR(error.description());
            return kAudioUnitErr_FailedInitialization;
        }
        // Sized for the largest channel count now, so that capture() only stores pointers and does
        // not allocate on the device's thread.
        captured_.assign(kMaxChannels, nullptr);
        // If the base refuses, the stream opened above is closed again before the error is
        // returned.
        if (OSStatus s = AudioUnitInstance::initialize()) return stream_.reset(), s;
        return noErr;
    }
    OSStatus uninitialize() override {
        // Stopping comes first, so that listeners hear of the change in running state and the
        // stream is no longer started when it is destroyed.
        stop();
        stream_.reset();
        return AudioUnitInstance::uninitialize();
    }
    OSStatus start() override {
        if (!initialized_ || !stream_) return kAudioUnitErr_Uninitialized;
        Error error;
        if (!stream_->start(&error)) return kAudioHardwareUnspecifiedError;
        // exchange() returns the old state, so listeners are told only on a real change; starting
        // a running unit again sends nothing. stop() works the same way.
        if (!running_.exchange(true)) propertyChanged(kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0);
        return noErr;
    }
    OSStatus stop() override {
        if (stream_) stream_->stop();
        if (running_.exchange(false)) propertyChanged(kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0);
        return noErr;
    }
    bool isRunning() const override { return running_.load(); }

protected:
    OSStatus process(AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t bus, uint32_t frames,
                     AudioBufferList* io) noexcept override {
        if (bus != 1) return kAudioUnitErr_InvalidElement;
        // Captured audio exists only while capture() is calling the client, and outside that call
        // capturedFrames_ is 0 and a request for frames fails. Within it, a client may take fewer
        // frames than the device delivered, but not more: 512 out of a 256-frame slice is refused.
        if (frames > capturedFrames_) return kAudioUnitErr_CannotDoInCurrentContext;
        if (!outputFits(io, frames)) return kAudioUnitErr_TooManyFramesToProcess;
        for (uint32_t c = 0; c < io->mNumberBuffers; ++c) {
            // A map of 1 and 0 swaps the two channels of a stereo client. A client channel whose
            // source was not captured gets silence.
            const uint32_t from = c < channelMap_.size() ? uint32_t(channelMap_[c]) : c;
            const float* src = from < capturedChannels_ ? captured_[from] : nullptr;
            if (src) std::memcpy(channelData(io, c), src, frames * 4);
            else std::memset(channelData(io, c), 0, frames * 4);
        }
        setByteSizes(io, frames);
        return noErr;
    }

private:
    // The default device is looked up on each call and not stored in device_, so a unit without a
    // chosen device follows the system's default until it is initialised. The result stays unknown
    // if there is no default.
    AudioObjectID resolvedDevice() const {
        AudioObjectID d = device_;
        if (d == kAudioObjectUnknown)
            sharedAudioBackend()->defaultDevice(kAudioHardwarePropertyDefaultInputDevice, d, nullptr);
        return d;
    }
    void capture(const float* const* in, uint32_t n, uint32_t frames, double sampleTime) noexcept {
        capturedChannels_ = std::min<uint32_t>(n, kMaxChannels);
        // Only the pointers are kept, not the samples. They belong to the device and are used just
        // for the duration of this call.
        for (uint32_t c = 0; c < capturedChannels_; ++c) captured_[c] = in[c];
        capturedFrames_ = frames;
        if (inputCallback_.inputProc) {
            AudioTimeStamp ts;
            ts.mSampleTime = sampleTime;
            ts.mHostTime = 0;
            ts.mFlags = kAudioTimeStampSampleTimeValid;
            AudioUnitRenderActionFlags flags = 0;
            // The buffer list is null because the audio is not handed over here: the client
            // fetches it by rendering bus 1 from within this callback, which leads to process().
            inputCallback_.inputProc(inputCallback_.inputProcRefCon, &flags, &ts, 1, frames, nullptr);
        }
        // Closes the window in which process() may read the captured pointers.
        capturedFrames_ = 0;
    }
    uint32_t inputEnabled_ = 0, outputEnabled_ = 1, zeroStamps_ = 0;
    AudioObjectID device_ = kAudioObjectUnknown;
    AURenderCallbackStruct inputCallback_;
    std::vector<int32_t> channelMap_;
    std::unique_ptr<AudioDeviceStream> stream_;
    std::vector<const float*> captured_;
    uint32_t capturedChannels_ = 0, capturedFrames_ = 0;
    std::atomic<bool> running_{false};
};

// Adds nothing to OutputUnit but a concrete type of its own, which the registry below can create.
class GenericOutput final : public OutputUnit {
public:
    using OutputUnit::OutputUnit;
};

} // namespace

// --- Registry -----------------------------------------------------------------------------------


namespace {
// Gives each unit class a plain function of the same signature, so that the table can hold
// pointers to them. The caller owns the new unit and frees it with
// AudioComponentInstanceDispose().
template <class T>
AudioUnit makeUnit(const AudioComponentDescription& d) {
    return new T(d);
}
constexpr uint32_t kSys = kAudioUnitManufacturer_System;
// The order matters for searches with wildcards, as the first match wins: asking for any mixer
// finds the multichannel mixer before the matrix mixer. An AudioComponent is a pointer into this
// table, so it stays valid for the life of the program and is not freed.
const AudioComponentEntry kComponents[] = {
    {{kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput, kSys, 0, 0}, &makeUnit<DefaultOutput>},
    {{kAudioUnitType_Output, kAudioUnitSubType_GenericOutput, kSys, 0, 0}, &makeUnit<GenericOutput>},
    {{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kSys, 0, 0}, &makeUnit<HALInput>},
    {{kAudioUnitType_FormatConverter, kAudioUnitSubType_Varispeed, kSys, 0, 0}, &makeUnit<Varispeed>},
    {{kAudioUnitType_Mixer, kAudioUnitSubType_MultiChannelMixer, kSys, 0, 0}, &makeUnit<MultiChannelMixer>},
    {{kAudioUnitType_Mixer, kAudioUnitSubType_MatrixMixer, kSys, 0, 0}, &makeUnit<MatrixMixer>},
    {{kAudioUnitType_Effect, kAudioUnitSubType_PeakLimiter, kSys, 0, 0}, &makeUnit<PeakLimiter>},
    {{kAudioUnitType_MusicDevice, kAudioUnitSubType_Sampler, kSys, 0, 0}, &makeUnit<SamplerUnit>},
};

// A zero field in want matches anything, so an all-zero description matches every entry. The
// remaining two description fields are not compared.
bool matches(const AudioComponentDescription& have, const AudioComponentDescription& want) {
    return (want.componentType == 0 || want.componentType == have.componentType) &&
           (want.componentSubType == 0 || want.componentSubType == have.componentSubType) &&
           (want.componentManufacturer == 0 || want.componentManufacturer == have.componentManufacturer);
}
} // namespace

AudioComponent AudioComponentFindNext(AudioComponent after, const AudioComponentDescription* desc) {
    if (!desc) return nullptr;
    const AudioComponentEntry* begin = std::begin(kComponents);
    const AudioComponentEntry* end = std::end(kComponents);
    // Passing the previous result resumes one entry after it, so repeated calls walk through all
    // matches until null. From the last entry, after + 1 equals end and the loop does not run.
    for (const AudioComponentEntry* e = after ? after + 1 : begin; e < end; ++e)
        if (matches(e->description, *desc)) return e;
    return nullptr;
}

OSStatus AudioComponentInstanceNew(AudioComponent component, AudioComponentInstance* out) {
    if (!component || !out) return kAudioComponentErr_NotFound;
    *out = component->make(component->description);
    return noErr;
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance) {
    // Deleting null does nothing, so a null instance also returns noErr.
    delete instance;
    return noErr;
}

OSStatus AudioComponentGetDescription(AudioComponent component, AudioComponentDescription* out) {
    if (!component || !out) return kAudioComponentErr_NotFound;
    *out = component->description;
    return noErr;
}

// Takes the first match only. The unit is built from the table's full description and not from the
// caller's, which may contain wildcards.
AudioUnit makeAudioUnit(const AudioComponentDescription& description) {
    AudioComponent c = AudioComponentFindNext(nullptr, &description);
    return c ? c->make(c->description) : nullptr;
}

// --- Sampler calls ------------------------------------------------------------------------------

OSStatus MusicDeviceStartNote(AudioUnit unit, MusicDeviceInstrumentID, MusicDeviceGroupID group,
                              NoteInstanceID* ioNoteInstanceID, uint32_t offset, const MusicDeviceNoteParams* params) {
    SamplerNode* node = unit ? unit->samplerNode() : nullptr;
    if (!node || !params) return kAudioUnitErr_Uninitialized;
    // Groups above 15 are folded onto 15, so group 20 plays on 15. The ID works both ways: the
    // client's value, or 0 if it passed no pointer, goes in, and the node's answer is written back
    // for use with MusicDeviceStopNote().
    const uint32_t id = node->startNote(uint8_t(std::min<uint32_t>(group, 15)), ioNoteInstanceID ? *ioNoteInstanceID : 0,
                                        offset, params->mPitch, params->mVelocity);
    if (ioNoteInstanceID) *ioNoteInstanceID = id;
    return noErr;
}

OSStatus MusicDeviceStopNote(AudioUnit unit, MusicDeviceGroupID group, NoteInstanceID id, uint32_t offset) {
    SamplerNode* node = unit ? unit->samplerNode() : nullptr;
    if (!node) return kAudioUnitErr_Uninitialized;
    // The group is limited in the same way as at the start of the note, so a note started with
    // group 20 is also stopped on 15.
    node->stopNote(uint8_t(std::min<uint32_t>(group, 15)), id, offset);
    return noErr;
}

OSStatus MusicDeviceMIDIEvent(AudioUnit unit, uint32_t status, uint32_t data1, uint32_t data2, uint32_t offset) {
    SamplerNode* node = unit ? unit->samplerNode() : nullptr;
    if (!node) return kAudioUnitErr_Uninitialized;
    // Only the low 8 bits of the status and of each data value are passed on.
    node->midiEvent(uint8_t(status), uint8_t(data1), uint8_t(data2), offset);
    return noErr;
}

} // namespace orvo
