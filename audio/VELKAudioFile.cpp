/*
 * Opens an audio file for playback or recording, gives it a native client format, and moves audio
 * between it and audio-queue buffers. The URL factories run the setup in a fixed order and raise
 * on failure, so a caller gets either a fully configured object or an exception. Later calls reach
 * the open file through file(), which raises once the file is closed, while frameCount() and
 * closeFile() accept the closed state. Queue-buffer transfers work in whole frames of the client
 * format.
 */
#include "audio/VELKAudioFile.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

#include <algorithm>

namespace orvo {

namespace {

[[noreturn]] void raiseAudioFileError(Error error) { throw ErrorException(std::move(error)); }

std::string pathFromURL(const std::string& url) {
    const std::string scheme = "file://";
    return url.rfind(scheme, 0) == 0 ? url.substr(scheme.size()) : url;
}

} // namespace

VELKAudioFile::~VELKAudioFile() { closeFile(); }

std::shared_ptr<VELKAudioFile> VELKAudioFile::initForPlaybackWithFileURL(const std::string& url) {
    std::shared_ptr<VELKAudioFile> self(new VELKAudioFile());
    self->mUrl = url;
    Error error;
    // If this or the format setup below raises, self is destroyed during unwinding and its
    // destructor closes whatever was opened.
    self->mAudioFile = ExtAudioFile::openURL(pathFromURL(url), &error);
    if (!self->mAudioFile) raiseAudioFileError(error);
    self->setClientDataFormatForPlayback();
    return self;
}

std::shared_ptr<VELKAudioFile> VELKAudioFile::initForPlaybackWithFilename(const std::string& path) {
    // The prefix is stripped again before opening, but mUrl keeps it, so url() reports the URL
    // form.
    return initForPlaybackWithFileURL("file://" + path);
}

void VELKAudioFile::setClientDataFormatForPlayback() {
    ExtAudioFile& f = file();
    auto d = VELKAudioStreamBasicDescription::nativeStreamDescription();
    d->setChannelsPerFrame(f.fileDataFormat().mChannelsPerFrame);
    d->setSampleRate(f.fileDataFormat().mSampleRate);
    d->setNativeFormat();
    // Non-interleaved audio puts each channel in its own buffer, so mBytesPerFrame covers one
    // channel's sample.
    d->setIsInterleaved(false);
    Error error;
    if (!f.setClientDataFormat(d->audioStreamBasicDescription(), &error)) raiseAudioFileError(error);
}

std::shared_ptr<VELKAudioFile>
VELKAudioFile::initForRecordingWithFileURL(const std::string& url,
                                           std::shared_ptr<VELKAudioStreamBasicDescription> description,
                                           uint32_t bitrate) {
    ORVO_PRECONDITION(description);
    std::shared_ptr<VELKAudioFile> self(new VELKAudioFile());
    self->mUrl = url;
    const std::string path = pathFromURL(url);
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    uint32_t fileType = 0;
    // A dot counts as an extension mark only after the last slash. In "/tmp/v1.2/take" the dot is
    // at 7 and the slash at 9, so the type stays 0 and becomes CAF.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        fileType = audioFileTypeForExtension(path.substr(dot + 1));
    if (fileType == 0) fileType = kAudioFileCAFType;
    AudioStreamBasicDescription format = description->audioStreamBasicDescription();
    const auto formats = availableLinearPCMFormats(fileType);
    // Looks for a format of the same bit depth that is not big-endian. When the file type lists
    // none, or lists nothing at all, the big-endian flag is set before the file is created.
    const bool suitable = std::any_of(formats.begin(), formats.end(), [&](const AudioStreamBasicDescription& f) {
        return f.mBitsPerChannel == format.mBitsPerChannel && !(f.mFormatFlags & kAudioFormatFlagIsBigEndian);
    });
    if (!suitable) format.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    Error error;
    self->mAudioFile = ExtAudioFile::createWithURL(path, fileType, format, &error);
    if (!self->mAudioFile) raiseAudioFileError(error);
    self->setClientDataFormatForRecording();
    // Must follow the client format setup, because setBitrate() reads the client channel count to
    // decide whether to halve the value.
    self->setBitrate(bitrate); // always, even 0
    // Writing zero frames here makes a failure surface in the factory instead of at the caller's
    // first real write.
    if (!self->mAudioFile->write(0, nullptr, &error)) raiseAudioFileError(error);
    return self;
}

std::shared_ptr<VELKAudioFile>
VELKAudioFile::initForRecordingWithFilename(const std::string& path,
                                            std::shared_ptr<VELKAudioStreamBasicDescription> description,
                                            uint32_t bitrate) {
    return initForRecordingWithFileURL("file://" + path, std::move(description), bitrate);
}

void VELKAudioFile::setClientDataFormatForRecording() {
    ExtAudioFile& f = file();
    auto d = VELKAudioStreamBasicDescription::nativeStreamDescription();
    d->setChannelsPerFrame(f.fileDataFormat().mChannelsPerFrame);
    // The client side follows the input device while the file keeps its own rate, and ExtAudioFile
    // converts between the two.
    d->setDefaultInputDeviceSampleRate();
    // Without an input device, the file format's own rate.
    if (d->sampleRate() <= 0) d->setSampleRate(f.fileDataFormat().mSampleRate);
    d->setNativeFormat();
    d->setIsInterleaved(false);
    Error error;
    if (!f.setClientDataFormat(d->audioStreamBasicDescription(), &error)) raiseAudioFileError(error);
}

ExtAudioFile& VELKAudioFile::file() const {
    if (!mAudioFile)
        raiseAudioFileError(Error(kAudioFileServiceErrorDomain, kAudioFileServiceNotOpenError, "The audio file is closed")
                  .at(__FILE__, __LINE__, __func__));
    return *mAudioFile;
}

AudioStreamBasicDescription VELKAudioFile::clientDataFormat() const { return file().clientDataFormat(); }
AudioStreamBasicDescription VELKAudioFile::fileDataFormat() const { return file().fileDataFormat(); }

std::shared_ptr<VELKAudioStreamBasicDescription> VELKAudioFile::streamDescription() const {
    return VELKAudioStreamBasicDescription::streamDescriptionWithAudioStreamBasicDescription(clientDataFormat());
}

std::shared_ptr<VELKAudioStreamBasicDescription> VELKAudioFile::fileStreamDescription() const {
    return VELKAudioStreamBasicDescription::streamDescriptionWithAudioStreamBasicDescription(fileDataFormat());
}

// Returns 0 for a closed file instead of raising, which also lets isEqual() compare closed files.
int64_t VELKAudioFile::frameCount() const { return mAudioFile ? mAudioFile->fileLengthFrames() : 0; }

double VELKAudioFile::estimatedDuration() const {
    // Client frames at the client rate: the file's length converted exactly.
    const double clientRate = clientDataFormat().mSampleRate;
    // For example, 88200 client frames at 44100 Hz give 2.0 seconds, returned as 2000.
    return double(file().clientLengthFrames()) / clientRate * 1000.0;
}

uint32_t VELKAudioFile::maxPacketSize() const { return file().clientDataFormat().mBytesPerPacket; }

bool VELKAudioFile::isEqual(const VELKAudioFile* other) const {
    return other && frameCount() == other->frameCount() && url() == other->url();
}

uint32_t VELKAudioFile::bitrate() const { return file().bitrate(); }

void VELKAudioFile::setBitrate(uint32_t bitrate) {
    ExtAudioFile& f = file();
    // The argument is meant for two channels, so a mono file gets half: 128000 becomes 64000.
    if (f.clientDataFormat().mChannelsPerFrame == 1) bitrate >>= 1;
    Error error;
    if (!f.setBitrate(bitrate, &error)) raiseAudioFileError(error);
}

// The caller passes its own __func__, so the error names the public method and not this helper.
void VELKAudioFile::requireOneChannel(const char* function) const {
    if (clientDataFormat().mChannelsPerFrame != 1)
        raiseAudioFileError(Error(kAudioFileServiceErrorDomain, kAudioFileServiceUnsupportedDataFormatError,
                    "A queue buffer carries one channel; this file's client format has more")
                  .at(__FILE__, __LINE__, function));
}

void VELKAudioFile::readIntoQueueBuffer(AudioQueueBuffer* buffer, int64_t startFrame, uint32_t* framesRead) {
    ORVO_PRECONDITION(buffer);
    requireOneChannel(__func__);
    ExtAudioFile& f = file();
    Error error;
    // A negative start frame is treated as the beginning of the file.
    if (!f.seek(std::max<int64_t>(startFrame, 0), &error)) raiseAudioFileError(error);
    const uint32_t bytesPerFrame = f.clientDataFormat().mBytesPerFrame;
    // Whole frames that fit: a 4098-byte capacity with 4-byte frames gives 1024, leaving 2 bytes
    // unused. The read then replaces n with the frames delivered, which sets the buffer's byte
    // size.
    uint32_t n = buffer->mAudioDataBytesCapacity / bytesPerFrame;
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = 1;
    list.mBuffers[0].mData = buffer->mAudioData;
    list.mBuffers[0].mDataByteSize = n * bytesPerFrame;
    if (!f.read(n, &list, &error)) raiseAudioFileError(error);
    buffer->mAudioDataByteSize = n * bytesPerFrame;
    if (framesRead) *framesRead = n;
}

void VELKAudioFile::writeQueueBuffer(const AudioQueueBuffer* buffer) {
    ORVO_PRECONDITION(buffer);
    requireOneChannel(__func__);
    ExtAudioFile& f = file();
    const uint32_t bytesPerFrame = f.clientDataFormat().mBytesPerFrame;
    // Taking the smaller size keeps the write inside the buffer's memory even if its byte size
    // exceeds its capacity. A trailing partial frame is dropped.
    const uint32_t n = std::min(buffer->mAudioDataByteSize, buffer->mAudioDataBytesCapacity) / bytesPerFrame;
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = 1;
    list.mBuffers[0].mData = buffer->mAudioData;
    list.mBuffers[0].mDataByteSize = n * bytesPerFrame;
    Error error;
    if (!f.write(n, &list, &error)) raiseAudioFileError(error);
}

void VELKAudioFile::closeFile() {
    if (!mAudioFile) return;
    Error error;
    // Disposes the file only when this is the last owner; a pointer handed out by audioFile()
    // keeps it open. A failure is logged, not raised, because the destructor also comes through
    // here.
    if (mAudioFile.use_count() == 1 && !mAudioFile->dispose(&error)) ORVO_LOG_ERROR(error.description());
    mAudioFile.reset();
}

} // namespace orvo
