// VELKEffect::BufferQueue: fixed-capacity circular FIFO of floats, one per
// channel and direction of the spectral processor.
//
// Real time: append/read/advance/clear allocate nothing and take no lock; the
// buffer is made at construction. Misuse (overflow, reading more than is
// queued) is a programming error and fails a precondition.
#pragma once

#include <vector>

namespace VELKEffect {

class BufferQueue {
public:
    explicit BufferQueue(int length);

    // Copies inLength samples in at the write index, wrapping.
    void append(const float* source, int inLength);
    // Copies the inLength oldest samples out, wrapping; does not remove them.
    void read(float* inDestination, int inLength) const;
    // Drops the inLength oldest samples.
    void advance(int inLength);
    // Takes back the inLength newest samples (the last append).
    void dropNewest(int inLength);
    // Empties the queue (the samples stay in the buffer).
    void clear();

    int length() const { return _length; }
    int used() const { return _used; }

private:
    int _length;
    std::vector<float> _buffer;
    int _readIndex = 0;
    int _writeIndex = 0;
    int _used = 0;
};

} // namespace VELKEffect
