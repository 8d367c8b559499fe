/*
 * Reduces multichannel audio to filtered mono at a lower or equal rate, reusing the caller's
 * memory. Both Process overloads validate, mix down to the front of the first buffer and then
 * share ConvertFilterAppend, which converts, filters and delivers. The converter and filter belong
 * to the instance and carry the stream's state, so one instance must serve one stream with its
 * buffers in order.
 */
#include "engines/key/KeyPreProcess.h"

#include <cstddef>
#include <new>

#include "engines/foundation/Biquad.h"
#include "engines/foundation/EngineCodes.h"
#include "engines/foundation/ResampleFloat.h"

namespace ostKeyScan {

using namespace ostrel;

namespace {
// One channel is enough because the filter runs after the mix-down. It is designed for the output
// rate, since it sees converted samples.
CEQ* MakeHighPass(int32_t rate) {
    CEQ* f = CEQ::Create(rate, 1);
    if (!f) return nullptr;
    if (f->SetParam(CEQ::kHighPass, CKeyPreProcess::kHighPassHz, 0.0f, 1.0f) != kOk) {
        delete f;
        return nullptr;
    }
    return f;
}
}  // namespace

int32_t CKeyPreProcess::Create(CKeyPreProcess** out, int32_t inputRate, int32_t outputRate, int32_t channels,
                               int32_t maxFrames) {
    if (!out) return kErrInvalidArgument;
    *out = nullptr;
    // The conversion works in place, so it can only keep or lower the rate.
    if (channels < 1 || inputRate < 1 || outputRate < 1 || outputRate > inputRate || maxFrames < 1)
        return kErrCreateFailed;
    auto* p = new (std::nothrow) CKeyPreProcess(inputRate, outputRate, channels);
    if (!p) return kErrCreateFailed;
    p->maxFrames_ = maxFrames;
    p->converter_ = CResampleFloat::Create(1, kLengthSetting, maxFrames);
    p->highPass_ = p->converter_ ? MakeHighPass(outputRate) : nullptr;
    // Deleting p also releases the converter when only the filter failed; a null member is
    // harmless to delete.
    if (!p->converter_ || !p->highPass_) {
        delete p;
        return kErrCreateFailed;
    }
    *out = p;
    return kOk;
}

int32_t CKeyPreProcess::Destroy(CKeyPreProcess** instance) {
    if (!instance || !*instance) return kErrInvalidArgument;
    delete *instance;
    *instance = nullptr;
    return kOk;
}

CKeyPreProcess::~CKeyPreProcess() {
    delete converter_;
    delete highPass_;
}

int32_t CKeyPreProcess::SetOutputSampleRate(int32_t outputRate) {
    if (outputRate < 1 || outputRate > inputRate_) return kErrInvalidArgument;
    // The new filter is made before the old one goes, so a failure leaves the current rate and
    // filter working. The converter needs no change, as it receives both rates with every call.
    CEQ* f = MakeHighPass(outputRate);
    if (!f) return kErrInvalidArgument;
    delete highPass_;
    highPass_ = f;
    outputRate_ = outputRate;
    return kOk;
}

int32_t CKeyPreProcess::Process(float** channels, int32_t* frameCount, CSampleSink* sink) {
    if (!channels || !frameCount || !channels[0] || *frameCount < 1 || *frameCount > maxFrames_)
        return kErrInvalidArgument;
    const int32_t n = *frameCount;
    // Every pointer is checked before the first addition, so a rejected call leaves the samples
    // unmodified.
    for (int32_t ch = 1; ch < channels_; ++ch)
        if (!channels[ch]) return kErrInvalidArgument;
    float* mono = channels[0];
    for (int32_t ch = 1; ch < channels_; ++ch) {
        const float* x = channels[ch];
        for (int32_t i = 0; i < n; ++i) mono[i] += x[i];
    }
    return ConvertFilterAppend(mono, frameCount, sink);
}

int32_t CKeyPreProcess::Process(float* interleaved, int32_t* frameCount, CSampleSink* sink) {
    if (!interleaved || !frameCount || *frameCount < 1 || *frameCount > maxFrames_) return kErrInvalidArgument;
    const size_t n = static_cast<size_t>(*frameCount);
    const size_t c = static_cast<size_t>(channels_);
    // Ascending order: frame i's sum lands on position i <= i * c, which no
    // later frame reads.
    for (size_t i = 0; i < n; ++i) {
        const float* frame = interleaved + i * c;
        // The sum is collected in a local and stored once the whole frame has been read. With two
        // channels, frame 3 reads positions 6 and 7 and writes position 3.
        float sum = frame[0];
        for (size_t ch = 1; ch < c; ++ch) sum += frame[ch];
        interleaved[i] = sum;
    }
    return ConvertFilterAppend(interleaved, frameCount, sink);
}

int32_t CKeyPreProcess::ConvertFilterAppend(float* mono, int32_t* frameCount, CSampleSink* sink) {
    float* buffers[1] = {mono};
    // The input length also serves as the output limit, which suffices because the output rate
    // never exceeds the input rate: 4410 frames at 44100 Hz become about 819 at 8192 Hz.
    const int32_t produced = converter_->Process(buffers, *frameCount, *frameCount, static_cast<float>(inputRate_),
                                                 static_cast<float>(outputRate_));
    *frameCount = produced > 0 ? produced : 0;
    // A short buffer may yield no output yet. That counts as success, and the sink is not called.
    if (*frameCount == 0) return kOk;
    highPass_->Process(buffers, *frameCount);
    // The sink gets a pointer into the caller's buffer, so it must copy what it wants to keep.
    // Without a sink the samples just stay there.
    if (sink) sink->Append(mono, *frameCount);
    return kOk;
}

}  // namespace ostKeyScan
