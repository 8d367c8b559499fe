/*
 * Checks the vector and matrix templates for float and for double, mainly by comparing results
 * with small hand-worked values. Vectors come from factories or literal lists and are changed in
 * place, so a test that needs the original afterwards works on a copy. Views and no-copy matrices
 * share one block of components with their owner: writes show on both sides, and the block cannot
 * change length while it is shared. Broken preconditions, such as mismatched lengths or ranges
 * past the end, are expected to throw PreconditionFailure. The transform is compared within a
 * tolerance against a direct sum.
 */
#include "platform/math/RealVector.h"

#include <gtest/gtest.h>

#include <cmath>

// Holds no state; it exists to carry the component type, which the tests read as TypeParam.
template <typename T> class RealVectorTest : public ::testing::Test {};
using Types = ::testing::Types<float, double>;
TYPED_TEST_SUITE(RealVectorTest, Types);

TYPED_TEST(RealVectorTest, ConstructorsAndInPlaceArithmetic) {
    using V = orvo::math::RealVector<TypeParam>;
    auto zeros = V::realVectorWithLength(4);
    EXPECT_EQ(zeros->length(), 4u);
    EXPECT_EQ(zeros->startIndex(), 0u);
    EXPECT_EQ(zeros->endIndex(), 4u);
    // endIndex is one past the last component, so the loop covers indices 0 to 3.
    for (std::size_t i = zeros->startIndex(); i < zeros->endIndex(); ++i) EXPECT_EQ((*zeros)[i], TypeParam(0));

    auto ramp = V::realVectorWithIntegersRangingFrom(0, 5);
    // The ramp 0 to 4 is halved to 0, 0.5, 1, 1.5, 2 and then lowered by 1, so it runs from -1 to
    // 1. The calls chain on the same vector, and ramp itself changes.
    ramp->scaleBy(TypeParam(2) / TypeParam(4)).addScalar(TypeParam(-1));
    EXPECT_EQ(ramp->componentAtIndex(0), TypeParam(-1));
    EXPECT_EQ(ramp->componentAtIndex(4), TypeParam(1));
    // The upper bound is exclusive, so equal bounds give an empty vector rather than one
    // component.
    EXPECT_EQ(V::realVectorWithIntegersRangingFrom(3, 3)->length(), 0u);

    ramp->mutableComponents()[2] = TypeParam(7);
    EXPECT_EQ((*ramp)[2], TypeParam(7));
    // Index 5 equals the length, making it the first invalid index.
    EXPECT_THROW(ramp->componentAtIndex(5), orvo::PreconditionFailure);

    auto copy = ramp->copy();
    copy->scaleBy(TypeParam(0));
    EXPECT_EQ((*ramp)[2], TypeParam(7)) << "copy is deep";
}

TYPED_TEST(RealVectorTest, ReductionsShiftsAndMismatchedLengths) {
    using V = orvo::math::RealVector<TypeParam>;
    V v(std::vector<TypeParam>{3, -4, 1, -4});
    EXPECT_EQ(v.sum(), TypeParam(-4));
    // The squares are 9 + 16 + 1 + 16 = 42.
    EXPECT_EQ(v.norm(), std::sqrt(TypeParam(42)));
    // 99 is no valid index here, so a call that failed to write its result would be noticed.
    std::size_t where = 99;
    EXPECT_EQ(v.getMinimum(&where), TypeParam(-4));
    EXPECT_EQ(where, 1u) << "first index of the extreme";
    EXPECT_EQ(v.getMaximum(&where), TypeParam(3));
    EXPECT_EQ(where, 0u);
    V shifted = v;
    shifted.circularShiftBy(1);
    EXPECT_EQ(shifted, V(std::vector<TypeParam>{-4, 3, -4, 1}));
    // For four components -5 amounts to -1, which undoes the shift by 1 above.
    shifted.circularShiftBy(-5);
    EXPECT_EQ(shifted, v);
    V peak = v;
    peak.normalize();
    // The largest magnitude is 4, from -4. Dividing by the magnitude keeps the signs, so the peak
    // becomes -1 and 3 becomes 0.75.
    EXPECT_EQ(peak[1], TypeParam(-1));
    EXPECT_EQ(peak[0], TypeParam(0.75));
    EXPECT_THROW(v.addVector(V(3)), orvo::PreconditionFailure);
}

