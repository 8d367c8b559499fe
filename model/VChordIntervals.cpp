/*
 * Defines the chord types that VChord parses, prints, stores and builds notes from, and offers a
 * search by id and a note count. VChord compares typed names with the display and alternate texts
 * but archives the id alone, so editing a row changes how saved chords sound and read. Each row
 * must stay at the index given by its id: VChord::chordWithRootNote indexes the table directly,
 * while the search here compares ids. Slots left out of a row are zero or null, and the loops over
 * intervals and alternates stop on that.
 */
#include "model/VChordIntervals.h"

namespace orvo {

// clang-format off
const VChordIntervals chordIntervalTable[kChordIntervalTableCount] = {
    { 0, {7},                    {0, 0},   "5",       {"5"}},
    { 1, {4, 7},                 {0, 0},   "",        {"", "maj", "major"}},
    { 2, {3, 7},                 {0, 0},   "m",       {"m", "min", "minor"}},
    { 3, {4, 8},                 {0, 0},   "+",       {"+", "aug", "augmented"}},
    { 4, {3, 6},                 {0, 0},   "°",       {"-", "dim", "diminished", "o", "0"}},
    { 5, {4, 7, 14},             {0, 0},   "add9",    {"add9"}},
    { 6, {4, 7, 5},              {0, 0},   "4",       {"4"}},
    { 7, {3, 7, 14},             {3, 0},   "madd9",   {"madd9", "miadd9", "minoradd9", "minadd9"}},
    { 8, {3, 7, 5},              {3, 0},   "m4",      {"m4", "mi4", "min4", "minor4"}},
    { 9, {3, 6, 9},              {6, 0},   "°7",      {"-7", "dim7", "diminished7", "o7", "07"}},
    {10, {3, 6, 10},             {6, 0},   "m7(♭5)",  {"m7(b5)", "halfdim7", "halfdiminished7", "min7(b5)", "mi7(b5)", "minor7(b5)"}},
    {11, {3, 7, 10},             {3, 0},   "m7",      {"m7", "minor7", "min7", "mi7"}},
    {12, {3, 7, 11},             {3, 0},   "m(Maj7)", {"m(maj7)"}},
    {13, {4, 7, 10},             {4, 0},   "7",       {"7"}},
    {14, {4, 7, 11},             {4, 0},   "Maj7",    {"maj7", "ma7", "major7"}},
    {15, {4, 8, 10},             {8, 0},   "7(♯5)",   {"7(#5)", "+7", "aug7", "Augmented7"}},
    {16, {4, 8, 11},             {8, 0},   "+Maj7",   {"+Maj7", "maj7(#5)"}},
    {17, {3, 7, 10, 14},         {3, 0},   "m9",      {"m9", "minor9", "min9", "mi9"}},
    {18, {4, 7, 10, 14},         {4, 0},   "9",       {"9"}},
    {19, {4, 7, 11, 14},         {11, 0},  "Maj9",    {"maj9", "ma9"}},
    {20, {4, 8, 10, 14},         {10, 0},  "+9",      {"+9", "aug9", "augmented9"}},
    {21, {3, 7, 10, 14, 17},     {3, 10},  "m11",     {"m11", "minor11", "min11", "mi11"}},
    {22, {4, 7, 10, 14, 17},     {4, 10},  "11",      {"11"}},
    {23, {4, 7, 11, 14, 17},     {11, 11}, "Maj11",   {"maj11"}},
    {24, {3, 7, 10, 14, 17, 21}, {3, 10},  "m13",     {"m13", "mi13", "min13", "minor13"}},
    {25, {4, 7, 10, 14, 17, 21}, {4, 10},  "13",      {"13"}},
    {26, {4, 7, 11, 14, 17, 21}, {4, 11},  "Maj13",   {"maj13", "ma13", "major13"}},
    {27, {4, 6, 10},             {6, 0},   "7(♭5)",   {"7(b5)"}},
    {28, {4, 7, 10, 13},         {4, 7},   "7(♭9)",   {"7(b9)"}},
    {29, {4, 8, 10, 13},         {4, 8},   "+7(♭9)",  {"+7(b9)", "aug7(b9)", "Augmented7(b9)"}},
    {30, {3, 7, 10, 13},         {3, 7},   "m7(♭9)",  {"m7(b9)", "min7(b9)", "mi7(b9)", "minor7(b9)"}},
    {31, {4, 7, 10, 15},         {4, 7},   "7(♯9)",   {"7(#9)"}},
    {32, {4, 8, 10, 15},         {4, 8},   "+7(♯9)",  {"+7(#9)", "aug7(#9)", "Augmented7(#9)"}},
    {33, {3, 7, 10, 15},         {3, 7},   "m7(♯9)",  {"m7(#9)", "min7(#9)", "mi7(#9)", "minor7(#9)"}},
    {34, {4, 7, 10, 14, 18, 21}, {10, 18}, "13(♯11)", {"13(#11)"}},
    {35, {2, 7},                 {2, 0},   "sus2",    {"sus2", "suspended2"}},
    {36, {5, 7},                 {5, 0},   "sus4",    {"sus4", "suspended4"}},
    {37, {4, 7, 9},              {4, 7},   "6",       {"6"}},
    {38, {3, 7, 9},              {3, 7},   "m6",      {"m6", "minor6", "mi6"}},
    {39, {3, 6, 11},             {3, 6},   "°Maj7",   {"-Maj7", "-ma7", "-major7", "omaj7", "oma7", "omajor7"}},
};
// clang-format on

const VChordIntervals* chordIntervalsForID(int32_t id) {
    // Searches by id instead of indexing, so an id outside the table needs no separate range
    // check: 40 or -1 matches no row and ends in null.
    for (const VChordIntervals& row : chordIntervalTable) {
        // Widening keeps negative ids apart. Compared directly with the unsigned mID, -1 would be
        // converted to 4294967295; as 64-bit values the two sides keep their own numbers.
        if (static_cast<int64_t>(row.mID) == id) return &row;
    }
    return nullptr;
}

// Row 4, {3, 6}, gives 3. Row 24 has six intervals and no closing zero, so the array's length ends
// the loop and the result is 7. Entries are counted as listed, without looking for notes that
// repeat an octave higher.
unsigned chordIntervalsNoteCount(const VChordIntervals& intervals) {
    unsigned count = 1;
    for (int32_t interval : intervals.mIntervals) {
        if (interval == 0) break;
        ++count;
    }
    return count;
}

} // namespace orvo
