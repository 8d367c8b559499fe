#include "analysis/MonoAudioFileVector.h"

#include "analysis/VectorAudio.h"
#include "audio/VELKAudioBuffer.h"
#include "audio/VELKAudioUnit.h"
#include "engines/foundation/ResampleFloat.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/Threads.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvo::analysis {

namespace {

// The graph's input callback: the next frames of the file, from currentFrame
// on. Frames the file did not deliver are silence (a short read must not
// leave the previous slice's samples in the buffers).
OSStatus readFileFrames(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t, uint32_t frames,
                        AudioBufferList* ioData) {
    auto* context = static_cast<VELKAudioFileReaderContext*>(refCon);
    uint32_t read = 0;
    if (!context->readingCompleted) {
        read = frames;
        context->audioFile->readIntoAudioBufferList(ioData, context->currentFrame, &read);
        read = std::min(read, frames);
    }
    for (uint32_t c = 0; c < ioData->mNumberBuffers; ++c) {
        auto* data = static_cast<float*>(ioData->mBuffers[c].mData);
        if (data && read < frames) std::memset(data + read, 0, sizeof(float) * (frames - read));
        ioData->mBuffers[c].mDataByteSize = frames * uint32_t(sizeof(float));
    }
    context->currentFrame += read;
    if (read == 0) context->readingCompleted = true;
    return noErr;
}

// Owns a one-channel buffer list of `frames` frames.
class MonoBuffer {
public:
    explicit MonoBuffer(uint32_t frames) : samples_(frames) {}
    AudioBufferList* list() {
        list_.mNumberBuffers = 1;
        list_.mBuffers[0].mNumberChannels = 1;
        list_.mBuffers[0].mDataByteSize = uint32_t(samples_.size() * sizeof(float));
        list_.mBuffers[0].mData = samples_.data();
        return &list_;
    }

private:
    std::vector<float> samples_;
    AudioBufferList list_;
};

#define MONO_CHECK(expr)                                                                                    \
    ORVO_RETURN_IF_STATUS((expr), kAudioUnitErrorDomain, error, false)

// Steps 3 to 11: the graph built, formatted, connected, initialised and levelled.
struct MonoGraph {
    std::unique_ptr<VELKAudioGraph> graph;
    AudioUnit output = nullptr, mixer = nullptr, limiter = nullptr;
    uint32_t numFrames = 0;

