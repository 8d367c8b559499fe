#include "Patience.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/Threads.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orvo;
using namespace std::chrono_literals;

namespace {

// Timers on the main queue in virtual time: the test moves the clock and
// drains the main queue, so every expectation is exact.
class VirtualTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<VirtualClock>();
        mainQueue().runUntilIdle();
        mainQueue().setClock(clock);
    }
    void TearDown() override {
        mainQueue().setClock(nullptr);
        mainQueue().runUntilIdle();
    }
    // Advances in steps of `step`, draining the main queue after each.
    void advance(DispatchInterval total, DispatchInterval step) {
        for (DispatchInterval done{}; done < total; done += step) {
            clock->advance(step);
            mainQueue().runUntilIdle();
        }
    }
    std::shared_ptr<DispatchTimer> makeTimer(std::vector<DispatchTime>& firedAt) {
        auto timer = DispatchTimer::make(DispatchQueue::main());
        timer->setEventHandler([this, &firedAt] { firedAt.push_back(clock->now()); });
        return timer;
    }

    std::shared_ptr<VirtualClock> clock;
};

} // namespace

TEST_F(VirtualTimeTest, OneShotFiresOnceAtItsDeadline) {
    std::vector<DispatchTime> firedAt;
    auto timer = makeTimer(firedAt);
    timer->schedule(500ms, 0ms, 100ms);
    advance(499ms, 1ms);
    EXPECT_TRUE(firedAt.empty());
    advance(2s, 1ms);
    ASSERT_EQ(firedAt.size(), 1u);
    EXPECT_EQ(firedAt[0], DispatchTime(500ms));
    EXPECT_EQ(timer->data(), 1u);
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(VirtualTimeTest, RepeatingFiresEveryIntervalWithoutDrift) {
    std::vector<DispatchTime> firedAt;
    auto timer = makeTimer(firedAt);
    const DispatchInterval interval = secondsInterval(1.0 / 120.0); // a display-rate timer
    timer->schedule(interval, interval, 1ms);
    advance(1s, 1ms);
    ASSERT_EQ(firedAt.size(), 120u);
    // Handlers run at the end of the 1 ms step that holds their deadline; a
    // drifting schedule would slide out of that window within a few fires.
    for (std::size_t n = 0; n < firedAt.size(); ++n) {
        const DispatchTime deadline = interval * static_cast<long>(n + 1);
        EXPECT_GE(firedAt[n], deadline) << n;
        EXPECT_LT(firedAt[n], deadline + 1ms) << n;
    }
}

TEST_F(VirtualTimeTest, DeadlinesPassedWhileTheHandlerWaitedAreMergedAndCounted) {
    std::vector<DispatchTime> firedAt;
    auto timer = makeTimer(firedAt);
    std::vector<std::uint64_t> data;
    timer->setEventHandler([&] { data.push_back(timer->data()); });
    timer->schedule(100ms, 100ms);
    clock->advance(1s); // ten deadlines, main queue not drained meanwhile
    mainQueue().runUntilIdle();
    EXPECT_EQ(data, (std::vector<std::uint64_t>{10}));
    advance(100ms, 100ms);
    EXPECT_EQ(data, (std::vector<std::uint64_t>{10, 1}));
    EXPECT_EQ(timer->handlerCount(), 2u);
}

TEST_F(VirtualTimeTest, CancelStopsTheTimerEvenWithAFireAlreadyQueued) {
    std::vector<DispatchTime> firedAt;
    auto timer = makeTimer(firedAt);
    timer->schedule(100ms, 100ms);
    advance(300ms, 10ms);
    EXPECT_EQ(firedAt.size(), 3u);
    clock->advance(100ms); // a fire is now waiting on the main queue
    timer->cancel();
    mainQueue().runUntilIdle();
    advance(1s, 100ms);
    EXPECT_EQ(firedAt.size(), 3u);
    EXPECT_TRUE(timer->isCancelled());
    EXPECT_EQ(clock->pendingCount(), 0u);
    timer->schedule(10ms); // a cancelled timer stays cancelled
    advance(100ms, 10ms);
    EXPECT_EQ(firedAt.size(), 3u);
}

TEST_F(VirtualTimeTest, RescheduleReplacesAndReleasingTheTimerStopsIt) {
    std::vector<DispatchTime> firedAt;
    auto timer = makeTimer(firedAt);
    timer->schedule(100ms);
    advance(50ms, 10ms);
    timer->schedule(200ms); // now due at 250 ms, the 100 ms deadline is gone
    advance(1s, 10ms);
    ASSERT_EQ(firedAt.size(), 1u);
    EXPECT_EQ(firedAt[0], DispatchTime(250ms));

    timer->schedule(100ms, 100ms);
    advance(200ms, 10ms);
    EXPECT_EQ(firedAt.size(), 3u);
    timer.reset();
    advance(1s, 10ms);
    EXPECT_EQ(firedAt.size(), 3u);
}

TEST_F(VirtualTimeTest, AsyncAfterUsesTheQueueClock) {
    std::vector<int> order;
    mainQueue().asyncAfter(300ms, [&] { order.push_back(3); });
    mainQueue().asyncAfter(100ms, [&] { order.push_back(1); });
    mainQueue().asyncAfter(200ms, [&] { order.push_back(2); });
    advance(150ms, 50ms);
    EXPECT_EQ(order, (std::vector<int>{1}));
    advance(200ms, 50ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SystemClockTimer, RepeatingTimerOnABackgroundQueueHopsToMainAndIsNeverEarly) {
    auto queue = DispatchQueue::makeSerial("test.timer");
    auto timer = DispatchTimer::make(queue);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::chrono::steady_clock::duration> seenOnMain;
    std::uint64_t deadlines = 0;
    timer->setEventHandler([&, timer = timer.get()] {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const auto passed = timer->data();
        dispatchAsyncMain([&, elapsed, passed] {
            seenOnMain.push_back(elapsed);
            deadlines += passed;
        });
    });
    timer->schedule(10ms, 10ms, 2ms);
    ASSERT_TRUE(mainQueue().runUntil([&] { return deadlines >= 5; }, orvo::test::kHangGuard));
    timer->cancel();
    queue->sync([] {}); // a handler in flight has finished
    mainQueue().runUntilIdle();
    // The k-th handler call covers deadlines up to start + 10 ms * (sum of data), never before.
    ASSERT_FALSE(seenOnMain.empty());
    EXPECT_GE(seenOnMain.front(), 10ms);
    EXPECT_GE(seenOnMain.back(), 50ms);
}
