/*
 * Keeps a ring of song ranges, written at one end as audio is pulled and used up at the other as
 * it is played. record extends the latest range or opens a slot at write_; consume moves the
 * oldest range's start towards its end and then steps read_ on. The start of the read slot is thus
 * the position reported.
 */
#include "playback/AudioRangeTracker.h"

#include <cmath>

namespace orvo {

void AudioRangeTracker::reset(int64_t frame) noexcept {
    for (Range& r : ranges_) {
        r.start.store(frame, std::memory_order_relaxed);
        r.end.store(frame, std::memory_order_relaxed);
    }
    // Slot 0 stays as an empty range at the frame, so a first record that starts there extends it
    // instead of taking a new slot.
    write_ = 1;
    carry_ = 0;
    lastDirection_.store(1, std::memory_order_relaxed);
    read_.store(0, std::memory_order_release);
}

namespace {
// +1 for a range read forwards, -1 backwards, 0 for an empty one.
int directionOf(int64_t start, int64_t end) noexcept { return (end > start) - (end < start); }
} // namespace

bool AudioRangeTracker::record(int64_t start, int64_t end) noexcept {
    if (const int direction = directionOf(start, end)) lastDirection_.store(direction, std::memory_order_relaxed);
    const int last = write_ == 0 ? kSlots - 1 : write_ - 1;
    Range& latest = ranges_[last];
    const int64_t latestStart = latest.start.load(std::memory_order_relaxed);
    const int64_t latestEnd = latest.end.load(std::memory_order_relaxed);
    const int latestDirection = directionOf(latestStart, latestEnd);
    // A range that goes on where the latest ends, in the same direction (or
    // after an empty one), extends it.
    if (latestEnd == start && (latestDirection == 0 || latestDirection == directionOf(start, end))) {
        latest.end.store(end, std::memory_order_relaxed);
        return true;
    }
    if (write_ == read_.load(std::memory_order_relaxed)) { // full: keep what is being read
        // The gap is swallowed: {100, 200} followed by {500, 600} becomes {100, 600}.
        latest.end.store(end, std::memory_order_relaxed);
        return false;
    }
    // An empty read slot (fully consumed, nothing after it) simply moves on.
    Range& slot = ranges_[write_];
    slot.start.store(start, std::memory_order_relaxed);
    slot.end.store(end, std::memory_order_relaxed);
    write_ = next(write_);
    return true;
}

void AudioRangeTracker::consume(double frames) noexcept {
    carry_ += frames;
    // Whole frames are taken and the rest is kept: two calls with 0.75 consume 0 and then 1 frame,
    // leaving 0.5.
    int64_t n = int64_t(std::floor(carry_));
    if (n <= 0) return;
    carry_ -= double(n);
    int read = read_.load(std::memory_order_relaxed);
    // With {100, 200} and {500, 400} pending, consuming 130 uses up the first range and moves the
    // second's start back to 470.
    while (n > 0) {
        Range& r = ranges_[read];
        const int64_t start = r.start.load(std::memory_order_relaxed);
        const int64_t end = r.end.load(std::memory_order_relaxed);
        const int64_t step = directionOf(start, end);
        const int64_t available = end > start ? end - start : start - end;
        if (available > n) {
            r.start.store(start + step * n, std::memory_order_relaxed);
            break;
        }
        n -= available;
        const int following = next(read);
        // Frames left over are dropped here. The range stays as an empty one at its end, where a
        // contiguous record can extend it.
        if (following == write_) { // nothing pulled beyond this range
            r.start.store(end, std::memory_order_relaxed);
            break;
        }
        read = following;
        read_.store(read, std::memory_order_release);
    }
}

int AudioRangeTracker::readDirection() const noexcept {
    const Range& r = ranges_[read_.load(std::memory_order_acquire)];
    const int direction = directionOf(r.start.load(std::memory_order_relaxed), r.end.load(std::memory_order_relaxed));
    return direction ? direction : lastDirection_.load(std::memory_order_relaxed);
}

int AudioRangeTracker::pendingRanges() const noexcept {
    const int read = read_.load(std::memory_order_acquire);
    // Adding kSlots keeps the difference positive after a wrap: read 62 and write 1 give 3, for
    // slots 62, 63 and 0.
    return (write_ - read + kSlots) % kSlots;
}

} // namespace orvo
