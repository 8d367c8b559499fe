// A loop edge moved again and again while the loop plays, with the device
// pulling on its own thread at the device's pace: the ring hands out every
// frame of the song in order (no short pull, the position exact, the wrap at
// the edge last set), and through the whole player nothing of it is heard as
// a gap, a click or a playhead away from the audio.
#include "playback/OrvoExtendedAudioFilePlayer.h"

#include "audio/VELKExtendedAudioFile.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"

#include "TempDir.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

using namespace orvo;

namespace {

constexpr int kRate = 44100;
constexpr uint32_t kCycle = 512;
constexpr int kEdits = 50;
constexpr int kCyclesBetweenEdits = 3;
constexpr int64_t kLoopStart = kRate / 2;
constexpr int64_t kSeam = 256; // the reader's cross-fade into the next pass
constexpr float kRampStep = 1.0e-6f;

// The loop's end after edit `k`: 5.0 … 5.4 s, always beyond what the ring
// has read ahead while the edits go on.
int64_t loopEndAfterEdit(int k) { return 5 * kRate + (k % 5) * (kRate / 10); }
const int64_t kFinalLoopEnd = loopEndAfterEdit(kEdits - 1);

// A device thread: calls `cycle(k)` once per device period (512 frames at
// 44.1 kHz) on a steady schedule, as a sound card asks for audio, until
// `cycles` have run. A cycle that comes late is not made up by waiting less
// than nothing: the schedule then runs as fast as the cycles do.
class PacedDevice {
public:
    PacedDevice(int cycles, std::function<void(int)> cycle)
        : thread_([this, cycles, cycle = std::move(cycle)] {
              const auto period = std::chrono::nanoseconds(int64_t(1e9 * kCycle / kRate));
              auto deadline = std::chrono::steady_clock::now();
              for (int k = 0; k < cycles; ++k) {
                  std::this_thread::sleep_until(deadline);
                  deadline += period;
                  cycle(k);
                  done_.store(k + 1, std::memory_order_release);
                  done_.notify_all();
              }
          }) {}
    ~PacedDevice() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // Test thread: returns once `count` cycles have run.
    void waitForCycles(int count) {
        for (int seen = done_.load(std::memory_order_acquire); seen < count; seen = done_.load(std::memory_order_acquire))
            done_.wait(seen, std::memory_order_acquire);
    }

private:
    std::atomic<int> done_{0};
    std::thread thread_;
};

// Moves the loop's end fifty times, a few device cycles apart.
void moveTheLoopEnd(PacedDevice& device, int firstCycle, const std::function<void(int64_t end)>& setEnd) {
    for (int k = 0; k < kEdits; ++k) {
        device.waitForCycles(firstCycle + k * kCyclesBetweenEdits);
        setEnd(loopEndAfterEdit(k));
    }
}

std::string writeSong(const orvo::test::TempDir& dir, const std::vector<float>& samples) {
    const std::string path = (dir.path / "song.wav").string();
    EXPECT_TRUE(orvo::test::WriteWav(path, {samples, samples}, kRate, orvo::test::WavFormat::kFloat32));
    return path;
}

} // namespace

