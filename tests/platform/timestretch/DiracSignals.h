// Sources and rendering for the time-stretch kit tests; signals and
// measurements are the shared ones of TestSignals.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "TestSignals.h"
#include "platform/timestretch/Dirac.h"

namespace orvo::test {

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

// The shared sine at kRate as a function of the input frame, for a Source.
inline std::function<float(long)> sineSignal(double hz, double amplitude = 0.5) {
    return [=](long n) { return sineSample(hz, amplitude, kRate, n); };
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

} // namespace orvo::test
