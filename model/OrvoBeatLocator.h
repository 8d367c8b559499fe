// OrvoBeatLocator: bar and beat of a sample frame, and the frame of a bar and
// beat, over a snapshot of the storage's beats as the bar/beat grid counts
// them (beatEntriesFilteredByTimeSignature, negative locations left out) and
// the bars their downbeats start. It does not observe the storage: owners
// call updateWithNoteEntryStorage after beat or time-signature changes.
//
// Threading: one thread (the main thread); no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/OrvoUserEntry.h"

namespace orvo {

class OrvoNoteEntryStorage;

// One bar: its downbeat and the downbeat's position in the locator's beats.
class OrvoBeatLocatorBarEntry {
public:
    static std::shared_ptr<OrvoBeatLocatorBarEntry> entryWithIndex(uint64_t index, OrvoBeatEntryPtr entry) {
        auto bar = std::make_shared<OrvoBeatLocatorBarEntry>();
        bar->setIndex(index);
        bar->setBeatEntry(std::move(entry));
        return bar;
    }
    uint64_t index() const { return index_; }
    void setIndex(uint64_t index) { index_ = index; }
    const OrvoBeatEntryPtr& beatEntry() const { return beatEntry_; }
    void setBeatEntry(OrvoBeatEntryPtr entry) { beatEntry_ = std::move(entry); }
    uint64_t location() const { return static_cast<uint64_t>(beatEntry_->location()); }

private:
    uint64_t index_ = 0;
    OrvoBeatEntryPtr beatEntry_;
};
using OrvoBeatLocatorBarEntryPtr = std::shared_ptr<OrvoBeatLocatorBarEntry>;

// The index path {bar, beat within the bar}. A frame before the first
// downbeat has beat UINT64_MAX (−1).
struct OrvoBarBeatIndex {
    uint64_t bar = 0;
    uint64_t beat = 0;
    bool operator==(const OrvoBarBeatIndex&) const = default;
};

class OrvoBeatLocator {
public:
    OrvoBeatLocator() = default;

    void updateWithNoteEntryStorage(const OrvoNoteEntryStorage& storage);

    // The last bar starting at or before the frame; 0 before every bar or
    // without bars.
    uint64_t barIndexOfSample(uint64_t sample) const { return barIndexOfSampleWithBarEntry(sample, nullptr); }
    // The same, and the bar's entry through `barEntry` (untouched without bars).
    uint64_t barIndexOfSampleWithBarEntry(uint64_t sample, OrvoBeatLocatorBarEntryPtr* barEntry) const;
    OrvoBarBeatIndex barBeatIndexOfSample(uint64_t sample) const;
    // A bar past the end is the last bar; a beat past the end the last beat;
    // 0 without beats or bars.
    uint64_t sampleOfBarBeatIndex(OrvoBarBeatIndex index) const;
    // The nearer of the beat at or before the frame and the next one (a tie
    // goes to the later). Without bars, or before the first downbeat, the
    // same over all beats (the first beat for a frame before every beat);
    // 0 without beats.
    uint64_t closestBarBeatSampleToSample(uint64_t sample) const;
    bool hasBeatEntries() const { return !beatEntries_.empty(); }

    uint64_t firstSample() const { return firstSample_; }
    void setFirstSample(uint64_t value) { firstSample_ = value; }
    double averageSampleSpacing() const { return averageSampleSpacing_; }
    void setAverageSampleSpacing(double value) { averageSampleSpacing_ = value; }
    const std::vector<OrvoBeatEntryPtr>& beatEntries() const { return beatEntries_; }
    void setBeatEntries(std::vector<OrvoBeatEntryPtr> entries) { beatEntries_ = std::move(entries); }
    const std::vector<OrvoBeatLocatorBarEntryPtr>& barEntries() const { return barEntries_; }
    void setBarEntries(std::vector<OrvoBeatLocatorBarEntryPtr> entries) { barEntries_ = std::move(entries); }

private:
    uint64_t beatLocation(size_t index) const { return static_cast<uint64_t>(beatEntries_[index]->location()); }

    std::vector<OrvoBeatEntryPtr> beatEntries_;
    std::vector<OrvoBeatLocatorBarEntryPtr> barEntries_;
    uint64_t firstSample_ = 0;
    double averageSampleSpacing_ = 0;
};

} // namespace orvo
