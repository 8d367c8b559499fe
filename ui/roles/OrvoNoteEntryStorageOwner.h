// OrvoNoteEntryStorageOwner: the document's role towards the note lane. The
// lane reads the storage and hands its selection back through it. Declared
// with the lane, header only and without Qt, so that the document (which
// implements it) and the lane both include this one declaration.
//
// Threads: main thread only. Ownership: holders keep the role weakly.
#pragma once

#include "model/OrvoNoteEntryStorage.h"
#include "model/OrvoUserEntry.h"
#include "platform/foundation/Observable.h"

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
