// The document as its document window controller sees it. The document
// implements it; tests supply fakes. Its parts come as one value
// (DocumentParts), announced under "documentParts" when one is replaced;
// the rest is the window state the document keeps and the document in the
// roles the window's strips hold.
//
// Observable keys: "effectsVisible", "settingsTabIndex", "songViewMode",
// "documentParts".
//
// Threads: main thread only. Ownership: the window controller holds the role
// and everything it hands out weakly.
#pragma once

#include "ui/roles/DocumentParts.h"
#include "ui/roles/SongViewMode.h"
#include "ui/roles/SongViewDocument.h"
#include "ui/roles/WindowRoles.h"

#include "platform/foundation/Identity.h"

#include <array>
#include <memory>

namespace orvo::window {
class OrvoWindowTouchBarDocument;
}
namespace orvo {

class OrvoDocument;
class WindowCommandsDocument;

// The document window controller's side of playback: told when the
// document's song starts and stops.
class OrvoDocumentPlaybackDelegate {
public:
    virtual ~OrvoDocumentPlaybackDelegate() = default;
    virtual void documentWillBeginPlayingAudio(OrvoDocument& document) = 0;
    virtual void documentDidBeginPlayingAudio(OrvoDocument& document) = 0;
    virtual void documentDidStopPlayingAudio(OrvoDocument& document) = 0;
};

class OrvoDocumentWindowDocument : public virtual Observable {
public:
    static constexpr const char* kEffectsVisibleKey = "effectsVisible";
    static constexpr const char* kSettingsTabIndexKey = "settingsTabIndex";
    static constexpr const char* kDocumentPartsKey = DocumentParts::kKey;
    ~OrvoDocumentWindowDocument() override = default;

    // The playback controller, storage, spectrogram, undo manager and display settings now.
    virtual DocumentParts documentParts() const = 0;
    // The document as the window's bottom strip sees it (null: an empty strip).
    virtual std::shared_ptr<window::OrvoWindowTouchBarDocument> touchBarDocument() const { return nullptr; }
    // The document as the window's menu commands see it (null: none).
    virtual WindowCommandsDocument* windowCommandsDocument() { return nullptr; }

    // ---- Window state the document keeps ----
    virtual bool effectsVisible() const = 0;
    virtual void setEffectsVisible(bool visible) = 0;
    virtual int64_t settingsTabIndex() const = 0;
    virtual void setSettingsTabIndex(int64_t index) = 0;
    virtual bool isSongValid() const = 0;
    // {x, y, width, height} of the window's geometry().
    virtual std::array<double, 4> documentWindowFrame() const = 0;
    virtual void setDocumentWindowFrame(std::array<double, 4> frame) = 0;

    // ---- The document in the roles of the window's parts ----
    virtual std::shared_ptr<songview::SongViewDocument> songViewDocument() const = 0;
    virtual std::shared_ptr<OrvoViewportControl> viewportControl() const = 0;
    virtual std::shared_ptr<OrvoDocumentWindowControl> documentWindowControl() const = 0;
    virtual std::shared_ptr<OrvoSongViewControl> songViewControl() const = 0;
    // What the heads-up display follows ("playbackControl", "beatsInfoManager").
    virtual std::shared_ptr<Observable> headsUpDisplaySource() const = 0;
    // The analysis whose progress the header shows, and the object its
    // progress notifications are posted with.
    virtual std::shared_ptr<AnalysisProgressSource> analysisProgress() const = 0;
    virtual ObjectIdentity analysisNotificationSender() const = 0;

    // The window is closing: the document saves and stops its engines.
    virtual void documentWindowWillClose() = 0;
};

} // namespace orvo