    bool build(const AudioStreamBasicDescription& fileFormat, const AudioStreamBasicDescription& destFormat,
               float ratio, VELKAudioFileReaderContext* context, Error* error) {
        graph = VELKAudioGraph::init();
        if (!graph)
            return fail(error, ORVO_ERROR_HERE(kAudioUnitErrorDomain, kAUGraphErr_NotOpen,
                                               "The audio graph for reading the song could not be made."));
        const AUNode outputNode = graph->addNodeWithType(kAudioUnitType_Output, kAudioUnitSubType_GenericOutput,
                                                         kAudioUnitManufacturer_System, error);
        if (!outputNode) return false;
        const AUNode mixerNode = graph->addNodeWithType(kAudioUnitType_Mixer, kAudioUnitSubType_MatrixMixer,
                                                        kAudioUnitManufacturer_System, error);
        if (!mixerNode) return false;
        const AUNode limiterNode = graph->addNodeWithType(kAudioUnitType_Effect, kAudioUnitSubType_PeakLimiter,
                                                          kAudioUnitManufacturer_System, error);
        if (!limiterNode) return false;
        if (!(output = graph->audioUnitForNode(outputNode, error))) return false;
        if (!(mixer = graph->audioUnitForNode(mixerNode, error))) return false;
        if (!(limiter = graph->audioUnitForNode(limiterNode, error))) return false;

        AudioStreamBasicDescription mixerOutputFormat = fileFormat;
        mixerOutputFormat.mChannelsPerFrame = 1;
        mixerOutputFormat.mBytesPerFrame = mixerOutputFormat.mBytesPerPacket = sizeof(float);
        MONO_CHECK(AudioUnitSetProperty(mixer, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &fileFormat,
                                        sizeof fileFormat));
        MONO_CHECK(AudioUnitSetProperty(mixer, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                                        &mixerOutputFormat, sizeof mixerOutputFormat));
        MONO_CHECK(AudioUnitSetProperty(limiter, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                                        &mixerOutputFormat, sizeof mixerOutputFormat));
        MONO_CHECK(AUGraphConnectNodeInput(graph->graph(), mixerNode, 0, limiterNode, 0));
        MONO_CHECK(AUGraphConnectNodeInput(graph->graph(), limiterNode, 0, outputNode, 0));
        MONO_CHECK(AudioUnitSetProperty(output, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                                        &destFormat, sizeof destFormat));
        const AURenderCallbackStruct callback{&readFileFrames, context};
        MONO_CHECK(AUGraphSetNodeInputCallback(graph->graph(), mixerNode, 0, &callback));

        uint32_t size = sizeof numFrames;
        MONO_CHECK(AudioUnitGetProperty(output, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                                        &numFrames, &size));
        const uint32_t maxFrames = mixerMaximumFramesPerSlice(ratio, numFrames);
        MONO_CHECK(AudioUnitSetProperty(mixer, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                                        &maxFrames, sizeof maxFrames));
        MONO_CHECK(AudioUnitSetProperty(limiter, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                                        &maxFrames, sizeof maxFrames));

        MONO_CHECK(AUGraphInitialize(graph->graph()));
        for (uint32_t c = 0; c < fileFormat.mChannelsPerFrame; ++c) {
            MONO_CHECK(AudioUnitSetParameter(mixer, kMatrixMixerParam_Volume, kAudioUnitScope_Input, c, 1.0f, 0));
            MONO_CHECK(AudioUnitSetParameter(mixer, kMatrixMixerParam_Volume, kAudioUnitScope_Global,
                                             matrixCrosspoint(c, 0), 1.0f, 0));
        }
        MONO_CHECK(AudioUnitSetParameter(mixer, kMatrixMixerParam_Volume, kAudioUnitScope_Output, 0, 1.0f, 0));
        MONO_CHECK(AudioUnitSetParameter(mixer, kMatrixMixerParam_Enable, kAudioUnitScope_Input, 0, 1.0f, 0));
        MONO_CHECK(AudioUnitSetParameter(mixer, kMatrixMixerParam_Enable, kAudioUnitScope_Output, 0, 1.0f, 0));
        MONO_CHECK(AudioUnitSetParameter(mixer, kMatrixMixerParam_Volume, kAudioUnitScope_Global,
                                         kMatrixMixerMasterElement, 1.0f, 0));
        MONO_CHECK(AudioUnitSetParameter(limiter, kLimiterParam_PreGain, kAudioUnitScope_Global, 0,
                                         kMonoVectorPreGainDecibels, 0));
        return true;
    }
};

#undef MONO_CHECK

// Decimation by a whole factor R with a Kaiser-windowed sinc: output m is
// sum_d g[d] x[R m + d], g[d] = 2 fc sinc(2 fc d) kaiser(d / halfWidth) for
// |d| < halfWidth (fc the cut-off in cycles per input sample), x being 0
// before the stream. The input is split into its R phases so that each tap
// runs over contiguous samples for a whole slice of outputs. One thread at a
// time.
class WholeRatioDecimator {
public:
    WholeRatioDecimator(int64_t factor, double cutoff, double halfWidth, double beta) : factor_(factor) {
        reach_ = int64_t(std::ceil(halfWidth)) - 1; // taps at |d| <= reach_
        const double i0Beta = BesselI0(beta);
        for (int64_t d = 0; d <= reach_; ++d) {
            const double x = double(d) * 2.0 * cutoff, u = double(d) / halfWidth;
            const double sinc = d == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
            const double window = BesselI0(beta * std::sqrt(1.0 - u * u)) / i0Beta;
            taps_.push_back(float(2.0 * cutoff * sinc * window));
        }
        lowest_ = floorDiv(-reach_, factor_);
        base_ = factor_ * lowest_; // the zeros before the stream
        input_.assign(std::size_t(-base_), 0.0f);
        phases_.resize(std::size_t(factor_));
    }
    // The converter's own kernel for a whole ratio (Z zero crossings a side,
    // beta 8.6, cut off at (1 - 2.5 / Z) of the lower Nyquist frequency, as
    // CResampleFloat makes it): the converter's response, several times faster.
    static WholeRatioDecimator converterKernel(int64_t factor, int zeroCrossings) {
        const double z = zeroCrossings, fc = 0.5 / double(factor) * std::max(0.25, 1.0 - 2.5 / z);
        return WholeRatioDecimator(factor, fc, z / (2.0 * fc), 8.6);
    }
    // Halving that keeps the band below a quarter of the halved rate (flat
    // within 10^-5 to 0.15 of the input rate, below -100 dB from 0.35): a
    // step before the converter whose own cut-off lies lower.
    static WholeRatioDecimator halving() { return WholeRatioDecimator(2, 0.25, 16.0, 10.0); }

