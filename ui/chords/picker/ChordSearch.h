// The picker's search: a typed chord name becomes the list of chords on its
// root whose chord type matches what was typed, drawn from the 40 rows of
// the chord-type table.
//
// A pure function of the text and of `untranspose` (display terms → stored
// terms), which the caller takes from the chord manager on the main thread;
// it reads no other state and may run on any thread.
#pragma once

#include "analysis/ChordModel.h"
#include "model/VChord.h"

#include <functional>
#include <string_view>
#include <vector>

namespace orvo::ui {

using ChordUntransposer = std::function<VChordPtr(const VChordPtr& displayed)>;

// Every result carries the score −1 (not detected). Empty text or text that
// does not parse gives no results. Otherwise, in this order: the typed chord
// (in stored terms) unless a row result equals it, then one chord per row
// of the table whose display modifier, or failing that one of whose
// alternate modifiers, contains the typed modifier (any case), on the typed
// root; with no typed modifier every row. A row text that does not parse
// adds nothing.
std::vector<analysis::VELKChordDetectionResultPtr> chordSearchResults(std::string_view text,
                                                                      const ChordUntransposer& untranspose);

} // namespace orvo::ui
