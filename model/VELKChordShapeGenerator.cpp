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
    std::stable_sort(shapeSet_.begin(), shapeSet_.end(),
                     [](const VELKChordShapePtr& a, const VELKChordShapePtr& b) { return a->compare(*b) < 0; });
    if (shapeSet_.size() > kMaximumShapeCount) shapeSet_.resize(kMaximumShapeCount);
    if (!shapeSet_.empty()) {
        cache_.addShapes(shapeSet_, *chord_, *tuning_);
        shapes_ = cache_.shapesForChord(*chord_, *tuning_);
    }
}

void VELKChordShapeGenerator::initFretMarkers() {
    const unsigned count = tuning_->stringCount();
    std::vector<std::vector<int>> byTuningString(count);
    for (unsigned s = 0; s < count; ++s) {
        for (const VNotePtr& note : chordNotes_) {
            for (int8_t fret : note->fretsForString(static_cast<uint8_t>(s), *tuning_, false))
                byTuningString[s].push_back(fret);
        }
        std::sort(byTuningString[s].begin(), byTuningString[s].end());
    }
    stringList_.clear();
    for (unsigned i = 0; i < count; ++i) stringList_.push_back(byTuningString[tuningString(i)]);
}

void VELKChordShapeGenerator::addShapesAtFret(unsigned fret) {
    unsigned length = kWindowLength;
    if (fret + length > tuning_->fretCount()) length = tuning_->fretCount() - fret;
    addShapesForFretRange(VELKFretRange{fret, length});
}

void VELKChordShapeGenerator::addShapesForFretRange(VELKFretRange range) {
    for (unsigned b = tuning_->stringCount(); b-- > 1;) addShapesForFretRange(range, b);
}

std::vector<int> VELKChordShapeGenerator::fretsForString(unsigned searchString, VELKFretRange range) const {
    std::vector<int> candidates;
    for (int fret : stringList_[searchString]) {
        if (fret >= static_cast<int>(range.location) && fret <= static_cast<int>(range.location + range.length))
            candidates.push_back(fret);
    }
    if (candidates.empty() || searchString == 0 || range.location == 0 || chordNotes_.size() == 2)
        candidates.insert(candidates.begin(), -1); // muted
    return candidates;
}

VPitchPtr VELKChordShapeGenerator::pitchForString(unsigned searchString) const {
    return tuning_->stringPitches()[tuningString(searchString)];
}

void VELKChordShapeGenerator::addShapesForFretRange(VELKFretRange range, unsigned baseString) {
    const VNotePtr& bass = chord_->addedBase() ? chord_->addedBase() : chord_->root();
    const VNotePtr open = pitchForString(baseString)->note();
    int bassFret = -1;
    for (int fret : fretsForString(baseString, range)) {
        if (fret < 0) continue;
        if (open->noteWithOffset(static_cast<int8_t>(fret))->isEqualToNote(bass)) {
            bassFret = fret;
            break;
        }
    }
    if (bassFret < 0) return;

    std::vector<IndicatorList> lists(1);
    lists[0].push_back(VELKFretIndicator::indicatorAtFret(static_cast<int8_t>(bassFret - static_cast<int>(range.location)),
                                                          static_cast<uint8_t>(baseString)));
    populateIndicatorLists(lists, range, static_cast<int>(baseString) - 1);
    for (const IndicatorList& list : lists) {
        uint8_t offset = 0;
        IndicatorList normalized = normalizeIndicatorArray(list, &offset);
        addToShapeSet(VELKChordShape::shapeFromIndicatorArray(normalized, static_cast<uint8_t>(range.location + offset)));
    }
}

void VELKChordShapeGenerator::addToShapeSet(VELKChordShapePtr shape) {
    if (shapeHashes_.insert(shape->hash()).second) shapeSet_.push_back(std::move(shape));
}

