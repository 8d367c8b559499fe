// VELKATBeatTracker: one beat-tracking engine (CAtempo_If, version 1) behind
// an object that takes the song as VELKAudioBuffer blocks and answers beat
// and bar positions, the first downbeat, the beats per bar and the tempi.
// VELKATBeatTrackerPreAnalysisResult is the engine's pre-analysis state
// (onsets, 7-entry tempo grid, lock, downbeat, bar length, initial BPM) as an
// object: copied out of one engine, loaded into another, kept in a keyed
// archive, so beats can be tracked again without reading the audio.
//
// VELKBeatTracking is the role the beat-and-key detection operation talks to
// (tests put a fake behind it). BeatChoiceRules says which of the engine's
// rules chose the tempo and the bar (engines/beat/TempoChoice.h, BarChoice.h).
//
// Units: positions are frames from the first frame handed in; beats are the
// engine's tatums (two per beat), so a 4/4 bar counts 8; tempi are beats per
// minute.
//
// Threading: no locks; a tracker belongs to the one thread that runs its
// operation. A pre-analysis result is an immutable value once made and may
// be shared. Not for the render thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/VELKAudioBuffer.h"
#include "audio/VELKAudioStreamBasicDescription.h"
#include "engines/beat/BarChoice.h"
#include "engines/beat/BeatRecords.h"
#include "engines/beat/TempoChoice.h"
#include "platform/foundation/Coding.h"
#include "platform/foundation/Error.h"

class CAtempo_If;

namespace orvo {

// "No value" of the unsigned 64-bit override.
inline constexpr uint64_t VELKNotFound = 0x7fffffffffffffffULL;

// Indices of the beats that start bars among n beats with b beats per bar,
// counted from the downbeat index d (see barLocations).
std::vector<uint64_t> VELKBarBeatIndices(int64_t n, int64_t b, int64_t d);

// The rules that chose a run's beat tempo and bar. tempo is unset when the
// run made no tempo choice: it tracked from a stored pre-analysis, or the bar
// analysis gave no bar tempo. bar is kNone when the bar came from the bar
// analysis' length (too few tatums, or no per-onset features).
struct BeatChoiceRules {
    std::optional<TempoRule> tempo;
    BarRule bar = BarRule::kNone;
};

class VELKATBeatTrackerPreAnalysisResult;
using VELKATBeatTrackerPreAnalysisResultPtr = std::shared_ptr<const VELKATBeatTrackerPreAnalysisResult>;

class VELKBeatTracking {
public:
    virtual ~VELKBeatTracking() = default;
    // false when the block was refused (the caller stops its run).
    virtual bool preprocessAudioBuffer(VELKAudioBuffer& buffer) = 0;
    // false when there is nothing to track: no tempo (a song in which nothing
    // starts, logged as information) or an engine failure (logged as an error).
    virtual bool finishPreprocessing() = 0;
    virtual bool process() = 0;
    virtual std::vector<int32_t> beatLocations() = 0;
    // Index of the first beat that starts a bar; -1 when there is none.
    virtual int64_t firstDownbeatLocation() = 0;
    // Beats (tatums) per bar; -1 when not known.
    virtual int64_t barBeatCount() = 0;
    virtual float overallTempo() = 0;
    // After process(): the rules that chose the tempo and the bar; none when
    // the tracker does not name them.
    virtual std::optional<BeatChoiceRules> choiceRules() { return std::nullopt; }
    // The state after finishPreprocessing (null when there is none) and the
    // way back in: false, tracker unchanged, when the state is refused.
    virtual VELKATBeatTrackerPreAnalysisResultPtr preAnalysisResult() { return nullptr; }
    virtual bool setPreAnalysisResult(const VELKATBeatTrackerPreAnalysisResult& result) {
        (void)result;
        return false;
    }
};

class VELKATBeatTracker final : public VELKBeatTracking {
    struct Token {};

public:
    static constexpr int32_t kAtempoVersion = 1;
    static constexpr float kAnalysisWindowSeconds = 30.0f;

    // initWithAudioStreamBasicDescription: null when the engine cannot be
    // made (logged with the engine's code).
    static std::shared_ptr<VELKATBeatTracker>
    initWithAudioStreamBasicDescription(std::shared_ptr<VELKAudioStreamBasicDescription> description);

    explicit VELKATBeatTracker(Token);
    ~VELKATBeatTracker() override;
    VELKATBeatTracker(const VELKATBeatTracker&) = delete;
    VELKATBeatTracker& operator=(const VELKATBeatTracker&) = delete;

    bool performCommonInitialization();
    // Makes the engine: rate truncated to whole Hz, the channel count,
    // version 1, 30-second analysis windows.
    bool initializeAtempo();

    // Hands every channel of the block (from the start of each buffer) to
    // the engine. A block with fewer channels than the description is
    // refused before it reaches the engine.
    bool preprocessAudioBuffer(VELKAudioBuffer& buffer) override;
    bool finishPreprocessing() override;
    // Tracks from the override (as a frame) or 0; always true.
    bool process() override;

    std::vector<int32_t> beatLocations() override;
    // Positions of the beats that start bars (see the header of the .cpp).
    std::vector<int32_t> barLocations();
    int64_t firstDownbeatLocation() override;
    int64_t barBeatCount() override;
    float initialTempoEstimate();
    float overallTempo() override;
    // Those of the engine's last FinishPreAnalysis (none after a stored
    // pre-analysis was set) and of the bar of tempoMode's list.
    std::optional<BeatChoiceRules> choiceRules() override;

