/*
 * Wraps an ExtAudioFile so that callers read or write native, non-interleaved samples whatever
 * format the file itself stores. The factories record the URL, open or create the file and then
 * set the client format, so an object they return is ready for use. Playback factories report
 * failure with a null result, while recording factories throw ErrorException. Afterwards, lengths
 * and seek positions are in client frames, converted from file frames by the ratio of the two
 * rates. A recursive lock covers seeking, reading and closing, the URL has its own mutex, and
 * accessors that need the file throw once it is closed.
 */
#include "audio/VELKExtendedAudioFile.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvo {

namespace {

[[noreturn]] void raise(Error error) { throw ErrorException(std::move(error)); }

Error closedError(const char* function) {
    return Error(kAudioFileServiceErrorDomain, kAudioFileServiceNotOpenError, "The audio file is closed")
        .at(__FILE__, __LINE__, function);
}

std::string extendedPathFromURL(const std::string& url) {
    const std::string scheme = "file://";
    return url.rfind(scheme, 0) == 0 ? url.substr(scheme.size()) : url;
}

// Reverses each buffer's 32-bit words over its byte size, then restores the
// channel order inside every frame of interleaved buffers.
void reverseInPlace(AudioBufferList* list) {
    for (uint32_t b = 0; b < list->mNumberBuffers; ++b) {
        AudioBuffer& buf = list->mBuffers[b];
        auto* w = static_cast<uint32_t*>(buf.mData);
        // The byte size sets how much is reversed, in whole 32-bit words. A buffer with no data or
        // under four bytes is skipped.
        const size_t words = buf.mDataByteSize / 4;
        if (!w || words == 0) continue;
        std::reverse(w, w + words);
        const uint32_t ch = buf.mNumberChannels;
        // Stereo L0 R0 L1 R1 becomes R1 L1 R0 L0 after the full reversal, and this pass turns it
        // into L1 R1 L0 R0: frames backwards, channels in place. Mono buffers need no second pass.
        if (ch >= 2)
            for (size_t f = 0; f + ch <= words; f += ch) std::reverse(w + f, w + f + ch);
    }
}

} // namespace

// Closing logs a failed dispose instead of throwing it, which matters here because an exception
// leaving a destructor ends the process.
VELKExtendedAudioFile::~VELKExtendedAudioFile() {
    mPreferredClientDataFormat.reset();
    closeFile();
    setUrl({});
}

// ------------------------------------------------------------------ opening

std::shared_ptr<VELKExtendedAudioFile>
VELKExtendedAudioFile::initForPlaybackWithFileURLOptionsError(const std::string& url,
                                                              const VELKExtendedAudioFileOptions* options,
                                                              Error* error) {
    std::shared_ptr<VELKExtendedAudioFile> self(new VELKExtendedAudioFile());
    self->setUrl(url);
    self->mAudioFile = ExtAudioFile::openURL(extendedPathFromURL(url), error);
    if (!self->mAudioFile) return nullptr;
    // A missing key, or a value of another type than expected, is ignored and leaves the member as
    // it was constructed.
    if (options) {
        if (auto it = options->find(kVELKExtendedAudioFileClientDataFormatKey); it != options->end())
            if (auto* d = std::get_if<std::shared_ptr<VELKAudioStreamBasicDescription>>(&it->second))
                self->mPreferredClientDataFormat = *d;
        if (auto it = options->find(kVELKExtendedAudioFileClientSampleRateKey); it != options->end())
            if (auto* r = std::get_if<double>(&it->second)) self->mClientSampleRate = *r;
    }
    // The options must be stored before this call, which reads them. On failure the only reference
    // is dropped, and the destructor closes the file just opened.
    if (!self->setClientDataFormatForPlaybackError(error)) return nullptr;
    return self;
}

std::shared_ptr<VELKExtendedAudioFile> VELKExtendedAudioFile::initForPlaybackWithFileURLError(const std::string& url,
                                                                                              Error* error) {
    return initForPlaybackWithFileURLOptionsError(url, nullptr, error);
}

std::shared_ptr<VELKExtendedAudioFile>
VELKExtendedAudioFile::initForPlaybackWithFileURLOptions(const std::string& url,
                                                         const VELKExtendedAudioFileOptions* options) {
    return initForPlaybackWithFileURLOptionsError(url, options, nullptr);
}

std::shared_ptr<VELKExtendedAudioFile> VELKExtendedAudioFile::initForPlaybackWithFileURL(const std::string& url) {
    return initForPlaybackWithFileURLOptionsError(url, nullptr, nullptr);
}

