// The roles the note lane reaches its collaborators through.
//
// OrvoNoteEntryStorageOwner is the document's role (it receives the lane's
// selection), declared in OrvoNoteEntryStorageOwner.h.
//
// NoteHelperDisplay is the lane itself, told the pointer position by its
// layer controller during a move.
//
// Threads: main thread only. Ownership: holders keep roles weakly.
#pragma once

#include "ui/roles/OrvoNoteEntryStorageOwner.h"
#include "platform/ui/drawing/Drawing.h"

#include <memory>
#include <vector>

namespace orvo::lanes {

using orvo::OrvoNoteEntryStorageOwner;

// Shows the pitch under a point (view coordinates) while notes are moved.
class NoteHelperDisplay {
public:
    virtual ~NoteHelperDisplay() = default;
    virtual void updateNoteHelperDisplayWithPoint(ui::Point point) = 0;
};

} // namespace orvo::lanes