// The ring under a song whose every sample is its frame number (× 10⁻⁶):
// each pull is whole, every frame is the song frame the loop puts there,
// the reader's position names the next frame exactly, and the one wrap
// comes at the last end set, its seam cross-faded.
TEST(LoopEditWhilePlaying, TheRingHandsOutEveryFrameInOrderWhileTheLoopEndMoves) {
    orvo::test::TempDir dir{"orvo-loop-edit"};
    std::vector<float> ramp(size_t(7 * kRate));
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(double(i) * kRampStep);
    auto file = VELKExtendedAudioFile::initForPlaybackWithFilename(writeSong(dir, ramp));
    ASSERT_TRUE(file);
    auto reader = VELKAudioFileReader::initWithBufferCount(5, 16384, file->streamDescription());
    ASSERT_TRUE(reader);
    reader->setAudioFile(file);
    reader->setLooping(true);
    reader->setLoopRange({uint64_t(kLoopStart), uint64_t(loopEndAfterEdit(0) - kLoopStart)});
    reader->setCurrentFrame(kLoopStart);
    reader->start();

    // Pulls until half a second past the wrap.
    const int cycles = int((kFinalLoopEnd - kLoopStart + kRate / 2) / kCycle);
    std::vector<float> pulled(size_t(cycles) * kCycle, -1.0f);
    std::vector<int64_t> positionBefore(static_cast<size_t>(cycles));
    std::vector<uint32_t> copied(static_cast<size_t>(cycles));
    {
        PacedDevice device(cycles, [&](int k) {
            float* out = pulled.data() + size_t(k) * kCycle;
            AudioBufferList list{};
            list.mNumberBuffers = 1;
            list.mBuffers[0] = {1, kCycle * uint32_t(sizeof(float)), out};
                uint32_t frames = kCycle;
            VELKAudioFileReaderCopyInto(reader.get(), &list, &frames, &positionBefore[size_t(k)], nullptr);
            copied[size_t(k)] = frames;
        });
        moveTheLoopEnd(device, kRate / 4 / int(kCycle), [&](int64_t end) {
            reader->setLoopRange({uint64_t(kLoopStart), uint64_t(end - kLoopStart)});
            EXPECT_TRUE(reader->refillFromNextFrame([](int64_t) { return true; }));
        });
        device.join();
    }
    reader->stop();

    int shortPulls = 0;
    for (uint32_t n : copied) shortPulls += n < kCycle ? 1 : 0;
    EXPECT_EQ(shortPulls, 0) << "pulls that got less than a cycle (silence on the device)";

    // Where every pulled frame belongs: the loop from its start, wrapping
    // once at the final end; the last kSeam frames of the pass fade into
    // those that lead into the loop start.
    auto expectedFrame = [](int64_t i) {
        const int64_t frame = kLoopStart + i;
        return frame < kFinalLoopEnd ? frame : frame - (kFinalLoopEnd - kLoopStart);
    };
    int wrongFrames = 0, wrongPositions = 0;
    int64_t firstWrong = -1;
    for (int64_t i = 0; i < int64_t(pulled.size()); ++i) {
        const int64_t frame = expectedFrame(i);
        const double value = pulled[size_t(i)];
        bool right;
        if (frame >= kFinalLoopEnd - kSeam && frame < kFinalLoopEnd) {
            const double a = double(frame) * kRampStep, b = double(frame - (kFinalLoopEnd - kLoopStart)) * kRampStep;
            right = value >= std::min(a, b) - 1e-6 && value <= std::max(a, b) + 1e-6;
        } else {
            right = std::llround(value / kRampStep) == frame;
        }
        if (!right && wrongFrames++ == 0) firstWrong = i;
    }
    for (int k = 0; k < cycles; ++k)
        if (positionBefore[size_t(k)] != expectedFrame(int64_t(k) * kCycle)) ++wrongPositions;
    EXPECT_EQ(wrongFrames, 0) << "the first at pulled frame " << firstWrong << ": "
                              << (firstWrong >= 0 ? pulled[size_t(firstWrong)] / kRampStep : 0.0) << " for "
                              << (firstWrong >= 0 ? expectedFrame(firstWrong) : 0);
    EXPECT_EQ(wrongPositions, 0) << "cycles whose reader position was not the frame pulled next";
}

namespace {

// One loop edit at a chosen moment of a pass. The ring's blocks start at the
// loop start and hold 16,384 frames, so the frames below name where in the
// block being drained the edit comes.
constexpr int64_t kBlock = 16384;
struct OneEdit {
    const char* name;
    int64_t oldEnd;   // the loop's end while the pass begins
    int64_t editAt;   // the reader position at which the edit is made
    int64_t newEnd;   // the loop's end it sets
};

// A pass the ring handed out, read back from the ramp.
struct Pass {
    int64_t end = 0;    // the first frame not played before the wrap
    int64_t wrapAt = 0; // the pulled index of the pass start after it
};

} // namespace

