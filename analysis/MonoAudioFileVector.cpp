#include "analysis/MonoAudioFileVector.h"

#include "analysis/VectorAudio.h"
#include "audio/VELKAudioBuffer.h"
#include "audio/VELKAudioUnit.h"
#include "engines/foundation/ResampleFloat.h"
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

    std::unique_ptr<CResampleFloat> converter;
    // Room for one slice's output at any ratio plus what the converter held back.
    const std::size_t capacity = std::size_t(std::ceil(double(graph.numFrames) * std::max(1.0, double(ratio)))) * 2 + 64;
    std::vector<float> converted;
    if (converting) {
        converter.reset(CResampleFloat::Create(1, kMonoVectorConverterSetting, int32_t(graph.numFrames)));
        if (!converter) {
            fail(error, ORVO_ERROR_HERE(kAudioUnitErrorDomain, kAudioUnitErr_FailedInitialization,
                                        "The song's audio cannot be read at the requested sample rate."));
            return nullptr;
        }
        converted.resize(capacity);
    }

    auto result = VELKMutableRealVector::realVectorWithLength(length);
    MonoBuffer buffer(graph.numFrames);
    AudioTimeStamp timeStamp;
    timeStamp.mFlags = kAudioTimeStampSampleTimeValid;
    std::size_t fileTime = 0, written = 0;
    float* out = result->mutableComponents();
    auto append = [&](const float* values, std::size_t count) {
        count = std::min(count, length - written);
        std::memcpy(out + written, values, sizeof(float) * count);
        written += count;
    };
    // After the file ran dry, silence flushes the converter's delayed tail
    // (its half-width in file frames, a few slices at most).
    int flushSlices = converting ? 2 + int(std::ceil(2.0 * converter->ZeroCrossings() / std::min(1.0, double(ratio)) /
                                                     double(graph.numFrames)))
                                 : 0;
    while (written < length) {
        if (cancelled && cancelled()) return nullptr;
        const float* slice = nullptr;
        std::size_t count = graph.numFrames;
        if (!context.readingCompleted) {
            AudioUnitRenderActionFlags flags = 0;
            timeStamp.mSampleTime = double(fileTime);
            AudioBufferList* list = buffer.list();
            const OSStatus status = AudioUnitRender(graph.output, &flags, &timeStamp, 0, graph.numFrames, list);
            if (status != noErr) {
                ORVO_LOG_ERROR("error in AudioUnitRender. Bailing.");
                fail(error, Error(kAudioUnitErrorDomain, status, "The song could not be rendered for analysis.")
                                .at(__FILE__, __LINE__, __func__, "AudioUnitRender"));
                return nullptr;
            }
            auto rendered = initWithAudioBufferListNoCopyForChannel(list, 0);
            slice = rendered->components();
            count = std::min<std::size_t>(graph.numFrames, rendered->length());
            fileTime += graph.numFrames;
        } else if (!converting || flushSlices-- <= 0) {
            break;
        }
        if (!converting) {
            append(slice, count);
            continue;
        }
        if (slice) std::memcpy(converted.data(), slice, sizeof(float) * count);
        else std::fill(converted.begin(), converted.begin() + std::ptrdiff_t(count), 0.0f);
        float* channels[1] = {converted.data()};
        const int32_t made = converter->Process(channels, int32_t(count), int32_t(capacity),
                                                float(fileFormat.mSampleRate), float(sampleRate));
        if (made > 0) append(converted.data(), std::size_t(made));
    }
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
