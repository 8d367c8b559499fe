// MIDIOutputUnit: the instrument that sounds a note or strums a chord the
// moment the user clicks a key, a note bar, a tab fret or a chord shape,
// independently of song playback. A small graph of its own: a sampler with
// the "Guitar" preset → a peak limiter → the default output device. The
// graph runs only while it may sound: a note starts it, and it stops once
// kMIDIOutputIdleSeconds have passed after the last note ended (measured
// on the main queue's clock), so an open song costs nothing while silent.
//
// Threads. Every member function belongs to the main thread (the owner; the
// sampler takes posted events from one thread only). Notes reach the
// sampler through its lock-free event ring and are applied by the output's
// render thread at the start of its next cycle. A delayed note-off is
// scheduled on the sampler's own clock (frames after the note-on), so a
// note lasts exactly its duration in the audio heard.
//
// Failures. A graph that cannot be built (no SoundFont, no such unit)
// leaves the unit without sampler and output: note calls then do nothing,
// and the first of them logs why, once. Render faults of the sampler and
// the output are logged on the main thread by the next note call, by stop
// and by teardown.
#pragma once

#include "model/VPitch.h"
#include "playback/DefaultOutputFollower.h"
#include "platform/audio/graph/AudioUnitGraph.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

class SamplerNode;

// The role of the interactive note sampler.
class VMIDIOutput {
public:
    virtual ~VMIDIOutput() = default;
    // Silences the previous strum, then starts the pitches 10 ms apart. A
    // list holding a null pitch is ignored as a whole.
    virtual void strumNotes(const std::vector<VPitchPtr>& pitches) = 0;
    // Silences the note played last, then starts this one (null: nothing).
    virtual void playNote(const VPitchPtr& pitch) = 0;
    // As playNote, and ends this note `seconds` later (clamped to 0…60 s; a
    // value that is not a number counts as 0).
    virtual void playNoteWithDuration(const VPitchPtr& pitch, double seconds) = 0;
    virtual double playbackLevel() const = 0;
    virtual void setPlaybackLevel(double level) = 0;
};

// One audio-unit processing graph, made and opened on creation, disposed of
// with the object. Owner thread only.
class AudioGraph {
public:
    AudioGraph();
    ~AudioGraph();
    AudioGraph(const AudioGraph&) = delete;
    AudioGraph& operator=(const AudioGraph&) = delete;

    AUGraph graph() const { return graph_; }
    // The new node, or nothing (logged) when it cannot be added.
    std::optional<AUNode> addNode(const AudioComponentDescription& description);

private:
    AUGraph graph_ = nullptr;
};

// Logs "audioCallFailed: status = <n>" and returns the status when it is not
// noErr; nothing otherwise.
std::optional<OSStatus> audioCallFailed(OSStatus status);

inline constexpr double kMIDIOutputSampleRate = 44100;
inline constexpr uint8_t kMIDIOutputVelocity = 127;
inline constexpr double kMIDIOutputStrumSpacingSeconds = 0.01;
inline constexpr double kMIDIOutputMaximumNoteSeconds = 60;
// How long the graph runs on after the last note's end (its release).
inline constexpr double kMIDIOutputIdleSeconds = 3;

class MIDIOutputUnit final : public VMIDIOutput {
public:
    // Builds the graph (sampler, limiter, default output of the shared audio
    // backend, 44.1 kHz stereo) and loads the "Guitar" preset. Never fails:
    // without a graph the unit is silent (see Failures above).
    MIDIOutputUnit();
    ~MIDIOutputUnit() override;
    MIDIOutputUnit(const MIDIOutputUnit&) = delete;
    MIDIOutputUnit& operator=(const MIDIOutputUnit&) = delete;

    // Loads the bundle's "Guitar" preset into the sampler (construction does,
    // before the sampler is made; later calls switch the instrument at the
    // next cycle). A missing preset leaves the sampler's default instrument.
    void setupAUSampler();
    // Allow and forbid sounding. After start the graph runs from the next
    // note until it has been idle for kMIDIOutputIdleSeconds; stop stops it
    // at once. Each does nothing when already so.
    void start();
    void stop();
    bool isStarted() const { return started_; }
    bool isRunning() const; // the graph renders now

    void strumNotes(const std::vector<VPitchPtr>& pitches) override;
    void playNote(const VPitchPtr& pitch) override;
    void playNoteWithDuration(const VPitchPtr& pitch, double seconds) override;
    // The output unit's volume (kHALOutputParam_Volume); 0 without a graph.
    // A level that is not finite is ignored; a negative one counts as 0.
    double playbackLevel() const override;
    void setPlaybackLevel(double level) override;

    const VPitchPtr& lastPlayed() const { return lastPlayed_; }
    const std::vector<VPitchPtr>& lastStrummed() const { return lastStrummed_; }

    // Null when the graph could not be built.
    AudioUnit samplerUnit() const { return samplerUnit_; }
    AudioUnit outputUnit() const { return outputUnit_; }
    double sampleRate() const { return kMIDIOutputSampleRate; }

private:
    void build();
    // The sampler to post to, or null (logging the reason once); logs
    // pending render faults.
    SamplerNode* sampler();
    void logRenderFaults();
    uint32_t noteOn(const VPitch& pitch, uint32_t offset);
    void noteOff(uint32_t instanceId, uint32_t offset);
    void play(const VPitchPtr& pitch, std::optional<double> seconds);
    // A note is about to sound for `seconds` (0: until the next note): runs
    // the graph when started, and stops it once it has been idle so long.
    void keepRunningFor(double seconds);

    AudioGraph graph_;
    AudioUnit samplerUnit_ = nullptr;
    AudioUnit outputUnit_ = nullptr;
    bool started_ = false;      // started and not stopped since
    bool wantsRunning_ = false; // the graph is to run now (started and not idle)
    uint64_t idleGeneration_ = 0;                     // the latest idle stop scheduled
    std::shared_ptr<MIDIOutputUnit*> alive_ = std::make_shared<MIDIOutputUnit*>(this); // for the idle stop
    std::unique_ptr<DefaultOutputFollower> follower_; // moves the graph when the default output changes
    std::string buildFailure_; // why there is no sampler
    bool failureLogged_ = false;

    VPitchPtr lastPlayed_;
    uint32_t lastPlayedInstance_ = 0;
    std::vector<VPitchPtr> lastStrummed_;
    std::vector<uint32_t> lastStrummedInstances_;
};

} // namespace orvo
