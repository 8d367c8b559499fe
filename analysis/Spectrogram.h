// Spectrogram: the constant-Q magnitude matrix of one song, filled block by
// block on the analysis processing queue while the song view draws what is
// already there, and archived as the per-song spectrogram cache.
//
// Layout: row r is the time step starting at processing-rate sample
// r x skipLength; column c is constant-Q bin c (bins 1/binsPerNote semitone
// apart, bin 1 at startNote, bin 0 one bin below). Rows are stored one after
// the other, so image segment s (rows 512 s ... 512 s + 511, fewer in the
// last) is one contiguous run of the underlying vector.
//
// Life cycle: made empty (length 0); sized once with setLength, in memory or
// over the cache file it fills (or given its matrix once by decoding /
// setMatrixRepresentation, which makes it complete, over its mapped file);
// filled with insertConstantQBlock in row order; complete when every row is
// in. The matrix is never replaced or resized once it exists, so a reader
// holding rows (or a view of them) never sees them swapped.
//
// Threads: setLength, setMatrixRepresentation and insertConstantQBlock run on
// one writer thread (the processing queue). Readers on any thread use
// finishedRowCount() and read only rows below it (segmentRowsNoCopy,
// rowComponents): a row counts as finished only after all of its values were
// written (release/acquire), and finished rows are never written again.
// Segment notices hop to the main queue after their rows are in; the
// delegate, the display and the notifications are called on the main queue;
// setDelegate / setDisplay belong to the main thread. Archiving reads the
// matrix and may run on any thread once the spectrogram is complete.
#pragma once

#include "analysis/FrameRange.h"
#include "platform/foundation/Coding.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Executor.h"
#include "platform/foundation/LiveInstances.h"
#include "platform/math/RealVector.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvo::analysis {

inline constexpr const char* kSpectrogramDidProcessBlockNotification = "SpectrogramDidProcessBlockNotification";
inline constexpr const char* kSpectrogramDidFinishProcessingNotification = "SpectrogramDidFinishProcessingNotification";
// userInfo key of SpectrogramDidProcessBlockNotification: a FrameRange of processing-rate samples.
inline constexpr const char* kSpectrogramSampleRangeKey = "sampleRange";

inline constexpr const char* kSpectrogramClassName = "Spectrogram";
inline constexpr uint64_t kSpectrogramArchiveVersion = 3;
inline constexpr const char* kSpectrogramCacheFolder = "Spectrograms";
inline constexpr const char* kSpectrogramCacheExtension = "spectrogram";

// The song spectrogram's parameters (the spectrogram operation's).
inline constexpr uint32_t kSongSpectrogramSkipLength = 128;
inline constexpr uint32_t kSongSpectrogramBinsPerNote = 60 / 12;
inline constexpr uint8_t kSongSpectrogramStartNote = 22;
inline constexpr uint8_t kSongSpectrogramEndNote = 108;

class Spectrogram;

// The song view's side. Both calls are optional (the defaults do nothing);
// they run on the main queue.
class SpectrogramDelegate {
public:
    virtual ~SpectrogramDelegate() = default;
    virtual void spectrogramAddedImageSegmentAtIndex(Spectrogram&, uint64_t segment) { (void)segment; }
    virtual void spectrogramDidFinishProcessing(Spectrogram&) {}
};

class SpectrogramDisplay {
public:
    virtual ~SpectrogramDisplay() = default;
    // A range of processing-rate samples to redraw.
    virtual void spectrogramInvalidateDisplayInSampleRange(Spectrogram&, FrameRange range) { (void)range; }
};

class Spectrogram final : public orvo::Coding, public std::enable_shared_from_this<Spectrogram> {
public:
    static constexpr uint64_t kBlockLength = 512; // rows per image segment

    // initWithSampleRate:skipLength:binsPerNote:startNote:endNote: — no matrix
    // yet. Requires skipLength > 0, binsPerNote > 0 and startNote < endNote.
    // Notices go to `mainQueue` (null: the main queue).
    static std::shared_ptr<Spectrogram> initWithSampleRate(uint64_t sampleRate, uint32_t skipLength,
                                                           uint32_t binsPerNote, uint8_t startNote, uint8_t endNote,
                                                           Executor* mainQueue = nullptr);
    Spectrogram(const Spectrogram&) = delete;
    Spectrogram& operator=(const Spectrogram&) = delete;

