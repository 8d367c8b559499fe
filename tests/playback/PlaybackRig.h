// A song playing through an OrvoOutputAudioUnit on the Manual device, one
// render cycle at a time, with the output kept for measuring.
#pragma once

#include "playback/OrvoOutputAudioUnit.h"

#include "audio/VELKExtendedAudioFile.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"

#include "TempDir.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace orvo::playbacktest {

inline constexpr int kRate = 44100;
inline constexpr uint32_t kCycle = 512;

// In-memory defaults with the faster kit engine unless a test asks otherwise.
inline void useDefaults(long quality = 300) {
    auto defaults = UserDefaults::inMemory();
    if (quality) defaults->setInteger(quality, "OrvoDiracQuality");
    UserDefaults::setStandardUserDefaults(defaults);
}

inline std::shared_ptr<ManualAudioBackend> installManualBackend() {
    auto backend = std::make_shared<ManualAudioBackend>();
    setSharedAudioBackend(backend);
    return backend;
}

// Before a cycle of the Manual device (stepped on this thread): waits until
// the reader's worker has refilled every buffer the render thread emptied,
// so the cycle finds the frames it needs however busy the machine is.
inline void awaitRefill(VELKAudioFileReader* reader) {
    if (reader) reader->waitUntilWorkerIdle();
}

// A song file on a real-time device (the Null one in these tests): the
// playback reader's usual ring of 5 buffers refilled by its own thread, the
// unit pulling from it.
struct DevicePlayback {
    std::shared_ptr<VELKExtendedAudioFile> file;
    std::shared_ptr<VELKAudioFileReader> reader;
    std::shared_ptr<OrvoOutputAudioUnit> unit;
};
inline DevicePlayback openOnDevice(const std::string& path) {
    DevicePlayback playback;
    playback.file = VELKExtendedAudioFile::initForPlaybackWithFilename(path);
    EXPECT_TRUE(playback.file) << path;
    if (!playback.file) return playback;
    playback.reader = VELKAudioFileReader::initWithBufferCount(5, 16384, playback.file->streamDescription());
    playback.reader->setAudioFile(playback.file);
    Error error;
    playback.unit = OrvoOutputAudioUnit::initWithStreamDescription(playback.file->streamDescription(), &error);
    EXPECT_TRUE(playback.unit) << error.description();
    if (playback.unit) playback.unit->setAudioBufferQueue(playback.reader);
    return playback;
}

struct Rig {
    std::shared_ptr<ManualAudioBackend> backend = installManualBackend();
    orvo::test::TempDir dir{"orvo-playback"};
    std::shared_ptr<VELKExtendedAudioFile> file;
    std::shared_ptr<VELKAudioFileReader> reader;
    std::shared_ptr<OrvoOutputAudioUnit> unit;
    std::vector<float> left, right;
    std::vector<int64_t> trackedAfterCycle; // currentTrackedReadFrame after each cycle

    explicit Rig(const std::vector<std::vector<float>>& channels) {
        const std::string path = (dir.path / "song.wav").string();
        EXPECT_TRUE(orvo::test::WriteWav(path, channels, kRate, orvo::test::WavFormat::kFloat32));
        file = VELKExtendedAudioFile::initForPlaybackWithFilename(path);
        // A ring long enough to hold every test song (18 s), filled on this
        // thread by start and seeks, so that no result depends on when the
        // refill thread gets to run.
        reader = VELKAudioFileReader::initWithBufferCount(48, 16384, file->streamDescription());
        reader->setAudioFile(file);
        Error error;
        unit = OrvoOutputAudioUnit::initWithStreamDescription(file->streamDescription(), &error);
        EXPECT_TRUE(unit) << error.description();
        if (unit) unit->setAudioBufferQueue(reader);
        mainQueue().runUntilIdle();
    }
    ~Rig() {
        if (unit) unit->stop();
        if (reader) reader->stop();
        unit.reset();
        mainQueue().runUntilIdle();
    }

    // Seeks the reader, starts it, then the unit (the player's order).
    void play(int64_t frame = 0) {
        reader->setCurrentFrame(frame);
        reader->start();
        unit->start();
    }
    void seek(int64_t frame) {
        reader->setCurrentFrame(frame);
        unit->setCurrentTrackedReadFrame(frame);
    }
    // Renders `cycles` cycles, each once the reader's worker has refilled the ring.
    void render(int cycles, AudioObjectID device = 0) {
        for (int i = 0; i < cycles; ++i) {
            awaitRefill(reader.get());
            float* const* out = backend->stepOutput(kCycle, device);
            ASSERT_TRUE(out) << "the device stream does not run";
            left.insert(left.end(), out[0], out[0] + kCycle);
            right.insert(right.end(), out[1], out[1] + kCycle);
            trackedAfterCycle.push_back(unit->currentTrackedReadFrame());
        }
    }
    void renderSeconds(double seconds) { render(int(std::ceil(seconds * kRate / kCycle))); }
};

// Output frames where the signal rises above `threshold` after at least
// `quiet` frames below it.
inline std::vector<int64_t> onsets(const std::vector<float>& x, float threshold, int64_t quiet = 2000) {
    std::vector<int64_t> found;
    int64_t lastLoud = -quiet - 1;
    for (int64_t i = 0; i < int64_t(x.size()); ++i) {
        if (std::fabs(x[size_t(i)]) < threshold) continue;
        if (i - lastLoud > quiet) found.push_back(i);
        lastLoud = i;
    }
    return found;
}

inline double peak(const std::vector<float>& x, int64_t from, int64_t to) {
    double p = 0;
    for (int64_t i = std::max<int64_t>(from, 0); i < std::min<int64_t>(to, int64_t(x.size())); ++i)
        p = std::max(p, double(std::fabs(x[size_t(i)])));
    return p;
}

} // namespace orvo::playbacktest
