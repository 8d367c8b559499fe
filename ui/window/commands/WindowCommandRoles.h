// The song window's collaborators as its commands and its song export use
// them. The document implements WindowCommandsDocument, the document window
// controller implements WindowCommandsHost (it hands over the playback roles,
// the heads-up display's time switch, the song view's zoom and the learned
// keys), and the program installs the audio exporter's factory
// (setSongExporterFactory; the exporter lives in app/, which ui may not
// include). Header only; everything is called on the main thread except
// SongExporter::startExport's own thread.
#pragma once

#include "model/OrvoDocumentMetadata.h"
#include "model/OrvoUserEntry.h"
#include "platform/foundation/Error.h"
#include "platform/ui/responder/Responder.h"
#include "playback/PlaybackControllerRoles.h"
#include "playback/PlaybackRoles.h"
#include "ui/settings/NoteDisplaySettings.h"
#include "ui/window/commands/SongExporter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace orvo {

// One way to share the document's file (reveal it in the file manager, copy
// its path, ...), offered by the document.
class DocumentSharingService {
public:
    virtual ~DocumentSharingService() = default;
    virtual std::string title() const = 0;
    // A themed icon name; empty for none.
    virtual std::string imageName() const { return {}; }
    virtual void performWithItems(const std::vector<std::string>& items) = 0;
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
    // Sharing: the document has a file; what is shared and the services.
    virtual bool sharingEnabled() const = 0;
    virtual std::vector<std::string> sharingItems() const = 0;
    virtual std::vector<std::shared_ptr<DocumentSharingService>> sharingServices() const = 0;
    // Export.
    virtual std::optional<std::string> songTitle() const = 0;
    virtual std::string audioFileURL() const = 0;
    virtual OrvoDocumentMetadataPtr metadata() const = 0;
    // The note-entry storage's MIDI export; options "exportChords",
    // "exportNotes". False and *error on failure.
    virtual bool exportToMIDIFileAtURL(const std::string& url, const std::map<std::string, bool>& options,
                                       Error* error) = 0;
};

// A key stroke the user taught for a command.
struct WindowLearnedKey {
    std::string unmodifiedDescription;
    unsigned modifierFlags = 0;
};

class WindowCommandsHost {
public:
    virtual ~WindowCommandsHost() = default;
    // The document window (sheets go on it); null once it is gone.
    virtual QWidget* window() const = 0;
    virtual WindowCommandsDocument* document() const = 0;
    virtual PlaybackControl* playbackControl() const = 0;
    virtual PlaybackInfoManager* playbackInfoManager() const = 0;
    virtual TranscriptionCursorControl* transcriptionCursorControl() const = 0;
    virtual ui::OrvoNoteDisplaySettingsControl* noteDisplaySettingsControl() const = 0;
    // The heads-up display's readout: 0 bars and beats, 1 time.
    virtual long displayType() const = 0;
    virtual void setDisplayType(long type) = 0;
    // The song view.
    virtual void reflectCurrentFrame(int64_t frame) = 0;
    virtual double zoomLevelToFitRange(OrvoEntryRange range) = 0;
    virtual int64_t startFrameForRange(OrvoEntryRange range) = 0;
    virtual void setVisibleStartFrame(int64_t frame) = 0;
    // The learned keyboard command of an action, if any.
    virtual std::optional<WindowLearnedKey> keyboardMessageForAction(const ui::Action& action) const = 0;
    // The application delegate's Share item, validated here whatever its action.
    virtual const ui::MenuItem* shareMenuItem() const = 0;
};

} // namespace orvo
