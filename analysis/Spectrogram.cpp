#include "analysis/Spectrogram.h"

#include "analysis/AnalysisCache.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Precondition.h"
#include "platform/foundation/PropertyList.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/mman.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::analysis {

namespace {

constexpr const char* kMatrixKey = "matrixRepresentation";
constexpr const char* kVersionKey = "version";
constexpr const char* kSampleRateKey = "sampleRate";
constexpr const char* kSkipLengthKey = "skipLength";
constexpr const char* kBinsPerNoteKey = "binsPerNote";
constexpr const char* kStartNoteKey = "startNote";
constexpr const char* kEndNoteKey = "endNote";

void failDecoding(orvo::Coder& coder, const std::string& why) {
    coder.failWithError(Error(kKeyedArchiveErrorDomain, kCoderInvalidValueError, "Spectrogram: " + why));
}

// The unsigned number under key when it is present, a number and at most `max`.
std::optional<uint64_t> decodeField(orvo::Coder& coder, const char* key, uint64_t max) {
    if (!coder.containsValueForKey(key)) {
        failDecoding(coder, std::string("\"") + key + "\" is missing.");
        return std::nullopt;
    }
    const std::size_t errorsBefore = coder.errors().size();
    const uint64_t value = coder.decodeUInt64(key);
    if (coder.errors().size() != errorsBefore || value > max) {
        failDecoding(coder, std::string("\"") + key + "\" is not a valid value.");
        return std::nullopt;
    }
    return value;
}

bool writeAllAt(int fd, const uint8_t* bytes, uint64_t n, uint64_t at);
Error cacheFileError(const std::string& what, int code);

} // namespace

// The cache file a spectrogram's rows go to (writer thread; stored once).
struct Spectrogram::CacheFileFill {
    int fd = -1;
    std::string temporary; // the hidden sibling the rows go to, renamed when stored
    uint64_t blockAt = 0;
    uint64_t rowBytes = 0;
    std::atomic<bool> writeFailed{false}; // a block could not be written: never stored
    std::atomic<bool> stored{false};
    std::mutex storing;

    CacheFileFill(int fd_, std::string temporary_, uint64_t blockAt_, uint64_t rowBytes_)
        : fd(fd_), temporary(std::move(temporary_)), blockAt(blockAt_), rowBytes(rowBytes_) {}

    ~CacheFileFill() {
        if (fd >= 0) ::close(fd);
        if (!stored.load()) ::unlink(temporary.c_str());
    }
};

Spectrogram::Spectrogram(uint64_t sampleRate, uint32_t skipLength, uint32_t binsPerNote, uint8_t startNote,
                         uint8_t endNote, Executor* mainQueue)
    : _startNote(startNote), _endNote(endNote), _skipLength(skipLength), _binsPerNote(binsPerNote),
      _sampleRate(sampleRate), _mainQueue(mainQueue ? mainQueue : &orvo::mainQueue()) {}

std::shared_ptr<Spectrogram> Spectrogram::initWithSampleRate(uint64_t sampleRate, uint32_t skipLength,
                                                             uint32_t binsPerNote, uint8_t startNote, uint8_t endNote,
                                                             Executor* mainQueue) {
    ORVO_PRECONDITION(skipLength > 0 && binsPerNote > 0 && startNote < endNote);
    return std::shared_ptr<Spectrogram>(
        new Spectrogram(sampleRate, skipLength, binsPerNote, startNote, endNote, mainQueue));
}

std::shared_ptr<VELKMutableRealMatrix> Spectrogram::matrix() const {
    std::lock_guard<std::mutex> lock(matrixMutex_);
    return _matrixRepresentation;
}

std::shared_ptr<const VELKRealMatrix> Spectrogram::matrixRepresentation() const { return matrix(); }

uint64_t Spectrogram::length() const {
    auto m = matrix();
    return m ? m->rows() : 0;
}

bool Spectrogram::isComplete() const {
    auto m = matrix();
    return m && finishedRowCount() == m->rows();
}

uint64_t Spectrogram::segmentCount() const { return (length() + kBlockLength - 1) / kBlockLength; }

math::VectorRange Spectrogram::rowRangeOfSegment(uint64_t segment) const {
    const uint64_t rows = length();
    if (segment >= segmentCount()) return {std::size_t(rows), 0};
    const uint64_t first = segment * kBlockLength;
    return {std::size_t(first), std::size_t(std::min(kBlockLength, rows - first))};
}

FrameRange Spectrogram::sampleRangeOfSegment(uint64_t segment) const {
    const uint64_t span = kBlockLength * _skipLength;
    return {static_cast<int64_t>(segment * span), span};
}

