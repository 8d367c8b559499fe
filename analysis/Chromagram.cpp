/*
 * Turns a song into chroma segments, one per hop, and moves them to and from a keyed archive and a
 * cache file. process() decodes on the calling thread into a ChromagramCalculation while tasks on
 * a concurrent queue make the constant-Q plan and then compute blocks; the finished array replaces
 * the stored one under the segment lock. Frame and index conversions rest on the rates and hop
 * length that process() or decodeFromCoder() sets, so one of them has to succeed first.
 * chromagramFromCacheOrSong() ties the parts together: cache file first, then process(), then a
 * write back.
 */
#include "analysis/Chromagram.h"

#include "audio/VELKAudioBuffer.h"
#include "audio/VELKExtendedAudioFile.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Threads.h"
#include "platform/foundation/FileWrapper.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Precondition.h"
#include "platform/foundation/UserDirectories.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

namespace orvo::analysis {

// Encoding and decoding copy the floats with memcpy and swap no bytes, so a big-endian build would
// exchange unreadable values with archives written elsewhere.
static_assert(std::endian::native == std::endian::little, "chroma values are archived as little-endian floats");

namespace {

constexpr const char* kChromagramErrorDomain = "OrvoMusicInformationRetrievalErrorDomain";
// Encoder and decoder share these keys, and the typed segment reuses "chroma" and "location";
// renaming one stops archives already written from being read back.
constexpr const char* kVersionKey = "version";
constexpr const char* kSegmentsKey = "segments";
constexpr const char* kBlockLengthKey = "blockLength";
constexpr const char* kSkipLengthKey = "skipLength";
constexpr const char* kProcessingSampleRateKey = "processingSampleRate";
constexpr const char* kOriginalSampleRateKey = "originalSampleRate";
constexpr const char* kChromaKey = "chroma";
constexpr const char* kLocationKey = "location";

// Initialised with this file's statics: ties each archived class name to the function that
// rebuilds the object, so that a chromagram can be decoded by name.
const bool registered = [] {
    registerCodingClass(kChromagramCodingClassName,
                        [](Coder& coder) -> CodingPtr { return Chromagram::decodeFromCoder(coder); });
    registerCodingClass(VELKChromagramSegment::kCodingClassName,
                        [](Coder& coder) -> CodingPtr { return VELKChromagramSegment::decodeFromCoder(coder); });
    return true;
}();

// Stops the workers and waits for them on every way out of process().
class WorkerScope {
public:
    WorkerScope(ChromagramCalculation& calculation, DispatchGroup& group) : _calculation(calculation), _group(group) {}
    // finish() has to come before the wait. After a cancelled or short decode, workers may still
    // be sleeping on samples that will never arrive; finish() wakes them, and waiting first would
    // hang.
    ~WorkerScope() {
        _calculation.finish();
        BlockingRegion waiting;
        _group.wait();
    }
    WorkerScope(const WorkerScope&) = delete;
    WorkerScope& operator=(const WorkerScope&) = delete;

private:
    ChromagramCalculation& _calculation;
    DispatchGroup& _group;
};

} // namespace

std::shared_ptr<Chromagram> Chromagram::initWithAudioFileAtURL(const std::string& url, Executor* notices) {
    (void)registered;
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<Chromagram> chromagram(new Chromagram());
    chromagram->_audioFileURL = url;
    chromagram->_notices = notices ? notices : &orvo::mainQueue();
    chromagram->_workerCount = processorCount();
    return chromagram;
}

double Chromagram::rateScalar() const {
    if (_processingSampleRate == 0 || _originalSampleRate == 0) return 0.0;
    // File frames per processed sample: a 44,100 Hz song processed at 22,050 Hz gives 2.0.
    return static_cast<double>(_originalSampleRate) / static_cast<double>(_processingSampleRate);
}

void Chromagram::setWorkerCount(int count) {
    // process() clamps the number of workers to 1 ... _workerCount, and std::clamp is undefined
    // when its upper bound lies below the lower one.
    ORVO_PRECONDITION(count >= 1);
    _workerCount = count;
}

void Chromagram::post(const char* name) {
    // A decoded chromagram has no executor, so it posts nothing.
    if (!_notices) return;
    // The queued task holds a strong reference, which keeps the chromagram alive until its
    // observers have run. This needs an object owned by a shared_ptr, which both factories
    // provide.
    auto self = shared_from_this();
    _notices->async([self, name = std::string(name)]() mutable {
        NotificationCenter::defaultCenter().post(std::move(name), self, {});
    });
}

// Each way out stores the segments (or an empty array) before it posts the finish notification, so
// an observer never finds those of an earlier run.
bool Chromagram::process(Error* error, const std::function<bool()>& isCancelled) {
    post(kChromagramDidBeginProcessingNotification);
    auto client = VELKAudioStreamBasicDescription::nativeStreamDescription();
    // Asks the file library for 22,050 Hz output, whatever the song's own rate; the frame counts
    // and read positions below are all in that rate.
    client->setSampleRate(static_cast<double>(defaultProcessingSampleRate));
    const VELKExtendedAudioFileOptions options{{kVELKExtendedAudioFileClientDataFormatKey, client}};
    Error openError;
    auto file = VELKExtendedAudioFile::initForPlaybackWithFileURLOptionsError(_audioFileURL, &options, &openError);
    if (!file) {
        ORVO_LOG_ERROR("Could not open the song for its chromagram: " + openError.description());
        setSegments({});
        post(kChromagramDidFinishProcessingNotification);
        if (error) *error = openError;
        return false;
    }
    // The song's own rate, against the client rate on the next line; the casts drop any fraction
    // of a hertz.
    _originalSampleRate = static_cast<uint64_t>(file->fileStreamDescription()->sampleRate());
    _processingSampleRate = static_cast<uint64_t>(file->streamDescription()->sampleRate());
    _blockLength = defaultBlockLength;
    _skipLength = defaultSkipLength;
    const uint32_t channels = file->streamDescription()->channelsPerFrame();
    // A negative count would turn into a huge unsigned one, and the calculation would be sized for
    // it.
    const uint64_t frames = static_cast<uint64_t>(std::max<int64_t>(0, file->frameCount()));

    const uint64_t blocks = ChromagramCalculation::segmentCountForSamples(frames, _blockLength, _skipLength);
    // No more workers than blocks: 20,000 frames make 4 blocks, so 8 processors still give 4
    // workers, and 5,000 frames make 1 block and 1 worker.
    const std::size_t workers = static_cast<std::size_t>(std::clamp<uint64_t>(blocks, 1, _workerCount));
    // The samples in a ring of about 48 s (4 MB) rather than the whole song.
    ChromagramCalculation calculation(frames, _blockLength, _skipLength, kSampleRingLength);
    // The plan is sized from the reference: clamp it first.
    const VELKStandardPitchReference reference = _pitchReference.clampedForAnalysis();
    // Calculator, pool and flag are declared outside the inner block because the queued tasks use
    // them by reference; they must outlive the wait at its end.
    std::shared_ptr<VELKChromagramCalculator> calculator;
    std::unique_ptr<VELKFastConstantQWorkingSetPool> pool;
    std::atomic<bool> failed{false};

    {
        // The plan is made on the calculation queue while this thread
        // decodes; the workers start once it exists.
        auto queue = DispatchQueue::makeConcurrent("com_velk_orvo_chromagramCalculation");
        DispatchGroup group;
        // Declared after the group, so it is destroyed before it: the wait happens while the group
        // and everything the tasks refer to still exist.
        WorkerScope scope(calculation, group);
        // A song without frames has no blocks: no plan is made, and process() succeeds with an
        // empty array.
        if (blocks > 0) queue->async(group, [&, queue, group]() mutable {
            try {
                calculator = VELKChromagramCalculator::initWithSampleRate(
                    _processingSampleRate, binsPerOctave(), reference, minMIDINote(), maxMIDINote(), workers);
                const auto& plan = calculator->plan();
                // Needs the finished plan for its sizes. It holds as many working sets as there
                // are workers, so each can keep one for its whole run.
                pool = std::make_unique<VELKFastConstantQWorkingSetPool>(
                    static_cast<std::size_t>(plan.fftSize()), binsPerOctave(), static_cast<std::size_t>(plan.binCount()),
                    minMIDINote(), workers);
            } catch (const std::exception& e) {
                ORVO_LOG_ERROR(std::string("Could not make the chromagram's constant-Q plan: ") + e.what());
                // Read only after the scope has waited for this task, when process() turns it into
                // an error for the caller.
                failed = true;
                calculation.abandon(); // no worker will free the ring
                return;
            }
            // The workers join the group while this task still counts in it, so the group cannot
            // look empty between the plan and the first worker.
            for (std::size_t w = 0; w < workers; ++w)
                queue->async(group, [&] {
                    const auto workingSet = pool->availableWorkingSet();
                    // Returns once no blocks are left to claim; the workers share one counter, so
                    // none is given a fixed part of the song.
                    calculation.calculateBlocks(*calculator, *workingSet);
                    pool->releaseWorkingSet(workingSet);
                });
        });
        // Without channels nothing is decoded, and finishing the calculation leaves no segments.
        if (channels > 0) {
            VELKAudioBuffer buffer(static_cast<uint32_t>(audioFileReadBufferLength()), channels);
            // sampleCount() is both the progress and the next read position. appendChannelSum()
            // may block here until workers have freed room in the ring.
            while (calculation.sampleCount() < frames) {
                if (isCancelled && isCancelled()) break;
                buffer.resetByteSizes();
                // Reads hold 8 x 8,192 = 65,536 frames and the last one is cut to what remains:
                // 100,000 frames are read as 65,536 and then 34,464.
                uint32_t read = static_cast<uint32_t>(
                    std::min<uint64_t>(audioFileReadBufferLength(), frames - calculation.sampleCount()));
                file->readIntoAudioBufferList(buffer.audioBufferList(), static_cast<int64_t>(calculation.sampleCount()),
                                              &read);
                // The file delivered fewer frames than it announced. The segments are then counted
                // from what was decoded, and this is not an error.
                if (read == 0) break;
                calculation.appendChannelSum(buffer.audioBufferList(), read);
            }
        }
    } // the scope finishes the calculation and waits for the plan and the workers
    // Asked again after the wait, so a cancellation that comes after the last read still discards
    // the result.
    if (isCancelled && isCancelled()) {
        setSegments({});
        post(kChromagramDidFinishProcessingNotification);
        if (error) *error = Error(kChromagramErrorDomain, -1, "The chromagram calculation was cancelled.");
        return false;
    }
    if (failed) {
        setSegments({});
        post(kChromagramDidFinishProcessingNotification);
        if (error) *error = Error(kChromagramErrorDomain, -1, "The chromagram could not be calculated.");
        return false;
    }
    setSegments(calculation.segments());
    post(kChromagramDidFinishProcessingNotification);
    return true;
}

std::size_t Chromagram::segmentCount() const {
    std::shared_lock lock(_segmentLock);
    return _segments.size();
}

std::optional<ChromagramSegment> Chromagram::segmentAtIndex(uint64_t index) const {
    std::shared_lock lock(_segmentLock);
    // Tested under the same lock as the read, so the array cannot shrink in between; the caller
    // gets a copy that stays valid after the lock is released.
    if (index >= _segments.size()) return std::nullopt;
    return _segments[index];
}

std::vector<ChromagramSegment> Chromagram::copyOfSegments() const {
    std::shared_lock lock(_segmentLock);
    return _segments;
}

void Chromagram::setSegments(std::vector<ChromagramSegment> segments) {
    std::unique_lock lock(_segmentLock);
    _segments = std::move(segments);
}

std::optional<uint32_t> Chromagram::segmentIndexForSample(uint64_t frame) const {
    const double scalar = rateScalar();
    // Taken once, so that the empty test and the clamp below agree.
    const std::size_t count = segmentCount();
    if (count == 0 || scalar <= 0.0 || _skipLength == 0) return std::nullopt;
    // With a scalar of 2.0, frame 100,000 is processed sample 50,000, and 50,000 / 4,096 = 12.2
    // gives segment 12.
    const double index = std::trunc(static_cast<double>(frame) / scalar / static_cast<double>(_skipLength));
    const uint64_t last = count - 1;
    // Compared as doubles before the cast, because converting a double too large for the integer
    // type is undefined.
    return static_cast<uint32_t>(index < static_cast<double>(last) ? static_cast<uint64_t>(index) : last);
}

uint64_t Chromagram::sampleForSegmentIndex(uint64_t index) const {
    const auto segment = segmentAtIndex(index);
    if (!segment) return 0;
    // For a 48,000 Hz song the first centre, 4,096, times 2.17687 gives frame 8,916. While a rate
    // is unknown the scalar is 0, and so is the answer.
    return static_cast<uint64_t>(std::trunc(static_cast<double>(segment->location) * rateScalar()));
}

// ---- Archive ----

void Chromagram::encodeWithCoder(Coder& coder) const {
    PlistValue::Array segments;
    {
        // Held only while the segments are copied into the property list; the coder runs without
        // it.
        std::shared_lock lock(_segmentLock);
        segments.reserve(_segments.size());
        for (const ChromagramSegment& s : _segments) {
            // The raw bytes of the 12 floats, 48 in all, which the decoder checks before it copies
            // them back.
            PlistValue::Bytes chroma(sizeof s.chroma);
            std::memcpy(chroma.data(), s.chroma.data(), chroma.size());
            segments.push_back(PlistValue::Dictionary{{kChromaKey, PlistValue(std::move(chroma))},
                                                      {kLocationKey, PlistValue(static_cast<unsigned long long>(s.location))}});
        }
    }
    coder.encodeUInt64Object(kChromagramArchiveVersion, kVersionKey);
    coder.encodePropertyList(PlistValue(std::move(segments)), kSegmentsKey);
    coder.encodeUInt64Object(_blockLength, kBlockLengthKey);
    coder.encodeUInt64Object(_skipLength, kSkipLengthKey);
    coder.encodeUInt64Object(_processingSampleRate, kProcessingSampleRateKey);
    coder.encodeUInt64Object(_originalSampleRate, kOriginalSampleRateKey);
}

std::shared_ptr<Chromagram> Chromagram::decodeFromCoder(Coder& coder) {
    (void)registered;
    // Leaves the reason on the coder and returns null, so each failed check below ends the
    // decoding in one statement.
    const auto reject = [&coder](const std::string& why) -> std::shared_ptr<Chromagram> {
        coder.failWithError(Error(kKeyedArchiveErrorDomain, kCoderReadCorruptError, "Unusable chromagram archive: " + why));
        return nullptr;
    };
    // Version 1 is refused, while versions above 2 pass here and have to meet the remaining
    // checks.
    if (!coder.containsValueForKey(kVersionKey) || coder.decodeUInt64(kVersionKey) <= 1)
        return reject("missing or old version");
    std::shared_ptr<Chromagram> c(new Chromagram());
    c->_blockLength = coder.decodeUInt64(kBlockLengthKey);
    c->_skipLength = coder.decodeUInt64(kSkipLengthKey);
    c->_processingSampleRate = coder.decodeUInt64(kProcessingSampleRateKey);
    c->_originalSampleRate = coder.decodeUInt64(kOriginalSampleRateKey);
    // Compared with the current constants, so changing the block or hop length makes older cache
    // files unusable and their songs are computed again.
    if (c->_blockLength != defaultBlockLength || c->_skipLength != defaultSkipLength)
        return reject("block or hop length not 8,192 / 4,096");
    // With a zero rate, rateScalar() would be 0 and no frame could be matched to a segment.
    if (c->_processingSampleRate == 0 || c->_originalSampleRate == 0) return reject("a sample rate of 0");
    const auto list = coder.decodePropertyList(kSegmentsKey);
    if (!list || !list->array()) return reject("no segment array");
    // Filled locally and moved in at the end, so a bad segment halfway leaves no partly decoded
    // chromagram.
    std::vector<ChromagramSegment> segments;
    segments.reserve(list->array()->size());
    for (const PlistValue& item : *list->array()) {
        const PlistValue* chroma = item.find(kChromaKey);
        const PlistValue* location = item.find(kLocationKey);
        // The exact size matters: the memcpy below reads sizeof(Chroma) bytes whatever the archive
        // holds.
        if (!chroma || !chroma->data() || !*chroma->data() || (*chroma->data())->size() != sizeof(Chroma))
            return reject("a segment without 12 chroma values");
        if (!location || location->type() != PlistValue::Type::Integer) return reject("a segment without a location");
        ChromagramSegment s;
        std::memcpy(s.chroma.data(), (*chroma->data())->data(), sizeof(Chroma));
        s.location = location->uint64Value();
        segments.push_back(s);
    }
    // No lock is needed, as no other thread has seen the object yet.
    c->_segments = std::move(segments);
    return c;
}

// ---- Typed segment ----

void VELKChromagramSegment::encodeWithCoder(Coder& coder) const {
    coder.encodeObject(chroma, kChromaKey);
    coder.encodeObject(lowChroma, "lowChroma");
    coder.encodePropertyList(PlistValue::Dictionary{{kLocationKey, PlistValue(static_cast<unsigned long long>(sampleRange.location))},
                                                    {"length", PlistValue(static_cast<unsigned long long>(sampleRange.length))}},
                             "sampleRange");
}

std::shared_ptr<VELKChromagramSegment> VELKChromagramSegment::decodeFromCoder(Coder& coder) {
    (void)registered;
    auto s = std::make_shared<VELKChromagramSegment>();
    s->chroma = coder.decodeObjectOfClass<VELKRealVector>(kChromaKey);
    s->lowChroma = coder.decodeObjectOfClass<VELKRealVector>("lowChroma");
    const auto range = coder.decodePropertyList("sampleRange");
    const PlistValue* location = range ? range->find(kLocationKey) : nullptr;
    const PlistValue* length = range ? range->find("length") : nullptr;
    // All the parts are read first and tested together, so a missing vector, one of the wrong
    // length or an absent range gives the same error.
    if (!s->chroma || s->chroma->length() != kChromaLength || !s->lowChroma || s->lowChroma->length() != kChromaLength ||
        !location || !length) {
        coder.failWithError(Error(kKeyedArchiveErrorDomain, kCoderReadCorruptError, "Unusable chromagram segment."));
        return nullptr;
    }
    s->sampleRange = {location->uint64Value(), length->uint64Value()};
    return s;
}

// ---- Cache ----

std::optional<std::filesystem::path> chromagramCacheFileURL(const std::string& songUUID, Error* error) {
    const auto folder = orvoCachesDirectory(kChromagramCacheFolder, error);
    // The folder lookup has been handed `error` to fill in.
    if (!folder) return std::nullopt;
    return *folder / (songUUID + "." + kChromagramCacheExtension);
}

std::shared_ptr<Chromagram> readChromagramCacheFromURL(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return nullptr;
    Error error;
    // Only the chromagram class is accepted as root. The error stays local because callers treat
    // an unusable cache like a missing one.
    auto object = KeyedUnarchiver::unarchivedObjectOfClasses(bytes, {kChromagramCodingClassName}, &error);
    // Also gives null when unarchiving returned nothing.
    return std::dynamic_pointer_cast<Chromagram>(object);
}

bool writeChromagramCacheToURL(const Chromagram& chromagram, const std::filesystem::path& path, Error* error) {
    // The archiver keeps shared objects by identity; a non-owning alias will do.
    const ConstCodingPtr root(std::shared_ptr<const Coding>(), &chromagram);
    // The alias does not keep the chromagram alive; the caller's reference has to last through
    // this call.
    const auto bytes = KeyedArchiver::archivedDataWithRootObject(root, error);
    if (!bytes) return false;
    return writeFileAtomically(path, bytes->data(), bytes->size(), error);
}

std::shared_ptr<Chromagram> chromagramFromCacheOrSong(const std::string& songURL, const std::string& songUUID,
                                                      const VELKStandardPitchReference& reference, Error* error,
                                                      Executor* notices) {
    // Kept apart from the caller's error, since a missing cache folder does not stop the song from
    // being processed.
    Error cacheError;
    const auto path = chromagramCacheFileURL(songUUID, &cacheError);
    if (path) {
        // A hit returns at once; the reference and the executor matter only for a chromagram
        // computed below.
        if (auto cached = readChromagramCacheFromURL(*path)) return cached;
    } else {
        ORVO_LOG_ERROR("No chromagram cache folder: " + cacheError.description());
    }
    auto chromagram = Chromagram::initWithAudioFileAtURL(songURL, notices);
    // Has to be set before process(), which sizes its plan from the reference.
    chromagram->setPitchReference(reference);
    if (!chromagram->process(error)) return nullptr;
    Error writeError;
    // A failed write costs only a new computation next time, so the result is still returned.
    if (path && !writeChromagramCacheToURL(*chromagram, *path, &writeError))
        ORVO_LOG_ERROR("Could not write the chromagram cache: " + writeError.description());
    return chromagram;
}

} // namespace orvo::analysis
