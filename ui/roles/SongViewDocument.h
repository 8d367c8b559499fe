// What the song view needs of the document it shows: the observable keys the
// lanes bind to through "representedObject", the document's role objects,
// and the playback engine's region role (declared with its other roles). Only what the song view uses
// is declared here; the document implements it (tests use a fake).
//
// Keys (valueForKey / observation): "noteEntryStorage", "spectrogram",
// "waveform", "playbackInfoManager", "playbackControl",
// "transcriptionCursorControl", "regionInfoManager", "intensity",
// "zoomLevel", "spectrogramVerticalPosition", "displayBeatsInTimeline",
// "genericMarkers", "chorusMarkers", "verseMarkers", "bridgeMarkers",
// "selectedNoteEntries", "chordsDisplay", "notationDisplay",
// "leftHandedChords" (bool; absent reads as right-handed). Role objects
// are handed out as std::shared_ptr of their role type.
//
// Threads: main thread only. The song view holds the document weakly
// through its represented object.
#pragma once

#include "analysis/Spectrogram.h"
#include "model/OrvoBeatLocator.h"
#include "model/OrvoNoteEntryStorage.h"
#include "model/OrvoUserEntry.h"
#include "platform/foundation/Observable.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/reactive/KeyPath.h"
#include "playback/PlaybackControllerRoles.h"
#include "playback/PlaybackRoles.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvo::songview {

// How chords are shown above the tab lane.
enum OrvoChordsDisplay : int64_t { OrvoChordsDisplayNone = 0, OrvoChordsDisplayNames = 1, OrvoChordsDisplayBoxes = 2 };
// How notes are shown in the notation area.
enum OrvoNotationDisplay : int64_t { OrvoNotationDisplayNone = 0, OrvoNotationDisplayTablature = 1 };

// A value (from the defaults or a document's view settings file) in range,
// else the default: boxes, tablature, song view mode 0.
inline OrvoChordsDisplay normalizedChordsDisplay(int64_t v) {
    return v >= 0 && v <= 2 ? OrvoChordsDisplay(v) : OrvoChordsDisplayBoxes;
}
inline OrvoNotationDisplay normalizedNotationDisplay(int64_t v) {
    return v == 0 || v == 1 ? OrvoNotationDisplay(v) : OrvoNotationDisplayTablature;
}
inline int64_t normalizedSongViewMode(int64_t v) { return v == 0 || v == 1 ? v : 0; }

// The remembered display defaults, for the document, the song view and the
// settings panels: a stored number (reals truncated toward zero) normalised
// as above; a missing key or another kind of value gives the default.
namespace detail {
inline std::optional<int64_t> storedInteger(const UserDefaults& defaults, const std::string& key) {
    const auto object = defaults.objectForKey(key);
    if (!object || !object->isNumber()) return std::nullopt;
    return object->int64Value();
}
} // namespace detail
inline OrvoChordsDisplay chordsDisplayForKey(const UserDefaults& defaults, const std::string& key) {
    const auto v = detail::storedInteger(defaults, key);
    return v ? normalizedChordsDisplay(*v) : OrvoChordsDisplayBoxes;
}
inline void setChordsDisplay(UserDefaults& defaults, OrvoChordsDisplay value, const std::string& key) {
    defaults.setInteger(int64_t(value), key);
}
inline OrvoNotationDisplay notationDisplayForKey(const UserDefaults& defaults, const std::string& key) {
    const auto v = detail::storedInteger(defaults, key);
    return v ? normalizedNotationDisplay(*v) : OrvoNotationDisplayTablature;
}
// Any value other than none is stored as tablature (1).
inline void setNotationDisplay(UserDefaults& defaults, int64_t value, const std::string& key) {
    defaults.setInteger(value != 0 ? 1 : 0, key);
}
// The song view mode's accessors are in ui/roles/SongViewMode.h.

// The playback engine's active region (the region bar's selection) is the
// engine's RegionInfoManager role; its observable key is "activeRegion".
using orvo::RegionInfoManager;

class SongViewDocument : public virtual Observable, public KeyValueCoding {
public:
    static constexpr const char* kNoteEntryStorageKey = "noteEntryStorage";
    static constexpr const char* kSpectrogramKey = "spectrogram";
    static constexpr const char* kPlaybackInfoManagerKey = "playbackInfoManager";
    static constexpr const char* kRegionInfoManagerKey = "regionInfoManager";
    static constexpr const char* kZoomLevelKey = "zoomLevel";
    static constexpr const char* kSpectrogramVerticalPositionKey = "spectrogramVerticalPosition";
    static constexpr const char* kChordsDisplayKey = "chordsDisplay";
    static constexpr const char* kNotationDisplayKey = "notationDisplay";
    static constexpr const char* kLeftHandedChordsKey = "leftHandedChords";

    virtual std::shared_ptr<OrvoNoteEntryStorage> noteEntryStorage() const = 0;
    virtual std::shared_ptr<analysis::Spectrogram> spectrogram() const = 0;
    virtual std::shared_ptr<const OrvoBeatLocator> beatLocator() const = 0;
    virtual std::shared_ptr<PlaybackInfoManager> playbackInfoManager() const = 0;
    virtual std::shared_ptr<PlaybackControl> playbackControl() const = 0;
    virtual std::shared_ptr<RegionInfoManager> regionInfoManager() const = 0;
    // The stored note-lane scroll position and zoom, as the key's value
    // (empty when the document has none).
    virtual AnyValue spectrogramVerticalPosition() const = 0;
    virtual void setSpectrogramVerticalPosition(double position) = 0;
    virtual double zoomLevel() const = 0;
    virtual void setZoomLevel(double zoomLevel) = 0;
};

// Lets key paths pass through the document and the region role.
inline void registerSongViewDocumentTypes() {
    registerKeyPathObjectType<SongViewDocument>();
    registerKeyPathObjectType<RegionInfoManager>();
    registerKeyPathObjectType<PlaybackInfoManager>();
    registerKeyPathObjectType<PlaybackControl>();
    registerKeyPathObjectType<TranscriptionCursorInfo>();
}

} // namespace orvo::songview
