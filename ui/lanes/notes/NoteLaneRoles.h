// The roles the note lane reaches the document through. The document
// implements OrvoNoteEntryStorageOwner (it receives the lane's selection);
// the lane itself is the NoteHelperDisplay its layer controller tells the
// pointer position during a move.
//
// Threads: main thread only. Ownership: the lane holds its owner weakly.
#pragma once

#include "model/OrvoNoteEntryStorage.h"
#include "model/OrvoUserEntry.h"
#include "platform/foundation/Observable.h"
#include "platform/ui/drawing/Drawing.h"

#include <memory>
#include <vector>

namespace orvo::lanes {

// The storage and the selected note entries, for the lanes. Implemented by
// the document.
class OrvoNoteEntryStorageOwner : public virtual Observable {
public:
    static constexpr const char* kSelectedNoteEntriesKey = "selectedNoteEntries";
    ~OrvoNoteEntryStorageOwner() override = default;
    virtual std::shared_ptr<OrvoNoteEntryStorage> noteEntryStorage() const = 0;
    virtual std::vector<OrvoNoteEntryPtr> selectedNoteEntries() const = 0;
    virtual void setSelectedNoteEntries(std::vector<OrvoNoteEntryPtr> entries) = 0;
};

// Shows the pitch under a point (view coordinates) while notes are moved.
class NoteHelperDisplay {
public:
    virtual ~NoteHelperDisplay() = default;
    virtual void updateNoteHelperDisplayWithPoint(ui::Point point) = 0;
};

} // namespace orvo::lanes
