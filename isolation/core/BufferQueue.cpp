#include "isolation/core/BufferQueue.h"

#include "platform/foundation/Precondition.h"

#include <algorithm>
#include <cstring>

namespace VELKEffect {

BufferQueue::BufferQueue(int length) : _length(length), _buffer(static_cast<std::size_t>(std::max(length, 0)), 0.0f) {
    ORVO_PRECONDITION(length > 0);
}

void BufferQueue::append(const float* source, int inLength) {
    ORVO_PRECONDITION(inLength <= _length);
    if (_used + inLength > _length) ::orvo::preconditionFailed("0", __FILE__, __LINE__, __func__);
    if (inLength <= 0) return;
    const int first = std::min(inLength, _length - _writeIndex);
    std::memcpy(_buffer.data() + _writeIndex, source, sizeof(float) * static_cast<std::size_t>(first));
    std::memcpy(_buffer.data(), source + first, sizeof(float) * static_cast<std::size_t>(inLength - first));
    _writeIndex = (_writeIndex + inLength) % _length;
    _used += inLength;
}

void BufferQueue::read(float* inDestination, int inLength) const {
    ORVO_PRECONDITION(inDestination);
    ORVO_PRECONDITION(inLength <= _length);
    ORVO_PRECONDITION(inLength <= _used);
    if (inLength <= 0) return;
    const int first = std::min(inLength, _length - _readIndex);
    std::memcpy(inDestination, _buffer.data() + _readIndex, sizeof(float) * static_cast<std::size_t>(first));
    std::memcpy(inDestination + first, _buffer.data(), sizeof(float) * static_cast<std::size_t>(inLength - first));
}

void BufferQueue::advance(int inLength) {
    ORVO_PRECONDITION(inLength <= _length);
    ORVO_PRECONDITION(inLength <= _used);
    if (inLength <= 0) return;
    _readIndex = (_readIndex + inLength) % _length;
    _used -= inLength;
}

void BufferQueue::dropNewest(int inLength) {
    ORVO_PRECONDITION(inLength <= _used);
    if (inLength <= 0) return;
    _writeIndex = (_writeIndex - inLength % _length + _length) % _length;
    _used -= inLength;
}

void BufferQueue::clear() {
    _used = 0;
    _readIndex = 0;
    _writeIndex = 0;
}

} // namespace VELKEffect
