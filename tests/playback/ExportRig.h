// A song file with a player over it, for export and player tests, and the
// reading back of exported files.
#pragma once

#include "PlaybackRig.h"

#include "playback/OrvoExtendedAudioFilePlayer.h"

#include <atomic>
#include <string>
#include <vector>

namespace orvo::playbacktest {

// Counts what the player tells its delegate.
struct PlayerListener : OrvoExtendedAudioFilePlayerDelegate {
    std::atomic<int> ends{0};
    std::vector<double> progress; // main thread
    // One report off the main thread turns this false for good.
    bool progressOnMainThread = true;
    void audioFilePlayerDidReachEndOfFile(OrvoExtendedAudioFilePlayer&) override { ends.fetch_add(1); }
    void audioFilePlayerUpdatedExportWithProgress(OrvoExtendedAudioFilePlayer&, double p) override {
        progressOnMainThread = progressOnMainThread && mainQueue().isCurrent();
        progress.push_back(p);
    }
};

struct PlayerRig {
    // Members are built in this order, so the manual backend is installed before the constructor
    // makes the player.
    std::shared_ptr<ManualAudioBackend> backend = installManualBackend();
    orvo::test::TempDir dir{"orvo-player"};
    std::string songPath;
    std::shared_ptr<OrvoExtendedAudioFilePlayer> player;
    std::shared_ptr<PlayerListener> listener = std::make_shared<PlayerListener>();

    // The song is written as 16-bit PCM unless `floatSamples`.
    explicit PlayerRig(const std::vector<std::vector<float>>& channels, int rate = kRate, bool floatSamples = false) {
        songPath = (dir.path / "song.wav").string();
        EXPECT_TRUE(orvo::test::WriteWav(songPath, channels, rate,
                                         floatSamples ? orvo::test::WavFormat::kFloat32 : orvo::test::WavFormat::kPcm16));
        Error error;
        auto file = VELKExtendedAudioFile::initForPlaybackWithFilenameOptions(songPath, nullptr);
        EXPECT_TRUE(file);
        player = OrvoExtendedAudioFilePlayer::initWithAudioFile(file, &error);
        EXPECT_TRUE(player) << error.description();
        if (player) player->setDelegate(listener);
        mainQueue().runUntilIdle();
    }
    ~PlayerRig() {
        // The player is stopped and released, and the main queue drained, while the listener, the
        // folder and the backend are still alive, since members are destroyed after this body.
        if (player) player->stopFilePlaying();
        player.reset();
        mainQueue().runUntilIdle();
    }
    std::string file(const std::string& name) const { return dir.file(name); }
};

// A whole file read back as float, one vector per channel.
struct ReadBack {
    std::shared_ptr<VELKExtendedAudioFile> file;
    std::vector<std::vector<float>> channels;
    int64_t frames = 0;
};

inline ReadBack readBack(const std::string& path) {
    ReadBack r;
    r.file = VELKExtendedAudioFile::initForPlaybackWithFilenameOptions(path, nullptr);
    // A file that can't be opened gives a null file, no channels and 0 frames.
    if (!r.file) return r;
    r.frames = r.file->frameCount();
    const uint32_t channels = r.file->streamDescription()->channelsPerFrame();
    r.channels.assign(channels, std::vector<float>(size_t(r.frames)));
    // AudioBufferList declares room for one buffer, so the memory is sized for the real channel
    // count.
    std::vector<unsigned char> memory(audioBufferListSize(channels));
    auto* list = reinterpret_cast<AudioBufferList*>(memory.data());
    list->mNumberBuffers = channels;
    int64_t at = 0;
    while (at < r.frames) {
        // n goes in as the frames wanted and comes back as the frames read. A file of 100,000
        // frames takes requests of 65,536 and 34,464.
        uint32_t n = uint32_t(std::min<int64_t>(65536, r.frames - at));
        // Each channel gets its own mono buffer of 4-byte floats pointing straight into the result
        // at the current frame. It is set again each round because the position and size change.
        for (uint32_t c = 0; c < channels; ++c) list->mBuffers[c] = {1, n * 4, r.channels[c].data() + at};
        r.file->readIntoAudioBufferList(list, at, &n);
        // Without this, a file that yields fewer frames than it states would loop for ever. The
        // unread rest stays zero.
        if (n == 0) break;
        at += n;
    }
    return r;
}

} // namespace orvo::playbacktest
