/*
 * Compares real-input Fourier transforms and the vector routines beside them with slow reference
 * sums and hand-worked values. RealFFT works on the caller's split buffers, in a packed layout
 * with a scale per call, while RealDft exposes its own sample and bin buffers and applies no
 * scale. Round trips run forward first and then inverse on the spectrum it left, which multiplies
 * the input by n unless a scale removes it. The vector tests use lengths with and without a
 * remainder after groups of eight, and check windows through their overlap sums.
 */
#include "platform/accelerate/RealFFT.h"
#include "platform/accelerate/VectorOps.h"
#include "platform/foundation/Precondition.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

using namespace orvo::accelerate;
using orvo::test::dftBin;

namespace {
// Starting from 0 makes an empty vector give 0.
double maxAbs(const std::vector<float>& x) {
    double m = 0;
    for (float v : x) m = std::max(m, static_cast<double>(std::fabs(v)));
    return m;
}
} // namespace

// The packed layout and both scales against a naive DFT, for small and
// application-sized lengths.
TEST(RealFFT, MatchesNaiveDftInPackedLayout) {
    for (std::size_t n : {8u, 16u, 4096u}) {
        const auto x = orvo::test::noise(n, static_cast<std::uint32_t>(n) + 7, 1.0f);
        RealFFT fft(n);
        for (float scale : {1.0f, 2.0f}) {
            std::vector<float> re(n / 2), im(n / 2);
            fft.forward(x.data(), re.data(), im.data(), scale);
            // The bins of a noise signal grow roughly with the square root of n, so the allowed
            // error does too: for n = 4096 and scale 1 it is 1e-4 * 64 = 0.0064.
            const double tolerance = 1e-4 * std::sqrt(static_cast<double>(n)) * scale;
            const auto dc = dftBin(x.data(), n, 0), nyquist = dftBin(x.data(), n, n / 2);
            // The first and the middle bin of a real signal have no imaginary part, so the middle
            // one is stored in im[0] and n / 2 pairs hold the whole spectrum.
            EXPECT_NEAR(re[0], scale * dc.real(), tolerance) << "n " << n;
            EXPECT_NEAR(im[0], scale * nyquist.real(), tolerance) << "n " << n;
            // Each reference bin is a full sum over the input, so the long length is sampled at
            // every 97th bin, 22 in all, while the short ones are checked completely.
            for (std::size_t k = 1; k < n / 2; k += (n > 16 ? 97 : 1)) {
                const auto expected = dftBin(x.data(), n, k);
                EXPECT_NEAR(re[k], scale * expected.real(), tolerance) << "n " << n << " k " << k;
                EXPECT_NEAR(im[k], scale * expected.imag(), tolerance) << "n " << n << " k " << k;
            }
        }
    }
}

TEST(RealFFT, InverseIsThePlainSumTimesScale) {
    for (std::size_t n : {16u, 8192u}) {
        const auto x = orvo::test::noise(n, 3, 1.0f);
        RealFFT fft(n);
        std::vector<float> re(n / 2), im(n / 2), y(n);
        fft.forward(x.data(), re.data(), im.data(), 1.0f);
        // A forward pass followed by the inverse yields n times the input, hence the scale of 1 /
        // n.
        fft.inverse(re.data(), im.data(), y.data(), 1.0f / static_cast<float>(n));
        for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(y[i], x[i], 1e-5) << "n " << n << " i " << i;
        // The 2x / (1 / 2N) pairing returns the frame too; 0.5 / N halves it.
        fft.forward(x.data(), re.data(), im.data(), 2.0f);
        fft.inverse(re.data(), im.data(), y.data(), 1.0f / (2.0f * static_cast<float>(n)));
        for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(y[i], x[i], 1e-5);
        fft.forward(x.data(), re.data(), im.data(), 1.0f);
        fft.inverse(re.data(), im.data(), y.data(), 0.5f / static_cast<float>(n));
        for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(y[i], 0.5f * x[i], 1e-5);
    }
    // A spectrum holding only the packed Nyquist value gives (-1)^n.
    RealFFT fft(8);
    std::vector<float> re(4, 0.0f), im(4, 0.0f), y(8);
    // The packed value counts once in the inverse sum, giving 8 * 1/8 = 1 in size. Counting it
    // twice, as a bin with a mirrored partner is, would give 2.
    im[0] = 8.0f;
    fft.inverse(re.data(), im.data(), y.data(), 1.0f / 8.0f);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(y[i], i % 2 ? -1.0f : 1.0f, 1e-6);
}

TEST(RealFFT, OddOrTinyLengthsAreRefused) {
    // An odd length has no middle bin to pack; 0 is even and needs a refusal of its own.
    EXPECT_THROW(RealFFT(7), orvo::PreconditionFailure);
    EXPECT_THROW(RealFFT(0), orvo::PreconditionFailure);
}

// The transform under every other one: any length (odd ones too) in both
// precisions, FFTW's layout, and the unscaled inverse.
template <typename T> class RealDftTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(RealDftTest, Precisions);

