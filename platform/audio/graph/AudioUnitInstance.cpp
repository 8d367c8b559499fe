/*
 * Implements the behaviour shared by audio units, the output unit built on it, and the plain
 * functions that forward to a unit. A render call goes through render() to the unit's process(),
 * which fetches its source with pullInput(); that runs a callback or calls render() on a connected
 * unit, so one call at the output draws on the whole chain. Formats and the slice size are set
 * first, then initialize() allocates buffers from them, and setProperty() refuses to change them
 * until uninitialize(). The output unit adds volume, a running state and rate conversion, where
 * the converter calls back into the unit for its input.
 */
#include "platform/audio/graph/AudioUnitInstance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvo {

AudioStreamBasicDescription canonicalAudioFormat(double rate, uint32_t channels) {
    AudioStreamBasicDescription f;
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    // Non-interleaved means one buffer per channel, so packet and frame sizes describe a single
    // channel: a stereo format still has 4 bytes per frame, not 8.
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

// The output formats begin as defaults, and outputFormatSet_ records which of them were later set
// explicitly. OutputUnit::initialize() depends on that difference.
AudioUnitInstance::AudioUnitInstance(const AudioComponentDescription& description, uint32_t inputs, uint32_t outputs)
    : description_(description), inputs_(inputs), outputFormats_(outputs, canonicalAudioFormat(44100, 2)),
      outputFormatSet_(outputs, false) {
    for (auto& in : inputs_) in.format = canonicalAudioFormat(44100, 2);
}

AudioUnitInstance::~AudioUnitInstance() = default;

// Mono passes without the non-interleaved flag because one channel is laid out the same either
// way. The kMaxChannels limit also keeps the fixed pointer array in OutputUnit::process() large
// enough. A rate of zero, NaN or infinity is refused.
bool AudioUnitInstance::formatSupported(const AudioStreamBasicDescription& f) {
    return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & kAudioFormatFlagIsFloat) &&
           (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved || f.mChannelsPerFrame == 1) &&
           f.mBitsPerChannel == 32 && f.mChannelsPerFrame >= 1 && f.mChannelsPerFrame <= kMaxChannels &&
           f.mSampleRate > 0 && std::isfinite(f.mSampleRate);
}

void AudioUnitInstance::adoptInputFormat(uint32_t element, const AudioStreamBasicDescription& format) {
    // Ignored once initialised, because the input storage was sized for the old channel count.
    if (!initialized_ && element < inputs_.size()) inputs_[element].format = format;
}

// Checks the formats and allocates what pullInput() needs, so that rendering does not have to. A
// second call does nothing, and new settings therefore need uninitialize() first.
OSStatus AudioUnitInstance::initialize() {
    if (initialized_) return noErr;
    // For units that ask for it, each input takes the channel count of the output with the same
    // index; its rate is left alone.
    if (inputFollowsOutput())
        for (uint32_t e = 0; e < inputs_.size() && e < outputFormats_.size(); ++e)
            inputs_[e].format.mChannelsPerFrame = outputFormats_[e].mChannelsPerFrame;
    for (auto& in : inputs_) {
        if (!formatSupported(in.format)) return kAudioUnitErr_FormatNotSupported;
        const uint32_t ch = in.format.mChannelsPerFrame;
        // One block holds all channels, each maxFrames_ apart whatever the size of a later render:
        // with 2 channels and 512 frames it has 1024 floats, and channel 1 starts at 512.
        in.storage.assign(size_t(ch) * maxFrames_, 0.f);
        in.listStorage.assign(audioBufferListSize(ch), 0);
        // AudioBufferList has a variable length, so a byte vector backs it. The pointer leads into
        // that vector and must be renewed whenever the vector is reassigned.
        in.list = reinterpret_cast<AudioBufferList*>(in.listStorage.data());
        in.list->mNumberBuffers = ch;
    }
    for (auto& f : outputFormats_)
        if (!formatSupported(f)) return kAudioUnitErr_FormatNotSupported;
    // Set last, so a refused format leaves the unit uninitialised.
    initialized_ = true;
    return noErr;
}

