/*
 * Keeps samples in a ring whose read and write indexes wrap at a fixed length; a separate count
 * tells full from empty when the two indexes meet. read copies without consuming, so a caller
 * follows it with advance to free the space.
 */
#include "isolation/core/BufferQueue.h"

#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <cstring>

namespace VELKEffect {

// The size is clamped to 0 because the buffer is built before the check in the body can run.
BufferQueue::BufferQueue(int length) : _length(length), _buffer(static_cast<std::size_t>(std::max(length, 0)), 0.0f) {
    ORVO_PRECONDITION(length > 0);
}

bool BufferQueue::append(const float* source, int inLength) noexcept {
    if (inLength < 0 || inLength > space() || (inLength > 0 && !source)) return false;
    if (inLength == 0) return true;
    // With length 8, write index 6 and 5 samples, first is 2: slots 6 and 7, then 0 to 2.
    const int first = std::min(inLength, _length - _writeIndex);
    std::memcpy(_buffer.data() + _writeIndex, source, sizeof(float) * static_cast<std::size_t>(first));
    std::memcpy(_buffer.data(), source + first, sizeof(float) * static_cast<std::size_t>(inLength - first));
    _writeIndex = (_writeIndex + inLength) % _length;
    _used += inLength;
    return true;
}

bool BufferQueue::read(float* inDestination, int inLength) const noexcept {
    if (inLength < 0 || inLength > _used || !inDestination) return false;
    if (inLength == 0) return true;
    const int first = std::min(inLength, _length - _readIndex);
    std::memcpy(inDestination, _buffer.data() + _readIndex, sizeof(float) * static_cast<std::size_t>(first));
    std::memcpy(inDestination + first, _buffer.data(), sizeof(float) * static_cast<std::size_t>(inLength - first));
    return true;
}

bool BufferQueue::advance(int inLength) noexcept {
    if (inLength < 0 || inLength > _used) return false;
    _readIndex = (_readIndex + inLength) % _length;
    _used -= inLength;
    return true;
}

bool BufferQueue::dropNewest(int inLength) noexcept {
    if (inLength < 0 || inLength > _used) return false;
    // Adding _length keeps the dividend from going negative: index 1 less 3 in length 8 gives 6.
    _writeIndex = (_writeIndex - inLength + _length) % _length;
    _used -= inLength;
    return true;
}

void BufferQueue::clear() noexcept {
    _used = 0;
    _readIndex = 0;
    _writeIndex = 0;
}

} // namespace VELKEffect
