// A template-based chord detector that knows the song's key: it averages the
// chroma over a span (a bar, a beat or one chromagram segment), ranks the
// chord templates against it, strengthens the chords that fit the key's
// scale and makes a chord entry wherever the best chord changes, spelled
// with flats in flat keys. Its candidates have normalised scores: 0 for the
// best, 1 for the worst.
//
// Nothing in the application runs it; the analysis uses the model-informed
// detector. Stateless apart from its inputs: every call recomputes.
//
// Threads: any one thread at a time; the chromagram's reads are locked and
// the storage is thread-safe. The storage is held weakly (no storage: no
// entries); the chromagram strongly.
#pragma once

#include "analysis/ChordModel.h"
#include "analysis/ChordTemplates.h"
#include "analysis/Chromagram.h"
#include "model/OrvoNoteEntryStorage.h"

#include <memory>
#include <optional>
#include <vector>

namespace orvo::analysis {

class VELKKeyInformedChordDetector {
public:
    // `keyChord`: the tonic chord of the song's key (major or minor); not null.
    VELKKeyInformedChordDetector(VChordPtr keyChord, const OrvoNoteEntryStoragePtr& storage);
    static std::shared_ptr<VELKKeyInformedChordDetector> initWithKeyDefinedByRootChord(
        VChordPtr keyChord, const OrvoNoteEntryStoragePtr& storage);

    void setChromagram(std::shared_ptr<Chromagram> chromagram) { chromagram_ = std::move(chromagram); }
    const std::shared_ptr<Chromagram>& chromagram() const { return chromagram_; }
    const VChordPtr& keyChord() const { return keyChord_; }

    // New entries (not added to the storage), one where the best chord
    // changes: per bar (downbeat to downbeat; the last bar over one segment),
    // per beat interval, or per chromagram segment (silent ones skipped).
    std::vector<OrvoChordEntryPtr> chordEntries() const { return barBeatAlignedChordResults(); }
    std::vector<OrvoChordEntryPtr> barBeatAlignedChordResults() const;
    std::vector<OrvoChordEntryPtr> eighthNoteAlignedChordResults() const;
    std::vector<OrvoChordEntryPtr> fullChromaChordResults() const;

    // Candidates for the file frames [location, location + length): the
    // chroma averaged over the segments after the one at `location` up to
    // the one at its end (at least 1, at most 24), matched, strengthened by
    // the key and respelled flat in flat keys; best first. Nothing when the
    // span reaches the last segment, there are no segments, or the chroma
    // there is silent.
    std::optional<std::vector<VELKChordDetectionResultPtr>> chordResultsInRange(uint64_t location,
                                                                                 uint64_t length) const;
    // Score = dot(key scale, the chord's weighted template) + 1 / match
    // score (a match score of 0 counts as 1e-6); best first, normalised.
    std::vector<VELKChordDetectionResultPtr> strengthenMatchResults(const std::vector<ChordMatch>& matches,
                                                                    const VELKRealVector& keyChroma) const;
    // Results sorted best (highest) first: the best becomes 0, the worst 1,
    // the others in between; all 0 when every score is equal or there is one.
    static void normalizeResultScores(std::vector<VELKChordDetectionResultPtr>& results);

    // The major scale of the key (of the relative major for a minor key).
    VELKMutableRealVector::Pointer scaleChromaVector() const;
    // True for the keys of F, Bb, Eb, Ab and Db major and their relative minors.
    bool scaleUsesFlats() const;

private:
    struct Span {
        uint64_t location;
        uint64_t length;
    };
    std::vector<OrvoChordEntryPtr> entriesForSpans(const std::vector<Span>& spans) const;

    std::shared_ptr<Chromagram> chromagram_;
    VChordPtr keyChord_;
    std::weak_ptr<OrvoNoteEntryStorage> noteEntryStorage_;
};

} // namespace orvo::analysis
