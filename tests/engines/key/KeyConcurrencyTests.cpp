// Key engine instances share no mutable state: engines created, fed and
// finished on several threads at once give the results of one thread alone.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "KeyTestSignals.h"
#include "engines/key/KeyScan.h"

using namespace orvo::test;

namespace {
stKeyResult Analyse(const Samples& x, int rate) {
    CKeyScan_If* e = nullptr;
    stKeyResult r;
    // Results are compared byte by byte, so bytes the engine leaves unwritten must not hold stack
    // garbage.
    std::memset(&r, 0, sizeof(r));
    // A failed creation returns the zeroed record, whose key index 0 matches none of the keys
    // tested.
    if (CKeyScan_If::CreateInstance(&e, rate, 1, 0.0f) != 0) return r;
    std::vector<float> buf(4096);
    for (size_t pos = 0; pos < x.size(); pos += buf.size()) {
        const size_t n = std::min(buf.size(), x.size() - pos);
        // Process overwrites the buffer it is given, so it gets a copy and the shared input stays
        // unchanged.
        std::memcpy(buf.data(), x.data() + pos, n * sizeof(float));
        float* ch[1] = {buf.data()};
        e->Process(ch, static_cast<int32_t>(n));
    }
    e->FinishAndGetKey(&r, nullptr, nullptr);
    CKeyScan_If::DestroyInstance(&e);
    return r;
}
}  // namespace

TEST(KeyEngineConcurrency, InstancesOnSeveralThreadsAgreeWithOneThread) {
    const int rate = 11025;
    const int keys[] = {3, 15, 7, 22};
    std::vector<Samples> material;
    std::vector<stKeyResult> alone;
    for (int k : keys) {
        material.push_back(KeyCadence(k, 6.0, rate, 444.0));
        alone.push_back(Analyse(material.back(), rate));
        EXPECT_EQ(alone.back().keyIndex, k);
    }
    std::vector<stKeyResult> together(material.size());
    std::vector<std::thread> threads;
    // Each thread reads its own signal and writes its own element of a vector already at full
    // size, so the test itself needs no lock. The index is captured by value because the loop goes
    // on changing it.
    for (size_t i = 0; i < material.size(); ++i)
        threads.emplace_back([&, i] { together[i] = Analyse(material[i], rate); });
    // All threads must end before their results are read.
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < material.size(); ++i)
        EXPECT_EQ(std::memcmp(&alone[i], &together[i], sizeof(stKeyResult)), 0) << i;
}
