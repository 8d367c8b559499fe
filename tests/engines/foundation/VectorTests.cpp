// Vector arithmetic and aligned memory of the kit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engines/foundation/OstVector.h"

using namespace ostrel;

TEST(Vector, StatisticsAndMaximum) {
    const std::vector<float> x = {2.0f, 4.0f, 4.0f, 4.0f, 5.0f, 5.0f, 7.0f, 9.0f};
    EXPECT_FLOAT_EQ(vec::Mean(x.data(), x.size()), 5.0f);
    // The squared deviations from 5 sum to 32; divided by all 8 values that gives 4, whose root is
    // 2. Dividing by 7 would give about 2.14 and fail.
    EXPECT_FLOAT_EQ(vec::StdDev(x.data(), x.size()), 2.0f);
    // An empty range has mean 0, not the NaN of 0/0.
    EXPECT_EQ(vec::Mean(x.data(), 0), 0.0f);
    size_t i = 99;
    const std::vector<float> y = {1.0f, 3.0f, -2.0f, 3.0f};
    EXPECT_EQ(vec::MaxIndex(y.data(), y.size(), &i), 3.0f);
    EXPECT_EQ(i, 1u);  // first occurrence
}

TEST(Vector, ElementWiseOperations) {
    const std::vector<float> a = {1.0f, -2.0f, 0.5f, 0.0f}, b = {2.0f, 3.0f, 4.0f, 5.0f}, c = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<float> out(4);
    vec::Multiply(a.data(), b.data(), out.data(), 4);
    EXPECT_EQ(out, (std::vector<float>{2.0f, -6.0f, 2.0f, 0.0f}));
    vec::MultiplyAdd(a.data(), b.data(), c.data(), out.data(), 4);
    EXPECT_EQ(out, (std::vector<float>{3.0f, -5.0f, 3.0f, 1.0f}));
    vec::Scale(a.data(), 2.0f, out.data(), 4);
    EXPECT_EQ(out, (std::vector<float>{2.0f, -4.0f, 1.0f, 0.0f}));
    vec::AddConstant(a.data(), 1.0f, out.data(), 4);
    EXPECT_EQ(out, (std::vector<float>{2.0f, -1.0f, 1.5f, 1.0f}));
    // Values under the limit become 0, while 0.5, equal to it, is kept.
    vec::Threshold(a.data(), 0.5f, out.data(), 4);
    EXPECT_EQ(out, (std::vector<float>{1.0f, 0.0f, 0.5f, 0.0f}));
    vec::ReplaceBelow(a.data(), 0.25f, out.data(), 4);
    EXPECT_EQ(out, (std::vector<float>{1.0f, 0.25f, 0.5f, 0.25f}));
    // Inputs are limited to 1..4 before the logarithm, so the last one, 5, yields log 4.
    vec::ClampLog(b.data(), 1.0f, 4.0f, out.data(), 4);
    EXPECT_FLOAT_EQ(out[0], std::log(2.0f));
    EXPECT_FLOAT_EQ(out[3], std::log(4.0f));
    vec::Clear(out.data(), 4);
    EXPECT_EQ(out, (std::vector<float>(4, 0.0f)));
}

TEST(Vector, CrossCorrelationFindsTheLag) {
    std::vector<float> a(64, 0.0f), b(64, 0.0f), r(16);
    a[10] = 1.0f;
    a[20] = 0.5f;
    b[17] = 1.0f;
    b[27] = 0.5f;
    // Both pulses of b come 7 samples after those of a, so lag 7 sums 1 * 1 + 0.5 * 0.5 = 1.25.
    // The other pulse distances, -3 and 17, lie outside the 16 lags computed.
    vec::CrossCorrelate(a.data(), b.data(), 64, r.data(), 16);
    size_t lag = 0;
    vec::MaxIndex(r.data(), 16, &lag);
    EXPECT_EQ(lag, 7u);
    EXPECT_FLOAT_EQ(r[7], 1.25f);
}

TEST(Memory, AlignedAndZeroed) {
    InitKit();
    InitKit();  // idempotent
    float* p = AllocZeroedFloat(1000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0.0f);
    FreeFloat(p);
    FreeFloat(nullptr);
    // The byte size of this many floats overflows size_t, so the request must fail with null, not
    // return a block that is too small.
    EXPECT_EQ(AllocFloat(SIZE_MAX / 2), nullptr);
}