OSStatus AudioUnitInstance::uninitialize() {
    // The buffers stay allocated; the next initialize() assigns them anew.
    initialized_ = false;
    return noErr;
}

// Fetches one input into the unit's own buffers. The element is not checked, and the list exists
// only after initialize(), so callers must see to both. The list is handed out before the pull, so
// it is valid for the caller even when the pull fails.
OSStatus AudioUnitInstance::pullInput(uint32_t element, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts,
                                      uint32_t frames, AudioBufferList** out) noexcept {
    Input& in = inputs_[element];
    AudioBufferList* list = in.list;
    const uint32_t ch = list->mNumberBuffers;
    // Filled in again on every pull, since the source may have changed the sizes or pointers the
    // last time. For 256 frames each buffer is announced as 1024 bytes, though its channel still
    // starts at a multiple of maxFrames_.
    for (uint32_t c = 0; c < ch; ++c) {
        list->mBuffers[c].mNumberChannels = 1;
        list->mBuffers[c].mDataByteSize = frames * 4;
        list->mBuffers[c].mData = in.storage.data() + size_t(c) * maxFrames_;
    }
    *out = list;
    AudioUnitRenderActionFlags f = 0;
    OSStatus s;
    // A callback goes before a connection. An input with neither yields
    // kAudioUnitErr_NoConnection.
    if (in.callback.inputProc) s = in.callback.inputProc(in.callback.inputProcRefCon, &f, ts, element, frames, list);
    else if (in.source) s = in.source->render(&f, ts, in.sourceBus, frames, list);
    else s = kAudioUnitErr_NoConnection;
    // Only the silence bit goes on to the caller; other flags the source set are dropped.
    if (flags && (f & kAudioUnitRenderAction_OutputIsSilence)) *flags |= kAudioUnitRenderAction_OutputIsSilence;
    return s;
}

// Runs the notifies before and after process(). The later round happens even when process() fails,
// with the error flag added, but a call refused by the checks at the top reaches no notify at all.
OSStatus AudioUnitInstance::render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, uint32_t bus,
                                   uint32_t frames, AudioBufferList* io) noexcept {
    if (!initialized_) return kAudioUnitErr_Uninitialized;
    // Each input buffer holds maxFrames_ samples per channel, so a larger request would run past
    // it.
    if (frames > maxFrames_) return kAudioUnitErr_TooManyFramesToProcess;
    if (!io || !ts) return kAudioUnitErr_InvalidPropertyValue;
    AudioUnitRenderActionFlags local = 0;
    if (!flags) flags = &local;
    // The acquire pairs with the release store in addRenderNotify(), so each counted entry is
    // fully written. The count is read once, giving both rounds the same number of calls.
    const int n = notifyCount_.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        // Each notify gets its own copy of the flags, so what it writes there affects neither the
        // next notify nor the caller.
        AudioUnitRenderActionFlags f = *flags | kAudioUnitRenderAction_PreRender;
        notifies_[i].proc(notifies_[i].refCon, &f, ts, bus, frames, io);
    }
    const OSStatus s = process(flags, ts, bus, frames, io);
    for (int i = 0; i < n; ++i) {
        AudioUnitRenderActionFlags f = *flags | kAudioUnitRenderAction_PostRender;
        if (s != noErr) f |= kAudioUnitRenderAction_PostRenderError;
        notifies_[i].proc(notifies_[i].refCon, &f, ts, bus, frames, io);
    }
    return s;
}