VELKRealVector::Pointer Spectrogram::segmentRowsNoCopy(uint64_t segment) const {
    auto m = matrix();
    if (!m) return nullptr;
    const auto rows = rowRangeOfSegment(segment);
    if (rows.length == 0 || rows.end() > finishedRowCount()) return nullptr;
    const std::size_t columns = m->columns();
    return m->mutableUnderlyingVector()->realVectorInRangeNoCopy({rows.location * columns, rows.length * columns});
}

const float* Spectrogram::rowComponents(uint64_t row) const {
    auto m = matrix();
    if (!m || row >= finishedRowCount()) return nullptr;
    return m->rowComponents(std::size_t(row));
}

void Spectrogram::setMatrixRepresentation(std::shared_ptr<VELKMutableRealMatrix> matrix) {
    ORVO_PRECONDITION(matrix != nullptr && matrix->columns() == frequencyBinCount());
    std::lock_guard<std::mutex> lock(matrixMutex_);
    ORVO_PRECONDITION(_matrixRepresentation == nullptr);
    _matrixRepresentation = std::move(matrix);
    _finishedRows.store(_matrixRepresentation->rows(), std::memory_order_release);
}

void Spectrogram::insertConstantQBlock(const VELKRealMatrix& block, uint64_t index) {
    ORVO_PRECONDITION(block.columns() == frequencyBinCount()); // the inBlock.columns == self.frequencyBinCount assertion
    auto m = matrix();
    ORVO_PRECONDITION(m != nullptr);
    const uint64_t first = _finishedRows.load(std::memory_order_relaxed); // only this thread writes it
    ORVO_PRECONDITION(index == first);
    ORVO_PRECONDITION(block.rows() <= m->rows() - index);
    if (block.rows() == 0) return;
    const std::size_t columns = m->columns();
    if (fill_) {
        // The matrix maps the file: the rows go to the file (its space is
        // reserved). A failed write leaves zeros and the file unstored.
        if (!fill_->writeFailed.load(std::memory_order_relaxed) &&
            !writeAllAt(fill_->fd, reinterpret_cast<const uint8_t*>(block.components()),
                        fill_->rowBytes * block.rows(), fill_->blockAt + fill_->rowBytes * index)) {
            fill_->writeFailed = true;
            ORVO_LOG_ERROR("Spectrogram: rows could not be written to the cache file: " +
                           cacheFileError("write", errno).localizedDescription);
        }
    } else {
        std::memcpy(m->mutableRowComponents(std::size_t(index)), block.components(),
                    sizeof(float) * block.rows() * columns);
    }
    const uint64_t end = index + block.rows();
    _finishedRows.store(end, std::memory_order_release);
    auto self = shared_from_this();
    for (uint64_t s = index / kBlockLength; s <= (end - 1) / kBlockLength; ++s)
        _mainQueue->async([self, s] { self->notifyDelegateOfSegmentAtIndex(s); });
}

void Spectrogram::notifyDelegateOfSegmentAtIndex(uint64_t segment) {
    ORVO_PRECONDITION(segment < segmentCount()); // no notice of rows the matrix does not have
    if (auto d = delegate()) d->spectrogramAddedImageSegmentAtIndex(*this, segment);
    const FrameRange range = sampleRangeOfSegment(segment);
    if (auto d = display()) d->spectrogramInvalidateDisplayInSampleRange(*this, range);
    NotificationCenter::defaultCenter().post(kSpectrogramDidProcessBlockNotification, shared_from_this(),
                                             UserInfo{{kSpectrogramSampleRangeKey, range}});
}

void Spectrogram::notifyDelegateOfCompletion() {
    NotificationCenter::defaultCenter().post(kSpectrogramDidFinishProcessingNotification, shared_from_this());
    if (auto d = delegate()) d->spectrogramDidFinishProcessing(*this);
}

// ---- Archiving ----

void Spectrogram::encodeWithCoder(orvo::Coder& coder) const { encodeWithMatrixObject(coder, matrix()); }

void Spectrogram::encodeWithMatrixObject(orvo::Coder& coder, const orvo::ConstCodingPtr& m, bool rowsToCome) const {
    if (m && (rowsToCome || isComplete())) {
        coder.encodeObject(m, kMatrixKey);
        coder.encodeUInt64Object(kSpectrogramArchiveVersion, kVersionKey);
    } else {
        coder.failWithError(Error(kKeyedArchiveErrorDomain, kCoderInvalidValueError,
                                  "Spectrogram: an incomplete spectrogram is archived without its matrix."));
    }
    coder.encodeUInt64Object(_sampleRate, kSampleRateKey);
    coder.encodeUInt64Object(_skipLength, kSkipLengthKey);
    coder.encodeUInt64Object(_binsPerNote, kBinsPerNoteKey);
    coder.encodeUInt64Object(_startNote, kStartNoteKey);
    coder.encodeUInt64Object(_endNote, kEndNoteKey);
}

