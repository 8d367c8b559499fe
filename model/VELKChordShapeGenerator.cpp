/*
 * Searches the neck for fingerings of one chord and ranks them, all within the constructor. Every
 * window goes through fretsForString, the choice of a bass string and populateFrets to
 * addCombination, the one place where shapes enter shapeSet_. Two string numberings meet here:
 * candidates and partial combinations use search strings, while openValues_, fingering keys and
 * shapes use tuning strings, and tuningString converts between them. The fret markers must exist
 * before the first window is searched. Validity and note checks work after a cache hit too,
 * because they read the chord and tuning rather than the search's fields.
 */
#include "model/VELKChordShapeGenerator.h"

#include <algorithm>

#include "platform/foundation/Precondition.h"

namespace orvo {

VELKChordShapeGeneratorPtr VELKChordShapeGenerator::generatorWithChord(VChordPtr chord,
                                                                       VStringedInstrumentTuningPtr tuning) {
    return std::make_shared<VELKChordShapeGenerator>(std::move(chord), std::move(tuning), false,
                                                     VELKChordShapeCache::sharedInstance());
}

VELKChordShapeGenerator::VELKChordShapeGenerator(VChordPtr chord, VStringedInstrumentTuningPtr tuning,
                                                 bool forceGeneration, VELKChordShapeCache& cache)
    : chord_(std::move(chord)), tuning_(std::move(tuning)), cache_(cache) {
    ORVO_PRECONDITION(chord_ != nullptr);
    ORVO_PRECONDITION(tuning_ != nullptr);
    shapes_ = cache_.shapesForChord(*chord_, *tuning_);
    // On a cache hit the search fields, stringList_ included, stay empty. A forced search that
    // finds nothing leaves the cached answer in shapes_.
    if (forceGeneration || !shapes_) {
        chordNotes_ = chord_->notes();
        shapeSet_.reserve(40);
        buildShapes();
    }
}

unsigned VELKChordShapeGenerator::tuningString(unsigned searchString) const {
    const auto& transform = tuning_->stringOrderTransform();
    return transform ? (*transform)[searchString] : searchString; // a permutation, checked by the tuning
}

void VELKChordShapeGenerator::buildShapes() {
    initFretMarkers();
    for (unsigned fret = 0; fret < tuning_->fretCount(); ++fret) addShapesAtFret(fret);
    removeInvalidShapes();
    setShapesScores(shapeSet_);
    // Scores must be set by now, and the sort must precede the cut so that the list loses its
    // worst shapes. Being stable, it leaves shapes that compare equal in the order the search
    // found them.
    std::stable_sort(shapeSet_.begin(), shapeSet_.end(),
                     [](const VELKChordShapePtr& a, const VELKChordShapePtr& b) { return a->compare(*b) < 0; });
    if (shapeSet_.size() > kMaximumShapeCount) shapeSet_.resize(kMaximumShapeCount);
    // An empty result is not stored, so a later generator for the same chord searches again.
    if (!shapeSet_.empty()) {
        cache_.addShapes(shapeSet_, *chord_, *tuning_);
        shapes_ = cache_.shapesForChord(*chord_, *tuning_);
    }
}

void VELKChordShapeGenerator::initFretMarkers() {
    const unsigned count = tuning_->stringCount();
    openValues_.clear();
    // Indexed by tuning string, unlike stringList_, which is reordered into search order below.
    for (const VPitchPtr& pitch : tuning_->stringPitches()) openValues_.push_back(pitch->noteNumber());
    std::vector<std::vector<int>> byTuningString(count);
    for (unsigned s = 0; s < count; ++s) {
        for (const VNotePtr& note : chordNotes_) {
            for (int8_t fret : note->fretsForString(static_cast<uint8_t>(s), *tuning_, false))
                byTuningString[s].push_back(fret);
        }
        // Each note adds its own series in steps of 12, so the series interleave. Offsets 8, 0 and
        // 3 on a 22-fret neck arrive as 8, 20, 0, 12, 3, 15 and become 0, 3, 8, 12, 15, 20.
        std::sort(byTuningString[s].begin(), byTuningString[s].end());
    }
    stringList_.clear();
    for (unsigned i = 0; i < count; ++i) stringList_.push_back(byTuningString[tuningString(i)]);
}

void VELKChordShapeGenerator::addShapesAtFret(unsigned fret) {
    unsigned length = kWindowLength;
    // Shortens the window near the end of the neck: with 22 frets, a window at 20 gets length 2
    // instead of 4.
    if (fret + length > tuning_->fretCount()) length = tuning_->fretCount() - fret;
    addShapesForFretRange(VELKFretRange{fret, length});
}

void VELKChordShapeGenerator::addShapesForFretRange(VELKFretRange range) {
    std::vector<std::vector<int>> candidates;
    for (unsigned s = 0; s < tuning_->stringCount(); ++s) candidates.push_back(fretsForString(s, range));
    // The decrement happens after the test, so six strings give bass strings 5 down to 1 and an
    // instrument with fewer than two strings gives none. The candidates depend only on the window
    // and are shared by all its bass strings.
    for (unsigned b = tuning_->stringCount(); b-- > 1;) addShapesForFretRange(range, b, candidates);
}

std::vector<int> VELKChordShapeGenerator::fretsForString(unsigned searchString, VELKFretRange range) const {
    std::vector<int> candidates;
    for (int fret : stringList_[searchString]) {
        if (fret >= static_cast<int>(range.location) && fret <= static_cast<int>(range.location + range.length))
            candidates.push_back(fret);
    }
    // A string may stay silent if it has no chord note here, is search string 0, lies in the
    // window at the nut, or the chord has two notes. Otherwise it has to sound, which keeps the
    // number of combinations down. An empty list would end populateFrets without any combination,
    // so the first case is essential.
    if (candidates.empty() || searchString == 0 || range.location == 0 || chordNotes_.size() == 2)
        candidates.insert(candidates.begin(), -1); // muted
    return candidates;
}

VPitchPtr VELKChordShapeGenerator::pitchForString(unsigned searchString) const {
    return tuning_->stringPitches()[tuningString(searchString)];
}

void VELKChordShapeGenerator::addShapesForFretRange(VELKFretRange range, unsigned baseString,
                                                    const std::vector<std::vector<int>>& candidates) {
    // The lowest sounding string must carry the added bass if the chord has one, else the root.
    // Candidates are frets of chord notes, so the bass is looked for only among those.
    const VNotePtr& bass = chord_->addedBase() ? chord_->addedBase() : chord_->root();
    const VNotePtr open = pitchForString(baseString)->note();
    int bassFret = -1;
    for (int fret : candidates[baseString]) {
        if (fret < 0) continue;
        if (open->noteWithOffset(static_cast<int8_t>(fret))->isEqualToNote(bass)) {
            bassFret = fret;
            break;
        }
    }
    // Without the bass note in this window, this bass string yields no shapes.
    if (bassFret < 0) return;
    // Neck frets per search string; strings beyond the bass string stay
    // uncovered (−2) and are muted.
    std::vector<int> frets(tuning_->stringCount(), -2);
    frets[baseString] = bassFret;
    populateFrets(frets, range, static_cast<int>(baseString) - 1, candidates);
}

void VELKChordShapeGenerator::populateFrets(std::vector<int>& frets, VELKFretRange range, int searchString,
                                            const std::vector<std::vector<int>>& candidates) {
    if (searchString < 0) {
        addCombination(frets, range);
        return;
    }
    for (int fret : candidates[static_cast<unsigned>(searchString)]) {
        frets[static_cast<unsigned>(searchString)] = fret;
        populateFrets(frets, range, searchString - 1, candidates);
    }
    // Restores the uncovered mark, so the shared vector returns to the caller as it was received.
    frets[static_cast<unsigned>(searchString)] = -2;
}

void VELKChordShapeGenerator::addCombination(const std::vector<int>& frets, VELKFretRange range) {
    const int location = static_cast<int>(range.location);
    // The bass string always holds a fret inside the window, so the minimum found is between 0 and
    // 4. For a window at 3 and frets 5, 6, 7, 5 the offset is 2, the base fret 5 and the relative
    // frets 0, 1, 2, 0. The window at 4 finds the same frets with offset 1 and arrives at the same
    // base fret and key.
    int offset = 4;
    for (int fret : frets) {
        if (fret >= 0 && fret - location < offset) offset = fret - location;
    }
    // Relative fret per tuning string; −1 muted (played muted or not covered).
    const unsigned count = tuning_->stringCount();
    // One byte per tuning string plus the base fret. Adding 1 to the relative fret leaves byte 0
    // for muted strings, distinct from a string played at the base fret.
    std::string key(count + 1, '\0');
    key[count] = static_cast<char>(location + offset);
    std::vector<int> relative(count, -1);
    for (unsigned s = 0; s < count; ++s) {
        if (frets[s] < 0) continue;
        const unsigned string = tuningString(s);
        relative[string] = static_cast<int8_t>(frets[s] - location - offset);
        key[string] = static_cast<char>(relative[string] + 1);
    }
    // A fingering already built would be an equal shape: skip building it.
    if (!seenFingerings_.insert(key).second) return;
    // Shapes that do not spell the chord are dropped later anyway; checking
    // the notes first saves building them.
    std::vector<int> sounding;
    for (unsigned s = 0; s < count; ++s) {
        // Base fret plus relative fret gives back the neck fret. An open value of 40 with base
        // fret 5 and relative fret 2 gives 47, pitch class 11.
        if (relative[s] >= 0) sounding.push_back((openValues_[s] + location + offset + relative[s]) % 12);
    }
    if (!spellsChord(std::move(sounding))) return;
    std::vector<VELKFretIndicatorPtr> indicators;
    indicators.reserve(count);
    for (unsigned s = 0; s < count; ++s)
        indicators.push_back(VELKFretIndicator::indicatorAtFret(static_cast<int8_t>(relative[s]), static_cast<uint8_t>(s)));
    auto shape = VELKChordShape::shapeFromIndicatorArray(indicators, static_cast<uint8_t>(location + offset));
    // Shapes with equal hashes count as one, and the first found stays.
    if (shapeHashes_.insert(shape->hash()).second) shapeSet_.push_back(std::move(shape));
}

void VELKChordShapeGenerator::removeInvalidShapes() {
    // Notes were already checked in addCombination, so for searched shapes the finger limit is the
    // new test here.
    std::erase_if(shapeSet_, [&](const VELKChordShapePtr& shape) { return !isValidChordShape(*shape); });
}

void VELKChordShapeGenerator::setShapesScores(VELKShapeList& shapes) {
    for (const VELKChordShapePtr& shape : shapes) shape->setBadness(scoreForShape(*shape));
}

namespace {

// Pitch classes the shape sounds on the tuning, in string order (strings the
// tuning lacks are ignored). Works on values: it runs for every candidate.
std::vector<int> soundingPitchClasses(const VELKChordShape& shape, const VStringedInstrumentTuning& tuning) {
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(shape.baseString()) + 1, tuning.stringCount());
    std::vector<int> classes(count);
    // Every string starts as if stopped at the base fret; the indicators then shift or silence it.
    for (std::size_t s = 0; s < count; ++s) classes[s] = (tuning.stringPitches()[s]->noteNumber() + shape.baseFret()) % 12;
    for (const VELKFretIndicatorPtr& indicator : shape.indicators()) {
        const std::size_t s = indicator->string();
        // A muted string stays at −1 whatever indicators follow for it.
        if (s >= count || classes[s] < 0) continue;
        if (indicator->isMuted()) classes[s] = -1;
        else classes[s] = ((classes[s] + indicator->fret()) % 12 + 12) % 12;
    }
    std::erase(classes, -1);
    return classes;
}

} // namespace

