// Shared pieces of the chromagram tests: songs written as WAV files, a
// calculation fed from memory, the user caches folder pointed at a test folder.
#pragma once

#include "WaveformTestSupport.h"
#include "analysis/Chromagram.h"
#include "audio/VELKAudioBuffer.h"

#include "TestSignals.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace chromagramtest {

using waveformtest::ManualQueue;
using waveformtest::TempFolder;

// Writes `mono` to both channels of a float WAV (or one channel with
// channels = 1); answers the path.
inline std::string writeSong(const TempFolder& dir, const std::string& name, const std::vector<float>& mono, int rate,
                             int channels = 2) {
    const std::string path = dir.file(name);
    std::vector<std::vector<float>> planar(static_cast<std::size_t>(channels), mono);
    if (!orvo::test::WriteWav(path, planar, rate, orvo::test::WavFormat::kFloat32)) return {};
    return path;
}

// Appends `samples` in one channel, 65,536 at a time, then finishes.
inline void feed(orvo::analysis::ChromagramCalculation& calculation, const std::vector<float>& samples) {
    orvo::VELKAudioBuffer buffer(65536, 1);
    for (std::size_t at = 0; at < samples.size(); at += 65536) {
        const std::size_t n = std::min<std::size_t>(65536, samples.size() - at);
        std::memcpy(buffer.audioBufferList()->mBuffers[0].mData, samples.data() + at, n * sizeof(float));
        calculation.appendChannelSum(buffer.audioBufferList(), n);
    }
    calculation.finish();
}

// Points the user caches folder at a folder for the life of the object.
class ScopedCaches {
public:
    explicit ScopedCaches(const std::string& folder) {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) saved_ = old;
        setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    }
    ~ScopedCaches() {
        if (saved_)
            setenv("XDG_CACHE_HOME", saved_->c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
    }

private:
    std::optional<std::string> saved_;
};

inline std::size_t argmax(const orvo::analysis::Chroma& c) {
    return static_cast<std::size_t>(std::max_element(c.begin(), c.end()) - c.begin());
}

} // namespace chromagramtest