std::shared_ptr<VELKExtendedAudioFile>
VELKExtendedAudioFile::initForPlaybackWithFilenameOptions(const std::string& path,
                                                          const VELKExtendedAudioFileOptions* options) {
    // The prefix is stripped again for opening but stays in the stored URL, so isEqual treats a
    // file opened by path and one opened by the matching URL alike.
    return initForPlaybackWithFileURLOptionsError("file://" + path, options, nullptr);
}

std::shared_ptr<VELKExtendedAudioFile> VELKExtendedAudioFile::initForPlaybackWithFilename(const std::string& path) {
    return initForPlaybackWithFilenameOptions(path, nullptr);
}

// Starts from the file's own channel count and rate, then applies at most one override. For a
// 44100 Hz stereo file, a client rate of 48000 gives 48000 Hz stereo even if a mono format is also
// preferred; with the preferred format alone, both its channels and its rate are taken.
bool VELKExtendedAudioFile::setClientDataFormatForPlaybackError(Error* error) {
    if (!mAudioFile) return fail(error, closedError(__func__));
    const AudioStreamBasicDescription fileFormat = mAudioFile->fileDataFormat();
    auto d = VELKAudioStreamBasicDescription::nativeStreamDescription();
    d->setChannelsPerFrame(fileFormat.mChannelsPerFrame);
    d->setSampleRate(fileFormat.mSampleRate);
    if (mClientSampleRate > 0) {
        d->setSampleRate(mClientSampleRate); // the preferred format is ignored, channels included
    } else if (mPreferredClientDataFormat) {
        d->setChannelsPerFrame(mPreferredClientDataFormat->channelsPerFrame());
        d->setSampleRate(mPreferredClientDataFormat->sampleRate());
    }
    d->setNativeFormat();
    d->setIsInterleaved(false);
    std::lock_guard<std::recursive_mutex> lock(mLock);
    return mAudioFile->setClientDataFormat(d->audioStreamBasicDescription(), error);
}

// ---------------------------------------------------------------- recording

std::shared_ptr<VELKExtendedAudioFile>
VELKExtendedAudioFile::initForRecordingWithFileURL(const std::string& url,
                                                   std::shared_ptr<VELKAudioStreamBasicDescription> description,
                                                   uint32_t bitrate, VELKAudioRecordingDevice* audioDevice) {
    ORVO_PRECONDITION(description);
    const uint32_t fileType =
        description->formatID() == kAudioFormatAppleLossless ? kAudioFileM4AType : kAudioFileMPEG4Type;
    AudioStreamBasicDescription format = description->audioStreamBasicDescription();
    const auto formats = availableLinearPCMFormats(fileType);
    // Looks for a little-endian PCM layout of the same bit depth that the container accepts. If
    // there is none, the file's samples are marked big-endian.
    const bool suitable = std::any_of(formats.begin(), formats.end(), [&](const AudioStreamBasicDescription& f) {
        return f.mBitsPerChannel == format.mBitsPerChannel && !(f.mFormatFlags & kAudioFormatFlagIsBigEndian);
    });
    if (!suitable) format.mFormatFlags |= kAudioFormatFlagIsBigEndian; // ignored by compressed formats
    std::shared_ptr<VELKExtendedAudioFile> self(new VELKExtendedAudioFile());
    self->setUrl(url);
    Error error;
    self->mAudioFile = ExtAudioFile::createWithURL(extendedPathFromURL(url), fileType, format, &error);
    if (!self->mAudioFile) raise(error);
    // The client format has to come before the bitrate, because setBitrate looks at the client
    // channel count. A bitrate of 0 leaves the encoder's setting alone.
    self->setClientDataFormatForRecordingWithDevice(audioDevice);
    if (bitrate != 0) self->setBitrate(bitrate);
    // A failure here throws before the caller receives an object.
    if (!self->mAudioFile->write(0, nullptr, &error)) raise(error); // prime the writer
    return self;
}

std::shared_ptr<VELKExtendedAudioFile>
VELKExtendedAudioFile::initForRecordingWithFilename(const std::string& path,
                                                    std::shared_ptr<VELKAudioStreamBasicDescription> description,
                                                    uint32_t bitrate, VELKAudioRecordingDevice* audioDevice) {
    return initForRecordingWithFileURL("file://" + path, std::move(description), bitrate, audioDevice);
}