OSStatus AudioUnitInstance::setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                        const void* data, uint32_t size) {
    // A value larger than needed is accepted, and the extra bytes are not read.
    auto needs = [&](uint32_t bytes) { return data && size >= bytes; };
    switch (id) {
    case kAudioUnitProperty_StreamFormat:
    case kAudioUnitProperty_SampleRate: {
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output) return kAudioUnitErr_InvalidScope;
        auto& formats = scope == kAudioUnitScope_Input ? inputs_ : inputs_;
        (void)formats;
        AudioStreamBasicDescription* target;
        if (scope == kAudioUnitScope_Input) {
            if (element >= inputs_.size()) return kAudioUnitErr_InvalidElement;
            target = &inputs_[element].format;
        } else {
            if (element >= outputFormats_.size()) return kAudioUnitErr_InvalidElement;
            target = &outputFormats_[element];
        }
        if (initialized_) return kAudioUnitErr_CannotDoInCurrentContext;
        // The change is made and checked on a copy, so a refused value leaves the old format in
        // place. Setting only the sample rate keeps the channel count.
        AudioStreamBasicDescription f = *target;
        if (id == kAudioUnitProperty_StreamFormat) {
            if (!needs(sizeof(AudioStreamBasicDescription))) return kAudioUnitErr_InvalidPropertyValue;
            std::memcpy(&f, data, sizeof f);
        } else {
            if (!needs(sizeof(double))) return kAudioUnitErr_InvalidPropertyValue;
            std::memcpy(&f.mSampleRate, data, sizeof(double));
        }
        if (!formatSupported(f)) return kAudioUnitErr_FormatNotSupported;
        *target = f;
        // From now on OutputUnit::initialize() keeps this format instead of copying the input's.
        if (scope == kAudioUnitScope_Output) outputFormatSet_[element] = true;
        propertyChanged(id, scope, element);
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        if (!needs(4)) return kAudioUnitErr_InvalidPropertyValue;
        uint32_t v;
        std::memcpy(&v, data, 4);
        // A slice of zero frames would leave the input buffers empty.
        if (v == 0) return kAudioUnitErr_InvalidPropertyValue;
        if (initialized_) return kAudioUnitErr_CannotDoInCurrentContext;
        maxFrames_ = v;
        return noErr;
    }
    case kAudioUnitProperty_SetRenderCallback: {
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        if (element >= inputs_.size()) return kAudioUnitErr_InvalidElement;
        if (!needs(sizeof(AURenderCallbackStruct))) return kAudioUnitErr_InvalidPropertyValue;
        std::memcpy(&inputs_[element].callback, data, sizeof(AURenderCallbackStruct));
        // An input has one source at a time, so a callback replaces a connection, and
        // MakeConnection clears the callback in turn. Setting a null callback leaves the input
        // with no source.
        inputs_[element].source = nullptr;
        return noErr;
    }
    case kAudioUnitProperty_MakeConnection: {
        if (scope != kAudioUnitScope_Input) return kAudioUnitErr_InvalidScope;
        if (element >= inputs_.size()) return kAudioUnitErr_InvalidElement;
        if (!needs(sizeof(AudioUnitConnection))) return kAudioUnitErr_InvalidPropertyValue;
        AudioUnitConnection c;
        std::memcpy(&c, data, sizeof c);
        // A null source unit means disconnect, so the output number is checked only when there is
        // a source. The element argument picks the input; destInputNumber is not read.
        if (c.sourceAudioUnit && c.sourceOutputNumber >= c.sourceAudioUnit->outputCount())
            return kAudioUnitErr_InvalidElement;
        // A plain pointer is kept, so the input must be disconnected before the source unit is
        // destroyed.
        inputs_[element].source = c.sourceAudioUnit;
        inputs_[element].sourceBus = c.sourceOutputNumber;
        inputs_[element].callback = {};
        // Taking over the source's format makes the buffers fit what it delivers. On an
        // initialised unit the format stays, because the storage already has its size.
        if (c.sourceAudioUnit && !initialized_)
            inputs_[element].format = c.sourceAudioUnit->outputFormat(c.sourceOutputNumber);
        return noErr;
    }
    case kAudioUnitProperty_ElementCount: {
        if (scope != kAudioUnitScope_Input || !canChangeInputCount()) return kAudioUnitErr_InvalidProperty;
        if (!needs(4)) return kAudioUnitErr_InvalidPropertyValue;
        uint32_t v;
        std::memcpy(&v, data, 4);
        if (v == 0 || v > 64) return kAudioUnitErr_InvalidPropertyValue;
        if (initialized_) return kAudioUnitErr_CannotDoInCurrentContext;
        // Copied by value before resize(), which may move the elements. Added inputs whose format
        // is still blank take it, and inputs cut off by a smaller count lose their connection or
        // callback.
        const auto format = inputs_.empty() ? canonicalAudioFormat(44100, 2) : inputs_[0].format;
        inputs_.resize(v);
        for (auto& in : inputs_)
            if (in.format.mFormatID == 0) in.format = format;
        return noErr;
    }
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus AudioUnitInstance::getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                        void* data, uint32_t* ioSize) {
    // The caller passes its capacity in ioSize and gets back the size written. If the capacity is
    // too small, nothing is written.
    auto put = [&](const void* v, uint32_t bytes) -> OSStatus {
        if (!data || !ioSize || *ioSize < bytes) return kAudioUnitErr_InvalidPropertyValue;
        std::memcpy(data, v, bytes);
        *ioSize = bytes;
        return noErr;
    };
    switch (id) {
    case kAudioUnitProperty_StreamFormat:
    case kAudioUnitProperty_SampleRate: {
        const AudioStreamBasicDescription* f;
        if (scope == kAudioUnitScope_Input) {
            if (element >= inputs_.size()) return kAudioUnitErr_InvalidElement;
            f = &inputs_[element].format;
        } else if (scope == kAudioUnitScope_Output) {
            if (element >= outputFormats_.size()) return kAudioUnitErr_InvalidElement;
            f = &outputFormats_[element];
        } else {
            return kAudioUnitErr_InvalidScope;
        }
        return id == kAudioUnitProperty_StreamFormat ? put(f, sizeof *f) : put(&f->mSampleRate, sizeof(double));
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        return put(&maxFrames_, 4);
    case kAudioUnitProperty_ElementCount: {
        // Any scope other than input reports the number of outputs.
        const uint32_t n = scope == kAudioUnitScope_Input ? inputCount() : outputCount();
        return put(&n, 4);
    }
    case kAudioUnitProperty_Latency: {
        const double zero = 0;
        return put(&zero, sizeof zero);
    }
    case kAudioUnitProperty_SetRenderCallback:
        if (element >= inputs_.size()) return kAudioUnitErr_InvalidElement;
        return put(&inputs_[element].callback, sizeof(AURenderCallbackStruct));
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus AudioUnitInstance::addPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                                void* refCon) {
    if (!proc) return kAudioUnitErr_InvalidPropertyValue;
    // Duplicates are kept, so a listener added twice is called twice, and a single removal takes
    // away both.
    listeners_.push_back({id, proc, refCon});
    return noErr;
}

OSStatus AudioUnitInstance::removePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                                   void* refCon) {
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.proc == proc && l.refCon == refCon; });
    return noErr;
}

