// The rules that turn mouse positions on the region bar into region ranges:
// snapping to the beat grid, no overlap with neighbouring regions, clamping
// to the song, a smallest length, and how far the song view scrolls to
// follow an edited region. Pure functions over the viewport, the snap points
// and the stored ranges; frames are signed 64-bit locations.
//
// Threads: any (no state); the roles they read are main-thread objects.
#pragma once

#include "model/OrvoUserEntry.h"
#include "platform/ui/drawing/Drawing.h"
#include "ui/roles/RegionBarRoles.h"
#include "ui/songview/MusicViewportManager.h"

#include <cstdint>
#include <vector>

namespace orvo::lanes {

// Whether `p` lies in `r` (minimum edges inside, maximum edges outside).
inline bool pointInRect(ui::Point p, ui::Rect r) {
    return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

struct RegionRange {
    int64_t location = 0;
    int64_t length = 0;
    int64_t end() const { return location + length; }
    bool operator==(const RegionRange&) const = default;
};

// What the rules read: the viewport (conversions, total frames), the snap
// points (none without a beat manager) and the stored regions' ranges in
// ascending location.
struct RegionRangeContext {
    songview::MusicViewportManager& viewport;
    OrvoBeatManager* snapPoints = nullptr;
    std::vector<RegionRange> regions;

    // The first snap point after f, else the total frames.
    int64_t nextSnapPoint(int64_t f) const;
    // The last snap point before f, else nothing.
    std::optional<int64_t> previousSnapPoint(int64_t f) const;
    int64_t totalFrames() const { return viewport.totalFrames(); }
};

std::vector<RegionRange> rangesOfRegions(const std::vector<OrvoRegionEntryPtr>& regions);

// f itself when it is a snap point, else the nearer of the snap points
// around it; a tie goes to the earlier one (0 when there is none before f).
int64_t snappedSampleLocation(const RegionRangeContext& c, int64_t f);
// The location of the first region starting at or after f, else −1.
int64_t nextRegionFromSample(const RegionRangeContext& c, int64_t f);
// Walking back from the last region: the end of the first one ending at or
// before f, else −1.
int64_t previousRegionFromSample(const RegionRangeContext& c, int64_t f);

// A region {L, N} dragged from x `a` to x `b`: stops on its neighbours, at
// frame 0 and at the song's end; a region longer than the song goes to 0.
RegionRange movedRange(const RegionRangeContext& c, double a, double b, RegionRange initial, bool snap);
// The right edge dragged from `a` to `b`: stops at the next region's start
// and the song's end; at or before the start it ends on the first snap point
// after the start.
RegionRange resizedRangeRight(const RegionRangeContext& c, double a, double b, RegionRange initial, bool snap);
// The left edge at the mouse x `b`: no closer to the end than the last snap
// point before end − 1000 frames (end − 1000 itself without one), never
// before the previous region's end or frame 0.
RegionRange resizedRangeLeft(const RegionRangeContext& c, double a, double b, RegionRange initial, bool snap);
// A new region dragged out from `a` to `b`, always snapped; its start never
// lies inside another region and it never reaches into a neighbour.
RegionRange newRange(const RegionRangeContext& c, double a, double b);

// How far the song view scrolls (points) to follow a moved region whose
// whole-point range is {startX, width}, with the visible part [vx, vx + vw]
// and the mouse at `mouseX`.
double movedOffsetForRange(double startX, double width, ui::Rect visible, double mouseX);
// The same for a resized region: brings its end into view; with the end
// exactly at the left edge, two beat spacings back when the beat spacing is
// at least the region view's width.
double resizedOffsetForRange(double startX, double width, ui::Rect visible, double beatSpacing,
                             double adjustingWidth);

} // namespace orvo::lanes
