/*
 * Derives a key's signature from its tonic chord at construction and lets the sign of that
 * signature choose flats or sharps for the notes and chords passed through it. Transposing and
 * indexing work on pitch classes modulo 12, counted from the tonic root.
 */
#include "model/VKey.h"

#include <array>

#include "platform/foundation/Precondition.h"

namespace orvo {
namespace {

// Indexed by the root's value, 0…11. Within a mode, natural roots hold the same number in the flat
// and the other table, so a flat flag on a natural root changes nothing.
constexpr std::array<int32_t, 12> kMajorFlatRoot = {0, -5, 2, -3, 4, -1, -6, 1, -4, 3, -2, 5};
constexpr std::array<int32_t, 12> kMajorOtherRoot = {0, 7, 2, 6, 4, -1, 6, 1, 8, 3, 7, 5};
constexpr std::array<int32_t, 12> kOtherFlatRoot = {-3, -8, -1, -6, 1, -4, 3, -2, -7, 0, -5, 2};
constexpr std::array<int32_t, 12> kOtherOtherRoot = {-3, 4, -1, 6, 1, -4, 3, -2, 5, 0, 7, 2};

std::vector<VChordPtr> parseAll(const std::array<const char*, 12>& names) {
    std::vector<VChordPtr> chords;
    for (const char* name : names) chords.push_back(VChord::chordWithString(name));
    return chords;
}

} // namespace

VKey::VKey(VChordPtr tonicChord) : tonicChord_(std::move(tonicChord)) {
    ORVO_PRECONDITION(tonicChord_ != nullptr);
    const VNote& root = *tonicChord_->root();
    const auto& table = tonicChord_->isMajor() ? (root.isFlat() ? kMajorFlatRoot : kMajorOtherRoot)
                                               : (root.isFlat() ? kOtherFlatRoot : kOtherOtherRoot);
    fifths_ = table[root.noteValue()];
}

std::vector<VChordPtr> VKey::majorTonicChords() {
    // A chord's position must equal its pitch class, since transposedKeyWithOffset indexes
    // straight into the list.
    return parseAll({"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"});
}

std::vector<VChordPtr> VKey::minorTonicChords() {
    return parseAll({"cm", "c#m", "dm", "ebm", "em", "fm", "f#m", "gm", "g#m", "am", "bbm", "bm"});
}

VKeyPtr VKey::transposedKeyWithOffset(int8_t offset) const {
    // % keeps the sign of a negative sum, hence the second step: C moved by -3 gives -3, then 9,
    // the key of A.
    const int index = ((tonicChord_->root()->noteValue() + offset) % 12 + 12) % 12;
    const std::vector<VChordPtr> tonics = tonicChord_->isMinor() ? minorTonicChords() : majorTonicChords();
    if (index < 0 || index >= 12) throw PreconditionFailure("Encountered out-of-bounds key index.");
    if (static_cast<std::size_t>(index) >= tonics.size() || !tonics[index])
        throw PreconditionFailure("Did not successfully set new tonic chord.");
    return std::make_shared<VKey>(tonics[index]);
}

VNotePtr VKey::scaleNormalizedNote(const VNotePtr& note) const {
    if (!note) return nullptr;
    if (note->string().size() == 1) return note;
    return VNote::noteWithValueFlat(note->noteValue(), fifths_ < 0);
}

VChordPtr VKey::scaleNormalizedChord(const VChordPtr& chord) const {
    if (!chord) return nullptr;
    return chord->chordWithNewRootAddedBase(scaleNormalizedNote(chord->root()), scaleNormalizedNote(chord->addedBase()));
}

uint8_t VKey::noteIndexForNote(const VNote& note) const {
    // Adding 12 keeps the difference from going negative: C (0) in A major (9) gives 3.
    return static_cast<uint8_t>((note.noteValue() - tonicChord_->root()->noteValue() + 12) % 12);
}

VNotePtr VKey::noteAtIndex(uint8_t index) const {
    // The sharp spelling is only a start: index 7 in E♭ major is 7 + 3 = 10, made as a# and
    // returned as bb.
    return scaleNormalizedNote(VNote::noteWithValue(static_cast<uint8_t>((index + tonicChord_->root()->noteValue()) % 12)));
}

} // namespace orvo
