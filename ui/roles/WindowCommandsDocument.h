// The document as the song window's menu commands and its song export see
// it; the document implements it.
//
// Threads: main thread only. Ownership: the commands reach it through their
// host and keep no reference.
#pragma once

#include "model/OrvoDocumentMetadata.h"
#include "model/OrvoUserEntry.h"
#include "platform/foundation/Error.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace orvo {

// What sharing a saved document hands on: its file and a text about the song.
struct DocumentSharingItems {
    std::filesystem::path file;
    std::string text;
};

class WindowCommandsDocument {
public:
    virtual ~WindowCommandsDocument() = default;
    // An audio file is loaded.
    virtual bool isSongValid() const = 0;
    virtual bool isLoopValid() const = 0;
    virtual bool hasSelectedNoteEntries() const = 0;
    // The region info manager's active region and its loop range.
    virtual bool hasActiveRegion() const = 0;
    virtual OrvoEntryRange activeRegionLoopRange() const = 0;
    // The active region itself (what "Export Region…" of the main menu exports).
    virtual OrvoRegionEntryPtr activeRegion() const { return nullptr; }
    virtual bool canExportNoteEntries() const = 0;
    virtual bool hasChords() const = 0;
    virtual bool hasNotes() const = 0;
    virtual bool effectsVisible() const = 0;
    virtual void setEffectsVisible(bool visible) = 0;
    virtual void setZoomLevel(double level) = 0;
    // Chord re-detection: the storage holds chord entries; a detector is ready.
    virtual bool noteEntryStorageHasChordEntries() const = 0;
    virtual bool isChordDetectorInitialized() const = 0;
    virtual void detectAndReplaceChordsWithUndoDisabled(bool undoDisabled) = 0;
    // Sharing: the document has a file; what is shared (none before the first save).
    virtual bool sharingEnabled() const = 0;
    virtual std::optional<DocumentSharingItems> sharingItems() const = 0;
    // Export.
    virtual const std::optional<std::string>& songTitle() const = 0;
    virtual const std::optional<std::filesystem::path>& audioFileURL() const = 0;
    virtual OrvoDocumentMetadataPtr metadata() const = 0;
    // The note-entry storage's MIDI export; options "exportChords",
    // "exportNotes". False and *error on failure.
    virtual bool exportToMIDIFileAtURL(const std::string& url, const std::map<std::string, bool>& options,
                                       Error* error) = 0;
};

} // namespace orvo