    // Appends to `out` every output the input so far completes.
    void push(const float* x, std::size_t n, std::vector<float>& out) {
        input_.insert(input_.end(), x, x + n);
        const int64_t last = base_ + int64_t(input_.size()) - 1;
        if (last < reach_) return;
        const int64_t end = (last - reach_) / factor_ + 1; // outputs m with R m + reach <= last
        if (end <= next_) return;
        const std::size_t count = std::size_t(end - next_);
        // phases_[r][j] = x[R (next + lowest + j) + r]
        const int64_t span = floorDiv(reach_, factor_) - lowest_;
        for (int64_t r = 0; r < factor_; ++r) {
            std::vector<float>& phase = phases_[std::size_t(r)];
            phase.resize(count + std::size_t(span) + 1);
            for (std::size_t j = 0; j < phase.size(); ++j) {
                const int64_t i = factor_ * (next_ + lowest_ + int64_t(j)) + r;
                phase[j] = i <= last ? input_[std::size_t(i - base_)] : 0.0f;
            }
        }
        const std::size_t first = out.size();
        out.resize(first + count);
        float* y = out.data() + first;
        // x[R (next + q) + d] for q = 0, 1, ... is samples_[reach + d][q].
        samples_.resize(std::size_t(2 * reach_ + 1));
        for (int64_t d = -reach_; d <= reach_; ++d) {
            const int64_t a = floorDiv(d, factor_);
            samples_[std::size_t(reach_ + d)] = phases_[std::size_t(d - a * factor_)].data() + (a - lowest_);
        }
        // Sixteen outputs at a time, in four registers summed over the taps
        // side by side (one register's sum would wait on each addition).
        using Lanes = float __attribute__((vector_size(16)));
        auto load = [](const float* p) {
            Lanes v;
            std::memcpy(&v, p, sizeof v);
            return v;
        };
        const float* const* at = samples_.data() + reach_;
        std::size_t q = 0;
        for (; q + 16 <= count; q += 16) {
            const float* c = at[0] + q;
            Lanes s0 = taps_[0] * load(c), s1 = taps_[0] * load(c + 4), s2 = taps_[0] * load(c + 8),
                  s3 = taps_[0] * load(c + 12);
            for (int64_t d = 1; d <= reach_; ++d) {
                const float tap = taps_[std::size_t(d)];
                const float *b = at[-d] + q, *a = at[d] + q;
                s0 += tap * (load(b) + load(a));
                s1 += tap * (load(b + 4) + load(a + 4));
                s2 += tap * (load(b + 8) + load(a + 8));
                s3 += tap * (load(b + 12) + load(a + 12));
            }
            std::memcpy(y + q, &s0, sizeof s0);
            std::memcpy(y + q + 4, &s1, sizeof s1);
            std::memcpy(y + q + 8, &s2, sizeof s2);
            std::memcpy(y + q + 12, &s3, sizeof s3);
        }
        for (; q < count; ++q) {
            float sum = taps_[0] * at[0][q];
            for (int64_t d = 1; d <= reach_; ++d) sum += taps_[std::size_t(d)] * (at[-d][q] + at[d][q]);
            y[q] = sum;
        }
        next_ = end;
        const int64_t keep = factor_ * (next_ + lowest_); // what later outputs still read
        input_.erase(input_.begin(), input_.begin() + std::ptrdiff_t(keep - base_));
        base_ = keep;
    }

private:
    static int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

    int64_t factor_, reach_ = 0, lowest_ = 0, base_ = 0, next_ = 0;
    std::vector<float> taps_, input_;
    std::vector<std::vector<float>> phases_;
    std::vector<const float*> samples_;
};

// Takes rendered slices at the file's rate to the result at the requested
// rate through the engine kit's windowed-sinc converter, or its kernel as a
// whole-ratio decimator when the file's rate is a whole multiple of the
// requested one (without either, copies them), writing each value once, in
// order, up to the result's length.
// Used by one thread at a time.
class SliceConversion {
public:
    SliceConversion(float* out, std::size_t length) : out_(out), length_(length) {}

