// A bounded lock-free ring between exactly one producer thread and exactly
// one consumer thread, for trivially copyable values (events, commands).
//
// Real time: push() and pop() never allocate, never lock and never wait; the
// storage is allocated once by the constructor. A full ring refuses the push
// (returns false) instead of blocking. One thread may push, one other thread
// may pop; any further sharing needs a ring per producer.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace orvo {

template <typename T>
class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>, "SpscRing holds plain values only");

public:
    // Room for at least `capacity` values (rounded up to a power of two).
    explicit SpscRing(std::size_t capacity) {
        std::size_t size = 2;
        while (size < capacity + 1) size <<= 1;
        mask_ = size - 1;
        slots_ = std::make_unique<T[]>(size);
    }
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // The number of values the ring holds when full.
    std::size_t capacity() const noexcept { return mask_; }

    // Producer thread. False when the ring is full (the value is not stored).
    bool push(const T& value) noexcept {
        const std::size_t write = write_.load(std::memory_order_relaxed);
        const std::size_t next = (write + 1) & mask_;
        if (next == readCache_) {
            readCache_ = read_.load(std::memory_order_acquire);
            if (next == readCache_) return false;
        }
        slots_[write] = value;
        write_.store(next, std::memory_order_release);
        return true;
    }

    // Consumer thread. False when the ring is empty.
    bool pop(T& value) noexcept {
        const std::size_t read = read_.load(std::memory_order_relaxed);
        if (read == writeCache_) {
            writeCache_ = write_.load(std::memory_order_acquire);
            if (read == writeCache_) return false;
        }
        value = slots_[read];
        read_.store((read + 1) & mask_, std::memory_order_release);
        return true;
    }

    // Either thread; a snapshot that may be stale by the time it is used.
    bool empty() const noexcept {
        return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire);
    }

private:
    static constexpr std::size_t kLine = 64;  // bytes; keeps the two indexes on separate cache lines

    std::size_t mask_ = 0;
    std::unique_ptr<T[]> slots_;
    alignas(kLine) std::atomic<std::size_t> write_{0};
    std::size_t readCache_ = 0;  // producer's last view of read_
    alignas(kLine) std::atomic<std::size_t> read_{0};
    std::size_t writeCache_ = 0;  // consumer's last view of write_
};

} // namespace orvo
