// Sources and measurements for the time-stretch kit tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

#include "platform/timestretch/Dirac.h"

namespace orvo::test {

constexpr double kPi = 3.14159265358979323846;
constexpr float kRate = 44100.0f;

// A read callback over a signal function of the input frame index; counts
// every frame pulled.
struct Source {
    std::function<float(long frame)> signal;
    long pulled = 0;

    static long read(float** chdata, long numFrames, void* userData) {
        auto* self = static_cast<Source*>(userData);
        for (long i = 0; i < numFrames; ++i) {
            const float v = self->signal(self->pulled + i);
            chdata[0][i] = v;
            chdata[1][i] = v;
        }
        self->pulled += numFrames;
        return numFrames;
    }
};

inline std::function<float(long)> sine(double hz, float amplitude = 0.5f) {
    return [=](long n) { return amplitude * float(std::sin(2 * kPi * hz * double(n) / kRate)); };
}

// Renders `frames` of channel 0 in blocks of `block`.
inline std::vector<float> render(DiracInstance* dirac, size_t frames, size_t block = 512) {
    std::vector<float> out(frames), right(block);
    for (size_t done = 0; done < frames;) {
        size_t n = std::min(block, frames - done);
        float* channels[2] = {out.data() + done, right.data()};
        DiracProcess(channels, long(n), dirac);
        done += n;
    }
    return out;
}

// Frequency of the strongest component between lo and hi Hz: a Goertzel
// scan of the Hann-windowed range in 1 Hz steps, then 0.05 Hz steps around
// the best, refined by a parabola through the peak.
inline double peakFrequency(const std::vector<float>& x, size_t begin, size_t end, double lo, double hi) {
    std::vector<double> windowed(end - begin);
    for (size_t i = begin; i < end; ++i)
        windowed[i - begin] = x[i] * (0.5 - 0.5 * std::cos(2 * kPi * double(i - begin) / double(end - begin)));
    auto power = [&](double hz) {
        const double coeff = 2 * std::cos(2 * kPi * hz / kRate);
        double s1 = 0, s2 = 0;
        for (double v : windowed) {
            const double s = v + coeff * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        return s1 * s1 + s2 * s2 - coeff * s1 * s2;
    };
    auto scan = [&](double from, double to, double step) {
        double best = from, bestPower = -1;
        for (double f = from; f <= to; f += step)
            if (double p = power(f); p > bestPower) bestPower = p, best = f;
        return best;
    };
    const double coarse = scan(lo, hi, 1.0);
    const double step = 0.05;
    const double best = scan(coarse - 1.0, coarse + 1.0, step);
    const double a = power(best - step), b = power(best), c = power(best + step);
    const double denom = a - 2 * b + c;
    return denom != 0 ? best + 0.5 * step * (a - c) / denom : best;
}

} // namespace orvo::test