    uint8_t startNote() const { return _startNote; }
    uint8_t endNote() const { return _endNote; }
    uint32_t skipLength() const { return _skipLength; }
    uint32_t binsPerNote() const { return _binsPerNote; }
    uint64_t sampleRate() const { return _sampleRate; }
    // (endNote - startNote) x binsPerNote: the matrix's column count.
    uint64_t frequencyBinCount() const { return uint64_t(_endNote - _startNote) * _binsPerNote; }
    // Rows of the matrix; 0 while there is none.
    uint64_t length() const;
    uint64_t blockLength() const { return kBlockLength; }

    // ---- Readers (any thread) ----
    // Rows 0 ... finishedRowCount() - 1 are written and stay as they are.
    uint64_t finishedRowCount() const { return _finishedRows.load(std::memory_order_acquire); }
    // A matrix exists and every row of it is finished.
    bool isComplete() const;
    // ceil(length / 512).
    uint64_t segmentCount() const;
    // The rows of segment s: {512 s, min(512, length - 512 s)}; empty past the matrix.
    math::VectorRange rowRangeOfSegment(uint64_t segment) const;
    // {s x 512 x skipLength, 512 x skipLength} (the full length also for the last segment).
    FrameRange sampleRangeOfSegment(uint64_t segment) const;
    // Segment s's rows as one non-copying vector (rows x frequencyBinCount
    // values, row by row), or null until all of them are finished.
    VELKRealVector::Pointer segmentRowsNoCopy(uint64_t segment) const;
    // The values of finished row r, or null when r is not finished.
    const float* rowComponents(uint64_t row) const;
    // The matrix (null before sizing). Read only finished rows of it.
    std::shared_ptr<const VELKRealMatrix> matrixRepresentation() const;

    // ---- Writer (the processing queue) ----
    // Makes the zeroed matrix of `rows` rows and frequencyBinCount columns.
    // Once only: a spectrogram that has a matrix fails the precondition.
    // With a cache file to fill, the matrix is a read-only map of that file
    // instead (see setCacheFileToFill).
    void setLength(uint64_t rows);
    // Before setLength: the rows are to go straight into a new cache file for
    // `path` as they are inserted, so a long song's spectrogram is not held
    // in memory. setLength lays the file out whole (the keyed archive of the
    // finished spectrogram, its space reserved, a hidden sibling of `path`
    // until writeSpectrogramCacheFile stores it) and maps it read-only as the
    // matrix; each block is written to it. When the file cannot be made or
    // its space cannot be reserved, the matrix is made in memory as usual
    // (one log line) and the cache is written the usual way, if at all. A
    // file never stored is removed with the spectrogram.
    void setCacheFileToFill(std::filesystem::path path);
    // Gives the spectrogram its matrix, complete (decoding, tests). Once only;
    // the matrix must have frequencyBinCount columns (preconditions).
    void setMatrixRepresentation(std::shared_ptr<VELKMutableRealMatrix> matrix);
    // Copies the block's rows to rows index ... index + rows - 1, marks them
    // finished, and queues the notice of each segment they touch on the main
    // queue. Preconditions: block.columns == frequencyBinCount, index is the
    // first unfinished row (blocks come in row order, each row once) and the
    // block ends inside the matrix. A block of 0 rows changes and announces
    // nothing.
    void insertConstantQBlock(const VELKRealMatrix& block, uint64_t index);

