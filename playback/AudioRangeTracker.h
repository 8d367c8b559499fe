// AudioRangeTracker: which song frames the time-stretch kit has pulled and
// not yet played out, so that the main thread can learn the song frame being
// heard.
//
// The kit's read callback records each pulled range {start, end}: end > start
// when the song is read forwards, end < start when it is read backwards
// (frames start − 1 down to end, as the reader reads backwards). After each render the played-out
// share (output frames × rate) is consumed from the oldest range. The start of the range being read is the next song frame to
// be heard (before the output's latency). Contiguous ranges are merged, so
// the ring only needs a slot per jump of the reader (loop wrap, seek) that is
// still in flight; it has room for far more than the kit pulls ahead of its
// first output. A consume never passes the last recorded range, and a reset
// seeds every slot with the new frame.
//
// Threads: record, consume and reset on the render thread (or the owner's
// thread while nothing renders); readFrame from any thread (atomics).
// Allocates nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace orvo {

class AudioRangeTracker {
public:
    static constexpr int kSlots = 64;

    AudioRangeTracker() { reset(-1); }

    // Every slot {frame, frame}; the read slot is 0 and holds the frame.
    void reset(int64_t frame) noexcept;
    // A pulled range (end < start: read backwards). False when the ring was full and the range was merged
    // into the latest one instead (the position then drifts; never corrupts).
    bool record(int64_t start, int64_t end) noexcept;
    // Frames played out; fractional shares carry over to the next call.
    void consume(double frames) noexcept;
    // The next song frame to be heard (before latency).
    int64_t readFrame() const noexcept {
        return ranges_[read_.load(std::memory_order_acquire)].start.load(std::memory_order_relaxed);
    }
    // +1 when the range being heard is read forwards, −1 backwards (when it
    // is used up: the direction of the latest range pulled).
    int readDirection() const noexcept;
    // Recorded ranges not yet fully consumed (the read slot included).
    int pendingRanges() const noexcept;

private:
    struct Range {
        std::atomic<int64_t> start{-1};
        std::atomic<int64_t> end{-1};
    };
    static int next(int i) noexcept { return i + 1 == kSlots ? 0 : i + 1; }

    std::array<Range, kSlots> ranges_;
    std::atomic<int> read_{0};
    int write_ = 1;          // the slot the next unmerged range goes to
    double carry_ = 0;       // fractional frames not yet consumed
    std::atomic<int> lastDirection_{1};
};

} // namespace orvo
