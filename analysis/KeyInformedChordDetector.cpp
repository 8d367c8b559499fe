/*
 * Picks the best-fitting chord for stretches of a chromagram and turns each change of chord into
 * an entry. The bar and beat methods only build spans; entriesForSpans sends these through
 * chordResultsInRange, which averages the chroma, matches it and passes the matches to
 * strengthenMatchResults for the key's say. fullChromaChordResults skips the averaging and feeds
 * single segments to the same strengthening. Both routes end in appendOnChange, so they merge
 * repeats alike. A chromagram has to be set first, or they yield no entries.
 */
#include "analysis/KeyInformedChordDetector.h"

#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <cmath>

namespace orvo::analysis {

namespace {

constexpr uint64_t kMostSmoothedSegments = 24;
// Floor for a match score before it is inverted: the reciprocal stays at or below a million
// instead of dividing by zero.
constexpr double kSmallestMatchScore = 1e-6;

bool isFinite(const VELKRealVector& v) {
    for (std::size_t i = 0; i < v.length(); ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Appends an entry at `location` when `chord` differs from the last one.
void appendOnChange(OrvoNoteEntryStorage& storage, const VChordPtr& chord, uint64_t location, VChordPtr& previous,
                    std::vector<OrvoChordEntryPtr>& entries) {
    // A null `previous` marks the start, so the first chord makes an entry whatever it is. A
    // repeat is dropped with its location: C at 0, C at 100, G at 200 leaves entries at 0 and 200.
    if (previous && chord->isEqualToChord(previous)) return;
    auto entry = storage.newChordEntry();
    entry->setLocation(static_cast<int64_t>(location));
    entry->setChord(chord);
    entries.push_back(std::move(entry));
    previous = chord;
}

} // namespace

VELKKeyInformedChordDetector::VELKKeyInformedChordDetector(VChordPtr keyChord, const OrvoNoteEntryStoragePtr& storage)
    : keyChord_(std::move(keyChord)), noteEntryStorage_(storage) {
    ORVO_PRECONDITION(keyChord_ != nullptr);
}

std::shared_ptr<VELKKeyInformedChordDetector> VELKKeyInformedChordDetector::initWithKeyDefinedByRootChord(
    VChordPtr keyChord, const OrvoNoteEntryStoragePtr& storage) {
    return std::make_shared<VELKKeyInformedChordDetector>(std::move(keyChord), storage);
}

VELKMutableRealVector::Pointer VELKKeyInformedChordDetector::scaleChromaVector() const {
    auto scale = majorScaleChromaVector();
    long shift = keyChord_->root()->noteValue();
    // A minor key borrows the scale of its relative major, nine semitones below: A minor (9)
    // shifts by 0. C minor shifts by -9, which on a circle of twelve equals 3, E flat major.
    if (keyChord_->isMinor()) shift -= 9;
    scale->circularShiftBy(shift);
    return scale;
}

// Uses the same step to the relative major as scaleChromaVector; the two must agree on it. Pitch
// class 6 falls to the default and keeps sharps.
bool VELKKeyInformedChordDetector::scaleUsesFlats() const {
    auto root = keyChord_->root();
    if (keyChord_->isMinor()) root = root->noteWithOffset(-9);
    switch (root->noteValue()) {
    case 5: case 10: case 3: case 8: case 1: return true;
    default: return false;
    }
}

// Relies on descending order, since it takes the extremes from the ends without searching. `range`
// is negative, which turns the scale over: scores 10, 6 and 2 give -8 and become 0, 0.5 and 1.
void VELKKeyInformedChordDetector::normalizeResultScores(std::vector<VELKChordDetectionResultPtr>& results) {
    if (results.empty()) return;
    const double hi = results.front()->score(), lo = results.back()->score();
    const double range = lo - hi;
    for (auto& result : results) {
        // Equal scores (or one result) leave nothing to spread: all are best.
        const double s = range != 0 && std::isfinite(range) ? (result->score() - hi) / range : 0.0;
        result->setScore(static_cast<float>(s));
    }
}

std::vector<VELKChordDetectionResultPtr> VELKKeyInformedChordDetector::strengthenMatchResults(
    const std::vector<ChordMatch>& matches, const VELKRealVector& keyChroma) const {
    std::vector<VELKChordDetectionResultPtr> results;
    for (const auto& match : matches) {
        const double fit = dotProductOfVector(keyChroma, *weightedChromaVector(*match.chord));
        // A low match score means a close match, so its reciprocal rewards closeness: 0.5 adds 2
        // while 0.1 adds 10.
        const double score = fit + 1.0 / std::max(double(match.score), kSmallestMatchScore);
        results.push_back(VELKChordDetectionResult::resultForChord(match.chord, static_cast<float>(score)));
    }
    // Highest first, as normalizeResultScores requires; the stable sort leaves equal scores in the
    // order of the matches.
    std::stable_sort(results.begin(), results.end(),
                     [](const auto& a, const auto& b) { return a->score() > b->score(); });
    normalizeResultScores(results);
    return results;
}

std::optional<std::vector<VELKChordDetectionResultPtr>> VELKKeyInformedChordDetector::chordResultsInRange(
    uint64_t location, uint64_t length) const {
    if (!chromagram_) return std::nullopt;
    const auto a = chromagram_->segmentIndexForSample(location);
    const auto b = chromagram_->segmentIndexForSample(location + length);
    if (!a || !b) return std::nullopt;
    // b - a as an unsigned number: a span that runs backwards wraps to the most.
    const uint64_t c = std::clamp<uint64_t>(uint64_t(*b) - uint64_t(*a), 1, kMostSmoothedSegments);
    // With a = 10 and b = 14, c is 4 and segments 10 to 14 are fed to a buffer made for 4. A
    // length of 0 gives a = b and c = 1, so even the shortest span needs a segment after its
    // first.
    const uint64_t e = *a + c;
    if (e >= chromagram_->segmentCount()) return std::nullopt;
    VELKRealVectorSmoothingBuffer buffer(c, 12);
    for (uint64_t i = *a; i <= e; ++i) {
        const auto segment = chromagram_->segmentAtIndex(i);
        if (!segment) return std::nullopt;
        buffer.addRealVector(*segment->chromaVector());
    }
    const auto average = buffer.average();
    if (!average || !isFinite(*average)) return std::nullopt; // a silent segment in the span
    auto matches = likelyChordMatchesWithLowChroma(*average, *average);
    // Respelling replaces the chord object but keeps the root's pitch and the added bass.
    if (scaleUsesFlats())
        for (auto& match : matches)
            match.chord = match.chord->chordWithNewRootAddedBase(
                VNote::noteWithValueFlat(match.chord->root()->noteValue(), true), match.chord->addedBase());
    return strengthenMatchResults(matches, *scaleChromaVector());
}

std::vector<OrvoChordEntryPtr> VELKKeyInformedChordDetector::entriesForSpans(const std::vector<Span>& spans) const {
    std::vector<OrvoChordEntryPtr> entries;
    const auto storage = noteEntryStorage_.lock();
    if (!storage) return entries;
    VChordPtr previous;
    for (const auto& span : spans) {
        const auto results = chordResultsInRange(span.location, span.length);
        // A span without a result leaves `previous` alone, so the earlier chord carries on: C,
        // nothing, C makes one entry.
        if (!results || results->empty()) continue;
        appendOnChange(*storage, results->front()->chord(), span.location, previous, entries);
    }
    return entries;
}

std::vector<OrvoChordEntryPtr> VELKKeyInformedChordDetector::barBeatAlignedChordResults() const {
    const auto storage = noteEntryStorage_.lock();
    if (!storage) return {};
    std::vector<uint64_t> downbeats;
    for (const auto& beat : storage->beatEntriesFilteredByTimeSignature())
        if (beat->isDownbeat()) downbeats.push_back(static_cast<uint64_t>(std::max<int64_t>(0, beat->location())));
    std::vector<Span> spans;
    // The last downbeat has no successor and gets length 0, which chordResultsInRange widens to
    // one segment. Downbeats at 0, 88200 and 176400 give lengths 88200, 88200 and 0.
    for (std::size_t i = 0; i < downbeats.size(); ++i)
        spans.push_back({downbeats[i], i + 1 < downbeats.size() ? downbeats[i + 1] - downbeats[i] : 0});
    return entriesForSpans(spans);
}

std::vector<OrvoChordEntryPtr> VELKKeyInformedChordDetector::eighthNoteAlignedChordResults() const {
    const auto storage = noteEntryStorage_.lock();
    if (!storage) return {};
    const auto beats = storage->beatEntries();
    std::vector<Span> spans;
    // The last beat only closes the interval before it. Writing i + 1 < size, not i < size - 1,
    // keeps an empty list from wrapping the unsigned size.
    for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
        const auto start = static_cast<uint64_t>(std::max<int64_t>(0, beats[i]->location()));
        const auto end = static_cast<uint64_t>(std::max<int64_t>(0, beats[i + 1]->location()));
        spans.push_back({start, end - start});
    }
    return entriesForSpans(spans);
}

std::vector<OrvoChordEntryPtr> VELKKeyInformedChordDetector::fullChromaChordResults() const {
    std::vector<OrvoChordEntryPtr> entries;
    const auto storage = noteEntryStorage_.lock();
    if (!storage || !chromagram_) return entries;
    const auto scale = scaleChromaVector();
    // Works on a copy, so the loop's indices and values belong to one set of segments.
    const auto segments = chromagram_->copyOfSegments();
    VChordPtr previous;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto chroma = segments[i].chromaVector();
        if (!isFinite(*chroma)) continue;
        const auto results = strengthenMatchResults(likelyChordMatchesWithLowChroma(*chroma, *chroma), *scale);
        appendOnChange(*storage, results.front()->chord(), chromagram_->sampleForSegmentIndex(i), previous, entries);
    }
    return entries;
}

} // namespace orvo::analysis
