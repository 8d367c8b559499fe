// The document as its document window controller sees it. The document
// implements it (the program adapts its document to it where it fills the
// window factory); tests supply fakes. Each getter answers what the
// document has now (null without a song or playback controller).
//
// Observable keys: "effectsVisible", "settingsTabIndex", "songViewMode",
// "playbackControl" (told when the playback controller comes and goes) and
// "noteEntryStorage" (told when the storage is replaced).
//
// Threads: main thread only. Ownership: the window controller holds the role
// and everything it hands out weakly.
#pragma once

#include "playback/PlaybackControllerRoles.h"
#include "playback/PlaybackRoles.h"
#include "ui/settings/SongViewMode.h"
#include "ui/songview/SongViewDocument.h"
#include "ui/window/WindowRoles.h"

#include "platform/foundation/Identity.h"
#include "platform/foundation/UndoManager.h"

#include <array>
#include <memory>

namespace orvo::window {
class OrvoWindowTouchBarDocument;
}
namespace orvo::ui {
class OrvoNoteDisplaySettingsControl;
}

namespace orvo {

class KeldraSettingsController;
class OrvoNoteEntryStorage;
namespace analysis {
class Spectrogram;
}

class OrvoDocumentWindowDocument : public virtual Observable {
public:
    static constexpr const char* kEffectsVisibleKey = "effectsVisible";
    static constexpr const char* kSettingsTabIndexKey = "settingsTabIndex";
    static constexpr const char* kPlaybackControlKey = "playbackControl";
    static constexpr const char* kNoteEntryStorageKey = "noteEntryStorage";
    ~OrvoDocumentWindowDocument() override = default;
    // The document as the window's bottom strip sees it (null: an empty strip).
    virtual std::shared_ptr<window::OrvoWindowTouchBarDocument> touchBarDocument() const { return nullptr; }

    // ---- Window state the document keeps ----
    virtual bool effectsVisible() const = 0;
    virtual void setEffectsVisible(bool visible) = 0;
    virtual int64_t settingsTabIndex() const = 0;
    virtual void setSettingsTabIndex(int64_t index) = 0;
    virtual bool isSongValid() const = 0;
    // {x, y, width, height} of the window's geometry().
    virtual std::array<double, 4> documentWindowFrame() const = 0;
    virtual void setDocumentWindowFrame(std::array<double, 4> frame) = 0;
    // Where the next document window's top left goes (the document
    // controller's point, reached through the document).
    virtual std::array<double, 2> nextDocumentWindowPoint() const = 0;
    virtual void setNextDocumentWindowPoint(std::array<double, 2> point) = 0;

    // ---- Roles handed to the window's parts ----
    virtual std::shared_ptr<PlaybackControl> playbackControl() const = 0;
    virtual std::shared_ptr<PlaybackInfoManager> playbackInfoManager() const = 0;
    virtual std::shared_ptr<BeatsInfoManager> beatsInfoManager() const = 0;
    virtual std::shared_ptr<RegionInfoManager> regionInfoManager() const = 0;
    virtual std::shared_ptr<TranscriptionCursorInfo> transcriptionCursorControl() const = 0;
    virtual std::shared_ptr<OrvoKeyInfo> keyInfo() const = 0;
    virtual std::shared_ptr<OrvoBeatsSettingsManager> beatsSettingsManager() const = 0;
    virtual std::shared_ptr<KeldraSettingsController> keldraSettingsController() const = 0;
    virtual std::shared_ptr<OrvoNoteEntryStorage> noteEntryStorage() const = 0;
    // How chords and notation are shown (the Notes tab's DISPLAY section and
    // the chord diagrams' hand follow it); null: nothing to follow.
    virtual std::shared_ptr<ui::OrvoNoteDisplaySettingsControl> noteDisplaySettingsControl() const { return nullptr; }
    virtual std::shared_ptr<analysis::Spectrogram> spectrogram() const = 0;
    virtual std::shared_ptr<songview::SongViewDocument> songViewDocument() const = 0;
    virtual std::shared_ptr<OrvoViewportControl> viewportControl() const = 0;
    virtual std::shared_ptr<OrvoDocumentWindowControl> documentWindowControl() const = 0;
    virtual std::shared_ptr<OrvoSongViewControl> songViewControl() const = 0;
    // What the heads-up display follows ("playbackControl",
    // "beatsInfoManager") and the undo manager its steps go to.
    virtual std::shared_ptr<Observable> headsUpDisplaySource() const = 0;
    virtual UndoManager* undoManager() = 0;
    // The analysis whose progress the header shows, and the object its
    // progress notifications are posted with.
    virtual std::shared_ptr<OrvoMusicInformationRetrievalController> analysisProgress() const = 0;
    virtual ObjectIdentity analysisNotificationSender() const = 0;

    // The window is closing: the document saves and stops its engines.
    virtual void documentWindowWillClose() = 0;
};

} // namespace orvo
