// Something that runs closures later: a dispatch queue, the main queue, an
// operation queue. Lets the foundation layer (notifications, observation,
// undo) deliver work on a queue without depending on the dispatch layer.
#pragma once

#include <functional>

namespace orvo {

class Executor {
public:
    virtual ~Executor() = default;
    // Runs `work` later, never on the caller's stack; never blocks.
    virtual void async(std::function<void()> work) = 0;
    // True when the calling thread is this executor's (serial executors only).
    virtual bool isCurrent() const { return false; }
};

} // namespace orvo
