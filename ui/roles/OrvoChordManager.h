// OrvoChordManager: the role under which the document hands itself to the
// chord lane, the chord picker and the chord views. They reach chords only
// through it: how a stored chord is shown and played under the current
// pitch shift and clamp fret, which shape an entry shows, and the edits that
// replace or count chords across the song.
//
// Declared here, with the views that use it, so that the views and the
// document (which implements it) both see it without the views depending on
// the application folder. Header only.
//
// Threads: main thread only. Ownership: the document owns itself; views hold
// the role weakly (std::weak_ptr).
#pragma once

#include "analysis/ChordModel.h"
#include "model/OrvoUserEntry.h"
#include "model/VChord.h"
#include "model/VELKChordShape.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// A detected chord with its score, as the chord detector makes it.
using analysis::VELKChordDetectionResult;
using analysis::VELKChordDetectionResultPtr;

class OrvoChordManager {
public:
    // Posted on the main thread whenever a user shape is set or removed;
    // object: the manager; userInfo[kEntryKey]: the chord entry.
    static constexpr const char* kShapeChangedForEntryNotification = "OrvoChordManagerShapeChangedForEntryNotification";
    static constexpr const char* kEntryKey = "OrvoChordManagerEntryKey";
    // Posted on the main thread by the document when its chord detector
    // arrives (object: the document); the picker asks for candidates then.
    static constexpr const char* kDetectorReadyNotification = "OrvoChordManagerDetectorReadyNotification";

    virtual ~OrvoChordManager() = default;

    // The detector's candidates at a frame, best first; nothing while no
    // detector exists.
    virtual std::optional<std::vector<VELKChordDetectionResultPtr>> candidateChordResultsAtSample(uint64_t frame) = 0;
    // A stored chord as shown (pitch shift minus clamp fret, spelled in the
    // transposed song key); as played (pitch shift only); and a chord picked
    // on the display back in stored terms. All return new chords.
    virtual VChordPtr transposedChordForDisplay(const VChordPtr& chord) = 0;
    virtual VChordPtr transposedChordForPlayback(const VChordPtr& chord) = 0;
    virtual VChordPtr untransposedChord(const VChordPtr& chord) = 0;

    // The entry's user shape, else the first generated one; null (logged)
    // when there is none.
    virtual VELKChordShapePtr shapeForChordEntry(const OrvoChordEntryPtr& entry) = 0;
    // Undoable; a null shape removes the user shape.
    virtual void setShapeForChordEntry(const VELKChordShapePtr& shape, const OrvoChordEntryPtr& entry) = 0;
    // The first of shapesForChord, or null.
    virtual VELKChordShapePtr shapeForChord(const VChordPtr& chord) = 0;
    // Generated shapes of the chord's display form, best first.
    virtual std::vector<VELKChordShapePtr> shapesForChord(const VChordPtr& chord) = 0;
    // Replaces every entry of `oldChord` by a copy with `newChord` (one
    // storage write), keeping `shape` as their user shape unless it is the
    // default; returns the copies.
    virtual std::vector<OrvoChordEntryPtr> replaceOccurencesOfChord(const VChordPtr& oldChord, const VChordPtr& newChord,
                                                                    const VELKChordShapePtr& shape) = 0;
    // Strums the shape's pitches on the note sampler; null plays nothing.
    virtual void playShape(const VELKChordShapePtr& shape) = 0;
    virtual double chordPlaybackVolume() const = 0;
    virtual void setChordPlaybackVolume(double volume) = 0;
    // Replaces the entry by a copy carrying `chord`; returns the copy.
    virtual OrvoChordEntryPtr changeChordEntryToChord(const OrvoChordEntryPtr& entry, const VChordPtr& chord) = 0;
    virtual uint64_t countOccurencesOfChord(const VChordPtr& chord) = 0;
};

} // namespace orvo
