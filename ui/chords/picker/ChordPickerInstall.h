// The chord picker as the chord lane opens it: installChordPicker() gives
// the lane (ChordPickerHost.h) a factory that makes an
// OrvoChordSelectionController for the request's entry, whose Cancel and
// Done close the lane's popover through the request's `dismiss`.
// Main thread only; the lane owns what the factory makes.
#pragma once

#include "ui/chords/lane/ChordPickerHost.h"

namespace orvo::ui {

// The lane's picker content for `request` (never null).
std::unique_ptr<ChordPickerContent> makeChordPicker(const ChordPickerRequest& request);
// Installs makeChordPicker as the process's picker factory.
void installChordPicker();

} // namespace orvo::ui
