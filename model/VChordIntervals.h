// The chord-type table: 40 constant rows giving each chord type's intervals,
// the notes a fingering must contain, the modifier shown to the user and the
// modifiers accepted when a chord name is typed.
//
// Row order, ids, texts and intervals are a stored contract: documents keep
// chords by id, and shape-cache files name chords by text the parser reads.
#pragma once

#include <cstdint>

namespace orvo {

struct VChordIntervals {
    uint32_t mID;                       // equals the row's position, 0…39
    int32_t mIntervals[6];              // semitones above the root; the first 0 ends the list
    int32_t mRequiredIntervals[2];      // notes a fingering must contain; 0 = none
    const char* mDisplayModifier;       // UTF-8, with °, ♭ and ♯
    const char* mAlternateModifiers[6]; // ASCII, null-ended; the first is the printed ASCII form
};

inline constexpr int kChordIntervalTableCount = 40;
extern const VChordIntervals chordIntervalTable[kChordIntervalTableCount];

// The row whose mID equals id, or null.
const VChordIntervals* chordIntervalsForID(int32_t id);
// 1 for the root plus the number of leading non-zero intervals (1…7).
unsigned chordIntervalsNoteCount(const VChordIntervals& intervals);

} // namespace orvo
