/*
 * Computes real Fourier transforms by running FFTW plans over buffers that each object owns.
 * `RealDft` allocates its two buffers, plans under the process-wide lock and then zeroes the
 * buffers; callers fill one, execute, and read the other. `RealFFT` wraps a single-precision
 * `RealDft`, copying the caller's arrays in and out, applying the scale and converting between
 * FFTW's interleaved bins and the packed split layout. The planner mutex and its waiter count are
 * the only state shared between objects.
 */
#include "platform/accelerate/RealFFT.h"

#include "platform/foundation/Precondition.h"

#include <fftw3.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <new>

namespace orvo::accelerate {

// A function-local static is initialised once even under concurrent first calls, and is ready for
// code that runs during static initialisation.
std::mutex& fftwPlannerMutex() {
    static std::mutex mutex;
    return mutex;
}

namespace {

std::atomic<int> plannerWaiters{0};

// Takes the planner lock, counted among its waiters until it holds it.
std::unique_lock<std::mutex> lockPlanner() {
    // Raised before the lock is requested, so a blocked thread is visible in the count; lowered
    // only once the lock is held, so the holder itself is not counted.
    plannerWaiters.fetch_add(1, std::memory_order_acq_rel);
    std::unique_lock<std::mutex> lock(fftwPlannerMutex());
    plannerWaiters.fetch_sub(1, std::memory_order_acq_rel);
    return lock;
}

// FFTW's single- and double-precision interfaces under one spelling.
template <typename T> struct Fftw;

// Plans travel as `void*` because `RealDft` stores them that way, which lets its header do without
// fftw3.h. Each specialisation casts back to its own plan type, so a plan must go back to the
// precision that made it.
template <> struct Fftw<float> {
    using Plan = fftwf_plan;
    using Complex = fftwf_complex;
    static float* allocReal(std::size_t n) { return fftwf_alloc_real(n); }
    static Complex* allocComplex(std::size_t n) { return fftwf_alloc_complex(n); }
    static void free(void* p) { fftwf_free(p); }
    static Plan planForward(int n, float* in, Complex* out) { return fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE); }
    static Plan planInverse(int n, Complex* in, float* out) { return fftwf_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE); }
    static void destroy(void* plan) { fftwf_destroy_plan(static_cast<Plan>(plan)); }
    static void execute(void* plan) { fftwf_execute(static_cast<Plan>(plan)); }
};

template <> struct Fftw<double> {
    using Plan = fftw_plan;
    using Complex = fftw_complex;
    static double* allocReal(std::size_t n) { return fftw_alloc_real(n); }
    static Complex* allocComplex(std::size_t n) { return fftw_alloc_complex(n); }
    static void free(void* p) { fftw_free(p); }
    static Plan planForward(int n, double* in, Complex* out) { return fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE); }
    static Plan planInverse(int n, Complex* in, double* out) { return fftw_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE); }
    static void destroy(void* plan) { fftw_destroy_plan(static_cast<Plan>(plan)); }
    static void execute(void* plan) { fftw_execute(static_cast<Plan>(plan)); }
};

} // namespace

int fftwPlannerWaiterCount() { return plannerWaiters.load(std::memory_order_acquire); }

