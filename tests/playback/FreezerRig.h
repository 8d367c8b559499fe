// A scrub freezer over a test song, heard through the shared backend's
// output (the Manual device unless a test installs another).
#pragma once

#include "playback/AudioFreezer.h"

#include "audio/VELKExtendedAudioFile.h"
#include "platform/dispatch/DispatchQueue.h"

#include "TempDir.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace orvo::playbacktest {

struct FreezerRig {
    orvo::test::TempDir dir{"orvo-freezer"};
    std::shared_ptr<VELKExtendedAudioFile> file;
    std::unique_ptr<AudioFreezer> freezer;
    KeldraRef bypassed = nullptr; // an isolator whose settings pass everything

    explicit FreezerRig(const std::vector<std::vector<float>>& channels, int rate = 44100) {
        const std::string path = (dir.path / "song.wav").string();
        EXPECT_TRUE(orvo::test::WriteWav(path, channels, rate, orvo::test::WavFormat::kFloat32));
        file = VELKExtendedAudioFile::initForPlaybackWithFilename(path);
        EXPECT_TRUE(file);
        Error error;
        freezer = AudioFreezer::initWithAudioFile(file, &error);
        EXPECT_TRUE(freezer) << error.description();
        bypassed = KeldraCreate(rate, 2, 8192);
        KeldraSetBypass(bypassed, 1);
    }
    ~FreezerRig() {
        freezer.reset();
        KeldraDestroy(bypassed);
    }

    // Buffers filled and not yet played.
    int64_t queued() const { return freezer->queuedBufferCount(); }
    // Waits until the producer has filled the ring again (false after a
    // minute: the producer hangs). Runs the main queue meanwhile.
    bool waitForFullRing() const {
        return mainQueue().runUntil([&] { return queued() == AudioFreezer::defaultBufferCount; },
                                    std::chrono::seconds(60));
    }
};

} // namespace orvo::playbacktest
