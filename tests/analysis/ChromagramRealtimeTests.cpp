// Once the working sets exist, a block allocates nothing and takes no lock:
// the chroma of a block, and a worker's whole run over a decoded song,
// counted with the counting allocator and lock interposer.
#include "ChromagramTestSupport.h"
#include "RealtimeCounter.h"

#include <gtest/gtest.h>

using namespace orvo;
using namespace orvo::analysis;
using namespace chromagramtest;
namespace ts = orvo::test;

namespace {

std::shared_ptr<const VELKChromagramCalculator> calculator() {
    static const auto c = VELKChromagramCalculator::initWithSampleRate(22050, 36, {}, 21, 108);
    return c;
}

} // namespace

TEST(ChromagramRealtime, BlocksAllocateNothing) {
    if (!test::realtimeCounting().allocations) GTEST_SKIP() << test::realtimeCounting().description;
    const auto song = ts::Chord({60, 64, 67}, 4.0, 22050);
    const auto& calc = *calculator();
    VELKFastConstantQWorkingSet ws(65536, 36, 261, 21);
    Chroma chroma;
    long allocations = 0, locks = 0;
    {
        test::RealtimeScope scope;
        for (std::size_t start = 0; start + 8192 <= song.size(); start += 4096)
            calc.chromaWithInput(song.data() + start, 8192, ws, chroma);
        calc.chromaWithInput(song.data(), 6000, ws, chroma); // padded, new window length
        allocations = scope.allocations();
        locks = scope.locks();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
    EXPECT_EQ(argmax(chroma), 0u);
}

TEST(ChromagramRealtime, AWorkerRunAllocatesNothing) {
    if (!test::realtimeCounting().allocations) GTEST_SKIP() << test::realtimeCounting().description;
    const auto song = ts::Chord({57, 61, 64}, 10.0, 22050);
    const auto& calc = *calculator();
    ChromagramCalculation calculation(song.size(), 8192, 4096);
    feed(calculation, song);
    VELKFastConstantQWorkingSet ws(65536, 36, 261, 21);
    long allocations = 0, locks = 0;
    {
        test::RealtimeScope scope;
        calculation.calculateBlocks(calc, ws);
        allocations = scope.allocations();
        locks = scope.locks();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
    EXPECT_EQ(calculation.segments().size(), 53u);
}
