// Windows, decibels, row averaging, smoothing, blocks and the Gaussian value
// against their closed forms and the reference values of the toolkit.
#include "analysis/VectorUtilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace orvo::analysis;

namespace {

// The window functions multiply in place, so applying one to a vector of ones leaves the window's
// own coefficients to compare. They are copied out before the vector is released.
std::vector<float> windowed(std::size_t n, const std::function<void(VELKMutableRealVector&)>& apply) {
    auto v = VELKMutableRealVector::onesWithLength(n);
    apply(*v);
    return std::vector<float>(v->components(), v->components() + n);
}

void expectNear(const std::vector<float>& actual, const std::vector<double>& expected, double tolerance,
                const char* what) {
    // The sizes must match before the loop indexes both. A failed ASSERT leaves only this helper,
    // so the calling test goes on with its next table.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " [" << i << "]";
}

} // namespace

TEST(Windowing, ReferenceTables) {
    // From 0.54 - 0.46 cos(2 pi j / 4): j = 0 gives 0.08, j = 1 gives 0.54 and j = 2, the centre,
    // gives 1.
    expectNear(windowed(5, applyHammingWindow), {0.08, 0.54, 1.0, 0.54, 0.08}, 1e-6, "Hamming 5");
    expectNear(windowed(5, applyHanningWindow), {0.0, 0.5, 1.0, 0.5, 0.0}, 1e-6, "Hanning 5");
    // The last three values of the 6-point symmetric Hanning window.
    std::vector<double> hann6;
    // A half window of n elements is the falling half of a symmetric window of 2n, so j runs from
    // n to 2n - 1 and the divisor is 2n - 1. Here that gives about 0.905, 0.345 and 0.
    for (int j = 3; j < 6; ++j) hann6.push_back(0.5 - 0.5 * std::cos(2 * M_PI * j / 5.0));
    expectNear(windowed(3, applyHalfHanningWindow), hann6, 1e-6, "half Hanning 3");
    std::vector<double> hamming8;
    // The same rule with n = 4: j from 4 to 7 over 7, ending at 0.54 - 0.46 = 0.08.
    for (int j = 4; j < 8; ++j) hamming8.push_back(0.54 - 0.46 * std::cos(2 * M_PI * j / 7.0));
    expectNear(windowed(4, applyHalfHammingWindow), hamming8, 1e-6, "half Hamming 4");

    // Bingham on 10: L = 1, B = 2.2; only the two end elements change.
    const double edge = 0.5 * (1 - std::cos(2 * M_PI / 2.2));
    expectNear(windowed(10, applyBinghamWindow), {edge, 1, 1, 1, 1, 1, 1, 1, 1, edge}, 1e-6, "Bingham 10");
    // With a tolerance of 0 the elements must be exactly 1: at L = 0 no element may be touched.
    expectNear(windowed(9, applyBinghamWindow), std::vector<double>(9, 1.0), 0, "Bingham 9 (L = 0)");
    // Half Bingham on 10: L = 2, B = 4.2; only the last two change.
    std::vector<double> half(10, 1.0);
    // The distance is counted from the end: 1 for the last element, about 0.463, and 2 for the one
    // before it, about 0.994. The taper therefore falls towards the end only.
    half[9] = 0.5 * (1 - std::cos(2 * M_PI * 1 / 4.2));
    half[8] = 0.5 * (1 - std::cos(2 * M_PI * 2 / 4.2));
    expectNear(windowed(10, applyHalfBinghamWindow), half, 1e-6, "half Bingham 10");
    expectNear(windowed(4, applyHalfBinghamWindow), std::vector<double>(4, 1.0), 0, "half Bingham 4 (L = 0)");
}

TEST(Windowing, ClosedFormOverALongWindowAndTheDegenerateSizes) {
    const std::size_t n = 1025;
    // The lambda fixes the coefficient, since windowed() passes just the vector. With 0.6 the
    // cosine term is weighted by 1 - 0.6 = 0.4.
    const auto w = windowed(n, [](VELKMutableRealVector& v) { _applyHWindow(v, 0.6f); });
    for (std::size_t i = 0; i < n; i += 37)
        EXPECT_NEAR(w[i], 0.6 - 0.4 * std::cos(2 * M_PI * double(i) / double(n - 1)), 2e-6) << i;

    // One element: the window is 1 (no division by zero); none: nothing happens.
    for (auto apply : {applyHammingWindow, applyHanningWindow, applyBinghamWindow, applyHalfBinghamWindow}) {
        // With n = 1 the divisor n - 1 would be 0, so this size needs its own path in the cosine
        // windows. The Bingham windows reach 1 because their L is 0.
        const auto one = windowed(1, apply);
        EXPECT_EQ(one[0], 1.0f);
        EXPECT_TRUE(windowed(0, apply).empty());
    }
    // The half window of one element is the falling half of a 2-point window: cos(2 pi) term.
    EXPECT_NEAR(windowed(1, applyHalfHanningWindow)[0], 0.0, 1e-6);
}

