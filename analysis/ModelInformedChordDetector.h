// The chord detector the analysis runs: scores every chromagram segment
// against eight Gaussian chord models (no chord, and major, minor, Maj7, m7,
// 7, sus4, sus2 on C, tried on all twelve roots by rotating the chroma), which
// gives 85 state likelihoods per segment, decodes the most probable state
// sequence with a Viterbi pass (priors and transitions from the model file)
// and makes one chord entry wherever the decoded chord changes, spelled in
// the song's key. The same likelihoods at one moment give the ranked
// candidates of the chord picker.
//
// States: 0 no chord; 1 + 12k + r the chord of kind k (kChordKindIDs) on root
// pitch class r.
//
// The models come from the resource "modelParameters.json" (see
// docs/design/analysis.md and the tool that fits it). A missing or malformed
// file gives no detector (null, one log line); callers treat null as "detects
// nothing".
//
// Threads: no locks. runModelBasedDetection replaces chordLikelihoods and
// chordEntries; the caller must not read them while a detection runs on
// another thread. chordResultsAtSample reads only the models and the
// chromagram (whose reads are locked) and may run on any thread.
// The storage is held weakly; the chromagram strongly.
#pragma once

#include "analysis/ChordModel.h"
#include "analysis/Chromagram.h"
#include "model/OrvoNoteEntryStorage.h"
#include "model/VKey.h"

#include <array>
#include <filesystem>
#include <memory>
#include <vector>

namespace orvo::analysis {

inline constexpr std::size_t kChordModelCount = 8;
inline constexpr std::size_t kChordKindCount = 7;
inline constexpr std::size_t kChordStateCount = 1 + 12 * kChordKindCount; // 85
// Chord-type table ids of the kinds: major, m, Maj7, m7, 7, sus4, sus2.
inline constexpr std::array<uint32_t, kChordKindCount> kChordKindIDs = {1, 2, 14, 11, 13, 36, 35};

// The chord of a state above 0 (sharp spelling, no bass); null for 0 or past
// the last state.
VChordPtr chordForState(std::size_t state);

class VELKModelInformedChordDetector;
using VELKModelInformedChordDetectorPtr = std::shared_ptr<VELKModelInformedChordDetector>;

class VELKModelInformedChordDetector {
    struct Token {};

public:
    // The detector with the bundled models; null (logged) when the resource
    // is missing or malformed.
    static VELKModelInformedChordDetectorPtr init();
    // Null after logging "Could not load JSON file data …" (unreadable),
    // "Encountered JSON decoding error …" (not JSON) or "Malformed chord
    // model data …" (other than 8 models of equal size, or priors and
    // transitions that are not N and N x N).
    static VELKModelInformedChordDetectorPtr initWithJSONModelAtURL(const std::filesystem::path& path);

    VELKModelInformedChordDetector(Token, std::vector<VELKGaussianDistributionPtr> models,
                                   VELKRealDoubleVector priors, VELKRealDoubleMatrix transitions);

    void setNoteEntryStorage(const OrvoNoteEntryStoragePtr& storage) { noteEntryStorage_ = storage; }
    OrvoNoteEntryStoragePtr noteEntryStorage() const { return noteEntryStorage_.lock(); }
    void setChromagram(std::shared_ptr<Chromagram> chromagram) { chromagram_ = std::move(chromagram); }
    const std::shared_ptr<Chromagram>& chromagram() const { return chromagram_; }

    const std::vector<VELKGaussianDistributionPtr>& models() const { return models_; }
    const VELKRealDoubleVector& priors() const { return priors_; }
    const VELKRealDoubleMatrix& transitions() const { return transitions_; }

    // Scores the usable (finite) segments, decodes them and makes the chord
    // entries (not added to the storage). Without usable segments both
    // results keep their previous values; without a storage the likelihoods
    // are replaced and the entries are empty (there is nothing to make them
    // with).
    void runModelBasedDetection();
    const std::vector<VELKRealDoubleVector::Pointer>& chordLikelihoods() const { return chordLikelihoods_; }
    // Ascending by location (file frames).
    const std::vector<OrvoChordEntryPtr>& chordEntries() const { return chordEntries_; }

    // At most five candidates for the segment under the file frame, best
    // first, scored by their likelihood; the no-chord state takes no place.
    // Empty without a chromagram, without segments, or when that segment is
    // silent (non-finite).
    std::vector<VELKChordDetectionResultPtr> chordResultsAtSample(uint64_t frame) const;

    // The 85 likelihoods of a 12-component chroma; overflowing or undefined
    // values count as 0.
    VELKMutableRealDoubleVector::Pointer modelFitsForChromaVector(const float* chroma) const;

    // The key of the storage's first key entry; null without one.
    VKeyPtr currentKey() const;

    // The decoded state per frame of a likelihood sequence (rescaled Viterbi
    // with this detector's priors and transitions); empty for no frames.
    std::vector<std::size_t> decode(const std::vector<VELKRealDoubleVector::Pointer>& likelihoods) const;

private:
    VChordPtr spelledChord(std::size_t state, const VKeyPtr& key) const;

    std::weak_ptr<OrvoNoteEntryStorage> noteEntryStorage_;
    std::shared_ptr<Chromagram> chromagram_;
    std::vector<VELKRealDoubleVector::Pointer> chordLikelihoods_;
    std::vector<OrvoChordEntryPtr> chordEntries_;
    std::vector<VELKGaussianDistributionPtr> models_;
    VELKRealDoubleVector priors_;
    VELKRealDoubleMatrix transitions_;
};

} // namespace orvo::analysis
