#include "platform/dispatch/DispatchSemaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace orvo;
using namespace std::chrono_literals;

TEST(DispatchSemaphore, TimedOutWaitLeavesTheCountAsItWas) {
    DispatchSemaphore semaphore(1);
    EXPECT_TRUE(semaphore.wait(0ms));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(semaphore.wait(15ms));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 15ms);
    EXPECT_FALSE(semaphore.wait(0ms));
    // The timed-out waiters did not swallow this signal.
    EXPECT_FALSE(semaphore.signal()); // nobody is waiting now
    EXPECT_TRUE(semaphore.wait(0ms));
    EXPECT_FALSE(semaphore.wait(0ms));
}

TEST(DispatchSemaphore, SignalWakesAWaiterOnAnotherThread) {
    DispatchSemaphore semaphore;
    std::atomic<bool> woke{false};
    std::thread waiter([&] { woke = semaphore.wait(30s); });
    // Signal until the waiter is woken by one (the first may come before it waits).
    while (!semaphore.signal() && !woke) std::this_thread::yield();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(DispatchSemaphore, CountsEverySignalUnderContention) {
    // Producers signal, consumers wait with short timeouts (retrying), so the
    // timeout path races the signal path; nothing may be lost or invented.
    DispatchSemaphore semaphore;
    constexpr int kThreads = 4;
    constexpr int kSignals = 5000;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kSignals; ++i) semaphore.signal();
        });
        threads.emplace_back([&] {
            int mine = 0;
            while (mine < kSignals) {
                if (semaphore.wait(std::chrono::microseconds(50))) ++mine;
            }
            taken += mine;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(taken, kThreads * kSignals);
    EXPECT_FALSE(semaphore.wait(0ms)); // nothing left over
}
