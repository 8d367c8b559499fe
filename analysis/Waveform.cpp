/*
 * Builds an overview of a song, one peak magnitude per _framesPerSample frames taken across the
 * channels, and lets it be read while it grows. initWithFileURL maps a complete cache file and
 * then needs no song; otherwise it opens the song and reserves the cache file, or falls back to
 * anonymous memory. The scan then runs in order: preProcess, processAudioBlock until it answers
 * false, and finishProcessing, which writes the header that marks a cache file complete. Builder
 * and readers share the mapped floats through relaxed atomic access, and notices go out through
 * one executor.
 */
#include "analysis/Waveform.h"
#include "analysis/AnalysisCache.h"
#include "platform/accelerate/VectorOps.h"
#include "platform/dispatch/DispatchQueue.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::analysis {

namespace {

std::string waveformPathFromURL(const std::string& url) {
    const std::string scheme = "file://";
    return url.rfind(scheme, 0) == 0 ? url.substr(scheme.size()) : url;
}

std::string systemErrorText(int code) {
    char buffer[256];
    // GNU strerror_r returns the text (possibly not in buffer).
    return std::string(strerror_r(code, buffer, sizeof buffer));
}

template <typename T> T readLittle(const unsigned char* p) {
    T value;
    std::memcpy(&value, p, sizeof value); // the host is little-endian (checked in the math library)
    return value;
}

// Reads exactly `length` bytes at `offset`, repeating short reads. Answers
// the number read (less at the end of the file) or -1 on an error.
ssize_t readFully(int fd, unsigned char* buffer, std::size_t length, off_t offset) {
    std::size_t done = 0;
    while (done < length) {
        // pread leaves the descriptor's own position alone, so `done` is the whole state of the
        // loop. After -1, errno still holds the reason, which openCacheFile puts into its message.
        const ssize_t n = ::pread(fd, buffer + done, length - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Carries on behind the bytes already taken when pwrite accepts fewer than asked. On false, errno
// holds the reason.
bool writeFully(int fd, const unsigned char* buffer, std::size_t length, off_t offset) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd, buffer + done, length - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A reader sees an old or a new peak, not a mix of both, but relaxed access promises no order
// between different values. The cast only satisfies atomic_ref; the load stores nothing.
float loadValue(const float* p) { return std::atomic_ref<float>(*const_cast<float*>(p)).load(std::memory_order_relaxed); }
void storeValue(float* p, float v) { std::atomic_ref<float>(*p).store(v, std::memory_order_relaxed); }

} // namespace

std::optional<std::filesystem::path> waveformCacheFileURL(const std::string& songUUID, Error* error) {
    return analysisCacheFileURL(kWaveformCacheFolder, kWaveformCacheExtension, songUUID, error);
}

// Null means that the song could not be opened or memory could not be mapped; an unusable cache
// alone is no failure. The object must be owned by a shared_ptr, since post calls
// shared_from_this.
std::shared_ptr<Waveform> Waveform::initWithFileURL(const std::string& songURL, const std::string& cacheFileURL,
                                                    Executor* mainQueue) {
    std::shared_ptr<Waveform> waveform(new Waveform());
    // Notices go to the main queue unless the caller names another executor.
    waveform->_mainQueue = mainQueue ? mainQueue : &orvo::mainQueue();
    if (!waveform->open(waveformPathFromURL(songURL), waveformPathFromURL(cacheFileURL))) return nullptr;
    return waveform;
}

// Falls back to memory only for trouble with the cache. A song that will not open ends the
// attempt, because building in memory needs the song as well.
bool Waveform::open(const std::string& songPath, const std::string& cachePath) {
    if (!cachePath.empty()) {
        switch (openCacheFile(songPath, cachePath)) {
        case CacheOpening::mapped: return true;
        case CacheOpening::songFailed: return false;
        case CacheOpening::cacheUnusable: break;
        }
        // Whatever the file held is let go; the values are built in memory.
        releaseMapping();
        // The header may have been accepted before the mapping failed, but values in memory start
        // unbuilt.
        _processingComplete = false;
    } else {
        _cacheError = "no cache file was given";
    }
    return openInMemory(songPath);
}

Waveform::CacheOpening Waveform::openCacheFile(const std::string& songPath, const std::string& cachePath) {
    // Opened without O_TRUNC, because an existing file must keep its content until the header has
    // been looked at.
    _waveformFile = ::open(cachePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0700);
    if (_waveformFile < 0) {
        _cacheError = "Could not open waveform cache file: " + systemErrorText(errno);
        return CacheOpening::cacheUnusable;
    }
    struct stat info {};
    if (::fstat(_waveformFile, &info) != 0) {
        _cacheError = "Could not read waveform header. " + systemErrorText(errno);
        return CacheOpening::cacheUnusable;
    }
    const int64_t size = info.st_size;

    bool complete = false;
    if (size > 0) {
        unsigned char header[kWaveformHeaderSize];
        const ssize_t got = readFully(_waveformFile, header, sizeof header, 0);
        if (got < 0) {
            _cacheError = "Could not read waveform header. " + systemErrorText(errno);
            return CacheOpening::cacheUnusable;
        }
        if (static_cast<std::size_t>(got) < sizeof header) {
            // A file shorter than its header is a damaged cache: rebuild it
            // rather than refusing the waveform for this song for good.
            ORVO_LOG_ERROR("Could not read waveform header.");
        } else {
            const auto count = readLittle<uint64_t>(header + 4);
            const auto framesPerSample = readLittle<uint64_t>(header + 12);
            const auto rate = readLittle<int64_t>(header + 20);
            // The number of values that fit behind the header. `count` is compared with this
            // quotient instead of being multiplied by 4, a product that a damaged count could
            // overflow. A file built with another frame step is turned down as well and built
            // anew.
            const uint64_t room = (static_cast<uint64_t>(size) - kWaveformHeaderSize) / sizeof(float);
            complete = std::memcmp(header, kWaveformMagic, 4) == 0 && framesPerSample == kWaveformFramesPerSample &&
                       rate > 0 && count <= room;
            if (complete) {
                _sampleCount = count;
                _framesPerSample = framesPerSample;
                _sampleRate = rate;
                _totalFrameCount = static_cast<int64_t>(framesPerSample * count);
                _processingComplete = true;
            }
        }
    }

    if (complete) {
        // A complete cache is mapped read-only over its whole length and the song stays unopened;
        // processAudioBlock and finishProcessing then write nothing.
        _mappedLength = static_cast<std::size_t>(size);
        _writable = false;
    } else {
        if (!openSong(songPath)) return CacheOpening::songFailed;
        if (!reserveCacheFile(cachePath, size)) return CacheOpening::cacheUnusable;
    }

    void* mapping = ::mmap(nullptr, _mappedLength, _writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                           _waveformFile, 0);
    if (mapping == MAP_FAILED) {
        _cacheError = "mmap failed!! " + systemErrorText(errno);
        return CacheOpening::cacheUnusable;
    }
    _cacheFileData = mapping;
    _waveformSamples = reinterpret_cast<float*>(static_cast<unsigned char*>(mapping) + kWaveformHeaderSize);
    // Content of another layout (a damaged or foreign file) must not survive
    // as maxima: start the values from zeros. A file already sized for this
    // song may be being built by another reader of the same song; leave it.
    if (_writable && size != static_cast<int64_t>(_mappedLength) + 1)
        std::memset(_waveformSamples, 0, _mappedLength - kWaveformHeaderSize);
    return CacheOpening::mapped;
}

bool Waveform::openSong(const std::string& songPath) {
    _audioFile = VELKExtendedAudioFile::initForPlaybackWithFileURL(songPath);
    if (!_audioFile) return false;
    const auto description = _audioFile->streamDescription();
    _sampleRate = static_cast<int64_t>(description->sampleRate());
    _totalFrameCount = std::max<int64_t>(_audioFile->frameCount(), 0);
    _framesPerSample = kWaveformFramesPerSample;
    // Rounds down: frames at the end that do not fill a sample get no value, and processAudioBlock
    // leaves them out.
    _sampleCount = static_cast<uint64_t>(_totalFrameCount) / kWaveformFramesPerSample;
    _currentReadFrame = 0;
    return true;
}

bool Waveform::reserveCacheFile(const std::string& cachePath, int64_t fileSize) {
    // Whatever header an earlier build left is void from now on: zero it and
    // make that durable before any value is written.
    if (fileSize > 0) {
        static const unsigned char zeros[kWaveformHeaderSize] = {};
        const std::size_t span = std::min<std::size_t>(kWaveformHeaderSize, static_cast<std::size_t>(fileSize));
        if (!writeFully(_waveformFile, zeros, span, 0) || ::fdatasync(_waveformFile) != 0) {
            _cacheError = "Could not clear waveform header: " + systemErrorText(errno);
            return false;
        }
    }

    // Every byte the mapping will write is allocated now: a store into a hole
    // of a full disk would raise SIGBUS and end the program.
    const off_t length = static_cast<off_t>(kWaveformHeaderSize + sizeof(float) * _sampleCount);
    int status = 0;
    // Truncating here only shortens and posix_fallocate only extends, so both are needed to reach
    // the exact size. posix_fallocate returns its error number instead of setting errno.
    if (fileSize > length + 1 && ::ftruncate(_waveformFile, length + 1) != 0) status = errno;
    // The file is one byte longer than the mapping. openCacheFile takes exactly this size as the
    // sign of an earlier build with the same number of samples and then keeps the values.
    if (status == 0) status = ::posix_fallocate(_waveformFile, 0, length + 1);
    if (status != 0) {
        _cacheError = "No room for the waveform cache file: " + systemErrorText(status);
        // What the failed reservation left is of no use to anybody.
        ::unlink(cachePath.c_str());
        return false;
    }
    _mappedLength = static_cast<std::size_t>(length);
    _writable = true;
    return true;
}

bool Waveform::openInMemory(const std::string& songPath) {
    if (_waveformFile >= 0) ::close(_waveformFile);
    // Cleared so that the destructor does not close the descriptor a second time.
    _waveformFile = -1;
    if (!_audioFile && !openSong(songPath)) return false;
    // The header's room is kept although no header is written here, so the values sit at the same
    // offset as in a file. Anonymous memory starts as zeros, which the peak comparison in
    // processAudioBlock relies on.
    _mappedLength = kWaveformHeaderSize + sizeof(float) * static_cast<std::size_t>(_sampleCount);
    void* mapping = ::mmap(nullptr, _mappedLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        ORVO_LOG_ERROR("mmap failed!! " + systemErrorText(errno));
        return false;
    }
    _cacheFileData = mapping;
    _waveformSamples = reinterpret_cast<float*>(static_cast<unsigned char*>(mapping) + kWaveformHeaderSize);
    _writable = true;
    _inMemory = true;
    return true;
}

// munmap needs the length the mapping was made with, so _mappedLength must not change while a
// mapping exists. A second call does nothing.
void Waveform::releaseMapping() {
    if (_cacheFileData) ::munmap(_cacheFileData, _mappedLength);
    _cacheFileData = nullptr;
    _waveformSamples = nullptr;
    _mappedLength = 0;
    _writable = false;
}

Waveform::~Waveform() {
    releaseMapping();
    if (_waveformFile >= 0) ::close(_waveformFile);
}

void Waveform::post(const char* name, bool withRange, FrameRange range) {
    UserInfo info;
    if (withRange) info[kWaveformRangeKey] = range;
    // The queued block holds this pointer, so the waveform lives at least until its notice has
    // been delivered.
    auto self = shared_from_this();
    auto deliver = [self, name = std::string(name), info = std::move(info)]() mutable {
        NotificationCenter::defaultCenter().post(std::move(name), self, std::move(info));
    };
    _mainQueue->async(std::move(deliver));
}

void Waveform::preProcess() {
    // With a complete cache there is no song and no buffer is made; the notice is still posted,
    // and processAudioBlock answers false at once.
    if (_audioFile && !_audioBuffer) {
        const uint32_t channels = _audioFile->streamDescription()->channelsPerFrame();
        if (channels > 0) _audioBuffer = std::make_unique<VELKAudioBuffer>(kWaveformReadFrames, channels);
    }
    post(kWaveformDidBeginScanningFileNotification, false, {});
}

bool Waveform::processAudioBlock() {
    if (!_writable || !_audioFile || !_audioBuffer) return false;
    // The previous read left its own byte counts in the list, so the full sizes are restored
    // first.
    _audioBuffer->resetByteSizes();
    AudioBufferList* list = _audioBuffer->audioBufferList();
    uint32_t n = kWaveformReadFrames;
    _audioFile->readIntoAudioBufferList(list, _currentReadFrame, &n);
    if (n == 0) return false;

    const std::size_t f = list->mBuffers[0].mDataByteSize / sizeof(float);
    // Bins are counted from the start of the block, so they match the song's only when blocks
    // start at a multiple of _framesPerSample. With 4 frames per sample, a block of 10 frames at
    // frame 8 fills samples 2, 3 and 4 from 4, 4 and 2 frames.
    const uint64_t s = static_cast<uint64_t>(_currentReadFrame) / _framesPerSample;
    for (uint32_t c = 0; c < list->mNumberBuffers; ++c) {
        const auto* x = static_cast<const float*>(list->mBuffers[c].mData);
        const std::size_t frames = std::min<std::size_t>(f, list->mBuffers[c].mDataByteSize / sizeof(float));
        if (!x) continue;
        for (uint64_t i = 0; i * _framesPerSample < frames; ++i) {
            if (s + i >= _sampleCount) break;
            const std::size_t begin = static_cast<std::size_t>(i * _framesPerSample);
            const std::size_t count = std::min<std::size_t>(_framesPerSample, frames - begin);
            const float peak = orvo::accelerate::maxmgv(x + begin, count);
            float* value = _waveformSamples + s + i;
            // Values only rise, so the loudest channel decides, and a repeated pass over the same
            // frames changes nothing.
            if (peak > loadValue(value)) storeValue(value, peak);
        }
    }
    // Posted after the values are stored and before the read position moves on, because the range
    // starts at the block's first frame.
    post(kWaveformHasAvailableFramesNotification, true, {_currentReadFrame, static_cast<uint64_t>(f)});
    _currentReadFrame += n;
    return true;
}

// Writes the header without checking how far the scan got, so it must come after the last
// processAudioBlock. Releasing the song and buffer makes any later processAudioBlock answer false.
void Waveform::finishProcessing() {
    _audioBuffer.reset();
    _audioFile.reset();
    if (_writable && _cacheFileData && !_inMemory) {
        // Values first, then the header that declares them complete.
        ::msync(_cacheFileData, _mappedLength, MS_SYNC);
        unsigned char header[kWaveformHeaderSize];
        std::memcpy(header, kWaveformMagic, 4);
        const uint64_t framesPerSample = _framesPerSample;
        // The offsets 4, 12 and 20 must stay the ones openCacheFile reads.
        std::memcpy(header + 4, &_sampleCount, 8);
        std::memcpy(header + 12, &framesPerSample, 8);
        std::memcpy(header + 20, &_sampleRate, 8);
        std::memcpy(_cacheFileData, header, sizeof header);
        if (::msync(_cacheFileData, kWaveformHeaderSize, MS_SYNC) != 0)
            ORVO_LOG_ERROR("Could not flush waveform header: " + systemErrorText(errno));
    }
    post(kWaveformDidFinishScanningFileNotification, false, {});
}

// Both ends round down, so adjoining frame ranges give adjoining sample ranges. With 4 frames per
// sample, 7 frames from frame 6 give 6 / 4 = 1 and 13 / 4 = 3, that is samples 1 and 2, as the end
// is exclusive.
FrameRange Waveform::sampleRangeForFrameRange(FrameRange frames) const {
    const auto perSample = static_cast<int64_t>(_framesPerSample);
    const int64_t first = frames.location / perSample;
    const int64_t end = (frames.location + static_cast<int64_t>(frames.length)) / perSample;
    return {first, static_cast<uint64_t>(end - first)};
}

// While the scan is running, the answer is a peak that may still rise.
float Waveform::valueAtIndex(uint64_t index) const {
    ORVO_PRECONDITION(index < _sampleCount);
    return loadValue(_waveformSamples + index);
}

std::optional<std::vector<float>> Waveform::overviewBufferWithBinSize(int64_t binSize, FrameRange* ioRange) const {
    ORVO_PRECONDITION(ioRange != NULL);
    if (ioRange->location < 0 || static_cast<uint64_t>(ioRange->location) >= _sampleCount) return std::nullopt;
    const auto location = static_cast<uint64_t>(ioRange->location);
    // Comparing with the difference avoids the sum of location and length, which could overflow.
    // The caller sees the shortened length.
    if (ioRange->length > _sampleCount - location) ioRange->length = _sampleCount - location;
    const uint64_t length = ioRange->length;
    const float* values = _waveformSamples;

    if (binSize <= 1) {
        std::vector<float> copy(static_cast<std::size_t>(length));
        for (uint64_t i = 0; i < length; ++i) copy[i] = loadValue(values + location + i);
        return copy;
    }
    const auto b = static_cast<uint64_t>(binSize);
    // One bin covers the whole range without alignment; an empty range gives a single 0.
    if (length <= b) {
        float peak = 0.0f;
        for (uint64_t i = 0; i < length; ++i) peak = std::max(peak, std::fabs(loadValue(values + location + i)));
        return std::vector<float>{peak};
    }
    // Bins lie on multiples of b, so their borders stay put when the range shifts. Location 5,
    // length 10 and b = 4 give start 4 and two bins, over values 4-7 and 8-11; the caller gets 4
    // back as the location.
    const uint64_t start = location - location % b;
    const uint64_t bins = length / b;
    std::vector<float> out(static_cast<std::size_t>(bins));
    for (uint64_t k = 0; k < bins; ++k) {
        float peak = 0.0f;
        const float* bin = values + start + k * b;
        for (uint64_t j = 0; j < b; ++j) peak = std::max(peak, std::fabs(loadValue(bin + j)));
        out[k] = peak;
    }
    ioRange->location = static_cast<int64_t>(start);
    return out;
}

} // namespace orvo::analysis
