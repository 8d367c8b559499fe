// The document's role interfaces for the lanes, panels and the document
// window: each holder sees only the slice of the document it needs. Declared
// here once; the roles the song view, chord views, settings panels and the
// window strips declare with their users (SongViewDocument.h,
// OrvoNoteEntryStorageOwner.h, MarkerRoles.h (OrvoLoopManager, OrvoMarkerManager), OrvoChordManager.h, NoteDisplaySettings.h, WindowRoles.h) are not repeated.
// Members marked "command" are built with the commands that use them.
//
// Threads: main thread only. Ownership: holders keep roles weakly.
#pragma once

#include "model/OrvoNoteEntryStorage.h"
#include "model/OrvoUserEntry.h"
#include "platform/foundation/Observable.h"
#include "playback/PlaybackRoles.h"
#include "ui/lanes/markers/MarkerRoles.h"
#include "ui/lanes/notes/OrvoNoteEntryStorageOwner.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

class OrvoDocument;

// The document window controller's side of playback: told when the
// document's song starts and stops.
class OrvoDocumentPlaybackDelegate {
public:
    virtual ~OrvoDocumentPlaybackDelegate() = default;
    virtual void documentWillBeginPlayingAudio(OrvoDocument& document) = 0;
    virtual void documentDidBeginPlayingAudio(OrvoDocument& document) = 0;
    virtual void documentDidStopPlayingAudio(OrvoDocument& document) = 0;
};

// Snap points of the beat grid (frames; none past the ends).
class OrvoBeatManager {
public:
    virtual ~OrvoBeatManager() = default;
    virtual std::optional<int64_t> nextSnapPointForFrame(int64_t frame) = 0;
    virtual std::optional<int64_t> previousSnapPointForFrame(int64_t frame) = 0;
};

// The song view's mode, as the settings panel sees it.
class OrvoSongViewInfo : public virtual Observable {
public:
    static constexpr const char* kSongViewModeKey = "songViewMode";
    ~OrvoSongViewInfo() override = default;
    virtual int64_t songViewMode() const = 0;
};
class OrvoSongViewControl : public OrvoSongViewInfo {
public:
    virtual void userDidChangeSongViewMode(int64_t mode) = 0; // command
    virtual void setSongViewMode(int64_t mode) = 0;
};

} // namespace orvo
