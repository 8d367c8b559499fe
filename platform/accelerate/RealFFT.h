// Real discrete Fourier transforms over FFTW3: the one place in the tree that
// makes, runs and destroys FFTW plans. Every other transform (the engine
// kit's packed `ostrel::CFft`, the math vectors' `fft()`) sits on `RealDft`.
//
// Threads: creation and destruction plan under one process-wide mutex and
// allocate; do them off the render thread. Running a transform allocates
// nothing and takes no lock; one object must not run two transforms at once
// (it owns its work buffers).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

namespace orvo::accelerate {

// FFTW's planner (plan creation and destruction) is not thread-safe and is
// process-wide. `RealDft` is the only code that plans; it takes this lock.
std::mutex& fftwPlannerMutex();
// How many callers of `RealDft` are waiting for that lock at this moment
// (any thread; a snapshot, for tests that show creation waits for it).
int fftwPlannerWaiterCount();

// The plain unnormalised DFT X[k] = sum_n x[n] e^(-2 pi i k n / N) of N real
// values (any N >= 1), in FFTW's own layout: bins 0 ... N/2 as interleaved
// (re, im) pairs. `inverse` computes sum_k X[k] e^(+2 pi i k n / N) over all
// N bins (no scaling) and overwrites the bins. T is float or double.
template <typename T> class RealDft {
public:
    enum class Directions { kForwardOnly, kBoth };

    // nullptr when length is 0 or beyond FFTW's int range, or when memory or
    // a plan cannot be made. Never throws.
    static std::unique_ptr<RealDft> create(std::size_t length, Directions directions = Directions::kBoth);
    ~RealDft();
    RealDft(const RealDft&) = delete;
    RealDft& operator=(const RealDft&) = delete;

    std::size_t length() const { return _length; }
    // N samples, aligned for FFTW: the input of `forward`, the output of `inverse`.
    T* samples() { return _samples; }
    // N/2 + 1 interleaved (re, im) pairs: the output of `forward`, the input of `inverse`.
    T* bins() { return _bins; }

    void forward();
    // Only for objects created with Directions::kBoth.
    void inverse();

private:
    RealDft() = default;
    std::size_t _length = 0;
    T* _samples = nullptr;
    T* _bins = nullptr;
    void* _forwardPlan = nullptr;
    void* _inversePlan = nullptr;
};

extern template class RealDft<float>;
extern template class RealDft<double>;

// Real DFT of even length N in the packed split layout.
//
// Spectrum layout (N/2 complex elements, split into real and imaginary arrays):
// element k, 1 <= k < N/2, is bin k of the plain unnormalised DFT; element 0
// is packed: its real part holds X[0] (DC) and its imaginary part X[N/2]
// (Nyquist).
//
// Scales are explicit: `forward` stores scale * X (scale 1 = plain DFT,
// 2 = the "twice the DFT" convention); `inverse` stores
// scale * sum_k X[k] e^(+2 pi i k n / N) over all N bins (the upper half being
// the conjugates of the lower), so forward(scale 1) then inverse(scale 1/N)
// returns the frame.
class RealFFT {
public:
    // length: even, >= 2 (precondition); throws std::bad_alloc when the
    // buffers or plans cannot be made.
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
    std::unique_ptr<RealDft<float>> _dft;
};

} // namespace orvo::accelerate
