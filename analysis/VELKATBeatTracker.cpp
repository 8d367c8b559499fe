// Bar locations: with n beats and b beats per bar, d is the override (when
// set) or the engine's first downbeat index; the first bar index f is the
// smallest positive value of d, d - b, d - 2b, ... (d itself when d <= 0),
// and the bars are the beats f, f + b, ... below n, the indices compared as
// unsigned 64-bit numbers (so a negative f gives no bars). b <= 0: no bars.
#include "analysis/VELKATBeatTracker.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "analysis/VELKTAKeyDetector.h"
#include "engines/beat/Atempo.h"
#include "engines/beat/AtempoEngines.h"
#include "engines/foundation/EngineCodes.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"

// encodeWithCoder writes the record vectors as raw memory and decodeWithCoder copies those bytes
// straight back, with no swapping in between. A big-endian build would therefore misread stored
// archives, so it is stopped here.
static_assert(std::endian::native == std::endian::little,
              "pre-analysis records are archived in little-endian machine order");

namespace orvo {

// Public so that make_shared can call it; the private Token type keeps outside code from naming
// the argument. The engine is still null at this point, and initWithAudioStreamBasicDescription
// makes it.
VELKATBeatTracker::VELKATBeatTracker(Token) {}

VELKATBeatTracker::~VELKATBeatTracker() {
    // The tracker is the sole owner of the engine behind this raw pointer, which is why copying is
    // deleted in the class.
    if (atempo_) CAtempo_If::DestroyInstance(&atempo_);
}

std::shared_ptr<VELKATBeatTracker>
VELKATBeatTracker::initWithAudioStreamBasicDescription(std::shared_ptr<VELKAudioStreamBasicDescription> description) {
    auto tracker = std::make_shared<VELKATBeatTracker>(Token{});
    if (!tracker->performCommonInitialization()) return nullptr;
    // Must be stored before initializeAtempo, which takes the sample rate and channel count from
    // it.
    tracker->streamDescription_ = std::move(description);
    tracker->overrideFirstDownbeatLocation_ = VELKNotFound;
    if (!tracker->initializeAtempo()) return nullptr;
    return tracker;
}

bool VELKATBeatTracker::performCommonInitialization() {
    tempoMode_ = 0;
    return true;
}

// Can be called again: the old engine is destroyed first, along with whatever it had analysed, and
// the new one is built from the current streamDescription_. A description set later has no effect
// on the engine until this runs.
bool VELKATBeatTracker::initializeAtempo() {
    if (atempo_) CAtempo_If::DestroyInstance(&atempo_);
    // Without a description both rate and channel count go in as 0, and the engine's return code
    // decides the outcome. A rate of 44100.7 becomes 44100.
    const int32_t rate = streamDescription_ ? engineIntegerFromDouble(streamDescription_->sampleRate()) : 0;
    const uint32_t channels = streamDescription_ ? streamDescription_->channelsPerFrame() : 0;
    // A count above 2147483647 would turn negative in the cast, so it is passed as 0 instead.
    const int32_t channelCount = channels > uint32_t(std::numeric_limits<int32_t>::max()) ? 0 : int32_t(channels);
    const int32_t code =
        CAtempo_If::CreateInstance(&atempo_, rate, channelCount, kAtempoVersion, kAnalysisWindowSeconds);
    // A zero code with no instance also counts as failure. Clearing the pointer matters because
    // the other methods and the destructor test it to learn whether there is an engine.
    if (code != 0 || !atempo_) {
        ORVO_LOG_ERROR("Failed to create atempo instance. Error code " + std::to_string(code));
        atempo_ = nullptr;
        return false;
    }
    // Stored only once the engine exists, so that preprocessAudioBuffer checks blocks against the
    // count this engine was made with. The pointer table is sized here and reused for each block.
    channelCount_ = channelCount;
    channelPointers_.assign(size_t(channelCount), nullptr);
    return true;
}

bool VELKATBeatTracker::preprocessAudioBuffer(VELKAudioBuffer& buffer) {
    if (!atempo_) return false;
    AudioBufferList* list = buffer.audioBufferList();
    // Compared in 64 bits so that the unsigned buffer count and the signed channel count mix
    // correctly. With two channels expected, a one-buffer block is refused, while a three-buffer
    // block passes and its third buffer is ignored.
    if (int64_t(list->mNumberBuffers) < channelCount_) {
        ORVO_LOG_ERROR("PreAnalysis call failed: block has " + std::to_string(list->mNumberBuffers) +
                       " channels, expected " + std::to_string(channelCount_));
        return false;
    }
    // Each buffer is taken as one channel of float samples. The pointers are borrowed from the
    // block and overwritten by the next call.
    for (int32_t c = 0; c < channelCount_; ++c) channelPointers_[size_t(c)] = static_cast<float*>(list->mBuffers[c].mData);
    const uint32_t frames = buffer.frameCount();
    const int32_t frameCount = frames > uint32_t(std::numeric_limits<int32_t>::max()) ? 0 : int32_t(frames);
    const int32_t code = atempo_->PreAnalysis(channelPointers_.data(), frameCount);
    if (code != 0) {
        ORVO_LOG_ERROR("PreAnalysis call failed: " + std::to_string(code));
        return false;
    }
    return true;
}

bool VELKATBeatTracker::finishPreprocessing() {
    if (!atempo_) return false;
    // Cleared before the engine runs, so that both failure exits below leave choiceRules without a
    // tempo rule, even if an earlier run had one.
    tempoChosen_ = false;
    const int32_t code = atempo_->FinishPreAnalysis(true);
    // Silence or a held sound: the answer is "no tempo", not a failure.
    if (code == ostrel::kErrTooFewOnsets) {
        logInfo("No beats: nothing in the song starts often enough to give it a tempo.");
        return false;
    }
    if (code != 0) {
        ORVO_LOG_ERROR("FinishPreAnalysis call failed: " + std::to_string(code));
        return false;
    }
    tempoChosen_ = true;
    return true;
}

// Without an engine this still answers true; the caller sees the lack of beats in an empty
// beatLocations.
bool VELKATBeatTracker::process() {
    if (!atempo_) return true;
    // The "not set" value has to be caught before the cast: its low 32 bits are all ones, so it
    // would arrive as -1 rather than 0.
    const int32_t anchor =
        overrideFirstDownbeatLocation_ == VELKNotFound ? 0 : static_cast<int32_t>(overrideFirstDownbeatLocation_);
    atempo_->TrackBeats(anchor, false, false, 0.0f);
    return true;
}

// Reads the beat list that tempoMode_ selects, so changing the mode changes the answer without
// tracking again.
std::vector<int32_t> VELKATBeatTracker::beatLocations() {
    std::vector<int32_t> locations;
    if (!atempo_) return locations;
    const int32_t n = atempo_->GetNumBeats(tempoMode_);
    // A negative count would become a huge size_t, hence the clamp to 0; the loop then does
    // nothing.
    locations.reserve(size_t(std::max(n, 0)));
    for (int32_t i = 0; i < n; ++i) {
        stBeatInfo beat{};
        // A beat the engine does not deliver is skipped. The result can be shorter than n, and its
        // indices then no longer match the engine's.
        if (atempo_->GetBeat(&beat, i, tempoMode_) == 0) locations.push_back(beat.position);
    }
    return locations;
}

std::vector<uint64_t> VELKBarBeatIndices(int64_t n, int64_t b, int64_t d) {
    std::vector<uint64_t> indices;
    if (b <= 0 || n <= 0) return indices;
    // Subtracting 1 before the remainder and adding it back gives a result from 1 to b, not 0 to b
    // - 1. With b = 8, d = 10 gives 2, and d = 8 stays 8 rather than becoming 0. With n = 20 those
    // yield 2, 10, 18 and 8, 16.
    const int64_t f = d > 0 ? (d - 1) % b + 1 : d;
    // Only a hint: n = 20, b = 8, f = 2 reserves 2 places but yields 3 indices, and the vector
    // grows.
    indices.reserve(size_t(n / b));
    // A downbeat of -1 becomes the largest 64-bit value here and ends the loop at once. The step
    // cannot wrap, since i and b are both below 2^63.
    for (uint64_t i = static_cast<uint64_t>(f); i < static_cast<uint64_t>(n); i += uint64_t(b)) indices.push_back(i);
    return indices;
}

std::vector<int32_t> VELKATBeatTracker::barLocations() {
    std::vector<int32_t> bars;
    if (!atempo_) return bars;
    const int64_t n = atempo_->GetNumBeats(tempoMode_);
    const int64_t b = atempo_->GetBeatsPerBar(tempoMode_);
    // Leaves before the engine is asked for a downbeat with a bar length that means nothing.
    if (b <= 0) return bars;
    const int64_t d = overrideFirstDownbeatLocation_ != VELKNotFound
                          ? static_cast<int64_t>(overrideFirstDownbeatLocation_)
                          : int64_t(atempo_->GetFirstDownbeat(int32_t(b), tempoMode_));
    for (uint64_t i : VELKBarBeatIndices(n, b, d)) {
        stBeatInfo beat{};
        if (atempo_->GetBeat(&beat, int32_t(i), tempoMode_) == 0) bars.push_back(beat.position);
    }
    return bars;
}

// Answers the engine's own downbeat and does not look at the override, whereas barLocations
// prefers the override when it is set.
int64_t VELKATBeatTracker::firstDownbeatLocation() {
    if (!atempo_) return -1;
    return atempo_->GetFirstDownbeat(atempo_->GetBeatsPerBar(tempoMode_), tempoMode_);
}

int64_t VELKATBeatTracker::barBeatCount() { return atempo_ ? atempo_->GetBeatsPerBar(tempoMode_) : -1; }

float VELKATBeatTracker::initialTempoEstimate() { return atempo_ ? atempo_->GetInitialBpmEstimate() : 0.0f; }

float VELKATBeatTracker::overallTempo() { return atempo_ ? atempo_->GetOverallTempo(tempoMode_) : 0.0f; }

std::optional<BeatChoiceRules> VELKATBeatTracker::choiceRules() {
    // The rules can be read only from the concrete CAtempo3 class. The cast also gives null when
    // there is no engine, so one test covers both cases.
    const auto* engine = dynamic_cast<const CAtempo3*>(atempo_);
    if (!engine) return std::nullopt;
    BeatChoiceRules rules;
    // A choice of no bar tempo has no tempo: nothing was chosen.
    if (tempoChosen_ && engine->TempoChoiceMade().bpm > 0.0f) rules.tempo = engine->TempoChoiceMade().rule;
    rules.bar = engine->BarChoiceMade(tempoMode_).rule;
    return rules;
}

// Each call makes a new copy, so the result stays valid after the engine changes or is destroyed.
VELKATBeatTrackerPreAnalysisResultPtr VELKATBeatTracker::preAnalysisResult() {
    if (!atempo_) return nullptr;
    return VELKATBeatTrackerPreAnalysisResult::initWithAtempoInstance(atempo_);
}

bool VELKATBeatTracker::setPreAnalysisResult(const VELKATBeatTrackerPreAnalysisResult& result) {
    if (!atempo_ || !result.readIntoAtempoInstance(atempo_)) return false;
    // The loaded state brings no tempo choice with it, so a rule left from an earlier song must
    // not be reported. The flag is cleared only after the engine has accepted the state; after a
    // refusal the old flag still holds.
    tempoChosen_ = false;
    return true;
}

// ---- Pre-analysis result ----

std::shared_ptr<VELKATBeatTrackerPreAnalysisResult>
VELKATBeatTrackerPreAnalysisResult::initWithAtempoInstance(CAtempo_If* atempo) {
    auto result = std::make_shared<VELKATBeatTrackerPreAnalysisResult>();
    // The version comes from static calls, so it is filled in even without an engine.
    // decodeWithCoder compares these four numbers with the running engine's.
    result->atempoMajorVersion_ = CAtempo_If::GetVersion(0);
    result->atempoMinorVersion_ = CAtempo_If::GetVersion(1);
    result->atempoPatch_ = CAtempo_If::GetVersion(2);
    result->atempoBuild_ = CAtempo_If::GetVersion(3);
    if (!atempo) return result;
    stBeatInfoEntry* onsets = nullptr;
    stBeatGrid* grid = nullptr;
    int32_t onsetCount = 0, gridCount = 0, downbeat = 0, barLength = 0;
    float lock = 0;
    if (atempo->GetPreAnalysisResult(&onsets, &onsetCount, &grid, &gridCount, &lock, &downbeat, &barLength) == 0) {
        // The records are copied out of the engine's arrays; nothing is freed here.
        if (onsets && onsetCount > 0) result->onsetInfo_.assign(onsets, onsets + onsetCount);
        if (grid && gridCount > 0) result->beatGrid_.assign(grid, grid + gridCount);
        result->beatTrackLock_ = lock;
        result->downBeatLocation_ = downbeat;
        result->barLength_ = barLength;
    }
    result->initialBPMEstimate_ = atempo->GetInitialBpmEstimate();
    return result;
}

bool VELKATBeatTrackerPreAnalysisResult::readIntoAtempoInstance(CAtempo_If* atempo) const {
    if (!atempo) return false;
    const int32_t code =
        atempo->SetPreAnalysisResult(onsetInfo_.data(), onsetInfoCount(), beatGrid_.data(), beatGridCount(),
                                     beatTrackLock_, downBeatLocation_, barLength_);
    if (code != 0) {
        ORVO_LOG_ERROR("SetPreAnalysisResult call failed: " + std::to_string(code));
        return false;
    }
    // Set only after the state was accepted, so that a refusal leaves the engine's earlier
    // estimate in place.
    atempo->SetInitialBpmEstimate(initialBPMEstimate_);
    return true;
}

bool VELKATBeatTrackerPreAnalysisResult::isEqual(const VELKATBeatTrackerPreAnalysisResult& other) const {
    // The empty test comes first because data() of an empty vector may be null, which memcmp must
    // not be given.
    auto sameBytes = [](const auto& a, const auto& b) {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
    };
    // Comparing bits makes a NaN equal to an identical NaN and 0.0 different from -0.0, so
    // equality means the same stored value.
    auto sameFloat = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    return atempoMajorVersion_ == other.atempoMajorVersion_ && atempoMinorVersion_ == other.atempoMinorVersion_ &&
           atempoPatch_ == other.atempoPatch_ && atempoBuild_ == other.atempoBuild_ &&
           sameBytes(onsetInfo_, other.onsetInfo_) && sameBytes(beatGrid_, other.beatGrid_) &&
           sameFloat(beatTrackLock_, other.beatTrackLock_) && downBeatLocation_ == other.downBeatLocation_ &&
           barLength_ == other.barLength_ && sameFloat(initialBPMEstimate_, other.initialBPMEstimate_);
}

void VELKATBeatTrackerPreAnalysisResult::encodeWithCoder(Coder& coder) const {
    coder.encodeInt32(atempoMajorVersion_, kAtempoMajorVersionKey);
    coder.encodeInt32(atempoMinorVersion_, kAtempoMinorVersionKey);
    coder.encodeInt32(atempoPatch_, kAtempoPatchKey);
    coder.encodeInt32(atempoBuild_, kAtempoBuildKey);
    // Each count is stored beside its bytes so that decoding can check one against the other: 3
    // onsets go with 48 bytes.
    coder.encodeInt32(onsetInfoCount(), kOnsetInfoCountKey);
    coder.encodeBytes(onsetInfo_.data(), onsetInfo_.size() * sizeof(stBeatInfoEntry), kOnsetInfoKey);
    coder.encodeInt32(beatGridCount(), kBeatGridCountKey);
    coder.encodeBytes(beatGrid_.data(), beatGrid_.size() * sizeof(stBeatGrid), kBeatGridKey);
    coder.encodeFloat(beatTrackLock_, kBeatTrackLockKey);
    coder.encodeInt32(downBeatLocation_, kDownBeatLocationKey);
    coder.encodeInt32(barLength_, kBarLengthKey);
    coder.encodeFloat(initialBPMEstimate_, kInitialBPMEstimateKey);
}

namespace {
// Records the error on the coder and returns null, so each check in decodeWithCoder can refuse in
// a single return statement.
std::shared_ptr<VELKATBeatTrackerPreAnalysisResult> refuse(Coder& coder, const std::string& why) {
    coder.failWithError(Error(kKeyedArchiveErrorDomain, kCoderReadCorruptError,
                              "The beat pre-analysis could not be read: " + why + "."));
    return nullptr;
}
} // namespace

// Checks run from the general to the specific: keys present, types right, engine version, then
// byte lengths. The records are copied only after all of them pass.
std::shared_ptr<VELKATBeatTrackerPreAnalysisResult> VELKATBeatTrackerPreAnalysisResult::decodeWithCoder(Coder& coder) {
    for (const char* key : {kAtempoMajorVersionKey, kAtempoMinorVersionKey, kAtempoPatchKey, kAtempoBuildKey,
                            kOnsetInfoCountKey, kOnsetInfoKey, kBeatGridCountKey, kBeatGridKey, kBeatTrackLockKey,
                            kDownBeatLocationKey, kBarLengthKey, kInitialBPMEstimateKey})
        if (!coder.containsValueForKey(key)) return refuse(coder, std::string("\"") + key + "\" is missing");
    // The coder may already carry errors from before this object, so only an increase counts as a
    // failure here.
    const size_t errorsBefore = coder.errors().size();
    auto result = std::make_shared<VELKATBeatTrackerPreAnalysisResult>();
    result->atempoMajorVersion_ = coder.decodeInt32(kAtempoMajorVersionKey);
    result->atempoMinorVersion_ = coder.decodeInt32(kAtempoMinorVersionKey);
    result->atempoPatch_ = coder.decodeInt32(kAtempoPatchKey);
    result->atempoBuild_ = coder.decodeInt32(kAtempoBuildKey);
    // Widened to 64 bits because the count is multiplied by the record size below: 2147483647 x 16
    // does not fit in 32 bits.
    const int64_t onsetCount = coder.decodeInt32(kOnsetInfoCountKey);
    const auto onsetBytes = coder.decodeData(kOnsetInfoKey);
    const int64_t gridCount = coder.decodeInt32(kBeatGridCountKey);
    const auto gridBytes = coder.decodeData(kBeatGridKey);
    result->beatTrackLock_ = coder.decodeFloat(kBeatTrackLockKey);
    result->downBeatLocation_ = coder.decodeInt32(kDownBeatLocationKey);
    result->barLength_ = coder.decodeInt32(kBarLengthKey);
    result->initialBPMEstimate_ = coder.decodeFloat(kInitialBPMEstimateKey);
    if (coder.errors().size() != errorsBefore) return refuse(coder, "a value has the wrong type");

    // Tested before the lengths, so an archive from an engine with other record sizes is reported
    // as a version mismatch and not as damaged data.
    if (result->atempoMajorVersion_ != CAtempo_If::GetVersion(0) ||
        result->atempoMinorVersion_ != CAtempo_If::GetVersion(1) || result->atempoPatch_ != CAtempo_If::GetVersion(2) ||
        result->atempoBuild_ != CAtempo_If::GetVersion(3))
        return refuse(coder, "it was made by another version of the beat engine");
    if (onsetCount < 0 || !onsetBytes || int64_t(onsetBytes->size()) != onsetCount * int64_t(sizeof(stBeatInfoEntry)))
        return refuse(coder, "the onsets do not match their count");
    if (gridCount != kBeatGridCount || !gridBytes ||
        int64_t(gridBytes->size()) != gridCount * int64_t(sizeof(stBeatGrid)))
        return refuse(coder, "the beat grid does not hold 7 entries");
    // Sized only after the count has matched the bytes present, so a damaged count cannot cause a
    // huge allocation. No onsets at all is accepted; the grid below needs no such guard because
    // its count is fixed.
    result->onsetInfo_.resize(size_t(onsetCount));
    if (onsetCount > 0) std::memcpy(result->onsetInfo_.data(), onsetBytes->data(), onsetBytes->size());
    result->beatGrid_.resize(size_t(gridCount));
    std::memcpy(result->beatGrid_.data(), gridBytes->data(), gridBytes->size());
    return result;
}

std::optional<std::vector<uint8_t>> VELKATBeatTrackerPreAnalysisResult::archivedData(Error* error) const {
    // The archiver holds a shared pointer for the object's identity only; it
    // does not outlive this call.
    ConstCodingPtr self(std::shared_ptr<const Coding>{}, this);
    return KeyedArchiver::archivedDataWithRootObject(self, error);
}

VELKATBeatTrackerPreAnalysisResultPtr VELKATBeatTrackerPreAnalysisResult::resultWithArchivedData(
    const std::vector<uint8_t>& data, Error* error) {
    // Reading may happen during static initialization, before this file's own registration has
    // run.
    registerAnalysisCodingClasses();
    Error why;
    CodingPtr object = KeyedUnarchiver::unarchivedObjectOfClasses(data, {kCodingClassName}, &why);
    // The cast gives null both when unarchiving failed and when the object is of another class. In
    // the second case there may be no description yet, so a general one is filled in below.
    auto result = std::dynamic_pointer_cast<const VELKATBeatTrackerPreAnalysisResult>(object);
    if (!result) {
        if (why.description().empty())
            why = Error(kKeyedArchiveErrorDomain, kCoderReadCorruptError, "The beat pre-analysis could not be read.");
        if (error) *error = why;
        return nullptr;
    }
    return result;
}

void registerAnalysisCodingClasses() {
    // The flag is local to the function so that calls from other files' static initializers find
    // it ready.
    static std::once_flag once;
    std::call_once(once, [] {
        registerCodingClass(VELKATBeatTrackerPreAnalysisResult::kCodingClassName,
                            [](Coder& coder) -> CodingPtr { return VELKATBeatTrackerPreAnalysisResult::decodeWithCoder(coder); });
    });
}

namespace {
// Exists for its initializer, which registers the decoders at start-up; the comma expression
// merely supplies a value to store.
const bool beatTrackerClassesRegistered = (registerAnalysisCodingClasses(), true);
}

} // namespace orvo