    // ---- Main thread ----
    std::shared_ptr<SpectrogramDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<SpectrogramDelegate>& delegate) { _delegate = delegate; }
    std::shared_ptr<SpectrogramDisplay> display() const { return _display.lock(); }
    void setDisplay(const std::shared_ptr<SpectrogramDisplay>& display) { _display = display; }
    // Delegate, display, then SpectrogramDidProcessBlockNotification
    // {"sampleRange"}. The segment must lie in the matrix (precondition).
    void notifyDelegateOfSegmentAtIndex(uint64_t segment);
    // SpectrogramDidFinishProcessingNotification, then the delegate.
    void notifyDelegateOfCompletion();

    // ---- Archiving ----
    // "matrixRepresentation", "version" 3, "sampleRate", "skipLength",
    // "binsPerNote", "startNote", "endNote" (numbers as number objects). An
    // incomplete spectrogram records an error on the coder and writes neither
    // matrix nor version, so it can never decode as complete.
    std::string codingClassName() const override { return kSpectrogramClassName; }
    void encodeWithCoder(orvo::Coder& coder) const override;
    // A complete spectrogram, or null (with an error on the coder) when the
    // version is missing or below 3, a field is missing, of the wrong kind or
    // out of range, or the matrix is missing or not frequencyBinCount wide.
    static std::shared_ptr<Spectrogram> decodeFromCoder(orvo::Coder& coder);
    // encodeWithCoder with `matrixObject` encoded in place of the matrix (the
    // cache writer's stand-in); a complete spectrogram only, unless
    // `rowsToCome` (the layout of a cache file its rows will fill).
    void encodeWithMatrixObject(orvo::Coder& coder, const orvo::ConstCodingPtr& matrixObject,
                                bool rowsToCome = false) const;
    // The cache file this spectrogram's rows were written to, stored as
    // `path` (renamed there): true when stored, false with *error when a
    // write to it failed or it cannot be renamed, nothing when the rows are
    // not in such a file (or it was stored before). Complete spectrograms only.
    std::optional<bool> storeFilledCacheFile(const std::filesystem::path& path, Error* error) const;

private:
    LiveInstances<Spectrogram> liveInstances_;
    Spectrogram(uint64_t sampleRate, uint32_t skipLength, uint32_t binsPerNote, uint8_t startNote, uint8_t endNote,
                Executor* mainQueue);
    std::shared_ptr<VELKMutableRealMatrix> matrix() const;

    uint8_t _startNote;
    uint8_t _endNote;
    uint32_t _skipLength;
    uint32_t _binsPerNote;
    uint64_t _sampleRate;
    std::weak_ptr<SpectrogramDelegate> _delegate;
    std::weak_ptr<SpectrogramDisplay> _display;
    struct CacheFileFill;
    std::optional<std::filesystem::path> fillPath_; // set before sizing, read by the writer
    std::shared_ptr<CacheFileFill> fill_;           // the file the rows go to (writer thread; null in memory)
    mutable std::mutex matrixMutex_; // guards the pointer only, never the values
    std::shared_ptr<VELKMutableRealMatrix> _matrixRepresentation;
    std::atomic<uint64_t> _finishedRows{0};
    Executor* _mainQueue;
};

// <user caches>/Orvo/Spectrograms/<songUUID>.spectrogram, the folder created.
std::optional<std::filesystem::path> spectrogramCacheFileURL(const std::string& songUUID, Error* error = nullptr);
// The cached spectrogram, complete, or null (with *error) when the file is
// missing, damaged or not a valid spectrogram archive: compute it again. A
// file whose block starts on a 16-byte boundary (as the writer lays it out)
// is mapped read-only as the matrix, so rows are read from it as they are
// used; others are read into memory.
std::shared_ptr<Spectrogram> readSpectrogramCacheFile(const std::filesystem::path& path, Error* error = nullptr);
// Writes a complete spectrogram as the cache file (an incomplete one is
// refused with an error and nothing is written); one whose rows went into a
// cache file as they were made has that file renamed to `path`. The bytes are those of the
// keyed archive of the spectrogram, but the matrix goes from its own memory
// straight to the file: the archive is made with an empty block in its place
// and the block is spliced into the binary property list as it is written
// (the offsets after it moved), so a 30-minute song's 267 MB are not copied.
bool writeSpectrogramCacheFile(const std::shared_ptr<const Spectrogram>& spectrogram,
                               const std::filesystem::path& path, Error* error = nullptr);

// Registers the "Spectrogram" archive class (idempotent; also done when the
// library's spectrogram code is loaded).
void registerSpectrogramCodingClass();

} // namespace orvo::analysis
