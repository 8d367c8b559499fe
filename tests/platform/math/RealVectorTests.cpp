#include "platform/math/RealVector.h"

#include <gtest/gtest.h>

#include <cmath>

template <typename T> class RealVectorTest : public ::testing::Test {};
using Types = ::testing::Types<float, double>;
TYPED_TEST_SUITE(RealVectorTest, Types);

TYPED_TEST(RealVectorTest, ConstructorsAndInPlaceArithmetic) {
    using V = orvo::math::RealVector<TypeParam>;
    auto zeros = V::realVectorWithLength(4);
    EXPECT_EQ(zeros->length(), 4u);
    EXPECT_EQ(zeros->startIndex(), 0u);
    EXPECT_EQ(zeros->endIndex(), 4u);
    for (std::size_t i = zeros->startIndex(); i < zeros->endIndex(); ++i) EXPECT_EQ((*zeros)[i], TypeParam(0));

    auto ramp = V::realVectorWithIntegersRangingFrom(0, 5);
    ramp->scaleBy(TypeParam(2) / TypeParam(4)).addScalar(TypeParam(-1));
    EXPECT_EQ(ramp->componentAtIndex(0), TypeParam(-1));
    EXPECT_EQ(ramp->componentAtIndex(4), TypeParam(1));
    EXPECT_EQ(V::realVectorWithIntegersRangingFrom(3, 3)->length(), 0u);

    ramp->mutableComponents()[2] = TypeParam(7);
    EXPECT_EQ((*ramp)[2], TypeParam(7));
    EXPECT_THROW(ramp->componentAtIndex(5), orvo::PreconditionFailure);

    auto copy = ramp->copy();
    copy->scaleBy(TypeParam(0));
    EXPECT_EQ((*ramp)[2], TypeParam(7)) << "copy is deep";
}

TYPED_TEST(RealVectorTest, ReductionsShiftsAndMismatchedLengths) {
    using V = orvo::math::RealVector<TypeParam>;
    V v(std::vector<TypeParam>{3, -4, 1, -4});
    EXPECT_EQ(v.sum(), TypeParam(-4));
    EXPECT_EQ(v.norm(), std::sqrt(TypeParam(42)));
    std::size_t where = 99;
    EXPECT_EQ(v.getMinimum(&where), TypeParam(-4));
    EXPECT_EQ(where, 1u) << "first index of the extreme";
    EXPECT_EQ(v.getMaximum(&where), TypeParam(3));
    EXPECT_EQ(where, 0u);
    V shifted = v;
    shifted.circularShiftBy(1);
    EXPECT_EQ(shifted, V(std::vector<TypeParam>{-4, 3, -4, 1}));
    shifted.circularShiftBy(-5);
    EXPECT_EQ(shifted, v);
    V peak = v;
    peak.normalize();
    EXPECT_EQ(peak[1], TypeParam(-1));
    EXPECT_EQ(peak[0], TypeParam(0.75));
    EXPECT_THROW(v.addVector(V(3)), orvo::PreconditionFailure);
}

TYPED_TEST(RealVectorTest, MatrixProductsAndTranspose) {
    using M = orvo::math::RealMatrix<TypeParam>;
    M a(2, 3), b(3, 2);
    TypeParam k = 1;
    for (std::size_t r = 0; r < 2; ++r)
        for (std::size_t c = 0; c < 3; ++c) a(r, c) = k++;
    b = a.transpose();
    EXPECT_EQ(b(2, 1), TypeParam(6));
    const M p = a.multiply(b); // [[14, 32], [32, 77]]
    EXPECT_EQ(p(0, 0), TypeParam(14));
    EXPECT_EQ(p(0, 1), TypeParam(32));
    EXPECT_EQ(p(1, 1), TypeParam(77));
    orvo::math::RealVector<TypeParam> ones(std::vector<TypeParam>{1, 1, 1});
    auto rowSums = a.multiplyVector(ones);
    EXPECT_EQ((*rowSums)[1], TypeParam(15));
    EXPECT_EQ((*a.columnVector(2))[1], TypeParam(6));
    EXPECT_THROW(a.multiply(a), orvo::PreconditionFailure);
}
