/*
 * Builds the evenly spaced position axis with its two value vectors, then guards each vector
 * pointer with one shared mutex.
 */
#include "isolation/core/KeldraPannedPowerSpread.h"

KeldraPannedPowerSpread::Pointer KeldraPannedPowerSpread::initWithLength(long length) {
    // A length of 1 would divide by zero in the scale below.
    if (length < 2) return nullptr;
    auto indexes = VELKMutableRealVector::realVectorWithIntegersRangingFrom(0, length);
    // Scaling before shifting puts the ends at exactly -1 and +1: for length 5 the factor is 0.5,
    // so 0 1 2 3 4 becomes 0 0.5 1 1.5 2 and then -1 -0.5 0 0.5 1.
    indexes->scaleBy(2.0f / static_cast<float>(length - 1));
    indexes->addScalar(-1.0f);
    auto powers = VELKMutableRealVector::realVectorWithLength(static_cast<std::size_t>(length));
    auto envelope = VELKMutableRealVector::realVectorWithLength(static_cast<std::size_t>(length));
    return initWithIndexes(std::move(indexes), std::move(powers), std::move(envelope));
}

KeldraPannedPowerSpread::Pointer KeldraPannedPowerSpread::initWithIndexes(VectorPointer indexes, VectorPointer powers,
                                                                          VectorPointer envelope) {
    return std::make_shared<KeldraPannedPowerSpread>(std::move(indexes), std::move(powers), std::move(envelope));
}

KeldraPannedPowerSpread::KeldraPannedPowerSpread(VectorPointer indexes, VectorPointer powers, VectorPointer envelope) {
    setIndexes(std::move(indexes));
    setPowers(std::move(powers));
    setEnvelope(std::move(envelope));
}

KeldraPannedPowerSpread::VectorPointer KeldraPannedPowerSpread::indexes() const {
    // The lock covers the pointer, not the floats behind it. The returned copy keeps its vector
    // alive even if a setter replaces it meanwhile.
    std::lock_guard<std::mutex> lock(_mutex);
    return _indexes;
}
void KeldraPannedPowerSpread::setIndexes(VectorPointer v) {
    std::lock_guard<std::mutex> lock(_mutex);
    _indexes = std::move(v);
}
KeldraPannedPowerSpread::VectorPointer KeldraPannedPowerSpread::powers() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _powers;
}
void KeldraPannedPowerSpread::setPowers(VectorPointer v) {
    std::lock_guard<std::mutex> lock(_mutex);
    _powers = std::move(v);
}
KeldraPannedPowerSpread::VectorPointer KeldraPannedPowerSpread::envelope() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _envelope;
}
// Each accessor locks separately, so replacing all three vectors is three steps and a reader may
// see some replaced before others.
void KeldraPannedPowerSpread::setEnvelope(VectorPointer v) {
    std::lock_guard<std::mutex> lock(_mutex);
    _envelope = std::move(v);
}
