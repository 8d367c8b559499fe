// A stereo song in memory as the time-stretch kit's read callback: frames
// from `at` on, silence past the end. For tests and benchmarks that run the
// kit alone beside the engine.
#pragma once

#include <cstddef>
#include <vector>

namespace orvo::playbacktest {

struct SongSource {
    const std::vector<std::vector<float>>* song;
    size_t at = 0;
    static long read(float** ch, long n, void* user) {
        auto* self = static_cast<SongSource*>(user);
        for (size_t c = 0; c < 2; ++c)
            for (long i = 0; i < n; ++i) {
                const size_t k = self->at + size_t(i);
                ch[c][i] = k < (*self->song)[c].size() ? (*self->song)[c][k] : 0.0f;
            }
        self->at += size_t(n);
        return n;
    }
};

} // namespace orvo::playbacktest
