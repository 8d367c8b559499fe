// Real discrete Fourier transform of even length N in the packed split layout.
//
// Spectrum layout (N/2 complex elements, split into real and imaginary arrays):
// element k, 1 <= k < N/2, is bin k of the plain unnormalised DFT
// X[k] = sum_n x[n] e^(-2 pi i k n / N); element 0 is packed: its real part
// holds X[0] (DC) and its imaginary part X[N/2] (Nyquist).
//
// Scales are explicit: `forward` stores scale * X (scale 1 = plain DFT,
// 2 = the "twice the DFT" convention); `inverse` stores
// scale * sum_k X[k] e^(+2 pi i k n / N) over all N bins (the upper half being
// the conjugates of the lower), so forward(scale 1) then inverse(scale 1/N)
// returns the frame.
//
// Threads: construction builds the FFTW plans under a process-wide mutex and
// allocates; do it off the render thread. `forward` and `inverse` allocate
// nothing and take no lock; one RealFFT must not run two transforms at once
// (it owns its work buffers).
#pragma once

#include <cstddef>
#include <mutex>

namespace orvo::accelerate {

// FFTW's planner (plan creation and destruction) is not thread-safe and is
// process-wide: every layer that makes FFTW plans takes this lock.
std::mutex& fftwPlannerMutex();

class RealFFT {
public:
    // length: even, >= 2.
    explicit RealFFT(std::size_t length);
    ~RealFFT();
    RealFFT(const RealFFT&) = delete;
    RealFFT& operator=(const RealFFT&) = delete;

    std::size_t length() const { return _length; }
    std::size_t spectrumLength() const { return _length / 2; }

    // frame: N samples; realp, imagp: N/2 each. frame may alias neither.
    void forward(const float* frame, float* realp, float* imagp, float scale = 1.0f);
    // realp, imagp: N/2 each (read only); frame: N samples.
    void inverse(const float* realp, const float* imagp, float* frame, float scale);

private:
    std::size_t _length;
    float* _real;     // N samples, FFTW-aligned
    void* _complex;   // N/2 + 1 complex values, FFTW-aligned
    void* _forwardPlan;
    void* _inversePlan;
};

} // namespace orvo::accelerate
