// The document's transport, navigation, speed, pitch and play-loop commands
// as calls on the playback engine's roles. The document makes one over its
// playback controller for each command (none while it has no song); tests
// make one over fakes of the roles.
//
// Threads: main thread only. Ownership: borrows the roles for one command.
#pragma once

#include "app/Document/DocumentCommands.h"
#include "playback/PlaybackControllerRoles.h"
#include "playback/PlaybackRoles.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace orvo {

class OrvoTransport {
public:
    OrvoTransport(PlaybackInfoManager& info, PlaybackControl& control, RegionInfoManager& regions,
                  MetronomeInfoManager& metronome)
        : info_(info), control_(control), regions_(regions), metronome_(metronome) {}

    // Navigation: seeks to the next / previous location of the list from
    // the cursor frame (the song's end / 0 when there is none).
    void jumpToNextLocationInList(const std::vector<int64_t>& list);
    void jumpToPreviousLocationInList(const std::vector<int64_t>& list);
    int64_t nextLocationInList(const std::vector<int64_t>& list) const;
    int64_t previousLocationInList(const std::vector<int64_t>& list) const;
    void jumpToBeginning() { control_.seekToFrame(0); }
    void jumpToEnd() { control_.seekToFrame(info_.totalFrames()); }

    // Speed and pitch.
    bool canIncrementPlaybackSpeed() const { return info_.playbackSpeed() < commands::kHighestSpeed; }
    bool canDecrementPlaybackSpeed() const { return info_.playbackSpeed() > commands::kLowestSpeed; }
    void increaseSpeed() { setSpeed(commands::increasedSpeed(info_.playbackSpeed())); }
    void decreaseSpeed() { setSpeed(commands::decreasedSpeed(info_.playbackSpeed())); }
    void increaseSpeedFinely() { setSpeed(commands::finelyChangedSpeed(info_.playbackSpeed(), +1)); }
    void decreaseSpeedFinely() { setSpeed(commands::finelyChangedSpeed(info_.playbackSpeed(), -1)); }
    bool canIncreasePitch() const { return info_.pitchAdjustment() < commands::kHighestPitch; }
    bool canDecreasePitch() const { return info_.pitchAdjustment() > commands::kLowestPitch; }
    void changePitchBy(double semitones) { control_.setPitchAdjustment(commands::changedPitch(info_.pitchAdjustment(), semitones)); }
    void resetPitch() { control_.setPitchAdjustment(0); }

    // Play and loop.
    void playPause();
    void stop();
    // Plays the next active region; `beep` without one.
    void loop(const std::function<void()>& beep);
    void playLoopFromStart(bool fromStart);
    void loopSong();
    void loopFromBeginning();
    void startPlaybackForRegion(const OrvoUserEntry& region);
    // After the previous-location seek: starts playing when stopped.
    void playIfStopped();
    bool isLooping() const { return info_.isLooping(); }

private:
    void setSpeed(double speed);

    PlaybackInfoManager& info_;
    PlaybackControl& control_;
    RegionInfoManager& regions_;
    MetronomeInfoManager& metronome_;
};

} // namespace orvo
