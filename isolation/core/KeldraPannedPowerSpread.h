// KeldraPannedPowerSpread: a value holder of three equal-length float vectors
// describing the stereo field for display: `indexes` (pan position of each
// point, -1 left .. +1 right), `powers` (power at each position, filled by
// KeldraGetPowerSpread) and `envelope` (the pan window at each position,
// filled by KeldraGetPanWindow).
//
// The three properties are atomic: each accessor swaps or copies the shared
// vector pointer under a small lock, so readers on other threads always see a
// whole vector. Not for the render thread.
#pragma once

#include "platform/math/RealVector.h"

#include <memory>
#include <mutex>

class KeldraPannedPowerSpread {
public:
    using Pointer = std::shared_ptr<KeldraPannedPowerSpread>;
    using VectorPointer = VELKMutableRealVector::Pointer;

    // Points at 2i / (length - 1) - 1, powers and envelope zero. A length
    // below 2 cannot place both ends and is refused: the result is null.
    static Pointer initWithLength(long length);
    // The designated initialiser.
    static Pointer initWithIndexes(VectorPointer indexes, VectorPointer powers, VectorPointer envelope);

    KeldraPannedPowerSpread(VectorPointer indexes, VectorPointer powers, VectorPointer envelope);

    VectorPointer indexes() const;
    void setIndexes(VectorPointer v);
    VectorPointer powers() const;
    void setPowers(VectorPointer v);
    VectorPointer envelope() const;
    void setEnvelope(VectorPointer v);

private:
    mutable std::mutex _mutex;
    VectorPointer _indexes;
    VectorPointer _powers;
    VectorPointer _envelope;
};
