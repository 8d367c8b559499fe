#pragma once
// Key pre-processing: turns each buffer the key engine receives (any rate
// from 8192 Hz up, any channel count) into mono samples at the analysis rate
// (8192 Hz) with the low bass removed, and hands them to a sample sink (the
// engine's ring). Per call: sum the channels into the first (a plain sum, no
// scaling), convert to the output rate with the kit's Kaiser-windowed sinc
// converter (length setting 5), high-pass at 75 Hz (second-order Butterworth),
// append. Works in place in the caller's buffer; allocates nothing while
// processing; converter and filter state run on across calls, so any split of
// a stream into buffers gives the same samples. One thread at a time.

#include <cstdint>

class CResampleFloat;

namespace ostKeyScan {

class CEQ;

// Receives the converted samples in stream order.
class CSampleSink {
public:
    virtual ~CSampleSink() = default;
    virtual void Append(const float* samples, int32_t count) = 0;
};

class CKeyPreProcess {
public:
    static constexpr float kHighPassHz = 75.0f;
    static constexpr int32_t kLengthSetting = 5;

    // 0; 1000001 when the converter or the filter cannot be made (channel
    // count below 1, output rate above the input rate, short memory); nothing is left
    // behind then and *out is null.
    static int32_t Create(CKeyPreProcess** out, int32_t inputRate, int32_t outputRate, int32_t channels,
                          int32_t maxFrames);
    static int32_t Destroy(CKeyPreProcess** instance);
    virtual ~CKeyPreProcess();

    // channels: `channels` buffers of *frameCount floats (1 ... maxFrames).
    // Afterwards *frameCount is the number of converted samples, which the
    // first buffer holds at its front and which went to the sink.
    int32_t Process(float** channels, int32_t* frameCount, CSampleSink* sink);
    // One interleaved buffer of *frameCount x channels floats; the mono mix and
    // then the converted samples are written to its front.
    int32_t Process(float* interleaved, int32_t* frameCount, CSampleSink* sink);

    // Changes the output rate (1 ... the input rate) and designs the filter for
    // it. 0, or 5000003 for an unusable rate (nothing changes).
    int32_t SetOutputSampleRate(int32_t outputRate);
    int32_t OutputSampleRate() const { return outputRate_; }

private:
    CKeyPreProcess(int32_t inputRate, int32_t outputRate, int32_t channels)
        : channels_(channels), inputRate_(inputRate), outputRate_(outputRate) {}
    int32_t ConvertFilterAppend(float* mono, int32_t* frameCount, CSampleSink* sink);

    CResampleFloat* converter_ = nullptr;
    CEQ* highPass_ = nullptr;
    int32_t channels_;
    int32_t inputRate_;
    int32_t outputRate_;
    int32_t maxFrames_ = 0;
};

}  // namespace ostKeyScan
