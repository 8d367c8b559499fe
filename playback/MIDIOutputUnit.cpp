/*
 * Wraps a system audio graph and builds on it a small instrument that sounds clicked notes and
 * strummed chords. Construction assembles sampler, limiter and output; when a step fails, both
 * unit pointers stay null and the note calls turn into no-ops. A note call passes the sampler()
 * gate, has keepRunningFor start the graph, ends the earlier note or strum by its instance ids,
 * then posts the new events with frame offsets. Nothing starts the graph until start() has been
 * called. Each note call also renews a delayed idle stop, and a generation counter makes the older
 * ones lapse.
 */
#include "playback/MIDIOutputUnit.h"

#include "platform/audio/graph/AudioUnitInstance.h"
#include "platform/audio/sampler/SamplerNode.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Resources.h"
#include "platform/realtime/RenderFault.h"
#include "playback/OrvoOutputAudioUnit.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace orvo {

namespace {

// Every note goes to MIDI channel 1.
constexpr uint8_t kNoteGroup = 0;

} // namespace

// The result tests true on failure, so callers can branch on it or negate it to chain steps. A
// caller that drops it has chosen to log and carry on.
std::optional<OSStatus> audioCallFailed(OSStatus status) {
    if (status == noErr) return std::nullopt;
    ORVO_LOG_ERROR("audioCallFailed: status = " + std::to_string(status));
    return status;
}

AudioGraph::AudioGraph() {
    if (audioCallFailed(NewAUGraph(&graph_))) {
        // Null is the mark of a missing graph that the destructor, addNode and build all test for.
        graph_ = nullptr;
        return;
    }
    audioCallFailed(AUGraphOpen(graph_));
}

AudioGraph::~AudioGraph() {
    if (!graph_) return;
    // Teardown goes from running to initialised to disposed. A failing step is logged and the next
    // still runs, so the graph is disposed of in any case.
    audioCallFailed(AUGraphStop(graph_));
    audioCallFailed(AUGraphUninitialize(graph_));
    audioCallFailed(DisposeAUGraph(graph_));
    graph_ = nullptr;
}

std::optional<AUNode> AudioGraph::addNode(const AudioComponentDescription& description) {
    if (!graph_) return std::nullopt;
    AUNode node = 0;
    if (auto status = audioCallFailed(AUGraphAddNode(graph_, &description, &node))) {
        ORVO_LOG_ERROR("audioCallFailed failed with status " + std::to_string(*status));
        return std::nullopt;
    }
    return node;
}

MIDIOutputUnit::MIDIOutputUnit() { build(); }

