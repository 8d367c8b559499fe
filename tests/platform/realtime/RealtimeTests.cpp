// The ring between one producer and one consumer thread, and the render-fault
// record raised on a render thread and logged from another.
#include "platform/realtime/RenderFault.h"
#include "platform/realtime/SpscRing.h"

#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace orvo {
namespace {

// Drives a ring across two threads and at its full and empty limits, then a fault record whose
// raises are counted and handed to the log once. In both threaded tests the test's own thread
// receives: it pops or drains in a loop until the expected total has arrived, and joins the other
// thread afterwards. A lost raise would leave that loop running, while a lost ring value shows up
// as a wrong number at the next pop.
TEST(SpscRing, KeepsOrderAndLosesNothingAcrossThreads) {
    SpscRing<std::uint64_t> ring(64);
    EXPECT_EQ(ring.capacity(), 127u);  // 64 rounded up to a power of two, less the empty slot
    constexpr std::uint64_t kCount = 500000;
    std::thread producer([&] {
        for (std::uint64_t i = 1; i <= kCount; ++i)
            while (!ring.push(i)) std::this_thread::yield();
    });
    std::uint64_t expected = 1, value = 0;
    while (expected <= kCount) {
        if (ring.pop(value)) {
            ASSERT_EQ(value, expected);
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_FALSE(ring.pop(value));
}

TEST(SpscRing, FullRingRefusesAndRecovers) {
    // 3 plus the empty slot makes 4, already a power of two, so the ring holds exactly 3 and the
    // push of 99 fails.
    SpscRing<int> ring(3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ring.push(i));
    EXPECT_FALSE(ring.push(99));
    int v = -1;
    EXPECT_TRUE(ring.pop(v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(ring.push(3));
    for (int want = 1; want <= 3; ++want) {
        ASSERT_TRUE(ring.pop(v));
        EXPECT_EQ(v, want);
    }
    EXPECT_TRUE(ring.empty());
}

TEST(RenderFault, LogsWhatWasRaisedSinceTheLastCallOnce) {
    RenderFault fault;
    LogCapture capture;
    EXPECT_EQ(fault.logPending("player"), 0u);
    EXPECT_TRUE(capture.lines().empty());

    int frames = -1;
    auto render = [&](int requested) {
        // A false condition raises the fault and runs the third argument, so a negative request
        // returns before frames is written and 16 stays.
        ORVO_RENDER_CHECK(fault, requested >= 0, return false);
        frames = requested;
        return true;
    };
    EXPECT_TRUE(render(16));
    EXPECT_FALSE(render(-1));
    EXPECT_FALSE(render(-2));
    EXPECT_EQ(frames, 16);
    EXPECT_EQ(fault.count(), 2u);
    ASSERT_NE(fault.lastReason(), nullptr);
    EXPECT_NE(std::string(fault.lastReason()).find("requested >= 0"), std::string::npos);

    EXPECT_EQ(fault.logPending("player"), 2u);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_TRUE(capture.contains("player: render failure, output silenced"));
    EXPECT_TRUE(capture.contains("(2 times)"));
    EXPECT_EQ(fault.logPending("player"), 0u);
    EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(RenderFault, CountsEveryRaiseFromARenderThreadWhileAnotherThreadLogs) {
    RenderFault fault;
    LogCapture capture;
    constexpr std::uint64_t kRaises = 200000;
    std::thread render([&] {
        for (std::uint64_t i = 0; i < kRaises; ++i) fault.raise("cycle refused");
    });
    // Each call returns only the raises since the one before, so the partial counts must add up to
    // 200000.
    std::uint64_t logged = 0;
    while (logged < kRaises) logged += fault.logPending("render");
    render.join();
    EXPECT_EQ(logged, kRaises);
    EXPECT_EQ(fault.logPending("render"), 0u);
}

} // namespace
} // namespace orvo
