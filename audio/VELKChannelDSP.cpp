/*
 * Provides a float ring buffer, a stereo-to-mono fold and a spectral remover that replaces the
 * centre of a frequency band with the difference of two channels. The remover's samples go from
 * the caller into one input queue per channel, through overlapping frames in processFrame, into
 * output queues and back to the caller. The channels always move in step, so channel 0's queue
 * counts stand for all of them. Creation and initialisation allocate and may throw, while the two
 * process functions answer bad arguments with silence, a return of 0 and a shared fault counter.
 */
#include "audio/VELKChannelDSP.h"

#include "platform/accelerate/RealFFT.h"
#include "platform/accelerate/VectorOps.h"
#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace acc = orvo::accelerate;

namespace {
constexpr uint32_t kTransformLength = 4096;
constexpr uint32_t kWindowLength = 2048;
constexpr uint32_t kHop = 1024;
constexpr uint32_t kSpectrumLength = kTransformLength / 2;
constexpr double kDefaultLowHz = 150.0;
constexpr double kDefaultHighHz = 3600.0;

// Writes frames zeros into each non-null channel of output (if any).
void silence(float** output, uint32_t channels, uint64_t frames) noexcept {
    if (!output) return;
    for (uint32_t c = 0; c < channels; ++c)
        if (output[c]) std::memset(output[c], 0, sizeof(float) * frames);
}

// The memory comes from calloc, so it must be released with std::free and not with delete.
float* zeroedFloats(std::size_t count) {
    auto* p = static_cast<float*>(std::calloc(count, sizeof(float)));
    if (!p) throw std::bad_alloc();
    return p;
}
} // namespace

// Allocated with calloc and no constructor call, so members have to be valid as zero bytes.
// Spectrum B receives the full transform and keeps what lies outside the band; spectrum A takes
// the band itself. The frame buffer is reused along the way for input, in-band signal and finished
// mix.
struct VVocalRemoverChannel {
    VBufferQueue inputQueue;
    VBufferQueue outputQueue;
    float* frame;       // 4096
    // The windowed second half of the last frame, waiting to be added to the first half of the
    // next.
    float* overlapTail; // 1024
    float* realA;       // split spectrum A (2048 + 2048)
    float* imagA;
    float* realB;       // split spectrum B
    float* imagB;
    float* averaged;    // 2048
};

