// The roles the note lane reaches its collaborators through.
//
// OrvoNoteEntryStorageOwner is the document's role (it receives the lane's
// selection). The document declares it in app/Document/DocumentRoles.h,
// which the ui layer may not include; the declaration below is the same,
// token for token, so the document is this role to the lane. The two must
// stay identical until the document's header includes this one in place of
// its own.
//
// NoteHelperDisplay is the lane itself, told the pointer position by its
// layer controller during a move.
//
// Threads: main thread only. Ownership: holders keep roles weakly.
#pragma once

#include "model/OrvoNoteEntryStorage.h"
#include "model/OrvoUserEntry.h"
#include "platform/foundation/Observable.h"
#include "platform/ui/drawing/Drawing.h"

#include <memory>
#include <vector>

namespace orvo {

// The storage and the selected note entries, for the lanes.
class OrvoNoteEntryStorageOwner : public virtual Observable {
public:
    static constexpr const char* kSelectedNoteEntriesKey = "selectedNoteEntries";
    ~OrvoNoteEntryStorageOwner() override = default;
    virtual std::shared_ptr<OrvoNoteEntryStorage> noteEntryStorage() const = 0;
    virtual std::vector<OrvoNoteEntryPtr> selectedNoteEntries() const = 0;
    virtual void setSelectedNoteEntries(std::vector<OrvoNoteEntryPtr> entries) = 0;
};

} // namespace orvo

namespace orvo::lanes {

using orvo::OrvoNoteEntryStorageOwner;

// Shows the pitch under a point (view coordinates) while notes are moved.
class NoteHelperDisplay {
public:
    virtual ~NoteHelperDisplay() = default;
    virtual void updateNoteHelperDisplayWithPoint(ui::Point point) = 0;
};

} // namespace orvo::lanes