void AudioUnitInstance::propertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element) {
    // The loop runs over a copy, so a listener may add or remove listeners. One removed during the
    // loop is still called this time.
    const auto copy = listeners_;
    for (const auto& l : copy)
        if (l.id == id) l.proc(l.refCon, this, id, scope, element);
}

OSStatus AudioUnitInstance::addRenderNotify(AURenderCallback proc, void* refCon) {
    const int n = notifyCount_.load();
    if (!proc) return kAudioUnitErr_InvalidPropertyValue;
    // The notify table has a fixed size, so adding never moves entries a render might be reading;
    // a full table is refused.
    if (n >= int(notifies_.size())) return kAudioUnitErr_CannotDoInCurrentContext;
    // The entry is written before the count is raised with release order, so a render that sees
    // the new count also sees the entry.
    notifies_[n] = {proc, refCon};
    notifyCount_.store(n + 1, std::memory_order_release);
    return noErr;
}

OSStatus AudioUnitInstance::removeRenderNotify(AURenderCallback proc, void* refCon) {
    int n = notifyCount_.load();
    for (int i = 0; i < n; ++i)
        if (notifies_[i].proc == proc && notifies_[i].refCon == refCon) {
            // Later entries move down one place, which keeps the call order: removing the first of
            // A, B, C leaves B, C. Only the first match goes, and finding none is not an error.
            for (int j = i; j + 1 < n; ++j) notifies_[j] = notifies_[j + 1];
            notifyCount_.store(--n, std::memory_order_release);
            return noErr;
        }
    return noErr;
}

// --- Output unit ------------------------------------------------------------

OutputUnit::OutputUnit(const AudioComponentDescription& d) : AudioUnitInstance(d, 1, 1) {}

