/*
 * Turns audio into float vectors and back. Channel buffers become vectors by copy, by reference or
 * as a sum, and whole files are read block by block into one vector per channel, at a running
 * position that serves both the file and the vectors. For writing, the vector is described as a
 * 32-bit float mono stream, and the file service converts it to the chosen file format. The
 * functions share no state; results and errors go back through return values and out parameters.
 */
#include "analysis/VectorAudio.h"

#include "audio/VELKAudioBuffer.h"
#include "audio/VELKExtendedAudioFile.h"
#include "platform/accelerate/VectorOps.h"
#include "platform/audio/ExtAudioFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace orvo::analysis {

namespace {

std::string pathFromURL(const std::string& url) {
    const std::string scheme = "file://";
    return url.rfind(scheme, 0) == 0 ? url.substr(scheme.size()) : url;
}

bool writerFailure(Error* error, const std::string& message) {
    return fail(error, ORVO_ERROR_HERE(kVELKFoundationErrorDomain, kVELKFoundationErrorCode, message));
}

std::string withStatus(const char* what, long status) {
    char text[128];
    std::snprintf(text, sizeof text, "%s failed (status=%ld)", what, status);
    return text;
}

// Frees a header copy made by VELKAudioBufferListCopy.
struct FreeList {
    void operator()(AudioBufferList* list) const { std::free(list); }
};

} // namespace

// ---- Buffer lists ----

VELKRealVector::Pointer initWithAudioBufferListForChannel(const AudioBufferList* list, uint32_t channel) {
    ORVO_PRECONDITION(list != nullptr && channel < list->mNumberBuffers);
    const AudioBuffer& buffer = list->mBuffers[channel];
    // The division rounds down, so 10 bytes give 2 values. A null data pointer is accepted only
    // when there is no whole value to read.
    const std::size_t count = buffer.mDataByteSize / sizeof(float);
    ORVO_PRECONDITION(count == 0 || buffer.mData != nullptr);
    return VELKRealVector::realVectorWithComponents(static_cast<const float*>(buffer.mData), count);
}

VELKRealVector::Pointer initWithAudioBufferListNoCopyForChannel(AudioBufferList* list, uint32_t channel) {
    ORVO_PRECONDITION(list != nullptr && channel < list->mNumberBuffers);
    AudioBuffer& buffer = list->mBuffers[channel];
    const std::size_t count = buffer.mDataByteSize / sizeof(float);
    ORVO_PRECONDITION(count == 0 || buffer.mData != nullptr);
    return VELKRealVector::realVectorWithComponentsNoCopy(static_cast<float*>(buffer.mData), count);
}

VELKMutableRealVector::Pointer initWithAudioBufferList(const AudioBufferList* list) {
    if (!list || list->mNumberBuffers == 0) return nullptr;
    // Channel 0 is copied, so adding the others into it leaves the caller's audio unchanged. Two
    // channels at 0.75 add up to 1.5; nothing here scales the sum back.
    auto sum = initWithAudioBufferListForChannel(list, 0);
    float* out = sum->mutableComponents();
    for (uint32_t c = 1; c < list->mNumberBuffers; ++c) {
        const AudioBuffer& buffer = list->mBuffers[c];
        const std::size_t count = std::min<std::size_t>(buffer.mDataByteSize / sizeof(float), sum->length());
        if (count == 0 || !buffer.mData) continue;
        orvo::accelerate::vadd(out, static_cast<const float*>(buffer.mData), out, count);
    }
    return sum;
}

// ---- Files ----

std::optional<std::vector<VELKMutableRealVector::Pointer>>
realVectorsWithContentsOfAudioFileAtURL(const std::string& url, uint32_t* sampleRate, Error* error) {
    auto file = VELKExtendedAudioFile::initForPlaybackWithFileURLError(url, error);
    if (!file) return std::nullopt;
    const auto description = file->streamDescription();
    const uint32_t channels = description->channelsPerFrame();
    // A negative count is taken as 0, since it becomes the length of the vectors below.
    const int64_t frameCount = std::max<int64_t>(file->frameCount(), 0);
    if (sampleRate) *sampleRate = static_cast<uint32_t>(description->sampleRate());

    std::vector<VELKMutableRealVector::Pointer> vectors;
    for (uint32_t c = 0; c < channels; ++c)
        vectors.push_back(VELKMutableRealVector::realVectorWithLength(static_cast<std::size_t>(frameCount)));
    if (channels == 0) return vectors;

    VELKAudioBuffer buffer(kVectorFileReadFrames, channels);
    // A read rewrites the byte counts of the list it is given: read into a
    // fresh copy of the header each time.
    std::unique_ptr<AudioBufferList, FreeList> header(VELKAudioBufferListCopy(buffer.audioBufferList()));
    // `start` is the next file frame to read and also the place to write in the vectors. With full
    // reads, a file of 70000 frames takes three of them, of 32768, 32768 and 4464 frames, and
    // `start` ends at 70000.
    int64_t start = 0;
    for (;;) {
        VELKAudioBufferListCopyTo(buffer.audioBufferList(), header.get());
        // The byte counts state the room offered to the read, so each channel goes back to its
        // full 32768 * 4 = 131072 bytes first.
        for (uint32_t c = 0; c < channels; ++c) header->mBuffers[c].mDataByteSize = kVectorFileReadFrames * 4;
        uint32_t frames = kVectorFileReadFrames;
        file->readIntoAudioBufferList(header.get(), start, &frames);
        if (frames == 0) break;
        // If a read gives more frames than the vectors have places left, only what fits is copied:
        // with 100 places left and 32768 frames read, 100 are taken.
        const int64_t room = frameCount - start;
        const std::size_t take = static_cast<std::size_t>(std::clamp<int64_t>(int64_t(frames), 0, std::max<int64_t>(room, 0)));
        for (uint32_t c = 0; c < channels && take > 0; ++c)
            std::memcpy(vectors[c]->mutableComponents() + start, header->mBuffers[c].mData, take * sizeof(float));
        start += frames;
        if (start >= frameCount) break; // nothing more fits
    }
    return vectors;
}

