/*
 * Turns the status codes of the C unit and graph calls into exceptions, null results or Error
 * values, and relays running-state changes. A subclass stores its unit first, then
 * installPropertyListener registers the wrapper as the callback's context; from then on each
 * change goes to the delegate and after it to the notification centre. The destructor undoes that
 * registration if the same unit is still set. The graph class is separate and ties one graph's
 * opening and disposal to the object's lifetime.
 */
#include "audio/VELKAudioUnit.h"

#include "platform/foundation/NotificationCenter.h"

namespace orvo {

#define VELK_THROW_IF_STATUS(expr) ORVO_THROW_IF_STATUS(expr, kAudioUnitErrorDomain)

VELKAudioUnit::VELKAudioUnit(std::shared_ptr<VELKAudioStreamBasicDescription> description)
    : mStreamDescription(std::move(description)) {}

VELKAudioUnit::~VELKAudioUnit() {
    // A subclass that disposed of its unit has cleared audioUnit.
    if (listenedUnit_ && listenedUnit_ == mAudioUnit)
        AudioUnitRemovePropertyListenerWithUserData(listenedUnit_, kAudioOutputUnitProperty_IsRunning,
                                                    &VELKAudioUnit::audioUnitPropertyListener, this);
    setStreamDescription(nullptr);
}

std::shared_ptr<VELKAudioStreamBasicDescription> VELKAudioUnit::streamDescription() const {
    // The lock covers the pointer, not the fields behind it. The returned copy keeps its
    // description alive even if another thread replaces it.
    std::lock_guard lock(descriptionMutex_);
    return mStreamDescription;
}

void VELKAudioUnit::setStreamDescription(std::shared_ptr<VELKAudioStreamBasicDescription> description) {
    std::lock_guard lock(descriptionMutex_);
    mStreamDescription = std::move(description);
}

void VELKAudioUnit::start() { VELK_THROW_IF_STATUS(AudioOutputUnitStart(mAudioUnit)); }
void VELKAudioUnit::stop() { VELK_THROW_IF_STATUS(AudioOutputUnitStop(mAudioUnit)); }
void VELKAudioUnit::audioUnitInitialize() { VELK_THROW_IF_STATUS(AudioUnitInitialize(mAudioUnit)); }
void VELKAudioUnit::audioUnitUninitialize() { VELK_THROW_IF_STATUS(AudioUnitUninitialize(mAudioUnit)); }

void VELKAudioUnit::setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                const void* data, uint32_t size) {
    VELK_THROW_IF_STATUS(AudioUnitSetProperty(mAudioUnit, id, scope, element, data, size));
}

bool VELKAudioUnit::isRunning() const {
    uint32_t running = 0, size = sizeof running;
    // A failed query throws, so false means the unit really answered that it is stopped.
    VELK_THROW_IF_STATUS(AudioUnitGetProperty(mAudioUnit, kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global,
                                              0, &running, &size));
    return running != 0;
}

void VELKAudioUnit::installPropertyListener() {
    VELK_THROW_IF_STATUS(AudioUnitAddPropertyListener(mAudioUnit, kAudioOutputUnitProperty_IsRunning,
                                                      &VELKAudioUnit::audioUnitPropertyListener, this));
    // Recorded only after registration succeeded, so the destructor never removes a listener that
    // was not added.
    listenedUnit_ = mAudioUnit;
}

AudioUnit VELKAudioUnit::openDefaultComponentType(uint32_t, uint32_t) {
    const AudioComponentDescription description{kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput, 0, 0, 0};
    // Passing null starts the search from the beginning. No match returns null, whereas a match
    // that cannot be instantiated throws.
    AudioComponent component = AudioComponentFindNext(nullptr, &description);
    if (!component) return nullptr;
    AudioUnit unit = nullptr;
    VELK_THROW_IF_STATUS(AudioComponentInstanceNew(component, &unit));
    return unit;
}

void VELKAudioUnit::audioUnitPropertyListener(void* refCon, AudioUnit unit, AudioUnitPropertyID id,
                                              AudioUnitScope scope, AudioUnitElement element) {
    auto* self = static_cast<VELKAudioUnit*>(refCon);
    // Drops calls for a unit that setAudioUnit has since replaced, and for other properties.
    if (!self || unit != self->mAudioUnit || id != kAudioOutputUnitProperty_IsRunning) return;
    uint32_t running = 0, size = sizeof running;
    if (AudioUnitGetProperty(unit, id, scope, element, &running, &size) != noErr) return;
    // A wrapper already being destroyed reports nothing.
    auto strong = self->weak_from_this().lock();
    if (!strong) return;
    try {
        if (auto delegate = self->delegate()) {
            if (running) delegate->audioUnitDidStart(*self);
            else delegate->audioUnitDidStop(*self);
        }
        // Comes after the delegate inside the same try, so a delegate that throws also suppresses
        // the notification.
        NotificationCenter::defaultCenter().post(running ? kAudioUnitDidStartNotification
                                                         : kAudioUnitDidStopNotification,
                                                 strong);
    } catch (const std::exception&) {
        // Nothing may cross the unit's callback.
    }
}

// --- Graph -------------------------------------------------------------------

std::unique_ptr<VELKAudioGraph> VELKAudioGraph::init() {
    std::unique_ptr<VELKAudioGraph> g(new VELKAudioGraph);
    if (NewAUGraph(&g->mGraph) != noErr) return nullptr;
    // An early return destroys g, whose destructor disposes of the graph just made.
    if (AUGraphOpen(g->mGraph) != noErr) return nullptr;
    return g;
}

VELKAudioGraph::~VELKAudioGraph() {
    if (!mGraph) return;
    // Teardown runs opposite to set-up, and statuses are dropped because a destructor has nobody
    // to report them to.
    AUGraphUninitialize(mGraph);
    AUGraphClose(mGraph);
    DisposeAUGraph(mGraph);
}

AUNode VELKAudioGraph::addNodeWithType(uint32_t type, uint32_t subType, uint32_t manufacturer, Error* error) {
    const AudioComponentDescription d{type, subType, manufacturer, 0, 0};
    AUNode node = 0;
    ORVO_RETURN_IF_STATUS(AUGraphAddNode(mGraph, &d, &node), kAudioUnitErrorDomain, error, 0);
    return node;
}

AudioUnit VELKAudioGraph::audioUnitForNode(AUNode node, Error* error) {
    AudioUnit unit = nullptr;
    // A node has a unit instance only while the graph is open, which init has already arranged.
    // The graph owns the unit, so callers must not dispose of it.
    ORVO_RETURN_IF_STATUS(AUGraphNodeInfo(mGraph, node, nullptr, &unit), kAudioUnitErrorDomain, error, nullptr);
    return unit;
}

} // namespace orvo
