// The arithmetic behind the document's commands, kept free of the document
// so that each rule is one function: location-list searches, speed and pitch
// steps, loop extension, zoom and intensity steps, the downbeat grid.
// The document's command members (OrvoDocument+*.cpp) read their inputs,
// call these and write back with one call.
//
// Threads: pure functions, any thread.
#pragma once

#include "playback/PlaybackRoles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo::commands {

// While playing, the previous-location search skips locations this many
// frames or less behind the frame.
inline constexpr int64_t kPreviousMarkerSkipFrames = 22050;

// Location lists are ascending frame numbers.
// The first value after `frame`, else `totalFrames`.
int64_t nextLocation(const std::vector<int64_t>& list, int64_t frame, int64_t totalFrames);
// The last value before `frame` (while playing, only one more than 22,050
// frames behind it), else 0.
int64_t previousLocation(const std::vector<int64_t>& list, int64_t frame, bool playing);
// The range between the markers around `frame`: see OrvoMarkerManager.
PlaybackFrameRange markerBoundedLoopRange(const std::vector<int64_t>& markers, int64_t frame, int64_t totalFrames);
// Sorted copy of the union of lists.
std::vector<int64_t> sortedLocations(std::vector<std::vector<int64_t>> lists);
// The locations of entries, in their order.
template <class E> std::vector<int64_t> entryLocations(const std::vector<E>& entries) {
    std::vector<int64_t> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back(int64_t(e->location()));
    return out;
}

// Speed (a factor) and pitch (semitones).
inline constexpr double kLowestSpeed = 0.25, kHighestSpeed = 1.5, kFineSpeedStep = 0.01;
inline constexpr double kLowestPitch = -12, kHighestPitch = 12;
double increasedSpeed(double speed);          // next step of 0.25, 0.5, 0.75, 1, 1.5
double decreasedSpeed(double speed);          // previous step; above 1.5 goes to 1.5
double finelyChangedSpeed(double speed, int direction); // ±0.01, clamped
double changedPitch(double pitch, double semitones);    // clamped to ±12

// The loop after extending `loop` to `frame`; `anchor` is the fixed end
// (set, to `currentFrame`, only when there was no loop).
PlaybackFrameRange extendedLoop(PlaybackFrameRange loop, int64_t frame, int64_t currentFrame, int64_t& anchor);

// One step on the grid of twentieths (snapping off-grid values), clamped to [0, 1].
double zoomStep(double zoom, int direction);
// ±0.1 (its single-precision value), clamped to [0, 1].
double intensityStep(double intensity, int direction);

// Downbeat flags of `count` beats, index by index, after moving the grid:
// the indices that change and their new flags.
struct DownbeatChange {
    size_t index;
    bool downbeat;
};
// The whole grid by `offset` beats with period `period`; nothing without a
// downbeat or for a period of 0. Only downbeats on the old grid move.
std::vector<DownbeatChange> shiftedDownbeats(const std::vector<bool>& downbeats, int64_t offset, int64_t period);
// A regular grid of period `period` through beat `index`; nothing when that
// beat is already a downbeat or the period is 0.
std::vector<DownbeatChange> downbeatsThrough(const std::vector<bool>& downbeats, size_t index, int64_t period);

// "1st", "2nd", "3rd", "4th", "11th", "21st".
std::string ordinal(int64_t n);

} // namespace orvo::commands
