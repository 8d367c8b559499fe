/*
 * Works out the new values behind the navigation, loop, speed, pitch, zoom and downbeat commands,
 * and leaves applying them to the caller. The location searches stop at the first match, so they
 * need ascending lists, which sortedLocations produces by merging several. The downbeat functions
 * return just the beats whose flag changes. The only state carried from one call to the next is
 * the loop anchor, which the caller keeps and extendedLoop updates.
 */
#include "app/Document/DocumentCommands.h"

#include <algorithm>
#include <cmath>

namespace orvo::commands {

int64_t nextLocation(const std::vector<int64_t>& list, int64_t frame, int64_t totalFrames) {
    for (int64_t v : list)
        if (v > frame) return v;
    return totalFrames;
}

// While playing, a location no more than kPreviousMarkerSkipFrames behind is passed over for the
// one before it; otherwise a repeated command would keep landing on the same marker. With none
// left the result is 0.
int64_t previousLocation(const std::vector<int64_t>& list, int64_t frame, bool playing) {
    int64_t result = 0;
    for (int64_t v : list) {
        if (v >= frame) break;
        if (!playing || frame - v > kPreviousMarkerSkipFrames) result = v;
    }
    return result;
}

PlaybackFrameRange markerBoundedLoopRange(const std::vector<int64_t>& markers, int64_t frame, int64_t totalFrames) {
    int64_t start = 0;
    for (int64_t m : markers) {
        // A marker exactly at the frame ends the range: markers 100 and 200 with frame 200 give
        // start 100, length 100.
        if (m >= frame) return {uint64_t(start), uint64_t(m - start)};
        start = m;
    }
    if (start != 0) return {uint64_t(start), uint64_t(std::max<int64_t>(0, totalFrames - start))};
    return {0, 0};
}

std::vector<int64_t> sortedLocations(std::vector<std::vector<int64_t>> lists) {
    std::vector<int64_t> out;
    for (auto& list : lists) out.insert(out.end(), list.begin(), list.end());
    std::sort(out.begin(), out.end());
    return out;
}

namespace {
constexpr double kSpeedSteps[] = {0.25, 0.5, 0.75, 1.0, 1.5};
}

// The comparison is strict, so 0.75 moves on to 1.0, while 0.6 goes to 0.75. At 1.5 or above the
// speed comes back unchanged.
double increasedSpeed(double speed) {
    for (double step : kSpeedSteps)
        if (speed < step) return step;
    return speed;
}

double decreasedSpeed(double speed) {
    for (auto it = std::rbegin(kSpeedSteps); it != std::rend(kSpeedSteps); ++it)
        if (speed > *it) return *it;
    return speed;
}

double finelyChangedSpeed(double speed, int direction) {
    return std::clamp(speed + direction * kFineSpeedStep, kLowestSpeed, kHighestSpeed);
}

double changedPitch(double pitch, double semitones) { return std::clamp(pitch + semitones, kLowestPitch, kHighestPitch); }

PlaybackFrameRange extendedLoop(PlaybackFrameRange loop, int64_t frame, int64_t currentFrame, int64_t& anchor) {
    auto between = [](int64_t a, int64_t b) {
        a = std::max<int64_t>(a, 0);
        b = std::max<int64_t>(b, 0);
        return PlaybackFrameRange{uint64_t(std::min(a, b)), uint64_t(std::max(a, b) - std::min(a, b))};
    };
    if (loop.length == 0) {
        anchor = currentFrame;
        return between(currentFrame, frame);
    }
    // The anchor is an end of the loop. One that is not (the loop was set
    // another way since) would give a loop on the wrong side: the end
    // farther from the frame is taken instead.
    const int64_t start = int64_t(loop.location), end = int64_t(loop.location + loop.length);
    if (anchor != start && anchor != end)
        anchor = std::abs(frame - start) > std::abs(frame - end) ? start : end;
    // Before, after or inside the loop alike: from the anchor to the frame.
    return between(anchor, frame);
}

double zoomStep(double zoom, int direction) {
    // Rounding to whole twentieths puts an off-grid zoom back on the grid: 0.52 stepped up is
    // 11.4, rounded to 11, giving 0.55.
    const float steps = std::nearbyint(float(zoom) / 0.05f + float(direction));
    return std::clamp(double(steps / 20.0f), 0.0, 1.0);
}

double intensityStep(double intensity, int direction) {
    return std::clamp(intensity + direction * double(0.1f), 0.0, 1.0);
}

std::vector<DownbeatChange> shiftedDownbeats(const std::vector<bool>& downbeats, int64_t offset, int64_t period) {
    if (period <= 0) return {};
    auto first = std::find(downbeats.begin(), downbeats.end(), true);
    if (first == downbeats.end()) return {};
    const int64_t d = int64_t(first - downbeats.begin()) % period;
    // The remainder of a negative offset is negative, so period is added before the last one:
    // offset -1, d 0, period 4 gives 3.
    const int64_t f = ((offset % period) + d + period) % period;
    if (f == d) return {};
    std::vector<bool> after = downbeats;
    // Clears only the old phase; downbeats elsewhere in the bar survive the shift.
    for (size_t i = size_t(d); i < after.size(); i += size_t(period)) after[i] = false;
    for (size_t i = size_t(f); i < after.size(); i += size_t(period)) after[i] = true;
    std::vector<DownbeatChange> changes;
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i] != downbeats[i]) changes.push_back({i, after[i]});
    return changes;
}

std::vector<DownbeatChange> downbeatsThrough(const std::vector<bool>& downbeats, size_t index, int64_t period) {
    if (period <= 0 || index >= downbeats.size() || downbeats[index]) return {};
    // Starts from an empty grid, so downbeats off the new phase are dropped: index 6 with period 4
    // leaves 2, 6, 10 and so on.
    std::vector<bool> after(downbeats.size(), false);
    for (size_t i = index % size_t(period); i < after.size(); i += size_t(period)) after[i] = true;
    std::vector<DownbeatChange> changes;
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i] != downbeats[i]) changes.push_back({i, after[i]});
    return changes;
}

std::string ordinal(int64_t n) {
    const int64_t m = n < 0 ? -n : n;
    const char* suffix = "th";
    // 11 to 13 keep "th" in every hundred (112th, but 121st), as do negative numbers.
    if (n >= 0 && (m % 100 < 11 || m % 100 > 13)) {
        if (m % 10 == 1) suffix = "st";
        else if (m % 10 == 2) suffix = "nd";
        else if (m % 10 == 3) suffix = "rd";
    }
    return std::to_string(n) + suffix;
}

} // namespace orvo::commands
