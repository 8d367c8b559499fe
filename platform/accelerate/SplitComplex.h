// The split-complex record and its owning buffer: one array of real parts,
// one of imaginary parts.
//
// `OrvoSplitComplex` is the plain C record, so that C interfaces (KeldraCore)
// can pass it across; it owns nothing. `orvo::accelerate::SplitComplex<float>`
// owns both arrays and hands out a record that always points into them;
// copying deep-copies both arrays and re-points the record. A buffer is used
// by one thread at a time; its accessors neither allocate nor lock.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrvoSplitComplex {
    float* realp;
    float* imagp;
} OrvoSplitComplex;

#ifdef __cplusplus
}

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvo::accelerate {

template <typename T> class SplitComplex {
    static_assert(std::is_same_v<T, float>, "the split record is single precision");

public:
    explicit SplitComplex(std::size_t length = 0) : _real(length, T(0)), _imag(length, T(0)) { point(); }
    SplitComplex(const SplitComplex& other) : _real(other._real), _imag(other._imag) { point(); }
    SplitComplex& operator=(const SplitComplex& other) {
        _real = other._real;
        _imag = other._imag;
        point();
        return *this;
    }
    SplitComplex(SplitComplex&& other) noexcept : _real(std::move(other._real)), _imag(std::move(other._imag)) {
        point();
        other.point();
    }
    SplitComplex& operator=(SplitComplex&& other) noexcept {
        _real = std::move(other._real);
        _imag = std::move(other._imag);
        point();
        other.point();
        return *this;
    }

    std::size_t size() const { return _real.size(); }
    T* realp() { return _real.data(); }
    T* imagp() { return _imag.data(); }
    const T* realp() const { return _real.data(); }
    const T* imagp() const { return _imag.data(); }
    const OrvoSplitComplex& split() const { return _split; }

private:
    void point() { _split = OrvoSplitComplex{_real.data(), _imag.data()}; }
    std::vector<T> _real;
    std::vector<T> _imag;
    OrvoSplitComplex _split{};
};

} // namespace orvo::accelerate
#endif
