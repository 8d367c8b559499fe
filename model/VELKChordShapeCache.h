// VELKChordShapeCache: the process-wide store of chord fingerings.
//
// For a chord on a tuning it answers shapes best first, from the per-tuning
// files shipped as resources (shapecaches/<asciiNoteString>.shapecache,
// loaded on the first miss for that tuning), the curated file
// "curatedshapes.json" in the resources directory, and what the generator
// stores. It also holds the standard scores of 141 well-known fingerings.
//
// Threads: the memo is used from the main thread and from background queues;
// one mutex guards every memo read and write, including the loading of a
// tuning's file, so a file is never loaded twice at once. The standard
// scores are built once and read-only afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/VChord.h"
#include "model/VELKChordShape.h"
#include "model/VStringedInstrumentTuning.h"

namespace orvo {

// One row of the standard-score table.
struct VELKPrescoredShape {
    uint8_t stringCount;
    int8_t frets[8]; // string 0 first; −1 muted
    bool movable;    // also registered at base fret 2 with score + 3
    uint64_t score;
};
inline constexpr int kPrescoredShapeCount = 141;
extern const VELKPrescoredShape prescoredShapeTable[kPrescoredShapeCount];

using VELKShapeList = std::vector<VELKChordShapePtr>;

class VELKChordShapeCache {
public:
    // The directory the shared instance reads its resources from: the
    // program's resource root (Resources::root()).
    static std::filesystem::path defaultResourcesDirectory();

    static VELKChordShapeCache& sharedInstance();

    // A cache over the given resources directory (tests, tools). An empty
    // path means no resources.
    explicit VELKChordShapeCache(std::filesystem::path resourcesDirectory);
    VELKChordShapeCache(const VELKChordShapeCache&) = delete;
    VELKChordShapeCache& operator=(const VELKChordShapeCache&) = delete;

    // Shapes best first, or nothing when the cache holds no entry. Shapes
    // whose strings the tuning does not have are left out.
    std::optional<VELKShapeList> shapesForChord(const VChord& chord, const VStringedInstrumentTuning& tuning);
    // Merges into the entry of the chord on the tuning (equal shapes are
    // dropped, the entry is sorted by badness, stable).
    void addShapes(const VELKShapeList& shapes, const VChord& chord, const VStringedInstrumentTuning& tuning);
    // Registered standard score + baseFret, or 0.
    uint64_t standardScoreForChordShape(const VELKChordShape& shape) const { return registeredStandardScore(shape); }
    // The same without an instance: the table is one per process.
    static uint64_t registeredStandardScore(const VELKChordShape& shape);

    static std::string keyForChord(const VChord& chord, const VStringedInstrumentTuning& tuning);
    static std::string keyForChord(const VChord& chord, const std::string& noteString);
    static std::string keyWithChordName(const std::string& name, const std::string& noteString);
    // {"name": before ":", "asciiNoteString": after ":"}.
    static std::map<std::string, std::string> elementsFromKey(const std::string& key);

    std::optional<VELKShapeList> shapesForKey(const std::string& key);

    // Loaders. Content of the wrong kind is logged and skipped.
    void loadCuratedShapes();
    void loadShapesForNoteString(const std::string& noteString);
    void addShapesFromTuningDictionary(const nlohmann::json& dictionary, bool computeScore);
    void addShapesFromJSONDataArray(const nlohmann::json& array, bool computeScore);

    // The memo in the shape-cache file form, one tuning dictionary per note string.
    nlohmann::json serializationArray() const;
    // Empties the memo (tunings' files are read again on the next miss).
    void clearCache();

    // How many times a tuning's file was read (for tests and diagnostics).
    int fileLoadCount() const;

private:
    std::optional<VELKShapeList> shapesForKeyLocked(const std::string& key);
    void loadShapesForNoteStringLocked(const std::string& noteString);
    void addShapesFromTuningDictionaryLocked(const nlohmann::json& dictionary, bool computeScore,
                                             const std::string& source);
    void mergeLocked(const std::string& key, const VELKShapeList& shapes);

    const std::filesystem::path resourcesDirectory_;
    mutable std::mutex mutex_;
    std::map<std::string, VELKShapeList> cache_;  // guarded by mutex_
    std::set<std::string> loadedNoteStrings_;     // guarded by mutex_
    int fileLoadCount_ = 0;                       // guarded by mutex_
};

} // namespace orvo
