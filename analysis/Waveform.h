// Waveform: the peak overview of a song, one float per 512 audio frames (the
// largest absolute sample of any channel in those frames), kept in a per-song
// memory-mapped cache file so that values computed once are read straight
// from the file at every later opening, and views can read values while the
// scan writes them.
//
// Cache file (little-endian, packed):
//   0  "fvwc"            magic, written last
//   4  u64 sampleCount   number of values
//   12 u64 framesPerSample, 512
//   20 i64 sampleRate    the song's rate in Hz (truncated)
//   28 f32 x sampleCount values; value i covers frames 512 i ... 512 i + 511
//   then one zero pad byte written when the file is sized.
// A file is complete when it has the magic, framesPerSample 512, a rate > 0
// and is long enough for the values it announces (sampleCount <=
// (size - 28) / 4, computed without overflow). Anything else is rebuilt: the
// 28 header bytes are zeroed and flushed first, so an interrupted rebuild
// never leaves a file that reads as complete.
//
// When the cache file cannot be used (no file given, a folder that cannot be
// written, no room on the disk for the whole file, a failing system call) the
// values are built in memory instead and live as long as the waveform;
// `cacheError` then says why. The file is reserved in full before it is
// mapped, so writing values never meets a full disk.
//
// Life cycle: `initWithFileURL` opens a complete file read-only (nothing to
// do) or prepares a rebuild; the waveform operation then calls `preProcess`,
// `processAudioBlock` until it answers false, and `finishProcessing`, which
// flushes the values, then writes and flushes the header.
//
// Threads: one thread (the analysis processing queue) scans. Any thread may
// read the values at any time while it does, without a lock: values are
// stored and loaded as relaxed atomics, a value not yet scanned reads 0 in a
// new file. Notifications are posted asynchronously on the executor given to
// `initWithFileURL`, the main queue when none is given.
#pragma once

#include "analysis/FrameRange.h"
#include "audio/VELKAudioBuffer.h"
#include "audio/VELKExtendedAudioFile.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Executor.h"
#include "platform/foundation/LiveInstances.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo::analysis {

inline constexpr char kWaveformMagic[4] = {'f', 'v', 'w', 'c'}; // the 32-bit value 0x63777666
inline constexpr std::size_t kWaveformHeaderSize = 28;
inline constexpr uint64_t kWaveformFramesPerSample = 512;
inline constexpr uint32_t kWaveformReadFrames = 65536;
inline constexpr const char* kWaveformCacheFolder = "Waveforms";
inline constexpr const char* kWaveformCacheExtension = "waveform";

inline constexpr const char* kWaveformDidBeginScanningFileNotification = "WaveformDidBeginScanningFileNotification";
inline constexpr const char* kWaveformHasAvailableFramesNotification = "WaveformHasAvailableFramesNotification";
inline constexpr const char* kWaveformDidFinishScanningFileNotification = "WaveformDidFinishScanningFileNotification";
// userInfo key of WaveformHasAvailableFramesNotification: a FrameRange.
inline constexpr const char* kWaveformRangeKey = "range";

// <user caches>/Orvo/Waveforms/<songUUID>.waveform, the folder created.
std::optional<std::filesystem::path> waveformCacheFileURL(const std::string& songUUID, Error* error = nullptr);

class Waveform : public std::enable_shared_from_this<Waveform> {
public:
    // Opens or creates the cache file and maps it; builds in memory when the
    // cache cannot be used (empty `cacheFileURL`: no cache). Null only when
    // the song cannot be opened for a build, or memory cannot be had. URLs
    // may be plain paths or "file://" URLs.
    static std::shared_ptr<Waveform> initWithFileURL(const std::string& songURL, const std::string& cacheFileURL,
                                                     Executor* mainQueue = nullptr); // null: the main queue
    ~Waveform();
    Waveform(const Waveform&) = delete;
    Waveform& operator=(const Waveform&) = delete;

    // Makes the 65,536-frame read buffer; posts WaveformDidBeginScanningFileNotification.
    void preProcess();
    // Scans the next block; false when no frame was read (end of the song, a
    // read error, or nothing to build).
    bool processAudioBlock();
    // Releases the buffer and the song, flushes the values, writes and
    // flushes the header (a rebuild only); posts
    // WaveformDidFinishScanningFileNotification. processingComplete stays as it is.
    void finishProcessing();

    // {location / 512, (location + length) / 512 - location / 512}.
    FrameRange sampleRangeForFrameRange(FrameRange frames) const;
    // Peaks of the values in *ioRange: nothing when the range starts at or
    // past the end (or before 0); the range is clamped to the values. Bin
    // size <= 1: a copy of the values. A range no longer than one bin: one
    // float, its largest value. Otherwise floor(length / b) bins starting at
    // the range's location aligned down to a multiple of b, which is written
    // back into ioRange->location.
    std::optional<std::vector<float>> overviewBufferWithBinSize(int64_t binSize, FrameRange* ioRange) const;

    bool isProcessingComplete() const { return _processingComplete; }
    bool processingComplete() const { return _processingComplete; }
    int waveformFile() const { return _waveformFile; }
    // The values (the mapping + 28); read them with valueAtIndex from other threads.
    const float* waveformSamples() const { return _waveformSamples; }
    float valueAtIndex(uint64_t index) const;
    uint64_t sampleCount() const { return _sampleCount; }
    uint64_t framesPerSample() const { return _framesPerSample; }
    int64_t sampleRate() const { return _sampleRate; }
    int64_t totalFrameCount() const { return _totalFrameCount; }
    std::shared_ptr<VELKExtendedAudioFile> audioFile() const { return _audioFile; }
    const VELKAudioBuffer* audioBuffer() const { return _audioBuffer.get(); }
    int64_t currentReadFrame() const { return _currentReadFrame; }
    const void* cacheFileData() const { return _cacheFileData; }
    // False when the values live in memory only; cacheError says why.
    bool isCached() const { return !_inMemory; }
    const std::string& cacheError() const { return _cacheError; }

private:
    LiveInstances<Waveform> liveInstances_;
    Waveform() = default;
    bool open(const std::string& songPath, const std::string& cachePath);
    enum class CacheOpening { mapped, cacheUnusable, songFailed };
    CacheOpening openCacheFile(const std::string& songPath, const std::string& cachePath);
    bool openSong(const std::string& songPath);
    bool reserveCacheFile(const std::string& cachePath, int64_t fileSize);
    bool openInMemory(const std::string& songPath);
    void releaseMapping();
    void post(const char* name, bool withRange, FrameRange range);

    bool _processingComplete = false;
    int _waveformFile = -1;
    float* _waveformSamples = nullptr;
    uint64_t _sampleCount = 0;
    uint64_t _framesPerSample = kWaveformFramesPerSample;
    int64_t _sampleRate = 0;
    int64_t _totalFrameCount = 0;
    std::shared_ptr<VELKExtendedAudioFile> _audioFile;
    std::unique_ptr<VELKAudioBuffer> _audioBuffer;
    int64_t _currentReadFrame = 0;
    void* _cacheFileData = nullptr;
    std::size_t _mappedLength = 0;
    bool _writable = false;
    bool _inMemory = false;
    std::string _cacheError;
    Executor* _mainQueue = nullptr;
};

} // namespace orvo::analysis
