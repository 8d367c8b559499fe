// orvo::DisplayTripleBuffer: hands whole frames of display data (spectra,
// averages) from the render thread to the threads that draw them.
//
// Three slots of one fixed length, made at construction. The writer fills
// its back slot and publishes it with one atomic exchange: it never waits,
// locks or allocates, and always has a slot to write. A reader takes the
// newest published slot with another exchange and copies from it; the slot it
// holds is its own until it takes a newer one, so it always sees one whole
// frame, never a frame half written.
//
// Threads: back()/publish() from one writer thread (the render thread) at a
// time. read() from any non-real-time thread: readers are serialised among
// themselves by a mutex that the writer never takes.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace orvo {

class DisplayTripleBuffer {
public:
    // Allocates three slots of `length` zeros.
    explicit DisplayTripleBuffer(std::size_t length) : slots_(3 * length, 0.0f), length_(length) {}
    DisplayTripleBuffer(const DisplayTripleBuffer&) = delete;
    DisplayTripleBuffer& operator=(const DisplayTripleBuffer&) = delete;

    std::size_t length() const noexcept { return length_; }

    // Writer: the slot to fill next. It holds whatever was written into it two
    // publications ago (or zeros), so the writer fills it completely.
    float* back() noexcept { return slots_.data() + back_ * length_; }

    // Writer: makes the back slot the newest frame; takes the slot readers
    // are not holding as the next back slot.
    void publish() noexcept {
        const unsigned previous = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel);
        back_ = previous & kSlotMask;
    }

    // Reader: calls read(const float* frame) with the newest published frame
    // (zeros before the first publication).
    template <typename Read> void read(Read&& read) const {
        std::lock_guard<std::mutex> lock(readerMutex_);
        if (middle_.load(std::memory_order_relaxed) & kFresh) {
            const unsigned newest = middle_.exchange(front_, std::memory_order_acq_rel);
            front_ = newest & kSlotMask;
        }
        read(static_cast<const float*>(slots_.data() + front_ * length_));
    }

private:
    static constexpr unsigned kSlotMask = 3;
    static constexpr unsigned kFresh = 4; // set on publication, cleared when a reader takes it

    std::vector<float> slots_;
    std::size_t length_;
    unsigned back_ = 0;                    // writer's slot
    mutable std::atomic<unsigned> middle_{1}; // the newest publication (or a spare), plus kFresh
    mutable unsigned front_ = 2;           // readers' slot, under readerMutex_
    mutable std::mutex readerMutex_;
};

} // namespace orvo