TYPED_TEST(RealVectorTest, MatrixProductsAndTranspose) {
    using M = orvo::math::RealMatrix<TypeParam>;
    M a(2, 3), b(3, 2);
    // Counting up row by row makes a = [[1, 2, 3], [4, 5, 6]].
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
    // Multiplying by ones adds up each row, so row 1 gives 4 + 5 + 6 = 15.
    auto rowSums = a.multiplyVector(ones);
    EXPECT_EQ((*rowSums)[1], TypeParam(15));
    EXPECT_EQ((*a.columnVector(2))[1], TypeParam(6));
    // A 2 x 3 matrix cannot multiply another 2 x 3: the three columns on the left would need three
    // rows on the right.
    EXPECT_THROW(a.multiply(a), orvo::PreconditionFailure);
}

// ---- Views, lengths and ranges ----

TYPED_TEST(RealVectorTest, ViewsShareComponentsAndPinTheLength) {
    using V = orvo::math::RealVector<TypeParam>;
    auto v = V::realVectorWithIntegersRangingFrom(0, 6); // 0 1 2 3 4 5
    // The range is a start and a length, so this takes components 2, 3 and 4. It is taken before
    // any write, to show later that it stays independent.
    auto copy = v->realVectorInRange({2, 3});
    {
        // The inner scope matters: the view must be gone before setLength is called on v below.
        auto view = v->realVectorInRangeNoCopy({2, 3});
        EXPECT_TRUE(view->isView());
        EXPECT_EQ(view->length(), 3u);
        (*view)[0] = TypeParam(20);
        EXPECT_EQ((*v)[2], TypeParam(20)) << "a view writes through";
        (*v)[4] = TypeParam(40);
        EXPECT_EQ((*view)[2], TypeParam(40)) << "and sees the owner's writes";
        EXPECT_EQ((*copy)[0], TypeParam(2)) << "a copy does not";
        EXPECT_THROW(v->setLength(10), orvo::PreconditionFailure) << "the block is pinned while views live";
        EXPECT_THROW(view->appendVector(*copy), orvo::PreconditionFailure);
        // Starting at 4 with length 3 would end at 7, past the six components.
        EXPECT_THROW(v->realVectorInRangeNoCopy({4, 3}), orvo::PreconditionFailure);
    }
    v->setLength(8);
    EXPECT_EQ(v->length(), 8u);
    EXPECT_EQ((*v)[4], TypeParam(40)) << "growing keeps the components";
    EXPECT_EQ((*v)[7], TypeParam(0)) << "and adds zeros";
    // The source is the very vector being grown, so its old components must stay readable while
    // the block is enlarged. Old index 4 reappears at 8 + 4 = 12.
    v->appendVector(*v);
    EXPECT_EQ(v->length(), 16u);
    EXPECT_EQ((*v)[12], TypeParam(40)) << "appending a vector to itself";

    v->replaceComponentsInRange({1, 2}, V(std::vector<TypeParam>{7, 8}));
    EXPECT_EQ((*v)[1], TypeParam(7));
    EXPECT_EQ((*v)[2], TypeParam(8));
    // The range would end at 17, one past the 16 components.
    EXPECT_THROW(v->replaceComponentsInRange({15, 2}, V(2)), orvo::PreconditionFailure);

    TypeParam external[3] = {1, 2, 3};
    // The vector works directly on the caller's array, which must outlive it and whose size it
    // cannot change.
    auto foreign = V::realVectorWithComponentsNoCopy(external, 3);
    foreign->scaleBy(TypeParam(2));
    EXPECT_EQ(external[2], TypeParam(6));
    EXPECT_THROW(foreign->setLength(4), orvo::PreconditionFailure);
    auto deep = foreign->copy();
    deep->setLength(4); // a copy owns its block
    EXPECT_FALSE(deep->isView());

    // A view of the whole block is still a view, even once it is the block's last owner.
    auto whole = V::realVectorWithIntegersRangingFrom(0, 4)->realVectorInRangeNoCopy({0, 4});
    EXPECT_TRUE(whole->isView());
    EXPECT_THROW(whole->setLength(2), orvo::PreconditionFailure);
    EXPECT_EQ((*whole)[3], TypeParam(3)) << "the view keeps the block alive";

    V moved(std::vector<TypeParam>{1, 2});
    V target(std::move(moved));
    EXPECT_EQ(target.length(), 2u);
    moved.setLength(3); // a moved-from vector is empty and can grow again
    // The new components must be zeros; the old 1 and 2 must not reappear.
    EXPECT_EQ(moved, V(3));
}

