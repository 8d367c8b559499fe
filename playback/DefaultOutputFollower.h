// Keeping a graph on the system's default output device.
//
// When the default output changes or the device a graph plays on goes away
// (headphones unplugged), `moveGraphToDefaultOutput` stops the graph, points
// its output unit at the new default and starts it again if asked; whatever
// feeds the graph is left alone, so playback goes on from where it was. With
// no output device at all the graph stays stopped and the call says so.
//
// Threads: main thread only. A DefaultOutputFollower calls its action on the
// main queue after each relevant change notice of the backend; once the
// follower is destroyed (on the main thread) the action is never called again.
#pragma once

#include "platform/audio/devices/AudioBackend.h"
#include "platform/audio/graph/AudioUnitGraph.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>

namespace orvo {

// Re-points `outputUnit` (a node of `graph`) at the backend's default output
// when it is not already on it; restarts the graph when `restart` is set.
// True when the graph ends on a live device.
bool moveGraphToDefaultOutput(AudioBackend& backend, AUGraph graph, AudioUnit outputUnit, bool restart,
                              Error* error);

class DefaultOutputFollower {
public:
    DefaultOutputFollower(std::shared_ptr<AudioBackend> backend, std::function<void()> action);
    ~DefaultOutputFollower();
    DefaultOutputFollower(const DefaultOutputFollower&) = delete;
    DefaultOutputFollower& operator=(const DefaultOutputFollower&) = delete;

private:
    struct State {
        std::function<void()> action;
        bool alive = true;
    };
    std::shared_ptr<AudioBackend> backend_;
    std::shared_ptr<State> state_;
    uint64_t token_ = 0;
};

} // namespace orvo