bool VELKChordShapeGenerator::isValidChordShape(const VELKChordShape& shape) const {
    const unsigned lastString = tuning_->stringCount() - 1u;
    int fingers = 0;
    for (const VELKFretIndicatorPtr& indicator : shape.indicators()) {
        // A barre costs one finger however many strings it spans, and a fretted note on the last
        // tuning string costs none. A barre with four fretted notes, one of them on that string,
        // therefore counts 4 and passes.
        if (indicator->isBarre()) ++fingers;
        else if (indicator->isPlainFretted() && indicator->string() != lastString) ++fingers;
    }
    if (fingers > kMaximumFingers) return false;
    return spellsChord(soundingPitchClasses(shape, *tuning_));
}

bool VELKChordShapeGenerator::spellsChord(std::vector<int> sounding) const {
    // Filled on first use from the chord itself, so it also works when the constructor took its
    // shapes from the cache. The chord must have at least one note, since front() and back() are
    // read.
    if (chordValues_.empty()) {
        for (const VNotePtr& note : chord_->notes()) chordValues_.push_back(note->noteValue());
        requiredValues_ = {chordValues_.front(), chordValues_.back()};
        for (const VNotePtr& note : chord_->requiredNotes()) requiredValues_.push_back(note->noteValue());
    }
    // The first and last chord notes, then the required notes (a note may
    // appear twice); each must sound, and each consumes one sounding string.
    for (int note : requiredValues_) {
        auto found = std::find(sounding.begin(), sounding.end(), note);
        if (found == sounding.end()) return false;
        // Removing the matched string makes a repeated required value need a second string. A
        // one-note chord is both first and last, so it needs two.
        sounding.erase(found);
    }
    std::size_t covered = requiredValues_.size();
    std::vector<int> missing = chordValues_;
    std::erase_if(missing, [&](int n) {
        return std::find(requiredValues_.begin(), requiredValues_.end(), n) != requiredValues_.end();
    });
    for (int note : sounding) covered += std::erase(missing, note);
    // Beyond the outer and required notes, a larger chord needs three covered in total. For values
    // 0, 4, 7 without required notes, sounding 0, 7, 0 covers two and leaves 4 missing, so it
    // fails; 0, 7, 4 passes. A two-note chord has nothing missing and passes with both notes.
    return covered > 2 || missing.empty();
}