TYPED_TEST(RealVectorTest, ElementWiseOperationsAndReductions) {
    using V = orvo::math::RealVector<TypeParam>;
    V a(std::vector<TypeParam>{1, -2, 3, 4});
    V b(std::vector<TypeParam>{2, 2, -3, 8});
    // These operations change their vector in place, so each line works on a temporary copy and a
    // stays as it was for the next.
    EXPECT_EQ(V(a).multiplyBy(b), V(std::vector<TypeParam>{2, -4, -9, 32}));
    // The quotients 0.5 and -1 are exact in binary, which allows plain equality for both component
    // types.
    EXPECT_EQ(V(a).divideBy(b), V(std::vector<TypeParam>{0.5, -1, -1, 0.5}));
    EXPECT_EQ(V(a).add(b), V(std::vector<TypeParam>{3, 0, 0, 12}));
    EXPECT_EQ(V(a).subtract(b), V(std::vector<TypeParam>{-1, -4, 6, -4}));
    EXPECT_EQ(V(a).square(), V(std::vector<TypeParam>{1, 4, 9, 16}));
    EXPECT_EQ(V(a).divideByScalar(2), V(std::vector<TypeParam>{0.5, -1, 1.5, 2}));
    EXPECT_EQ(*a.abs(), V(std::vector<TypeParam>{1, 2, 3, 4}));
    EXPECT_EQ(a.dotProductWithVector(b), TypeParam(2 - 4 - 9 + 32));
    EXPECT_TRUE(V(3).isAllZeroes());
    EXPECT_FALSE(a.isAllZeroes());
    EXPECT_EQ(*V::onesWithLength(2), V(std::vector<TypeParam>{1, 1}));

    auto mean = V::averageOfVectors({a.copy(), b.copy()});
    EXPECT_EQ(*mean, V(std::vector<TypeParam>{1.5, 0, 0, 6}));
    EXPECT_THROW(V::averageOfVectors({a.copy(), V::realVectorWithLength(3)}), orvo::PreconditionFailure);

    // Ties: the first index wins for both extremes.
    V ties(std::vector<TypeParam>{1, 5, 5, -2, -2});
    std::size_t where = 99;
    EXPECT_EQ(ties.getMaximum(&where), TypeParam(5));
    EXPECT_EQ(where, 1u);
    EXPECT_EQ(ties.getMinimum(&where), TypeParam(-2));
    EXPECT_EQ(where, 3u);
}

TYPED_TEST(RealVectorTest, NormIsEuclideanAndNormalizeScalesToPeakOne) {
    using V = orvo::math::RealVector<TypeParam>;
    V v(std::vector<TypeParam>{3, -4, 0});
    EXPECT_EQ(v.norm(), TypeParam(5));
    v.normalize();
    // The norm is 5 but the peak magnitude is 4, so 3 becomes 0.75 and not 0.6.
    EXPECT_EQ(v, V(std::vector<TypeParam>{0.75, -1, 0})) << "divided by the largest magnitude, not by the norm";
    V zeros(3);
    zeros.normalize();
    EXPECT_TRUE(zeros.isAllZeroes()) << "all zeros stay zeros (no division by 0)";
    EXPECT_EQ(zeros.norm(), TypeParam(0));
}

