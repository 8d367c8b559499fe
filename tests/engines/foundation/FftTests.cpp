// The kit's real FFT against a plain double-precision DFT.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "TestSignals.h"
#include "engines/foundation/OstFft.h"
#include "platform/accelerate/RealFFT.h"

using ostrel::CFft;
using ostrel::Window;

namespace {
// Sums every input sample for every bin in double precision, so the reference is far more exact
// than the float transform under test. Only bins 0 to n/2 are kept, because a real signal's upper
// bins are their complex conjugates.
std::vector<std::complex<double>> NaiveDft(const std::vector<float>& x) {
    const size_t n = x.size();
    std::vector<std::complex<double>> X(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> acc = 0.0;
        // Reducing k * i modulo n keeps the angle within one turn, where it loses no precision:
        // for n = 8, k = 3, i = 5 the product 15 becomes 7.
        for (size_t i = 0; i < n; ++i)
            acc += static_cast<double>(x[i]) * std::polar(1.0, -2.0 * M_PI * static_cast<double>((k * i) % n) / n);
        X[k] = acc;
    }
    return X;
}
}  // namespace

TEST(Fft, PackedForwardMatchesTheDftAndInverseGivesNTimesInput) {
    for (size_t n : {8u, 256u, 2048u, 8192u}) {
        SCOPED_TRACE(n);
        const auto x = orvo::test::noise(n, static_cast<uint32_t>(n), 1.0);
        auto fft = CFft::Create(n);
        ASSERT_TRUE(fft);
        std::vector<float> p(n);
        fft->Forward(x.data(), p.data());
        const auto X = NaiveDft(x);
        // The error is judged against the largest bin, since rounding grows with the overall level
        // and would swamp a nearly empty bin's own magnitude.
        double scale = 0.0;
        for (const auto& v : X) scale = std::max(scale, std::abs(v));
        // Bins 0 and n/2 of a real signal have no imaginary part, so the packed layout puts their
        // real parts in p[0] and p[1]; bin k from 1 on sits at p[2k] and p[2k + 1].
        double err = std::fabs(p[0] - X[0].real()) + std::fabs(p[1] - X[n / 2].real());
        for (size_t k = 1; k < n / 2; ++k)
            err = std::max(err, std::abs(std::complex<double>(p[2 * k], p[2 * k + 1]) - X[k]));
        EXPECT_LT(err / scale, 1e-5);

        std::vector<float> back(n);
        fft->Inverse(p.data(), back.data());
        // Neither direction divides by n, so a round trip returns n times the input, and the
        // tolerance scales with n as well.
        for (size_t i = 0; i < n; ++i) ASSERT_NEAR(back[i], n * x[i], 1e-4 * n) << i;

        // In place gives the same numbers.
        std::vector<float> inPlace(x);
        fft->Forward(inPlace.data(), inPlace.data());
        EXPECT_EQ(inPlace, p);
    }
}

TEST(Fft, RejectsLengthsThatAreNotPowersOfTwo) {
    EXPECT_FALSE(CFft::Create(0));
    // Two is a power of two but still refused; four is the shortest length accepted here.
    EXPECT_FALSE(CFft::Create(2));
    EXPECT_FALSE(CFft::Create(1000));
    EXPECT_TRUE(CFft::Create(4));
}

TEST(Fft, MagnitudesAndPhasesOfACosineAtABin) {
    const size_t n = 1024;
    const double amp = 0.75, phase = 0.6;
    std::vector<float> x(n);
    // Exactly 37 cycles fit in n, so nothing leaks into bins 36 and 38, and the offset lands in
    // bin 0 alone. The expected magnitudes are 0.25 * 1024 = 256 there and 0.75 * 512 = 384 at bin
    // 37.
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amp * std::cos(2.0 * M_PI * 37.0 * i / n + phase) + 0.25);
    auto fft = CFft::Create(n);
    std::vector<float> p(n), mag(n / 2), ph(n / 2);
    fft->Forward(x.data(), p.data());
    CFft::Magnitudes(p.data(), mag.data(), n);
    CFft::Phases(p.data(), ph.data(), n);
    EXPECT_NEAR(mag[0], 0.25 * n, 1e-2);
    EXPECT_NEAR(mag[37], amp * n / 2, 1e-2);
    EXPECT_NEAR(ph[37], phase, 1e-5);
    EXPECT_LT(mag[36], 1e-2);
    EXPECT_LT(mag[38], 1e-2);
}

TEST(Fft, WindowsAreTheKitsAndAppliedBeforeTheTransform) {
    float w[4];
    ostrel::MakeWindow(Window::kHann, w, 4);
    // (1 - cos(2 pi i / 5)) / 2 for i = 1 .. 4: no zero end points.
    EXPECT_NEAR(w[0], 0.3454915, 1e-6);
    EXPECT_NEAR(w[1], 0.9045085, 1e-6);
    EXPECT_NEAR(w[2], 0.9045085, 1e-6);
    EXPECT_NEAR(w[3], 0.3454915, 1e-6);
    float b[8];
    ostrel::MakeWindow(Window::kBlackman, b, 8);
    // This window does start at zero: 0.42 - 0.5 + 0.08. Its peak falls on index n/2, so it is not
    // symmetric over the eight samples.
    EXPECT_NEAR(b[0], 0.0, 1e-7);
    EXPECT_NEAR(b[4], 1.0, 1e-6);  // j = n/2: 0.42 + 0.5 + 0.08

    const size_t n = 64;
    const auto x = orvo::test::noise(n, 3);
    std::vector<float> hann(n), xw(n), a(n), c(n);
    ostrel::MakeWindow(Window::kHann, hann.data(), n);
    for (size_t i = 0; i < n; ++i) xw[i] = x[i] * hann[i];
    CFft::Create(n, Window::kHann)->Forward(x.data(), a.data());
    CFft::Create(n)->Forward(xw.data(), c.data());
    EXPECT_EQ(a, c);
}

// The kit's packed transform and the accelerate layer's split transform are
// one FFT underneath: the same numbers, bit for bit, in either direction.
TEST(Fft, AgreesBitForBitWithTheAccelerateTransform) {
    for (size_t n : {4u, 512u, 4096u}) {
        SCOPED_TRACE(n);
        const auto x = orvo::test::noise(n, 11, 1.0);
        std::vector<float> packed(n), re(n / 2), im(n / 2);
        CFft::Create(n)->Forward(x.data(), packed.data());
        orvo::accelerate::RealFFT split(n);
        split.forward(x.data(), re.data(), im.data(), 1.0f);
        // The split layout keeps the n/2 bin in im[0], the counterpart of packed[1].
        EXPECT_EQ(packed[0], re[0]);
        EXPECT_EQ(packed[1], im[0]);
        for (size_t k = 1; k < n / 2; ++k) {
            ASSERT_EQ(packed[2 * k], re[k]) << k;
            ASSERT_EQ(packed[2 * k + 1], im[k]) << k;
        }
        std::vector<float> kitBack(n), splitBack(n);
        CFft::Create(n)->Inverse(packed.data(), kitBack.data());
        split.inverse(re.data(), im.data(), splitBack.data(), 1.0f);
        EXPECT_EQ(kitBack, splitBack);
    }
}
