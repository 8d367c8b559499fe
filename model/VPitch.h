// VPitch: an absolute pitch, a MIDI note number with its pitch class,
// octave and frequency.
//
// Immutable values held by std::shared_ptr<const VPitch>; safe to share
// between threads (the sharp-spelled note is made at construction).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/VNote.h"

namespace orvo {

class VPitch;
using VPitchPtr = std::shared_ptr<const VPitch>;

// Result of compare(): ascending means "the receiver comes first".
enum VComparisonResult : int { VOrderedAscending = -1, VOrderedSame = 0, VOrderedDescending = 1 };

class VPitch final : public Coding, public std::enable_shared_from_this<VPitch> {
    struct Token {};

public:
    static constexpr const char* kCodingClassName = "VPitch";
    static constexpr const char* kMIDINoteKey = "midiNote";

    static VPitchPtr pitchWithMIDINote(uint8_t midiNote);
    // midiNote = noteValue + 12 × octave + 12, kept in 8 bits; the note and
    // its spelling are kept. `note` must not be null.
    static VPitchPtr pitchWithNote(const VNotePtr& note, uint8_t octave);

    uint8_t midiNote() const { return midiNote_; }
    const VNotePtr& note() const { return note_; }
    // midiNote / 12 − 1 as an unsigned byte: MIDI 0…11 report 255. Stored
    // documents and printed names rely on that.
    uint8_t octave() const { return static_cast<uint8_t>(midiNote_ / 12 - 1); }
    uint8_t noteNumber() const { return midiNote_ % 12; }
    // Hertz, always against A4 = 440 Hz.
    double frequency() const;

    // midiNote + offset modulo 256, spelled sharp.
    VPitchPtr pitchAtOffset(int8_t offset) const;
    // midiNote − other.midiNote as a signed byte.
    int8_t offsetFromPitch(const VPitch& other) const;

    bool isEqualToPitch(const VPitch* other) const { return other && other->midiNote_ == midiNote_; }
    bool isEqualToPitch(const VPitchPtr& other) const { return isEqualToPitch(other.get()); }
    bool operator==(const VPitch& other) const { return isEqualToPitch(&other); }
    std::size_t hash() const { return midiNote_; }
    // Higher pitches first: ascending when the receiver is higher.
    VComparisonResult compare(const VPitch& other) const;

    // Frets on a tuning (strings in the tuning's order, 0 = highest).
    // Fret counted from the clamp fret on one string, or −1 when the string
    // cannot sound the pitch. The index must be below the string count.
    int8_t fretForString(uint8_t stringIndex, const VStringedInstrumentTuning& tuning) const;
    // fretForString of every string, in string order.
    std::vector<int8_t> possibleFretsWithTuning(const VStringedInstrumentTuning& tuning) const;
    // The fret on the selection-th playable string (the last one when the
    // selection lies past it), its index stored through `onString`; −1 and
    // nothing stored when no string can sound the pitch.
    int8_t fretWithTuning(const VStringedInstrumentTuning& tuning, int8_t userSelection, uint8_t* onString) const;

    // Display spelling and octave: "C4", "D♭4", "C255" for MIDI 0.
    std::string description() const;

    // Keyed coding: "midiNote" (required). The spelling is not stored.
    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;
    static VPitchPtr decodeWithCoder(Coder& coder);

    VPitch(Token, uint8_t midiNote, VNotePtr note);

private:
    uint8_t midiNote_;
    VNotePtr note_;
};

} // namespace orvo
