// VKey: a musical key given by its tonic chord (E♭ major is the chord E♭,
// C♯ minor the chord C♯m), with its key signature and the spelling it
// writes notes and chords in: flats when the signature has flats, sharps
// otherwise.
//
// Not archived: key entries store the tonic chord. Keys are values shared
// between threads; the system never changes one after construction.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/VChord.h"

namespace orvo {

class VKey;
using VKeyPtr = std::shared_ptr<VKey>;

class VKey {
public:
    // Stores the chord and sets fifths from the signature tables. The chord
    // must not be null.
    explicit VKey(VChordPtr tonicChord);
    static VKeyPtr keyWithTonicChord(VChordPtr tonicChord) { return std::make_shared<VKey>(std::move(tonicChord)); }

    // Tonic chords of the twelve major / minor keys by pitch class, with
    // fixed spellings ("Db", "c#m", …); built anew on each call.
    static std::vector<VChordPtr> majorTonicChords();
    static std::vector<VChordPtr> minorTonicChords();

    const VChordPtr& tonicChord() const { return tonicChord_; }
    void setTonicChord(VChordPtr chord) { tonicChord_ = std::move(chord); }
    // Sharps positive, flats negative; only the sign is consulted.
    int32_t fifths() const { return fifths_; }
    void setFifths(int32_t fifths) { fifths_ = fifths; }

    // The key whose tonic lies `offset` semitones away, taken from the fixed
    // lists: a plain major or minor triad without bass.
    VKeyPtr transposedKeyWithOffset(int8_t offset) const;
    // A natural unchanged; an accidental spelled flat when fifths < 0, else sharp.
    VNotePtr scaleNormalizedNote(const VNotePtr& note) const;
    // Same type; root and bass respelled.
    VChordPtr scaleNormalizedChord(const VChordPtr& chord) const;
    // Semitones from the tonic root up to the note, 0…11.
    uint8_t noteIndexForNote(const VNote& note) const;
    // The note `index` semitones above the tonic root, respelled.
    VNotePtr noteAtIndex(uint8_t index) const;

private:
    VChordPtr tonicChord_;
    int32_t fifths_ = 0;
};

} // namespace orvo