// Every combination of one candidate per string s, s − 1, …, 0, with string
// s's candidates most significant (muted first, then frets ascending).
void VELKChordShapeGenerator::populateIndicatorLists(std::vector<IndicatorList>& lists, VELKFretRange range,
                                                     int searchString) const {
    if (searchString < 0) return;
    const std::vector<int> candidates = fretsForString(static_cast<unsigned>(searchString), range);
    const IndicatorList entry = lists.front();
    // A muted candidate is kept as −1 (negative, so it becomes a muted
    // indicator): −1 − location would wrap in 8 bits far up a long neck.
    const auto indicatorFor = [&](int fret) {
        const int relative = fret < 0 ? -1 : fret - static_cast<int>(range.location);
        return VELKFretIndicator::indicatorAtFret(static_cast<int8_t>(relative), static_cast<uint8_t>(searchString));
    };
    lists.front().push_back(indicatorFor(candidates.front()));
    populateIndicatorLists(lists, range, searchString - 1);
    for (std::size_t c = 1; c < candidates.size(); ++c) {
        std::vector<IndicatorList> fresh(1, entry);
        fresh.front().push_back(indicatorFor(candidates[c]));
        populateIndicatorLists(fresh, range, searchString - 1);
        for (IndicatorList& list : fresh) lists.push_back(std::move(list));
    }
}

VELKChordShapeGenerator::IndicatorList VELKChordShapeGenerator::normalizeIndicatorArray(const IndicatorList& list,
                                                                                        uint8_t* offsetResult) const {
    int offset = 4;
    for (const VELKFretIndicatorPtr& indicator : list) {
        if (indicator->fret() >= 0 && indicator->fret() < offset) offset = indicator->fret();
    }
    const unsigned count = tuning_->stringCount();
    std::vector<bool> covered(count, false);
    IndicatorList normalized;
    normalized.reserve(count);
    for (const VELKFretIndicatorPtr& indicator : list) {
        const unsigned string = tuningString(indicator->string());
        covered[string] = true;
        normalized.push_back(VELKFretIndicator::indicatorAtFret(static_cast<int8_t>(indicator->fret() - offset),
                                                                static_cast<uint8_t>(string)));
    }
    for (unsigned s = 0; s < count; ++s) {
        if (!covered[s]) normalized.push_back(std::make_shared<VELKMutedFretIndicator>(static_cast<uint8_t>(s)));
    }
    if (offsetResult) *offsetResult = static_cast<uint8_t>(offset);
    return normalized;
}

void VELKChordShapeGenerator::removeInvalidShapes() {
    std::erase_if(shapeSet_, [&](const VELKChordShapePtr& shape) { return !isValidChordShape(*shape); });
}

void VELKChordShapeGenerator::setShapesScores(VELKShapeList& shapes) {
    for (const VELKChordShapePtr& shape : shapes) shape->setBadness(scoreForShape(*shape));
}

bool VELKChordShapeGenerator::isValidChordShape(const VELKChordShape& shape) const {
    const unsigned lastString = tuning_->stringCount() - 1u;
    int fingers = 0;
    for (const VELKFretIndicatorPtr& indicator : shape.indicators()) {
        if (indicator->isBarre()) ++fingers;
        else if (indicator->isPlainFretted() && indicator->string() != lastString) ++fingers;
    }
    if (fingers > kMaximumFingers) return false;

    std::vector<VNotePtr> sounding = notesForShape(shape, *tuning_);
    const std::vector<VNotePtr>& chordNotes = chordNotes_.empty() ? chord_->notes() : chordNotes_;
    std::vector<VNotePtr> required = {chordNotes.front(), chordNotes.back()};
    for (const VNotePtr& note : chord_->requiredNotes()) required.push_back(note);
    for (const VNotePtr& note : required) {
        auto found = std::find_if(sounding.begin(), sounding.end(), [&](const VNotePtr& n) { return n->isEqualToNote(note); });
        if (found == sounding.end()) return false;
        sounding.erase(found);
    }
    std::size_t covered = required.size();
    std::vector<VNotePtr> missing = chordNotes;
    std::erase_if(missing, [&](const VNotePtr& n) {
        return std::any_of(required.begin(), required.end(), [&](const VNotePtr& r) { return r->isEqualToNote(n); });
    });
    for (const VNotePtr& note : sounding) covered += std::erase_if(missing, [&](const VNotePtr& n) { return n->isEqualToNote(note); });
    return covered > 2 || missing.empty();
}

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
    if (uint64_t standard = VELKChordShapeCache::registeredStandardScore(shape)) return standard;

    uint64_t score = 38u * shape.reach() + 3u * shape.baseFret();
    std::vector<VELKFretIndicatorPtr> sorted = shape.indicators();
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
                if (before && after) score += 109;
            }
            break;
        }
        case VELKFretIndicatorKind::Barre: score += 3u + static_cast<uint64_t>(shape.baseFret()) * shape.baseFret(); break;
        case VELKFretIndicatorKind::Open: score += 4; break;
        case VELKFretIndicatorKind::Fretted: score += 3; break;
        }
    }
    return score;
}

} // namespace orvo
