// Engines on different threads create and run their own transforms at the
// same time (the key and beat engines of two songs): plan creation is
// serialised inside the kit, and every thread gets the single-thread answer.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "TestSignals.h"
#include "engines/foundation/OstFft.h"
#include "engines/foundation/OstVector.h"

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