// Follows the same steps as soundingPitchClasses but keeps note objects, with null marking a muted
// string. The result has one note per sounding string in string order, repeats included.
std::vector<VNotePtr> VELKChordShapeGenerator::notesForShape(const VELKChordShape& shape,
                                                             const VStringedInstrumentTuning& tuning) const {
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(shape.baseString()) + 1, tuning.stringCount());
    std::vector<VNotePtr> notes(count);
    for (std::size_t s = 0; s < count; ++s)
        notes[s] = tuning.stringPitches()[s]->note()->noteWithOffset(static_cast<int8_t>(shape.baseFret()));
    for (const VELKFretIndicatorPtr& indicator : shape.indicators()) {
        const std::size_t s = indicator->string();
        if (s >= count || !notes[s]) continue;
        if (indicator->isMuted()) notes[s] = nullptr;
        else notes[s] = notes[s]->noteWithOffset(indicator->fret());
    }
    std::erase(notes, nullptr);
    return notes;
}

uint64_t VELKChordShapeGenerator::scoreForShape(const VELKChordShape& shape) {
    // A score of 0 means no standard score is registered, and the formula below applies.
    if (uint64_t standard = VELKChordShapeCache::registeredStandardScore(shape)) return standard;

    uint64_t score = 38u * shape.reach() + 3u * shape.baseFret();
    std::vector<VELKFretIndicatorPtr> sorted = shape.indicators();
    // The test for a mute between sounding strings relies on neighbours in string order. Sorting a
    // copy leaves the shape untouched.
    std::stable_sort(sorted.begin(), sorted.end(), [](const VELKFretIndicatorPtr& a, const VELKFretIndicatorPtr& b) {
        return a->string() < b->string();
    });
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        switch (sorted[i]->kind()) {
        case VELKFretIndicatorKind::Muted: {
            score += 5;
            if (i != 0 && i + 1 != sorted.size()) {
                const auto sounds = [](const VELKFretIndicatorPtr& x) { return !x->isMuted(); };
                const bool before = std::any_of(sorted.begin(), sorted.begin() + static_cast<long>(i), sounds);
                const bool after = std::any_of(sorted.begin() + static_cast<long>(i) + 1, sorted.end(), sounds);
                // A silent string between sounding ones costs 114 in all, against 5 at the edge.
                if (before && after) score += 109;
            }
            break;
        }
        // The square makes barres dearer up the neck: 4 at base fret 1, 28 at base fret 5.
        case VELKFretIndicatorKind::Barre: score += 3u + static_cast<uint64_t>(shape.baseFret()) * shape.baseFret(); break;
        case VELKFretIndicatorKind::Open: score += 4; break;
        case VELKFretIndicatorKind::Fretted: score += 3; break;
        }
    }
    return score;
}

} // namespace orvo
