// Chromagram: a song reduced to 12-bin pitch-class vectors, one for every
// hop of 4,096 samples of a 22,050 Hz rendering, each with its location (the
// centre of its 8,192-sample block, in samples of that rendering), tuned to
// the song's standard pitch; cached per song as a keyed archive.
//
// `process` reads the whole file at 22,050 Hz (two channels summed),
// computes the blocks on a concurrent dispatch queue with as many workers as
// there are processors (each holding one working set of the constant-Q pool
// for its whole run) while the calling thread decodes, and stores the
// segments in location order. Before sizing its plan it clamps the pitch
// reference to 400 ... 480 Hz. A file that does not open ends with no
// segments (and the error).
//
// Threads: `process` runs on the caller's thread (the analysis processing
// queue) and blocks it until every block is done. The segments are guarded
// by a reader-writer lock: reads take it shared, `setSegments` exclusively,
// so a read after setSegments sees the new array; `segments()` bypasses it
// for callers that know no writer runs (the archive does not). The begin and
// finish notifications are posted asynchronously on the executor given at
// creation (the main queue by default), with the chromagram as object.
#pragma once

#include "analysis/ChromagramCalculation.h"
#include "analysis/ChromagramCalculator.h"
#include "platform/foundation/Coding.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Executor.h"
#include "platform/foundation/LiveInstances.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace orvo::analysis {

inline constexpr const char* kChromagramDidBeginProcessingNotification = "ChromagramDidBeginProcessingNotification";
inline constexpr const char* kChromagramDidFinishProcessingNotification = "ChromagramDidFinishProcessingNotification";

inline constexpr const char* kChromagramCodingClassName = "Chromagram";
inline constexpr uint64_t kChromagramArchiveVersion = 2;
inline constexpr const char* kChromagramCacheFolder = "Chromagrams";
inline constexpr const char* kChromagramCacheExtension = "chromagram";

class Chromagram final : public Coding, public std::enable_shared_from_this<Chromagram> {
public:
    static constexpr uint64_t defaultBlockLength = 8192;
    static constexpr uint64_t defaultSkipLength = 4096;
    static constexpr uint64_t defaultProcessingSampleRate = 22050;
    // Decoded samples held at once while processing (a ring the decoder
    // refills as blocks are done), whatever the song's length.
    static constexpr uint64_t kSampleRingLength = uint64_t(1) << 20;

    // initWithAudioFileAtURL: an empty chromagram of the song (a path or a
    // "file://" URL) with a 440 Hz reference; both rates 0 until process.
    // Notifications go to `notices` (null: the main queue), which must
    // outlive the chromagram.
    static std::shared_ptr<Chromagram> initWithAudioFileAtURL(const std::string& url, Executor* notices = nullptr);

    uint32_t binsPerOctave() const { return 36; }
    uint8_t minMIDINote() const { return 21; }
    uint8_t maxMIDINote() const { return 108; }
    uint64_t audioFileReadBufferLength() const { return _blockLength * 8; }

    const VELKStandardPitchReference& pitchReference() const { return _pitchReference; }
    void setPitchReference(const VELKStandardPitchReference& reference) { _pitchReference = reference; }
    uint64_t processingSampleRate() const { return _processingSampleRate; }
    uint64_t originalSampleRate() const { return _originalSampleRate; }
    uint64_t blockLength() const { return _blockLength; }
    uint64_t skipLength() const { return _skipLength; }
    // originalSampleRate / processingSampleRate (0 while either is unknown).
    double rateScalar() const;
    const std::string& audioFileURL() const { return _audioFileURL; }

    // Workers that compute blocks at once (default: the processor count).
    int workerCount() const { return _workerCount; }
    void setWorkerCount(int count);

    // Computes the segments from the song. False, with no segments and the
    // file library's error, when the song does not open. `isCancelled`
    // (optional) is asked between reads: once it answers true decoding stops
    // and the call returns false with no segments, after the blocks already
    // decoded are done.
    bool process(Error* error = nullptr, const std::function<bool()>& isCancelled = {});

