// Sources of uniformly random bytes for the spectral freeze.
//
// SystemRandomSource reads the kernel's cryptographic generator (getrandom);
// it allocates nothing and takes no lock. SeededRandomSource is a small
// deterministic generator for tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VELKEffect {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Fills count bytes at destination.
    virtual void fill(void* destination, std::size_t count) = 0;
};

class SystemRandomSource final : public RandomSource {
public:
    void fill(void* destination, std::size_t count) override;
    // The process-wide instance (stateless).
    static SystemRandomSource& shared();
};

class SeededRandomSource final : public RandomSource {
public:
    explicit SeededRandomSource(std::uint64_t seed) : _state(seed) {}
    void fill(void* destination, std::size_t count) override;

private:
    std::uint64_t _state;
};

} // namespace VELKEffect
