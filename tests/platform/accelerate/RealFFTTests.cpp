#include "platform/accelerate/RealFFT.h"
#include "platform/accelerate/VectorOps.h"
#include "platform/foundation/Precondition.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orvo::accelerate;
using orvo::test::dftBin;

namespace {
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
            const double tolerance = 1e-4 * std::sqrt(static_cast<double>(n)) * scale;
            const auto dc = dftBin(x.data(), n, 0), nyquist = dftBin(x.data(), n, n / 2);
            EXPECT_NEAR(re[0], scale * dc.real(), tolerance) << "n " << n;
            EXPECT_NEAR(im[0], scale * nyquist.real(), tolerance) << "n " << n;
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
    im[0] = 8.0f;
    fft.inverse(re.data(), im.data(), y.data(), 1.0f / 8.0f);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(y[i], i % 2 ? -1.0f : 1.0f, 1e-6);
}

TEST(RealFFT, OddOrTinyLengthsAreRefused) {
    EXPECT_THROW(RealFFT(7), orvo::PreconditionFailure);
    EXPECT_THROW(RealFFT(0), orvo::PreconditionFailure);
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
    EXPECT_NEAR(norm[100] + norm[1124], 1.633f, 1e-5);

    std::vector<float> x{0, 1, 2, 3, 4}, r(5), l(5);
    rotateRight(x.data(), r.data(), 5, 2);
    EXPECT_EQ(r, (std::vector<float>{3, 4, 0, 1, 2}));
    rotateLeft(r.data(), l.data(), 5, 2);
    EXPECT_EQ(l, x);

    std::vector<float> re{3, 0}, im{4, -2}, m(2);
    zvabs(OrvoSplitComplex{re.data(), im.data()}, m.data(), 2);
    EXPECT_FLOAT_EQ(m[0], 5.0f);
    EXPECT_FLOAT_EQ(m[1], 2.0f);
    EXPECT_GT(maxAbs(m), 4.9);
}
