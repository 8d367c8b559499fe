/*
 * Works in frames: a mouse x is converted through the viewport, snapped if asked, held off the
 * neighbouring regions and last clamped to the song. The neighbour searches need the ranges in
 * ascending order and answer −1 for none. Callers test for results above 0, so a neighbour edge at
 * frame 0 sets no limit either; the clamp to 0 covers that case. The two scroll rules at the end
 * work in points and know nothing of frames.
 */
#include "ui/lanes/regions/RegionRanges.h"

#include <algorithm>

namespace orvo::lanes {

int64_t RegionRangeContext::nextSnapPoint(int64_t f) const {
    if (snapPoints)
        if (auto next = snapPoints->nextSnapPointForFrame(f)) return *next;
    return totalFrames();
}

std::optional<int64_t> RegionRangeContext::previousSnapPoint(int64_t f) const {
    if (!snapPoints) return std::nullopt;
    return snapPoints->previousSnapPointForFrame(f);
}

// Null entries are skipped and the order is kept, so the input must already be in ascending
// location.
std::vector<RegionRange> rangesOfRegions(const std::vector<OrvoRegionEntryPtr>& regions) {
    std::vector<RegionRange> out;
    out.reserve(regions.size());
    for (const auto& r : regions)
        if (r) out.push_back({r->location(), static_cast<int64_t>(r->length())});
    return out;
}

int64_t snappedSampleLocation(const RegionRangeContext& c, int64_t f) {
    // A frame on a snap point stays there (its neighbours are the points
    // strictly before and after it, and would tie).
    if (c.previousSnapPoint(f + 1) == f) return f;
    const int64_t next = c.nextSnapPoint(f);
    const int64_t previous = c.previousSnapPoint(f).value_or(0);
    // With snap points at 1000 and 2000, frame 1600 goes to 2000 (400 < 600) and 1400 to 1000. At
    // 1500 both distances are 500, the test fails and the earlier point wins.
    return next - f < f - previous ? next : previous;
}

int64_t nextRegionFromSample(const RegionRangeContext& c, int64_t f) {
    for (const RegionRange& r : c.regions)
        if (r.location >= f) return r.location;
    return -1;
}

int64_t previousRegionFromSample(const RegionRangeContext& c, int64_t f) {
    for (auto it = c.regions.rbegin(); it != c.regions.rend(); ++it) {
        const uint64_t end = static_cast<uint64_t>(it->end());
        if (end <= static_cast<uint64_t>(f)) return it->end();
    }
    return -1;
}

namespace {

int64_t maybeSnapped(const RegionRangeContext& c, int64_t f, bool snap) {
    return snap ? snappedSampleLocation(c, f) : f;
}

// {start, length} held inside the song: a region that would pass the end
// stops there; one longer than the song starts at 0.
RegionRange heldInsideSong(const RegionRangeContext& c, int64_t start, int64_t length) {
    const int64_t total = c.totalFrames();
    start = std::max<int64_t>(start, 0);
    // Two non-negative 64-bit values can't overflow an unsigned sum. With a total of 10000, start
    // 8000 and length 3000 pass the end, and the last return gives {7000, 3000}.
    if (static_cast<uint64_t>(start) + static_cast<uint64_t>(length) < static_cast<uint64_t>(total))
        return {start, length};
    if (length >= total) return {0, length};
    return {total - length, length};
}

} // namespace

RegionRange movedRange(const RegionRangeContext& c, double a, double b, RegionRange initial, bool snap) {
    const int64_t L = initial.location, N = initial.length;
    // Adding b - a to the old position keeps the mouse at the spot where it took hold of the
    // region. Only the start snaps; the end follows from the length.
    int64_t start = maybeSnapped(c, c.viewport.sampleFromPoint(c.viewport.pointFromSample(L) + b - a), snap);
    int64_t end = start + N;
    // Neighbours are looked up from the old range, not the new one, so a region can't jump over
    // one however far it is dragged. Region {4000, 1000} with a neighbour at 7000, dragged to
    // 6500, would end at 7500 and stops at 6000.
    const int64_t next = nextRegionFromSample(c, L + N);
    if (next > 0 && end > next) {
        end = next;
        start = next - N;
    }
    const int64_t previous = previousRegionFromSample(c, L);
    if (previous > 0 && start < previous) {
        start = previous;
        end = previous + N;
    }
    return heldInsideSong(c, start, end - start);
}

RegionRange resizedRangeRight(const RegionRangeContext& c, double a, double b, RegionRange initial, bool snap) {
    const int64_t L = initial.location, E = initial.end();
    int64_t e = maybeSnapped(c, c.viewport.sampleFromPoint(c.viewport.pointFromSample(E) - a + b), snap);
    const int64_t next = nextRegionFromSample(c, E);
    if (next > 0 && next < e) e = next;
    // The edge was dragged to or past the start. With start 1500 and snap points every 1000,
    // dragging to 1200 gives an end of 2000, so the region keeps a length.
    if (e <= L) {
        e = c.nextSnapPoint(L);
        // The first snap point may lie past the next region: touch, never overlap.
        if (next > 0 && next < e) e = next;
    }
    const int64_t start = std::max<int64_t>(L, 0);
    const int64_t length = e - L;
    const int64_t total = c.totalFrames();
    if (static_cast<uint64_t>(start) + static_cast<uint64_t>(length) < static_cast<uint64_t>(total))
        return {start, length};
    return {start, std::max<int64_t>(total - start, 0)};
}

RegionRange resizedRangeLeft(const RegionRangeContext& c, double, double b, RegionRange initial, bool snap) {
    const int64_t E = initial.end();
    // The edge goes to the mouse itself; the press position isn't used.
    const int64_t pointer = maybeSnapped(c, c.viewport.sampleFromPoint(b), snap);
    // Without a snap point before end − 1000 the limit is end − 1000 itself.
    const int64_t limit = c.previousSnapPoint(E - 1000).value_or(E - 1000);
    int64_t start = std::min(pointer, limit);
    // E - 1 keeps the region's own end from counting as its neighbour's. This bound is applied
    // after the limit and wins: a previous end at 7500 leaves {7500, 500} of a region ending at
    // 8000.
    const int64_t previous = previousRegionFromSample(c, E - 1);
    if (previous > 0 && start < previous) start = previous;
    start = std::max<int64_t>(start, 0);
    return {start, E - start};
}

RegionRange newRange(const RegionRangeContext& c, double a, double b) {
    int64_t s0 = snappedSampleLocation(c, c.viewport.sampleFromPoint(a));
    const int64_t s1 = snappedSampleLocation(c, c.viewport.sampleFromPoint(b));
    const bool leftwards = s0 > s1;
    // A start inside a region moves out of it, in the direction of the drag.
    for (const RegionRange& r : c.regions) {
        if (leftwards && r.location < s0 && s0 < r.end()) s0 = r.location;
        if (!leftwards && r.location <= s0 && s0 < r.end()) s0 = r.end();
    }
    if (leftwards) {
        const int64_t previous = previousRegionFromSample(c, s0);
        int64_t start = previous > 0 && s1 < previous ? previous : s1;
        // Moving the start out of a region can carry it past the mouse; the range then has length
        // 0, not a negative one.
        start = std::min(start, s0);
        return {start, s0 - start};
    }
    const int64_t next = nextRegionFromSample(c, s0);
    int64_t end = next > 0 && next < s1 ? next : s1;
    end = std::max(end, s0);
    return {s0, end - s0};
}

// Scrolls only when both the mouse and the region pass the same edge. With 200 to 600 visible, the
// mouse at 630 and the region ending at 650, the offset is 30.
double movedOffsetForRange(double startX, double width, ui::Rect visible, double mouseX) {
    const double vx = visible.minX(), vmax = visible.maxX();
    if (vx > startX && mouseX < vx) return mouseX - vx;
    if (mouseX > vmax && vmax < startX + width) return mouseX - vmax;
    return 0;
}

double resizedOffsetForRange(double startX, double width, ui::Rect visible, double beatSpacing,
                             double adjustingWidth) {
    const double endX = startX + width;
    const double vx = visible.minX(), vmax = visible.maxX();
    if (endX > vmax) return endX - vmax;
    if (endX > vx) return 0;
    if (endX < vx) return endX - vx;
    // Only an end exactly on the left edge gets here: a beat spacing of 20 and a view width of 10
    // scroll back by 40.
    return beatSpacing >= adjustingWidth ? -2 * beatSpacing : 0;
}

} // namespace orvo::lanes