void MIDIOutputUnit::build() {
    const AudioComponentDescription sampler{kAudioUnitType_MusicDevice, kAudioUnitSubType_Sampler,
                                            kAudioUnitManufacturer_System, 0, 0};
    const AudioComponentDescription limiter{kAudioUnitType_Effect, kAudioUnitSubType_PeakLimiter,
                                            kAudioUnitManufacturer_System, 0, 0};
    const AudioComponentDescription output{kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput,
                                           kAudioUnitManufacturer_System, 0, 0};
    if (!graph_.graph()) {
        buildFailure_ = "The note sampler's audio graph could not be made.";
        return;
    }
    std::optional<AUNode> samplerNode, limiterNode, outputNode;
    // The || chain stops at the first node that cannot be added, so all three optionals hold a
    // value past this block.
    if (!(samplerNode = graph_.addNode(sampler)) || !(limiterNode = graph_.addNode(limiter)) ||
        !(outputNode = graph_.addNode(output))) {
        buildFailure_ = "A unit of the note sampler's audio graph could not be added.";
        return;
    }
    const AUGraph g = graph_.graph();
    AudioUnit samplerUnit = nullptr, outputUnit = nullptr;
    const AudioStreamBasicDescription stereo = canonicalAudioFormat(kMIDIOutputSampleRate, 2);
    // The && chain runs in order and stops at the first failure. The limiter's unit is not fetched
    // because no property is set on it.
    bool built = !audioCallFailed(AUGraphNodeInfo(g, *samplerNode, nullptr, &samplerUnit)) &&
                 !audioCallFailed(AUGraphNodeInfo(g, *outputNode, nullptr, &outputUnit)) &&
                 !audioCallFailed(AudioUnitSetProperty(samplerUnit, kAudioUnitProperty_StreamFormat,
                                                       kAudioUnitScope_Output, 0, &stereo, sizeof stereo)) &&
                 !audioCallFailed(AUGraphConnectNodeInput(g, *samplerNode, 0, *limiterNode, 0)) &&
                 !audioCallFailed(AUGraphConnectNodeInput(g, *limiterNode, 0, *outputNode, 0));
    if (built) {
        AudioObjectID device = kAudioObjectUnknown;
        sharedAudioBackend()->defaultDevice(kAudioHardwarePropertyDefaultOutputDevice, device, nullptr);
        // A failure here is only logged and does not fail the build.
        audioCallFailed(AudioUnitSetProperty(outputUnit, kAudioOutputUnitProperty_CurrentDevice,
                                             kAudioUnitScope_Global, 0, &device, sizeof device));
        // The preset goes in first, so the sampler (and the SoundFont under
        // it) is made once, with its instrument, by the initialisation; a
        // missing font fails it.
        samplerUnit_ = samplerUnit;
        // Reads samplerUnit_, which is why the member is set before the outcome is known and
        // cleared again below on failure.
        setupAUSampler();
        built = !audioCallFailed(AUGraphInitialize(g)) && samplerUnit->samplerNode();
    }
    if (!built) {
        samplerUnit_ = nullptr;
        buildFailure_ = "The note sampler could not be set up (see the errors logged before).";
        return;
    }
    // Set only after everything succeeded, so outside build() a non-null output unit implies a
    // non-null sampler unit.
    outputUnit_ = outputUnit;
    // The callback reads wantsRunning_ when the device changes, not now, so an idle graph can be
    // moved without being asked to run. It captures this: follower_ is declared after graph_ and
    // is therefore destroyed before it.
    follower_ = std::make_unique<DefaultOutputFollower>(sharedAudioBackend(), [this] {
        Error error;
        if (!moveGraphToDefaultOutput(*sharedAudioBackend(), graph_.graph(), outputUnit_, wantsRunning_, &error))
            ORVO_LOG_ERROR("The note sampler cannot play: " + error.description());
    });
}

MIDIOutputUnit::~MIDIOutputUnit() {
    stop();
    logRenderFaults();
}

void MIDIOutputUnit::setupAUSampler() {
    if (!samplerUnit_) return;
    const auto url = Resources::pathForResource("Guitar", "preset", "presets");
    if (!url) return;
    audioCallFailed(OrvoOutputAudioUnit::loadPresetWithURL(*url, samplerUnit_));
}

bool MIDIOutputUnit::isRunning() const {
    bool running = false;
    if (graph_.graph()) AUGraphIsRunning(graph_.graph(), &running);
    return running;
}

void MIDIOutputUnit::start() {
    if (!outputUnit_) return;
    started_ = true; // the graph starts with the first note
}

void MIDIOutputUnit::stop() {
    started_ = false;
    wantsRunning_ = false;
    // Outdates any idle stop still queued, which then returns without touching the graph.
    ++idleGeneration_;
    if (isRunning()) audioCallFailed(AUGraphStop(graph_.graph()));
    logRenderFaults();
}

void MIDIOutputUnit::keepRunningFor(double seconds) {
    if (!started_ || !outputUnit_) return;
    wantsRunning_ = true;
    if (!isRunning()) audioCallFailed(AUGraphStart(graph_.graph()));
    // Example: a 1 s note at time 0 schedules a stop for 4 s; another at 2 s raises the generation
    // and schedules one for 6 s. The block at 4 s finds a newer generation and returns, and the
    // one at 6 s stops the graph.
    const uint64_t generation = ++idleGeneration_;
    // The block may outlive the unit. alive_ dies with the unit, so lock() then yields null and
    // the stale pointer is never followed.
    std::weak_ptr<MIDIOutputUnit*> alive = alive_;
    mainQueue().asyncAfter(secondsInterval(seconds + kMIDIOutputIdleSeconds), [alive, generation] {
        auto self = alive.lock();
        if (!self) return;
        MIDIOutputUnit& unit = **self;
        if (generation != unit.idleGeneration_) return; // a later note keeps it running
        unit.wantsRunning_ = false;
        if (unit.isRunning()) audioCallFailed(AUGraphStop(unit.graph_.graph()));
        unit.logRenderFaults();
    });
}