void VELKExtendedAudioFile::setClientDataFormatForRecordingWithDevice(VELKAudioRecordingDevice* audioDevice) {
    ExtAudioFile& f = file();
    auto d = VELKAudioStreamBasicDescription::nativeStreamDescription();
    d->setChannelsPerFrame(f.fileDataFormat().mChannelsPerFrame);
    // The default input device supplies the rate unless the given device reports a native format,
    // whose rate then replaces it. Channels follow the file.
    d->setDefaultInputDeviceSampleRate();
    if (audioDevice)
        if (auto native = audioDevice->deviceNativeRecordStreamDescription()) d->setSampleRate(native->sampleRate());
    d->setNativeFormat();
    d->setIsInterleaved(false);
    Error error;
    if (!f.setClientDataFormat(d->audioStreamBasicDescription(), &error)) raise(error);
}

// The pointer carries the number of frames to write and its value is left unchanged; null fails
// the precondition. Buffer byte sizes set by the caller are overwritten: 512 frames at 4 bytes per
// frame give 2048 in each buffer. As the client format is non-interleaved, bytes per frame cover a
// single channel.
void VELKExtendedAudioFile::writeAudioBufferList(AudioBufferList* list, uint32_t* framesWritten) {
    uint32_t* const oNumFrames = framesWritten;
    ORVO_PRECONDITION(oNumFrames);
    ExtAudioFile& f = file();
    const uint32_t bytes = f.clientDataFormat().mBytesPerFrame;
    if (list)
        for (uint32_t b = 0; b < list->mNumberBuffers; ++b) list->mBuffers[b].mDataByteSize = *framesWritten * bytes;
    Error error;
    if (!f.write(*framesWritten, list, &error)) raise(error);
}

uint32_t VELKExtendedAudioFile::bitrate() const { return file().bitrate(); }

void VELKExtendedAudioFile::setBitrate(uint32_t bitrate) {
    ExtAudioFile& f = file();
    // The requested rate is meant for two channels, so a mono client gets half: 128000 becomes
    // 64000.
    if (f.clientDataFormat().mChannelsPerFrame == 1) bitrate >>= 1;
    Error error;
    if (!f.setBitrate(bitrate, &error)) raise(error);
}

// ------------------------------------------------------- formats and lengths

ExtAudioFile& VELKExtendedAudioFile::file() const {
    // The returned reference holds no share of ownership, so it must not be used after closeFile
    // has reset the pointer.
    if (!mAudioFile) raise(closedError(__func__));
    return *mAudioFile;
}

AudioStreamBasicDescription VELKExtendedAudioFile::clientDataFormat() const { return file().clientDataFormat(); }
AudioStreamBasicDescription VELKExtendedAudioFile::fileDataFormat() const { return file().fileDataFormat(); }

std::shared_ptr<VELKAudioStreamBasicDescription> VELKExtendedAudioFile::streamDescription() const {
    return VELKAudioStreamBasicDescription::streamDescriptionWithAudioStreamBasicDescription(clientDataFormat());
}

std::shared_ptr<VELKAudioStreamBasicDescription> VELKExtendedAudioFile::fileStreamDescription() const {
    return VELKAudioStreamBasicDescription::streamDescriptionWithAudioStreamBasicDescription(fileDataFormat());
}

// File frames per client frame: a 44100 Hz file read at 22050 Hz gives 2.
float VELKExtendedAudioFile::rateScalar() const {
    const auto fileDesc = fileStreamDescription();
    const auto clientDesc = streamDescription();
    return float(fileDesc->sampleRate()) / float(clientDesc->sampleRate());
}

// Whole-number rates use integer arithmetic, with a 128-bit product so that long files cannot
// overflow before the division. The result is truncated: 100 frames from 44100 to 48000 Hz give
// 108. Equal or non-positive rates return the count unchanged.
int64_t VELKExtendedAudioFile::clientFramesFromFileFrames(int64_t fileFrames) const {
    const double fileRate = fileDataFormat().mSampleRate, clientRate = clientDataFormat().mSampleRate;
    if (fileRate == clientRate || fileRate <= 0 || clientRate <= 0) return fileFrames;
    if (fileRate == std::floor(fileRate) && clientRate == std::floor(clientRate))
        return int64_t((__int128)fileFrames * int64_t(clientRate) / int64_t(fileRate));
    return int64_t(double(fileFrames) * clientRate / fileRate);
}

