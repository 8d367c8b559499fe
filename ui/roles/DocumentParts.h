// The document's parts as one value: its playback controller (under the
// roles its users know it by), its note storage, its spectrogram, its undo
// manager and its display settings. The window, its commands and the Notes
// tab take them from here. The document publishes the value under
// "documentParts" and announces it once whenever it replaces a part (a new
// playback controller, a storage read from a package, the spectrogram once
// it begins).
//
// Threads: main thread only. Ownership: a value; its holders keep what they
// take from it weakly, as the parts belong to the document.
#pragma once

#include "platform/foundation/UndoManager.h"
#include "playback/PlaybackControllerRoles.h"
#include "playback/PlaybackRoles.h"

#include <memory>

namespace orvo {

class KeldraSettingsController;
class OrvoNoteEntryStorage;
namespace analysis {
class Spectrogram;
}
namespace ui {
class OrvoNoteDisplaySettingsControl;
}

// One playback controller under each role it plays (all null without one).
struct DocumentPlayback {
    std::shared_ptr<PlaybackControl> control;
    std::shared_ptr<PlaybackInfoManager> info;
    std::shared_ptr<BeatsInfoManager> beats;
    std::shared_ptr<OrvoBeatsSettingsManager> beatsSettings;
    std::shared_ptr<RegionInfoManager> regions;
    std::shared_ptr<TranscriptionCursorControl> transcriptionCursor;
    std::shared_ptr<OrvoKeyInfo> key;
    std::shared_ptr<KeldraSettingsController> keldraSettings;

    template <class Controller> static DocumentPlayback of(const std::shared_ptr<Controller>& controller) {
        if (!controller) return {};
        return {controller, controller, controller, controller, controller,
                controller, controller, controller->keldraSettingsController()};
    }
    bool operator==(const DocumentPlayback&) const = default;
};

struct DocumentParts {
    static constexpr const char* kKey = "documentParts";
    DocumentPlayback playback;
    std::shared_ptr<OrvoNoteEntryStorage> noteEntryStorage;
    std::shared_ptr<analysis::Spectrogram> spectrogram;
    UndoManager* undoManager = nullptr;
    std::shared_ptr<ui::OrvoNoteDisplaySettingsControl> displaySettings;
    bool operator==(const DocumentParts&) const = default;
};

} // namespace orvo
