// A playback controller over a test song on the Manual device, with a
// virtual clock for its frame timer, a delegate that records what it hears
// and a recorder of announced keys.
#pragma once

#include "PlaybackRig.h"

#include "playback/OrvoPlaybackController.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace orvo::playbacktest {

// Every key the controller announces.
inline const std::vector<std::string>& controllerKeys() {
    static const std::vector<std::string> keys{
        "playbackSpeed", "playbackTempo", "playbackVolume", "prerollDisplayFrame", "playbackPitchInSemitones",
        "pitchAdjustment", "playing", "scrubbing", "seeking", "looping", "loopEnabled", "loopRange", "sampleRate",
        "totalFrames", "noteEntryPlaybackVolume", "metronomeEnabled", "currentFrame", "cursorFrame", "currentTime",
        "remainingTime", "totalTime", "position", "metronomeAccentsDownbeat", "metronomeInstrumentIdentifier",
        "countInMode", "countInDuration", "audioFreezerEnabled", "transcriptionCursorEnabled",
        "transcriptionCursorFrame", "barBeatIndex", "timeSignature", "songKey", "transposedSongKey",
        "songKeyTonicChord", "transposedSongKeyTonicChord", "activeRegion", "hasActiveRegion",
        "activeRegionLoopRange", "noteEntryStorage"};
    return keys;
}

// What the delegate hears and what observers hear, in one ordered log.
struct EventLog : OrvoPlaybackControllerDelegate {
    std::vector<std::string> events;
    bool allOnMainThread = true;
    void note(std::string event) {
        allOnMainThread = allOnMainThread && mainQueue().isCurrent();
        events.push_back(std::move(event));
    }
    void playbackControllerWillBeginPlayingAudio(OrvoPlaybackController&) override { note("willBegin"); }
    void playbackControllerDidBeginPlayingAudio(OrvoPlaybackController&) override { note("didBegin"); }
    void playbackControllerDidStopPlayingAudio(OrvoPlaybackController&) override { note("didStop"); }
    void playbackControllerDidUpdateCurrentFrame(OrvoPlaybackController&) override { note("didUpdate"); }
    size_t count(const std::string& event) const { return size_t(std::count(events.begin(), events.end(), event)); }
};

// Records each announced key (did-change only).
struct KeyRecorder {
    std::vector<ObservationToken> tokens;
    std::vector<std::string> heard;
    explicit KeyRecorder(Observable& object, const std::vector<std::string>& keys = controllerKeys()) {
        for (const auto& key : keys)
            tokens.push_back(object.observe(key, ObservingOptions::None,
                                            [this, key](const ObservedChange&) { heard.push_back(key); }));
    }
    std::set<std::string> keys() const { return {heard.begin(), heard.end()}; }
    void clear() { heard.clear(); }
};

struct ControllerRig {
    std::shared_ptr<ManualAudioBackend> backend;
    orvo::test::TempDir dir{"orvo-controller"};
    std::string songPath;
    OrvoNoteEntryStoragePtr storage = OrvoNoteEntryStorage::create();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<OrvoPlaybackController> controller;
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();

    // A stereo song of `seconds` of a quiet sine (the user defaults are
    // fresh, in memory).
    explicit ControllerRig(double seconds = 3.0) {
        useDefaults();
        backend = installManualBackend();
        std::vector<float> x(size_t(seconds * kRate));
        for (size_t i = 0; i < x.size(); ++i) x[i] = 0.25f * float(std::sin(2 * M_PI * 441.0 * double(i) / kRate));
        songPath = (dir.path / "song.wav").string();
        EXPECT_TRUE(orvo::test::WriteWav(songPath, {x, x}, kRate, orvo::test::WavFormat::kFloat32));
        Error error;
        controller = OrvoPlaybackController::initWithAudioFileAtURL(songPath, storage, &error, clock);
        EXPECT_TRUE(controller) << error.description();
        if (!controller) return;
        controller->setDelegate(log);
        // The note sampler's stream would take the Manual device's cycles.
        controller->stopInteractiveMidiOutput();
        mainQueue().runUntilIdle();
    }
    ~ControllerRig() {
        if (controller && controller->isPlaying()) controller->stopFilePlaying();
        controller.reset();
        mainQueue().runUntilIdle();
    }

    // The song's reader ring (the player's).
    VELKAudioFileReader* reader() const { return controller->playbackController()->fileReader().get(); }
    // Renders `cycles` device cycles of the song, each once the ring is refilled.
    void render(int cycles) {
        for (int i = 0; i < cycles; ++i) {
            awaitRefill(reader());
            ASSERT_TRUE(backend->stepOutput(kCycle)) << "the song's stream does not run";
        }
    }
};

} // namespace orvo::playbacktest