    std::size_t segmentCount() const;
    // The segment, or nothing when the index is not below the count.
    std::optional<ChromagramSegment> segmentAtIndex(uint64_t index) const;
    std::vector<ChromagramSegment> copyOfSegments() const;
    void setSegments(std::vector<ChromagramSegment> segments);
    // The stored array itself, without the lock.
    const std::vector<ChromagramSegment>& segments() const { return _segments; }

    // The segment whose block starts at or before the file frame by less than
    // one hop (trunc(frame / rateScalar / skipLength)), the last one for
    // frames past the end; nothing when there are no segments (or no rates).
    std::optional<uint32_t> segmentIndexForSample(uint64_t frame) const;
    // The file frame of a segment's centre, trunc(location x rateScalar); 0
    // for an index past the end.
    uint64_t sampleForSegmentIndex(uint64_t index) const;

    // ---- Archive ----
    // Keys "version" (2), "segments" (an array of dictionaries {"chroma": 12
    // little-endian floats as data, "location": unsigned number}),
    // "blockLength", "skipLength", "processingSampleRate",
    // "originalSampleRate". Decoding answers null (and an error on the coder)
    // unless the version is present and above 1, both rates and both lengths
    // are as this version computes them (rates not 0), and every segment has
    // exactly 12 chroma values and a location. The pitch reference and the
    // song URL are not archived.
    std::string codingClassName() const override { return kChromagramCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;
    static std::shared_ptr<Chromagram> decodeFromCoder(Coder& coder);

private:
    LiveInstances<Chromagram> liveInstances_;
    Chromagram() = default;
    void post(const char* name);

    VELKStandardPitchReference _pitchReference;
    uint64_t _processingSampleRate = 0;
    uint64_t _originalSampleRate = 0;
    uint64_t _blockLength = defaultBlockLength;
    uint64_t _skipLength = defaultSkipLength;
    mutable std::shared_mutex _segmentLock; // the segment queue
    std::vector<ChromagramSegment> _segments;
    std::string _audioFileURL;
    int _workerCount = 1;
    Executor* _notices = nullptr;
};

// The typed form of one segment, for callers that want objects: a chroma, a
// second "low" chroma (the one chord-template matching takes as its low
// chroma) and the sample range it covers. Keyed coding: "chroma" and
// "lowChroma" (vector objects of 12 components), "sampleRange" (a dictionary
// {"location", "length"} of unsigned numbers); decoding answers null unless
// both vectors have 12 components and the range is there. The chromagram
// itself stores ChromagramSegment values, not this type.
class VELKChromagramSegment final : public Coding {
public:
    static constexpr const char* kCodingClassName = "VELKChromagramSegment";

    VELKRealVector::Pointer chroma;
    VELKRealVector::Pointer lowChroma;
    struct SampleRange {
        uint64_t location = 0;
        uint64_t length = 0;
        bool operator==(const SampleRange&) const = default;
    } sampleRange;

    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;
    static std::shared_ptr<VELKChromagramSegment> decodeFromCoder(Coder& coder);
};

// ---- The per-song cache ----

// <user caches>/Orvo/Chromagrams/<songUUID>.chromagram, the folder created.
std::optional<std::filesystem::path> chromagramCacheFileURL(const std::string& songUUID, Error* error = nullptr);
// The chromagram archived in the file, or null when the file is missing,
// unreadable, not an archive of a chromagram, or rejected by its decoder.
std::shared_ptr<Chromagram> readChromagramCacheFromURL(const std::filesystem::path& path);
// Writes the archive atomically (a temporary file renamed over the old one).
bool writeChromagramCacheToURL(const Chromagram& chromagram, const std::filesystem::path& path,
                               Error* error = nullptr);
// The song's chromagram from its cache when that is usable; otherwise made
// from the song with the reference, processed and written to the cache (a
// failed write is logged). Null, with the error, when the song does not open.
std::shared_ptr<Chromagram> chromagramFromCacheOrSong(const std::string& songURL, const std::string& songUUID,
                                                      const VELKStandardPitchReference& reference,
                                                      Error* error = nullptr, Executor* notices = nullptr);

} // namespace orvo::analysis
