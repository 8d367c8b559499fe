// The song window's collaborators as its commands and its song export use
// them. The document implements WindowCommandsDocument
// (ui/roles/WindowCommandsDocument.h), the document window controller
// implements WindowCommandsHost (it hands over the document's parts, the
// heads-up display's time switch, the song view's zoom, the learned keys and
// the desktop's sharing services), and the program installs the audio exporter's factory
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
#include "ui/roles/DocumentParts.h"
#include "ui/roles/NoteDisplaySettingsRoles.h"
#include "ui/roles/WindowCommandsDocument.h"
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

// A key stroke the user taught for a command.
struct WindowLearnedKey {
    std::string unmodifiedDescription;
    unsigned modifierFlags = 0;
};

class WindowCommandsHost {
public:
    virtual ~WindowCommandsHost() = default;
    // The document window (sheets go on it); null once it is gone.
    virtual QWidget* documentWindow() const = 0;
    // The document (null once it is gone) and its parts now.
    virtual WindowCommandsDocument* commandsDocument() const = 0;
    virtual DocumentParts documentParts() const = 0;
    PlaybackControl* playbackControl() const { return documentParts().playback.control.get(); }
    PlaybackInfoManager* playbackInfoManager() const { return documentParts().playback.info.get(); }
    TranscriptionCursorControl* transcriptionCursorControl() const {
        return documentParts().playback.transcriptionCursor.get();
    }
    ui::OrvoNoteDisplaySettingsControl* noteDisplaySettingsControl() const {
        return documentParts().displaySettings.get();
    }
    // The ways to share the document's file the desktop offers.
    virtual std::vector<std::shared_ptr<DocumentSharingService>> sharingServices() const = 0;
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
