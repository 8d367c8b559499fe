// A chord manager for the picker tests: candidates, shapes by chord name,
// a small store of chord entries whose writes are counted, and the shapes
// played.
#pragma once

#include "tests/ui/chords/ChordTestSupport.h"

#include "analysis/ChordModel.h"

#include <map>
#include <string>
#include <vector>

namespace orvo::ui::test {

inline analysis::VELKChordDetectionResultPtr result(const char* name, float score) {
    return analysis::VELKChordDetectionResult::resultForChord(VChord::chordWithString(name), score);
}

// A result without a chord becomes "<null>" instead of a crash, so a test can look for it by name.
inline std::vector<std::string> namesOf(const std::vector<analysis::VELKChordDetectionResultPtr>& results) {
    std::vector<std::string> names;
    for (const auto& r : results) names.push_back(r->chord() ? r->chord()->stringValue() : "<null>");
    return names;
}

// Changes the shape it is given and hands the same one back, so a shape can be built and rated in
// one initializer.
inline VELKChordShapePtr withBadness(VELKChordShapePtr shape, uint64_t badness) {
    shape->setBadness(badness);
    return shape;
}

class PickerChordManager : public FakeChordManager {
public:
    // Unset means that the detector is not ready, which differs from an empty list.
    std::optional<std::vector<analysis::VELKChordDetectionResultPtr>> candidates;
    std::map<std::string, std::vector<VELKChordShapePtr>> shapesByChord; // by stored name
    std::vector<OrvoChordEntryPtr> entries;
    std::vector<VELKChordShapePtr> played;
    // Counts calls to the three overrides that change the store. Filling entries or shapesByEntry
    // directly leaves it alone, so tests can prepare data and still expect zero.
    int writes = 0;
    int replaceCalls = 0;
    // Ids are not reused. A copied entry gets a new one, so a shape stored under the old id does
    // not pass to it.
    uint64_t nextEventId = 100;

    OrvoChordEntryPtr addEntry(const char* chord, int64_t location) {
        auto entry = std::make_shared<OrvoChordEntry>(nextEventId++);
        entry->setChord(VChord::chordWithString(chord));
        entry->setLocation(location);
        entries.push_back(entry);
        return entry;
    }

    std::optional<std::vector<analysis::VELKChordDetectionResultPtr>> candidateChordResultsAtSample(uint64_t) override {
        return candidates;
    }
    std::vector<VELKChordShapePtr> shapesForChord(const VChordPtr& chord) override {
        auto it = shapesByChord.find(chord->stringValue());
        return it == shapesByChord.end() ? std::vector<VELKChordShapePtr>{} : it->second;
    }
    // The first listed shape is the default, and a chord with no list has none.
    VELKChordShapePtr shapeForChord(const VChordPtr& chord) override {
        auto shapes = shapesForChord(chord);
        return shapes.empty() ? nullptr : shapes.front();
    }
    // A shape stored for the entry wins over the chord's default.
    VELKChordShapePtr shapeForChordEntry(const OrvoChordEntryPtr& entry) override {
        if (auto user = FakeChordManager::shapeForChordEntry(entry)) return user;
        return shapeForChord(entry->chord());
    }
    void setShapeForChordEntry(const VELKChordShapePtr& shape, const OrvoChordEntryPtr& entry) override {
        ++writes;
        FakeChordManager::setShapeForChordEntry(shape, entry);
    }
    void playShape(const VELKChordShapePtr& shape) override { played.push_back(shape); }

    // Puts the copy where the old entry stood, keeping order and location. Counting the write is
    // left to the callers, so a replacement of many entries can count as one.
    OrvoChordEntryPtr copyWithChord(const OrvoChordEntryPtr& entry, const VChordPtr& chord) {
        auto copy = std::make_shared<OrvoChordEntry>(nextEventId++);
        copy->setLocation(entry->location());
        copy->setChord(chord);
        for (auto& stored : entries)
            if (stored == entry) stored = copy;
        return copy;
    }
    OrvoChordEntryPtr changeChordEntryToChord(const OrvoChordEntryPtr& entry, const VChordPtr& chord) override {
        ++writes;
        return copyWithChord(entry, chord);
    }
    std::vector<OrvoChordEntryPtr> replaceOccurencesOfChord(const VChordPtr& oldChord, const VChordPtr& newChord,
                                                            const VELKChordShapePtr& shape) override {
        ++writes;
        ++replaceCalls;
        std::vector<OrvoChordEntryPtr> copies;
        // The loop runs over a copy of the list because copyWithChord() overwrites elements of
        // entries; entry would otherwise change under the loop body.
        const auto snapshot = entries;
        for (const auto& entry : snapshot) {
            if (!entry->chord()->isEqualToChord(oldChord)) continue;
            auto copy = copyWithChord(entry, newChord);
            auto def = shapeForChord(newChord);
            // A shape equal to the new chord's default is not stored: for C, cOpen is dropped and
            // cBarre kept. It goes straight into the map, so the whole call stays one write.
            if (shape && !(def && def->isEqualToShape(*shape))) shapesByEntry[copy->eventId()] = shape;
            copies.push_back(copy);
        }
        return copies;
    }
    uint64_t countOccurencesOfChord(const VChordPtr& chord) override {
        uint64_t n = 0;
        for (const auto& entry : entries) n += entry->chord()->isEqualToChord(chord) ? 1 : 0;
        return n;
    }
};

} // namespace orvo::ui::test