TYPED_TEST(RealVectorTest, CircularShiftMovesIndexIToIPlusK) {
    using V = orvo::math::RealVector<TypeParam>;
    struct Case {
        long k;
        std::vector<TypeParam> expected;
    };
    // Shifts beyond the length wrap around: with five components 11 acts as 1, and -7 acts as 3,
    // sending index 0 to index 3. The negative cases matter because % in C++ keeps the sign of the
    // dividend, so -7 % 5 is -2.
    const std::vector<Case> cases = {{0, {0, 1, 2, 3, 4}},  {1, {4, 0, 1, 2, 3}},  {-1, {1, 2, 3, 4, 0}},
                                     {2, {3, 4, 0, 1, 2}},  {5, {0, 1, 2, 3, 4}},  {-7, {2, 3, 4, 0, 1}},
                                     {11, {4, 0, 1, 2, 3}}};
    for (const auto& c : cases) {
        auto v = V::realVectorWithIntegersRangingFrom(0, 5);
        v->circularShiftBy(c.k);
        EXPECT_EQ(*v, V(c.expected)) << "k = " << c.k;
    }
    V empty;
    // Reducing the shift modulo the length would be undefined here, as the length is 0.
    empty.circularShiftBy(3); // nothing to move
    EXPECT_EQ(empty.length(), 0u);
}

TYPED_TEST(RealVectorTest, FftMatchesTheDirectTransform) {
    using V = orvo::math::RealVector<TypeParam>;
    // The lengths cover a single sample, a prime, a power of two and an odd composite, so the
    // transform is not tried on powers of two alone.
    for (std::size_t n : {std::size_t(1), std::size_t(7), std::size_t(16), std::size_t(45)}) {
        V x(n);
        for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<TypeParam>(std::sin(0.7 * double(i)) + 0.25 * double(i % 3));
        const auto spectrum = x.fft();
        // The spectrum of real input is mirror-symmetric, so n / 2 + 1 bins are enough: 9 for 16
        // samples, 23 for 45.
        ASSERT_EQ(spectrum.length(), n / 2 + 1);
        const auto magnitudes = spectrum.abs();
        ASSERT_EQ(magnitudes->length(), n / 2 + 1);
        for (std::size_t k = 0; k <= n / 2; ++k) {
            // The reference is summed in double with a negative exponent and no scaling, which
            // fixes the sign and the scale that fft must use.
            double re = 0, im = 0;
            for (std::size_t i = 0; i < n; ++i) {
                re += double(x[i]) * std::cos(2 * M_PI * double(k * i) / double(n));
                im -= double(x[i]) * std::sin(2 * M_PI * double(k * i) / double(n));
            }
            EXPECT_NEAR(double(spectrum.bins[k].real()), re, 1e-4) << "n " << n << " bin " << k;
            EXPECT_NEAR(double(spectrum.bins[k].imag()), im, 1e-4);
            EXPECT_NEAR(double((*magnitudes)[k]), std::hypot(re, im), 1e-4);
        }
    }
    // A sine of 10 cycles in 256 samples peaks in bin 10 with magnitude N/2.
    V sine(256);
    for (std::size_t i = 0; i < 256; ++i) sine[i] = static_cast<TypeParam>(std::sin(2 * M_PI * 10.0 * double(i) / 256.0));
    std::size_t where = 0;
    const TypeParam peak = sine.fft().abs()->getMaximum(&where);
    EXPECT_EQ(where, 10u);
    // The other half of the sum of 256 lies in the mirror bin 246, which is outside the spectrum
    // returned.
    EXPECT_NEAR(double(peak), 128.0, 1e-3);
}

