// Value-to-point mappings.
#include "ui/songview/Mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvo;
using namespace orvo::songview;

namespace {

// Checks the linear and logarithmic mappings between values and points: both directions, rescaling
// after a bound changes, and results that stay finite for degenerate bounds or input. This helper
// sets the four bounds one after another through the setters, so a mapping passes through half-set
// ranges before a test sees it. The tests then compare against points worked out by hand.
template <class M> M mapping(float minValue, float maxValue, float minPoint, float maxPoint) {
    M m;
    m.setMinValue(minValue);
    m.setMaxValue(maxValue);
    m.setMinPoint(minPoint);
    m.setMaxPoint(maxPoint);
    return m;
}

} // namespace

TEST(Mapping, LinearIntensityMap) {
    auto m = mapping<VELKLinearMapping>(0, 1, 0.2f, 15);
    EXPECT_FLOAT_EQ(m.pointForValue(0), 0.2f);
    EXPECT_FLOAT_EQ(m.pointForValue(1), 15);
    // Half of the 14.8 point span above 0.2 is 0.2 + 7.4 = 7.6.
    EXPECT_FLOAT_EQ(m.pointForValue(0.5f), 7.6f);
    EXPECT_FLOAT_EQ(m.valueForPoint(15), 1);
    EXPECT_FLOAT_EQ(m.valueForPoint(0.2f), 0);
}

TEST(Mapping, LogarithmicFrequencyAxis) {
    auto m = mapping<VELKLogarithmicMapping>(20, 20000, 0, 300);
    EXPECT_NEAR(m.pointForValue(20), 0, 1e-4);
    // 20 to 20000 spans three decades over 300 points, so each factor of ten takes 100 points.
    EXPECT_NEAR(m.pointForValue(200), 100, 1e-4);
    EXPECT_NEAR(m.pointForValue(2000), 200, 1e-4);
    EXPECT_NEAR(m.pointForValue(20000), 300, 1e-4);
    // Point 150 is one and a half decades up: 20 * 10^1.5 is about 632.5.
    EXPECT_NEAR(m.valueForPoint(150), 632.5f, 0.05f);
}

TEST(Mapping, ChangingOneBoundRescalesAtOnce) {
    auto linear = mapping<VELKLinearMapping>(-60, 45, 0, 105);
    EXPECT_FLOAT_EQ(linear.pointForValue(0), 60);
    int reports = 0;
    // The callback runs inside setMaxPoint and maps a value itself, so the new scale has to be in
    // place before observers are told. Two points per unit put 0 at 60 * 2 = 120.
    auto token = linear.observe(VELKMapping::kScaleUpdateKey, ObservingOptions::None, [&](const ObservedChange&) {
        ++reports;
        EXPECT_FLOAT_EQ(linear.pointForValue(0), 120); // already the new scale
    });
    linear.setMaxPoint(210);
    EXPECT_EQ(reports, 1);
    EXPECT_FLOAT_EQ(linear.pointForValue(0), 120);

    auto log = mapping<VELKLogarithmicMapping>(20, 20000, 0, 300);
    log.setMaxPoint(600);
    EXPECT_NEAR(log.pointForValue(200), 200, 1e-3);
    log.setMinValue(200); // the logarithm is taken before the scale
    // From 200 to 20000 there are two decades over 600 points, which puts 2000 in the middle at
    // 300. A minimum still held as the logarithm of 20 would give another point.
    EXPECT_NEAR(log.pointForValue(2000), 300, 1e-3);
}

TEST(Mapping, NeverHandsOutNaNOrInfinity) {
    // Equal bounds map every value to minPoint and every point to minValue.
    auto linear = mapping<VELKLinearMapping>(3, 3, 5, 50);
    // The value span is zero here, so a plain division by it would give NaN or infinity.
    for (float v : {-1e30f, 0.0f, 3.0f, 7.0f}) EXPECT_EQ(linear.pointForValue(v), 5);
    EXPECT_EQ(linear.valueForPoint(20), 3);
    auto log = mapping<VELKLogarithmicMapping>(100, 100, 5, 50);
    EXPECT_EQ(log.pointForValue(1000), 5);
    EXPECT_EQ(log.valueForPoint(20), 100);

    // Values of 0 or less count as the smallest positive float.
    auto frequency = mapping<VELKLogarithmicMapping>(0, 20000, 0, 300);
    // NaN is among the inputs because it fails ordinary comparisons and can slip through a simple
    // clamp.
    for (float v : {0.0f, -5.0f, std::nanf(""), 20.0f, 1e30f}) {
        EXPECT_TRUE(std::isfinite(frequency.pointForValue(v))) << v;
        EXPECT_TRUE(std::isfinite(frequency.valueForPoint(v * 1000))) << v;
    }
    EXPECT_EQ(frequency.pointForValue(0), frequency.pointForValue(-5));
    EXPECT_EQ(frequency.pointForValue(0), 0);
    // The slope would be 1e30 / 1e-30 = 1e60, far beyond the largest float of about 3.4e38, so the
    // scale itself has to be kept finite.
    auto steep = mapping<VELKLinearMapping>(0, 1e-30f, 0, 1e30f);
    EXPECT_TRUE(std::isfinite(steep.pointForValue(1e30f)));
    EXPECT_TRUE(std::isfinite(steep.valueForPoint(std::numeric_limits<float>::infinity())));
}

// No bound is set on these two, so the logarithmic mapping has to cope with its initial range as
// well as with negative input.
TEST(Mapping, ANewMappingMapsEverythingToZero) {
    VELKLinearMapping linear;
    VELKLogarithmicMapping log;
    for (float v : {-3.0f, 0.0f, 1.0f, 1000.0f}) {
        EXPECT_EQ(linear.pointForValue(v), 0);
        EXPECT_EQ(log.pointForValue(v), 0);
    }
}
