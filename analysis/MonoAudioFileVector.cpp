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

// Takes rendered slices at the file's rate to the result at the requested
// rate through the engine kit's windowed-sinc converter (without one, copies
// them), writing each value once, in order, up to the result's length.
// Used by one thread at a time.
class SliceConversion {
public:
    SliceConversion(float* out, std::size_t length) : out_(out), length_(length) {}

    bool prepare(double fileRate, double rate, uint32_t sliceFrames) {
        converter_.reset(CResampleFloat::Create(1, kMonoVectorConverterSetting, int32_t(sliceFrames)));
        fileRate_ = fileRate;
        rate_ = rate;
        sliceFrames_ = sliceFrames;
        // Room for one slice's output at any ratio plus what the converter held back.
        capacity_ = std::size_t(std::ceil(double(sliceFrames) * std::max(1.0, rate / fileRate))) * 2 + 64;
        scratch_.resize(capacity_);
        return converter_ != nullptr;
    }
    // Slices of silence that flush the converter's tail.
    int flushSlices() const {
        const double reach = 2.0 * converter_->ZeroCrossings() * std::max(1.0, fileRate_ / rate_);
        return 2 + int(std::ceil(reach / double(sliceFrames_)));
    }

    void take(const float* x, std::size_t n, bool silence) {
        if (written_ >= length_) return;
        if (!converter_) return append(x, n);
        if (silence) std::fill(scratch_.begin(), scratch_.begin() + std::ptrdiff_t(n), 0.0f);
        else std::memcpy(scratch_.data(), x, sizeof(float) * n);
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
    double fileRate_ = 0, rate_ = 0;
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
