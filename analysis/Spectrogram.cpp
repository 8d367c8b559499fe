#include "analysis/Spectrogram.h"

#include "analysis/AnalysisCache.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <cstring>
#include <limits>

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

} // namespace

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

void Spectrogram::setLength(uint64_t rows) {
    std::lock_guard<std::mutex> lock(matrixMutex_);
    ORVO_PRECONDITION(_matrixRepresentation == nullptr);
    _matrixRepresentation = VELKMutableRealMatrix::matrixWithRows(std::size_t(rows), std::size_t(frequencyBinCount()));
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
    std::memcpy(m->mutableRowComponents(std::size_t(index)), block.components(),
                sizeof(float) * block.rows() * columns);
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

void Spectrogram::encodeWithCoder(orvo::Coder& coder) const {
    auto m = matrix();
    if (m && isComplete()) {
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

std::optional<std::filesystem::path> spectrogramCacheFileURL(const std::string& songUUID, Error* error) {
    return analysisCacheFileURL(kSpectrogramCacheFolder, kSpectrogramCacheExtension, songUUID, error);
}

std::shared_ptr<Spectrogram> readSpectrogramCacheFile(const std::filesystem::path& path, Error* error) {
    registerSpectrogramCodingClass();
    return std::dynamic_pointer_cast<Spectrogram>(readKeyedArchiveCacheFile(path, kSpectrogramClassName, error));
}

bool writeSpectrogramCacheFile(const std::shared_ptr<const Spectrogram>& spectrogram,
                               const std::filesystem::path& path, Error* error) {
    ORVO_PRECONDITION(spectrogram != nullptr);
    if (!spectrogram->isComplete())
        return fail(error, ORVO_ERROR_HERE(kMusicInformationRetrievalErrorDomain, 0,
                                           "The spectrogram is not complete, so it was not stored."));
    return writeKeyedArchiveCacheFile(spectrogram, path, error);
}

} // namespace orvo::analysis
