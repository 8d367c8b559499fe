// The remaining roles under which the playback controller is handed out (the
// display role PlaybackInfoManager is in PlaybackRoles.h), and the delegate
// through which it reports to the document.
//
// Each role is a narrow view of the one controller of a song: the transport
// (PlaybackControl), the metronome and count-in choices, the beats settings
// and readout, the region bar, the song key, the interactive note sampler and
// the transcription cursor. Observable roles announce their keys as the
// controller does (see OrvoPlaybackController.h).
//
// Threads: main thread only; observers are told on the main thread.
// Ownership: the document owns the controller; clients hold a role weakly.
#pragma once

#include "model/OrvoBeatLocator.h"
#include "model/OrvoTimeSignature.h"
#include "model/OrvoUserEntry.h"
#include "model/VChord.h"
#include "model/VKey.h"
#include "playback/MIDIOutputUnit.h"
#include "playback/PlaybackRoles.h"
#include "platform/foundation/Observable.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

class OrvoPlaybackController;

// The song file's bytes of isolation settings, as the document stores them.
using PlaybackSettingsData = std::vector<uint8_t>;

// PlaybackControl (transport and the settings the transport bar shows) and
// TranscriptionCursorInfo are declared in PlaybackRoles.h.

// Count-in and metronome choices (the document's transport actions).
class MetronomeInfoManager : public virtual Observable {
public:
    ~MetronomeInfoManager() override = default;
    // 0 never, 1 when a loop starts, 2 on every start.
    virtual int64_t countInMode() const = 0;
    virtual void setCountInMode(int64_t mode) = 0;
    virtual int64_t countInDuration() const = 0;
    virtual bool isMetronomeEnabled() const = 0;
    virtual void setMetronomeEnabled(bool enabled) = 0;
    virtual bool metronomeAccentsDownbeat() const = 0;
    virtual void setMetronomeAccentsDownbeat(bool accents) = 0;
    virtual int64_t metronomeInstrumentIdentifier() const = 0;
    virtual void setMetronomeInstrumentIdentifier(int64_t identifier) = 0;
};

// The Beats tab of the settings pane.
class OrvoBeatsSettingsManager : public virtual Observable {
public:
    ~OrvoBeatsSettingsManager() override = default;
    virtual OrvoTimeSignature timeSignature() const = 0;
    virtual void setTimeSignature(const OrvoTimeSignature& timeSignature) = 0;
    virtual bool metronomeAccentsDownbeat() const = 0;
    virtual void setMetronomeAccentsDownbeat(bool accents) = 0;
    virtual int64_t metronomeInstrumentIdentifier() const = 0;
    virtual void setMetronomeInstrumentIdentifier(int64_t identifier) = 0;
    virtual int64_t countInDuration() const = 0;
    virtual void setCountInDuration(int64_t duration) = 0;
    virtual bool isMetronomeEnabled() const = 0;
    virtual void setMetronomeEnabled(bool enabled) = 0;
};

// The heads-up display's bar/beat readout.
class BeatsInfoManager : public virtual Observable {
public:
    ~BeatsInfoManager() override = default;
    virtual OrvoTimeSignature timeSignature() const = 0;
    virtual OrvoBarBeatIndex barBeatIndex() const = 0;
};

// The region bar, the song view and the window controller.
class RegionInfoManager : public virtual Observable {
public:
    ~RegionInfoManager() override = default;
    virtual void beginLiveResizeWithRegionEntry(const OrvoRegionEntryPtr& region) = 0;
    virtual void updateLiveResizeWithRange(PlaybackFrameRange range) = 0;
    virtual void endLiveResizeWithNewEntry(const OrvoRegionEntryPtr& region) = 0;
    virtual bool hasActiveRegion() const = 0;
    virtual PlaybackFrameRange activeRegionLoopRange() const = 0;
    virtual OrvoRegionEntryPtr activeRegion() const = 0;
    virtual void setActiveRegion(OrvoRegionEntryPtr region) = 0;
    virtual OrvoRegionEntryPtr nextActiveRegion() const = 0;
};

// The song key and the key transposed by the playback pitch.
class OrvoKeyInfo : public virtual Observable {
public:
    ~OrvoKeyInfo() override = default;
    virtual VKeyPtr transposedSongKey() const = 0;
    virtual VKeyPtr songKey() const = 0;
    virtual VChordPtr transposedSongKeyTonicChord() const = 0;
    virtual VChordPtr songKeyTonicChord() const = 0;
};

// The interactive note sampler (note and tab lanes, song view, chord shapes).
class MIDIPlaybackControl : public virtual Observable {
public:
    ~MIDIPlaybackControl() override = default;
    virtual void stopInteractiveMidiOutput() = 0;
    virtual void startInteractiveMidiOutput() = 0;
    virtual VMIDIOutput* midiOutput() const = 0;
};

// The window controller: moves and switches the cursor.
class TranscriptionCursorControl : public virtual TranscriptionCursorInfo {
public:
    ~TranscriptionCursorControl() override = default;
    virtual void setTranscriptionCursorEnabled(bool enabled) = 0;
    virtual void setTranscriptionCursorFrame(int64_t frame) = 0;
};

// Implemented by the document; every call comes on the main thread and no
// result is used.
class OrvoPlaybackControllerDelegate {
public:
    virtual ~OrvoPlaybackControllerDelegate() = default;
    // First step of every start, before anything changes.
    virtual void playbackControllerWillBeginPlayingAudio(OrvoPlaybackController& controller) = 0;
    // After the player started and "playing" was announced, before the
    // frame timer starts.
    virtual void playbackControllerDidBeginPlayingAudio(OrvoPlaybackController& controller) = 0;
    // Last step of every stop, the end of the song included.
    virtual void playbackControllerDidStopPlayingAudio(OrvoPlaybackController& controller) = 0;
    // After setCurrentFrame changed the frame (never on timer ticks).
    virtual void playbackControllerDidUpdateCurrentFrame(OrvoPlaybackController& controller) = 0;
};

} // namespace orvo
