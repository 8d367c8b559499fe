#pragma once
// Power-of-two real FFT of the engines' kit: the kit's packed, unscaled
// interface over the accelerate layer's real DFT (orvo::accelerate::RealDft,
// FFTW3 single precision), with plans made at creation.
//
// Packed spectrum of length N (the kit's layout, shared by every engine):
//   p[0] = Re X[0] (DC), p[1] = Re X[N/2] (Nyquist),
//   p[2k] = Re X[k], p[2k+1] = Im X[k] for k = 1 .. N/2 - 1,
// where X[k] = sum_n x[n] exp(-2 pi i k n / N) — the plain discrete Fourier
// transform, no scaling. Inverse() undoes Forward() up to a factor N:
// Inverse(Forward(x)) = N * x.
//
// An object belongs to one engine instance and is used by one thread at a
// time; creating and destroying plans is serialised by the accelerate layer's
// one planner lock (FFTW's planner is not reentrant). Forward/Inverse never
// allocate.

#include <cstddef>
#include <memory>

#include "platform/accelerate/RealFFT.h"

namespace ostrel {

enum class Window { kNone, kHann, kBlackman };

// Fills w[0..n-1] with the kit's windows:
//   Hann:     (1 - cos(2 pi i / (n + 1))) / 2 for i = 1 .. n (no zero ends)
//   Blackman: 0.42 - 0.5 cos(2 pi j / n) + 0.08 cos(4 pi j / n), j = 0 .. n-1
void MakeWindow(Window kind, float* w, size_t n);

class CFft {
public:
    // Answers nullptr when n is not a power of two of at least 4, or when
    // memory or a plan cannot be made.
    static std::unique_ptr<CFft> Create(size_t n, Window window = Window::kNone);
    ~CFft();
    CFft(const CFft&) = delete;
    CFft& operator=(const CFft&) = delete;

    size_t Length() const { return n_; }

    // Packed forward transform of n real samples, multiplied first by the
    // window chosen at creation. in and packed may be the same array.
    void Forward(const float* in, float* packed);
    // Real inverse of a packed spectrum; in and out may be the same array.
    void Inverse(const float* packed, float* out);

    // n/2 magnitudes (bins 0 .. n/2-1; bin 0 is |DC|, the Nyquist value is
    // not included). packed and mag may be the same array.
    static void Magnitudes(const float* packed, float* mag, size_t n);
    // n/2 phases atan2(Im, Re) of bins 0 .. n/2-1 (bin 0: 0 or pi).
    static void Phases(const float* packed, float* phase, size_t n);
    // The phase of one bin k < n/2, exactly as Phases gives it.
    static float PhaseAt(const float* packed, size_t k);

private:
    CFft() = default;
    size_t n_ = 0;
    float* window_ = nullptr;  // nullptr for Window::kNone
    std::unique_ptr<orvo::accelerate::RealDft<float>> dft_;
};

}  // namespace ostrel
