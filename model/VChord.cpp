/*
 * Builds chord values from typed names, table rows or archived ids, and derives notes, pitches,
 * text and a key signature from them. Typed text is split into root, modifier and bass and goes
 * straight to the constructor; the other factories, the transposing methods and the decoder go
 * through chordWithRootNote. The constructor works out the required notes, the cache string and
 * its hash once, so later calls read fixed state. Transposing builds another chord on the same row
 * of the constant table.
 */
#include "model/VChord.h"

#include <functional>

#include "platform/foundation/Precondition.h"

namespace orvo {
namespace {

// Changes ASCII capitals only, so the UTF-8 bytes of °, ♭ and ♯ pass through untouched.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Walks the rows in id order: a display match ends the walk; an alternate
// match selects the row and the walk goes on (a later match replaces it).
const VChordIntervals* rowForModifier(const std::string& modifier) {
    const VChordIntervals* selected = nullptr;
    for (const VChordIntervals& row : chordIntervalTable) {
        // The table holds capitals (Maj7, Augmented7), so its side is lowered too; the caller has
        // already lowered the modifier.
        if (lowered(row.mDisplayModifier) == modifier) return &row;
        for (const char* alternate : row.mAlternateModifiers) {
            // Unused slots are null. Row 10 fills all six, and there the array's length ends the
            // loop.
            if (!alternate) break;
            if (lowered(alternate) == modifier) {
                selected = &row;
                break;
            }
        }
    }
    return selected;
}

bool hasInterval(const VChordIntervals& row, int32_t wanted) {
    for (int32_t interval : row.mIntervals) {
        if (interval == 0) break;
        if (interval == wanted) return true;
    }
    return false;
}

} // namespace

VChord::VChord(Token, VNotePtr root, const VChordIntervals* intervals, VNotePtr addedBase,
               std::optional<std::string> modifier)
    : root_(std::move(root)), addedBase_(std::move(addedBase)), intervals_(intervals), modifier_(std::move(modifier)) {
    const int32_t first = intervals_->mRequiredIntervals[0];
    if (first != 0) {
        requiredNotes_.push_back(root_->noteWithOffset(static_cast<int8_t>(first)));
        const int32_t second = intervals_->mRequiredIntervals[1];
        if (second != 0) requiredNotes_.push_back(root_->noteWithOffset(static_cast<int8_t>(second)));
    }
    // Takes the table's first alternate rather than the typed modifier, so Cmin7 and Cmi7 both
    // contribute m7 and get the same string and hash.
    numericNoteStringValue_ = std::to_string(root_->noteValue()) + intervals_->mAlternateModifiers[0] + "/" +
                              std::to_string(addedBase_ ? addedBase_->noteValue() : 0);
    hash_ = std::hash<std::string>{}(numericNoteStringValue_);
}

// Bbm7/Ab becomes bbm7/ab: root bb, rest m7/ab, slash at index 2, modifier m7 (row 11), bass ab.
VChordPtr VChord::chordWithString(std::string_view text) {
    std::string compact;
    for (char c : text) {
        if (c != ' ' && c != '\t') compact.push_back(c);
    }
    compact = lowered(compact);
    if (compact.empty()) return nullptr;

    // A two-character spelling wins over a one-character one (Bb7, Db).
    std::size_t rootLength = 0;
    VNotePtr root;
    if (compact.size() >= 2) {
        root = VNote::noteWithString(std::string_view(compact).substr(0, 2));
        if (root) rootLength = 2;
    }
    if (!root) {
        root = VNote::noteWithString(std::string_view(compact).substr(0, 1));
        if (root) rootLength = 1;
    }
    if (!root) return nullptr;

    const std::string_view rest = std::string_view(compact).substr(rootLength);
    const std::size_t slash = rest.find('/');
    // Without a slash, find gives npos and substr takes the whole rest.
    std::string modifier(rest.substr(0, slash));
    VNotePtr bass;
    if (slash != std::string_view::npos) {
        // After a trailing slash, slash + 1 equals the length, and substr returns an empty view
        // instead of throwing.
        std::string_view bassText = rest.substr(slash + 1);
        bassText = bassText.substr(0, bassText.find('/')); // pieces after the second are ignored
        bass = VNote::noteWithString(bassText);
    }

    const VChordIntervals* row = rowForModifier(modifier);
    if (!row) return nullptr;
    return std::make_shared<const VChord>(Token{}, std::move(root), row, std::move(bass), std::move(modifier));
}

// Relies on table positions: row 1 is {4, 7} and row 2, used for minor below, is {3, 7}.
// Reordering the table would change what both build.
VChordPtr VChord::majorChordWithRootNote(const VNotePtr& root) {
    return chordWithRootNote(root, &chordIntervalTable[1], nullptr);
}

VChordPtr VChord::minorChordWithRootNote(const VNotePtr& root) {
    return chordWithRootNote(root, &chordIntervalTable[2], nullptr);
}

// The caller may pass a copy of a row: its id selects the table's own row, so the stored pointer
// outlives the copy. An id of 40 or more turns into null and fails the last check.
VChordPtr VChord::chordWithRootNote(const VNotePtr& root, const VChordIntervals* intervals, const VNotePtr& addedBase) {
    ORVO_PRECONDITION(root != nullptr);
    ORVO_PRECONDITION(intervals != nullptr);
    // Rows are held by reference to the constant table, found by id.
    const VChordIntervals* row = intervals->mID < kChordIntervalTableCount
                                     ? &chordIntervalTable[intervals->mID] : nullptr;
    ORVO_PRECONDITION(row != nullptr);
    intervals = row;
    return std::make_shared<const VChord>(Token{}, root, intervals, addedBase, std::nullopt);
}

// Looks at intervals, not names: diminished {3, 6} counts as minor, while {7}, {2, 7} and {5, 7}
// are neither minor nor major.
bool VChord::isMinor() const { return hasInterval(*intervals_, 3); }
bool VChord::isMajor() const { return hasInterval(*intervals_, 4); }

VChordPtr VChord::chordWithOffset(int8_t offset) const {
    // Returning this same object keeps its parsed modifier; another offset builds a chord without
    // one. shared_from_this needs a chord owned by a shared_ptr, as the factories make it.
    if (offset == 0) return shared_from_this();
    return chordWithRootNote(root_->noteWithOffset(offset), intervals_,
                             addedBase_ ? addedBase_->noteWithOffset(offset) : nullptr);
}

VChordPtr VChord::chordWithNewRootAddedBase(const VNotePtr& root, const VNotePtr& addedBase) const {
    return chordWithRootNote(root, intervals_, addedBase);
}

VChordPtr VChord::chordWithNewRoot(const VNotePtr& root) const {
    // Checked here as well because root is dereferenced below, before chordWithRootNote could
    // check it.
    ORVO_PRECONDITION(root != nullptr);
    VNotePtr bass;
    if (addedBase_) bass = addedBase_->noteWithOffset(root_->offsetToNote(*root));
    return chordWithRootNote(root, intervals_, bass);
}

std::vector<VNotePtr> VChord::notes() const {
    std::vector<VNotePtr> result{root_};
    for (int32_t interval : intervals_->mIntervals) {
        if (interval == 0) break;
        result.push_back(root_->noteWithOffset(static_cast<int8_t>(interval)));
    }
    if (addedBase_) {
        bool present = false;
        // C/E stays at C, E, G because E is already there; C/D gets D as a fourth note.
        for (const VNotePtr& note : result) present = present || note->isEqualToNote(addedBase_);
        if (!present) result.push_back(addedBase_);
    }
    return result;
}

std::vector<VPitchPtr> VChord::pitchesAtOctave(int8_t octave) const {
    const auto at = [](const VNotePtr& note, int octaveValue) {
        return VPitch::pitchWithNote(note, static_cast<uint8_t>(octaveValue));
    };
    std::vector<VPitchPtr> result;
    VPitchPtr bassPitch;
    if (addedBase_) {
        bassPitch = at(addedBase_, octave);
        result.push_back(bassPitch);
        VPitchPtr rootPitch = at(root_, octave);
        // Keeps the bass lowest. For C/E, E lies above C in the same octave, so C moves up one; G
        // is already above E and stays, giving E, C, G.
        if (bassPitch->midiNote() > rootPitch->midiNote()) rootPitch = at(root_, octave + 1);
        result.push_back(rootPitch);
    } else {
        result.push_back(at(root_, octave));
    }
    for (int32_t interval : intervals_->mIntervals) {
        if (interval == 0) break;
        VNotePtr note = root_->noteWithOffset(static_cast<int8_t>(interval));
        if (note->isEqualToNote(addedBase_)) continue;
        // A note carries no octave, so the interval's whole octaves are added back: 14 / 12 adds
        // one, 7 / 12 adds none.
        VPitchPtr pitch = at(note, octave + interval / 12);
        if (bassPitch && bassPitch->midiNote() > pitch->midiNote()) pitch = at(note, octave + interval / 12 + 1);
        result.push_back(pitch);
    }
    return result;
}

std::string VChord::formatStringWithRoot(const std::string& root, const char* modifier, const std::string* addedBase) {
    std::string result = root;
    if (modifier) result += modifier;
    if (addedBase) result += "/" + *addedBase;
    return result;
}

std::string VChord::stringValue() const {
    return formatStringWithRoot(root_->string(), intervals_->mAlternateModifiers[0],
                                addedBase_ ? &addedBase_->string() : nullptr);
}

std::string VChord::description() const {
    return formatStringWithRoot(root_->displayString(), intervals_->mDisplayModifier,
                                addedBase_ ? &addedBase_->displayString() : nullptr);
}

bool VChord::isEqualToChord(const VChord* other) const {
    if (!other) return false;
    if (other->intervals_->mID != intervals_->mID) return false;
    if (!root_->isEqualToNote(other->root_)) return false;
    // If either bass is missing, the chords match only when both are; past this line both pointers
    // are set.
    if (!addedBase_ || !other->addedBase_) return !addedBase_ && !other->addedBase_;
    return addedBase_->isEqualToNote(other->addedBase_);
}

// Positive values count sharps, negative ones flats. The tables differ at note values 1, 6 and 11,
// where the spelling decides: D♭ gives -5, C♯ gives 7.
int8_t VChord::midiKeyValue() const {
    static constexpr int8_t kFlatRoot[12] = {0, -5, 2, -3, 4, -1, -6, 1, -4, 3, -2, -7};
    static constexpr int8_t kOtherRoot[12] = {0, 7, 2, -3, 4, -1, 6, 1, -4, 3, -2, 5};
    const int v = (root_->isFlat() ? kFlatRoot : kOtherRoot)[root_->noteValue()];
    if (!isMinor()) return static_cast<int8_t>(v);
    // A minor key has three fewer sharps than the major on its root: A is 3, so A minor is 0.
    // Below -7 it moves by 12 to stay in range: G♭ minor is -6 - 3 = -9, stored as 3.
    return static_cast<int8_t>(v - 3 < -7 ? v + 9 : v - 3);
}

void VChord::encodeWithCoder(Coder& coder) const {
    coder.encodeObject(root_, kRootKey);
    if (addedBase_) coder.encodeObject(addedBase_, kAddedBaseKey);
    coder.encodeInt64(intervals_->mID, kIntervalIDKey);
}

VChordPtr VChord::decodeWithCoder(Coder& coder) {
    // Id 0 is a real row, so absence is tested by key, not by value.
    if (!coder.containsValueForKey(kIntervalIDKey)) return nullptr;
    const int64_t id = coder.decodeInt64(kIntervalIDKey);
    // The range is checked in 64 bits, before the narrowing cast could turn 4294967297 into 1. Bad
    // ids give null here and do not reach the preconditions.
    if (id < 0 || id >= kChordIntervalTableCount) return nullptr;
    VNotePtr root = coder.decodeObjectOfClass<VNote>(kRootKey);
    if (!root) return nullptr;
    VNotePtr bass = coder.decodeObjectOfClass<VNote>(kAddedBaseKey);
    return chordWithRootNote(root, chordIntervalsForID(static_cast<int32_t>(id)), bass);
}

} // namespace orvo
