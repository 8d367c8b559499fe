// Shared pieces of the waveform tests: a temporary folder, songs written as
// float WAV files with known per-window peaks, a queue drained by the test.
#pragma once

#include "WavWriter.h"
#include "analysis/Waveform.h"
#include "platform/foundation/Executor.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace waveformtest {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "orvo-waveform-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A main queue stand-in: closures wait until the test drains them.
class ManualQueue : public orvo::Executor {
public:
    void async(std::function<void()> work) override {
        std::lock_guard<std::mutex> lock(mutex_);
        work_.push_back(std::move(work));
    }
    std::size_t drain() {
        std::size_t ran = 0;
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (work_.empty()) return ran;
                next = std::move(work_.front());
                work_.pop_front();
            }
            next();
            ++ran;
        }
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> work_;
};

struct Song {
    std::vector<std::vector<float>> channels;
    int rate = 44100;
    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
    // The expected value of window i: the largest magnitude over all channels.
    std::vector<float> peaks() const {
        std::vector<float> out(frames() / 512, 0.0f);
        for (const auto& c : channels)
            for (std::size_t i = 0; i < out.size() * 512; ++i) out[i / 512] = std::max(out[i / 512], std::fabs(c[i]));
        return out;
    }
    bool write(const std::string& path) const {
        return orvo::test::WriteWav(path, channels, rate, orvo::test::WavFormat::kFloat32);
    }
};

// Mono, `frames` long, window i peaking at a value that depends on i, at a
// position inside the window that moves, with negative samples too.
inline Song patternSong(std::size_t frames, int rate = 44100) {
    Song s;
    s.rate = rate;
    s.channels.assign(1, std::vector<float>(frames, 0.0f));
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t w = i / 512;
        const float peak = float((w * 7919) % 1000 + 1) / 1001.0f;
        const float base = 0.25f * peak * float(std::sin(double(i) * 0.05));
        s.channels[0][i] = (i % 512 == (w * 37) % 512) ? ((w % 2) ? -peak : peak) : base;
    }
    return s;
}

// Runs a whole build: preProcess, every block, finishProcessing. Answers the number of blocks.
inline int scan(orvo::analysis::Waveform& w) {
    w.preProcess();
    int blocks = 0;
    while (w.processAudioBlock()) ++blocks;
    w.finishProcessing();
    return blocks;
}

inline std::vector<unsigned char> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<float> values(const orvo::analysis::Waveform& w) {
    std::vector<float> out(w.sampleCount());
    for (uint64_t i = 0; i < w.sampleCount(); ++i) out[i] = w.valueAtIndex(i);
    return out;
}

// While alive, no file of this process can grow past `bytes` (a disk with
// that little room); writes past it fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool active() const { return active_; }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
    bool active_ = false;
};

} // namespace waveformtest