TEST(Decibels, ConversionsAndTheFloor) {
    auto v = VELKMutableRealVector::realVectorWithComponents({0.0f, 1.0f, 10.0f, 0.5f});
    // Works in place as 20 log10, so 1 becomes 0 and 10 becomes 20. The conversion back below
    // therefore starts from these decibels, and 0.5 is checked only after the round trip.
    convertAbsToMagnitude(*v);
    EXPECT_NEAR((*v)[0], -758.6, 0.05) << "0 gives the floor, not minus infinity";
    EXPECT_EQ((*v)[1], 0.0f);
    EXPECT_NEAR((*v)[2], 20.0, 1e-5);
    convertMagnitudeToAbs(*v);
    EXPECT_NEAR((*v)[3], 0.5, 1e-6);
    EXPECT_NEAR((*v)[2], 10.0, 1e-4);

    auto p = VELKMutableRealVector::realVectorWithComponents({0.0f, 100.0f});
    // Power uses 10 log10, so 100 becomes 20. The same factor of two makes the floor for 0 half
    // the magnitude floor: -379.3 against -758.6.
    convertAbsToPower(*p);
    EXPECT_NEAR((*p)[0], -379.3, 0.05);
    EXPECT_NEAR((*p)[1], 20.0, 1e-5);
    convertPowerToAbs(*p);
    EXPECT_NEAR((*p)[1], 100.0, 1e-3);
}

TEST(RowAveraging, GroupsOfRowsIncludingAShortLastGroup) {
    auto m = VELKRealMatrix::matrixWithRows(10, 3);
    for (std::size_t r = 0; r < 10; ++r)
        for (std::size_t c = 0; c < 3; ++c) (*m)(r, c) = float(r * 10 + c);
    auto out = rowAveragedMatrixWithReductionAmount(*m, 4);
    // Ten rows in groups of four make 4 + 4 + 2, so the count is rounded up.
    ASSERT_EQ(out->rows(), 3u);
    ASSERT_EQ(out->columns(), 3u);
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_FLOAT_EQ((*out)(0, c), 15.0f + float(c)); // rows 0..3
        EXPECT_FLOAT_EQ((*out)(1, c), 55.0f + float(c)); // rows 4..7
        // The short group is divided by its own two rows: (80 + 90) / 2 = 85. Dividing by four
        // would give 42.5.
        EXPECT_FLOAT_EQ((*out)(2, c), 85.0f + float(c)); // rows 8..9
    }
    EXPECT_EQ(*rowAveragedMatrixWithReductionAmount(*m, 1), *m);
    EXPECT_THROW(rowAveragedMatrixWithReductionAmount(*m, 0), orvo::PreconditionFailure);
}

TEST(Smoothing, ThirdOctaveTableAt44100) {
    auto table = tableForSmoothedPointsWithFraction(1.0f / 3.0f, 44100.0f);
    // Steps -19 to 14 around 1000 Hz, both included, make 34 entries, which puts 1000 Hz itself at
    // index 19.
    ASSERT_EQ(table->length(), 34u);
    EXPECT_NEAR((*table)[0], 1000.0 * std::pow(2.0, -19.0 / 3.0), 0.01); // about 12.4 Hz
    EXPECT_NEAR((*table)[19], 1000.0, 1e-3);
    // This entry lies above half the rate, 22,050 Hz, while the one before it, about 20,159 Hz,
    // lies below. The clamp tested further down depends on it.
    EXPECT_NEAR((*table)[33], 1000.0 * std::pow(2.0, 14.0 / 3.0), 0.1); // about 25,398 Hz
    for (std::size_t i = 1; i < table->length(); ++i) EXPECT_GT((*table)[i], (*table)[i - 1]);
    EXPECT_THROW(tableForSmoothedPointsWithFraction(0.0f, 44100.0f), orvo::PreconditionFailure)
        << "a zero fraction would never leave 1000 Hz";

    // Picking points: N bins over 0 ... fs / 2; index min(rint(F N / (fs / 2)), N - 1).
    const std::size_t n = 2048;
    // Each element equals its own index, so a picked value directly names the bin it came from.
    auto spectrum = VELKRealVector::realVectorWithIntegersRangingFrom(0, long(n));
    auto points = smoothedPointsWithFraction(*spectrum, 1.0f / 3.0f, 44100.0f);
    ASSERT_EQ(points->length(), 34u);
    // 1000 * 2048 / 22050 is about 92.9, which rounds to 93; truncation would give 92.
    EXPECT_EQ((*points)[19], std::rint(1000.0f * 2048.0f / 22050.0f)); // bin 93
    // Unclamped, 25,398 Hz would ask for bin 2359 of 2048.
    EXPECT_EQ((*points)[33], float(n - 1)) << "frequencies past fs / 2 take the last bin";
    EXPECT_EQ((*points)[0], std::rint((*table)[0] * 2048.0f / 22050.0f));
}

