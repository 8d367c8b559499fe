// The chord manager: how stored chords are shown and played under the pitch
// shift and the clamp fret, which shape an entry shows (generated, or the
// user's, remembered per entry, tuning, clamp fret and pitch shift), and the
// chord edits across the song.
#include "app/Document/OrvoDocument.h"

#include "model/VELKChordShapeGenerator.h"
#include "model/VKey.h"
#include "model/VStringedInstrumentTuning.h"
#include "platform/foundation/Log.h"

#include <cmath>

namespace orvo {

// Rounds to whole semitones, halves to the even neighbour in the default rounding mode: 0.5 gives
// 0 and 1.5 gives 2. The pitch commands' range of ±12 fits int8_t easily.
int8_t OrvoDocument::roundedPitchShift() const {
    return int8_t(playbackController_ ? std::nearbyint(playbackController_->pitchAdjustment()) : 0);
}

// Null when the storage has no instrument description, so callers must check before using it.
VStringedInstrumentTuningPtr OrvoDocument::instrumentTuning() const {
    auto description = noteEntryStorage_->instrumentDescription();
    return description ? description->tuning() : nullptr;
}

// nullopt means there is no detector yet, which differs from an empty list, where the detector was
// asked and had no candidates.
std::optional<std::vector<VELKChordDetectionResultPtr>> OrvoDocument::candidateChordResultsAtSample(uint64_t frame) {
    if (!chordDetector_) return std::nullopt;
    return chordDetector_->chordResultsAtSample(frame);
}

VChordPtr OrvoDocument::transposedChordForDisplay(const VChordPtr& chord) {
    if (!chord) return nullptr;
    const auto tuning = instrumentTuning();
    const int clamp = tuning ? tuning->orvo() : 0;
    // The clamp is subtracted because it raises what the fingered shape sounds like: with a shift
    // of +2 and a clamp at 3 the chord moves by -1, and the clamp brings it back to +2.
    VChordPtr moved = chord->chordWithOffset(int8_t(roundedPitchShift() - clamp));
    const VKeyPtr key = playbackController_ ? playbackController_->transposedSongKey() : nullptr;
    // The key changes how the moved chord is written, to suit the transposed song; without a key
    // it stays as moved.
    return key ? key->scaleNormalizedChord(moved) : moved;
}

// Applies the opposite offset of transposedChordForDisplay: shift +2 and clamp 3 give +1 here
// against -1 there. Only the semitones are reversed, not the key's normalization.
VChordPtr OrvoDocument::untransposedChord(const VChordPtr& chord) {
    if (!chord) return nullptr;
    const auto tuning = instrumentTuning();
    const int clamp = tuning ? tuning->orvo() : 0;
    return chord->chordWithOffset(int8_t(clamp - roundedPitchShift()));
}

// The clamp is left out, since it changes the fingering and not the sound; shift +2 with clamp 3
// still plays at +2.
VChordPtr OrvoDocument::transposedChordForPlayback(const VChordPtr& chord) {
    if (!chord) return nullptr;
    return chord->chordWithOffset(int8_t(roundedPitchShift()));
}

// Expects a chord already transposed for display; passing a stored chord would ignore the shift
// and the clamp. It uses no document state, which lets createChordNoteEntries call it in the
// background.
std::vector<VELKChordShapePtr> OrvoDocument::shapesForDisplayChord(const VChordPtr& display,
                                                                   const VStringedInstrumentTuningPtr& tuning) {
    if (!tuning || !display) return {};
    auto generator = VELKChordShapeGenerator::generatorWithChord(display, tuning);
    if (!generator || !generator->shapes()) return {};
    return *generator->shapes();
}

std::vector<VELKChordShapePtr> OrvoDocument::shapesForChord(const VChordPtr& chord) {
    return shapesForDisplayChord(transposedChordForDisplay(chord), instrumentTuning());
}

// The first generated shape serves as the default, also for the comparison in
// replaceOccurencesOfChord.
VELKChordShapePtr OrvoDocument::shapeForChord(const VChordPtr& chord) {
    auto shapes = shapesForChord(chord);
    return shapes.empty() ? nullptr : shapes.front();
}

VELKChordShapePtr OrvoDocument::shapeForChordEntry(const OrvoChordEntryPtr& entry) {
    if (!entry) return nullptr;
    // A user's shape wins over the generated one. The key includes tuning, clamp and pitch, so a
    // shape picked under one setting is not found under another and the generated shape shows
    // instead.
    if (auto it = userShapes_.find(keyForEntry(*entry)); it != userShapes_.end()) return it->second;
    if (auto shape = shapeForChord(entry->chord())) return shape;
    logError("OrvoDocument+OrvoChordManager", "Unexpected: No shapes for Entry - " + entry->description());
    return nullptr;
}

// Must run before the map changes, as it captures the shape held now. Null records that there was
// none, and undoing then removes the entry's shape. The undo goes through setShapeForChordEntry,
// which registers its own inverse.
void OrvoDocument::registerUserShapeUndo(const OrvoChordEntryPtr& entry) {
    auto it = userShapes_.find(keyForEntry(*entry));
    VELKChordShapePtr current = it == userShapes_.end() ? nullptr : it->second;
    undoManager_.registerUndo<OrvoDocument>(weakSelf().lock(), [entry, current](OrvoDocument& document) {
        document.setShapeForChordEntry(current, entry);
    });
}

// The undoable way to change an entry's shape; a null shape means going back to the generated one.
// The two helpers below change the map and notify, but register nothing.
void OrvoDocument::setShapeForChordEntry(const VELKChordShapePtr& shape, const OrvoChordEntryPtr& entry) {
    if (!entry) return;
    registerUserShapeUndo(entry);
    if (shape) setUserShapeForEntry(shape, entry);
    else removeUserShapeForEntry(entry);
}

void OrvoDocument::setUserShapeForEntry(const VELKChordShapePtr& shape, const OrvoChordEntryPtr& entry) {
    if (!shape || !entry) return;
    userShapes_[keyForEntry(*entry)] = shape;
    NotificationCenter::defaultCenter().post(kShapeChangedForEntryNotification, shared_from_this(), {{kEntryKey, entry}});
}

void OrvoDocument::removeUserShapeForEntry(const OrvoChordEntryPtr& entry) {
    if (!entry) return;
    userShapes_.erase(keyForEntry(*entry));
    // Posted even when no shape was stored, so observers can be told of a change that had no
    // effect.
    NotificationCenter::defaultCenter().post(kShapeChangedForEntryNotification, shared_from_this(), {{kEntryKey, entry}});
}

std::string OrvoDocument::keyForEntryEventId(uint64_t eventId) const {
    const auto tuning = instrumentTuning();
    // The pitch adjustment goes in unrounded, while the displayed chord uses roundedPitchShift().
    return userShapeKey(eventId, tuning ? tuning->noteString() : "", tuning ? tuning->orvo() : 0,
                        playbackController_ ? playbackController_->pitchAdjustment() : 0.0);
}

std::vector<std::string> OrvoDocument::keysForEntries(const std::vector<OrvoChordEntryPtr>& entries) const {
    std::vector<std::string> keys;
    for (const auto& entry : entries) keys.push_back(keyForEntry(*entry));
    return keys;
}

OrvoChordEntryPtr OrvoDocument::changeChordEntryToChord(const OrvoChordEntryPtr& entry, const VChordPtr& chord) {
    if (!entry || !chord) return nullptr;
    auto copy = noteEntryStorage_->copyOfChordEntry(*entry);
    copy->setChord(chord);
    noteEntryStorage_->replaceChordEntry(entry, copy);
    // A shape picked for the old chord need not fit the new one, so both entries lose theirs, each
    // with undo and a notification.
    setShapeForChordEntry(nullptr, entry);
    setShapeForChordEntry(nullptr, copy);
    return copy;
}

std::vector<OrvoChordEntryPtr> OrvoDocument::replaceOccurencesOfChord(const VChordPtr& oldChord, const VChordPtr& newChord,
                                                                      const VELKChordShapePtr& shape) {
    if (!oldChord || !newChord) return {};
    std::vector<OrvoChordEntryPtr> selected;
    // Matches are gathered first and the storage is changed once at the end, so the list is not
    // altered while it is being walked.
    for (auto& entry : noteEntryStorage_->chordEntries())
        if (entry->chord() && entry->chord()->isEqualToChord(oldChord)) selected.push_back(entry);
    if (selected.empty()) return {};
    const VELKChordShapePtr defaultShape = shapeForChord(newChord);
    // A shape equal to the generated default is not stored as the user's choice. A null shape
    // counts as default too; if nothing could be generated, any given shape is stored.
    const bool isDefault = !shape || (defaultShape && shape->isEqualToShape(*defaultShape));
    std::vector<OrvoChordEntryPtr> copies;
    for (auto& entry : selected) {
        auto copy = noteEntryStorage_->copyOfChordEntry(*entry);
        copy->setChord(newChord);
        copies.push_back(copy);
        // Registered for undo, in the same step as the replacement below,
        // so undo brings the old entries' shapes back with the entries.
        setShapeForChordEntry(nullptr, entry);
        // Comes after the clearing above: should the copy share the old entry's key, clearing last
        // would erase the new shape. The copy need not be in the storage yet, since shapes are
        // kept in their own map.
        if (!isDefault) setShapeForChordEntry(shape, copy);
    }
    noteEntryStorage_->replaceChordEntriesInArray(selected, copies);
    return copies;
}

// Uses the same equality test as replaceOccurencesOfChord, so on an unchanged storage the count
// equals the number of entries that would be replaced.
uint64_t OrvoDocument::countOccurencesOfChord(const VChordPtr& chord) {
    if (!chord) return 0;
    uint64_t count = 0;
    for (auto& entry : noteEntryStorage_->chordEntries())
        if (entry->chord() && entry->chord()->isEqualToChord(chord)) ++count;
    return count;
}

void OrvoDocument::playShape(const VELKChordShapePtr& shape) {
    const auto tuning = instrumentTuning();
    if (!shape || !tuning || !playbackController_ || !playbackController_->midiOutput()) return;
    // Offset 0 leaves the pitch shift out, unlike createChordNoteEntries, and the strum gets the
    // pitches in the reverse of the order used there.
    auto pitches = tuning->pitchesForShape(*shape, 0);
    std::reverse(pitches.begin(), pitches.end());
    playbackController_->midiOutput()->strumNotes(pitches);
}

double OrvoDocument::chordPlaybackVolume() const {
    return playbackController_ ? playbackController_->noteEntryPlaybackVolume() : 0;
}

void OrvoDocument::setChordPlaybackVolume(double volume) {
    if (playbackController_) playbackController_->setNoteEntryPlaybackVolume(volume);
}

void OrvoDocument::dropChordMarker() {
    if (!chordDetector_ || !playbackController_) return;
    const int64_t frame = std::max<int64_t>(0, currentFrame());
    const auto results = chordDetector_->chordResultsAtSample(uint64_t(frame));
    if (results.empty() || !results.front() || !results.front()->chord()) return;
    const VChordPtr chord = results.front()->chord();
    // The range is one frame long: with the playhead at 1000 only frame 1000 is asked for. A chord
    // found there is changed rather than joined by a second one at the same place.
    const auto existing = noteEntryStorage_->chordEntriesInRange({uint64_t(frame), 1});
    if (!existing.empty()) {
        changeChordEntryToChord(existing.front(), chord);
    } else {
        auto entry = noteEntryStorage_->newChordEntry();
        entry->setLocation(frame);
        entry->setChord(chord);
        noteEntryStorage_->addChordEntry(entry);
    }
    // Plays the generated shape for the detected chord; when there is none, playShape returns
    // without a sound.
    playShape(shapeForChord(chord));
}

} // namespace orvo
