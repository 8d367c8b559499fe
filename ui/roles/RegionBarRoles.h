// What the region bar needs of the document and of the window that are not
// declared elsewhere yet: the snap points of the beat grid and the region
// scrubber's delegate. The document implements OrvoBeatManager (its
// declaration in the document's role header has the same name and
// signatures: keep one of the two when both meet); the document window
// controller implements OrvoRegionScrubberBarItemDelegate.
//
// Threads: main thread only. Ownership: holders keep roles weakly.
#pragma once

#include "model/OrvoUserEntry.h"

#include <cstdint>
#include <optional>

namespace orvo {

// Snap points of the beat grid: the marker locations and the beats the time
// signature keeps, ascending (frames; none past the ends). While playback
// runs the previous point skips points less than 22,050 frames before the
// frame.
class OrvoBeatManager {
public:
    virtual ~OrvoBeatManager() = default;
    // The first snap point after `frame`, if any.
    virtual std::optional<int64_t> nextSnapPointForFrame(int64_t frame) = 0;
    // The last snap point before `frame`, if any.
    virtual std::optional<int64_t> previousSnapPointForFrame(int64_t frame) = 0;
};

namespace lanes {

class OrvoRegionScrubberBarItem;

// Told of the region the user tapped on the region scrubber.
class OrvoRegionScrubberBarItemDelegate {
public:
    virtual ~OrvoRegionScrubberBarItemDelegate() = default;
    virtual void regionScrubberBarItemDidSelectRegion(OrvoRegionScrubberBarItem& item,
                                                      const OrvoRegionEntryPtr& region) = 0;
};

} // namespace lanes
} // namespace orvo
