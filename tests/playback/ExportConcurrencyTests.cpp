// Exports on the player's queue while the main thread goes on: device
// changes, cancels at any moment, progress. Run under ThreadSanitizer.
#include "ExportRig.h"

#include "Patience.h"
#include "TestSignals.h"

#include "platform/dispatch/DispatchSemaphore.h"

#include <atomic>
#include <filesystem>

using namespace orvo;
using namespace orvo::playbacktest;
namespace ts = orvo::test;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    bool finished = false, ok = false;
    Error error;
};

// Starts the export and runs the main queue until it answers, calling
// `step` between drains.
Outcome runExport(PlayerRig& rig, VELKFrameRange range, const std::string& path, const std::function<void()>& step) {
    Outcome o;
    rig.player->exportRangeToFile(range, path, [&](bool ok, const Error& error) {
        o.finished = true;
        o.ok = ok;
        o.error = error;
    });
    EXPECT_TRUE(mainQueue().runUntil(
        [&] {
            if (step) step();
            return o.finished;
        },
        ts::kHangGuard));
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

// The export is held on its thread after its first second of audio: the main
// thread meanwhile runs its queue, hears the progress and takes the device
// changes without waiting for the export; once let go, the export finishes
// and the graph follows the default of that moment.
TEST(ExportConcurrency, DeviceChangesDuringAnExportWaitAndTheDefaultIsFollowedAfter) {
    useDefaults();
    PlayerRig rig(std::vector<std::vector<float>>(2, ts::sine(441, 0.5, kRate, 4 * kRate)));
    rig.backend->setDevices({outputDevice(2, "speakers"), outputDevice(3, "headphones")});
    DispatchSemaphore held, release;
    std::atomic<bool> heldOnce{false};
    rig.player->outputAudioUnit()->setExportSliceObserverForTesting([&](int64_t written) {
        if (written < kRate || heldOnce.exchange(true)) return;
        held.signal();
        (void)release.wait(ts::kHangGuard);
    });
    Outcome o;
    const std::string path = rig.file("out.wav");
    rig.player->exportRangeToFile({0, 3 * 44100}, path, [&](bool ok, const Error& error) {
        o.finished = true;
        o.ok = ok;
        o.error = error;
    });
    ASSERT_TRUE(held.wait(ts::kHangGuard)) << "the export never reached its first second";

    // Held: everything below runs on the main thread alone.
    bool ran = false;
    dispatchAsyncMain([&] { ran = true; });
    ASSERT_TRUE(mainQueue().runUntil([&] { return ran && !rig.listener->progress.empty(); }, ts::kHangGuard));
    for (int change = 0; change < 5; ++change) {
        const AudioObjectID target = change % 2 ? 2 : 3; // ends on the headphones
        rig.backend->setDefaultDevice(kAudioHardwarePropertyDefaultOutputDevice, target);
        rig.backend->postChange(kAudioObjectSystemObject, {kAudioHardwarePropertyDefaultOutputDevice});
        mainQueue().runUntilIdle();
    }
    EXPECT_FALSE(o.finished) << "the export is still held";
    EXPECT_FALSE(fs::exists(path));

    release.signal();
    ASSERT_TRUE(mainQueue().runUntil([&] { return o.finished; }, ts::kHangGuard));
    mainQueue().runUntilIdle();
    ASSERT_TRUE(o.ok) << o.error.description();
    EXPECT_EQ(readBack(path).frames, 3 * 44100);
    EXPECT_EQ(rig.player->outputAudioUnit()->currentDevice(), 3u) << "the default when the export ended";
    rig.player->outputAudioUnit()->setExportSliceObserverForTesting(nullptr);
    rig.player->startFilePlaying();
    EXPECT_TRUE(rig.backend->stepOutput(kCycle, 3));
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
