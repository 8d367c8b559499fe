// Engines on different threads create and run their own transforms at the
// same time (the key and beat engines of two songs): plan creation is
// serialised by the accelerate layer's planner lock, and every thread gets
// the single-thread answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Patience.h"
#include "TestSignals.h"
#include "engines/foundation/OstFft.h"
#include "engines/foundation/OstVector.h"
#include "platform/accelerate/RealFFT.h"

TEST(FftConcurrency, TransformsMadeOnManyThreadsAgree) {
    const size_t n = 2048;
    const auto x = orvo::test::noise(n, 77);
    std::vector<float> reference(n);
    ostrel::CFft::Create(n, ostrel::Window::kHann)->Forward(x.data(), reference.data());

    constexpr int kThreads = 6;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                ostrel::InitKit();
                auto fft = ostrel::CFft::Create(n, ostrel::Window::kHann);
                auto other = ostrel::CFft::Create(512);  // plans of other sizes in between
                std::vector<float> out(n);
                fft->Forward(x.data(), out.data());
                if (out != reference) ++mismatches[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}

// The kit plans under the accelerate layer's one planner lock: while another
// holder keeps it, creating a transform waits for it.
TEST(FftConcurrency, CreationWaitsForTheProcessWidePlannerLock) {
    std::mutex& planner = orvo::accelerate::fftwPlannerMutex();
    std::unique_lock<std::mutex> held(planner);
    ASSERT_EQ(orvo::accelerate::fftwPlannerWaiterCount(), 0);
    std::atomic<bool> created{false};
    std::thread maker([&] {
        auto fft = ostrel::CFft::Create(1024, ostrel::Window::kHann);
        created = fft != nullptr;
    });
    // Only the maker can be waiting for the lock; until it is, this loop
    // holds the lock. A creation that never takes the lock never waits, and
    // its transform ends the loop; the guard is only against a hang.
    const auto guard = std::chrono::steady_clock::now() + orvo::test::kHangGuard;
    while (orvo::accelerate::fftwPlannerWaiterCount() == 0 && !created.load() &&
           std::chrono::steady_clock::now() < guard)
        std::this_thread::yield();
    EXPECT_EQ(orvo::accelerate::fftwPlannerWaiterCount(), 1) << "creating a transform did not wait for the planner lock";
    EXPECT_FALSE(created.load()) << "a transform was planned while the planner lock was held";
    held.unlock();
    maker.join();
    EXPECT_TRUE(created.load());
    EXPECT_EQ(orvo::accelerate::fftwPlannerWaiterCount(), 0);
}
