#include "engines/foundation/OstFft.h"

#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "engines/foundation/OstVector.h"
#include "engines/foundation/VectorClones.h"
#include "platform/accelerate/RealFFT.h"

namespace ostrel {

namespace {
// FFTW's planner is not thread-safe anywhere in the process: every layer that
// makes or destroys plans takes the one lock of the accelerate layer.
std::mutex& PlannerMutex() { return orvo::accelerate::fftwPlannerMutex(); }

// out[i] = in[i] * w[i], eight at a time (AVX where present); the products
// are the same either way. in may be out.
typedef float Lanes __attribute__((vector_size(8 * sizeof(float))));
ORVO_VECTOR_CLONES void WindowInto(const float* in, const float* w, float* out,
                                                                  size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Lanes a, b;
        std::memcpy(&a, in + i, sizeof a);
        std::memcpy(&b, w + i, sizeof b);
        a *= b;
        std::memcpy(out + i, &a, sizeof a);
    }
    for (; i < n; ++i) out[i] = in[i] * w[i];
}
}  // namespace

void MakeWindow(Window kind, float* w, size_t n) {
    const double twoPi = 2.0 * M_PI;
    for (size_t j = 0; j < n; ++j) {
        switch (kind) {
        case Window::kNone: w[j] = 1.0f; break;
        case Window::kHann:
            w[j] = static_cast<float>((1.0 - std::cos(twoPi * static_cast<double>(j + 1) /
                                                      static_cast<double>(n + 1))) * 0.5);
            break;
        case Window::kBlackman: {
            double x = static_cast<double>(j) / static_cast<double>(n);
            w[j] = static_cast<float>(0.42 - 0.5 * std::cos(twoPi * x) + 0.08 * std::cos(2.0 * twoPi * x));
            break;
        }
        }
    }
}

std::unique_ptr<CFft> CFft::Create(size_t n, Window window) {
    if (n < 4 || (n & (n - 1)) != 0 || n > (size_t{1} << 28)) return nullptr;
    std::unique_ptr<CFft> f(new CFft);
    f->n_ = n;
    f->real_ = static_cast<float*>(fftwf_malloc(sizeof(float) * n));
    f->complex_ = fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1));
    if (!f->real_ || !f->complex_) return nullptr;
    if (window != Window::kNone) {
        f->window_ = AllocFloat(n);
        if (!f->window_) return nullptr;
        MakeWindow(window, f->window_, n);
    }
    std::lock_guard<std::mutex> lock(PlannerMutex());
    auto* c = static_cast<fftwf_complex*>(f->complex_);
    f->forwardPlan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(n), f->real_, c, FFTW_ESTIMATE);
    f->inversePlan_ = fftwf_plan_dft_c2r_1d(static_cast<int>(n), c, f->real_, FFTW_ESTIMATE);
    if (!f->forwardPlan_ || !f->inversePlan_) return nullptr;
    return f;
}

CFft::~CFft() {
    {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        if (forwardPlan_) fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan_));
        if (inversePlan_) fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan_));
    }
    fftwf_free(real_);
    fftwf_free(complex_);
    FreeFloat(window_);
}

void CFft::Forward(const float* in, float* packed) {
    if (window_)
        WindowInto(in, window_, real_, n_);
    else
        std::memmove(real_, in, n_ * sizeof(float));
    fftwf_execute(static_cast<fftwf_plan>(forwardPlan_));
    const auto* c = static_cast<const fftwf_complex*>(complex_);
    const float nyquist = c[n_ / 2][0];
    packed[0] = c[0][0];
    // Bins 1 .. n/2-1 are (re, im) pairs in both layouts.
    std::memcpy(packed + 2, c[1], (n_ - 2) * sizeof(float));
    packed[1] = nyquist;
}

void CFft::Inverse(const float* packed, float* out) {
    auto* c = static_cast<fftwf_complex*>(complex_);
    c[0][0] = packed[0];
    c[0][1] = 0.0f;
    c[n_ / 2][0] = packed[1];
    c[n_ / 2][1] = 0.0f;
    for (size_t k = 1; k < n_ / 2; ++k) {
        c[k][0] = packed[2 * k];
        c[k][1] = packed[2 * k + 1];
    }
    // The c2r plan overwrites its input, which is our own scratch.
    fftwf_execute(static_cast<fftwf_plan>(inversePlan_));
    for (size_t i = 0; i < n_; ++i) out[i] = real_[i];
}

void CFft::Magnitudes(const float* packed, float* mag, size_t n) {
    mag[0] = std::fabs(packed[0]);
    for (size_t k = 1; k < n / 2; ++k) {
        float re = packed[2 * k], im = packed[2 * k + 1];
        mag[k] = std::sqrt(re * re + im * im);
    }
}

void CFft::Phases(const float* packed, float* phase, size_t n) {
    for (size_t k = 0; k < n / 2; ++k) phase[k] = PhaseAt(packed, k);
}

float CFft::PhaseAt(const float* packed, size_t k) {
    if (k == 0) return packed[0] < 0.0f ? static_cast<float>(M_PI) : 0.0f;
    return std::atan2(packed[2 * k + 1], packed[2 * k]);
}

}  // namespace ostrel