int64_t VELKExtendedAudioFile::frameCount() const {
    ExtAudioFile& f = file();
    const uint64_t packets = f.packetCount();
    const uint32_t framesPerPacket = f.fileDataFormat().mFramesPerPacket;
    int64_t frames;
    if (framesPerPacket == 1) {
        frames = int64_t(packets);
    } else if (framesPerPacket > 0) {
        frames = int64_t(framesPerPacket) * int64_t(packets);
    } else {
        // Variable packet sizes: the exact length (the start of the last
        // packet would drop that packet's frames).
        return clientFramesFromFileFrames(f.fileLengthFrames());
    }
    // Priming and remainder are counted in file frames, so they come off before the rate
    // conversion. With 100 packets of 1024 frames, 2112 priming and 288 remainder, 102400 becomes
    // 100000, or 50000 for a client at half the file's rate.
    if (const auto info = f.packetTableInfo())
        frames -= int64_t(info->mPrimingFrames) + int64_t(info->mRemainderFrames);
    return clientFramesFromFileFrames(frames);
}

// In milliseconds: 96000 client frames at 48000 Hz give 2000.
double VELKExtendedAudioFile::estimatedDuration() const {
    return double(frameCount()) / clientDataFormat().mSampleRate * 1000.0;
}

// Describes a packet of the client format, not a compressed packet in the file.
uint32_t VELKExtendedAudioFile::maxPacketSize() const { return file().clientDataFormat().mBytesPerPacket; }

// Audio content is not compared. The lengths are in client frames, so the same URL opened at two
// client rates normally compares unequal.
bool VELKExtendedAudioFile::isEqual(const VELKExtendedAudioFile* other) const {
    return other && frameCount() == other->frameCount() && url() == other->url();
}

VELKAudioPrimeInfo VELKExtendedAudioFile::primeInfo() const {
    VELKAudioPrimeInfo info;
    if (const auto table = file().packetTableInfo()) {
        // Clamped before the cast, since a negative count would otherwise turn into a huge
        // unsigned one.
        info.leadingFrames = uint32_t(std::max(table->mPrimingFrames, 0));
        info.trailingFrames = uint32_t(std::max(table->mRemainderFrames, 0));
    }
    return info;
}

uint32_t VELKExtendedAudioFile::primeOffset() const {
    const VELKAudioPrimeInfo info = primeInfo();
    return info.leadingFrames + info.trailingFrames;
}

// ---------------------------------------------------------- reading, seeking

void VELKExtendedAudioFile::seekToFrame(int64_t frame) {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    Error error;
    if (!file().seekClient(std::max<int64_t>(frame, 0), &error)) raise(error);
}

// The count goes in as the frames wanted and comes out as the frames delivered, with 0 on failure,
// which is logged rather than thrown. Forward reads continue from the current position and ignore
// startFrame. In reverse, startFrame is the end of the block: 1000 with 512 frames seeks to 488
// and hands back frames 999 down to 488.
void VELKExtendedAudioFile::readIntoAudioBufferList(AudioBufferList* list, int64_t startFrame, uint32_t* framesRead) {
    if (!framesRead) return;
    uint32_t n = *framesRead;
    try {
        if (mReverse) {
            int64_t start = startFrame - int64_t(n);
            // Near the beginning the block shrinks to what is left: startFrame 300 with 512 wanted
            // reads 300 frames from 0.
            if (start < 0) {
                n = uint32_t(std::max<int64_t>(startFrame, 0));
                start = 0;
            }
            seekToFrame(start);
        }
        if (n == 0) {
            *framesRead = 0;
            return;
        }
        {
            std::lock_guard<std::recursive_mutex> lock(mLock);
            Error error;
            // The pointer is tested under the lock because closeFile may reset it from another
            // thread. A forward read on a closed file yields 0 without a log entry.
            if (!mAudioFile || !mAudioFile->read(n, list, &error)) {
                if (mAudioFile) ORVO_LOG_ERROR(error.description());
                n = 0;
            }
        }
        if (mReverse && n > 0) reverseInPlace(list);
    } catch (const ErrorException& e) {
        ORVO_LOG_ERROR(e.error().description());
        n = 0;
    }
    *framesRead = n;
}

std::string VELKExtendedAudioFile::url() const {
    // A mutex apart from mLock lets the URL be fetched while a long read is running.
    std::lock_guard<std::mutex> lock(mUrlMutex);
    return mUrl;
}

void VELKExtendedAudioFile::setUrl(const std::string& url) {
    std::lock_guard<std::mutex> lock(mUrlMutex);
    mUrl = url;
}

void VELKExtendedAudioFile::closeFile() {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    if (!mAudioFile) return;
    Error error;
    // Dispose runs only for the last owner, as another holder of the pointer may still be using
    // the file. A repeated close returns early.
    if (mAudioFile.use_count() == 1 && !mAudioFile->dispose(&error)) ORVO_LOG_ERROR(error.description());
    mAudioFile.reset();
}

} // namespace orvo
