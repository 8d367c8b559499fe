// The playback controller's playhead publisher: a timer on a global queue
// that hops to the main queue 120 times a second, driven by a virtual clock
// while the Manual device renders the song.
#include "ControllerRig.h"
#include "Patience.h"

#include <chrono>
#include <thread>

using namespace orvo;
using namespace orvo::playbacktest;

namespace {

// Moves the clock by one timer period and waits until the tick has reached
// the main queue and published a frame (false when none arrives).
bool tick(ControllerRig& rig, const std::vector<int64_t>& published) {
    const size_t before = published.size();
    rig.clock->advance(kFrameUpdateInterval);
    return mainQueue().runUntil([&] { return published.size() > before; }, std::chrono::seconds(30));
}

} // namespace

TEST(PlaybackControllerPublisher, PlayPublishesTheAdvancingFrameAt120HzOnTheMainQueueBetweenDelegateCalls) {
    ControllerRig rig;
    ASSERT_TRUE(rig.controller);
    auto& c = *rig.controller;
    std::vector<int64_t> published;
    bool publishedOnMain = true;
    auto frames = c.observe("currentFrame", ObservingOptions::New, [&](const ObservedChange& change) {
        publishedOnMain = publishedOnMain && mainQueue().isCurrent();
        published.push_back(*change.newValue.integer());
    });
    auto playing = c.observe("playing", ObservingOptions::None, [&](const ObservedChange&) { rig.log->note("playing"); });

    c.startFilePlaying();
    ASSERT_TRUE(c.isPlaying());
    EXPECT_EQ(rig.log->events, (std::vector<std::string>{"willBegin", "playing", "didBegin"}));
    EXPECT_TRUE(published.empty()) << "nothing is published before the first period has passed";

    // One simulated second: 120 periods, the device rendering meanwhile.
    for (int i = 0; i < 120; ++i) {
        rig.render(1);
        ASSERT_TRUE(tick(rig, published)) << "tick " << i;
    }
    EXPECT_EQ(published.size(), 120u);
    EXPECT_TRUE(publishedOnMain);
    EXPECT_TRUE(std::is_sorted(published.begin(), published.end()));
    EXPECT_GT(published.back(), published.front());
    EXPECT_GT(published.back(), 120 * int64_t(kCycle) - 2 * kOrvoIsolatorBlockSize)
        << "the published frame follows what the device has played";
    EXPECT_EQ(c.currentFrame(), published.back());
    EXPECT_EQ(rig.log->count("didUpdate"), 0u) << "timer ticks do not tell the delegate";

    c.stopFilePlaying();
    EXPECT_EQ(rig.log->events.back(), "didStop");
    EXPECT_EQ(rig.log->count("playing"), 2u);
    // Stopped, the clock holds no deadline of the frame timer: advancing it
    // starts no tick, so none can reach the main queue later.
    const size_t ticks = published.size();
    EXPECT_EQ(rig.clock->pendingCount(), 0u) << "the timer stops with playback";
    rig.clock->advance(10 * kFrameUpdateInterval);
    mainQueue().runUntilIdle();
    EXPECT_EQ(published.size(), ticks) << "the timer stops with playback";
    EXPECT_EQ(c.currentFrame(), published.back()) << "a stopped controller keeps the last published frame";
    EXPECT_TRUE(rig.log->allOnMainThread);
}

TEST(PlaybackControllerPublisher, NothingFiresIntoAControllerThatIsGone) {
    ControllerRig rig;
    ASSERT_TRUE(rig.controller);
    rig.controller->startFilePlaying();
    rig.render(4);
    std::weak_ptr<OrvoPlaybackController> weak = rig.controller;
    std::weak_ptr<DispatchTimer> timer = rig.controller->frameUpdateTimer();
    ASSERT_FALSE(timer.expired());
    EXPECT_EQ(rig.clock->pendingCount(), 1u);

    // A tick on its way to the main queue (its hop queued there, not run),
    // then the controller goes away while playing.
    mainQueue().runUntilIdle();
    ASSERT_EQ(mainQueue().pendingCount(), 0u);
    rig.clock->advance(kFrameUpdateInterval);
    const auto hang = std::chrono::steady_clock::now() + orvo::test::kHangGuard; // only against a hang
    while (mainQueue().pendingCount() == 0 && std::chrono::steady_clock::now() < hang) std::this_thread::yield();
    ASSERT_GT(mainQueue().pendingCount(), 0u) << "the tick never reached the main queue";
    rig.controller.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(rig.clock->pendingCount(), 0u) << "the frame timer was cancelled with the controller";
    rig.clock->advance(100 * kFrameUpdateInterval);
    mainQueue().runUntilIdle();
    EXPECT_TRUE(rig.log->allOnMainThread);
}
