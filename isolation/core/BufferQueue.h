// VELKEffect::BufferQueue: fixed-capacity circular FIFO of floats, one per
// channel and direction of the spectral processor.
//
// Real time: append/read/advance/dropNewest/clear allocate nothing, take no
// lock and never throw; the buffer is made at construction (where a length
// below 1 fails a precondition). A call that does not fit (overflow, reading
// or dropping more than is queued, a negative length, no destination) is
// refused: it returns false and changes nothing, and the caller on the render
// thread raises its render fault.
#pragma once

#include <vector>

namespace VELKEffect {

class BufferQueue {
public:
    explicit BufferQueue(int length);

    // Copies inLength samples in at the write index, wrapping.
    bool append(const float* source, int inLength) noexcept;
    // Copies the inLength oldest samples out, wrapping; does not remove them.
    bool read(float* inDestination, int inLength) const noexcept;
    // Drops the inLength oldest samples.
    bool advance(int inLength) noexcept;
    // Takes back the inLength newest samples (the last append).
    bool dropNewest(int inLength) noexcept;
    // Empties the queue (the samples stay in the buffer).
    void clear() noexcept;

    int length() const noexcept { return _length; }
    int used() const noexcept { return _used; }
    int space() const noexcept { return _length - _used; }

private:
    int _length;
    std::vector<float> _buffer;
    int _readIndex = 0;
    int _writeIndex = 0;
    int _used = 0;
};

} // namespace VELKEffect