extern "C" {

// ---- VBufferQueue ----------------------------------------------------------

VBufferQueue* VBufferQueueCreate(uint32_t capacity) {
    auto* queue = static_cast<VBufferQueue*>(std::calloc(1, sizeof(VBufferQueue)));
    if (!queue) throw std::bad_alloc();
    VBufferQueueInitialize(queue, capacity);
    return queue;
}

void VBufferQueueDestroy(VBufferQueue* queue) {
    if (!queue) return;
    VBufferQueueDealloc(queue);
    std::free(queue);
}

void VBufferQueueInitialize(VBufferQueue* queue, uint32_t capacity) {
    // Positions are taken modulo the capacity, so zero would divide by zero.
    ORVO_PRECONDITION(capacity > 0);
    queue->buffer = zeroedFloats(capacity);
    queue->mLength = capacity;
    queue->readPosition = 0;
    queue->writePosition = 0;
    // Read and write positions are equal both when the queue is empty and when it is full; this
    // count tells the two apart.
    queue->mUsed = 0;
}

void VBufferQueueDealloc(VBufferQueue* queue) {
    std::free(queue->buffer);
    // Nulling the pointer makes a second Dealloc harmless, but the queue needs Initialize before
    // it is used again.
    queue->buffer = nullptr;
}

bool VBufferQueueAppend(VBufferQueue* self, const float* source, uint64_t inLength) {
    // All or nothing: a block that does not fit changes nothing. Comparing with the free space
    // avoids the overflow that adding inLength to mUsed could cause.
    if (inLength > self->mLength - self->mUsed || (inLength > 0 && !source)) return false;
    // A block may wrap once. With capacity 8 and write position 6, appending 5 puts 2 samples at 6
    // and 7, 3 at 0 to 2, and leaves the position at 11 % 8 = 3.
    const uint64_t first = std::min(inLength, self->mLength - self->writePosition);
    if (first > 0) std::memcpy(self->buffer + self->writePosition, source, sizeof(float) * first);
    if (inLength > first) std::memcpy(self->buffer, source + first, sizeof(float) * (inLength - first));
    self->writePosition = (self->writePosition + inLength) % self->mLength;
    self->mUsed += inLength;
    return true;
}

// Copies without consuming: the same samples come back until VBufferQueueAdvance is called. The
// remover needs this to read 2048 samples and step by only 1024.
bool VBufferQueueRead(VBufferQueue* self, float* inDestination, uint64_t inLength) {
    if (!inDestination || inLength > self->mUsed) return false;
    const uint64_t first = std::min(inLength, self->mLength - self->readPosition);
    if (first > 0) std::memcpy(inDestination, self->buffer + self->readPosition, sizeof(float) * first);
    if (inLength > first) std::memcpy(inDestination + first, self->buffer, sizeof(float) * (inLength - first));
    return true;
}

bool VBufferQueueAdvance(VBufferQueue* self, uint64_t inLength) {
    if (inLength > self->mUsed) return false;
    self->readPosition = (self->readPosition + inLength) % self->mLength;
    self->mUsed -= inLength;
    return true;
}

// The old samples stay in memory but are out of reach, since mUsed is 0 and reads are checked
// against it.
void VBufferQueueClear(VBufferQueue* queue) {
    queue->readPosition = 0;
    queue->writePosition = 0;
    queue->mUsed = 0;
}

uint64_t VBufferQueueLength(const VBufferQueue* queue) { return queue->mLength; }
uint64_t VBufferQueueUsed(const VBufferQueue* queue) { return queue->mUsed; }

// ---- VMono -------------------------------------------------------------------

VMono* VMonoCreate(void) {
    auto* mono = static_cast<VMono*>(std::calloc(1, sizeof(VMono)));
    if (!mono) throw std::bad_alloc();
    VMonoInitialize(mono);
    return mono;
}
void VMonoDestroy(VMono* mono) {
    if (!mono) return;
    VMonoDealloc(mono);
    std::free(mono);
}
void VMonoInitialize(VMono* mono) {
    mono->panAmount = 0.5;
    mono->outOfPhase = false;
}
// VMonoInitialize allocates nothing, so there is nothing to release.
void VMonoDealloc(VMono*) {}
void VMonoSetPanAmount(VMono* mono, double panAmount) { mono->panAmount = panAmount; }
double VMonoPanAmount(const VMono* mono) { return mono->panAmount; }
void VMonoSetOutOfPhase(VMono* mono, bool outOfPhase) { mono->outOfPhase = outOfPhase; }
bool VMonoOutOfPhase(const VMono* mono) { return mono->outOfPhase; }

uint32_t VMonoProcess(VMono* mono, float** input, uint32_t inSignalLength, float** output, uint32_t outSignalLength) {
    auto& fault = VChannelDSPRenderFault();
    // The output is checked before the input, because the later failures write silence into it.
    ORVO_RENDER_CHECK(fault, output && output[0] && output[1], silence(output, 2, outSignalLength); return 0);
    ORVO_RENDER_CHECK(fault, mono && input && input[0] && input[1], silence(output, 2, outSignalLength); return 0);
    ORVO_RENDER_CHECK(fault, inSignalLength == outSignalLength, silence(output, 2, outSignalLength); return 0);
    // Used as stored, without clamping. At 0 both outputs equal the left input, and at 1 in phase
    // both equal the right.
    const double p = mono->panAmount;
    const double q = 1.0 - p;
    const double sign = mono->outOfPhase ? -1.0 : 1.0;
    const float* inL = input[0];
    const float* inR = input[1];
    float* outL = output[0];
    float* outR = output[1];
    for (uint32_t i = 0; i < inSignalLength; ++i) {
        const double l = inL[i], r = inR[i]; // read both before writing: output may alias input
        // With p = 0.5, l = 0.8 and r = 0.4, newL is 0.4 + 0.2 = 0.6 and newR is 0.3 + 0.2 = 0.5.
        // Out of phase the right share is subtracted, giving 0.2 and -0.1.
        const float newL = static_cast<float>(q * l + sign * p * r);
        // The right result folds the left result just made, not the incoming left.
        const float newR = static_cast<float>(q * static_cast<double>(newL) + sign * p * r);
        outL[i] = newL;
        outR[i] = newR;
    }
    return inSignalLength;
}

// ---- VVocalRemover ---------------------------------------------------------

VVocalRemover* VVocalRemoverCreate(uint32_t sampleRate, uint32_t channelCount, uint32_t queueCapacity) {
    auto* remover = static_cast<VVocalRemover*>(std::calloc(1, sizeof(VVocalRemover)));
    if (!remover) throw std::bad_alloc();
    VVocalRemoverInitialize(remover, sampleRate, channelCount, queueCapacity);
    return remover;
}

void VVocalRemoverDestroy(VVocalRemover* remover) {
    if (!remover) return;
    VVocalRemoverDealloc(remover);
    std::free(remover);
}

void VVocalRemoverInitialize(VVocalRemover* remover, uint32_t sampleRate, uint32_t channelCount, uint32_t queueCapacity) {
    ORVO_PRECONDITION(channelCount > 0);
    // bandBin divides by sampleRate / 2 in integer arithmetic, which would be 0 for a rate of 1.
    ORVO_PRECONDITION(sampleRate > 1);
    remover->sampleRate = sampleRate;
    remover->channelCount = channelCount;
    remover->lowFrequency = kDefaultLowHz;
    remover->highFrequency = kDefaultHighHz;
    remover->bypass = false;
    remover->window = zeroedFloats(kWindowLength);
    acc::hannNormalized(remover->window, kWindowLength);
    remover->channels = static_cast<VVocalRemoverChannel*>(std::calloc(channelCount, sizeof(VVocalRemoverChannel)));
    if (!remover->channels) throw std::bad_alloc();
    for (uint32_t c = 0; c < channelCount; ++c) {
        VVocalRemoverChannel& ch = remover->channels[c];
        // A frame starts only when more than 2048 samples are queued, so a capacity of 2048 or
        // less never yields output. The output queue must also hold every hop that one call can
        // complete.
        VBufferQueueInitialize(&ch.inputQueue, queueCapacity);
        VBufferQueueInitialize(&ch.outputQueue, queueCapacity);
        ch.frame = zeroedFloats(kTransformLength);
        ch.overlapTail = zeroedFloats(kHop);
        ch.realA = zeroedFloats(kSpectrumLength);
        ch.imagA = zeroedFloats(kSpectrumLength);
        ch.realB = zeroedFloats(kSpectrumLength);
        ch.imagB = zeroedFloats(kSpectrumLength);
        ch.averaged = zeroedFloats(kSpectrumLength);
    }
    remover->scratchFrame = zeroedFloats(kTransformLength);
    remover->scratchMagnitude = zeroedFloats(kSpectrumLength);
    remover->spectrumCount = 0;
    remover->fft = new acc::RealFFT(kTransformLength);
}

void VVocalRemoverDealloc(VVocalRemover* remover) {
    // channelCount is not reset below, so the test for null channels is what lets a second call
    // pass through.
    for (uint32_t c = 0; c < remover->channelCount && remover->channels; ++c) {
        VVocalRemoverChannel& ch = remover->channels[c];
        VBufferQueueDealloc(&ch.inputQueue);
        VBufferQueueDealloc(&ch.outputQueue);
        for (float* p : {ch.frame, ch.overlapTail, ch.realA, ch.imagA, ch.realB, ch.imagB, ch.averaged}) std::free(p);
    }
    std::free(remover->channels);
    std::free(remover->window);
    std::free(remover->scratchFrame);
    std::free(remover->scratchMagnitude);
    // The field is untyped; the cast is needed for the destructor to run, and delete matches the
    // new in Initialize.
    delete static_cast<acc::RealFFT*>(remover->fft);
    remover->channels = nullptr;
    remover->window = remover->scratchFrame = remover->scratchMagnitude = nullptr;
    remover->fft = nullptr;
}

void VVocalRemoverSetLowFrequency(VVocalRemover* remover, double hz) { remover->lowFrequency = hz; }
double VVocalRemoverLowFrequency(const VVocalRemover* remover) { return remover->lowFrequency; }
void VVocalRemoverSetHighFrequency(VVocalRemover* remover, double hz) { remover->highFrequency = hz; }
double VVocalRemoverHighFrequency(const VVocalRemover* remover) { return remover->highFrequency; }
void VVocalRemoverSetBypass(VVocalRemover* remover, bool bypass) { remover->bypass = bypass; }
bool VVocalRemoverIsBypassed(const VVocalRemover* remover) { return remover->bypass; }
uint32_t VVocalRemoverChannelCount(const VVocalRemover* remover) { return remover->channelCount; }
uint32_t VVocalRemoverLatency(const VVocalRemover*) { return kTransformLength; }
uint32_t VVocalRemoverSpectrumLength(const VVocalRemover*) { return kSpectrumLength; }

uint32_t VVocalRemoverGetSpectrum(VVocalRemover* remover, float** spectra, uint32_t length) {
    // The length must be exactly 2048, otherwise nothing is copied. The caller supplies one
    // non-null array per channel; the values are averaged power, not amplitude.
    if (length != kSpectrumLength || !spectra) return 0;
    for (uint32_t c = 0; c < remover->channelCount; ++c)
        std::memcpy(spectra[c], remover->channels[c].averaged, sizeof(float) * kSpectrumLength);
    return kSpectrumLength;
}

void VVocalRemoverReset(VVocalRemover* remover) {
    for (uint32_t c = 0; c < remover->channelCount; ++c) {
        VVocalRemoverChannel& ch = remover->channels[c];
        // Tails and queues go together, so no earlier audio is mixed into what follows. Band
        // edges, bypass and the averaged spectrum are kept.
        std::memset(ch.overlapTail, 0, sizeof(float) * kHop);
        VBufferQueueClear(&ch.inputQueue);
        VBufferQueueClear(&ch.outputQueue);
    }
}

namespace {

// Band edge as a packed element index: rint(hz / halfRate * 2048), held to
// [1, upper]. Values that are not numbers count as the lowest bin.
uint32_t bandBin(double hz, uint32_t sampleRate, uint32_t upper) {
    // At 44100 Hz the default edges give 150 / 22050 * 2048 = 13.9, so 14, and 3600 gives 334.4,
    // so 334.
    const double halfRate = static_cast<double>(sampleRate / 2);
    const double bin = std::rint(hz / halfRate * static_cast<double>(kSpectrumLength));
    // Written as a negation because comparisons with NaN are false. The lower limit of 1 keeps
    // element 0, which packs DC and Nyquist, out of the band loop, and both limits are applied
    // before the cast, which is undefined for values out of range.
    if (!(bin >= 1.0)) return 1;
    return bin > static_cast<double>(upper) ? upper : static_cast<uint32_t>(bin);
}

void processFrame(VVocalRemover* remover) {
    auto* fft = static_cast<acc::RealFFT*>(remover->fft);
    const uint32_t channels = remover->channelCount;
    // Cancels the doubling done by the forward call and the factor of 4096 from a round trip: 1 /
    // 8192.
    const float inverseScale = 1.0f / (2.0f * static_cast<float>(kTransformLength));

    // 1. Frames: 2048 queued samples, zero-padded to 4096, no analysis window.
    for (uint32_t c = 0; c < channels; ++c) {
        VVocalRemoverChannel& ch = remover->channels[c];
        std::memset(ch.frame, 0, sizeof(float) * kTransformLength);
        // Cannot fall short, because the caller's loop runs only while more than 2048 samples are
        // queued. The samples stay queued until the hop is consumed at the end.
        VBufferQueueRead(&ch.inputQueue, ch.frame, kWindowLength);
    }
    // 2. Spectra (twice the plain DFT) and the averaged power spectrum.
    for (uint32_t c = 0; c < channels; ++c) {
        VVocalRemoverChannel& ch = remover->channels[c];
        fft->forward(ch.frame, ch.realB, ch.imagB, 2.0f);
        for (uint32_t k = 0; k < kSpectrumLength; ++k)
            remover->scratchMagnitude[k] = (ch.realB[k] * ch.realB[k] + ch.imagB[k] * ch.imagB[k]) * 0.5f / 4096.0f;
        if (remover->spectrumCount == 0) {
            // The average starts as zeros, so adding the first spectrum simply stores it.
            acc::vadd(ch.averaged, remover->scratchMagnitude, ch.averaged, kSpectrumLength);
        } else {
            // The old average weighs five sixths: an average of 6 and a new value of 12 give (30 +
            // 12) / 6 = 7.
            for (uint32_t k = 0; k < kSpectrumLength; ++k)
                ch.averaged[k] = (5.0f * ch.averaged[k] + remover->scratchMagnitude[k]) / 6.0f;
        }
        if (remover->spectrumCount < UINT64_MAX) ++remover->spectrumCount;
    }

    if (remover->bypass) {
        // Spectrum B is left whole here, so the common path below rebuilds the complete signal and
        // adds it to zeros. Bypassed audio thus passes through the same window and queues and
        // keeps the same delay. Clearing 2048 samples is enough, since nothing after them is
        // emitted.
        for (uint32_t c = 0; c < channels; ++c) std::memset(remover->channels[c].frame, 0, sizeof(float) * kWindowLength);
    } else {
        // 4. The in-band part (with DC and Nyquist) into each frame.
        const uint32_t low = bandBin(remover->lowFrequency, remover->sampleRate, kSpectrumLength);
        const uint32_t high = bandBin(remover->highFrequency, remover->sampleRate, kSpectrumLength);
        for (uint32_t c = 0; c < channels; ++c) {
            VVocalRemoverChannel& ch = remover->channels[c];
            std::memset(ch.realA, 0, sizeof(float) * kSpectrumLength);
            std::memset(ch.imagA, 0, sizeof(float) * kSpectrumLength);
            ch.realA[0] = ch.realB[0];
            ch.imagA[0] = ch.imagB[0];
            // The upper edge is exclusive, so at 44100 Hz the defaults move elements 14 to 333. If
            // the high edge is not above the low one, the loop moves nothing.
            for (uint32_t k = low; k < high; ++k) {
                ch.realA[k] = ch.realB[k];
                ch.imagA[k] = ch.imagB[k];
                ch.realB[k] = 0.0f;
                ch.imagB[k] = 0.0f;
            }
            fft->inverse(ch.realA, ch.imagA, ch.frame, inverseScale);
        }
        // 5. The side signal replaces the in-band centre in the first 2048 samples.
        for (uint32_t n = 0; n < kWindowLength; ++n) {
            const float s = channels > 1 ? (remover->channels[0].frame[n] - remover->channels[1].frame[n]) * 0.5f
                                         : remover->channels[0].frame[n] * 0.5f;
            for (uint32_t c = 0; c < channels; ++c) remover->channels[c].frame[n] = s;
        }
    }
    for (uint32_t c = 0; c < channels; ++c) {
        VVocalRemoverChannel& ch = remover->channels[c];
        // 6. Add the rest of the spectrum, halve.
        fft->inverse(ch.realB, ch.imagB, remover->scratchFrame, inverseScale);
        // Adds the out-of-band signal, which still has each channel's own content, to the shared
        // difference.
        acc::vadd(ch.frame, remover->scratchFrame, ch.frame, kTransformLength);
        acc::vsmul(ch.frame, 0.5f, ch.frame, kTransformLength);
        // 7. Window, 8. overlap-add and emit one hop.
        acc::vmul(ch.frame, remover->window, ch.frame, kWindowLength);
        // The tail was windowed in the previous frame, so it is added after this frame's
        // windowing, and before the copy below overwrites it.
        acc::vadd(ch.frame, ch.overlapTail, ch.frame, kHop);
        // VVocalRemoverProcess has already checked that the output queue has room for this hop.
        VBufferQueueAppend(&ch.outputQueue, ch.frame, kHop);
        std::memcpy(ch.overlapTail, ch.frame + kHop, sizeof(float) * kHop);
        // Drops 1024 of the 2048 samples read, leaving the other half to open the next frame.
        VBufferQueueAdvance(&ch.inputQueue, kHop);
    }
}

} // namespace

int32_t VVocalRemoverProcess(VVocalRemover* remover, float** input, int32_t inputLength, float** output, int32_t outputCapacity) {
    auto& fault = VChannelDSPRenderFault();
    const uint64_t capacity = outputCapacity > 0 ? static_cast<uint64_t>(outputCapacity) : 0;
    // Without a remover the channel count is unknown, so the output cannot even be silenced.
    if (!remover) return 0;
    const uint32_t channels = remover->channelCount;
    // Both pointers are optional: a null output only feeds the queues, and a null input only
    // drains them.
    if (output && capacity > 0)
        for (uint32_t c = 0; c < channels; ++c) ORVO_RENDER_CHECK(fault, output[c] != nullptr, silence(output, channels, capacity); return 0);
    if (input && inputLength > 0) {
        // All checks precede the first append, so a rejected block leaves every channel's queues
        // untouched and in step.
        for (uint32_t c = 0; c < channels; ++c) ORVO_RENDER_CHECK(fault, input[c] != nullptr, silence(output, channels, capacity); return 0);
        const VBufferQueue& in = remover->channels[0].inputQueue;
        const VBufferQueue& out = remover->channels[0].outputQueue;
        const uint64_t length = static_cast<uint64_t>(inputLength);
        ORVO_RENDER_CHECK(fault, length <= in.mLength - in.mUsed, silence(output, channels, capacity); return 0);
        // Every frame takes a hop from the input and queues a hop of output;
        // the frames this block completes must fit what the output queue holds.
        const uint64_t queued = in.mUsed + length;
        // Counts the passes of the loop below: 2048 queued samples give 0, 2049 to 3072 give 1,
        // and 3073 give 2. The comparison comes first because the unsigned subtraction would wrap.
        const uint64_t framesDue = queued > kWindowLength ? (queued - kWindowLength - 1) / kHop + 1 : 0;
        // Measured before this call drains anything, so output left unread by earlier calls
        // reduces the room.
        ORVO_RENDER_CHECK(fault, framesDue * kHop <= out.mLength - out.mUsed, silence(output, channels, capacity); return 0);
        for (uint32_t c = 0; c < channels; ++c) VBufferQueueAppend(&remover->channels[c].inputQueue, input[c], length);
    }
    while (VBufferQueueUsed(&remover->channels[0].inputQueue) > kWindowLength) processFrame(remover);
    if (!output || capacity == 0) return 0;
    // May be less than the capacity; samples past n are not written, so callers must use the
    // returned count. With 1024 queued and room for 512, the other 512 wait for the next call.
    const uint64_t n = std::min<uint64_t>(capacity, VBufferQueueUsed(&remover->channels[0].outputQueue));
    for (uint32_t c = 0; c < channels; ++c) {
        VBufferQueueRead(&remover->channels[c].outputQueue, output[c], n);
        VBufferQueueAdvance(&remover->channels[c].outputQueue, n);
    }
    // The cast cannot overflow, since n is at most outputCapacity.
    return static_cast<int32_t>(n);
}

// One counter serves all instances of both processors, so a rise does not tell which one failed.
uint64_t VChannelDSPGetRenderFaults(void) { return VChannelDSPRenderFault().count(); }

} // extern "C"

namespace {
// Constant-initialised: the render thread never meets a guarded first use.
constinit orvo::RenderFault gChannelDspFault;
} // namespace

orvo::RenderFault& VChannelDSPRenderFault() { return gChannelDspFault; }