    bool prepare(double fileRate, double rate, uint32_t sliceFrames) {
        converter_.reset(CResampleFloat::Create(1, kMonoVectorConverterSetting, int32_t(sliceFrames)));
        if (!converter_) return false;
        fileRate_ = fileRate;
        rate_ = rate;
        sliceFrames_ = sliceFrames;
        const double factor = fileRate / rate;
        if (factor >= 2.0 && factor == std::floor(factor) && factor * rate == fileRate) {
            stages_.push_back(WholeRatioDecimator::converterKernel(int64_t(factor), converter_->ZeroCrossings()));
            wholeRatio_ = true;
            return true;
        }
        // Other ratios: halved while the rate stays four times the requested
        // one (48 kHz to 24 kHz), so the converter needs half the taps.
        for (; fileRate_ >= 4.0 * rate; fileRate_ /= 2.0) stages_.push_back(WholeRatioDecimator::halving());
        // Room for one slice's output at any ratio plus what the converter held back.
        capacity_ = std::size_t(std::ceil(double(sliceFrames) * std::max(1.0, rate / fileRate_))) * 2 + 64;
        scratch_.resize(std::max<std::size_t>(capacity_, sliceFrames));
        return true;
    }
    // Slices of silence that flush the filters' tails.
    int flushSlices() const {
        const double reach = 2.0 * converter_->ZeroCrossings() * std::max(1.0, fileRate_ / rate_) + 64.0;
        return 2 + int(std::ceil(reach * double(std::size_t(1) << stages_.size()) / double(sliceFrames_)));
    }

    void take(const float* x, std::size_t n, bool silence) {
        if (written_ >= length_) return;
        if (!converter_) return append(x, n);
        if (silence) {
            zeros_.assign(n, 0.0f);
            x = zeros_.data();
        }
        for (std::size_t k = 0; k < stages_.size(); ++k) {
            std::vector<float>& out = stageOutput_[k % 2];
            out.clear();
            stages_[k].push(x, n, out);
            x = out.data();
            n = out.size();
        }
        if (wholeRatio_) return append(x, n);
        std::memcpy(scratch_.data(), x, sizeof(float) * n);
        float* channels[1] = {scratch_.data()};
        const int32_t made =
            converter_->Process(channels, int32_t(n), int32_t(capacity_), float(fileRate_), float(rate_));
        if (made > 0) append(scratch_.data(), std::size_t(made));
    }

private:
    void append(const float* values, std::size_t count) {
        count = std::min(count, length_ - written_);
        std::memcpy(out_ + written_, values, sizeof(float) * count);
        written_ += count;
    }

    float* out_;
    std::size_t length_, written_ = 0;
    std::unique_ptr<CResampleFloat> converter_;
    std::vector<WholeRatioDecimator> stages_; // before the converter, or instead of it
    bool wholeRatio_ = false;
    std::vector<float> stageOutput_[2], zeros_;
    double fileRate_ = 0, rate_ = 0; // fileRate_: the converter's input rate
    uint32_t sliceFrames_ = 0;
    std::size_t capacity_ = 0;
    std::vector<float> scratch_;
};

} // namespace

uint32_t mixerMaximumFramesPerSlice(float ratio, uint32_t numFrames) {
    const double scale = std::max(1.0 / double(ratio), 1.0);
    const uint64_t frames = uint64_t(scale * double(numFrames)) + 16;
    return uint32_t(frames / 16 * 16);
}