TYPED_TEST(RealVectorTest, MatricesAreRowMajorViewsOverAVector) {
    using V = orvo::math::RealVector<TypeParam>;
    using M = orvo::math::RealMatrix<TypeParam>;
    auto backing = V::realVectorWithIntegersRangingFrom(1, 7); // 1..6
    auto shared = M::initWithMutableRealVectorNoCopy(backing, 2, 3);
    auto copied = M::initWithRealVector(*backing, 2, 3);
    EXPECT_EQ(shared->componentAtRow(1, 0), TypeParam(4)) << "row-major: (1, 0) is component 3";
    shared->setComponent(TypeParam(40), 1, 0);
    EXPECT_EQ((*backing)[3], TypeParam(40)) << "no-copy matrix writes through to its vector";
    EXPECT_EQ(copied->componentAtRow(1, 0), TypeParam(4));
    // Compares pointers, not contents: the matrix must hand back the same vector object.
    EXPECT_EQ(shared->underlyingVector(), backing);
    EXPECT_THROW(backing->setLength(7), orvo::PreconditionFailure) << "the matrix pins its vector's length";

    auto row = shared->mutableRowAtIndex(1);
    // Row 1 is 40, 5, 6 at this point and becomes 400, 50, 60. The 50 is then overwritten through
    // the matrix.
    row->scaleBy(TypeParam(10));
    EXPECT_EQ((*shared)(1, 2), TypeParam(60)) << "a mutable row is a view";
    (*shared)(1, 1) = TypeParam(-1);
    EXPECT_EQ(*shared->rowAtIndex(1), V(std::vector<TypeParam>{400, -1, 60}));

    auto t = copied->transposedCopy();
    EXPECT_EQ(t->rows(), 3u);
    EXPECT_EQ(t->componentAtRow(2, 1), TypeParam(6));
    auto product = copied->realMatrixMultipliedByMatrix(*t); // [[14, 32], [32, 77]]
    EXPECT_EQ(*product->underlyingVector(), V(std::vector<TypeParam>{14, 32, 32, 77}));
    // Row by row this is 1 - 3 = -2 and 4 - 6 = -2.
    auto mv = copied->realDoubleVectorMultipliedByVector(V(std::vector<TypeParam>{1, 0, -1}));
    EXPECT_EQ(*mv, V(std::vector<TypeParam>{-2, -2}));
    // The matrix is also its own argument, so every component is squared and the last one goes
    // from 6 to 36.
    copied->pointwiseMultiplyBy(*copied);
    EXPECT_EQ(copied->componentAtRow(1, 2), TypeParam(36));
    // Both matrices hold six components, so it is the shape and not the count that must match.
    EXPECT_THROW(copied->pointwiseMultiplyBy(*t), orvo::PreconditionFailure);
    // Four rows of two need eight components, but backing still has six, since the setLength(7)
    // above threw.
    EXPECT_THROW(M::initWithMutableRealVectorNoCopy(backing, 4, 2), orvo::PreconditionFailure);
    EXPECT_THROW(shared->componentAtRow(2, 0), orvo::PreconditionFailure);

    auto zeros = M::initWithRows(2, 2);
    EXPECT_TRUE(zeros->underlyingVector()->isAllZeroes());
}

TEST(RealDoubleVectorTest, ConvertsFromFloatExactly) {
    VELKRealVector f(std::vector<float>{0.1f, -3.5f, 1e-30f});
    auto d = VELKRealDoubleVector::realDoubleVectorWithContentsOfRealVector(f);
    ASSERT_EQ(d->length(), 3u);
    // 0.1f is not the double 0.1. The expected value is the float widened, which loses nothing.
    EXPECT_EQ(d->componentAtIndex(0), double(0.1f));
    EXPECT_EQ(d->componentAtIndex(2), double(1e-30f));
    EXPECT_EQ(VELKRealDoubleVector::realDoubleVectorWithLength(4)->length(), 4u);
}
