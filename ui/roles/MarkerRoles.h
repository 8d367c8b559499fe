// What the marker lanes need of the document: the loop, extended to a
// marker, and the four legacy marker lists (frames) with the navigation
// between markers. The document implements both; they are declared here,
// without Qt, so the lanes and the document share one declaration (the
// document's role header includes this one). Members marked "command" are
// built with the commands that use them.
//
// Threads: main thread only. Ownership: holders keep roles weakly.
#pragma once

#include "platform/foundation/Observable.h"
#include "playback/PlaybackRoles.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

// The loop the marker and region lanes set.
class OrvoLoopManager : public virtual Observable {
public:
    static constexpr const char* kLoopRangeKey = "loopRange";
    static constexpr const char* kLoopValidKey = "loopValid";
    static constexpr const char* kLoopingKey = "looping";
    ~OrvoLoopManager() override = default;
    virtual void extendLoopToNewFrame(int64_t frame) = 0; // command
    virtual bool isLoopValid() const = 0;                 // command
    virtual bool isLooping() const = 0;                   // command
    virtual PlaybackFrameRange loopRange() const = 0;
    virtual void setLoopRange(PlaybackFrameRange range) = 0;
};

// Markers for navigation, and the four marker lists (frames) the song view
// binds to.
class OrvoMarkerManager : public virtual Observable {
public:
    static constexpr const char* kGenericMarkersKey = "genericMarkers";
    static constexpr const char* kChorusMarkersKey = "chorusMarkers";
    static constexpr const char* kVerseMarkersKey = "verseMarkers";
    static constexpr const char* kBridgeMarkersKey = "bridgeMarkers";
    ~OrvoMarkerManager() override = default;
    virtual std::optional<int64_t> nextHighLevelMarkerToFrame(int64_t frame) = 0;     // command
    virtual std::optional<int64_t> previousHighLevelMarkerToFrame(int64_t frame) = 0; // command
    virtual std::optional<int64_t> nextMarkerToFrame(int64_t frame) = 0;              // command
    virtual std::optional<int64_t> previousMarkerToFrame(int64_t frame) = 0;          // command
    virtual PlaybackFrameRange markerBoundedLoopRangeForSample(int64_t frame) = 0;    // command
    virtual std::vector<int64_t> genericMarkers() const = 0;
    virtual void setGenericMarkers(std::vector<int64_t> markers) = 0;
    virtual std::vector<int64_t> chorusMarkers() const = 0;
    virtual void setChorusMarkers(std::vector<int64_t> markers) = 0;
    virtual std::vector<int64_t> verseMarkers() const = 0;
    virtual void setVerseMarkers(std::vector<int64_t> markers) = 0;
    virtual std::vector<int64_t> bridgeMarkers() const = 0;
    virtual void setBridgeMarkers(std::vector<int64_t> markers) = 0;
};

} // namespace orvo