TYPED_TEST(RealDftTest, AnyLengthMatchesTheNaiveDftAndInverseGivesNTimesInput) {
    using T = TypeParam;
    const double tolerance = std::is_same_v<T, float> ? 1e-4 : 1e-10;
    // The body runs once for each precision. Bins 0 to n / 2 are interleaved real and imaginary
    // pairs with no packing, so n = 12 has seven bins and n = 5 has three.
    for (std::size_t n : {1u, 2u, 5u, 12u, 1000u}) {
        const auto x = orvo::test::noise(n, static_cast<std::uint32_t>(n) + 1, 1.0f);
        auto dft = RealDft<T>::create(n);
        ASSERT_TRUE(dft) << "n " << n;
        ASSERT_EQ(dft->length(), n);
        for (std::size_t i = 0; i < n; ++i) dft->samples()[i] = x[i];
        dft->forward();
        for (std::size_t k = 0; k <= n / 2; ++k) {
            const auto expected = dftBin(x.data(), n, k);
            EXPECT_NEAR(dft->bins()[2 * k], expected.real(), tolerance * std::sqrt(double(n))) << "n " << n << " k " << k;
            EXPECT_NEAR(dft->bins()[2 * k + 1], expected.imag(), tolerance * std::sqrt(double(n))) << "n " << n << " k " << k;
        }
        // This works on the bins left by the forward pass and overwrites the samples with n times
        // the input, so the tolerance below grows with n.
        dft->inverse();
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_NEAR(dft->samples()[i], static_cast<double>(n) * x[i], tolerance * n) << "n " << n << " i " << i;
    }
    // A zero length gives a null result here, where RealFFT throws.
    EXPECT_FALSE(RealDft<T>::create(0));
    auto forwardOnly = RealDft<T>::create(7, RealDft<T>::Directions::kForwardOnly);
    ASSERT_TRUE(forwardOnly);
    // Only sample 0 is written, so the expected flat spectrum relies on the other samples starting
    // at zero.
    forwardOnly->samples()[0] = 1;
    forwardOnly->forward();
    EXPECT_EQ(forwardOnly->bins()[6], T(1)); // an impulse has a flat spectrum: bin 3
}

// The eight-lane routines give the plain loops' values for every length
// (whole lanes, a tail, both) and in place.
TEST(VectorOps, LaneRoutinesMatchThePlainLoops) {
    // Groups of eight and their remainders are covered separately and together: 7 is all tail, 8
    // is one group, and 31 is three groups plus 7.
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 31u, 1000u}) {
        const auto a = orvo::test::noise(n, 5, 3.0f), b = orvo::test::noise(n, 6, 1.0f);
        std::vector<float> product(n), inPlace(a);
        vmul(a.data(), b.data(), product.data(), n);
        vmul(inPlace.data(), b.data(), inPlace.data(), n);
        double reference = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Each product is a single rounding, so equality is exact; the dot product adds in a
            // different order and needs a tolerance.
            ASSERT_EQ(product[i], a[i] * b[i]) << "n " << n << " i " << i;
            reference += static_cast<double>(a[i]) * b[i];
        }
        EXPECT_EQ(inPlace, product) << "n " << n;
        EXPECT_NEAR(dotprLanes(a.data(), b.data(), n), reference, 1e-5 * (1.0 + static_cast<double>(n))) << "n " << n;
    }
    // Sums of small integers are exact whatever the order.
    std::vector<float> ones(21, 1.0f), steps(21);
    // The ramp runs from 0 to 20, which sums to 210, and 21 elements make two groups plus a tail
    // of 5.
    vramp(0.0f, 1.0f, steps.data(), steps.size());
    EXPECT_EQ(dotprLanes(ones.data(), steps.data(), steps.size()), 210.0);
}

TEST(VectorOps, WindowsAndRotations) {
    const std::size_t n = 64;
    std::vector<float> w(n), hann(n);
    sqrtHannPeriodic(w.data(), n);
    hannPeriodic(hann.data(), n);
    EXPECT_FLOAT_EQ(w[0], 0.0f);
    EXPECT_NEAR(w[n / 2], 1.0f, 1e-7);
    // Periodic Hann windows a quarter apart sum to 2 everywhere.
    for (std::size_t i = 0; i < n / 4; ++i)
        EXPECT_NEAR(hann[i] + hann[i + n / 4] + hann[i + n / 2] + hann[i + 3 * n / 4], 2.0f, 1e-6);
    std::vector<float> norm(2048);
    hannNormalized(norm.data(), 2048);
    // Plain Hann values half a window apart (1024 here) sum to 1, so this sum is the normalizing
    // factor itself, about the square root of 8/3.
    EXPECT_NEAR(norm[100] + norm[1124], 1.633f, 1e-5);

    std::vector<float> x{0, 1, 2, 3, 4}, r(5), l(5);
    rotateRight(x.data(), r.data(), 5, 2);
    // Rotating right by 2 moves x[0] to index 2, and the last two elements wrap to the front.
    EXPECT_EQ(r, (std::vector<float>{3, 4, 0, 1, 2}));
    rotateLeft(r.data(), l.data(), 5, 2);
    EXPECT_EQ(l, x);

    std::vector<float> re{3, 0}, im{4, -2}, m(2);
    // Magnitudes drop the sign: (3, 4) gives 5 and (0, -2) gives 2.
    zvabs(OrvoSplitComplex{re.data(), im.data()}, m.data(), 2);
    EXPECT_FLOAT_EQ(m[0], 5.0f);
    EXPECT_FLOAT_EQ(m[1], 2.0f);
    EXPECT_GT(maxAbs(m), 4.9);
}
