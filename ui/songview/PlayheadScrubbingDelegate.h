// PlayheadScrubbingDelegate: asked and told about scrubbing with the
// timeline ruler. The document window implements it; the song view hands
// it to the ruler, which holds it weakly.
//
// Threads: main thread only.
#pragma once

#include "platform/foundation/Observable.h"

#include <cstdint>

namespace orvo::songview {

class PlayheadScrubbingDelegate : public virtual Observable {
public:
    ~PlayheadScrubbingDelegate() override = default;
    // Whether the playhead may move to `frame` now (a click may be refused).
    virtual bool playheadCanScrubToFrame(int64_t frame) = 0;
    // The press has been held long enough: start the audible scrub.
    virtual void playheadDidBeginScrubbing() = 0;
    // The playhead moved while scrubbing.
    virtual void playheadDidScrub() = 0;
    // The mouse went up at `frame` while the engine was scrubbing.
    virtual void playheadDidEndScrubbing(int64_t frame) = 0;
};

} // namespace orvo::songview