std::shared_ptr<Spectrogram> Spectrogram::decodeFromCoder(orvo::Coder& coder) {
    if (!coder.containsValueForKey(kVersionKey)) {
        failDecoding(coder, "the archive has no version.");
        return nullptr;
    }
    const uint64_t version = coder.decodeUInt64(kVersionKey);
    if (version < kSpectrogramArchiveVersion) {
        failDecoding(coder, "archives below version 3 are not read.");
        return nullptr;
    }
    auto matrix = std::dynamic_pointer_cast<VELKMutableRealMatrix>(
        coder.decodeObject(kMatrixKey, {math::kRealMatrixClassName, math::kMutableRealMatrixClassName}));
    if (!matrix) {
        failDecoding(coder, "the matrix is missing or damaged.");
        return nullptr;
    }
    const auto sampleRate = decodeField(coder, kSampleRateKey, std::numeric_limits<uint64_t>::max());
    const auto skipLength = decodeField(coder, kSkipLengthKey, std::numeric_limits<uint32_t>::max());
    const auto binsPerNote = decodeField(coder, kBinsPerNoteKey, std::numeric_limits<uint32_t>::max());
    const auto startNote = decodeField(coder, kStartNoteKey, std::numeric_limits<uint8_t>::max());
    const auto endNote = decodeField(coder, kEndNoteKey, std::numeric_limits<uint8_t>::max());
    if (!sampleRate || !skipLength || !binsPerNote || !startNote || !endNote) return nullptr;
    if (*sampleRate == 0 || *skipLength == 0 || *binsPerNote == 0 || *startNote >= *endNote) {
        failDecoding(coder, "the sizes do not describe a spectrogram.");
        return nullptr;
    }
    auto spectrogram = initWithSampleRate(*sampleRate, uint32_t(*skipLength), uint32_t(*binsPerNote),
                                          uint8_t(*startNote), uint8_t(*endNote));
    if (matrix->columns() != spectrogram->frequencyBinCount()) {
        failDecoding(coder, "the matrix is not as wide as the frequency bins.");
        return nullptr;
    }
    // The decoded matrix belongs to this archive alone: it is kept as it is,
    // not copied.
    spectrogram->setMatrixRepresentation(std::move(matrix));
    return spectrogram;
}

void registerSpectrogramCodingClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        math::registerMathCodingClasses();
        orvo::registerCodingClass(kSpectrogramClassName,
                                  [](orvo::Coder& c) -> CodingPtr { return Spectrogram::decodeFromCoder(c); });
    });
}

namespace {
const bool registeredAtLoad = (registerSpectrogramCodingClass(), true);
}

// ---- Cache file ----