OSStatus OutputUnit::initialize() {
    if (initialized_) return noErr;
    // Must come before the base call, which checks the formats. It is repeated on each initialise,
    // so a changed input format carries over: with an input at 48000 and no output format set, the
    // output is 48000 too and nothing is converted.
    if (!outputFormatSet_[0]) outputFormats_[0] = inputs_[0].format;
    // The output follows the input's rate unless it was set; channels map
    // one to one (a mono input feeds every output channel).
    if (OSStatus s = AudioUnitInstance::initialize()) return s;
    const double inRate = inputs_[0].format.mSampleRate, outRate = outputFormats_[0].mSampleRate;
    // Rates closer than this count as equal, and then the converter is neither prepared nor used.
    converting_ = std::abs(inRate - outRate) > 1e-9;
    if (converting_ &&
        !converter_.prepare(inputs_[0].format.mChannelsPerFrame, std::min<uint32_t>(maxFrames_, 512),
                            RateConverter::Quality::Medium, &OutputUnit::pullForConverter, this)) {
        // The base class has already marked the unit as initialised, so this is taken back when
        // the converter cannot be prepared.
        initialized_ = false;
        return kAudioUnitErr_FailedInitialization;
    }
    if (converting_) converted_.assign(size_t(inputs_[0].format.mChannelsPerFrame) * maxFrames_, 0.f);
    inputSampleTime_ = 0;
    return noErr;
}

OSStatus OutputUnit::uninitialize() {
    // Stopping comes first, so is-running listeners are told before the converter is released.
    if (isRunning()) stop();
    converter_.release();
    return AudioUnitInstance::uninitialize();
}

OSStatus OutputUnit::reset(AudioUnitScope, AudioUnitElement) {
    // The converter carries state from one read to the next, which must not leak into audio after
    // a jump. It is only touched when initialize() prepared it.
    if (converting_) converter_.reset();
    inputSampleTime_ = 0;
    return noErr;
}

OSStatus OutputUnit::getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                                 uint32_t* ioSize) {
    if (id == kAudioOutputUnitProperty_IsRunning) {
        const uint32_t v = isRunning() ? 1 : 0;
        if (!data || !ioSize || *ioSize < 4) return kAudioUnitErr_InvalidPropertyValue;
        std::memcpy(data, &v, 4);
        *ioSize = 4;
        return noErr;
    }
    return AudioUnitInstance::getProperty(id, scope, element, data, ioSize);
}

OSStatus OutputUnit::setParameter(AudioUnitParameterID id, AudioUnitScope, AudioUnitElement, float v) noexcept {
    if (id != kHALOutputParam_Volume) return kAudioUnitErr_InvalidParameter;
    // Values outside 0 to 1 are clamped, so 1.5 is stored as 1. The atomic lets the volume change
    // during a render, and relaxed order is enough because no other data depends on it.
    volume_.store(std::clamp(v, 0.f, 1.f), std::memory_order_relaxed);
    return noErr;
}

OSStatus OutputUnit::getParameter(AudioUnitParameterID id, AudioUnitScope, AudioUnitElement, float* v) noexcept {
    if (id != kHALOutputParam_Volume || !v) return kAudioUnitErr_InvalidParameter;
    *v = volume_.load(std::memory_order_relaxed);
    return noErr;
}

void OutputUnit::setRunning(bool running) {
    // exchange() returns the previous state, so listeners hear only real changes: starting twice
    // notifies once.
    if (running_.exchange(running) != running)
        propertyChanged(kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0);
}

// Only the running state changes here; no audio is pulled, and process() does not look at that
// state.
OSStatus OutputUnit::start() {
    if (!initialized_) return kAudioUnitErr_Uninitialized;
    setRunning(true);
    return noErr;
}

OSStatus OutputUnit::stop() {
    setRunning(false);
    return noErr;
}