TEST(Smoothing, OctaveWindowsAreMeansOfTheOriginalValues) {
    // x = 1: lo = floor(j / 2), hi = floor(2 j), clamped to [1, N - 1].
    auto v = VELKMutableRealVector::realVectorWithComponents({100, 1, 2, 3, 4, 5, 6, 7});
    // The results replace the input, yet each mean needs the original values. At j = 2 the
    // original neighbours give 10 / 4 = 2.5; reusing the already smoothed element 1 (1.5) would
    // give 2.625.
    smoothWithOctaveFraction(*v, 1.0f);
    const std::vector<double> expected = {
        1.0,                      // j 0: lo 1, hi 1
        (1 + 2) / 2.0,            // j 1: lo 1, hi 2
        (1 + 2 + 3 + 4) / 4.0,    // j 2: 1 ... 4
        (1 + 2 + 3 + 4 + 5 + 6) / 6.0, // j 3: 1 ... 6
        (2 + 3 + 4 + 5 + 6 + 7) / 6.0, // j 4: 2 ... 7
        (2 + 3 + 4 + 5 + 6 + 7) / 6.0, // j 5: 2 ... 7
        (3 + 4 + 5 + 6 + 7) / 5.0,     // j 6: 3 ... 7
        (3 + 4 + 5 + 6 + 7) / 5.0,     // j 7: 3 ... 7
    };
    expectNear(std::vector<float>(v->components(), v->components() + 8), expected, 1e-6, "x = 1");
    auto single = VELKMutableRealVector::realVectorWithComponents({5.0f});
    smoothWithOctaveFraction(*single, 1.0f);
    EXPECT_EQ((*single)[0], 5.0f) << "fewer than 2 elements stay unchanged";
}

TEST(Blocks, VisitsEveryIndexInOrderWithTheCurrentValue) {
    auto v = VELKMutableRealVector::realVectorWithComponents({1, 2, 3});
    std::vector<std::size_t> order;
    // The block gets the index, the length and the present value, and its return value replaces
    // the element: 2 at index 1 becomes 2 * 10 + 1 = 21.
    setValuesUsingBlock(*v, [&](std::size_t i, std::size_t n, float value) {
        order.push_back(i);
        EXPECT_EQ(n, 3u);
        return value * 10 + float(i);
    });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(*v, VELKRealVector(std::vector<float>{10, 21, 32}));
}

TEST(GaussianWindowValue, ReferenceValues) {
    // The centre is (3 - 1) / 2 = 1, and the distance is divided by 0.4 times that: -1 / 0.4 =
    // -2.5, so the exponent is -2.5 * 2.5 / 2 = -3.125.
    EXPECT_NEAR(VELKGaussianWindowValue(0, 3, 0.4f), std::exp(-3.125), 1e-6); // about 0.0439
    EXPECT_EQ(VELKGaussianWindowValue(1, 3, 0.4f), 1.0f);
    EXPECT_NEAR(VELKGaussianWindowValue(2, 3, 0.4f), std::exp(-3.125), 1e-6);
    EXPECT_NEAR(VELKGaussianWindowValueDouble(0, 3, 0.4), std::exp(-3.125), 1e-12);
    // 0.5 is exact in both types, so the float and double versions receive the same width and
    // differ only by rounding.
    for (long i = 0; i < 7; ++i)
        EXPECT_NEAR(VELKGaussianWindowValue(i, 7, 0.5f), VELKGaussianWindowValueDouble(i, 7, 0.5), 1e-6);
    // For length 1 the centre is 0, and the formula would divide by it.
    EXPECT_THROW(VELKGaussianWindowValue(0, 1, 0.4f), orvo::PreconditionFailure);
}
