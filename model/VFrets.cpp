// Frets of notes and pitches on a stringed-instrument tuning.
#include "model/VStringedInstrumentTuning.h"
#include "platform/foundation/Precondition.h"

namespace orvo {
namespace {

// Called before a string's pitch is indexed; the caller passes its own name so the failure reports
// that function.
void requireString(uint8_t stringIndex, const VStringedInstrumentTuning& tuning, const char* function) {
    if (stringIndex >= tuning.stringPitches().size())
        preconditionFailed("stringIndex < [pitches count]", __FILE__, __LINE__, function);
}

} // namespace

std::vector<int8_t> VNote::fretsForString(uint8_t stringIndex, const VStringedInstrumentTuning& tuning,
                                          bool adjustForOrvo) const {
    requireString(stringIndex, tuning, __func__);
    VNotePtr open = tuning.stringPitches()[stringIndex]->note();
    if (adjustForOrvo) open = open->noteWithOffset(static_cast<int8_t>(tuning.orvo()));
    std::vector<int8_t> frets;
    // The note recurs every 12 frets: a first fret of 3 on a 22-fret neck gives 3 and 15. The cap
    // at 127 keeps the narrowing cast exact, and a first fret beyond the neck gives an empty list.
    for (int fret = offsetFromNote(*open); fret < tuning.fretCount() && fret <= 127; fret += 12)
        frets.push_back(static_cast<int8_t>(fret));
    return frets;
}

int8_t VPitch::fretForString(uint8_t stringIndex, const VStringedInstrumentTuning& tuning) const {
    requireString(stringIndex, tuning, __func__);
    VPitchPtr open = tuning.stringPitches()[stringIndex]->pitchAtOffset(static_cast<int8_t>(tuning.orvo()));
    const int8_t fret = offsetFromPitch(*open);
    // Frets count from the string raised by orvo(), so the range shrinks by as much: 22 frets with
    // a value of 2 allow 0 to 20.
    if (fret < 0 || fret > static_cast<int>(tuning.fretCount()) - static_cast<int>(tuning.orvo())) return -1;
    return fret;
}

std::vector<int8_t> VPitch::possibleFretsWithTuning(const VStringedInstrumentTuning& tuning) const {
    std::vector<int8_t> frets;
    for (uint8_t s = 0; s < tuning.stringCount(); ++s) frets.push_back(fretForString(s, tuning));
    return frets;
}

int8_t VPitch::fretWithTuning(const VStringedInstrumentTuning& tuning, int8_t userSelection, uint8_t* onString) const {
    const std::vector<int8_t> frets = possibleFretsWithTuning(tuning);
    int lastString = -1;
    unsigned playable = 0;
    for (std::size_t s = 0; s < frets.size(); ++s) {
        if (frets[s] < 0) continue;
        lastString = static_cast<int>(s);
        // The selection counts playable strings only. With frets −1, 5, 0, selection 0 takes
        // string 1 and selection 1 takes string 2; a larger one ends on the last playable string,
        // also string 2.
        if (playable == static_cast<uint8_t>(userSelection)) break;
        ++playable;
    }
    // When no string can play the pitch, onString is left unwritten.
    if (lastString < 0) return -1;
    if (onString) *onString = static_cast<uint8_t>(lastString);
    return frets[lastString];
}

} // namespace orvo