// Called by the converter during process() whenever it needs input. It always delivers the full
// frame count, with silence in place of a failed pull, and reports the failure through
// pullStatus_, since the return value carries only the count.
long OutputUnit::pullForConverter(void* context, float* const* planar, uint32_t frames) noexcept {
    auto* self = static_cast<OutputUnit*>(context);
    AudioTimeStamp ts;
    // The input has a clock of its own, because the render's time stamp counts output frames: 512
    // frames at 48000 take about 470 input frames at 44100.
    ts.mSampleTime = self->inputSampleTime_;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    AudioBufferList* list = nullptr;
    const OSStatus s = self->pullInput(0, self->pullFlags_, &ts, frames, &list);
    // Advanced after a failed pull as well, so the input's time line keeps in step with the frames
    // handed over.
    self->inputSampleTime_ += frames;
    const uint32_t ch = list->mNumberBuffers;
    for (uint32_t c = 0; c < ch; ++c) {
        if (s == noErr) std::memcpy(planar[c], list->mBuffers[c].mData, sizeof(float) * frames);
        else std::memset(planar[c], 0, sizeof(float) * frames);
    }
    // Only failures are stored, so a later good pull within the same read does not hide an earlier
    // error.
    if (s != noErr) self->pullStatus_ = s;
    return frames;
}

// Brings the input, converted if needed, into per-channel pointers, then applies the volume and
// copies it to the caller's buffers.
OSStatus OutputUnit::process(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, uint32_t, uint32_t frames,
                             AudioBufferList* io) noexcept {
    const uint32_t outCh = io->mNumberBuffers;
    const uint32_t inCh = inputs_[0].format.mChannelsPerFrame;
    float* scratch[kMaxChannels];
    AudioBufferList* list = nullptr;
    OSStatus s = noErr;
    if (converting_) {
        // The converter pulls input into the input buffers and writes its
        // output into converted_.
        for (uint32_t c = 0; c < inCh; ++c) scratch[c] = converted_.data() + size_t(c) * maxFrames_;
        // These two fields are how process() and pullForConverter() talk during the read: flags go
        // in, and the status comes back. The status must be cleared first, or an old error would
        // be returned again.
        pullFlags_ = flags;
        pullStatus_ = noErr;
        // Output rate over input rate, the inverse of an output's rate scalar: 44100 in and 48000
        // out give about 1.088.
        const double ratio = outputFormats_[0].mSampleRate / inputs_[0].format.mSampleRate;
        converter_.read(ratio, scratch, frames);
        s = pullStatus_;
        // Needed below only for its channel count; the converted samples are in scratch.
        list = inputs_[0].list;
    } else {
        s = pullInput(0, flags, ts, frames, &list);
        // Without conversion a failed pull returns here and leaves the caller's buffers untouched.
        // With conversion the buffers are still filled, and the error is returned at the end.
        if (s != noErr) return s;
        // The pointers come from the list and not from the storage, because a source may have
        // pointed the list at buffers of its own.
        for (uint32_t c = 0; c < list->mNumberBuffers; ++c) scratch[c] = static_cast<float*>(list->mBuffers[c].mData);
    }
    const float gain = volume_.load(std::memory_order_relaxed);
    for (uint32_t c = 0; c < outCh; ++c) {
        auto* dst = static_cast<float*>(io->mBuffers[c].mData);
        // Sizes are in bytes, so 512 frames need at least 2048 in each buffer.
        if (!dst || io->mBuffers[c].mDataByteSize < frames * 4) return kAudioUnitErr_TooManyFramesToProcess;
        // A stereo input on four outputs fills channels 0 and 1 and leaves 2 and 3 silent, while a
        // mono input fills all four.
        const uint32_t from = inCh == 1 ? 0 : c;
        if (from < list->mNumberBuffers) {
            for (uint32_t f = 0; f < frames; ++f) dst[f] = scratch[from][f] * gain;
        } else {
            std::memset(dst, 0, sizeof(float) * frames);
        }
        io->mBuffers[c].mDataByteSize = frames * 4;
    }
    return s;
}

// --- Plain functions ----------------------------------------------------------

