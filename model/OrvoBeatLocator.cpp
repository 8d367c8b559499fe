/*
 * Keeps a snapshot of beats and, for each downbeat, a bar entry holding that beat's position in
 * the snapshot. A frame is looked up by finding its bar and then counting beats from the downbeat;
 * the way back adds the beat number to the bar's position. The lookups rely on both lists being in
 * ascending order of location, and they answer from the last update.
 */
#include "model/OrvoBeatLocator.h"

#include <algorithm>
#include <cmath>

#include "model/OrvoNoteEntryStorage.h"

namespace orvo {

void OrvoBeatLocator::updateWithNoteEntryStorage(const OrvoNoteEntryStorage& storage) {
    beatEntries_.clear();
    // Locations are compared as unsigned from here on, so a negative one would turn into a huge
    // frame number.
    for (auto& beat : storage.beatEntriesFilteredByTimeSignature())
        if (beat->location() >= 0) beatEntries_.push_back(std::move(beat));

    barEntries_.clear();
    for (size_t i = 0; i < beatEntries_.size(); ++i) {
        if (!beatEntries_[i]->isDownbeat()) continue;
        // The position of the first equal entry (the same beat stored twice
        // counts from its first place).
        size_t first = i;
        for (size_t j = 0; j < i; ++j)
            if (beatEntries_[j]->isEqual(*beatEntries_[i])) {
                first = j;
                break;
            }
        barEntries_.push_back(OrvoBeatLocatorBarEntry::entryWithIndex(first, beatEntries_[i]));
    }

    if (barEntries_.empty()) {
        averageSampleSpacing_ = 0;
        firstSample_ = 0;
    } else {
        // A whole-number division that serves as a rough spacing for the first guess of a bar:
        // bars at 1000, 3000 and 5000 give 5000 / 3 = 1666.
        averageSampleSpacing_ = static_cast<double>(barEntries_.back()->location() / barEntries_.size());
        firstSample_ = barEntries_.front()->location();
    }
}

// Guesses a bar from the average spacing, then steps back or forward until it fits, so a poor
// guess costs time but does not change the answer. With bars at 1000, 3000 and 5000, frame 4500
// gives 3500 / 1666, rounded to 2; bar 2 starts too late, so the result is 1.
uint64_t OrvoBeatLocator::barIndexOfSampleWithBarEntry(uint64_t sample, OrvoBeatLocatorBarEntryPtr* barEntry) const {
    if (barEntries_.empty()) return 0;
    const size_t last = barEntries_.size() - 1;
    size_t n = 0;
    if (averageSampleSpacing_ > 0) {
        const double guess = std::nearbyint((static_cast<double>(sample) - static_cast<double>(firstSample_)) /
                                            averageSampleSpacing_); // halves to even
        n = guess <= 0 ? 0 : guess >= static_cast<double>(last) ? last : static_cast<size_t>(guess);
    }
    while (n > 0 && barEntries_[n]->location() > sample) --n;
    while (n < last && barEntries_[n + 1]->location() <= sample) ++n;
    if (barEntry) *barEntry = barEntries_[n];
    return n;
}

OrvoBarBeatIndex OrvoBeatLocator::barBeatIndexOfSample(uint64_t sample) const {
    OrvoBeatLocatorBarEntryPtr bar;
    const uint64_t barIndex = barIndexOfSampleWithBarEntry(sample, &bar);
    if (!bar) return {0, 0};
    const uint64_t k = bar->index();
    // The first beat after the frame ends the search, and the one before it is the answer: with
    // the downbeat at 4 and beat 7 the first later one, the beat is 7 - 4 - 1 = 2.
    for (uint64_t i = k; i < beatEntries_.size(); ++i)
        if (beatLocation(i) > sample) return {barIndex, i - k - 1}; // UINT64_MAX before the downbeat
    return {barIndex, beatEntries_.size() - 1 - k};
}

uint64_t OrvoBeatLocator::sampleOfBarBeatIndex(OrvoBarBeatIndex index) const {
    if (beatEntries_.empty() || barEntries_.empty()) return 0;
    const auto& bar = barEntries_[std::min<uint64_t>(index.bar, barEntries_.size() - 1)];
    const uint64_t position = bar->index() + index.beat; // wraps: beat UINT64_MAX is the beat before the downbeat
    return beatLocation(std::min<uint64_t>(position, beatEntries_.size() - 1));
}

uint64_t OrvoBeatLocator::closestBarBeatSampleToSample(uint64_t sample) const {
    if (beatEntries_.empty()) return 0;
    uint64_t p = 0;
    // From the first downbeat on, the beat number cannot be the wrapped UINT64_MAX, so adding it
    // to the bar's position is valid.
    if (!barEntries_.empty() && sample >= barEntries_.front()->location()) {
        const OrvoBarBeatIndex index = barBeatIndexOfSample(sample);
        p = std::min<uint64_t>(barEntries_[index.bar]->index() + index.beat, beatEntries_.size() - 1);
    } else {
        // No bars, or a frame before the first downbeat: the last beat at or
        // before the frame (the first beat when there is none).
        while (p + 1 < beatEntries_.size() && beatLocation(p + 1) <= sample) ++p;
    }
    const uint64_t before = beatLocation(p);
    // Returning here keeps p + 1 in range and the unsigned subtraction below from wrapping.
    if (p == beatEntries_.size() - 1 || sample < before) return before;
    const uint64_t after = beatLocation(p + 1);
    // With beats at 100 and 200, frame 149 gives 100 and frame 150 gives 200.
    return sample - before < after - sample ? before : after;
}

} // namespace orvo
