// The document as the window's bottom strip sees it.
//
// Threads: main thread only. Ownership: the strip's bindings hold it weakly.
#pragma once

#include "analysis/Waveform.h"
#include "model/OrvoNoteEntryStorage.h"
#include "platform/foundation/Observable.h"
#include "playback/PlaybackControllerRoles.h"
#include "playback/PlaybackRoles.h"

#include <memory>

namespace orvo::window {

// What the strip needs of the song document; the document implements it.
// Observable keys: "playbackInfoManager", "regionInfoManager",
// "transcriptionCursorControl" (the role objects, which may be replaced)
// and "effectsVisible".
class OrvoWindowTouchBarDocument : public virtual Observable {
public:
    static constexpr const char* kPlaybackInfoManagerKey = "playbackInfoManager";
    static constexpr const char* kRegionInfoManagerKey = "regionInfoManager";
    static constexpr const char* kTranscriptionCursorControlKey = "transcriptionCursorControl";
    static constexpr const char* kEffectsVisibleKey = "effectsVisible";
    ~OrvoWindowTouchBarDocument() override = default;
    virtual std::shared_ptr<PlaybackInfoManager> playbackInfoManager() const = 0;
    virtual std::shared_ptr<PlaybackControl> playbackControl() const = 0;
    virtual std::shared_ptr<RegionInfoManager> regionInfoManager() const = 0;
    virtual std::shared_ptr<TranscriptionCursorControl> transcriptionCursorControl() const = 0;
    virtual const std::shared_ptr<analysis::Waveform>& waveform() const = 0;
    virtual std::shared_ptr<OrvoNoteEntryStorage> noteEntryStorage() const = 0;
    virtual bool effectsVisible() const = 0;
};

} // namespace orvo::window