// Single edits that the blocks already read cannot follow as they are: the
// new end inside the block being drained, an edit in the last 0.4 s of the
// pass (the block ends the pass, its seam faded into the old next pass), and
// the end moved behind the playhead. The device never goes short, every
// frame is the song frame in order up to the wrap, whose seam is a blend
// into the frames before the loop start, the next pass runs to the new end,
// the position names the frame pulled next, and the pass after the edit
// ends at the new end, or (when that is behind or right at the playhead)
// soon after the frame playing at the edit.
TEST(LoopEditWhilePlaying, AnEditTheBlockBeingDrainedCannotFollowLeavesNoGap) {
    const OneEdit edits[] = {
        {"new end inside the block being drained", kLoopStart + 6 * kBlock, kLoopStart + 3 * kBlock + 1000,
         kLoopStart + 3 * kBlock + 13000},
        {"new end later, in the pass's last block", kLoopStart + 6 * kBlock + 14000, kLoopStart + 6 * kBlock + 1500,
         kLoopStart + 7 * kBlock + 5000},
        {"new end earlier, in the pass's last block", kLoopStart + 6 * kBlock + 14000, kLoopStart + 6 * kBlock + 1500,
         kLoopStart + 6 * kBlock + 10000},
        {"new end right ahead of the playhead", kLoopStart + 6 * kBlock, kLoopStart + 3 * kBlock + 1000,
         kLoopStart + 3 * kBlock + 1600},
        {"new end behind the playhead", kLoopStart + 6 * kBlock, kLoopStart + 3 * kBlock + 1000,
         kLoopStart + 2 * kBlock},
        {"new end later, just before the old wrap", kLoopStart + 6 * kBlock, kLoopStart + 6 * kBlock - 3000,
         kLoopStart + 7 * kBlock},
    };
    orvo::test::TempDir dir{"orvo-loop-edit"};
    std::vector<float> ramp(size_t(7 * kRate));
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(double(i) * kRampStep);
    const std::string song = writeSong(dir, ramp);
    // How far past the frame playing at the edit a pass may still run.
    constexpr int64_t kReach = kRate / 5;
    for (const OneEdit& edit : edits) {
        SCOPED_TRACE(edit.name);
        auto file = VELKExtendedAudioFile::initForPlaybackWithFilename(song);
        ASSERT_TRUE(file);
        auto reader = VELKAudioFileReader::initWithBufferCount(5, uint32_t(kBlock), file->streamDescription());
        ASSERT_TRUE(reader);
        reader->setAudioFile(file);
        reader->setLooping(true);
        reader->setLoopRange({uint64_t(kLoopStart), uint64_t(edit.oldEnd - kLoopStart)});
        reader->setCurrentFrame(kLoopStart);
        reader->start();

        const int64_t firstPassBound = std::max(edit.newEnd, edit.editAt + kReach) + kReach;
        const int cycles = int((firstPassBound - kLoopStart + edit.newEnd - kLoopStart + kRate / 4) / kCycle);
        std::vector<float> pulled(size_t(cycles) * kCycle, -1.0f);
        std::vector<int64_t> positionBefore(static_cast<size_t>(cycles));
        std::vector<uint32_t> copied(static_cast<size_t>(cycles));
        int64_t editedAt = -1;
        {
            PacedDevice device(cycles, [&](int k) {
                AudioBufferList list{};
                list.mNumberBuffers = 1;
                list.mBuffers[0] = {1, kCycle * uint32_t(sizeof(float)), pulled.data() + size_t(k) * kCycle};
                uint32_t frames = kCycle;
                VELKAudioFileReaderCopyInto(reader.get(), &list, &frames, &positionBefore[size_t(k)], nullptr);
                copied[size_t(k)] = frames;
            });
            device.waitForCycles(int((edit.editAt - kLoopStart + kCycle - 1) / kCycle));
            reader->setLoopRange({uint64_t(kLoopStart), uint64_t(edit.newEnd - kLoopStart)});
            EXPECT_TRUE(reader->refillFromNextFrame([&](int64_t next) {
                editedAt = next;
                return true;
            }));
            device.join();
        }
        reader->stop();

        int shortPulls = 0;
        for (uint32_t n : copied) shortPulls += n < kCycle ? 1 : 0;
        EXPECT_EQ(shortPulls, 0) << "pulls that got less than a cycle (silence on the device)";

        // The wraps: the loop start after a seam whose kSeam frames blend the
        // pass's end into the frames that lead into the loop start; every
        // other frame is the one after the frame before it.
        std::vector<int64_t> frame(pulled.size());
        for (size_t i = 0; i < pulled.size(); ++i) frame[i] = std::llround(pulled[i] / kRampStep);
        std::vector<Pass> passes;
        std::vector<bool> inSeam(frame.size(), false);
        for (int64_t i = kSeam + 1; i + 1 < int64_t(frame.size()); ++i) {
            if (frame[size_t(i)] != kLoopStart || frame[size_t(i + 1)] != kLoopStart + 1) continue;
            const int64_t end = frame[size_t(i - kSeam - 1)] + 1 + kSeam;
            int unblended = 0;
            for (int64_t j = 0; j < kSeam; ++j) {
                const double x = double(end - kSeam + j) * kRampStep, y = double(kLoopStart - kSeam + j) * kRampStep;
                const double v = pulled[size_t(i - kSeam + j)];
                if (v < std::min(x, y) - 1e-6 || v > std::max(x, y) + 1e-6) ++unblended;
                inSeam[size_t(i - kSeam + j)] = true;
            }
            EXPECT_EQ(unblended, 0) << "seam frames that are not a blend, before pulled frame " << i;
            passes.push_back({end, i});
        }
        int breaks = 0;
        int64_t firstBreak = -1;
        for (int64_t i = 1; i < int64_t(frame.size()); ++i) {
            if (inSeam[size_t(i)] || inSeam[size_t(i - 1)] || frame[size_t(i)] == frame[size_t(i - 1)] + 1) continue;
            if (breaks++ == 0) firstBreak = i;
        }
        EXPECT_EQ(breaks, 0) << "frames out of order, the first at pulled frame " << firstBreak << ": "
                             << (firstBreak >= 0 ? frame[size_t(firstBreak)] : 0) << " after "
                             << (firstBreak >= 1 ? frame[size_t(firstBreak - 1)] : 0);
        EXPECT_GE(editedAt, edit.editAt);
        if (passes.size() < 2) {
            ADD_FAILURE() << "the pass of the edit and the next one do not both wrap";
            continue;
        }
        // The pass of the edit ends at the new end when the edit comes in
        // time for it (and not right before the old wrap), and never much
        // later than the frame playing at the edit.
        if (edit.newEnd >= editedAt + kReach && edit.oldEnd >= editedAt + kReach) {
            EXPECT_EQ(passes[0].end, edit.newEnd);
        } else {
            EXPECT_LE(passes[0].end, std::max(edit.newEnd, editedAt + kReach));
            EXPECT_GE(passes[0].end, std::min(edit.newEnd, editedAt));
        }
        EXPECT_EQ(passes[1].end, edit.newEnd) << "the pass after the edit";
        int wrongPositions = 0;
        for (int k = 0; k < cycles; ++k) {
            const int64_t at = int64_t(k) * kCycle;
            bool blend = false;
            for (const Pass& p : passes) blend = blend || (at >= p.wrapAt - kSeam && at < p.wrapAt);
            if (!blend && positionBefore[size_t(k)] != frame[size_t(at)]) ++wrongPositions;
        }
        EXPECT_EQ(wrongPositions, 0) << "cycles whose reader position was not the frame pulled next";
    }
}