namespace {

// The matrix in the archive the cache writer makes: its class and keys, an
// empty block of components.
class MatrixStandIn final : public Coding {
public:
    explicit MatrixStandIn(const VELKRealMatrix& matrix)
        : hierarchy_(matrix.codingClassHierarchy()), rows_(matrix.rows()), columns_(matrix.columns()) {}
    MatrixStandIn(std::vector<std::string> hierarchy, uint64_t rows, uint64_t columns)
        : hierarchy_(std::move(hierarchy)), rows_(rows), columns_(columns) {}
    std::string codingClassName() const override { return hierarchy_.front(); }
    std::vector<std::string> codingClassHierarchy() const override { return hierarchy_; }
    void encodeWithCoder(Coder& coder) const override {
        coder.encodeUInt64(rows_, math::kRealMatrixRowsKey);
        coder.encodeUInt64(columns_, math::kRealMatrixColumnsKey);
        coder.encodeBytes(nullptr, 0, math::kRealVectorComponentsKey);
    }

private:
    std::vector<std::string> hierarchy_;
    uint64_t rows_, columns_;
};

class SpectrogramWithStandIn final : public Coding {
public:
    SpectrogramWithStandIn(const Spectrogram& spectrogram, ConstCodingPtr standIn, bool rowsToCome)
        : spectrogram_(spectrogram), standIn_(std::move(standIn)), rowsToCome_(rowsToCome) {}
    std::string codingClassName() const override { return spectrogram_.codingClassName(); }
    std::vector<std::string> codingClassHierarchy() const override { return spectrogram_.codingClassHierarchy(); }
    void encodeWithCoder(Coder& coder) const override {
        spectrogram_.encodeWithMatrixObject(coder, standIn_, rowsToCome_);
    }

private:
    const Spectrogram& spectrogram_; // outlives the archiving
    ConstCodingPtr standIn_;
    bool rowsToCome_;
};

uint8_t bytesFor(uint64_t v) { return v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x100000000ULL ? 4 : 8; }

void putBigEndian(std::vector<uint8_t>& out, uint64_t v, uint8_t size) {
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

uint64_t bigEndianAt(const std::vector<uint8_t>& bytes, std::size_t at, uint8_t size) {
    uint64_t v = 0;
    for (uint8_t i = 0; i < size; ++i) v = (v << 8) | bytes[at + i];
    return v;
}

// The offset table and trailer of a binary property list whose one data
// object, at `dataAt`, moved by `dataMoved` bytes and grew by `moved` less
// that (shrank when negative), the table now starting at `table`: offsets
// after the data object move by `moved`, and the table's integers are as
// wide as the new offsets need.
void appendOffsetTableAndTrailer(std::vector<uint8_t>& out, const std::vector<uint64_t>& offsets, uint64_t dataAt,
                                 uint64_t dataMoved, int64_t moved, uint8_t refSize, uint64_t top, uint64_t table) {
    const uint8_t offsetSize = bytesFor(table);
    for (uint64_t offset : offsets)
        putBigEndian(out,
                     offset > dataAt    ? uint64_t(int64_t(offset) + moved)
                     : offset == dataAt ? offset + dataMoved
                                        : offset,
                     offsetSize);
    out.insert(out.end(), 6, 0);
    out.push_back(offsetSize);
    out.push_back(refSize);
    putBigEndian(out, offsets.size(), 8);
    putBigEndian(out, top, 8);
    putBigEndian(out, table, 8);
}

Error cacheFileError(const std::string& what, int code) {
    char buffer[256];
    return ORVO_ERROR_HERE(kMusicInformationRetrievalErrorDomain, code,
                           what + ": " + std::string(strerror_r(code, buffer, sizeof buffer)));
}

// The cache file around its one block: `head` (the archive up to the data
// object, zero bytes that no object refers to so that the block starts on a
// 16-byte boundary, the data marker), the block's `length` bytes at
// `blockAt`, then `tail` (the objects after it and the offset table).
struct BlockLayout {
    std::vector<uint8_t> head;
    std::vector<uint8_t> tail;
    uint64_t blockAt = 0;
    uint64_t length = 0;
    uint64_t size() const { return blockAt + length + tail.size(); }
};

constexpr uint64_t kBlockAlignment = 16; // as the allocator aligns a matrix in memory

// Lays out `skeleton`, a binary property list holding exactly one empty data
// object, with a block of `length` bytes as that object's bytes: the data
// marker grows, the objects after it and the offset table move by the
// block's length (and the padding before it), and the offset table's
// integers widen when they must.
bool layOutArchiveWithBlock(const std::vector<uint8_t>& skeleton, uint64_t length, BlockLayout* layout, Error* error) {
    constexpr std::size_t kTrailer = 32;
    auto malformed = [&] {
        return fail(error, ORVO_ERROR_HERE(kMusicInformationRetrievalErrorDomain, 0,
                                           "The spectrogram archive could not be laid out."));
    };
    if (skeleton.size() < 8 + kTrailer) return malformed();
    const std::size_t trailer = skeleton.size() - kTrailer;
    const uint8_t offsetSize = skeleton[trailer + 6];
    const uint8_t refSize = skeleton[trailer + 7];
    const uint64_t count = bigEndianAt(skeleton, trailer + 8, 8);
    const uint64_t top = bigEndianAt(skeleton, trailer + 16, 8);
    const uint64_t table = bigEndianAt(skeleton, trailer + 24, 8);
    if (offsetSize == 0 || offsetSize > 8 || table > trailer || count > (trailer - table) / offsetSize) return malformed();
    std::vector<uint64_t> offsets(count);
    uint64_t dataAt = 0;
    int empties = 0;
    for (uint64_t i = 0; i < count; ++i) {
        offsets[i] = bigEndianAt(skeleton, std::size_t(table + i * offsetSize), offsetSize);
        if (offsets[i] >= table) return malformed();
        if (skeleton[offsets[i]] == 0x40) { // data, 0 bytes
            dataAt = offsets[i];
            ++empties;
        }
    }
    if (empties != 1) return malformed();

    // The data marker as the property-list writer makes it.
    std::vector<uint8_t> marker;
    if (length < 15) {
        marker.push_back(uint8_t(0x40 | length));
    } else {
        const uint8_t size = bytesFor(length);
        marker.push_back(0x4F);
        marker.push_back(uint8_t(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
        putBigEndian(marker, length, size);
    }
    const uint64_t padding = (kBlockAlignment - (dataAt + marker.size()) % kBlockAlignment) % kBlockAlignment;
    layout->head.assign(skeleton.begin(), skeleton.begin() + std::ptrdiff_t(dataAt));
    layout->head.insert(layout->head.end(), std::size_t(padding), 0);
    layout->head.insert(layout->head.end(), marker.begin(), marker.end());
    layout->blockAt = layout->head.size();
    layout->length = length;
    const uint64_t moved = padding + marker.size() - 1 + length;
    layout->tail.assign(skeleton.begin() + std::ptrdiff_t(dataAt + 1), skeleton.begin() + std::ptrdiff_t(table));
    appendOffsetTableAndTrailer(layout->tail, offsets, dataAt, padding, int64_t(moved), refSize, top, table + moved);
    return true;
}

// The archive of `spectrogram` with an empty block in place of its matrix
// of `rows` rows (the writer's skeleton).
std::optional<std::vector<uint8_t>> skeletonArchive(const Spectrogram& spectrogram, std::vector<std::string> hierarchy,
                                                    uint64_t rows, bool rowsToCome, Error* error) {
    const auto standIn = std::make_shared<MatrixStandIn>(std::move(hierarchy), rows, spectrogram.frequencyBinCount());
    const auto root = std::make_shared<SpectrogramWithStandIn>(spectrogram, standIn, rowsToCome);
    return KeyedArchiver::archivedDataWithRootObject(root, error);
}

bool writeAllAt(int fd, const uint8_t* bytes, uint64_t n, uint64_t at) {
    while (n > 0) {
        const ssize_t done = ::pwrite(fd, bytes, std::size_t(std::min<uint64_t>(n, 8u << 20)), off_t(at));
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += done;
        n -= uint64_t(done);
        at += uint64_t(done);
    }
    return true;
}

// A hidden sibling of `path` for the file to be renamed over it.
std::string temporarySiblingPattern(const std::filesystem::path& path) {
    return (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
}

// Writes the laid-out archive with `block` as its block: hidden sibling,
// then rename; not synced (a lost cache is computed again).
bool writeArchiveWithBlock(const BlockLayout& layout, const uint8_t* block, const std::filesystem::path& path,
                           Error* error) {
    std::string temporary = temporarySiblingPattern(path);
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return fail(error, cacheFileError("The spectrogram cache could not be created", errno));
    bool ok = writeAllAt(fd, layout.head.data(), layout.head.size(), 0) &&
              writeAllAt(fd, block, layout.length, layout.blockAt) &&
              writeAllAt(fd, layout.tail.data(), layout.tail.size(), layout.blockAt + layout.length);
    int code = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return fail(error, cacheFileError("The spectrogram cache could not be written", code));
    }
    return true;
}

// `size` bytes of `fd` mapped read-only and shared; unmapped with the last
// holder.
std::shared_ptr<const void> mapReadOnly(int fd, uint64_t size) {
    if (size == 0) return nullptr;
    void* base = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return nullptr;
    return std::shared_ptr<const void>(base, [size](const void* p) { ::munmap(const_cast<void*>(p), std::size_t(size)); });
}

// A matrix over `rows` x `columns` floats at `at` in a mapping it keeps alive.
std::shared_ptr<VELKMutableRealMatrix> matrixOverMapping(const std::shared_ptr<const void>& mapping, uint64_t at,
                                                         uint64_t rows, uint64_t columns) {
    auto* values = reinterpret_cast<float*>(static_cast<uint8_t*>(const_cast<void*>(mapping.get())) + at);
    auto vector = VELKMutableRealVector::realVectorWithComponentsNoCopy(values, std::size_t(rows * columns), mapping);
    return VELKMutableRealMatrix::initWithMutableRealVectorNoCopy(std::move(vector), std::size_t(rows),
                                                                  std::size_t(columns));
}

bool readAllAt(int fd, uint8_t* bytes, uint64_t n, uint64_t at) {
    while (n > 0) {
        const ssize_t done = ::pread(fd, bytes, std::size_t(std::min<uint64_t>(n, 8u << 20)), off_t(at));
        if (done < 0 && errno == EINTR) continue;
        if (done == 0) errno = EIO; // the file is shorter than its table says
        if (done <= 0) return false;
        bytes += done;
        n -= uint64_t(done);
        at += uint64_t(done);
    }
    return true;
}

// The mirror of writeArchiveWithBlock: reads the cache file `fd` as the
// archive without its one data object's bytes (an empty data object in
// their place), decodes that with the matrix record's rows set to 0, and
// reads the bytes straight into the matrix of the record's own size. False
// when the file is not laid out that way (one data object, the matrix's
// components, rows x columns floats): the caller then reads it the general
// way. True with *result null and *error when it is laid out so but does
// not decode or cannot be read.
bool readSplicedArchive(int fd, std::shared_ptr<Spectrogram>* result, Error* error) {
    constexpr uint64_t kTrailer = 32;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || uint64_t(info.st_size) < 8 + kTrailer) return false;
    const uint64_t size = uint64_t(info.st_size);
    std::vector<uint8_t> trailer(kTrailer);
    if (!readAllAt(fd, trailer.data(), kTrailer, size - kTrailer)) return false;
    const uint8_t offsetSize = trailer[6];
    const uint8_t refSize = trailer[7];
    const uint64_t count = bigEndianAt(trailer, 8, 8);
    const uint64_t top = bigEndianAt(trailer, 16, 8);
    const uint64_t table = bigEndianAt(trailer, 24, 8);
    constexpr uint64_t kMaxObjects = 4096; // the archive holds a few dozen
    if (offsetSize == 0 || offsetSize > 8 || count == 0 || count > kMaxObjects || table < 8 ||
        table > size - kTrailer || count * offsetSize != size - kTrailer - table)
        return false;
    std::vector<uint8_t> tableBytes(std::size_t(count * offsetSize));
    if (!readAllAt(fd, tableBytes.data(), tableBytes.size(), table)) return false;
    std::vector<uint64_t> offsets(count);
    uint64_t dataAt = 0, markerLength = 0, length = 0;
    int dataObjects = 0;
    for (uint64_t i = 0; i < count; ++i) {
        offsets[i] = bigEndianAt(tableBytes, std::size_t(i * offsetSize), offsetSize);
        if (offsets[i] < 8 || offsets[i] >= table) return false;
        uint8_t marker[10] = {};
        const uint64_t available = std::min<uint64_t>(sizeof marker, table - offsets[i]);
        if (!readAllAt(fd, marker, available, offsets[i])) return false;
        if ((marker[0] & 0xF0) != 0x40) continue;
        ++dataObjects;
        dataAt = offsets[i];
        if ((marker[0] & 0x0F) != 0x0F) {
            markerLength = 1;
            length = marker[0] & 0x0F;
        } else {
            if ((marker[1] & 0xF0) != 0x10 || (marker[1] & 0x0F) > 3) return false;
            const uint8_t lengthSize = uint8_t(1u << (marker[1] & 0x0F));
            markerLength = 2u + lengthSize;
            if (markerLength > available) return false;
            length = bigEndianAt(std::vector<uint8_t>(marker, marker + markerLength), 2, lengthSize);
        }
    }
    if (dataObjects != 1 || length > table - dataAt - markerLength) return false;

    // The archive without the block, as the writer's skeleton was.
    const uint64_t moved = markerLength - 1 + length;
    const uint64_t dataEnd = dataAt + markerLength + length;
    std::vector<uint8_t> skeleton(static_cast<std::size_t>(dataAt));
    if (!readAllAt(fd, skeleton.data(), dataAt, 0)) return false;
    skeleton.push_back(0x40);
    const std::size_t restAt = skeleton.size();
    skeleton.resize(restAt + std::size_t(table - dataEnd));
    if (!readAllAt(fd, skeleton.data() + restAt, table - dataEnd, dataEnd)) return false;
    appendOffsetTableAndTrailer(skeleton, offsets, dataAt, 0, -int64_t(moved), refSize, top, table - moved);

    // The matrix record: its components are the block, its rows go to 0 so
    // that it decodes without them.
    auto archive = readPropertyList(skeleton, nullptr);
    if (!archive) return false;
    auto* archiveFields = archive->dictionary();
    const auto objectsEntry = archiveFields ? archiveFields->find("$objects") : PlistValue::Dictionary::iterator{};
    PlistValue::Array* objects = archiveFields && objectsEntry != archiveFields->end() ? objectsEntry->second.array() : nullptr;
    if (!objects) return false;
    auto object = [&](const PlistValue* reference) -> PlistValue* {
        const auto uid = reference ? reference->uid() : std::nullopt;
        return uid && uid->value < objects->size() ? &(*objects)[std::size_t(uid->value)] : nullptr;
    };
    const PlistValue* topRecord = archive->find("$top");
    PlistValue* root = object(topRecord ? topRecord->find(kKeyedArchiveRootKey) : nullptr);
    PlistValue* matrixRecord = object(root ? root->find(kMatrixKey) : nullptr);
    PlistValue::Dictionary* matrixFields = matrixRecord ? matrixRecord->dictionary() : nullptr;
    if (!matrixFields) return false;
    const PlistValue* components = object(matrixRecord->find(math::kRealVectorComponentsKey));
    const PlistValue* rows = matrixRecord->find(math::kRealMatrixRowsKey);
    const PlistValue* columns = matrixRecord->find(math::kRealMatrixColumnsKey);
    if (!components || !components->data() || !(*components->data())->empty() || !rows || !columns ||
        rows->type() != PlistValue::Type::Integer || columns->type() != PlistValue::Type::Integer)
        return false;
    const uint64_t rowCount = rows->uint64Value();
    const uint64_t columnCount = columns->uint64Value();
    if (columnCount == 0 || rowCount > length / sizeof(float) / columnCount ||
        rowCount * columnCount * sizeof(float) != length)
        return false;
    (*matrixFields)[math::kRealMatrixRowsKey] = PlistValue(uint64_t(0));
    const auto withoutRows = writePropertyList(*archive, PlistFormat::Binary, nullptr);
    if (!withoutRows) return false;

    auto unarchiver = KeyedUnarchiver::create(*withoutRows, error);
    if (!unarchiver) return true;
    auto fields = std::dynamic_pointer_cast<Spectrogram>(
        unarchiver->decodeObject(kKeyedArchiveRootKey, {kSpectrogramClassName}));
    if (!fields) {
        fail(error, unarchiver->error() ? *unarchiver->error()
                                        : Error(kKeyedArchiveErrorDomain, kCoderInvalidValueError,
                                                "The cached spectrogram could not be read."));
        return true;
    }
    // A block on the writer's boundary is mapped: its rows are read from
    // the file as they are used. Others are read into memory.
    const uint64_t blockAt = dataAt + markerLength;
    std::shared_ptr<VELKMutableRealMatrix> matrix;
    if (blockAt % kBlockAlignment == 0)
        if (auto mapping = mapReadOnly(fd, size)) matrix = matrixOverMapping(mapping, blockAt, rowCount, columnCount);
    if (!matrix) {
        matrix = VELKMutableRealMatrix::matrixWithRows(std::size_t(rowCount), std::size_t(columnCount));
        if (!readAllAt(fd, reinterpret_cast<uint8_t*>(matrix->mutableComponents()), length, blockAt)) {
            fail(error, cacheFileError("The spectrogram cache could not be read", errno));
            return true;
        }
    }
    auto spectrogram = Spectrogram::initWithSampleRate(fields->sampleRate(), fields->skipLength(),
                                                       fields->binsPerNote(), fields->startNote(), fields->endNote());
    spectrogram->setMatrixRepresentation(std::move(matrix));
    *result = std::move(spectrogram);
    return true;
}
} // namespace

std::optional<std::filesystem::path> spectrogramCacheFileURL(const std::string& songUUID, Error* error) {
    return analysisCacheFileURL(kSpectrogramCacheFolder, kSpectrogramCacheExtension, songUUID, error);
}

std::shared_ptr<Spectrogram> readSpectrogramCacheFile(const std::filesystem::path& path, Error* error) {
    registerSpectrogramCodingClass();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(error, cacheFileError("The spectrogram cache could not be opened", errno));
        return nullptr;
    }
    std::shared_ptr<Spectrogram> spectrogram;
    const bool laidOut = readSplicedArchive(fd, &spectrogram, error);
    ::close(fd);
    if (laidOut) return spectrogram;
    // Not laid out as the writer lays it out: the general reader decodes it
    // or says what is wrong with it.
    return std::dynamic_pointer_cast<Spectrogram>(readKeyedArchiveCacheFile(path, kSpectrogramClassName, error));
}

bool writeSpectrogramCacheFile(const std::shared_ptr<const Spectrogram>& spectrogram,
                               const std::filesystem::path& path, Error* error) {
    ORVO_PRECONDITION(spectrogram != nullptr);
    if (!spectrogram->isComplete())
        return fail(error, ORVO_ERROR_HERE(kMusicInformationRetrievalErrorDomain, 0,
                                           "The spectrogram is not complete, so it was not stored."));
    if (const auto stored = spectrogram->storeFilledCacheFile(path, error)) return *stored;
    const auto matrix = spectrogram->matrixRepresentation();
    const auto skeleton = skeletonArchive(*spectrogram, matrix->codingClassHierarchy(), matrix->rows(), false, error);
    if (!skeleton) return false;
    BlockLayout layout;
    if (!layOutArchiveWithBlock(*skeleton, sizeof(float) * matrix->rows() * matrix->columns(), &layout, error))
        return false;
    return writeArchiveWithBlock(layout, reinterpret_cast<const uint8_t*>(matrix->components()), path, error);
}

// ---- Filling the cache file ----

namespace {

// The cache file for `rows` rows laid out whole and its space reserved,
// mapped read-only as the matrix, its descriptor and name in *fd and
// *temporary; null with *error when that fails (nothing is left behind).
std::shared_ptr<VELKMutableRealMatrix> makeFilledCacheFile(const Spectrogram& spectrogram, uint64_t rows,
                                                            const std::filesystem::path& path, int* fd,
                                                            std::string* temporary, uint64_t* blockAt, Error* error) {
    const uint64_t columns = spectrogram.frequencyBinCount();
    const auto hierarchy = VELKMutableRealMatrix(0, std::size_t(columns)).codingClassHierarchy();
    const auto skeleton = skeletonArchive(spectrogram, hierarchy, rows, true, error);
    BlockLayout layout;
    if (!skeleton || !layOutArchiveWithBlock(*skeleton, sizeof(float) * rows * columns, &layout, error)) return nullptr;
    *temporary = temporarySiblingPattern(path);
    *fd = ::mkstemp(temporary->data());
    if (*fd < 0) {
        fail(error, cacheFileError("The spectrogram cache could not be created", errno));
        return nullptr;
    }
    auto failed = [&](const Error& why) {
        fail(error, why);
        ::close(*fd);
        ::unlink(temporary->c_str());
        *fd = -1;
        return nullptr;
    };
    // Space first: writes into reserved space cannot run out of it.
    if (const int code = ::posix_fallocate(*fd, 0, off_t(layout.size())); code != 0)
        return failed(cacheFileError("The spectrogram cache's space could not be reserved", code));
    if (!writeAllAt(*fd, layout.head.data(), layout.head.size(), 0) ||
        !writeAllAt(*fd, layout.tail.data(), layout.tail.size(), layout.blockAt + layout.length))
        return failed(cacheFileError("The spectrogram cache could not be written", errno));
    const auto mapping = mapReadOnly(*fd, layout.size());
    if (!mapping) return failed(cacheFileError("The spectrogram cache could not be mapped", errno));
    *blockAt = layout.blockAt;
    return matrixOverMapping(mapping, layout.blockAt, rows, columns);
}

} // namespace

void Spectrogram::setCacheFileToFill(std::filesystem::path path) {
    std::lock_guard<std::mutex> lock(matrixMutex_);
    ORVO_PRECONDITION(_matrixRepresentation == nullptr);
    fillPath_ = std::move(path);
}

void Spectrogram::setLength(uint64_t rows) {
    std::optional<std::filesystem::path> fillPath;
    {
        std::lock_guard<std::mutex> lock(matrixMutex_);
        ORVO_PRECONDITION(_matrixRepresentation == nullptr);
        fillPath = fillPath_;
    }
    // Sizing belongs to the one writer thread, so the file is made outside
    // the lock (archiving the layout reads this spectrogram's fields).
    std::shared_ptr<VELKMutableRealMatrix> matrix;
    std::shared_ptr<CacheFileFill> fill;
    if (fillPath) {
        Error error;
        int fd = -1;
        std::string temporary;
        uint64_t blockAt = 0;
        matrix = makeFilledCacheFile(*this, rows, *fillPath, &fd, &temporary, &blockAt, &error);
        if (matrix)
            fill = std::make_shared<CacheFileFill>(fd, std::move(temporary), blockAt, sizeof(float) * frequencyBinCount());
        else
            logInfo("Spectrogram: its rows are kept in memory, not in the cache file: " + error.localizedDescription);
    }
    if (!matrix) matrix = VELKMutableRealMatrix::matrixWithRows(std::size_t(rows), std::size_t(frequencyBinCount()));
    std::lock_guard<std::mutex> lock(matrixMutex_);
    ORVO_PRECONDITION(_matrixRepresentation == nullptr);
    _matrixRepresentation = std::move(matrix);
    fill_ = std::move(fill);
}

std::optional<bool> Spectrogram::storeFilledCacheFile(const std::filesystem::path& path, Error* error) const {
    std::shared_ptr<CacheFileFill> fill;
    {
        std::lock_guard<std::mutex> lock(matrixMutex_);
        fill = fill_;
    }
    if (!fill) return std::nullopt;
    std::lock_guard<std::mutex> storing(fill->storing);
    if (fill->stored.load()) return std::nullopt; // stored before: written the usual way
    if (!isComplete())
        return fail(error, ORVO_ERROR_HERE(kMusicInformationRetrievalErrorDomain, 0,
                                           "The spectrogram is not complete, so it was not stored."));
    if (fill->writeFailed.load())
        return fail(error, ORVO_ERROR_HERE(kMusicInformationRetrievalErrorDomain, EIO,
                                           "The spectrogram cache could not be written."));
    if (::rename(fill->temporary.c_str(), path.c_str()) != 0)
        return fail(error, cacheFileError("The spectrogram cache could not be stored", errno));
    fill->stored = true;
    return true;
}

} // namespace orvo::analysis
