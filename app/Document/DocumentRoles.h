// The document's role interfaces for the lanes, panels and the document
// window: each holder sees only the slice of the document it needs. Declared
// here once; the roles the song view, chord views, settings panels and the
// window strips declare with their users (SongViewDocument.h,
// OrvoNoteEntryStorageOwner.h, RegionBarRoles.h (OrvoBeatManager), MarkerRoles.h (OrvoLoopManager,
// OrvoMarkerManager), OrvoChordManager.h, SongViewMode.h, NoteDisplaySettings.h, WindowRoles.h) are not
// repeated.
// Members marked "command" are built with the commands that use them.
//
// Threads: main thread only. Ownership: holders keep roles weakly.
#pragma once

#include "model/OrvoNoteEntryStorage.h"
#include "model/OrvoUserEntry.h"
#include "platform/foundation/Observable.h"
#include "playback/PlaybackRoles.h"
#include "ui/lanes/notes/OrvoNoteEntryStorageOwner.h"
#include "ui/lanes/markers/MarkerRoles.h"
#include "ui/lanes/regions/RegionBarRoles.h"
#include "ui/settings/SongViewMode.h"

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

} // namespace orvo