namespace {

// The player's song: a sine whose pitch rises 30 Hz a second from 150 Hz,
// so that the pitch heard names the song frame heard.
constexpr double kChirpStart = 150.0, kChirpRise = 30.0, kChirpLevel = 0.25;
std::vector<float> chirp(size_t frames) {
    std::vector<float> x(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        x[i] = float(kChirpLevel * std::sin(2 * M_PI * (kChirpStart * t + 0.5 * kChirpRise * t * t)));
    }
    return x;
}

// The song frame whose pitch sounds around output frame `centre` (from the
// rising zero crossings of 4,096 frames, interpolated); -1 without two.
double songFrameHeardAround(const std::vector<float>& x, int64_t centre) {
    const int64_t from = std::max<int64_t>(centre - 2048, 0), to = std::min<int64_t>(centre + 2048, int64_t(x.size()));
    double first = -1, last = -1;
    int crossings = 0;
    for (int64_t i = from; i + 1 < to; ++i) {
        const float a = x[size_t(i)], b = x[size_t(i + 1)];
        if (a < 0 && b >= 0) {
            const double at = double(i) + double(-a) / double(b - a);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return -1;
    const double hz = double(crossings - 1) * kRate / (last - first);
    return (hz - kChirpStart) / kChirpRise * kRate;
}

} // namespace

// The same edits through the player (kit and isolator included): no cycle
// of the output goes quiet, no sample steps beyond what the song's own
// tone does, the pitch heard is the song frame the output's time puts
// there (no time lost), and the playhead names the frame heard.
TEST(LoopEditWhilePlaying, ThePlayerPlaysOnWithoutAGapAClickOrAStrayPlayhead) {
    auto defaults = UserDefaults::inMemory();
    defaults->setInteger(300, "OrvoDiracQuality"); // the faster engine
    UserDefaults::setStandardUserDefaults(defaults);
    auto backend = std::make_shared<ManualAudioBackend>();
    setSharedAudioBackend(backend);
    orvo::test::TempDir dir{"orvo-loop-edit"};
    Error error;
    auto file = OrvoOpenAudioFileForPlayback(writeSong(dir, chirp(size_t(7 * kRate))), &error);
    ASSERT_TRUE(file) << error.description();
    auto player = OrvoExtendedAudioFilePlayer::initWithAudioFile(file, &error);
    ASSERT_TRUE(player) << error.description();
    mainQueue().runUntilIdle();
    player->setLooping(true);
    player->setLoopRange({uint64_t(kLoopStart), uint64_t(loopEndAfterEdit(0) - kLoopStart)});
    player->setCurrentFrame(kLoopStart);
    player->startFilePlaying();

    const int64_t latency = player->processingLatency();
    const int cycles = int((latency + kFinalLoopEnd - kLoopStart + kRate / 2) / kCycle);
    std::vector<float> heard(size_t(cycles) * kCycle, 0.0f);
    std::vector<int64_t> playhead(static_cast<size_t>(cycles));
    auto unit = player->outputAudioUnit();
    {
        PacedDevice device(cycles, [&](int k) {
            float* const* out = backend->stepOutput(kCycle);
            if (out) std::copy(out[0], out[0] + kCycle, heard.begin() + int64_t(k) * kCycle);
            playhead[size_t(k)] = unit->currentTrackedReadFrame();
        });
        moveTheLoopEnd(device, int((latency + kRate / 4) / kCycle), [&](int64_t end) {
            player->setLoopRange({uint64_t(kLoopStart), uint64_t(end - kLoopStart)});
        });
        device.join();
    }
    player->stopFilePlaying();
    mainQueue().runUntilIdle();

    // After the kit's start (the isolator's latency and a little more).
    const int64_t settled = latency + 4096;
    int quietCycles = 0;
    double largestStep = 0;
    for (int64_t k = settled / kCycle; k < cycles; ++k) {
        double energy = 0;
        for (int64_t i = k * kCycle; i < (k + 1) * kCycle; ++i) energy += double(heard[size_t(i)]) * heard[size_t(i)];
        if (std::sqrt(energy / kCycle) < 0.3 * kChirpLevel / std::sqrt(2.0)) ++quietCycles;
    }
    for (int64_t i = settled; i + 1 < int64_t(heard.size()); ++i)
        largestStep = std::max(largestStep, double(std::fabs(heard[size_t(i + 1)] - heard[size_t(i)])));
    EXPECT_EQ(quietCycles, 0) << "cycles of the output that went quiet";
    // The song's steepest step here is 2π × 312 Hz × 0.25 / 44,100 = 0.011.
    EXPECT_LT(largestStep, 0.03) << "a click";

    // Every eighth of a second (away from the wrap): the song frame the
    // output's time puts there, what is heard, and the playhead, within the
    // kit's alignment tolerance and a cycle.
    const int64_t wrapHeard = latency + (kFinalLoopEnd - kLoopStart);
    int checked = 0, lost = 0, stray = 0;
    for (int64_t at = settled + 2048; at + 2048 < int64_t(heard.size()); at += kRate / 8) {
        if (std::llabs(at - wrapHeard) < kRate / 10) continue;
        const int64_t due = at < wrapHeard ? kLoopStart + (at - latency) : kLoopStart + (at - wrapHeard);
        const double sounding = songFrameHeardAround(heard, at);
        int64_t reported = playhead[size_t(at / kCycle)] - (kCycle - 1 - at % kCycle);
        // Right after a wrap the tracked frame less the isolator's latency
        // stands before the loop start by what is left of the last pass
        // (the player counts it on from the loop's end).
        if (reported < kLoopStart) reported += kFinalLoopEnd - kLoopStart;
        ++checked;
        if (std::fabs(sounding - double(due)) > 1500) {
            ++lost;
            ADD_FAILURE() << "output frame " << at << ": song frame " << sounding << " heard, " << due << " due";
        }
        if (std::fabs(double(reported) - sounding) > 2000) {
            ++stray;
            ADD_FAILURE() << "output frame " << at << ": playhead " << reported << ", song frame " << sounding
                          << " heard";
        }
        if (lost + stray > 6) break;
    }
    EXPECT_GE(checked, 40);
}
