// VNote: a pitch class (C … B) together with the way it is written.
//
// Notes are immutable values held by std::shared_ptr<const VNote>; a "copy"
// is the same instance. Every factory answers null where a note cannot be
// made (unknown spelling, value above 11, incomplete archive), never asserts.
// Safe to share between threads: nothing is made lazily.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Coding.h"

namespace orvo {

class VNote;
class VStringedInstrumentTuning;
using VNotePtr = std::shared_ptr<const VNote>;

class VNote final : public Coding, public std::enable_shared_from_this<VNote> {
    struct Token {};

public:
    static constexpr const char* kCodingClassName = "VNote";
    static constexpr const char* kNoteValueKey = "noteValue";
    static constexpr const char* kFlatNoteKey = "flatNote";

    // Lowercases, trims spaces and tabs at both ends and matches the 17
    // spellings exactly ("c", "c#", "db", … "b"). Anything else gives null.
    static VNotePtr noteWithString(std::string_view text);
    // Natural or sharp spelling of a value 0…11; null above 11.
    static VNotePtr noteWithValue(uint8_t value);
    // With `flat` an accidental is spelled flat; the flag is kept as given,
    // also on a natural. Null above 11.
    static VNotePtr noteWithValueFlat(uint8_t value, bool flat);
    // The 17 lowercase spellings in table order (sharp before flat).
    static const std::vector<std::string>& allNoteNames();

    uint8_t noteValue() const { return noteValue_; }
    bool isFlat() const { return flat_; }
    // Lowercase ASCII spelling: "c#", "eb".
    const std::string& string() const { return *string_; }
    // Capital letter with U+266F / U+266D: "C♯", "E♭".
    const std::string& displayString() const { return *displayString_; }
    std::string description() const { return displayString(); }

    // (noteValue + offset) mod 12, spelled with this note's flag.
    VNotePtr noteWithOffset(int8_t offset) const;
    // Semitones upward from this note to `other`, 0…11.
    int8_t offsetToNote(const VNote& other) const;
    // Semitones upward from `other` to this note, 0…11.
    int8_t offsetFromNote(const VNote& other) const;

    // Equal by value: enharmonic spellings are equal. Null is never equal.
    bool isEqualToNote(const VNote* other) const { return other && other->noteValue_ == noteValue_; }
    bool isEqualToNote(const VNotePtr& other) const { return isEqualToNote(other.get()); }
    bool operator==(const VNote& other) const { return isEqualToNote(&other); }
    std::size_t hash() const { return noteValue_; }

    // Every fret below the tuning's fret count (and at most 127) on string
    // `stringIndex` that sounds this pitch class; the open note is raised by
    // the clamp fret when `adjustForOrvo`. The index must be below the
    // string count (precondition).
    std::vector<int8_t> fretsForString(uint8_t stringIndex, const VStringedInstrumentTuning& tuning,
                                       bool adjustForOrvo) const;

    // Keyed coding: "noteValue" (required), "flatNote" (absent = false).
    std::string codingClassName() const override { return kCodingClassName; }
    void encodeWithCoder(Coder& coder) const override;
    static VNotePtr decodeWithCoder(Coder& coder);

    VNote(Token, uint8_t value, bool flat, const std::string* string, const std::string* displayString);

private:
    uint8_t noteValue_;
    bool flat_;
    const std::string* string_;        // points into the constant spelling table
    const std::string* displayString_; // idem
};

// Forces the model's archive classes to be registered (idempotent). Static
// initialisers do it too; call this where only the registry is used.
void registerModelCodingClasses();

} // namespace orvo
