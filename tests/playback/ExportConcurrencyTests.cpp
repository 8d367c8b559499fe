// Exports on the player's queue while the main thread goes on: device
// changes, cancels at any moment, progress. Run under ThreadSanitizer.
#include "ExportRig.h"

#include "TestSignals.h"

#include <chrono>
#include <filesystem>

using namespace orvo;
using namespace orvo::playbacktest;
namespace ts = orvo::test;
namespace fs = std::filesystem;

namespace {

using Steady = std::chrono::steady_clock;

struct Outcome {
    bool finished = false, ok = false;
    Error error;
    Steady::duration longestMainGap{};
};

// Starts the export and runs the main queue until it answers, calling
// `step` between drains; notes the longest stretch the main thread was away.
Outcome runExport(PlayerRig& rig, VELKFrameRange range, const std::string& path, const std::function<void()>& step) {
    Outcome o;
    rig.player->exportRangeToFile(range, path, [&](bool ok, const Error& error) {
        o.finished = true;
        o.ok = ok;
        o.error = error;
    });
    auto last = Steady::now();
    mainQueue().runUntil(
        [&] {
            const auto now = Steady::now();
            o.longestMainGap = std::max(o.longestMainGap, now - last);
            last = now;
            if (step) step();
            return o.finished;
        },
        std::chrono::seconds(300));
    mainQueue().runUntilIdle();
    return o;
}

AudioDeviceDescription outputDevice(AudioObjectID id, const std::string& uid) {
    AudioDeviceDescription d;
    d.deviceID = id;
    d.uid = uid;
    d.name = uid;
    d.outputStreams = {AudioStreamInfo{id * 10, 1, 2, true, 0}};
    return d;
}

} // namespace

TEST(ExportConcurrency, DeviceChangesDuringAnExportWaitAndTheDefaultIsFollowedAfter) {
    useDefaults();
    PlayerRig rig(std::vector<std::vector<float>>(2, ts::sine(441, 0.5, kRate, 4 * kRate)));
    rig.backend->setDevices({outputDevice(2, "speakers"), outputDevice(3, "headphones")});
    int changes = 0;
    const auto o = runExport(rig, {0, 3 * 44100}, rig.file("out.wav"), [&] {
        if (changes >= 6) return;
        const AudioObjectID target = changes % 2 ? 2 : 3;
        rig.backend->setDefaultDevice(kAudioHardwarePropertyDefaultOutputDevice, target);
        rig.backend->postChange(kAudioObjectSystemObject, {kAudioHardwarePropertyDefaultOutputDevice});
        ++changes;
    });
    ASSERT_TRUE(o.ok) << o.error.description();
    EXPECT_LT(o.longestMainGap, std::chrono::milliseconds(500)) << "the main thread never waits for the export";
    EXPECT_EQ(readBack(rig.file("out.wav")).frames, 3 * 44100);
    EXPECT_EQ(rig.player->outputAudioUnit()->currentDevice(), 2u) << "the default when the export ended";
    rig.player->startFilePlaying();
    EXPECT_TRUE(rig.backend->stepOutput(kCycle, 2));
}

TEST(ExportConcurrency, ACancelAtAnyMomentGivesAWholeFileOrNone) {
    useDefaults();
    PlayerRig rig(std::vector<std::vector<float>>(2, ts::sine(441, 0.5, kRate, 3 * kRate)));
    int cancelled = 0, completed = 0;
    // Attempt k cancels once k progress reports have reached the main
    // thread: at once, at each point of the render, and (past the last
    // report) as the export finishes or after it has.
    for (int attempt = 0; attempt < 8; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::string path = rig.file("out" + std::to_string(attempt) + ".wav");
        rig.listener->progress.clear();
        bool sent = false;
        const auto o = runExport(rig, {0, 2 * 44100}, path, [&] {
            if (!sent && rig.listener->progress.size() >= size_t(attempt)) {
                rig.player->cancelWriteToFile();
                sent = true;
            }
        });
        if (o.ok) {
            ++completed;
            EXPECT_EQ(readBack(path).frames, 2 * 44100);
        } else {
            ++cancelled;
            EXPECT_EQ(o.error.code, kOrvoOutputAudioUnitErrorExportCancelled) << o.error.description();
            EXPECT_FALSE(fs::exists(path));
        }
    }
    EXPECT_GT(cancelled, 0);
    EXPECT_GT(completed, 0);
    // Nothing but the song and the finished exports is left in the folder.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(rig.dir.path)) {
        ++files;
        EXPECT_EQ(entry.path().filename().string().rfind('.', 0), std::string::npos) << entry.path();
    }
    EXPECT_EQ(files, 1 + completed);
}