void MIDIOutputUnit::logRenderFaults() {
    if (!samplerUnit_) return;
    samplerUnit_->samplerNode()->renderFault().logPending("MIDIOutputUnit sampler");
    if (RenderFault* fault = AudioOutputUnitRenderFault(outputUnit_)) fault->logPending("MIDIOutputUnit output");
}

// The gate for play and strumNotes: noteOn dereferences samplerUnit_ without a check, so neither
// may go on after a null result.
SamplerNode* MIDIOutputUnit::sampler() {
    if (!samplerUnit_) {
        if (!failureLogged_) ORVO_LOG_ERROR(buildFailure_ + " Notes will not sound.");
        failureLogged_ = true;
        return nullptr;
    }
    logRenderFaults();
    return samplerUnit_->samplerNode();
}

uint32_t MIDIOutputUnit::noteOn(const VPitch& pitch, uint32_t offset) {
    // A fresh instance id per note: a later note-off for this note can only
    // ever end this note, never a re-struck one of the same pitch.
    return samplerUnit_->samplerNode()->postStartNote(kNoteGroup, 0, offset, float(pitch.midiNote()),
                                                      float(kMIDIOutputVelocity));
}

void MIDIOutputUnit::noteOff(uint32_t instanceId, uint32_t offset) {
    // Id 0 means no note has been played yet, the initial value of lastPlayedInstance_.
    if (instanceId != 0) samplerUnit_->samplerNode()->postStopNote(kNoteGroup, instanceId, offset);
}

void MIDIOutputUnit::playNote(const VPitchPtr& pitch) { play(pitch, std::nullopt); }

// NaN is tested first because std::clamp would pass it through to the rounding in play().
void MIDIOutputUnit::playNoteWithDuration(const VPitchPtr& pitch, double seconds) {
    // NaN and negative durations end the note at once; longer ones (and
    // infinity) last the longest a clicked note lasts.
    const double clamped = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, kMIDIOutputMaximumNoteSeconds);
    play(pitch, clamped);
}

void MIDIOutputUnit::play(const VPitchPtr& pitch, std::optional<double> seconds) {
    if (!pitch || !sampler()) return;
    keepRunningFor(seconds.value_or(0.0));
    noteOff(lastPlayedInstance_, 0);
    lastPlayedInstance_ = noteOn(*pitch, 0);
    // The note-off is posted right away with a frame offset: 0.5 s gives 22,050 frames. The 60 s
    // limit gives 2,646,000, well within uint32_t.
    if (seconds) noteOff(lastPlayedInstance_, uint32_t(std::lround(*seconds * sampleRate())));
    lastPlayed_ = pitch;
}

void MIDIOutputUnit::strumNotes(const std::vector<VPitchPtr>& pitches) {
    // Checked before anything is touched, so a refused list leaves the previous strum sounding.
    if (std::any_of(pitches.begin(), pitches.end(), [](const VPitchPtr& p) { return !p; })) return;
    if (!sampler()) return;
    keepRunningFor(kMIDIOutputStrumSpacingSeconds * double(pitches.size()));
    // An empty list gets this far too: it silences the previous strum and starts nothing.
    for (uint32_t id : lastStrummedInstances_) noteOff(id, 0);
    lastStrummedInstances_.clear();
    // 44,100 × 0.01 gives 441 frames, so three pitches start at offsets 0, 441 and 882. They get
    // no note-off here; the next strum posts it.
    const uint32_t spacing = uint32_t(std::lround(sampleRate() * kMIDIOutputStrumSpacingSeconds));
    for (size_t i = 0; i < pitches.size(); ++i)
        lastStrummedInstances_.push_back(noteOn(*pitches[i], uint32_t(i) * spacing));
    lastStrummed_ = pitches;
}

double MIDIOutputUnit::playbackLevel() const {
    float level = 0;
    if (outputUnit_)
        audioCallFailed(AudioUnitGetParameter(outputUnit_, kHALOutputParam_Volume, kAudioUnitScope_Input, 0, &level));
    return level;
}

void MIDIOutputUnit::setPlaybackLevel(double level) {
    // NaN and infinities are dropped before std::max sees them. No upper limit is applied here.
    if (!outputUnit_ || !std::isfinite(level)) return;
    audioCallFailed(AudioUnitSetParameter(outputUnit_, kHALOutputParam_Volume, kAudioUnitScope_Input, 0,
                                          float(std::max(level, 0.0)), 0));
}

} // namespace orvo