VELKRealVector::Pointer realVectorWithContentsOfAIFFFile(const std::string& path, uint32_t* sampleRate) {
    auto vectors = realVectorsWithContentsOfAudioFileAtURL("file://" + path, sampleRate, nullptr);
    // A file with no channels gives an empty set of vectors, which is answered as null just as a
    // failed open is.
    if (!vectors || vectors->empty()) return nullptr;
    return vectors->front();
}

// ---- Writing ----

AudioStreamBasicDescription exportFileFormat(double sampleRate, uint32_t bitDepth, uint32_t fileType) {
    AudioStreamBasicDescription f{};
    f.mSampleRate = sampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mChannelsPerFrame = 1;
    f.mFramesPerPacket = 1;
    // A packet is one mono frame, so both byte counts are the size of one sample: 24 bits give 3
    // bytes.
    f.mBytesPerPacket = f.mBytesPerFrame = bitDepth / 8;
    f.mBitsPerChannel = bitDepth;
    if (fileType == kAudioFileCAFType)
        f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    else if (fileType == kAudioFileAIFFType)
        f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsBigEndian;
    else
        f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    return f;
}

bool writeToAudioFileAtURL(const VELKRealVector& v, const std::string& url, double sampleRate, uint32_t bitDepth,
                           uint32_t fileType, Error* error) {
    const std::string path = pathFromURL(url);
    // The old file goes before the arguments are checked, so a call refused for its bit depth or
    // rate has removed it too. The error code is dropped because a path with no file is no reason
    // to stop.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);

    if (bitDepth != 16 && bitDepth != 24 && bitDepth != 32)
        return writerFailure(error, "Invalid bit depth supplied for export.");
    if (sampleRate == 0) return writerFailure(error, "Invalid sample rate specified for export.");

    AudioStreamBasicDescription source{};
    source.mSampleRate = sampleRate;
    source.mFormatID = kAudioFormatLinearPCM;
    source.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    source.mBytesPerPacket = source.mBytesPerFrame = 4;
    source.mFramesPerPacket = 1;
    source.mChannelsPerFrame = 1;
    source.mBitsPerChannel = 32;

    Error status;
    auto file = ExtAudioFile::createWithURL(path, fileType, exportFileFormat(sampleRate, bitDepth, fileType), &status);
    if (!file) return writerFailure(error, "Could not create destination audio file.");
    // The file service converts from the float client format as it writes.
    if (!file->setClientDataFormat(source, &status))
        return writerFailure(error, withStatus("AudioConverterNew", status.code));

    std::size_t done = 0;
    const float* data = v.components();
    do { // at least one write, so an empty vector still makes a valid file
        // One write carries at most 2^20 frames, or 4194304 bytes, so the frame and byte counts
        // fit in 32 bits. 2500000 values go out as 1048576, 1048576 and 402848.
        const uint32_t frames = static_cast<uint32_t>(std::min<std::size_t>(v.length() - done, 1u << 20));
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = 1;
        list.mBuffers[0].mDataByteSize = frames * 4;
        // The list holds a mutable pointer; the cast lends the vector's memory to the write
        // without a copy.
        list.mBuffers[0].mData = const_cast<float*>(data + done);
        if (!file->write(frames, &list, &status))
            return writerFailure(error, withStatus("AudioFileWriteBytes", status.code));
        done += frames;
    } while (done < v.length());
    if (!file->dispose(&status)) return writerFailure(error, withStatus("AudioFileClose", status.code));
    return true;
}

bool writeToAIFFFile(const VELKRealVector& v, const std::string& path, double sampleRate, uint32_t bitDepth,
                     Error* error) {
    // pathFromURL takes this prefix off again, so the path arrives unchanged.
    return writeToAudioFileAtURL(v, "file://" + path, sampleRate, bitDepth, kAudioFileAIFFType, error);
}

} // namespace orvo::analysis
