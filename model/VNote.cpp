/*
 * Turns text, numbers and archived values into notes by way of one constant table of spellings.
 * Text is matched against the rows directly; the numeric routes, transposition and decoding
 * included, end in noteWithValueFlat, which picks the row. A note keeps pointers to the strings of
 * its row, so the table must outlive the notes and never change.
 */
#include "model/VNote.h"

#include <array>

namespace orvo {
namespace {

struct Spelling {
    std::string string;
    std::string display;
    uint8_t value;
    bool flat;
};

// The 17 spellings; each flat spelling directly follows the sharp one of the
// same value. There is no cb, fb, e# or b#.
const std::array<Spelling, 17>& spellings() {
    // Built on first use, so notes can be made even during another file's static initialisation.
    static const std::array<Spelling, 17> table = {{
        {"c", "C", 0, false},   {"c#", "C♯", 1, false}, {"db", "D♭", 1, true},  {"d", "D", 2, false},
        {"d#", "D♯", 3, false}, {"eb", "E♭", 3, true},  {"e", "E", 4, false},   {"f", "F", 5, false},
        {"f#", "F♯", 6, false}, {"gb", "G♭", 6, true},  {"g", "G", 7, false},   {"g#", "G♯", 8, false},
        {"ab", "A♭", 8, true},  {"a", "A", 9, false},   {"a#", "A♯", 10, false}, {"bb", "B♭", 10, true},
        {"b", "B", 11, false},
    }};
    return table;
}

// Row of the natural or sharp spelling of each value.
constexpr std::array<int, 12> kSharpRow = {0, 1, 3, 4, 6, 7, 8, 10, 11, 13, 14, 16};

bool isAccidental(uint8_t value) {
    return value == 1 || value == 3 || value == 6 || value == 8 || value == 10;
}

// VNote's object file is linked wherever model values are used, so the
// archive classes get registered before any document is read.
const bool registeredAtStart = (registerModelCodingClasses(), true);

// Changes A–Z only, whatever the locale, so the bytes of UTF-8 characters pass through unchanged.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

VNote::VNote(Token, uint8_t value, bool flat, const std::string* string, const std::string* displayString)
    : noteValue_(value), flat_(flat), string_(string), displayString_(displayString) {}

VNotePtr VNote::noteWithString(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // Sizes count bytes: "C♯" with the real sharp sign takes four and is refused, while "C#" fits.
    if (text.empty() || text.size() > 2) return nullptr;
    std::string lowered(text);
    for (char& c : lowered) c = asciiLower(c);
    for (const Spelling& s : spellings()) {
        if (s.string == lowered) return std::make_shared<const VNote>(Token{}, s.value, s.flat, &s.string, &s.display);
    }
    return nullptr;
}

VNotePtr VNote::noteWithValue(uint8_t value) { return noteWithValueFlat(value, false); }

VNotePtr VNote::noteWithValueFlat(uint8_t value, bool flat) {
    if (value > 11) return nullptr;
    int row = kSharpRow[value];
    // Value 10 starts at row 14 (a#) and moves on to 15 (bb). Without the accidental test a
    // natural would slip to its neighbour: 4 would turn from e into f.
    if (flat && isAccidental(value)) ++row;
    const Spelling& s = spellings()[row];
    return std::make_shared<const VNote>(Token{}, value, flat, &s.string, &s.display);
}

const std::vector<std::string>& VNote::allNoteNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> result;
        for (const Spelling& s : spellings()) result.push_back(s.string);
        return result;
    }();
    return names;
}

VNotePtr VNote::noteWithOffset(int8_t offset) const {
    const int value = ((noteValue_ + offset) % 12 + 12) % 12;
    // The flag travels through naturals: db up 1 is d, still flagged flat, and one more step gives
    // eb rather than d#.
    return noteWithValueFlat(static_cast<uint8_t>(value), flat_);
}

int8_t VNote::offsetToNote(const VNote& other) const {
    // From A (9) to C (0) this is -9 + 12 = 3; the % 12 brings equal notes back from 12 to 0.
    return static_cast<int8_t>((other.noteValue_ - noteValue_ + 12) % 12);
}

int8_t VNote::offsetFromNote(const VNote& other) const {
    return static_cast<int8_t>((noteValue_ - other.noteValue_ + 12) % 12);
}

void VNote::encodeWithCoder(Coder& coder) const {
    coder.encodeInt32(noteValue_, kNoteValueKey);
    coder.encodeBool(flat_, kFlatNoteKey);
}

VNotePtr VNote::decodeWithCoder(Coder& coder) {
    if (!coder.containsValueForKey(kNoteValueKey)) return nullptr;
    const int64_t value = coder.decodeInt64(kNoteValueKey);
    // Checked at 64 bits before narrowing; 256 would otherwise become 0 and read as C.
    if (value < 0 || value > 11) return nullptr;
    const bool flat = coder.containsValueForKey(kFlatNoteKey) && coder.decodeBool(kFlatNoteKey);
    return noteWithValueFlat(static_cast<uint8_t>(value), flat);
}

} // namespace orvo