    VELKATBeatTrackerPreAnalysisResultPtr preAnalysisResult() override;
    bool setPreAnalysisResult(const VELKATBeatTrackerPreAnalysisResult& result) override;

    int32_t tempoMode() const { return tempoMode_; }
    void setTempoMode(int32_t mode) { tempoMode_ = mode; }
    uint64_t overrideFirstDownbeatLocation() const { return overrideFirstDownbeatLocation_; }
    void setOverrideFirstDownbeatLocation(uint64_t value) { overrideFirstDownbeatLocation_ = value; }
    const std::shared_ptr<VELKAudioStreamBasicDescription>& streamDescription() const { return streamDescription_; }
    void setStreamDescription(std::shared_ptr<VELKAudioStreamBasicDescription> description) {
        streamDescription_ = std::move(description);
    }

    // The engine, for the pre-analysis result's copy in and out.
    CAtempo_If* atempo() const { return atempo_; }

private:
    CAtempo_If* atempo_ = nullptr;
    int32_t tempoMode_ = 0;
    uint64_t overrideFirstDownbeatLocation_ = VELKNotFound;
    bool tempoChosen_ = false; // the engine's tempo choice is this song's (finishPreprocessing succeeded)
    std::shared_ptr<VELKAudioStreamBasicDescription> streamDescription_;
    int32_t channelCount_ = 0;
    std::vector<float*> channelPointers_;
};

class VELKATBeatTrackerPreAnalysisResult final : public Coding {
public:
    static constexpr const char* kCodingClassName = "VELKATBeatTrackerPreAnalysisResult";
    static constexpr const char* kAtempoMajorVersionKey = "atempoMajorVersion";
    static constexpr const char* kAtempoMinorVersionKey = "atempoMinorVersion";
    static constexpr const char* kAtempoPatchKey = "atempoPatch";
    static constexpr const char* kAtempoBuildKey = "atempoBuild";
    static constexpr const char* kOnsetInfoCountKey = "onsetInfoCount";
    static constexpr const char* kOnsetInfoKey = "onsetInfo";
    static constexpr const char* kBeatGridCountKey = "beatGridCount";
    static constexpr const char* kBeatGridKey = "beatGrid";
    static constexpr const char* kBeatTrackLockKey = "beatTrackLock";
    static constexpr const char* kDownBeatLocationKey = "downBeatLocation";
    static constexpr const char* kBarLengthKey = "barLength";
    static constexpr const char* kInitialBPMEstimateKey = "initialBPMEstimate";

    // All members zero, no records.
    VELKATBeatTrackerPreAnalysisResult() = default;
    // initWithAtempoInstance: the engine's version and its pre-analysis state
    // (zeros and no records when the engine has none).
    static std::shared_ptr<VELKATBeatTrackerPreAnalysisResult> initWithAtempoInstance(CAtempo_If* atempo);

    // SetPreAnalysisResult + SetInitialBpmEstimate. false (engine unchanged)
    // when the engine refuses the state: wrong grid count, onsets out of
    // order, values that are not numbers.
    bool readIntoAtempoInstance(CAtempo_If* atempo) const;

    int32_t atempoMajorVersion() const { return atempoMajorVersion_; }
    int32_t atempoMinorVersion() const { return atempoMinorVersion_; }
    int32_t atempoPatch() const { return atempoPatch_; }
    int32_t atempoBuild() const { return atempoBuild_; }
    const std::vector<stBeatInfoEntry>& onsetInfo() const { return onsetInfo_; }
    int32_t onsetInfoCount() const { return int32_t(onsetInfo_.size()); }
    const std::vector<stBeatGrid>& beatGrid() const { return beatGrid_; }
    int32_t beatGridCount() const { return int32_t(beatGrid_.size()); }
    float beatTrackLock() const { return beatTrackLock_; }
    int32_t downBeatLocation() const { return downBeatLocation_; }
    int32_t barLength() const { return barLength_; }
    float initialBPMEstimate() const { return initialBPMEstimate_; }

    // Members compared field by field, records byte for byte.
    bool isEqual(const VELKATBeatTrackerPreAnalysisResult& other) const;

    // Keyed coding: the twelve keys above, records as raw little-endian bytes.
    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;
    // Null (with an error on the coder) unless every key is present, the
    // byte lengths are count x 16 and count x 36, the grid has exactly 7
    // entries and the version is the running engine's.
    static std::shared_ptr<VELKATBeatTrackerPreAnalysisResult> decodeWithCoder(Coder& coder);

    // A single-object keyed archive of the result, and back. Reading answers
    // null with *error for anything but a valid result of this engine.
    std::optional<std::vector<uint8_t>> archivedData(Error* error = nullptr) const;
    static VELKATBeatTrackerPreAnalysisResultPtr resultWithArchivedData(const std::vector<uint8_t>& data,
                                                                        Error* error = nullptr);

private:
    int32_t atempoMajorVersion_ = 0;
    int32_t atempoMinorVersion_ = 0;
    int32_t atempoPatch_ = 0;
    int32_t atempoBuild_ = 0;
    std::vector<stBeatInfoEntry> onsetInfo_;
    std::vector<stBeatGrid> beatGrid_;
    float beatTrackLock_ = 0;
    int32_t downBeatLocation_ = 0;
    int32_t barLength_ = 0;
    float initialBPMEstimate_ = 0;
};

// Registers the analysis classes' archive decoders (idempotent; also done
// when an archive is read through resultWithArchivedData).
void registerAnalysisCodingClasses();

} // namespace orvo