VELKMutableRealVector::Pointer realVectorWithContentsOfAudioFile(const std::shared_ptr<VELKExtendedAudioFile>& file,
                                                                 int64_t sampleRate, Error* error,
                                                                 const std::function<bool()>& cancelled) {
    ORVO_PRECONDITION(file != nullptr);
    AudioStreamBasicDescription fileFormat;
    int64_t frameCount = 0;
    try {
        fileFormat = file->clientDataFormat();
        frameCount = std::max<int64_t>(file->frameCount(), 0);
        file->seekToFrame(0);
    } catch (const ErrorException& e) {
        fail(error, e.error());
        return nullptr;
    }
    if (sampleRate <= 0 || !(fileFormat.mSampleRate > 0) || fileFormat.mChannelsPerFrame == 0) {
        fail(error, ORVO_ERROR_HERE(kAudioUnitErrorDomain, kAudioUnitErr_FormatNotSupported,
                                    "The song's audio cannot be read at the requested sample rate."));
        return nullptr;
    }
    const float ratio = float(sampleRate) / float(fileFormat.mSampleRate);
    const auto length = static_cast<std::size_t>(std::ceil(double(ratio) * double(frameCount)));
    // The graph renders at the file's rate; the analysis converter below
    // takes the mono slices to the requested rate.
    const bool converting = double(sampleRate) != fileFormat.mSampleRate;

    auto dest = VELKAudioStreamBasicDescription::nativeStreamDescription();
    dest->setChannelsPerFrame(1);
    dest->setSampleRate(fileFormat.mSampleRate);
    dest->setNativeFormat();
    const AudioStreamBasicDescription destFormat = dest->audioStreamBasicDescription();

    VELKAudioFileReaderContext context;
    context.audioFile = file;
    MonoGraph graph;
    if (!graph.build(fileFormat, destFormat, 1.0f, &context, error)) return nullptr;

    auto result = VELKMutableRealVector::realVectorWithLength(length);
    // Slices at the file's rate become values of the result here: on a
    // serial queue of its own when there are processors to spare (it then
    // converts one slice while the graph renders the next), else inline.
    auto conversion = std::make_shared<SliceConversion>(result->mutableComponents(), length);
    if (converting && !conversion->prepare(fileFormat.mSampleRate, double(sampleRate), graph.numFrames)) {
        fail(error, ORVO_ERROR_HERE(kAudioUnitErrorDomain, kAudioUnitErr_FailedInitialization,
                                    "The song's audio cannot be read at the requested sample rate."));
        return nullptr;
    }
    std::shared_ptr<DispatchQueue> queue;
    if (converting && processorCount() > 1) queue = DispatchQueue::makeSerial("orvo.analysis.monoConversion");
    DispatchGroup group;
    auto inFlight = std::make_shared<DispatchSemaphore>(kMonoVectorSlicesInFlight);
    auto submit = [&](std::vector<float> slice, bool silence) {
        if (!queue) return conversion->take(slice.data(), slice.size(), silence);
        {
            BlockingRegion waiting;
            inFlight->wait();
        }
        queue->async(group, [conversion, inFlight, slice = std::move(slice), silence] {
            conversion->take(slice.data(), slice.size(), silence);
            inFlight->signal();
        });
    };
    auto finished = [&] {
        BlockingRegion waiting;
        group.wait();
    };

    MonoBuffer buffer(graph.numFrames);
    AudioTimeStamp timeStamp;
    timeStamp.mFlags = kAudioTimeStampSampleTimeValid;
    std::size_t fileTime = 0;
    // Rendering stops once the file ran dry or enough frames for the whole
    // result went in (the converter's look-ahead aside, flushed below).
    const double framesNeeded = std::ceil(double(length) * fileFormat.mSampleRate / double(sampleRate));
    while (double(fileTime) < framesNeeded && !context.readingCompleted) {
        if (cancelled && cancelled()) {
            finished();
            return nullptr;
        }
        AudioUnitRenderActionFlags flags = 0;
        timeStamp.mSampleTime = double(fileTime);
        AudioBufferList* list = buffer.list();
        const OSStatus status = AudioUnitRender(graph.output, &flags, &timeStamp, 0, graph.numFrames, list);
        if (status != noErr) {
            finished();
            ORVO_LOG_ERROR("error in AudioUnitRender. Bailing.");
            fail(error, Error(kAudioUnitErrorDomain, status, "The song could not be rendered for analysis.")
                            .at(__FILE__, __LINE__, __func__, "AudioUnitRender"));
            return nullptr;
        }
        auto slice = initWithAudioBufferListNoCopyForChannel(list, 0);
        const std::size_t count = std::min<std::size_t>(graph.numFrames, slice->length());
        submit(std::vector<float>(slice->components(), slice->components() + count), false);
        fileTime += graph.numFrames;
    }
    // After the song, silence flushes the converter's delayed tail (its
    // half-width in file frames, a few slices at most).
    if (converting)
        for (int i = conversion->flushSlices(); i > 0; --i) submit(std::vector<float>(graph.numFrames), true);
    finished();
    return result;
}

VELKMutableRealVector::Pointer realVectorWithContentsOfAudioFileAtURL(const std::string& url, int64_t sampleRate,
                                                                      uint32_t* originalSampleRate, Error* error) {
    auto file = VELKExtendedAudioFile::initForPlaybackWithFileURLError(url, error);
    if (!file) return nullptr;
    auto vector = realVectorWithContentsOfAudioFile(file, sampleRate, error);
    if (vector && originalSampleRate) *originalSampleRate = uint32_t(file->clientDataFormat().mSampleRate);
    return vector;
}

} // namespace orvo::analysis