OSStatus AudioUnitInitialize(AudioUnit u) { return u ? u->initialize() : kAudioUnitErr_InvalidPropertyValue; }
OSStatus AudioUnitUninitialize(AudioUnit u) { return u ? u->uninitialize() : kAudioUnitErr_InvalidPropertyValue; }
// Like its neighbours, this turns a null unit into an error status instead of calling through it.
OSStatus AudioUnitReset(AudioUnit u, AudioUnitScope s, AudioUnitElement e) {
    return u ? u->reset(s, e) : kAudioUnitErr_InvalidPropertyValue;
}
OSStatus AudioUnitSetProperty(AudioUnit u, AudioUnitPropertyID id, AudioUnitScope s, AudioUnitElement e,
                              const void* data, uint32_t size) {
    return u ? u->setProperty(id, s, e, data, size) : kAudioUnitErr_InvalidPropertyValue;
}
OSStatus AudioUnitGetProperty(AudioUnit u, AudioUnitPropertyID id, AudioUnitScope s, AudioUnitElement e, void* data,
                              uint32_t* ioSize) {
    return u ? u->getProperty(id, s, e, data, ioSize) : kAudioUnitErr_InvalidPropertyValue;
}
OSStatus AudioUnitGetPropertyInfo(AudioUnit u, AudioUnitPropertyID id, AudioUnitScope s, AudioUnitElement e,
                                  uint32_t* outSize, bool* outWritable) {
    if (!u) return kAudioUnitErr_InvalidPropertyValue;
    // The size is found by really reading the property into a scratch buffer, so a property that
    // cannot be read gives its read error here, and one larger than the buffer does too.
    unsigned char probe[4096];
    uint32_t size = sizeof probe;
    const OSStatus st = u->getProperty(id, s, e, probe, &size);
    if (st != noErr) return st;
    if (outSize) *outSize = size;
    if (outWritable) *outWritable = id != kAudioOutputUnitProperty_IsRunning && id != kAudioUnitProperty_Latency;
    return noErr;
}
// The frame offset is ignored: the value goes to the unit at once, not at a position within the
// next buffer.
OSStatus AudioUnitSetParameter(AudioUnit u, AudioUnitParameterID id, AudioUnitScope s, AudioUnitElement e, float v,
                               uint32_t) {
    return u ? u->setParameter(id, s, e, v) : kAudioUnitErr_InvalidPropertyValue;
}
OSStatus AudioUnitGetParameter(AudioUnit u, AudioUnitParameterID id, AudioUnitScope s, AudioUnitElement e, float* v) {
    return u ? u->getParameter(id, s, e, v) : kAudioUnitErr_InvalidPropertyValue;
}
OSStatus AudioUnitRender(AudioUnit u, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, uint32_t bus,
                         uint32_t frames, AudioBufferList* io) {
    return u ? u->render(flags, ts, bus, frames, io) : kAudioUnitErr_InvalidPropertyValue;
}
OSStatus AudioUnitAddPropertyListener(AudioUnit u, AudioUnitPropertyID id, AudioUnitPropertyListenerProc p, void* r) {
    return u ? u->addPropertyListener(id, p, r) : kAudioUnitErr_InvalidPropertyValue;
}
OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit u, AudioUnitPropertyID id,
                                                     AudioUnitPropertyListenerProc p, void* r) {
    return u ? u->removePropertyListener(id, p, r) : kAudioUnitErr_InvalidPropertyValue;
}
OSStatus AudioUnitAddRenderNotify(AudioUnit u, AURenderCallback p, void* r) {
    return u ? u->addRenderNotify(p, r) : kAudioUnitErr_InvalidPropertyValue;
}
OSStatus AudioUnitRemoveRenderNotify(AudioUnit u, AURenderCallback p, void* r) {
    return u ? u->removeRenderNotify(p, r) : kAudioUnitErr_InvalidPropertyValue;
}
OSStatus AudioOutputUnitStart(AudioUnit u) { return u ? u->start() : kAudioUnitErr_InvalidPropertyValue; }
RenderFault* AudioOutputUnitRenderFault(AudioUnit u) {
    // The cast finds out whether the unit is an output, and also yields null for a null unit. The
    // fault belongs to the unit, so the pointer is good only as long as the unit lives.
    auto* output = dynamic_cast<OutputUnit*>(u);
    return output ? &output->renderFault() : nullptr;
}
OSStatus AudioOutputUnitStop(AudioUnit u) { return u ? u->stop() : kAudioUnitErr_InvalidPropertyValue; }

} // namespace orvo