template <typename T>
std::unique_ptr<RealDft<T>> RealDft<T>::create(std::size_t length, Directions directions) {
    using F = Fftw<T>;
    // FFTW takes the length as an int, so this check must precede the narrowing cast below.
    if (length == 0 || length > static_cast<std::size_t>(INT_MAX)) return nullptr;
    // From here the unique_ptr owns the object, so each early return runs the destructor on
    // whatever has been built so far.
    std::unique_ptr<RealDft> dft(new (std::nothrow) RealDft);
    if (!dft) return nullptr;
    dft->_length = length;
    dft->_samples = F::allocReal(length);
    // Integer division covers both parities: N = 8 gives 5 bins and N = 5 gives 3.
    auto* bins = F::allocComplex(length / 2 + 1);
    // An FFTW complex is two adjacent reals, so bin k sits at `_bins[2k]` and `_bins[2k + 1]`.
    dft->_bins = reinterpret_cast<T*>(bins);
    if (!dft->_samples || !bins) return nullptr;
    // Planning with ESTIMATE leaves the buffers alone and takes microseconds;
    // MEASURE would cost seconds per size for a few percent of speed.
    {
        // The destructor takes this same non-recursive mutex, so no planned `RealDft` may be
        // destroyed inside this block.
        const auto lock = lockPlanner();
        const int n = static_cast<int>(length);
        dft->_forwardPlan = F::planForward(n, dft->_samples, bins);
        if (directions == Directions::kBoth) dft->_inversePlan = F::planInverse(n, bins, dft->_samples);
    }
    if (!dft->_forwardPlan || (directions == Directions::kBoth && !dft->_inversePlan)) return nullptr;
    // FFTW's allocation is uninitialised; zeroing makes a transform run before any input is stored
    // read zeros.
    std::memset(dft->_samples, 0, sizeof(T) * length);
    std::memset(dft->_bins, 0, sizeof(T) * 2 * (length / 2 + 1));
    return dft;
}

template <typename T> RealDft<T>::~RealDft() {
    using F = Fftw<T>;
    // An object that failed before planning has no plans and skips the lock.
    if (_forwardPlan || _inversePlan) {
        const auto lock = lockPlanner();
        if (_forwardPlan) F::destroy(_forwardPlan);
        if (_inversePlan) F::destroy(_inversePlan);
    }
    F::free(_samples);
    F::free(_bins);
}

// The plan is bound to this object's buffers, so input must already be in `samples()`, and the
// result replaces what was in `bins()`.
template <typename T> void RealDft<T>::forward() { Fftw<T>::execute(_forwardPlan); }

template <typename T> void RealDft<T>::inverse() { Fftw<T>::execute(_inversePlan); }

template class RealDft<float>;
template class RealDft<double>;

RealFFT::RealFFT(std::size_t length) : _length(length) {
    // An even N has a Nyquist bin, which the packed element 0 needs. At N = 2 that element is the
    // whole spectrum.
    ORVO_PRECONDITION(length >= 2 && length % 2 == 0);
    _dft = RealDft<float>::create(length);
    if (!_dft) throw std::bad_alloc();
}

RealFFT::~RealFFT() = default;

void RealFFT::forward(const float* frame, float* realp, float* imagp, float scale) {
    const std::size_t half = _length / 2;
    std::memcpy(_dft->samples(), frame, sizeof(float) * _length);
    _dft->forward();
    const float* c = _dft->bins();
    realp[0] = c[0] * scale;
    // For real input, bins 0 and N/2 have no imaginary part, so both fit in element 0. With N = 8,
    // `half` is 4, this reads c[8], and the loop takes c[2] to c[7].
    imagp[0] = c[2 * half] * scale;
    for (std::size_t k = 1; k < half; ++k) {
        realp[k] = c[2 * k] * scale;
        imagp[k] = c[2 * k + 1] * scale;
    }
}

void RealFFT::inverse(const float* realp, const float* imagp, float* frame, float scale) {
    const std::size_t half = _length / 2;
    float* c = _dft->bins();
    c[0] = realp[0];
    // The buffer still holds values from an earlier run, so the imaginary parts of DC and Nyquist
    // are cleared explicitly.
    c[1] = 0.0f;
    c[2 * half] = imagp[0];
    c[2 * half + 1] = 0.0f;
    for (std::size_t k = 1; k < half; ++k) {
        c[2 * k] = realp[k];
        c[2 * k + 1] = imagp[k];
    }
    // The complex-to-real transform overwrites its input; the buffer is ours.
    _dft->inverse();
    const float* samples = _dft->samples();
    for (std::size_t n = 0; n < _length; ++n) frame[n] = samples[n] * scale;
}

} // namespace orvo::accelerate
