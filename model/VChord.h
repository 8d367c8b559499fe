// VChord: a root note, one row of the chord-type table and an optional bass
// note written after a slash (C/E).
//
// Immutable values held by std::shared_ptr<const VChord>; safe to share
// between threads (derived members are made at construction). Chord names
// come from users: a name that does not parse gives null, never an assertion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/VChordIntervals.h"
#include "model/VNote.h"
#include "model/VPitch.h"

namespace orvo {

class VChord;
using VChordPtr = std::shared_ptr<const VChord>;

class VChord final : public Coding, public std::enable_shared_from_this<VChord> {
    struct Token {};

public:
    static constexpr const char* kCodingClassName = "VChord";
    static constexpr const char* kRootKey = "root";
    static constexpr const char* kAddedBaseKey = "addedBase";
    static constexpr const char* kIntervalIDKey = "intervalID";

    // Parses a typed chord name ("Bbm7/Ab", "C maj 7", "E/G#"); null when
    // the root or the chord type is not recognised. A bass that is not a
    // note is dropped.
    static VChordPtr chordWithString(std::string_view text);
    static VChordPtr majorChordWithRootNote(const VNotePtr& root);
    static VChordPtr minorChordWithRootNote(const VNotePtr& root);
    // `root` must not be null and `intervals` must be a row of
    // chordIntervalTable (checked as preconditions).
    static VChordPtr chordWithRootNote(const VNotePtr& root, const VChordIntervals* intervals,
                                       const VNotePtr& addedBase);

    const VNotePtr& root() const { return root_; }
    const VNotePtr& addedBase() const { return addedBase_; }
    const VChordIntervals& chordIntervals() const { return *intervals_; }
    // The modifier as parsed (lowercased, no whitespace); empty optional for
    // chords made any other way. Not part of equality, hashing or coding.
    const std::optional<std::string>& modifier() const { return modifier_; }
    // The root moved by each non-zero required interval (at most two).
    const std::vector<VNotePtr>& requiredNotes() const { return requiredNotes_; }
    bool isMinor() const;
    bool isMajor() const;

    // 0 gives this chord; otherwise root and bass each move by the offset
    // keeping their own flat flag.
    VChordPtr chordWithOffset(int8_t offset) const;
    VChordPtr chordWithNewRootAddedBase(const VNotePtr& root, const VNotePtr& addedBase) const;
    // The bass, if any, moves by the same upward offset as the root.
    VChordPtr chordWithNewRoot(const VNotePtr& root) const;

    // Root, the root moved by each interval, then the bass unless present.
    std::vector<VNotePtr> notes() const;
    // Sounding pitches for MIDI export, bass first; not sorted.
    std::vector<VPitchPtr> pitchesAtOctave(int8_t octave) const;

    // "c#m7/g#": lowercase root, first alternate modifier, "/bass".
    std::string stringValue() const;
    // "C♯m7/G♯": display spellings and display modifier.
    std::string description() const;
    // "1m7/8": root value, first alternate modifier, "/", bass value (0
    // without bass). Key of the chord-shape caches.
    const std::string& numericNoteStringValue() const { return numericNoteStringValue_; }
    static std::string formatStringWithRoot(const std::string& root, const char* modifier,
                                            const std::string* addedBase);

    // Same type id, roots equal by value, basses both absent or equal.
    bool isEqualToChord(const VChord* other) const;
    bool isEqualToChord(const VChordPtr& other) const { return isEqualToChord(other.get()); }
    bool operator==(const VChord& other) const { return isEqualToChord(&other); }
    // Hash of numericNoteStringValue: equal chords hash alike.
    std::size_t hash() const { return hash_; }

    // Key signature of a MIDI key-signature event for this chord taken as a key.
    int8_t midiKeyValue() const;

    // Keyed coding: "root", "addedBase" (absent without bass), "intervalID".
    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;
    static VChordPtr decodeWithCoder(Coder& coder);

    VChord(Token, VNotePtr root, const VChordIntervals* intervals, VNotePtr addedBase,
           std::optional<std::string> modifier);

private:
    VNotePtr root_;
    VNotePtr addedBase_;
    const VChordIntervals* intervals_; // a row of chordIntervalTable
    std::optional<std::string> modifier_;
    std::vector<VNotePtr> requiredNotes_;
    std::string numericNoteStringValue_;
    std::size_t hash_;
};

} // namespace orvo
