/*
 * Adapts a real DFT to a packed spectrum of n floats and supplies the windows applied before it.
 * Create fixes length, window and plan; Forward and Inverse then work through the plan's own
 * sample and bin buffers, so one object cannot run two transforms at once. The static magnitude
 * and phase helpers read the packed result and need no object.
 */
#include "engines/foundation/OstFft.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engines/foundation/OstVector.h"
#include "platform/accelerate/RealFFT.h"
#include "platform/accelerate/VectorOps.h"

namespace ostrel {

namespace acc = orvo::accelerate;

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
    // A power of two shares no bits with itself minus one: 8 & 7 is 0, while 12 & 11 is 8 and is
    // refused.
    if (n < 4 || (n & (n - 1)) != 0 || n > (size_t{1} << 28)) return nullptr;
    std::unique_ptr<CFft> f(new (std::nothrow) CFft);
    if (!f) return nullptr;
    f->n_ = n;
    if (window != Window::kNone) {
        f->window_ = AllocFloat(n);
        if (!f->window_) return nullptr;
        MakeWindow(window, f->window_, n);
    }
    // Plans are made (and destroyed) under the accelerate layer's planner lock.
    f->dft_ = acc::RealDft<float>::create(n);
    if (!f->dft_) return nullptr;
    return f;
}

CFft::~CFft() { FreeFloat(window_); }

void CFft::Forward(const float* in, float* packed) {
    float* samples = dft_->samples();
    if (window_)
        acc::vmul(in, window_, samples, n_);
    else
        std::memmove(samples, in, n_ * sizeof(float));
    dft_->forward();
    const float* c = dft_->bins();
    const float nyquist = c[n_];
    packed[0] = c[0];
    // Bins 1 .. n/2-1 are (re, im) pairs in both layouts.
    std::memcpy(packed + 2, c + 2, (n_ - 2) * sizeof(float));
    packed[1] = nyquist;
}

void CFft::Inverse(const float* packed, float* out) {
    float* c = dft_->bins();
    c[0] = packed[0];
    c[1] = 0.0f;
    c[n_] = packed[1];
    c[n_ + 1] = 0.0f;
    // Bins 1 to n/2-1 take n-2 floats; for n = 8 that is bins 1 to 3, six floats.
    std::memcpy(c + 2, packed + 2, (n_ - 2) * sizeof(float));
    // The c2r plan overwrites its input, which is our own scratch.
    dft_->inverse();
    std::memcpy(out, dft_->samples(), n_ * sizeof(float));
}

void CFft::Magnitudes(const float* packed, float* mag, size_t n) {
    mag[0] = std::fabs(packed[0]);
    // Ascending order permits in-place use: writing mag[k] never reaches the pairs still to be
    // read, which start at 2k+2.
    for (size_t k = 1; k < n / 2; ++k) {
        float re = packed[2 * k], im = packed[2 * k + 1];
        mag[k] = std::sqrt(re * re + im * im);
    }
}

void CFft::Phases(const float* packed, float* phase, size_t n) {
    for (size_t k = 0; k < n / 2; ++k) phase[k] = PhaseAt(packed, k);
}

float CFft::PhaseAt(const float* packed, size_t k) {
    // Bin 0 cannot go through atan2, because packed[1] holds the Nyquist value, not an imaginary
    // part of DC.
    if (k == 0) return packed[0] < 0.0f ? static_cast<float>(M_PI) : 0.0f;
    return std::atan2(packed[2 * k + 1], packed[2 * k]);
}

}  // namespace ostrel
