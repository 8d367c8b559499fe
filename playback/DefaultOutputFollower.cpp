/*
 * Moves an audio graph between output devices and watches for the moment to do so. The follower
 * filters the backend's change notices, hops to the main queue and runs its owner's action there,
 * which can call moveGraphToDefaultOutput. Repeated notices are cheap, as a graph already in place
 * is left running.
 */
#include "playback/DefaultOutputFollower.h"

#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>

namespace orvo {

bool moveGraphToDefaultOutput(AudioBackend& backend, AUGraph graph, AudioUnit outputUnit, bool restart,
                              Error* error) {
    AudioObjectID target = kAudioObjectUnknown;
    backend.defaultDevice(kAudioHardwarePropertyDefaultOutputDevice, target, nullptr);
    AudioObjectID current = kAudioObjectUnknown;
    uint32_t size = sizeof current;
    AudioUnitGetProperty(outputUnit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &current,
                         &size);
    AudioDeviceDescription info;
    bool initialized = false;
    AUGraphIsInitialized(graph, &initialized);
    // A graph left uninitialised by an earlier failed move does not pass, so a later notice tries
    // again even if the device matches.
    if (initialized && target == current && backend.device(current, info)) return true; // nothing moved
    bool running = false;
    AUGraphIsRunning(graph, &running);
    if (running) AUGraphStop(graph);
    AUGraphUninitialize(graph);
    if (target == kAudioObjectUnknown)
        return fail(error, ORVO_ERROR_HERE(kAudioUnitErrorDomain, kAudioUnitErr_FailedInitialization,
                                           "There is no audio output device."));
    ORVO_RETURN_IF_STATUS(AudioUnitSetProperty(outputUnit, kAudioOutputUnitProperty_CurrentDevice,
                                               kAudioUnitScope_Global, 0, &target, sizeof target),
                          kAudioUnitErrorDomain, error, false);
    ORVO_RETURN_IF_STATUS(AUGraphInitialize(graph), kAudioUnitErrorDomain, error, false);
    // The caller's wish decides, not the running state read above: after a failed move the graph
    // is stopped although its owner still wants sound.
    if (restart) ORVO_RETURN_IF_STATUS(AUGraphStart(graph), kAudioUnitErrorDomain, error, false);
    return true;
}

DefaultOutputFollower::DefaultOutputFollower(std::shared_ptr<AudioBackend> backend, std::function<void()> action)
    : backend_(std::move(backend)), state_(std::make_shared<State>()) {
    state_->action = std::move(action);
    if (!backend_) return;
    // The listener holds the state weakly, so a late notice cannot keep it alive or reach a
    // destroyed follower.
    std::weak_ptr<State> weak = state_;
    token_ = backend_->addListener([weak](AudioObjectID object, const std::vector<uint32_t>& changed) {
        if (object != kAudioObjectSystemObject) return;
        const bool relevant = std::any_of(changed.begin(), changed.end(), [](uint32_t s) {
            return s == kAudioHardwarePropertyDevices || s == kAudioHardwarePropertyDefaultOutputDevice;
        });
        if (!relevant) return;
        dispatchAsyncMain([weak] {
            // The locked pointer keeps the action alive while it runs, even if it destroys the
            // follower.
            if (auto state = weak.lock(); state && state->alive) state->action();
        });
    });
}

DefaultOutputFollower::~DefaultOutputFollower() {
    // This and the check before the action both run on the main thread, so a plain bool is enough.
    state_->alive = false;
    if (backend_ && token_) backend_->removeListener(token_);
}

} // namespace orvo
