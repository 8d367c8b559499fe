// VELKAudioUnit and VELKAudioGraph: object faces on the graph layer's units
// and graphs (platform/audio/graph).
//
// VELKAudioUnit wraps one input/output unit that a subclass makes and stores
// with setAudioUnit (VELKInputAudioUnit does). It starts, stops, initialises
// and sets properties, raising ErrorException (userInfo "error") on any
// failing status, and reports every change of the unit's running state to
// its weak delegate and as a notification on the default centre, on the
// thread that changed the state (never a render thread).
//
// VELKAudioGraph owns one graph: created and opened by init, nodes added by
// component codes, units returned by node; releasing it uninitialises,
// closes and disposes the graph. One thread at a time.
#pragma once

#include "audio/VELKAudioStreamBasicDescription.h"
#include "platform/audio/graph/AudioUnitGraph.h"
#include "platform/foundation/Error.h"

#include <memory>
#include <mutex>

namespace orvo {

inline constexpr const char* kAudioUnitDidStartNotification = "AudioUnitDidStartNotification";
inline constexpr const char* kAudioUnitDidStopNotification = "AudioUnitDidStopNotification";

class VELKAudioUnit;

// Both methods are optional: the defaults do nothing.
class VELKAudioUnitDelegate {
public:
    virtual ~VELKAudioUnitDelegate() = default;
    virtual void audioUnitDidStart(VELKAudioUnit&) {}
    virtual void audioUnitDidStop(VELKAudioUnit&) {}
};

class VELKAudioUnit : public std::enable_shared_from_this<VELKAudioUnit> {
public:
    // initWithStreamDescription:
    explicit VELKAudioUnit(std::shared_ptr<VELKAudioStreamBasicDescription> description);
    // Removes the running-state listener it installed when the unit is still
    // set (the unit may outlive the wrapper); stops and uninitialises
    // nothing. A subclass that disposes of its unit clears audioUnit first.
    virtual ~VELKAudioUnit();
    VELKAudioUnit(const VELKAudioUnit&) = delete;
    VELKAudioUnit& operator=(const VELKAudioUnit&) = delete;

    AudioUnit audioUnit() const { return mAudioUnit; }
    void setAudioUnit(AudioUnit unit) { mAudioUnit = unit; }
    std::shared_ptr<VELKAudioStreamBasicDescription> streamDescription() const;
    void setStreamDescription(std::shared_ptr<VELKAudioStreamBasicDescription> description);
    std::shared_ptr<VELKAudioUnitDelegate> delegate() const { return mDelegate.lock(); }
    void setDelegate(const std::shared_ptr<VELKAudioUnitDelegate>& delegate) { mDelegate = delegate; }

    void start();
    void stop();
    virtual void audioUnitInitialize();
    virtual void audioUnitUninitialize();
    void setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                     uint32_t size);
    bool isRunning() const;
    void installPropertyListener();

    // Opens the system default output, whatever codes are given; null when
    // there is no such component. The caller owns the instance.
    static AudioUnit openDefaultComponentType(uint32_t type, uint32_t subType);

    // The running-state listener installPropertyListener registers.
    static void audioUnitPropertyListener(void* refCon, AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                          AudioUnitElement element);

protected:
    AudioUnit mAudioUnit = nullptr;

private:
    mutable std::mutex descriptionMutex_;
    std::shared_ptr<VELKAudioStreamBasicDescription> mStreamDescription;
    std::weak_ptr<VELKAudioUnitDelegate> mDelegate;
    AudioUnit listenedUnit_ = nullptr;
};

class VELKAudioGraph {
public:
    // init: a new, open graph; null (no error) when that fails.
    static std::unique_ptr<VELKAudioGraph> init();
    ~VELKAudioGraph();
    VELKAudioGraph(const VELKAudioGraph&) = delete;
    VELKAudioGraph& operator=(const VELKAudioGraph&) = delete;

    // addNodeWithType:subType:manufacturer:error: — 0 and *error on failure.
    AUNode addNodeWithType(uint32_t type, uint32_t subType, uint32_t manufacturer, Error* error);
    // audioUnitForNode:error: — null and *error on failure.
    AudioUnit audioUnitForNode(AUNode node, Error* error);
    AUGraph graph() const { return mGraph; }

private:
    VELKAudioGraph() = default;
    AUGraph mGraph = nullptr;
};

} // namespace orvo
