#include "platform/accelerate/RealFFT.h"

#include "platform/foundation/Precondition.h"

#include <fftw3.h>

#include <cstring>

namespace orvo::accelerate {

std::mutex& fftwPlannerMutex() {
    static std::mutex mutex;
    return mutex;
}

RealFFT::RealFFT(std::size_t length) : _length(length) {
    ORVO_PRECONDITION(length >= 2 && length % 2 == 0);
    std::lock_guard<std::mutex> lock(fftwPlannerMutex());
    _real = fftwf_alloc_real(length);
    _complex = fftwf_alloc_complex(length / 2 + 1);
    auto* complex = static_cast<fftwf_complex*>(_complex);
    // Planning with ESTIMATE leaves the buffers alone and takes microseconds;
    // MEASURE would cost seconds per size for a few percent of speed.
    _forwardPlan = fftwf_plan_dft_r2c_1d(static_cast<int>(length), _real, complex, FFTW_ESTIMATE);
    _inversePlan = fftwf_plan_dft_c2r_1d(static_cast<int>(length), complex, _real, FFTW_ESTIMATE);
    std::memset(_real, 0, sizeof(float) * length);
    std::memset(_complex, 0, sizeof(fftwf_complex) * (length / 2 + 1));
}

RealFFT::~RealFFT() {
    std::lock_guard<std::mutex> lock(fftwPlannerMutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(_forwardPlan));
    fftwf_destroy_plan(static_cast<fftwf_plan>(_inversePlan));
    fftwf_free(_real);
    fftwf_free(_complex);
}

void RealFFT::forward(const float* frame, float* realp, float* imagp, float scale) {
    const std::size_t half = _length / 2;
    std::memcpy(_real, frame, sizeof(float) * _length);
    fftwf_execute(static_cast<fftwf_plan>(_forwardPlan));
    const auto* c = static_cast<const fftwf_complex*>(_complex);
    realp[0] = c[0][0] * scale;
    imagp[0] = c[half][0] * scale;
    for (std::size_t k = 1; k < half; ++k) {
        realp[k] = c[k][0] * scale;
        imagp[k] = c[k][1] * scale;
    }
}

void RealFFT::inverse(const float* realp, const float* imagp, float* frame, float scale) {
    const std::size_t half = _length / 2;
    auto* c = static_cast<fftwf_complex*>(_complex);
    c[0][0] = realp[0];
    c[0][1] = 0.0f;
    c[half][0] = imagp[0];
    c[half][1] = 0.0f;
    for (std::size_t k = 1; k < half; ++k) {
        c[k][0] = realp[k];
        c[k][1] = imagp[k];
    }
    // The complex-to-real transform overwrites its input; the buffer is ours.
    fftwf_execute(static_cast<fftwf_plan>(_inversePlan));
    for (std::size_t n = 0; n < _length; ++n) frame[n] = _real[n] * scale;
}

} // namespace orvo::accelerate
