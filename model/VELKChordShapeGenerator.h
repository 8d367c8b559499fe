// VELKChordShapeGenerator: the fingerings of a chord on a stringed-instrument
// tuning, best first. It asks the chord-shape cache first; only when the
// cache has nothing does it search the neck (a window of five fret positions
// slid from the nut, every string but the first as bass string, every
// combination of chord-note frets on the strings above it), drop shapes that
// cannot be played or do not spell the chord, score the rest, keep the 20
// best and store them in the cache.
//
// A generator runs entirely on the caller's thread, inside its constructor,
// and is used by one thread; several generators may run at once (the cache
// serializes its memo).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/VChord.h"
#include "model/VELKChordShapeCache.h"
#include "model/VStringedInstrumentTuning.h"

namespace orvo {

class VELKChordShapeGenerator;
using VELKChordShapeGeneratorPtr = std::shared_ptr<VELKChordShapeGenerator>;

// A fret window on the neck: frets location … location + length.
struct VELKFretRange {
    unsigned location;
    unsigned length;
};

class VELKChordShapeGenerator {
public:
    static constexpr std::size_t kMaximumShapeCount = 20;
    static constexpr unsigned kWindowLength = 4; // five fret positions
    static constexpr int kMaximumFingers = 4;

    // With the shared cache.
    static VELKChordShapeGeneratorPtr generatorWithChord(VChordPtr chord, VStringedInstrumentTuningPtr tuning);
    // Searches when the cache holds nothing for the chord (or when forced).
    VELKChordShapeGenerator(VChordPtr chord, VStringedInstrumentTuningPtr tuning, bool forceGeneration,
                            VELKChordShapeCache& cache);

    // Best first; nothing when the chord has no fingering on the tuning.
    const std::optional<VELKShapeList>& shapes() const { return shapes_; }
    const VChordPtr& chord() const { return chord_; }
    const VStringedInstrumentTuningPtr& tuning() const { return tuning_; }
    // Per search string, the neck frets sounding a chord note, ascending.
    const std::vector<std::vector<int>>& stringList() const { return stringList_; }

    // Badness (lower is better): the standard score of a well-known
    // fingering, else 38 × reach + 3 × baseFret plus a cost per string.
    static uint64_t scoreForShape(const VELKChordShape& shape);
    // At most four fingers, and the chord's required notes sound.
    bool isValidChordShape(const VELKChordShape& shape) const;
    // Notes the shape sounds on the tuning (strings the tuning lacks are ignored).
    std::vector<VNotePtr> notesForShape(const VELKChordShape& shape, const VStringedInstrumentTuning& tuning) const;

private:
    void buildShapes();
    void initFretMarkers();
    void addShapesAtFret(unsigned fret);
    void addShapesForFretRange(VELKFretRange range);
    void addShapesForFretRange(VELKFretRange range, unsigned baseString,
                               const std::vector<std::vector<int>>& candidates);
    // Candidate neck frets of a search string in the window, −1 (muted) first
    // where muting is allowed.
    std::vector<int> fretsForString(unsigned searchString, VELKFretRange range) const;
    VPitchPtr pitchForString(unsigned searchString) const;
    // Every combination of one candidate per search string s, s − 1, …, 0
    // (string s most significant), each handed to addCombination.
    void populateFrets(std::vector<int>& frets, VELKFretRange range, int searchString,
                       const std::vector<std::vector<int>>& candidates);
    // Moves the combination's frets down to its lowest fret (at most 4
    // above the window start), maps search strings to tuning strings, mutes
    // the strings not covered, and adds the shape at base fret location + offset.
    void addCombination(const std::vector<int>& frets, VELKFretRange range);
    // The chord's notes check on the pitch classes a fingering sounds.
    bool spellsChord(std::vector<int> sounding) const;
    void removeInvalidShapes();
    static void setShapesScores(VELKShapeList& shapes);
    unsigned tuningString(unsigned searchString) const;

    VChordPtr chord_;
    VStringedInstrumentTuningPtr tuning_;
    VELKChordShapeCache& cache_;
    std::optional<VELKShapeList> shapes_;
    std::vector<std::vector<int>> stringList_;
    VELKShapeList shapeSet_;                   // candidates in the order found
    std::unordered_set<uint64_t> shapeHashes_; // hashes in shapeSet_
    std::unordered_set<std::string> seenFingerings_; // base fret and frets per string already built
    std::vector<VNotePtr> chordNotes_;
    std::vector<int> openValues_;            // pitch class of each tuning string
    mutable std::vector<int> chordValues_;   // pitch classes of the chord's notes
    mutable std::vector<int> requiredValues_; // first, last and required notes
};

} // namespace orvo
